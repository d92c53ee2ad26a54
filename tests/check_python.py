#!/usr/bin/env python3
"""Checks the Python module gemimg and its Pillow plugin against the programs, each output read
by PIL: every example and real image opened by Pillow as `gemconv -png` shows it (pixels, mode,
palette, dpi); gemimg.info against `gemconv -json`; every layout of gemimg.decode, both readings
and -square, against gemconv's PNM read by PIL; damaged files with gemconv's message, from each
kind of source; Pillow's save of modes 1, L, P and RGB read back, and byte for byte gemenc's file
of the same pixels; gemenc's message for too many colours; files that are not GEM images left
alone; eight threads decoding at once; one small file of each kind the era's programs wrote
(tests/gem_kinds.py) in the mode of its kind, with -png's pixels, in every layout it holds.

usage: check_python.py EXAMPLES_DIR REAL_IMAGES_DIR WORK_DIR (png|no-png) GEMCONV GEMENC
(run by Debian's Python, with the built module and plugin on PYTHONPATH)
"""
import glob
import io
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import threading

from PIL import Image, UnidentifiedImageError

import gem_kinds
import gemimg
import gemimg_pillow

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAIL: {what}")


def run(program, *args, data=None):
    return subprocess.run([program, *args], input=data, capture_output=True, check=False)


def gemconv_pil(path, *options):
    """PIL's reading of gemconv's output with `options`, loaded."""
    done = run(GEMCONV, *options, path)
    assert done.returncode == 0, f"gemconv {' '.join(options)} {path}: {done.stderr!r}"
    im = Image.open(io.BytesIO(done.stdout))
    im.load()
    return im


def rgb_bytes(im):
    return im.convert("RGB").tobytes()


def check_opened(path):
    """Pillow through the plugin against PIL's reading of -png (or of -palette's PNM, the same
    colours, where this build has no PNG)."""
    name = os.path.basename(path)
    ours = Image.open(path)
    check(ours.format == "GEM", f"{name}: opened as {ours.format}")
    ours.load()
    facts = gemimg.info(path)
    if PNG:
        theirs = gemconv_pil(path, "-png")
        check(ours.mode == theirs.mode, f"{name}: mode {ours.mode}, the PNG's {theirs.mode}")
        check(ours.getpalette() == theirs.getpalette(), f"{name}: another palette than the PNG's")
        check(ours.tobytes() == theirs.tobytes(), f"{name}: other pixels than the PNG's")
        for ours_dpi, png_dpi in zip(ours.info["dpi"], theirs.info["dpi"]):
            # The PNG holds pixels per metre, rounded.
            check(abs(ours_dpi - png_dpi) < 0.05, f"{name}: dpi {ours.info['dpi']}, the PNG's "
                  f"{theirs.info['dpi']}")
    else:
        expected = {"bitmap": "1", "rgb": "RGB"}.get(facts["kind"], "P")
        check(ours.mode == expected, f"{name}: mode {ours.mode}, not {expected}")
    check(ours.size == (facts["width"], facts["height"]), f"{name}: size {ours.size}")
    check(ours.info["dpi"] == (25400 / facts["pixel_width"], 25400 / facts["pixel_height"]),
          f"{name}: dpi {ours.info['dpi']}")
    check(rgb_bytes(ours) == rgb_bytes(gemconv_pil(path, "-palette")),
          f"{name}: other colours than -palette's")
    # The same through Pillow's raw decoder, a slice at a time, as where the image's rows cannot
    # be reached.
    direct, gemimg_pillow.DIRECT = gemimg_pillow.DIRECT, False
    try:
        sliced = Image.open(path)
        sliced.load()
    finally:
        gemimg_pillow.DIRECT = direct
    check(sliced.tobytes() == ours.tobytes() and sliced.getpalette() == ours.getpalette(),
          f"{name}: other pixels through the raw decoder")


