"""The extension gemimg._gemimg for pyproject.toml: gemimg_module.c and libgemimg's own C++
sources, compiled here into a static library that is linked into the extension alone (its
symbols stay inside it, as in the CMake build), so that pip needs no CMake build and no network.
PNG (gemimg_write_png, PNG input to the encoder) is built where libspng's header is found, as
GEMCONV_PNG does; without it the library says it has no PNG. JPEG and GIF input likewise where
the headers of libjpeg and giflib are found (GEMCONV_JPEG, GEMCONV_GIF).

The list of sources is the CMake build's (CMakeLists.txt: kovrin, png_writer, gemimg_formats,
jpeg_gif_input, gemimg_api); a source added there and not here leaves a symbol undefined, which the import in
the test python.venv meets at once.
"""
import os

from setuptools import Extension, setup

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# setuptools' work folders, out of the source tree.
WORK = os.path.abspath(os.environ.get("GEMIMG_SETUPTOOLS_DIR",
                                      os.path.join(ROOT, "build", "setuptools")))
os.makedirs(WORK, exist_ok=True)

KOVRIN = ["command_line", "messages", "pack", "pnm_read", "pnm_write", "rows", "tasks", "input",
          "output", "platform"]
FORMATS = ["img/header", "img/scanline", "img/timg", "img/rounding", "img/header_writer",
           "img/scanline_writer", "output/combine", "output/png_header", "output/row_loop",
           "output/square", "output/true_colour", "input/picture", "input/readers",
           "input/join_numbers", "input/colour_count", "input/scan_loop", "input/split",
           "input/png_input", "input/jpeg_input", "input/gif_input", "input/quantize",
           "gemimg/decoder", "gemimg/encoder"]
SPNG = any(os.path.exists(os.path.join(d, "spng.h")) for d in ("/usr/include", "/usr/local/include"))
PNG = ["png/png_writer", "png/png_reader"] if SPNG else ["png/png_absent", "png/png_reader_absent"]
HEADERS = ("/usr/include", "/usr/local/include")
JPEG = any(os.path.exists(os.path.join(d, "jpeglib.h")) for d in HEADERS)
GIF = any(os.path.exists(os.path.join(d, "gif_lib.h")) for d in HEADERS)

# Relative to this folder, as setuptools wants them (the objects land in its work folder).
sources = [f"../{name}.cpp"
           for name in [f"kovrin/{k}" for k in KOVRIN] + PNG + FORMATS]
# The objects of ../name.cpp land in TEMP/../name.o, beside TEMP: their folders made first.
TEMP = os.path.join(WORK, "build", "temp")
os.makedirs(TEMP, exist_ok=True)
for name in sources:
    os.makedirs(os.path.normpath(os.path.join(TEMP, os.path.dirname(name))), exist_ok=True)
library = ("gemimg_for_python", {
    "sources": sources,
    "include_dirs": [ROOT, os.path.join(ROOT, "gemimg")],
    "cflags": ["-std=c++20", "-O2", "-ffp-contract=off", "-fPIC", "-fvisibility=hidden",
               "-fvisibility-inlines-hidden", "-pthread", f"-DGEMCONV_HAVE_JPEG={int(JPEG)}",
               f"-DGEMCONV_HAVE_GIF={int(GIF)}"],
})

setup(
    libraries=[library],
    ext_modules=[Extension(
        "gemimg._gemimg", sources=["gemimg_module.c"],
        include_dirs=[os.path.join(ROOT, "gemimg")],
        extra_compile_args=["-std=c11", "-fvisibility=hidden"],
        libraries=["gemimg_for_python"] + (["spng", "z"] if SPNG else []) +
                  (["jpeg"] if JPEG else []) + (["gif"] if GIF else []),
        extra_link_args=["-Wl,--exclude-libs,ALL", "-pthread", "-lstdc++"],
        language="c++")],
    options={"build": {"build_base": os.path.join(WORK, "build"), "build_temp": TEMP},
             "egg_info": {"egg_base": WORK}},
)
