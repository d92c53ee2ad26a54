#!/usr/bin/env python3
"""The Python module's and the Pillow plugin's rules for hostile and damaged files: the limit
(gemimg.MAX_PIXELS and limit=, Pillow's MAX_IMAGE_PIXELS through the plugin) as a table; the
damage policy through Pillow (both settings of LOAD_TRUNCATED_IMAGES, verify, ImageFile.Parser),
each PNG Pillow saves of it checked by pngcheck and read back by PIL; the module's faults as one
table; save()'s messages in its keywords' words; `import gemimg` alone opening GEM files with
Pillow; and the peak memory of a process given the 16-byte header of 32767 x 32767.

usage: check_python_policy.py EXAMPLES_DIR WORK_DIR PNGCHECK GEMCONV GEMENC
(run by Debian's Python, with the built package on PYTHONPATH)
"""
import io
import os
import struct
import subprocess
import sys
import warnings

from PIL import Image, ImageFile

import gem_kinds
import gemimg

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAIL: {what}")


def header(width, height, planes=1, pixel_width=85, pixel_height=85):
    """A GEM header of eight words and nothing after it."""
    return struct.pack(">8H", 1, 8, planes, 2, pixel_width, pixel_height, width, height)


def raised(call):
    """What `call` raised (None where it returned)."""
    try:
        call()
    except Exception as error:  # noqa: BLE001 (the table says which it must be)
        return error
    return None


# ---- The limit -------------------------------------------------------------------------------

# (what, header, square, MAX_PIXELS, limit=, refused). 2**28 is the library's default; a header
# whose pixels are twice as high as wide has its rows repeated by square.
LIMITS = [
    ("default, 16384 x 16384 is the limit", header(16384, 16384), False, None, None, False),
    ("default, one row more", header(16384, 16385), False, None, None, True),
    ("default, 32767 x 32767", header(32767, 32767), False, None, None, True),
    ("square's repeats counted", header(16384, 8193, pixel_height=170), True, None, None, True),
    ("without square, the same header", header(16384, 8193, pixel_height=170), False, None, None,
     False),
    ("MAX_PIXELS 1000, 40 x 25", header(40, 25), False, 1000, None, False),
    ("MAX_PIXELS 1000, 41 x 25", header(41, 25), False, 1000, None, True),
    ("MAX_PIXELS 0: none", header(32767, 32767), True, 0, None, False),
    ("MAX_PIXELS None: none", header(32767, 32767), False, "None", None, False),
    ("limit= over MAX_PIXELS", header(41, 25), False, 1000, 2000, False),
    ("limit=0 over MAX_PIXELS", header(32767, 32767), False, 1000, 0, False),
    ("limit= under the default", header(41, 25), False, None, 1000, True),
]


def check_limits():
    """Each row of LIMITS through info, Decoder and decode: refused with status 3 and the
    library's message naming the size and the limit, before the rows are asked for (a refused
    header here fails at once, a taken one at its missing rows, status 1)."""
    for what, data, square, setting, limit, refused in LIMITS:
        gemimg.MAX_PIXELS = gemimg.DEFAULT_LIMIT if setting is None else (
            None if setting == "None" else setting)
        options = {"square": square} if limit is None else {"square": square, "limit": limit}
        size = gemimg.info(data, square=square, limit=0)
        pixels = size["width"] * size["height"]
        largest = limit if limit is not None else (
            gemimg.DEFAULT_LIMIT if setting is None else setting)
        for call, name in ((lambda: gemimg.info(data, **options), "info"),
                           (lambda: gemimg.Decoder(data, **options), "Decoder"),
                           (lambda: gemimg.decode(data, **options), "decode")):
            error = raised(call)
            if refused:
                check(isinstance(error, gemimg.Error) and error.status == 3 and str(error) ==
                      f"{size['width']} x {size['height']} pixels is more than the limit of "
                      f"{largest} (gemimg.MAX_PIXELS or limit= takes more)", f"limit, {what}: {name} raised "
                      f"{error!r}")
            else:
                check(name != "decode" and error is None or
                      name == "decode" and getattr(error, "status", None) == 1,
                      f"limit, {what}: {name} raised {error!r} for {pixels} pixels")
    gemimg.MAX_PIXELS = gemimg.DEFAULT_LIMIT
    check(gemimg.DEFAULT_LIMIT == 2 ** 28, f"the default limit is {gemimg.DEFAULT_LIMIT}")
    # What is no limit is refused, by the setting as by the keyword.
    for bad, kind in ((-1, ValueError), ("many", ValueError), (1.5, ValueError)):
        gemimg.MAX_PIXELS = bad
        error = raised(lambda: gemimg.info(header(4, 4)))
        check(type(error) is kind, f"MAX_PIXELS = {bad!r}: {error!r}")
    gemimg.MAX_PIXELS = gemimg.DEFAULT_LIMIT
    for bad, kind in ((-5, ValueError), ("many", TypeError)):
        error = raised(lambda: gemimg.decode(header(4, 4), limit=bad))
        check(type(error) is kind, f"limit={bad!r}: {error!r}")