def check_square_pixels(path):
    """gemimg_pillow.SQUARE_PIXELS: the picture in proportion, the pixels and dpi of
    `gemconv -png -square` (or -palette -square's colours without PNG); off, the stored grid."""
    name = os.path.basename(path)
    stored = Image.open(path)
    stored.load()
    facts = gemimg.info(path, square=True)
    gemimg_pillow.SQUARE_PIXELS = True
    try:
        ours = Image.open(path)
        ours.load()
        check(ours.size == (facts["width"], facts["height"]),
              f"{name}: square pixels give {ours.size}, not {facts['width']} x {facts['height']}")
        check(ours.info["stored_size"] == stored.size,
              f"{name}: stored_size {ours.info['stored_size']}, the stored grid {stored.size}")
        if PNG:
            theirs = gemconv_pil(path, "-png", "-square")
            check(ours.mode == theirs.mode and ours.tobytes() == theirs.tobytes(),
                  f"{name}: square pixels other than -png -square's")
            check(all(abs(a - b) < 0.05 for a, b in zip(ours.info["dpi"], theirs.info["dpi"])),
                  f"{name}: square pixels' dpi {ours.info['dpi']}, the PNG's {theirs.info['dpi']}")
        check(rgb_bytes(ours) == rgb_bytes(gemconv_pil(path, "-palette", "-square")),
              f"{name}: square pixels' colours other than -palette -square's")
        ours = Image.open(path)
        ours.verify()
    finally:
        gemimg_pillow.SQUARE_PIXELS = False
    again = Image.open(path)
    check(again.size == stored.size, f"{name}: the setting off again gives {again.size}")


def non_square_picture(examples):
    """mono.img with tiger's pixel size (169 x 372 microns): every row twice in proportion."""
    with open(os.path.join(examples, "mono.img"), "rb") as f:
        data = bytearray(f.read())
    data[8:12] = struct.pack(">2H", 169, 372)
    path = os.path.join(WORK, "tall_pixels.img")
    with open(path, "wb") as f:
        f.write(data)
    return path


class ReadOnlyMode(gemimg_pillow.GemImageFile):
    """The plugin's image where `mode` is a read-only property over `_mode`, as from Pillow 10.1
    on (Pillow 9's own __init__ still sets it to "", which is let through)."""
    _mode = ""

    @property
    def mode(self):
        return self._mode

    @mode.setter
    def mode(self, value):
        if value != "":
            raise AttributeError("mode is read-only")


def check_read_only_mode(path):
    """Opening and loading where `mode` cannot be set, as from Pillow 10.1 on."""
    with open(path, "rb") as f:
        im = ReadOnlyMode(f, path)
        im.load()
        check(im.mode == Image.open(path).mode and im.tobytes() == Image.open(path).tobytes(),
              f"{os.path.basename(path)}: other mode or pixels with a read-only mode")


def check_info(path):
    """gemimg.info against gemconv -json, for both readings."""
    name = os.path.basename(path)
    facts = json.loads(run(GEMCONV, "-json", path).stdout)
    info = gemimg.info(path)
    for key in ("version", "header_words", "planes", "width", "height", "pixel_width",
                "pixel_height", "pattern_length"):
        check(info[key] == facts[key], f"{name}: info {key} {info[key]}, gemconv says {facts[key]}")
    check(info["ximg"] == (facts["kind"] == "XIMG"), f"{name}: info ximg {info['ximg']}")
    stored = info["stored_palette"]
    check(len(stored or ()) == facts["palette_entries"], f"{name}: stored palette of {stored}")
    # What each reading makes of the file, as gemconv names what it writes.
    writes = {"PBM": "bitmap", "PPM maxval 3": "fixed", "PPM maxval 255": "palette"}
    for reading, key in (("classic", "gemconv"), ("stored", "palette")):
        expected = writes.get(facts[key]["writes"])
        check(info["kinds"][reading] == expected,
              f"{name}: {reading} reading {info['kinds'][reading]}, gemconv writes "
              f"{facts[key]['writes']}")
        kind = gemimg.info(path, reading=reading)
        check(kind["kind"] == expected and kind["reading"] == reading,
              f"{name}: info(reading={reading}) says {kind['kind']}")
        check(len(kind["palette"]) == 3 * {"bitmap": 2, "fixed": 16}.get(expected, 2 ** info["planes"]),
              f"{name}: {reading} reading's palette of {len(kind['palette'])} bytes")


