#!/usr/bin/env python3
"""Checks `gemconv -png` with independent readers: PIL decodes every PNG to the same RGB pixels
as the `-palette` PNM of the same file, pngcheck finds nothing wrong, and the chunks hold
what they should (kind, bit depth, palette size, pixel size, nothing else). Then a damaged
file's PNG (whole chunks, the rows before the damage), square pixels (-square, PNM and PNG),
the empty picture and the options.

usage: check_png.py EXAMPLES_DIR REAL_IMAGES_DIR WORK_DIR PNGCHECK -- GEMCONV...
GEMCONV... is the program, after an emulator where it needs one. The real-world files are
left out, saying so, when their folder is absent.
"""
import glob
import io
import os
import random
import struct
import subprocess
import sys
import zlib

from PIL import Image, ImageFile

from checks_common import FIXED, RUN_SECONDS, run

SIGNATURE = b"\x89PNG\r\n\x1a\n"
DEPTH = {1: 1, 2: 2, 3: 4, 4: 4, 5: 8, 6: 8, 7: 8, 8: 8}


def gem_file(planes, width, height, palette, microns, seed, lines=None):
    """A GEM image of random pixels, every plane line one bit string (one record per 255
    bytes), with the pixel size `microns` (width, height) and an XIMG palette if given. 24
    planes are true colour: the XIMG tag without a palette, one line of 3 bytes a pixel; each
    line's bytes are added to `lines` if given."""
    rng = random.Random(seed)
    words = [v for rgb in palette for v in rgb]
    true_colour = planes == 24
    header_words = 11 + len(words) if palette or true_colour else 8
    out = bytearray(struct.pack(">8H", 1, header_words, planes, 1, microns[0] & 0xFFFF,
                                microns[1] & 0xFFFF, width, height))
    if palette or true_colour:
        out += b"XIMG" + struct.pack(f">{1 + len(words)}H", 0, *words)
    line = 3 * ((width + 7) // 8 * 8) if true_colour else (width + 7) // 8
    for _ in range(height):
        for _ in range(1 if true_colour else planes):
            data = bytes(rng.randrange(256) for _ in range(line))
            if lines is not None:
                lines.append(data)
            for start in range(0, line, 255):
                part = data[start:start + 255]
                out += bytes([0x80, len(part)]) + part
    return bytes(out)


def chunks(data):
    """The (type, body) of each chunk, every CRC checked; stops at the end of the data."""
    assert data[:8] == SIGNATURE, "no PNG signature"
    found, at = [], 8
    while at < len(data):
        assert at + 12 <= len(data), "a chunk cut short"
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        assert len(body) == length, f"{kind} cut short"
        crc, = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert crc == zlib.crc32(kind + body), f"bad CRC in {kind}"
        found.append((kind.decode("ascii"), body))
        at += 12 + length
    return found


def expected_phys(microns):
    if all(1 <= m <= 32767 for m in microns):
        return struct.pack(">IIB", *[(1000000 + m // 2) // m for m in microns], 1)
    return None


def check_png(data, planes, stored, microns):
    """The chunks: IHDR as the table has it, PLTE of 2^planes entries unless grey, pHYs from
    the pixel size, IDAT, IEND, and nothing else."""
    found = chunks(data)
    kinds = [kind for kind, _ in found]
    _, _, depth, colour = struct.unpack(">IIBB", found[0][1][:10])
    grey = planes == 1 and not stored
    rgb = planes == 24
    wanted_type = (1, 0) if grey else (8, 2) if rgb else (DEPTH[planes], 3)
    assert (depth, colour) == wanted_type, (depth, colour)
    plte = [body for kind, body in found if kind == "PLTE"]
    assert [len(p) for p in plte] == ([] if grey or rgb else [3 << planes]), "palette size"
    phys = [body for kind, body in found if kind == "pHYs"]
    wanted = expected_phys(microns)
    assert phys == ([wanted] if wanted else []), (phys, wanted)
    head = ["IHDR"] + (["PLTE"] if not grey and not rgb else []) + (["pHYs"] if wanted else [])
    assert kinds[:len(head)] == head and kinds[-1] == "IEND", kinds
    assert set(kinds[len(head):-1]) == {"IDAT"}, kinds


def same_pixels(gemconv, path, pngcheck, planes=None, stored=False, microns=None):
    """-png and -palette of one file: the same RGB pixels through PIL; pngcheck content."""
    png = run(gemconv, "-png", path)
    pnm = run(gemconv, "-palette", path)
    assert png.returncode == 0 and png.stderr == b"", (path, png.returncode, png.stderr)
    assert pnm.returncode == 0, (path, pnm.returncode, pnm.stderr)
    if planes is not None:
        check_png(png.stdout, planes, stored, microns)
    with open(os.path.join(WORK, "out.png"), "wb") as f:
        f.write(png.stdout)
    checked = subprocess.run([pngcheck, "-q", os.path.join(WORK, "out.png")],
                             capture_output=True, text=True, check=False, timeout=RUN_SECONDS)
    assert checked.returncode == 0, (path, checked.stdout)
    ours = Image.open(io.BytesIO(png.stdout))
    theirs = Image.open(io.BytesIO(pnm.stdout))
    assert ours.format == "PNG" and ours.size == theirs.size, (path, ours.size, theirs.size)
    assert ours.convert("RGB").tobytes() == theirs.convert("RGB").tobytes(), f"{path}: pixels differ"


def generated_cases():
    """(planes, stored palette, widths): every plane count, with and without a palette where
    the plane count allows; all widths 1-17 and around 32 and 64 for each bit depth."""
    every = list(range(1, 18)) + [31, 32, 33, 63, 64, 65]
    few = [1, 9, 17]
    return [(1, False, every), (1, True, every), (2, False, every), (3, True, every),
            (4, False, every), (8, True, every), (2, True, few), (3, False, few),
            (4, True, few), (5, True, few), (6, True, few), (7, True, few)]


MICRONS = [(85, 85), (372, 372), (0, 85), (1, 32767), (-1, 85), (32767, 32767), (85, 0)]


def check_generated(gemconv, pngcheck):
    count = 0
    for planes, stored, widths in generated_cases():
        for width in widths:
            rng = random.Random(planes * 1000 + width)
            palette = [tuple(rng.randrange(1001) for _ in range(3)) for _ in range(1 << min(planes, 8))]
            microns = MICRONS[count % len(MICRONS)]
            data = gem_file(planes, width, 3, palette if stored else [], microns, count)
            path = os.path.join(WORK, f"p{planes}{'x' if stored else ''}_w{width}.img")
            with open(path, "wb") as f:
                f.write(data)
            same_pixels(gemconv, path, pngcheck, planes, stored, microns)
            count += 1
    print(f"ok {count} generated files: 1-8 planes, widths 1-65, pixel sizes with and without pHYs")


def check_pieces(gemconv, pngcheck):
    """A picture whose image data is deflated in several pieces (2.4 MB of rows, 8 planes):
    pngcheck and PIL read it as the -palette PNM."""
    rng = random.Random(8)
    palette = [tuple(rng.randrange(1001) for _ in range(3)) for _ in range(256)]
    path = os.path.join(WORK, "pieces.img")
    with open(path, "wb") as f:
        f.write(gem_file(8, 1200, 2000, palette, (372, 372), 8))
    same_pixels(gemconv, path, pngcheck, 8, True, (372, 372))
    print("ok a picture of several pieces of image data: pngcheck, the same pixels as -palette")


def check_true_colour(gemconv, pngcheck):
    """24 planes: RGB of 8 bits, PIL's pixels the bytes of each line up to 3 x width, red
    first, for widths on both sides of the multiples of 8."""
    widths = [1, 5, 7, 8, 9, 16, 31, 33, 90]  # 90: a line of 288 bytes, two bit strings
    for width in widths:
        lines = []
        data = gem_file(24, width, 3, [], (372, 372), width, lines)
        path = os.path.join(WORK, f"p24_w{width}.img")
        with open(path, "wb") as f:
            f.write(data)
        same_pixels(gemconv, path, pngcheck, 24, False, (372, 372))
        image = Image.open(io.BytesIO(run(gemconv, "-png", path).stdout))
        assert image.mode == "RGB", image.mode
        assert image.tobytes() == b"".join(line[:3 * width] for line in lines), f"{path}: pixels"
    print(f"ok {len(widths)} true-colour files read by PIL as RGB, byte for byte")


def damaged_fixtures():
    """(name, whole GEM file, how far to cut it): one of each kind of PNG a damaged file makes:
    a bitmap (a palette of white, black and a transparent entry), four planes (an entry more, at
    8 bits), three planes (the entry in room the 4-bit depth has), eight planes (no room: RGBA),
    true colour (RGBA)."""
    palette8 = [(i * 3 % 1001, i * 7 % 1001, i * 11 % 1001) for i in range(256)]
    return [("bitmap", gem_file(1, 333, 300, [], (85, 85), 1), 6),
            ("four", gem_file(4, 1000, 300, [], (85, 85), 7), 7),
            ("three", gem_file(3, 200, 90, [], (85, 85), 3), 5),
            ("eight", gem_file(8, 120, 80, palette8, (85, 85), 8), 4),
            ("true", gem_file(24, 64, 50, [], (85, 85), 9), 8)]


def check_damaged(gemconv, pngcheck):
    """A file cut part way makes a whole PNG (every chunk, IEND, pngcheck content), the one
    message and status 1: every row decoded before the damage as it is, the rest transparent."""
    for name, data, tenths in damaged_fixtures():
        whole = os.path.join(WORK, f"{name}_whole.img")
        cut = os.path.join(WORK, f"{name}_cut.img")
        with open(whole, "wb") as f:
            f.write(data)
        with open(cut, "wb") as f:
            f.write(data[:len(data) * tenths // 10])
        png = run(gemconv, "-png", cut)
        pnm = run(gemconv, "-palette", cut)  # how many whole rows were decoded, and the message
        assert png.returncode == 1 and png.stderr == pnm.stderr, (name, png.stderr, pnm.stderr)
        assert png.stderr.count(b"\n") == 1, png.stderr
        kinds = [kind for kind, _ in chunks(png.stdout)]
        assert kinds[-1] == "IEND", (name, kinds)
        path = os.path.join(WORK, f"{name}_cut.png")
        with open(path, "wb") as f:
            f.write(png.stdout)
        checked = subprocess.run([pngcheck, path], capture_output=True)
        assert checked.returncode == 0, (name, checked.stdout)
        full = Image.open(io.BytesIO(run(gemconv, "-palette", whole).stdout)).convert("RGB")
        width, height = full.size
        head = pnm.stdout.index(b"\n", 3) + 1  # past the size's line
        if pnm.stdout.startswith(b"P6"):
            head = pnm.stdout.index(b"\n", head) + 1  # and the maxval's
        row_bytes = 3 * width if pnm.stdout.startswith(b"P6") else (width + 7) // 8
        rows = (len(pnm.stdout) - head) // row_bytes
        assert 0 < rows < height, (name, rows)
        ours = Image.open(path)
        ours.load()  # a whole PNG: no truncated-file setting needed
        assert ours.size == (width, height), (name, ours.size)
        rgba = ours.convert("RGBA")
        box = (0, 0, width, rows)
        assert rgba.convert("RGB").crop(box).tobytes() == full.crop(box).tobytes(), name
        assert set(rgba.crop(box).getdata(3)) == {255}, f"{name}: the good rows are opaque"
        assert set(rgba.crop((0, rows, width, height)).getdata(3)) == {0}, f"{name}: the rest"
        # Alpha only where it must be: a palette that has room keeps its indices.
        expect = "RGBA" if name in ("eight", "true") else "P"
        assert ours.mode == expect, (name, ours.mode)
    print(f"ok damaged files: {len(damaged_fixtures())} whole PNGs, rows before the damage as they "
          "are, the rest transparent")


# (pixel width, pixel height) in microns, and the columns and rows -square repeats by: tall
# pixels like a 169 x 372 screen's, the same turned, a ratio just below 1.5 and at 1.5, the
# largest factor and past it, and sizes that say nothing (0, past 32767).
SQUARE_CASES = [((169, 372), (1, 2)), ((372, 169), (2, 1)), ((100, 149), (1, 1)),
                ((150, 100), (2, 1)), ((10, 164), (1, 16)), ((10, 165), (1, 1)),
                ((0, 372), (1, 1)), ((372, -1), (1, 1)), ((85, 85), (1, 1))]


def repeated(image, columns, rows):
    """`image` (PIL, RGB) with every column and every row repeated."""
    width, height = image.size
    return image.resize((width * columns, height * rows), Image.NEAREST)


def check_square(gemconv, pngcheck):
    """-square: PNM and PNG read by PIL are the plain picture with its columns or rows
    repeated, the pHYs square (the smaller size both ways) or as without the option."""
    count = 0
    for planes, stored in ((1, False), (1, True), (2, False), (4, False), (8, True), (24, False)):
        rng = random.Random(planes)
        palette = [tuple(rng.randrange(1001) for _ in range(3)) for _ in range(1 << min(planes, 8))]
        for microns, (columns, rows) in SQUARE_CASES:
            for width in (1, 5, 8, 13):
                data = gem_file(planes, width, 3, palette if stored else [], microns, count)
                path = os.path.join(WORK, "square.img")
                with open(path, "wb") as f:
                    f.write(data)
                plain = Image.open(io.BytesIO(run(gemconv, "-palette", path).stdout)).convert("RGB")
                wanted = repeated(plain, columns, rows).tobytes()
                for options in (("-palette",), ("-png",)):
                    done = run(gemconv, "-square", *options, path)
                    assert done.returncode == 0 and done.stderr == b"", (microns, options, done)
                    if options == ("-png",):
                        with open(os.path.join(WORK, "square.png"), "wb") as f:
                            f.write(done.stdout)
                        checked = subprocess.run([pngcheck, "-q", os.path.join(WORK, "square.png")],
                                                 capture_output=True, text=True, check=False,
                                                 timeout=RUN_SECONDS)
                        assert checked.returncode == 0, (microns, width, checked.stdout)
                    image = Image.open(io.BytesIO(done.stdout))
                    assert image.size == (width * columns, 3 * rows), (microns, options, image.size)
                    assert image.convert("RGB").tobytes() == wanted, (planes, microns, width, options)
                phys = [body for kind, body in chunks(done.stdout) if kind == "pHYs"]
                if (columns, rows) == (1, 1):
                    assert done.stdout == run(gemconv, "-png", path).stdout, microns
                else:
                    ppm = (1000000 + min(microns) // 2) // min(microns)
                    assert phys == [struct.pack(">IIB", ppm, ppm, 1)], (microns, phys)
                count += 1
    # The default output is PNM too, and a one-plane picture's columns are widened bit by bit.
    data = gem_file(1, 13, 2, [], (372, 169), 1)
    path = os.path.join(WORK, "square.img")
    with open(path, "wb") as f:
        f.write(data)
    done = run(gemconv, "-square", path)
    plain = Image.open(io.BytesIO(run(gemconv, path).stdout)).convert("RGB")
    image = Image.open(io.BytesIO(done.stdout))
    assert image.format == "PPM" and image.mode == "1" and image.size == (26, 2), image
    assert image.convert("RGB").tobytes() == repeated(plain, 2, 1).tobytes(), "default -square"
    print(f"ok -square: {count} files, PNM and PNG, columns and rows repeated, pHYs square")


def check_refusals(gemconv):
    for width, height in ((0, 5), (5, 0), (0, 0)):
        path = os.path.join(WORK, f"empty_{width}x{height}.img")
        with open(path, "wb") as f:
            f.write(gem_file(1, width, height, [], (85, 85), 0))
        done = run(gemconv, "-png", path)
        message = f"gemconv: PNG cannot hold an empty image ({width} x {height})\n".encode()
        assert done.returncode == 1 and done.stdout == b"" and done.stderr == message, done
    mono = os.path.join(EXAMPLES, "mono.img")
    for options in (("-png", "-plain"), ("-plain", "-pn")):
        done = run(gemconv, *options, mono)
        assert (done.returncode, done.stdout) == (1, b""), (options, done)
        assert done.stderr == b"usage: gemconv [-debug] [gem IMG file]\n", done.stderr
    for spelling in ("-pn", "-PNG", "-Png"):
        done = run(gemconv, spelling, mono)
        assert done.returncode == 0 and done.stdout.startswith(SIGNATURE), spelling
    print("ok refusals: the empty picture, -png with -plain; -pn and -PNG accepted")


def main():
    global EXAMPLES, WORK
    split = sys.argv.index("--")
    EXAMPLES, real, WORK, pngcheck = sys.argv[1:split]
    gemconv = sys.argv[split + 1:]
    os.makedirs(WORK, exist_ok=True)
    for path in sorted(glob.glob(os.path.join(EXAMPLES, "*.img"))):
        same_pixels(gemconv, path, pngcheck)
    print("ok examples: the same pixels as -palette")
    if os.path.isdir(real):
        for path in sorted(glob.glob(os.path.join(real, "*.img"))):
            same_pixels(gemconv, path, pngcheck)
        print("ok real images: the same pixels as -palette")
    else:
        print(f"left out: the real-world images folder {real} is absent")
    check_true_colour(gemconv, pngcheck)
    check_pieces(gemconv, pngcheck)
    check_generated(gemconv, pngcheck)
    check_damaged(gemconv, pngcheck)
    check_square(gemconv, pngcheck)
    check_refusals(gemconv)
    return 0


if __name__ == "__main__":
    sys.exit(main())