def picture_file(width, height):
    """A small picture's GEM file through the encoder."""
    return gemimg.encode(bytes((x * 7 + y) % 200 for y in range(height) for x in range(width)
                               for _ in range(3)), width, height, "RGB")


def check_pillow_limits():
    """Pillow's own limit holds through the plugin, as for its formats: nothing up to
    MAX_IMAGE_PIXELS, a DecompressionBombWarning above it, DecompressionBombError above twice it
    (from Image.open, before a row is read), none at all with None; gemimg.MAX_PIXELS is not
    Pillow's. The 16-byte header of 32767 x 32767 with Pillow's default limit."""
    saved = Image.MAX_IMAGE_PIXELS
    gemimg.MAX_PIXELS = 10  # not the plugin's: Pillow's setting alone counts
    try:
        for size, largest, outcome in (((40, 25), 1000, "none"), ((41, 25), 1000, "warning"),
                                       ((50, 40), 1000, "warning"), ((50, 41), 1000, "error"),
                                       ((50, 41), None, "none")):
            Image.MAX_IMAGE_PIXELS = largest
            data = picture_file(*size)
            with warnings.catch_warnings(record=True) as seen:
                warnings.simplefilter("always")
                try:
                    im = Image.open(io.BytesIO(data))
                    im.load()
                    got = "warning" if any(issubclass(w.category, Image.DecompressionBombWarning)
                                           for w in seen) else "none"
                    check(im.size == size, f"Pillow's limit: size {im.size}")
                except Image.DecompressionBombError:
                    got = "error"
            check(got == outcome, f"Pillow's limit {largest}, {size}: {got}, not {outcome}")
        Image.MAX_IMAGE_PIXELS = saved
        error = raised(lambda: Image.open(io.BytesIO(header(32767, 32767))))
        check(isinstance(error, Image.DecompressionBombError),
              f"Pillow on the 16-byte 32767 x 32767 header: {error!r}")
    finally:
        Image.MAX_IMAGE_PIXELS = saved
        gemimg.MAX_PIXELS = gemimg.DEFAULT_LIMIT


# ---- Damaged files through Pillow ----------------------------------------------------------------

WHITE = {"1": 255, "L": 255, "RGB": (255, 255, 255), "P": 0}


def damaged_cases(examples):
    """(name, whole file) for a picture of each mode Pillow opens: 1, P, L and RGB."""
    with open(os.path.join(examples, "mono.img"), "rb") as f:
        mono = f.read()
    with open(os.path.join(examples, "ximg.img"), "rb") as f:
        ximg = f.read()
    grey = next(k.data for k in gem_kinds.KINDS.values() if k.mode == "L")
    rgb = picture_file(61, 40)
    return [("bitmap", mono), ("palette", ximg), ("grey", grey), ("rgb", rgb)]


def message_of(cut):
    """gemconv's message for the damaged file."""
    path = os.path.join(WORK, "damaged.img")
    with open(path, "wb") as f:
        f.write(cut)
    done = subprocess.run([GEMCONV, "-palette", path], capture_output=True, check=False)
    check(done.returncode != 0, "gemconv took a damaged file")
    return done.stderr.decode().strip()[len("gemconv: "):]