def check_layouts(path):
    """Every layout of both readings (and -square's) against gemconv's PNM read by PIL."""
    name = os.path.basename(path)
    for reading, options in (("stored", ["-palette"]), ("classic", []),
                             ("stored", ["-palette", "-square"])):
        square = "-square" in options
        theirs = gemconv_pil(path, *options)
        label = f"{name} {reading}{' square' if square else ''}"
        rgb = rgb_bytes(theirs)
        picture = gemimg.decode(path, reading=reading, layout="rgb", square=square)
        check((picture.width, picture.height) == theirs.size, f"{label}: size {picture[:2]}")
        check(picture.data == rgb, f"{label}: rgb differs from gemconv's")
        rgba = gemimg.decode(path, reading=reading, layout="rgba", square=square).data
        check(rgba[3::4] == b"\xff" * (len(rgba) // 4) and
              bytes(b for i, b in enumerate(rgba) if i % 4 != 3) == rgb,
              f"{label}: rgba is not rgb and 255")
        indices = gemimg.decode(path, reading=reading, layout="indices", square=square)
        colours = [indices.palette[3 * i:3 * i + 3] for i in range(len(indices.palette) // 3)]
        check(b"".join(colours[i] for i in indices.data) == rgb,
              f"{label}: indices through the palette differ from gemconv's")
        if theirs.mode == "1":
            bits = gemimg.decode(path, reading=reading, layout="bits", square=square)
            check(bits.data == theirs.tobytes("raw", "1;I"), f"{label}: bits differ from the PBM's")
            # The mode names the bits as Pillow reads them (set = black): no negative.
            made = Image.frombytes("1", (bits.width, bits.height), bits.data, "raw", bits.mode)
            check(made.tobytes() == theirs.tobytes() and bits.maxval == 1,
                  f"{label}: bits as {bits.mode} make another picture than the PBM")
        else:
            samples = gemimg.decode(path, reading=reading, layout="samples", square=square)
            # PIL scales samples below 255 to eight bits: 0, 85, 170, 255 for a maxval of 3.
            scale = 255 // samples.maxval
            check(bytes(v * scale for v in samples.data) == rgb,
                  f"{label}: samples of maxval {samples.maxval} differ from gemconv's")


class ReadOnly:
    """A file object with read() alone (no readinto), which may fail after some reads."""

    def __init__(self, data, fail_after=None):
        self.stream = io.BytesIO(data)
        self.fail_after = fail_after

    def read(self, count):
        if self.fail_after is not None:
            if self.fail_after == 0:
                raise OSError("the device went away")
            self.fail_after -= 1
        return self.stream.read(min(count, 7))  # short reads, as a pipe gives


def check_sources(path):
    """The same picture from bytes, a bytearray, a memoryview, a path, a PathLike, a file with
    readinto and a file with read alone."""
    with open(path, "rb") as f:
        data = f.read()
    expected = gemimg.decode(data, layout="indices").data
    import pathlib
    sources = {"bytearray": bytearray(data), "memoryview": memoryview(data), "path str": path,
               "PathLike": pathlib.Path(path), "readinto": io.BytesIO(data),
               "read": ReadOnly(data), "open file": open(path, "rb")}
    for what, source in sources.items():
        check(gemimg.decode(source, layout="indices").data == expected,
              f"{os.path.basename(path)}: decoded from a {what}, other bytes")
    sources["open file"].close()
    # gemimg.Decoder: the same rows in slices of every kind, then none.
    with gemimg.Decoder(data, layout="indices") as rows:
        check((rows.width, rows.height, rows.row_bytes, rows.layout) ==
              (rows.info["width"], rows.info["height"], rows.info["width"], "indices"),
              f"Decoder's size and layout: {rows.width} x {rows.height}, {rows.row_bytes} bytes")
        room = bytearray(3 * rows.row_bytes + 5)  # three rows and a part
        pieces = [rows.read(2), rows.read(1)]
        while True:
            count = rows.readinto(room)
            pieces.append(bytes(room[:count * rows.row_bytes]))
            if count == 0:
                break
            check(count == 3 or rows.rows_done == rows.height, f"readinto gave {count} rows")
        pieces.append(rows.read())
        check(b"".join(pieces) == expected and rows.rows_done == rows.height,
              "Decoder's slices differ from decode()'s bytes")
    try:
        rows.read()
        check(False, "a closed Decoder read")
    except ValueError:
        pass
    with gemimg.Decoder(data, layout="indices") as rows:
        for wrong in (Image.core.new("P", (rows.width + 1, rows.height)),
                      Image.core.new("RGB", (rows.width, rows.height)), b"image"):
            try:
                rows._into_pillow_image(wrong)
                check(False, f"rows went into {wrong!r}")
            except (TypeError, AttributeError):
                pass
    # A read() that calls back into the decoder it is reading for is refused, not raced.
    class Reentrant(ReadOnly):
        rows = None

        def read(self, count):
            if self.rows is not None:
                self.rows.read(1)
            return super().read(count)

    source = Reentrant(data)
    with gemimg.Decoder(source, layout="indices") as rows:
        source.rows = rows
        try:
            rows.read()
            check(False, "a read() reading its own decoder again was let through")
        except RuntimeError as error:
            check("in use" in str(error), f"re-entrant read: {error!r}")
    try:
        gemimg.decode(ReadOnly(data, fail_after=3))
        check(False, "a failing read() did not raise")
    except OSError as error:
        check(str(error) == "the device went away", f"a failing read() raised {error!r}")
    for bad in (42, None):
        try:
            gemimg.decode(bad)
            check(False, f"decode({bad!r}) did not raise")
        except TypeError:
            pass
    for keywords in ({"layout": "cmyk"}, {"reading": "modern"}):
        try:
            gemimg.decode(data, **keywords)
            check(False, f"decode with {keywords} did not raise")
        except ValueError as error:
            check(not isinstance(error, gemimg.Error), f"{keywords}: {error!r}")


def check_damaged(example):
    """A file cut short, in its header and in its rows: gemimg raises with the message gemconv
    prints, whatever the source, and the plugin an OSError in Pillow's words around it."""
    with open(example, "rb") as f:
        data = f.read()
    for keep in (10, 17, len(data) // 2, len(data) - 1):
        cut = os.path.join(WORK, f"cut{keep}.img")
        with open(cut, "wb") as f:
            f.write(data[:keep])
        done = run(GEMCONV, "-palette", cut)
        check(done.returncode != 0 and done.stderr.startswith(b"gemconv: "),
              f"gemconv on {keep} bytes: status {done.returncode}")
        message = done.stderr.decode().strip()[len("gemconv: "):]
        for what, source in (("bytes", data[:keep]), ("path", cut), ("file", io.BytesIO(data[:keep])),
                             ("read()", ReadOnly(data[:keep]))):
            try:
                gemimg.decode(source)
                check(False, f"{keep} bytes from {what}: no error")
            except gemimg.Error as error:
                check(str(error) == message and isinstance(error, ValueError),
                      f"{keep} bytes from {what}: '{error}', gemconv says '{message}'")
                check(error.status == 1, f"{keep} bytes: status {error.status}")
        if keep < 16:
            continue  # too short for Pillow to take it for a GEM image
        try:
            Image.open(cut).load()
            check(False, f"Pillow loaded {keep} bytes")
        except OSError as error:  # the rest of Pillow's side is check_python_policy.py's
            check(str(error) == f"image file is truncated ({message})",
                  f"Pillow on {keep} bytes: '{error}', not gemconv's '{message}'")
    try:
        gemimg.decode(example, layout="bits")
        check(False, "bits of a colour picture did not raise")
    except gemimg.Error as error:
        check(str(error) == "the bits layout cannot hold this picture" and error.status == 4,
              f"bits of a colour picture: {error!r}")


def pictures():
    """A picture of each mode with the colours of each kind of GEM image."""
    rng = random.Random(5)
    width, height = 37, 21
    mono = Image.new("1", (width, height))
    mono.putdata([rng.choice((0, 255)) for _ in range(width * height)])
    grey = Image.new("L", (width, height))
    grey.putdata([rng.choice((0, 51, 128, 200, 255)) for _ in range(width * height)])
    indexed = Image.new("P", (width, height))
    indexed.putpalette([rng.randrange(256) for _ in range(3 * 12)])
    indexed.putdata([rng.randrange(12) for _ in range(width * height)])
    rgb = Image.new("RGB", (width, height))
    rgb.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256))
                 for _ in range(width * height)])
    fixed = Image.new("RGB", (width, height))
    fixed.putdata([tuple(85 * v for v in rng.choice(
        [(3, 3, 3), (3, 0, 0), (0, 3, 0), (0, 0, 0), (2, 2, 2)])) for _ in range(width * height)])
    # Two colours not black and white (one plane and a palette), three (two planes).
    two, three = indexed.copy(), indexed.copy()
    two.putdata([rng.randrange(2) for _ in range(width * height)])
    three.putdata([rng.randrange(3) for _ in range(width * height)])
    return {"1": (mono, {}), "L": (grey, {}), "P": (indexed, {}), "RGB": (rgb, {"true_colour": True}),
            "RGB fixed": (fixed, {}), "P planes 8": (indexed, {"planes": 8}), "P 2 colours": (two, {}),
            "P 3 colours": (three, {})}


