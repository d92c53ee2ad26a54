#!/usr/bin/env python3
"""Checks gemenc's JPEG and GIF input from outside, on files PIL makes here: each encoded by
gemenc, read back through gemconv (-palette, and -png where it is built) by PIL, and compared
with PIL's own decoding of the input. JPEG: RGB, greyscale, CMYK, the eight Exif orientations
(and one in little-endian order, one whose directory lies past the block), JFIF density in dots per
inch and per centimetre. GIF: a palette, transparency, interlacing, an animation (its first
frame). Then cut and damaged files, each one message and nothing written.

PIL's decoding of a JPEG is libjpeg's, with the same integer IDCT and upsampling as gemenc's
libjpeg, so the pixels are compared exactly; PIL's CMYK to RGB is the nearest level to
(255 - c)(255 - k) / 255, as gemenc's.

usage: check_jpeg_gif.py WORK_DIR (jpeg|no-jpeg) (gif|no-gif) (png|no-png)
                         -- EMULATOR... GEMENC GEMCONV
"""
import io
import os
import shutil
import struct
import subprocess
import sys

from PIL import Image, ImageOps

import checks_common

failures = []
# ffmpeg, the independent reader of the files gemenc writes: left out only where it is not
# installed, and never in CI.
FFMPEG = shutil.which("ffmpeg")
READ_BY_FFMPEG = [0]


def run(program, *args, data=None):
    return checks_common.run([*EMULATOR, program], *args, data=data)


def saved(image, kind, **options):
    out = io.BytesIO()
    image.save(out, kind, **options)
    return out.getvalue()