def check_png(im, label):
    """The image saved as PNG, checked by pngcheck and read back by PIL with the same pixels."""
    path = os.path.join(WORK, f"{label}.png")
    im.save(path)
    done = subprocess.run([PNGCHECK, path], capture_output=True, check=False)
    check(done.returncode == 0, f"{label}: pngcheck says {done.stdout!r}")
    back = Image.open(path)
    check(back.convert("RGB").tobytes() == im.convert("RGB").tobytes(),
          f"{label}: the PNG read back holds other pixels")


def check_damage(examples):
    """Each picture cut inside its rows, and with a byte of its records damaged: load() raises
    OSError("image file is truncated (gemconv's message)"), so do verify() and the Parser's
    close(); with LOAD_TRUNCATED_IMAGES load() and the Parser give the rows the library decodes
    before the damage, as the whole file has them, and the rest white, which a PNG holds."""
    for name, data in damaged_cases(examples):
        whole = Image.open(io.BytesIO(data))
        whole.load()
        Image.open(io.BytesIO(data)).verify()  # a whole file passes
        width, height = whole.size
        for where, cut in (("cut", data[:max(20, len(data) * 2 // 3)]),
                           ("cut after the header", data[:struct.unpack(">H", data[2:4])[0] * 2 + 1])):
            label = f"{name} {where}"
            message = message_of(cut)
            words = f"image file is truncated ({message})"
            for way in ("load", "verify", "parser"):
                def go():
                    if way == "parser":
                        parser = ImageFile.Parser()
                        for i in range(0, len(cut), 97):
                            parser.feed(cut[i:i + 97])
                        return parser.close()
                    im = Image.open(io.BytesIO(cut))
                    return im.load() if way == "load" else im.verify()
                error = raised(go)
                check(isinstance(error, OSError) and str(error) == words,
                      f"{label}, {way}: {error!r}, not OSError('{words}')")
            with gemimg.Decoder(cut, layout="rgb") as rows:
                check(raised(rows.read) is not None, f"{label}: decoded whole")
                done = rows.rows_done
            check(done < height, f"{label}: {done} of {height} rows")
            ImageFile.LOAD_TRUNCATED_IMAGES = True
            try:
                loaded = Image.open(io.BytesIO(cut))
                loaded.load()
                parser = ImageFile.Parser()
                parser.feed(cut)
                parsed = parser.close()
            finally:
                ImageFile.LOAD_TRUNCATED_IMAGES = False
            for way, im in (("load", loaded), ("parser", parsed)):
                check(im.mode == whole.mode and im.size == whole.size,
                      f"{label}, {way} truncated: {im.mode} {im.size}")
                top = (0, 0, width, done)
                check(im.crop(top).tobytes() == whole.crop(top).tobytes(),
                      f"{label}, {way} truncated: the {done} rows before the damage differ")
                rest = Image.new(im.mode, (width, height - done), WHITE[im.mode])
                check(im.crop((0, done, width, height)).tobytes() == rest.tobytes(),
                      f"{label}, {way} truncated: the rows after the damage are not white")
            check_png(loaded, f"truncated_{name}_{where.replace(' ', '_')}")


# ---- The module's faults -----------------------------------------------------------------------

def empty_file(width, height):
    """gemenc's GEM file of an empty PPM."""
    done = subprocess.run([GEMENC], input=f"P6\n{width} {height}\n255\n".encode(),
                          capture_output=True, check=False)
    check(done.returncode == 0, f"gemenc on a {width} x {height} PPM: {done.stderr!r}")
    return done.stdout


def check_faults(examples):
    """The faults the module had, as one table of (what, call, what it must give)."""
    mono_path = os.path.join(examples, "mono.img")
    with open(os.path.join(examples, "ximg.img"), "rb") as f:
        ximg = f.read()
    one_row = gemimg.encode(b"\1\2\3" * 4, 4, 1, "RGB")

    def bits_as_pillow():
        bits = gemimg.decode(mono_path, layout="bits")
        return Image.frombytes("1", (bits.width, bits.height), bits.data, "raw",
                               bits.mode).tobytes() == Image.open(mono_path).tobytes()

    def empty(width, height):
        def decoded():
            data = empty_file(width, height)
            picture = gemimg.decode(data)
            with gemimg.Decoder(data) as rows:
                pieces = rows.read()
            return (picture.width, picture.height, picture.data, pieces) == (width, height, b"",
                                                                           b"")
        return decoded

    def small_readinto(room):
        def call():
            with gemimg.Decoder(ximg) as rows:
                return rows.readinto(bytearray(room))
        return call

    def encode(**given):
        arguments = {"data": b"\0\0\0", "width": 1, "height": 1, "mode": "RGB"}
        arguments.update(given)
        return lambda: gemimg.encode(**arguments)

    def after_the_end():
        with gemimg.Decoder(one_row) as rows:
            rows.read()
            return rows.readinto(bytearray(1))

    faults = [
        ("bits in Pillow's words make the picture, not its negative", bits_as_pillow, True),
        ("0 x 0 decodes to nothing", empty(0, 0), True),
        ("0 x 5 decodes to nothing", empty(0, 5), True),
        ("5 x 0 decodes to nothing", empty(5, 0), True),
        ("width 2**32 + 1", encode(width=2 ** 32 + 1), OverflowError),
        ("height 2**32 + 1", encode(height=2 ** 32 + 1), OverflowError),
        ("width -1", encode(width=-1), OverflowError),
        ("pixel_width 2**32 + 5", encode(pixel_width=2 ** 32 + 5), OverflowError),
        ("pixel_height -1", encode(pixel_height=-1), OverflowError),
        ("planes 2**40", encode(planes=2 ** 40), OverflowError),
        ("width '1'", encode(width="1"), TypeError),
        ("readinto a buffer smaller than a row", small_readinto(5), ValueError),
        ("readinto no buffer", small_readinto(0), ValueError),
        ("readinto after the last row gives 0", after_the_end, 0),
        ("bytes are the file, never a path", lambda: gemimg.decode(mono_path.encode()),
         gemimg.Error),
    ]
    for what, call, expected in faults:
        try:
            got = call()
        except Exception as error:  # noqa: BLE001
            got = error
        if isinstance(expected, type):
            check(isinstance(got, expected), f"{what}: {got!r}, not {expected.__name__}")
        else:
            check(got == expected and not isinstance(got, Exception), f"{what}: {got!r}")


# ---- save()'s messages ---------------------------------------------------------------------

def check_save_messages():
    """Every refusal a Pillow user can meet from save() names save()'s keywords, never gemenc's
    options: (what, image, keywords, the exception, its message)."""
    small = Image.new("RGB", (3, 1))
    twenty = Image.new("P", (20, 1))
    twenty.putpalette([v for i in range(20) for v in (12 * i, 255 - 12 * i, 7)])
    twenty.putdata(list(range(20)))
    many = Image.new("RGB", (300, 1))
    many.putdata([(i % 256, i // 256, 7) for i in range(300)])
    cases = [
        ("planes 9", small, {"planes": 9}, gemimg.Error,
         "planes=9: a GEM image has 1 to 8 planes (0, the default, takes the fewest that hold "
         "the colours)"),
        ("planes and true colour", small, {"planes": 2, "true_colour": True}, gemimg.Error,
         "true_colour=True with planes=2: true colour has no planes to choose; give one or the "
         "other"),
        ("20 colours in 4 planes", twenty, {"planes": 4}, gemimg.Error,
         "20 colours, and 4 planes hold at most 16: save with planes=5 or more"),
        ("300 colours", many, {}, gemimg.Error,
         "300 colours, and a GEM image holds 256: save with colors=256 (and dither=True for "
         "smooth gradients), or with true_colour=True"),
        ("1 colour asked for", many, {"colors": 1}, gemimg.Error,
         "colors=1: a picture is reduced to 2 to 256 colours"),
        ("a pixel too large", small, {"pixel_size": (40000, 1)}, gemimg.Error,
         "pixel_size=(40000, 1): a pixel is at most 32767 microns"),
        ("a dpi too small", small, {"dpi": (0.5, 72)}, gemimg.Error,
         "dpi=(0.5, 72): a pixel is at most 32767 microns (a dpi of 0.78 or more, or 0 for the "
         "default)"),
        ("a negative dpi", small, {"dpi": (-3, 72)}, ValueError,
         "dpi=(-3, 72): save takes two numbers of 0 or more (dots an inch, 0 for the default)"),
        ("one dpi", small, {"dpi": 300}, ValueError,
         "dpi=300: save takes two numbers of 0 or more (dots an inch, 0 for the default)"),
        ("too wide", Image.new("L", (40000, 1)), {}, gemimg.Error,
         "40000 x 1 pixels: a GEM image holds at most 32767 x 32767: crop or resize the image "
         "first"),
    ]
    for what, im, keywords, kind, message in cases:
        error = raised(lambda: im.save(io.BytesIO(), format="GEM", **keywords))
        check(type(error) is kind and str(error) == message,
              f"save, {what}: {error!r}, not {kind.__name__}('{message}')")
        check(not any(word in str(error)
                      for word in ("-planes", "-truecolour", "-colors", "-dither", "ImageMagick")),
              f"save, {what}: gemenc's words in '{error}'")


# ---- Importing, and the memory of a small hostile file --------------------------------------------

def child(code):
    """`code` run by a fresh interpreter with this one's path: its output, or '' and a failure."""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, check=False,
                          env=dict(os.environ))
    check(done.returncode == 0, f"child {code!r}: {done.stderr.decode()[-400:]}")
    return done.stdout.decode().strip()


def check_imports(examples):
    """`import gemimg` alone lets Pillow open a GEM file, in either order of the imports and
    with gemimg_pillow imported first; gemimg works without Pillow."""
    path = os.path.join(examples, "ximg.img")
    for first in ("import gemimg; from PIL import Image", "from PIL import Image; import gemimg",
                  "import gemimg_pillow; import gemimg; from PIL import Image"):
        got = child(f"{first}\nim = Image.open({path!r}); im.load(); print(im.format, im.size)")
        check(got == "GEM (128, 64)", f"{first!r}: Pillow opened {got!r}")
    got = child("import sys; sys.modules['PIL'] = None\nimport gemimg\n"
                f"print(gemimg.info({path!r})['width'], 'gemimg._pillow' in sys.modules)")
    check(got == "128 False", f"gemimg without Pillow: {got!r}")


def check_memory():
    """The 16-byte header of 32767 x 32767, in a fresh process each: gemimg.decode with square
    refused with the limit's message, and Pillow's Image.open with DecompressionBombError; the
    peak resident memory of either stays below 64 MB."""
    data = header(32767, 32767, pixel_height=170)
    for what, code in (
            ("gemimg.decode(square=True)",
             "try:\n    gemimg.decode(data, square=True)\nexcept gemimg.Error as e:\n"
             "    print(e.status, e)\n"),
            ("Pillow's Image.open and load",
             "from PIL import Image\ntry:\n    Image.open(io.BytesIO(data)).load()\n"
             "except Image.DecompressionBombError as e:\n    print('bomb')\n")):
        got = child(f"import io, resource, gemimg\ndata = {data!r}\n{code}"
                    "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)")
        lines = got.splitlines()
        if len(lines) != 2:
            check(False, f"{what}: {got!r}")
            continue
        check(lines[0] in ("3 32767 x 65534 pixels is more than the limit of 268435456 "
                           "(gemimg.MAX_PIXELS or limit= takes more)", "bomb"),
              f"{what}: {lines[0]!r}")
        peak_mb = int(lines[1]) / 1024
        print(f"{what}: peak resident memory {peak_mb:.1f} MB")
        check(peak_mb < 64, f"{what}: peak resident memory {peak_mb:.1f} MB")


def main():
    global WORK, PNGCHECK, GEMCONV, GEMENC
    examples, WORK, PNGCHECK, GEMCONV, GEMENC = sys.argv[1:6]
    os.makedirs(WORK, exist_ok=True)
    check_limits()
    check_pillow_limits()
    check_damage(examples)
    check_faults(examples)
    check_save_messages()
    check_imports(examples)
    check_memory()
    print("no failures" if not failures else f"{len(failures)} failures")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