def check_saving():
    """Pillow's save read back through gemconv and the plugin, and the same bytes as gemenc's
    file of the same pixels as a PPM."""
    for label, (im, options) in pictures().items():
        out = io.BytesIO()
        im.save(out, format="GEM", **options)
        written = out.getvalue()
        path = os.path.join(WORK, f"saved_{label.replace(' ', '_')}.img")
        with open(path, "wb") as f:
            f.write(written)
        back = Image.open(path)
        check(rgb_bytes(back) == rgb_bytes(im), f"save {label}: read back with other colours")
        check(rgb_bytes(gemconv_pil(path, "-palette")) == rgb_bytes(im),
              f"save {label}: gemconv reads other colours")
        ppm = os.path.join(WORK, "saved.ppm")
        im.convert("RGB").save(ppm)
        gemenc_options = []
        if options.get("true_colour"):
            gemenc_options.append("-truecolour")
        if options.get("planes"):
            gemenc_options += ["-planes", str(options["planes"])]
        check(run(GEMENC, *gemenc_options, ppm).stdout == written,
              f"save {label}: other bytes than gemenc writes")
    # A file named .img is a GEM image; the pixel size from dpi.
    mono = pictures()["1"][0]
    path = os.path.join(WORK, "named.img")
    mono.save(path, dpi=(300, 150))
    facts = gemimg.info(path)
    check((facts["pixel_width"], facts["pixel_height"]) == (85, 169),
          f"saved at 300 x 150 dpi: pixels {facts['pixel_width']} x {facts['pixel_height']}")
    # Too many colours: gemenc's message, in save()'s words.
    many = Image.new("RGB", (300, 1))
    many.putdata([(i % 256, i // 256, 7) for i in range(300)])
    ppm = os.path.join(WORK, "many.ppm")
    many.save(ppm)
    done = run(GEMENC, ppm)
    message = done.stderr.decode().strip()[len("gemenc: "):]
    check(done.returncode != 0 and message, f"gemenc took 300 colours: {done.stderr!r}")
    try:
        many.save(io.BytesIO(), format="GEM")
        check(False, "300 colours saved")
    except gemimg.Error as error:
        pillows = message.replace(
            "reduce them with -colors 256 (and -dither for smooth gradients), or write true colour "
            "with -truecolour",
            "save with colors=256 (and dither=True for smooth gradients), or with "
            "true_colour=True")
        check(str(error) == pillows and pillows != message,
              f"300 colours: '{error}', gemenc says '{message}'")
    # colors=N and dither=True: gemenc -colors N and -dither's bytes, at most N colours.
    for keywords, args in (({"colors": 16}, ["-colors", "16"]),
                           ({"colors": 256, "dither": True}, ["-colors", "256", "-dither"]),
                           ({"colors": 3, "dither": True}, ["-colors", "3", "-dither"])):
        out = io.BytesIO()
        many.save(out, format="GEM", **keywords)
        check(out.getvalue() == run(GEMENC, *args, ppm).stdout,
              f"save {keywords}: other bytes than gemenc {' '.join(args)}")
        back = Image.open(io.BytesIO(out.getvalue())).convert("RGB")
        shown = len(back.getcolors(1 << 16) or ())
        check(2 <= shown <= keywords["colors"], f"save {keywords}: {shown} colours read back")
    for keywords, words in (({"colors": 1}, "colors=1: a picture is reduced to 2 to 256 colours"),
                            ({"colors": 300}, "colors=300: a picture is reduced to 2 to 256 colours"),
                            ({"dither": True}, "dither=True needs colors=N (2 to 256), the colours "
                                               "to reduce to"),
                            ({"colors": 16, "true_colour": True},
                             "true_colour=True with colors=16: true colour has no colours to "
                             "reduce; give one or the other")):
        try:
            many.save(io.BytesIO(), format="GEM", **keywords)
            check(False, f"save {keywords}: taken")
        except gemimg.Error as error:
            check(str(error) == words, f"save {keywords}: '{error}'")
    try:
        gemimg.encode(b"\0" * 5, 2, 2, "RGB")
        check(False, "encode took 5 bytes for 2 x 2 RGB")
    except ValueError:
        pass
    try:
        gemimg.encode(b"\0\3", 2, 1, "P", b"\0\0\0\xff\xff\xff")
        check(False, "encode took an index past the palette")
    except gemimg.Error:
        pass


def check_encode_file():
    """gemimg.encode_file of a whole file's bytes: what gemenc writes of that file, or gemenc's
    message as gemimg.Error; a JPEG (CMYK, turned by its Exif orientation, its density), a GIF
    with transparency, a PPM, a cut JPEG."""
    picture = Image.new("RGB", (21, 13))
    picture.putdata([(x * 12, y * 19, (x * y) % 256) for y in range(13) for x in range(21)])
    exif = Image.Exif()
    exif[0x0112] = 8
    files = {}
    for label, image, kind, options in (
            ("jpeg", picture.convert("CMYK"), "JPEG", {"dpi": (300, 150), "exif": exif.tobytes()}),
            ("gif", picture.quantize(colors=12), "GIF", {"transparency": 4}),
            ("ppm", picture.quantize(colors=12).convert("RGB"), "PPM", {})):
        out = io.BytesIO()
        image.save(out, kind, **options)
        files[label] = out.getvalue()
    files["cut jpeg"] = files["jpeg"][:len(files["jpeg"]) // 2]
    for label, data in files.items():
        # The photograph's colours are too many for a palette (gemenc's message then names its
        # option, the library's does not): true colour alone.
        for true_colour in (True,) if "jpeg" in label else (False, True):
            path = os.path.join(WORK, "encode_file.bin")
            with open(path, "wb") as f:
                f.write(data)
            done = run(GEMENC, *(["-truecolour"] if true_colour else []), path)
            want = done.stdout if done.returncode == 0 else \
                done.stderr.decode().strip()[len("gemenc: "):]
            try:
                got = gemimg.encode_file(data, true_colour=true_colour)
            except gemimg.Error as error:
                got = str(error)
            # Written where gemenc writes it (a build without JPEG or GIF refuses those, as
            # gemenc does), the cut file never.
            absent = f"this gemenc was built without {label.upper()} input"
            whole = label != "cut jpeg" and want != absent
            check(got == want and whole == isinstance(got, bytes),
                  f"encode_file {label} true_colour={true_colour}: {got!r:.60} not {want!r:.60}")


def check_not_claimed():
    """A FAT disk image and a PNG, both named .img, are not taken for GEM images."""
    mkfs = shutil.which("mkfs.fat") or shutil.which("mkfs.fat", path="/usr/sbin:/sbin")
    if mkfs is None and "CI" not in os.environ:
        print("note: mkfs.fat (dosfstools) is not installed: the FAT image is left out")
    else:
        fat = os.path.join(WORK, "floppy.img")
        if os.path.exists(fat):
            os.remove(fat)
        check(mkfs is not None and run(mkfs, "-C", fat, "1440").returncode == 0, "mkfs.fat failed")
        with open(fat, "rb") as f:
            check(not gemimg_pillow._accept(f.read(16)), "a FAT image accepted")
        try:
            im = Image.open(fat)
            check(im.format != "GEM", "a FAT image opened as GEM")
        except UnidentifiedImageError:
            pass
    png = os.path.join(WORK, "picture.img")
    pictures()["RGB"][0].save(png, format="PNG")
    im = Image.open(png)
    check(im.format == "PNG", f"a PNG named .img opened as {im.format}")


# The layouts each mode's kind holds; the others are refused (bits is for bitmaps alone).
KIND_LAYOUTS = {"RGB": {"rgb", "rgba", "samples"}, "P": {"rgb", "rgba", "indices", "samples"},
                "L": {"rgb", "rgba", "indices", "samples", "grey8"}}


def layout_colours(picture):
    """A decoded picture's pixels as eight-bit RGB bytes, whatever its layout."""
    data = picture.data
    if picture.layout == "rgba":
        return bytes(b for i, b in enumerate(data) if i % 4 != 3)
    if picture.layout == "indices":
        return b"".join(picture.palette[3 * i:3 * i + 3] for i in data)
    if picture.layout == "samples":
        return bytes(v * (255 // picture.maxval) for v in data)
    if picture.layout == "grey8":
        return bytes(v for v in data for _ in range(3))
    return data


def check_kinds():
    """One small file of each kind the era's programs wrote: Pillow opens it in the mode of its
    kind (P, L for grey levels, RGB for true colour of any planes) with the pixels and palette
    PIL reads from -png, also through the raw decoder; gemimg.info names its variant, palette
    kind and rounding (as -json's variant says it); every layout the kind holds gives -png's
    colours, and the others are refused; decode() and Decoder count the records -json says
    were clipped."""
    for name, kind in gem_kinds.KINDS.items():
        path = os.path.join(WORK, f"kind_{name}.img")
        with open(path, "wb") as f:
            f.write(kind.data)
        # -png's pixels, or -palette's (the same colours) in a build without PNG.
        theirs = gemconv_pil(path, "-png" if PNG else "-palette")
        colours = rgb_bytes(theirs)
        facts = json.loads(run(GEMCONV, "-json", path).stdout)
        try:
            ours = Image.open(path)
            ours.load()
        except (UnidentifiedImageError, gemimg.Error) as error:
            check(False, f"{name}: Pillow did not open it: {error}")
            continue
        check(ours.format == "GEM" and ours.mode == kind.mode and ours.size == theirs.size,
              f"{name}: opened as {ours.format} {ours.mode} {ours.size}, not {kind.mode}")
        check(rgb_bytes(ours) == colours, f"{name}: other pixels than the PNG's")
        if kind.mode == "P" and PNG:
            check(ours.getpalette() == theirs.getpalette(), f"{name}: another palette than the PNG's")
        direct, gemimg_pillow.DIRECT = gemimg_pillow.DIRECT, False
        try:
            sliced = Image.open(path)
            sliced.load()
        finally:
            gemimg_pillow.DIRECT = direct
        check(sliced.mode == ours.mode and sliced.tobytes() == ours.tobytes(),
              f"{name}: other pixels through the raw decoder")
        info = gemimg.info(path)
        variant = facts["variant"] or ""
        rounding = int(variant.rsplit(" ", 1)[1]) if "lines rounded to" in variant else 0
        got = (info["variant"], info["palette_kind"], info["line_rounding"])
        check(got == (kind.variant, kind.palette_kind, rounding),
              f"{name}: variant, palette kind and rounding {got}; -json says '{variant}'")
        check((info["version"], info["planes"], info["header_words"]) ==
              (facts["version"], facts["planes"], facts["header_words"]),
              f"{name}: version, planes or header words differ from -json's")
        for layout in ("rgb", "rgba", "indices", "samples", "grey8", "bits"):
            try:
                picture = gemimg.decode(path, layout=layout)
            except gemimg.Error as error:
                check(layout not in KIND_LAYOUTS[kind.mode] and error.status == 4,
                      f"{name}: layout {layout} refused: {error}")
                continue
            check(layout in KIND_LAYOUTS[kind.mode], f"{name}: layout {layout} not refused")
            check(layout_colours(picture) == colours, f"{name}: layout {layout}, other colours")
            check(picture.clipped == facts["clipped"],
                  f"{name}: {picture.clipped} records clipped, -json says {facts['clipped']}")
        with gemimg.Decoder(path, layout="rgb") as rows:
            rows.read()
        check(rows.records_clipped == facts["clipped"] and rows.rows_done == rows.height,
              f"{name}: Decoder counts {rows.records_clipped} records clipped, "
              f"{rows.rows_done} rows")
    # A version word other than 1 is a GEM image's only under a tag.
    untagged = bytearray(gem_kinds.KINDS["ximg_version2"].data)
    untagged[16:20] = b"ABCD"
    path = os.path.join(WORK, "kind_untagged_version2.img")
    with open(path, "wb") as f:
        f.write(untagged)
    check(run(GEMCONV, "-png", path).returncode != 0, "gemconv took version 2 without a tag")
    try:
        Image.open(path)
        check(False, "Pillow opened version 2 without a tag")
    except UnidentifiedImageError:
        pass


def check_no_columns():
    """A picture 0 pixels wide (a GEM header may say so): every layout its kind holds gives its
    rows of no bytes, from decode() and Decoder alike, and the others are still refused."""
    holds = {"bitmap": {"rgb", "rgba", "indices", "bits", "grey8"},
             "palette": {"rgb", "rgba", "indices", "samples"}}
    for kind, data in (("bitmap", gem_kinds.words(1, 8, 1, 1, 0x55, 0x55, 0, 3)),
                       ("palette", gem_kinds.KINDS["ximg_version2"].data[:12] + gem_kinds.words(0)
                        + gem_kinds.KINDS["ximg_version2"].data[14:])):
        check(gemimg.info(data)["kind"] == kind, f"0 columns: not a {kind}")
        for layout in ("rgb", "rgba", "indices", "samples", "grey8", "bits"):
            try:
                picture = gemimg.decode(data, layout=layout)
                check(layout in holds[kind] and picture.data == b"" and picture.width == 0,
                      f"0 columns, {kind} in {layout}: {picture[:4]}")
            except gemimg.Error as error:
                check(layout not in holds[kind] and str(error).startswith(f"the {layout} layout"),
                      f"0 columns, {kind} in {layout}: '{error}'")
        with gemimg.Decoder(data, layout="rgb") as rows:
            count = rows.readinto(bytearray())
            check(count == rows.height and rows.read() == b"",
                  f"0 columns: readinto gave {count} of {rows.height} rows")


def check_threads(path):
    """Eight threads decoding at once, from bytes and from file objects, give one thread's bytes."""
    with open(path, "rb") as f:
        data = f.read()
    expected = [gemimg.decode(data, layout=layout).data for layout in ("rgb", "indices")]
    results = {}

    def work(n):
        layout = ("rgb", "indices")[n % 2]
        source = data if n < 4 else io.BytesIO(data)
        results[n] = [gemimg.decode(source if k == 0 else data, layout=layout).data
                      for k in range(3)]

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for n in range(8):
        check(results.get(n) == [expected[n % 2]] * 3, f"thread {n}: other bytes than one thread's")


def large_picture():
    """A 4-plane picture of 1500 x 1000, through the encoder, for the threads."""
    rng = random.Random(9)
    width, height = 1500, 1000
    rows = []
    for y in range(height):
        row = bytearray((x // 40 + y // 25) % 16 for x in range(width))
        for _ in range(20):
            row[rng.randrange(width)] = rng.randrange(16)
        rows.append(bytes(row))
    palette = b"".join(bytes(85 * v for v in colour) for colour in (
        (3, 3, 3), (3, 0, 0), (0, 3, 0), (3, 3, 0), (0, 0, 3), (3, 0, 3), (0, 3, 3), (2, 2, 2),
        (1, 1, 1), (2, 0, 0), (0, 2, 0), (2, 2, 0), (0, 0, 2), (2, 0, 2), (0, 2, 2), (0, 0, 0)))
    path = os.path.join(WORK, "large.img")
    with open(path, "wb") as f:
        f.write(gemimg.encode(b"".join(rows), width, height, "P", palette))
    return path


def main():
    global GEMCONV, GEMENC, WORK, PNG
    examples, real_images, WORK, png, GEMCONV, GEMENC = sys.argv[1:7]
    PNG = png == "png"
    os.makedirs(WORK, exist_ok=True)
    files = sorted(glob.glob(os.path.join(examples, "*.img")))
    real = sorted(glob.glob(os.path.join(real_images, "*.img")))
    if not real:
        print(f"note: {real_images} holds no real images: they are left out")
    for path in files + real:
        check_opened(path)
        check_info(path)
        check_layouts(path)
    for path in [non_square_picture(examples)] + files + real:
        check_square_pixels(path)
    check_sources(files[0])
    for path in files:
        check_read_only_mode(path)
    check_damaged(os.path.join(examples, "ximg.img"))
    check_saving()
    check_encode_file()
    check_not_claimed()
    check_kinds()
    check_no_columns()
    check_threads(large_picture())
    print(f"{len(files)} examples, {len(real)} real images and {len(gem_kinds.KINDS)} kinds; "
          f"{'no failures' if not failures else f'{len(failures)} failures'}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