def picture(width, height, smooth):
    """An RGB picture: smooth ramps (many colours) or a few colours in blocks."""
    image = Image.new("RGB", (width, height))
    if smooth:
        image.putdata([((x * 255) // max(1, width - 1), (y * 255) // max(1, height - 1),
                        (x * y * 7) % 256) for y in range(height) for x in range(width)])
    else:
        colours = [(0, 0, 0), (255, 255, 255), (200, 30, 40), (20, 160, 60), (30, 40, 210),
                   (250, 220, 0), (120, 120, 120), (0, 200, 220)]
        image.putdata([colours[(x // 3 + y // 2) % len(colours)]
                       for y in range(height) for x in range(width)])
    return image


def over_white(image):
    """PIL's decoding of a picture, its transparency laid over white, as RGB."""
    rgba = image.convert("RGBA")
    white = Image.new("RGBA", rgba.size, (255, 255, 255, 255))
    return Image.alpha_composite(white, rgba).convert("RGB")


def header(data):
    words = struct.unpack(">8H", data[:16])
    return {"planes": words[2], "microns": words[4:6], "size": words[6:8]}


def shown(path, option):
    """gemconv's output of `path` with `option` as PIL reads it, RGB; None where it fails."""
    done = run(GEMCONV, option, path)
    if done.returncode != 0 or done.stderr:
        failures.append(f"{path}: gemconv {option}: status {done.returncode}, {done.stderr!r}")
        return None
    return Image.open(io.BytesIO(done.stdout)).convert("RGB")


def difference(got, want):
    if got.size != want.size:
        return f"{got.size[0]} x {got.size[1]}, not {want.size[0]} x {want.size[1]}"
    worst = max(abs(a - b) for a, b in zip(got.tobytes(), want.tobytes()))
    return f"pixels off by up to {worst}" if worst else ""


def check_case(name, data, want, options, microns=(372, 372)):
    """gemenc's file of `data` with `options`, read back, is `want` (PIL's RGB picture)."""
    done = run(GEMENC, *options, data=data)
    if done.returncode != 0 or done.stderr:
        failures.append(f"{name}: gemenc {' '.join(options)}: status {done.returncode}, "
                        f"{done.stderr!r}")
        return None
    path = os.path.join(WORK, f"{name}{'_true' if options else ''}.img")
    with open(path, "wb") as f:
        f.write(done.stdout)
    h = header(done.stdout)
    if h["size"] != want.size or h["microns"] != microns:
        failures.append(f"{name}: header of {h['size']} pixels of {h['microns']} microns, not "
                        f"{want.size} of {microns}")
    for option in ("-palette", "-png") if PNG else ("-palette",):
        got = shown(path, option)
        if got is not None and difference(got, want):
            failures.append(f"{name} {' '.join(options)}: {option}: {difference(got, want)}")
    # ffmpeg reads the XIMG files and bitmaps (its palette of 0 to 1000 rounded within a level).
    if FFMPEG and (done.stdout[16:20] == b"XIMG" or h["planes"] == 1):
        READ_BY_FFMPEG[0] += 1
        theirs = subprocess.run([FFMPEG, "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                                 "rgb24", "-"], capture_output=True, check=False,
                                timeout=checks_common.RUN_SECONDS).stdout
        wanted = want.tobytes()
        if len(theirs) != len(wanted) or any(abs(a - b) > 1 for a, b in zip(theirs, wanted)):
            failures.append(f"{name} {' '.join(options)}: ffmpeg reads other pixels")
    return done.stdout


def exif_block(orientation, big=False, directory=8):
    """A TIFF structure of one directory holding one orientation tag."""
    order = ">" if big else "<"
    return ((b"MM" if big else b"II") + struct.pack(order + "HI", 42, directory) +
            struct.pack(order + "HHHIHH", 1, 0x0112, 3, 1, orientation, 0) + struct.pack(order + "I", 0))


def with_density(jpeg, unit, across, down):
    """The JPEG with its JFIF density set (PIL writes only dots per inch)."""
    at = jpeg.index(b"JFIF\0")
    return jpeg[:at + 7] + struct.pack(">BHH", unit, across, down) + jpeg[at + 12:]


def check_jpeg():
    cases = 0
    rgb = picture(29, 17, smooth=True)
    few = picture(29, 17, smooth=False)
    grey = picture(23, 19, smooth=True).convert("L")
    tests = [
        ("rgb", saved(rgb, "JPEG", quality=90), [("-truecolour",)]),
        ("rgb_420_progressive", saved(rgb, "JPEG", quality=75, progressive=True, subsampling=2),
         [("-truecolour",)]),
        ("grey", saved(grey, "JPEG", quality=90), [(), ("-truecolour",)]),
        ("cmyk", saved(rgb.convert("CMYK"), "JPEG", quality=90), [("-truecolour",)]),
        ("few_colours", saved(few, "JPEG", quality=100, subsampling=0), [("-truecolour",)]),
    ]
    for name, data, option_sets in tests:
        want = Image.open(io.BytesIO(data)).convert("RGB")
        for options in option_sets:
            check_case(f"jpeg_{name}", data, want, options)
            cases += 1
    # The eight orientations of a picture of unequal sides, and the pixel size turned with it.
    plain = saved(rgb, "JPEG", quality=90, dpi=(300, 150))
    for orientation in range(1, 9):
        exif = Image.Exif()
        exif[0x0112] = orientation
        data = saved(rgb, "JPEG", quality=90, dpi=(300, 150), exif=exif.tobytes())
        image = Image.open(io.BytesIO(data))
        want = ImageOps.exif_transpose(image).convert("RGB")
        microns = (169, 85) if orientation >= 5 else (85, 169)
        check_case(f"jpeg_orientation{orientation}", data, want, ("-truecolour",), microns)
        cases += 1
    # Little-endian Exif (PIL writes big-endian), and Exif whose directory lies past the block's
    # end (not trusted: as it is decoded).
    upright = Image.open(io.BytesIO(plain)).convert("RGB")
    data = saved(rgb, "JPEG", quality=90, dpi=(300, 150), exif=b"Exif\0\0" + exif_block(6))
    check_case("jpeg_exif_little_endian", data, upright.transpose(Image.Transpose.ROTATE_270),
               ("-truecolour",), (169, 85))
    data = saved(rgb, "JPEG", quality=90, dpi=(300, 150),
                 exif=b"Exif\0\0" + exif_block(6, directory=4000))
    check_case("jpeg_exif_past_end", data, upright, ("-truecolour",), (85, 169))
    cases += 2
    # JFIF density: dots per inch, per centimetre, and the shape alone (unit 0).
    base = saved(few, "JPEG", quality=95)
    want = Image.open(io.BytesIO(base)).convert("RGB")
    for unit, across, down, microns in ((1, 300, 150, (85, 169)), (2, 118, 59, (85, 169)),
                                        (1, 72, 72, (353, 353)), (0, 1, 2, (372, 372)),
                                        (2, 0, 59, (372, 372))):
        check_case(f"jpeg_density_{unit}_{across}_{down}", with_density(base, unit, across, down),
                   want, ("-truecolour",), microns)
        cases += 1
    print(f"ok JPEG input: {cases} files (RGB, greyscale, CMYK, progressive, the eight "
          "orientations, density) the pixels PIL decodes, exactly")


def check_gif():
    cases = 0
    few = picture(40, 20, smooth=False)
    palette = few.quantize(colors=8)
    # PIL interlaces a GIF of 16 rows or more unless asked not to.
    for name, data in (("palette_interlaced", saved(palette, "GIF")),
                       ("palette", saved(palette, "GIF", interlace=False)),
                       ("small", saved(palette.crop((0, 0, 7, 5)), "GIF"))):
        want = Image.open(io.BytesIO(data)).convert("RGB")
        for options in ((), ("-truecolour",)):
            check_case(f"gif_{name}", data, want, options)
            cases += 1
    # Transparency over white: one of the palette's colours.
    data = saved(palette, "GIF", transparency=2)
    want = over_white(Image.open(io.BytesIO(data)))
    if want.tobytes() == Image.open(io.BytesIO(data)).convert("RGB").tobytes():
        failures.append("the transparent GIF shows no white where it is transparent")
    check_case("gif_transparent", data, want, ())
    cases += 1
    # An animation: its first frame alone.
    second = picture(40, 20, smooth=False).transpose(Image.Transpose.FLIP_LEFT_RIGHT).quantize(colors=8)
    data = saved(palette, "GIF", save_all=True, append_images=[second], duration=100, loop=0)
    image = Image.open(io.BytesIO(data))
    if getattr(image, "n_frames", 1) != 2:
        failures.append("PIL wrote no animation")
    want = image.convert("RGB")
    check_case("gif_animated", data, want, ())
    cases += 1
    print(f"ok GIF input: {cases} files (a palette, interlaced or not, transparency, an "
          "animation's first frame) the pixels PIL decodes")


def refused(name, data, message):
    """gemenc refuses `data`: status 1, one line "gemenc: ..." (`message` where given), nothing
    written; with -truecolour the same."""
    for options in ((), ("-truecolour",)):
        done = run(GEMENC, *options, data=data)
        said = done.stderr.replace(b"\r", b"").decode(errors="replace")
        good = said.startswith("gemenc: ") and said.endswith("\n") and said.count("\n") == 1
        if message is not None:
            good = said == f"gemenc: {message}\n"
        if done.returncode != 1 or done.stdout or not good:
            failures.append(f"{name} {' '.join(options)}: status {done.returncode}, {said!r}, "
                            f"{len(done.stdout)} bytes written")
    return said


def check_refused():
    jpeg = saved(picture(29, 17, smooth=True), "JPEG", quality=90)
    gif = saved(picture(40, 20, smooth=False).quantize(colors=8), "GIF")
    messages = set()
    cases = 0
    if JPEG:
        scan = jpeg.index(b"\xff\xda")
        for name, data in (("jpeg_cut_header", jpeg[:40]), ("jpeg_cut_scan", jpeg[:scan + 60]),
                           ("jpeg_soi_only", jpeg[:3])):
            refused(name, data, "end of file in the JPEG")
            cases += 1
        # Every row there, the end of image not: libjpeg's own word for it.
        messages.add(refused("jpeg_cut_end", jpeg[:-2], None))
        # A marker in the middle of the entropy-coded data.
        damaged = bytearray(jpeg)
        damaged[scan + 40:scan + 42] = b"\xff\xd9"
        messages.add(refused("jpeg_damaged_scan", bytes(damaged), None))
        tall = bytearray(jpeg)
        at = tall.index(b"\xff\xc0")
        tall[at + 5:at + 7] = struct.pack(">H", 40000)
        refused("jpeg_tall", bytes(tall), "29 x 40000 pixels: a GEM image holds at most 32767 x 32767")
        cases += 2
    else:
        refused("jpeg_absent", jpeg, "this gemenc was built without JPEG input")
        cases += 1
    if GIF:
        for name, data in (("gif_cut_screen", gif[:9]), ("gif_cut_table", gif[:20]),
                           ("gif_cut_image", gif[:-20])):
            refused(name, data, "end of file in the GIF")
            cases += 1
        # The screen and its colour table, then the trailer.
        table = 3 << ((gif[10] & 7) + 1) if gif[10] & 0x80 else 0
        refused("gif_no_image", gif[:13 + table] + b"\x3b", "damaged GIF: it holds no image")
        cases += 1
    else:
        refused("gif_absent", gif, "this gemenc was built without GIF input")
        cases += 1
    print(f"ok {cases} cut, damaged or absent JPEG and GIF files, one message each, nothing "
          f"written: {sorted(m.strip() for m in messages)}")


def main():
    global WORK, JPEG, GIF, PNG, EMULATOR, GEMENC, GEMCONV
    split = sys.argv.index("--")
    WORK, jpeg, gif, png = sys.argv[1:split]
    *EMULATOR, GEMENC, GEMCONV = sys.argv[split + 1:]
    JPEG, GIF, PNG = jpeg == "jpeg", gif == "gif", png == "png"
    os.makedirs(WORK, exist_ok=True)
    if FFMPEG is None and "CI" in os.environ:
        failures.append("ffmpeg is not installed")
    if JPEG:
        check_jpeg()
    if GIF:
        check_gif()
    check_refused()
    print(f"ok {READ_BY_FFMPEG[0]} of gemenc's files read by ffmpeg as gemconv reads them")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
