#!/usr/bin/env python3
"""Checks gemenc from outside: round trips through gemconv (read back by PIL), the kind, planes
and palette each picture gets, every file read by gemconv with each option without a message
and by ffmpeg's GEM decoder (an independent reader); PNG input of every kind against the PPM
of the same pixels; then the bad inputs, PNM and PNG, each with its one message and nothing
written. Each check says which readers read its files.

usage: check_gemenc.py EXAMPLES_DIR REAL_IMAGES_DIR WORK_DIR (png|no-png) (ffmpeg|no-ffmpeg)
                       -- EMULATOR... GEMENC GEMCONV
With ffmpeg, a missing ffmpeg is a failure; with no-ffmpeg, ffmpeg is left out. The last two
words are the programs, each run after the words before them (an emulator, or nothing).
"""
import glob
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib

from PIL import Image

import checks_common
from checks_common import FIXED, roundings_differ

failures = []
READ_BY = {"gemconv": 0, "ffmpeg": 0}  # files read by each reader in the current check


def run(program, *args, data=None):
    return checks_common.run([*EMULATOR, program], *args, data=data)


def ppm(width, height, maxval, pixels, plain=False):
    """A P6 (or P3) of rows of (r, g, b) samples."""
    head = f"P{3 if plain else 6}\n{width} {height}\n{maxval}\n".encode()
    flat = [v for row in pixels for p in row for v in p]
    if plain:
        return head + " ".join(map(str, flat)).encode() + b"\n"
    return head + struct.pack(f">{len(flat)}{'H' if maxval > 255 else 'B'}", *flat)


def pbm(width, height, black, plain=False):
    """A P4 (or P1) where black[y][x] is 1 for black."""
    if plain:
        return f"P1\n{width} {height}\n".encode() + "".join(
            "".join(map(str, row)) + "\n" for row in black).encode()
    body = b"".join(bytes(sum(row[x] << (7 - x % 8) for x in range(b * 8, min(width, b * 8 + 8)))
                          for b in range((width + 7) // 8)) for row in black)
    return f"P4\n{width} {height}\n".encode() + body


def readable(name):
    """Checks that gemconv converts WORK/name with every option without a message."""
    path = os.path.join(WORK, name)
    READ_BY["gemconv"] += 1
    for extra in OPTION_SETS:
        done = run(GEMCONV, *extra, path)
        if done.returncode != 0 or done.stderr:
            failures.append(f"{name}: gemconv {' '.join(extra)}: status {done.returncode}, "
                            f"{done.stderr!r}")
    return path


def decoded(name, options=("-palette",)):
    """gemconv's output of WORK/name read by PIL as RGB rows of 0-255, after checking that
    gemconv converts it with every option without a message; None where it fails (a failure
    said)."""
    done = run(GEMCONV, *options, readable(name))
    if done.returncode != 0:
        return None
    image = Image.open(io.BytesIO(done.stdout)).convert("RGB")
    return [[image.getpixel((x, y)) for x in range(image.width)] for y in range(image.height)]


def png_pixels(name):
    """gemconv -png's PNG of WORK/name as PIL reads it: (mode, size, RGB bytes), or None where
    gemconv fails."""
    done = run(GEMCONV, "-png", os.path.join(WORK, name))
    if done.returncode != 0:
        return None
    image = Image.open(io.BytesIO(done.stdout))
    return image.mode, image.size, image.convert("RGB").tobytes()


def encode(name, data, *options):
    done = run(GEMENC, *options, data=data)
    if done.returncode != 0 or done.stderr and "-debug" not in options:
        failures.append(f"{name}: gemenc status {done.returncode}, {done.stderr!r}")
    with open(os.path.join(WORK, name), "wb") as f:
        f.write(done.stdout)
    return done.stdout


def header(data):
    words = struct.unpack(">8H", data[:16])
    return {"planes": words[2], "words": words[1], "pattern": words[3], "microns": words[4:6],
            "size": words[6:8], "ximg": data[16:20] == b"XIMG"}


def by_ffmpeg(name):
    """ffmpeg's RGB rows of WORK/name, or None when ffmpeg is left out."""
    if not FFMPEG:
        return None
    READ_BY["ffmpeg"] += 1
    done = subprocess.run(["ffmpeg", "-v", "error", "-i", os.path.join(WORK, name), "-f", "rawvideo",
                           "-pix_fmt", "rgb24", "-"], capture_output=True, check=False,
                          timeout=checks_common.RUN_SECONDS)
    return done.stdout if done.returncode == 0 else b"ffmpeg failed: " + done.stderr


def readers():
    """The readers that read this check's files, and how many each; the counts start again."""
    said = " and ".join(f"{reader} ({count} files)" for reader, count in READ_BY.items() if count)
    for reader in READ_BY:
        READ_BY[reader] = 0
    return "read by " + (said or "nothing")


def close(got, want, step):
    return all(abs(a - b) <= step for a, b in zip(got, want))


def check_round_trips():
    """Every example and real image: decoded with -palette, encoded, decoded: the same pixels."""
    paths = sorted(glob.glob(os.path.join(EXAMPLES, "*.img")))
    if os.path.isdir(REAL):
        paths += sorted(glob.glob(os.path.join(REAL, "*.img")))
    for path in paths:
        original = run(GEMCONV, "-palette", path).stdout
        name = "rt_" + os.path.basename(path)
        encode(name, original)
        again = run(GEMCONV, "-palette", os.path.join(WORK, name)).stdout
        if Image.open(io.BytesIO(again)).convert("RGB").tobytes() != \
                Image.open(io.BytesIO(original)).convert("RGB").tobytes():
            failures.append(f"{path}: the round trip changed pixels")
        if os.path.getsize(os.path.join(WORK, name)) > os.path.getsize(path):
            failures.append(f"{path}: re-encoded larger than the original")
        READ_BY["gemconv"] += 1
        # ffmpeg shows four planes without a stored palette in colours of its own.
        written = header(open(os.path.join(WORK, name), "rb").read(22))
        if written["ximg"] or written["planes"] == 1:
            want = Image.open(io.BytesIO(original)).convert("RGB").tobytes()
            theirs = by_ffmpeg(name)
            if theirs is not None and (len(theirs) != len(want) or not close(theirs, want, 1)):
                failures.append(f"{path}: ffmpeg reads the re-encoded file otherwise")
    print(f"ok round trips of {len(paths)} files; {readers()}")


def check_bitmaps(rng):
    for width in list(range(1, 18)) + [31, 32, 33, 63, 64, 65, 300]:
        height = 5
        black = [[rng.randrange(2) for _ in range(width)] for _ in range(height)]
        black[3] = black[2][:]  # a vertical repeat
        for plain in (False, True):
            data = encode(f"bw{width}.img", pbm(width, height, black, plain))
            h = header(data)
            if (h["planes"], h["words"], h["microns"], h["size"]) != (1, 8, (372, 372), (width, height)):
                failures.append(f"bitmap {width}: header {h}")
            want = [[(0, 0, 0) if b else (255, 255, 255) for b in row] for row in black]
            if decoded(f"bw{width}.img", ()) != want:
                failures.append(f"bitmap {width} {'plain' if plain else 'raw'}: pixels differ")
            theirs = by_ffmpeg(f"bw{width}.img")
            if theirs is not None and theirs != bytes(v for row in want for p in row for v in p):
                failures.append(f"bitmap {width}: ffmpeg reads other pixels")
    # Black and white in a pixmap is a bitmap too.
    data = encode("bw_ppm.img", ppm(3, 1, 255, [[(0, 0, 0), (255, 255, 255), (0, 0, 0)]]))
    if header(data)["planes"] != 1:
        failures.append("a black and white pixmap is not one plane")
    print(f"ok bitmaps: widths 1-300, raw and plain, header; {readers()}")


def check_fixed_colours(rng):
    for maxval, scale in ((3, 1), (255, 85), (6, 2)):
        width, height = 21, 4
        indices = [[rng.randrange(16) for _ in range(width)] for _ in range(height)]
        pixels = [[tuple(v * scale for v in FIXED[i]) for i in row] for row in indices]
        data = encode(f"fixed{maxval}.img", ppm(width, height, maxval, pixels))
        h = header(data)
        if (h["planes"], h["words"], h["ximg"]) != (4, 8, False):
            failures.append(f"fixed colours, maxval {maxval}: header {h}")
        want = [[tuple(v * 85 for v in FIXED[i]) for i in row] for row in indices]
        if decoded(f"fixed{maxval}.img", ()) != want:
            failures.append(f"fixed colours, maxval {maxval}: gemconv shows other colours")
    print(f"ok the fixed colours: 4 planes, no palette, the same picture without options; "
          f"{readers()}")


def check_stored_palettes(rng):
    for planes in range(1, 9):
        for maxval, step in ((255, 0), (7, 0), (15, 0), (65535, 1), (1000, 1)):
            count = 1 << planes if planes > 1 else 2
            colours = set()
            while len(colours) < count:
                c = tuple(rng.randrange(maxval + 1) for _ in range(3))
                if any(c2 * 3 % maxval for c2 in c) or maxval == 1000:
                    colours.add(c)
            colours = sorted(colours)
            width, height = 9 + planes * 7, 6
            # The first colour the commonest, so that it must go to index 0.
            pixels = [[colours[0] if rng.randrange(3) == 0 else rng.choice(colours)
                       for _ in range(width)] for _ in range(height)]
            pixels[0] = [colours[i % count] for i in range(width)]
            used = {p for row in pixels for p in row}
            name = f"ximg{planes}_{maxval}.img"
            data = encode(name, ppm(width, height, maxval, pixels, plain=maxval == 7))
            h = header(data)
            fewest = max(1, (len(used) - 1).bit_length())
            if (h["planes"], h["words"], h["ximg"]) != ({3: 4, 5: 8, 6: 8, 7: 8}.get(fewest, fewest),
                                                         11 + 3 * (1 << h["planes"]), True):
                failures.append(f"{name}: header {h} for {len(used)} colours")
                continue
            commonest = max(used, key=lambda c: sum(row.count(c) for row in pixels))
            entry0 = struct.unpack(">3H", data[22:28])
            if entry0 != tuple((v * 2000 + maxval) // (2 * maxval) for v in commonest):
                failures.append(f"{name}: palette entry 0 {entry0} is not the commonest colour")
            want = [[tuple(round(v * 255 / maxval) for v in p) for p in row] for row in pixels]
            got = decoded(name)
            if any(not close(g, w, step) for grow, wrow in zip(got, want) for g, w in zip(grow, wrow)):
                failures.append(f"{name}: -palette shows other colours")
            if PNG:
                png = Image.open(io.BytesIO(run(GEMCONV, "-png", os.path.join(WORK, name)).stdout))
                if png.convert("RGB").tobytes() != bytes(v for row in got for p in row for v in p):
                    failures.append(f"{name}: -png shows other colours than -palette")
            theirs = by_ffmpeg(name)
            flat = [v for row in want for p in row for v in p]
            if theirs is not None and (len(theirs) != len(flat) or not close(theirs, flat, 1 + step)):
                failures.append(f"{name}: ffmpeg reads other colours")
    print(f"ok stored palettes: 2-256 colours, maxval 7, 15, 255, 1000, 65535; {readers()}")


def check_planes_asked(rng):
    """-planes N: every count from the fewest that hold the colours to 8, the same pixels; ffmpeg
    reads 1, 2, 4 and 8 planes (it refuses the others)."""
    for count, kind in ((2, "black and white"), (5, "stored"), (16, "fixed")):
        if kind == "black and white":
            colours = [(0, 0, 0), (255, 255, 255)]
        elif kind == "fixed":
            colours = [tuple(v * 85 for v in c) for c in FIXED]
        else:
            colours = [(rng.randrange(256), rng.randrange(256), rng.randrange(256))
                       for _ in range(count)]
        pixels = [[rng.choice(colours) for _ in range(19)] for _ in range(4)]
        pixels[0][:len(colours)] = colours
        data = ppm(19, 4, 255, pixels)
        fewest = max(1, (len(set(colours)) - 1).bit_length())
        for planes in range(1, 9):
            name = f"asked{count}_{planes}.img"
            if planes < fewest:
                done = run(GEMENC, "-planes", str(planes), data=data)
                want = (f"gemenc: {len(set(colours))} colours, and {planes} plane"
                        f"{'' if planes == 1 else 's'} hold{'s' if planes == 1 else ''} at most "
                        f"{1 << planes}: -planes {fewest} or more holds them\n").encode()
                if (done.returncode, done.stdout, done.stderr.replace(b"\r", b"")) != (1, b"", want):
                    failures.append(f"{name}: {done.returncode}, {done.stderr!r}")
                continue
            h = header(encode(name, data, "-planes", str(planes)))
            # Black and white is also two of the fixed colours.
            natural = (kind == "black and white" and planes == 1) or (kind != "stored" and planes == 4)
            if (h["planes"], h["ximg"]) != (planes, not natural):
                failures.append(f"{name}: header {h}")
            got = decoded(name)
            if got != [list(row) for row in pixels]:
                failures.append(f"{name}: -palette shows other colours")
            # ffmpeg shows the fixed colours in colours of its own.
            theirs = by_ffmpeg(name) if planes in (1, 2, 4, 8) and not (planes == 4 and natural) \
                else None
            if theirs is not None and not close(theirs, [v for row in pixels for p in row for v in p], 1):
                failures.append(f"{name}: ffmpeg reads other colours")
    for args in (("-planes", "0"), ("-planes", "9"), ("-planes", "x")):
        done = run(GEMENC, *args, data=ppm(1, 1, 255, [[(1, 2, 3)]]))
        want = f"gemenc: -planes {args[1]}: a GEM image has 1 to 8 planes\n".encode()
        if (done.returncode, done.stdout, done.stderr.replace(b"\r", b"")) != (1, b"", want):
            failures.append(f"gemenc {' '.join(args)}: {done.returncode}, {done.stderr!r}")
    print(f"ok -planes 1 to 8 for 2, 5 and 16 colours, too few refused; {readers()}")


def check_true_colour(rng):
    """-truecolour: 24 planes whatever the colours, every sample v of maxval m shown as
    (510 v + m) // (2 m), exactly v for maxval 255; equal rows as repeats; ffmpeg, which takes
    lines rounded to 16 pixels as gemenc writes them, reads the same pixels at every width.
    gemconv reads them back where the two roundings agree, or once its decoder tells them
    apart."""
    cases = [(255, 37, 9, 1000), (255, 32, 7, 2), (65535, 16, 5, 1000), (1000, 23, 4, 1000),
             (7, 48, 3, 1000), (1, 9, 3, 2), (255, 1, 300, 1000)]
    for maxval, width, height, count in cases:
        palette = [tuple(rng.randrange(maxval + 1) for _ in range(3)) for _ in range(count)]
        pixels = [[rng.choice(palette) for _ in range(width)] for _ in range(height)]
        # A run of equal rows, and a row of one colour (pattern runs of one pixel).
        pixels[1:3] = [pixels[0], pixels[0]] if height > 3 else pixels[1:3]
        pixels[-1] = [palette[0]] * width
        name = f"true{maxval}_{width}x{height}.img"
        if maxval == 1:
            black = [[int(p == (0, 0, 0)) for p in row] for row in pixels]
            pixels = [[(0, 0, 0) if b else (1, 1, 1) for b in row] for row in black]
            data = encode(name, pbm(width, height, black), "-truecolour")
        else:
            data = encode(name, ppm(width, height, maxval, pixels, plain=maxval == 7), "-tr")
        h = header(data)
        if (h["planes"], h["words"], h["ximg"], data[20:22]) != (24, 11, True, b"\0\0"):
            failures.append(f"{name}: header {h}, model {data[20:22]!r}")
            continue
        want = [[tuple((v * 510 + maxval) // (2 * maxval) for v in p) for p in row]
                for row in pixels]
        if maxval == 255 and want != pixels:
            failures.append(f"{name}: the expected samples are not the picture's")
        flat = bytes(v for row in want for p in row for v in p)
        if decoded(name) != want:
            failures.append(f"{name}: -palette shows other colours")
        if PNG and png_pixels(name) != ("RGB", (width, height), flat):
            failures.append(f"{name}: -png is not those RGB pixels")
        rows, faults, left = gem_lines(data, 16)
        if (b"".join(rows), faults, left) != (flat, 0, 0):
            failures.append(f"{name}: lines rounded to 16 read with {faults} faults and {left} "
                            "bytes left, or other pixels")
        theirs = by_ffmpeg(name)
        if theirs is not None and theirs != flat:
            failures.append(f"{name}: ffmpeg reads other colours")
    trace = run(GEMENC, "-debug", "-truecolour", data=ppm(2, 1, 255, [[(1, 2, 3), (4, 5, 6)]]))
    lines = trace.stderr.decode().splitlines()
    if len(lines) != 2 or not lines[0].startswith("gemenc: true colour in 24 planes, pattern length"):
        failures.append(f"-truecolour -debug trace: {lines}")
    print(f"ok true colour: {len(cases)} pictures of 2 to 1000 colours, maxval 1 to 65535; "
          f"{readers()}")


def gem_lines(data, rounding):
    """A 24-plane XIMG file's rows read here with lines of 3 x roundup(width, rounding) bytes,
    as the records of a chunky line are read, and its faults: records that run past the end of
    their line (cut there; the next record starts the next line) and vertical repeats that are
    not a line's first record. Rows come as far as the body holds them, each cut to its 3 x width
    shown bytes; then the bytes of the body left after the last row."""
    words = struct.unpack(">8H", data[:16])
    header_words, patlen, width, height = words[1], words[3], words[6], words[7]
    line = 3 * (width + -width % rounding)
    at, rows, faults = 2 * header_words, [], 0
    while len(rows) < height and at < len(data) and line > 0:
        out, copies, first = b"", 1, True
        while len(out) < line and at < len(data):
            b = data[at]
            piece = b""
            if data[at:at + 3] == b"\0\0\xff":  # a vertical repeat
                if first:
                    copies = max(1, data[at + 3])
                else:
                    faults += 1
                at += 4
            elif b == 0:
                piece = data[at + 2:at + 2 + patlen] * data[at + 1]
                at += 2 + patlen
            elif b == 0x80:
                piece = data[at + 2:at + 2 + data[at + 1]]
                at += 2 + data[at + 1]
            else:
                piece = (b"\xff" if b & 0x80 else b"\0") * (b & 0x7F)
                at += 1
            if len(out) + len(piece) > line:
                faults += 1
                piece = piece[:line - len(out)]
            out += piece
            first = False
        rows += [out[:3 * width]] * copies
    return rows[:height], faults, len(data) - at


def true_colour_pictures(rng, width, height):
    """Pictures of every kind of line end, as rows of bytes (red, green, blue a pixel), the
    second row a repeat of the first: one colour, black, white, stripes of three colours,
    noise, and noise ending in a white run."""
    def repeated(made):
        return made[:1] + made[:1] + made[2:]

    def rows(pixel_at):
        return repeated([bytes(v for x in range(width) for v in pixel_at(x, y))
                         for y in range(height)])

    stripes = [(200, 30, 30), (30, 30, 200), (0, 0, 0)]
    noise = repeated([rng.randbytes(3 * width) for _ in range(height)])
    half = 3 * (width // 2)
    return {
        "flat": rows(lambda x, y: (10, 200, 30)),
        "black": rows(lambda x, y: (0, 0, 0)),
        "white": rows(lambda x, y: (255, 255, 255)),
        "striped": rows(lambda x, y: stripes[(x + y) // 3 % 3]),
        "noisy": noise,
        "noise_then_white": [row[:half] + b"\xff" * (3 * width - half) for row in noise],
    }


def check_true_colour_lines(rng):
    """gemenc's true-colour lines are rounded to 16 pixels, read here: at every width the records
    fill lines of 3 x roundup(width, 16) bytes exactly, with no fault, and give the picture;
    where lines rounded to 8 would be shorter (the width modulo 16 is 1 to 8), no record ends
    where such a line would, so that lines of 3 x roundup(width, 8) bytes read at least one
    record past its line's end (the fault by which a reader tells the two apart; one that
    counts the faults of each rounding must not find a tie). ffmpeg, which takes lines rounded
    to 16, reads the pixels exactly at widths of each kind."""
    widths = list(range(1, 65)) + [100, 120, 136, 200, 375, 500, 1000, 4001, 32760]
    by_ffmpeg_at = (8, 20, 33, 120)
    files = differing = least = faults8 = 0
    for width in widths:
        height = 2 if width > 4000 else 4
        for kind, rows in true_colour_pictures(rng, width, height).items():
            name = f"lines_{kind}_{width}.img"
            data = encode(name, f"P6\n{width} {height}\n255\n".encode() + b"".join(rows),
                          "-truecolour")
            files += 1
            words = struct.unpack(">11H", data[:22])
            if words[:3] + words[4:] != (1, 11, 24, 372, 372, width, height, 0x5849, 0x4D47, 0) \
                    or not 1 <= words[3] <= 8:
                failures.append(f"{name}: header {data[:22].hex()}")
                continue
            got, faults, left = gem_lines(data, 16)
            if (got, faults, left) != (rows, 0, 0):
                failures.append(f"{name}: lines rounded to 16 read {faults} faults, {left} bytes "
                                f"left{', other pixels' if got != rows else ''}")
            if roundings_differ(width):
                differing += 1
                faults = gem_lines(data, 8)[1]
                faults8 += faults
                least = faults if differing == 1 else min(least, faults)
                if faults == 0:
                    failures.append(f"{name}: lines rounded to 8 read without a fault")
            if width in by_ffmpeg_at and kind in ("flat", "striped", "noisy"):
                theirs = by_ffmpeg(name)
                if theirs is not None and theirs != b"".join(rows):
                    failures.append(f"{name}: ffmpeg reads other pixels")
    print(f"ok true-colour lines of 16 pixels: {files} files of widths 1-64 and up to 32760, "
          f"no fault in lines of 16; {differing} where lines of 8 differ, each read with lines "
          f"of 8 with at least {least} fault ({faults8} in all); {readers()}")


def check_true_colour_read_back_16(rng):
    """gemconv -png and -palette read gemenc's true colour back exactly where lines rounded to 8
    would be shorter (widths 8, 20, 33 and 120), choosing the rounding from the records."""
    for width in (8, 20, 33, 120):
        for kind, rows in true_colour_pictures(rng, width, 3).items():
            name = f"back_{kind}_{width}.img"
            encode(name, f"P6\n{width} 3\n255\n".encode() + b"".join(rows), "-truecolour")
            want = [[tuple(row[i:i + 3]) for i in range(0, len(row), 3)] for row in rows]
            if decoded(name) != want:
                failures.append(f"{name}: -palette shows other colours")
            if PNG and png_pixels(name) != ("RGB", (width, 3), b"".join(rows)):
                failures.append(f"{name}: -png is not those RGB pixels")
    print(f"ok true colour read back by gemconv at widths where lines of 8 and 16 differ; "
          f"{readers()}")


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2)]  # each pass's first column and row, and its steps across and down


def png_file(colour_type, depth, rows, palette=None, trns=None, phys=None, interlaced=False):
    """A PNG written here, for what PIL cannot write (grey of 2 and 4 bits, 16-bit grey and
    alpha, RGB and RGBA, Adam7): `rows` of sample tuples, filter 0 on every line."""
    height, width = len(rows), len(rows[0])

    def lines(pixels):
        out = b""
        for row in pixels:
            samples = [v for p in row for v in p]
            if depth == 16:
                packed = struct.pack(f">{len(samples)}H", *samples)
            else:
                bits = "".join(format(v, f"0{depth}b") for v in samples)
                bits += "0" * (-len(bits) % 8)
                packed = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
            out += b"\0" + packed
        return out

    if interlaced:
        raw = b""
        for x0, y0, dx, dy in ADAM7:
            sub = [row[x0::dx] for row in rows[y0::dy]]
            if sub and sub[0]:
                raw += lines(sub)
    else:
        raw = lines(rows)
    data = png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0,
                                          int(interlaced)))
    if phys:
        data += png_chunk(b"pHYs", struct.pack(">IIB", *phys))
    if palette:
        data += png_chunk(b"PLTE", bytes(v for c in palette for v in c))
    if trns is not None:
        data += png_chunk(b"tRNS", trns)
    return b"\x89PNG\r\n\x1a\n" + data + png_chunk(b"IDAT", zlib.compress(raw)) + \
        png_chunk(b"IEND", b"")


def over_white(samples, most):
    """What gemenc makes of a pixel of (r, g, b, alpha) samples 0 to `most`: each laid over
    white, then the nearest of 0 to 255."""
    *rgb, a = samples
    return tuple(((v * a + most * (most - a)) * 510 + most * most) // (2 * most * most)
                 for v in rgb)


def check_png_input(rng):
    """PNG into gemenc: every colour type and depth, palettes with and without tRNS, Adam7,
    alpha laid over white; the GEM file as gemenc writes it from the PPM of the pixels over
    white (16-bit samples scaled as a PPM of maxval 65535 is), read back through gemconv by
    PIL and by ffmpeg; pHYs as the pixel size; damaged files one message."""
    width, height = 13, 6
    cases = []  # (name, PNG bytes, rows of (r, g, b, alpha) samples, most)

    def grid(pick):
        return [[pick() for _ in range(width)] for _ in range(height)]

    def pil_png(image, **options):
        out = io.BytesIO()
        image.save(out, "PNG", **options)
        return out.getvalue()

    # PIL's own: 1-bit and 8-bit grey, 16-bit grey, grey and alpha, RGB, RGBA, palettes.
    for mode, most in (("1", 1), ("L", 255), ("I;16", 65535)):
        levels = grid(lambda m=most: rng.choice([0, m, rng.randrange(m + 1)]))
        image = Image.new(mode, (width, height))
        image.putdata([v * (255 if mode == "1" else 1) for row in levels for v in row])
        cases.append((f"pil_{mode}", pil_png(image), [[(v, v, v, most) for v in row] for row in levels], most))
    for mode in ("LA", "RGB", "RGBA"):
        pixels = grid(lambda: tuple(rng.choice([0, 128, 255, rng.randrange(256)]) for _ in range(4)))
        if mode == "LA":
            pixels = [[(p[0], p[0], p[0], p[3]) for p in row] for row in pixels]
            flat = [(p[0], p[3]) for row in pixels for p in row]
        elif mode == "RGB":
            pixels = [[(*p[:3], 255) for p in row] for row in pixels]
            flat = [p[:3] for row in pixels for p in row]
        else:
            flat = [p for row in pixels for p in row]
        image = Image.new(mode, (width, height))
        image.putdata(flat)
        cases.append((f"pil_{mode}", pil_png(image), pixels, 255))
    for bits in (1, 2, 4, 8):
        palette = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(1 << bits)]
        alphas = [rng.choice([0, 255, rng.randrange(256)]) for _ in palette]
        indices = grid(lambda b=bits: rng.randrange(1 << b))
        for transparent in (False, True):
            image = Image.new("P", (width, height))
            image.putpalette([v for c in palette for v in c])
            image.putdata([i for row in indices for i in row])
            options = {"bits": bits} if bits < 8 else {}
            if transparent:
                options["transparency"] = bytes(alphas)
            pixels = [[(*palette[i], alphas[i] if transparent else 255) for i in row]
                      for row in indices]
            cases.append((f"pil_P{bits}{'_trns' if transparent else ''}", pil_png(image, **options),
                          pixels, 255))
    # Written here: grey of 2 and 4 bits (one with a tRNS grey), 16-bit grey and alpha, RGB
    # (with a tRNS colour) and RGBA, and Adam7 of several kinds and sizes.
    for depth in (2, 4):
        most = (1 << depth) - 1
        levels = grid(lambda m=most: rng.randrange(m + 1))
        for trns in (None, 1):
            pixels = [[(v * 255 // most,) * 3 + (0 if v == trns else 255,) for v in row]
                      for row in levels]
            data = png_file(0, depth, [[(v,) for v in row] for row in levels],
                            trns=None if trns is None else struct.pack(">H", trns))
            cases.append((f"grey{depth}{'_trns' if trns else ''}", data, pixels, 255))
    for colour_type, channels in ((4, 2), (2, 3), (6, 4)):
        samples = grid(lambda c=channels: tuple(rng.choice([0, 65535, 32768, 257 * rng.randrange(256),
                                                            rng.randrange(65536)])
                                                for _ in range(c)))
        if colour_type == 4:
            pixels = [[(s[0], s[0], s[0], s[1]) for s in row] for row in samples]
        elif colour_type == 2:
            pixels = [[(*s, 65535) for s in row] for row in samples]
        else:
            pixels = samples
        cases.append((f"type{colour_type}_16", png_file(colour_type, 16, samples), pixels, 65535))
    rgb = grid(lambda: rng.choice([(10, 20, 30), (200, 100, 0), (1, 2, 3)]))
    cases.append(("rgb8_trns", png_file(2, 8, rgb, trns=struct.pack(">3H", 10, 20, 30)),
                  [[(*p, 0 if p == (10, 20, 30) else 255) for p in row] for row in rgb], 255))
    for w, h in ((13, 6), (1, 1), (3, 10), (17, 9)):
        rgba = [[tuple(rng.randrange(65536) for _ in range(3)) + (rng.choice([0, 65535, 40000]),)
                 for _ in range(w)] for _ in range(h)]
        cases.append((f"adam7_rgba16_{w}x{h}", png_file(6, 16, rgba, interlaced=True), rgba, 65535))
    palette = [(0, 0, 0), (255, 0, 0), (0, 0, 255), (250, 250, 250)]
    indices = grid(lambda: rng.randrange(4))
    cases.append(("adam7_palette2", png_file(3, 2, [[(i,) for i in row] for row in indices],
                                             palette=palette, interlaced=True),
                  [[(*palette[i], 255) for i in row] for row in indices], 255))

    for name, data, pixels, most in cases:
        # The file is the picture it is meant to be, to PIL.
        theirs = Image.open(io.BytesIO(data))
        shown = theirs.convert("RGBA").tobytes()
        meant = [v * 255 // most if most < 256 else v >> 8 for row in pixels for p in row for v in p]
        if theirs.mode == "L" and theirs.info.get("transparency") == 1:
            # PIL keeps a low-bit grey's tRNS level unscaled (1, not 85 or 17), so that no pixel
            # matches it: the grey levels it shows, and the tRNS level, are checked instead.
            shown = theirs.convert("RGB").tobytes()
            meant = [v for i, v in enumerate(meant) if i % 4 != 3]
        if theirs.size != (len(pixels[0]), len(pixels)) or \
                (theirs.mode not in ("I", "I;16") and not close(shown, meant, 1)):
            failures.append(f"{name}: PIL reads another picture than the one meant")
            continue
        want = [[over_white(p, most) for p in row] for row in pixels]
        twin = ppm(len(pixels[0]), len(pixels), 255, want)
        # Opaque 16-bit samples: true colour as from the PPM of maxval 65535 of those samples.
        # (A stored palette is made of their eight-bit levels, as of every PNG's.)
        deep = most == 65535 and all(p[3] == 65535 for row in pixels for p in row)
        if deep:
            twin = ppm(len(pixels[0]), len(pixels), 65535, [[p[:3] for p in row] for row in pixels])
        for options in ((), ("-truecolour",)):
            suffix = "_true" if options else ""
            encoded = encode(f"png_{name}{suffix}.img", data, *options)
            if not encoded:
                continue  # the failure is said
            from_ppm = run(GEMENC, *options, data=twin).stdout
            if (options or not deep) and encoded != from_ppm:
                failures.append(f"{name} {' '.join(options)}: not the file the PPM of its "
                                "pixels over white makes")
            flat = bytes(v for row in want for p in row for v in p)
            got = decoded(f"png_{name}{suffix}.img")
            if got != want:
                failures.append(f"{name} {' '.join(options)}: -palette shows other colours")
            back = png_pixels(f"png_{name}{suffix}.img")
            if back is None or back[2] != flat:
                failures.append(f"{name} {' '.join(options)}: -png shows other colours")
            h = header(encoded)
            if h["ximg"]:
                theirs = by_ffmpeg(f"png_{name}{suffix}.img")
                if theirs is not None and not close(theirs, flat, 1):
                    failures.append(f"{name} {' '.join(options)}: ffmpeg reads other colours")
    # Through a named file as through standard input.
    with open(os.path.join(WORK, "png_named.png"), "wb") as f:
        f.write(cases[0][1])
    done = run(GEMENC, os.path.join(WORK, "png_named.png"))
    if (done.returncode, done.stdout) != (0, run(GEMENC, data=cases[0][1]).stdout):
        failures.append(f"a named PNG file: {done.returncode}, {done.stderr!r}")

    # pHYs in metres is the pixel size in microns, rounded; otherwise 372 x 372.
    one = [[(255, 0, 0)]]
    for phys, microns in (((2953, 2953, 1), (339, 339)), ((2953, 5906, 1), (339, 169)),
                          ((2953, 2953, 0), (372, 372)), (None, (372, 372)),
                          ((10, 2953, 1), (372, 372)), ((3000001, 3000001, 1), (372, 372))):
        got = header(encode("png_phys.img", png_file(2, 8, one, phys=phys)))["microns"]
        if got != microns:
            failures.append(f"pHYs {phys}: pixels of {got} microns, not {microns}")
    pil_dpi = pil_png(Image.new("RGB", (2, 2)), dpi=(75, 75))  # 2953 pixels a metre
    if header(encode("png_dpi.img", pil_dpi))["microns"] != (339, 339):
        failures.append("PIL's 75 dpi: not pixels of 339 microns")
    print(f"ok PNG input: {len(cases)} files of every colour type, depth and Adam7, twice each, "
          f"the PPM's file; pHYs; {readers()}")


def check_png_refused():
    """A damaged PNG is one message, nothing written; a build without PNG input says so."""
    good = png_file(2, 8, [[(1, 2, 3), (4, 5, 6)]] * 3)
    at = good.index(b"IDAT")
    length = struct.unpack(">I", good[at - 4:at])[0]
    data_crc = bytearray(good)
    data_crc[at + 4 + length] ^= 1
    header_crc = bytearray(good)
    header_crc[8 + 8 + 13] ^= 1
    tall = png_file(0, 1, [[(0,)]])
    tall = tall[:8] + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 40000, 1, 0, 0, 0, 0)) + tall[33:]
    cases = [
        (bytes(data_crc), "damaged PNG: invalid chunk checksum"),
        (bytes(header_crc), "damaged PNG: invalid chunk checksum"),
        (good[:at + 10], "end of file in the PNG"),
        (good[:-12], "end of file in the PNG"),
        (good[:8], "end of file in the PNG"),
        (tall, "1 x 40000 pixels: a GEM image holds at most 32767 x 32767"),
    ]
    if not PNG:
        cases = [(good, "this gemenc was built without PNG input")]
    for data, message in cases:
        for options in ((), ("-truecolour",)):
            done = run(GEMENC, *options, data=data)
            want = f"gemenc: {message}\n".encode()
            if (done.returncode, done.stdout, done.stderr.replace(b"\r", b"")) != (1, b"", want):
                failures.append(f"PNG {data[-16:]!r} {' '.join(options)}: status {done.returncode}, "
                                f"{done.stderr!r}, {len(done.stdout)} bytes written")
    print(f"ok {len(cases)} refused PNG files, one message each, nothing written")


def check_edges():
    sets, OPTION_SETS[:] = OPTION_SETS[:], [o for o in OPTION_SETS if o != ("-png",)]
    for width, height in ((0, 3), (4, 0), (0, 0)):
        data = encode(f"empty{width}x{height}.img", ppm(width, height, 255, [[]] * height))
        if len(data) != 16:
            failures.append(f"{width} x {height}: {len(data)} bytes, not the header alone")
        readable(f"empty{width}x{height}.img")  # PNG cannot hold them: not with -png
    OPTION_SETS[:] = sets
    # Trailing data after the first image is left alone.
    one = pbm(2, 1, [[1, 0]])
    if encode("trailing.img", one + b"P4\n1 1\n\x80garbage") != encode("plain.img", one):
        failures.append("trailing data changed the output")
    # A long run of equal lines: repeats of at most 255 rows a record.
    tall = encode("tall.img", pbm(8, 600, [[1, 0] * 4] * 600))
    if tall.count(b"\x00\x00\xff\xff") != 2 or decoded("tall.img", ()) != \
            [[(0, 0, 0), (255, 255, 255)] * 4] * 600:
        failures.append("600 equal rows: not two repeats of 255 and one of 90")
    trace = run(GEMENC, "-debug", data=ppm(2, 1, 3, [[(3, 0, 0), (0, 0, 3)]]))
    lines = trace.stderr.decode().splitlines()
    if len(lines) != 2 or not lines[0].startswith(
            "gemenc: the fixed colours, 2 colours in 4 planes, pattern length"):
        failures.append(f"-debug trace: {lines}")
    print(f"ok edges: empty pictures, trailing data, long repeats, the trace; {readers()}")



def colours_of(rows):
    return {p for row in rows for p in row}


def check_colour_reduction(rng):
    """-colors N (and -dither): more colours than N reduced to at most N, in the fewest of 1, 2,
    4 and 8 planes that hold the colours written, near the original, the same bytes every run
    and from a PNG of the same pixels; a picture of no more colours written exactly as without
    -colors; the counts outside 2 to 256 refused."""
    width, height = 97, 61  # odd sizes: rows of a serpentine pass end on both sides
    photo = [[(min(255, x * 255 // (width - 1) + rng.randrange(-6, 7)) if x > 2 else 0,
               y * 255 // (height - 1), (x + y) * 255 // (width + height) + rng.randrange(-6, 7))
              for x in range(width)]
             for y in range(height)]
    photo = [[tuple(max(0, min(255, v)) for v in p) for p in row] for row in photo]
    data = ppm(width, height, 255, photo)
    if len(colours_of(photo)) <= 256:
        failures.append("the reduction's picture has too few colours to reduce")
    png = png_file(2, 8, photo) if PNG else None
    cases = 0
    for count in (2, 3, 5, 16, 17, 256):  # each side of 1, 2, 4 and 8 planes
        for dither in ((), ("-dither",)):
            args = ("-colors", str(count), *dither)
            name = f"reduced{count}{'d' if dither else ''}.img"
            first = encode(name, data, *args)
            cases += 1
            if run(GEMENC, *args, data=data).stdout != first:
                failures.append(f"{name}: another run wrote other bytes")
            if png is not None and run(GEMENC, *args, data=png).stdout != first:
                failures.append(f"{name}: the PNG of the same pixels gave other bytes")
            got = decoded(name)
            if got is None:
                continue
            shown = len(colours_of(got))
            fewest = 1 if shown <= 2 else 2 if shown <= 4 else 4 if shown <= 16 else 8
            h = header(first)
            if not 2 <= shown <= count or (h["planes"], h["ximg"]) != (fewest, True):
                failures.append(f"{name}: {shown} colours shown, header {h}")
            # Near the original: the mean difference of a sample falls as the colours grow.
            mean = sum(abs(a - b) for r1, r2 in zip(got, photo) for p, q in zip(r1, r2)
                       for a, b in zip(p, q)) / (3 * width * height)
            if mean > {2: 60, 3: 55, 5: 40, 16: 24, 17: 24, 256: 7}[count]:
                failures.append(f"{name}: samples {mean:.1f} from the original on average")
            theirs = by_ffmpeg(name)
            if theirs is not None and not close(theirs, [v for row in got for p in row for v in p], 1):
                failures.append(f"{name}: ffmpeg reads other colours than gemconv -palette")

    # Dithering keeps a ramp's local means; nearest colours alone turn it into bands.
    ramp = [[(x * 255 // 127,) * 3 for x in range(128)] for _ in range(32)]
    block_errors = {}
    for dither in ((), ("-dither",)):
        got = decoded("ramp.img") if encode("ramp.img", ppm(128, 32, 255, ramp), "-colors", "3",
                                            *dither) else None
        if got is None:
            failures.append("ramp: not decoded")
            continue
        error = 0
        for by in range(0, 32, 8):
            for bx in range(0, 128, 8):
                ours = sum(got[y][x][0] for y in range(by, by + 8) for x in range(bx, bx + 8))
                want = sum(ramp[y][x][0] for y in range(by, by + 8) for x in range(bx, bx + 8))
                error += abs(ours - want) / 64
        block_errors[bool(dither)] = error / 64
    if len(block_errors) == 2 and not block_errors[True] < block_errors[False] / 2:
        failures.append(f"ramp of 3 colours: 8 x 8 means off by {block_errors}, dithered first")

    # No more colours than asked: the bytes gemenc writes without -colors, every kind.
    few = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(40)]
    pictures = {
        "40 colours": ppm(23, 7, 255, [[rng.choice(few) for _ in range(23)] for _ in range(7)]),
        "black and white": pbm(13, 3, [[rng.randrange(2) for _ in range(13)] for _ in range(3)]),
        "fixed colours": ppm(9, 2, 3, [[FIXED[rng.randrange(16)] for _ in range(9)] for _ in range(2)]),
    }
    for what, picture in pictures.items():
        for count, planes in ((40, ()), (256, ()), (64, ("-planes", "8"))):
            if what != "40 colours" and count == 40:
                continue
            cases += 1
            plain = run(GEMENC, *planes, data=picture).stdout
            if not plain or run(GEMENC, "-colors", str(count), *planes, "-dither",
                                data=picture).stdout != plain:
                failures.append(f"{what}, -colors {count} {' '.join(planes)}: not as without -colors")

    # -planes with -colors: planes that hold the colours, or the usual message.
    h = header(encode("reduced_planes8.img", data, "-colors", "16", "-planes", "8"))
    if h["planes"] != 8:
        failures.append(f"-colors 16 -planes 8: header {h}")
    done = run(GEMENC, "-colors", "16", "-planes", "2", data=data)
    if done.returncode != 1 or b"-planes 4 or more holds them" not in done.stderr:
        failures.append(f"-colors 16 -planes 2: {done.returncode}, {done.stderr!r}")

    for count in ("1", "257", "0", "x", "16x", "", "-3", "99999999999"):
        done = run(GEMENC, "-colors", count, data=data)
        want = f"gemenc: -colors {count}: a picture is reduced to 2 to 256 colours\n".encode()
        if (done.returncode, done.stdout, done.stderr.replace(b"\r", b"")) != (1, b"", want):
            failures.append(f"gemenc -colors {count!r}: {done.returncode}, {done.stderr!r}")
    print(f"ok -colors: {cases} reductions and pictures of no more colours, a dithered ramp, "
          f"-planes, 8 counts refused; {readers()}")


def check_bad_inputs():
    too_many = ppm(300, 1, 255, [[(x, 0, 0) if x < 256 else (0, x - 255, 0) for x in range(300)]])
    cases = [
        (b"P7\n1 1\n", "not a PNM file (bad magic number)"),
        (b"", "not a PNM file (bad magic number)"),
        (b"P6\n3", "end of file in the PNM header"),
        (b"P6\n3 x\n255\n", "junk in the PNM header where a number was expected"),
        (b"P6\n3 3\n0\n", "maxval 0 is not 1 to 65535"),
        (b"P6\n3 3\n65536\n", "maxval 65536 is not 1 to 65535"),
        (b"P6\n99999999999 1\n255\n", "number too large in the PNM header"),
        (b"P6\n2 2\n255\n" + bytes(11), "end of file in the PNM raster"),
        (b"P3\n1 1\n7\n1 2 8\n", "plain sample over maxval 7"),
        (b"P5\n2 1\n7\n\x01\x09", "sample over maxval 7"),
        (b"P1\n2 1\n0 2\n", "junk in a plain bitmap where 0 or 1 was expected"),
        (b"P4\n32768 1\n", "32768 x 1 pixels: a GEM image holds at most 32767 x 32767"),
        (b"P4\n1 40000\n", "1 x 40000 pixels: a GEM image holds at most 32767 x 32767"),
        (too_many, "300 colours, and a GEM image holds 256: reduce them with -colors 256 (and "
                   "-dither for smooth gradients), or write true colour with -truecolour"),
    ]
    for data, message in cases:
        done = run(GEMENC, data=data)
        want = f"gemenc: {message}\n".encode()
        if (done.returncode, done.stdout, done.stderr.replace(b"\r", b"")) != (1, b"", want):
            failures.append(f"{data[:20]!r}: status {done.returncode}, {done.stderr!r}, "
                            f"{len(done.stdout)} bytes written")
    usages = (("-x",), ("a.pnm", "b.pnm"), ("-plain",), ("-planes", "4", "-truecolour"),
              ("-dither",), ("-colors", "16", "-truecolour"))
    for args in usages:
        done = run(GEMENC, *args, data=b"")
        if done.returncode != 1 or done.stderr.replace(b"\r", b"") != b"usage: gemenc [-debug] [-planes N | -truecolour] [PNM, PNG, JPEG or GIF file]\n":
            failures.append(f"gemenc {' '.join(args)}: {done.stderr!r}")
    print(f"ok {len(cases)} bad inputs and {len(usages)} usage reports, one message each, "
          "nothing written")


def main():
    global EXAMPLES, REAL, WORK, PNG, FFMPEG, EMULATOR, GEMENC, GEMCONV, OPTION_SETS
    split = sys.argv.index("--")
    EXAMPLES, REAL, WORK, png, ffmpeg = sys.argv[1:split]
    *EMULATOR, GEMENC, GEMCONV = sys.argv[split + 1:]
    PNG = png == "png"
    FFMPEG = ffmpeg == "ffmpeg"
    if FFMPEG and shutil.which("ffmpeg") is None:
        print("FAIL: ffmpeg is to read the files, and there is no ffmpeg on PATH")
        return 1
    OPTION_SETS = [(), ("-plain",), ("-palette",), ("-palette", "-plain")] + ([("-png",)] if PNG else [])
    os.makedirs(WORK, exist_ok=True)
    rng = random.Random(17)
    check_round_trips()
    check_bitmaps(rng)
    check_fixed_colours(rng)
    OPTION_SETS = [o for o in OPTION_SETS if o and o[0] in ("-palette", "-png")]
    check_stored_palettes(rng)
    check_planes_asked(rng)
    check_true_colour(rng)
    check_true_colour_lines(random.Random(16))
    check_true_colour_read_back_16(random.Random(8))
    check_colour_reduction(random.Random(33))
    OPTION_SETS = [(), ("-palette",)] + ([("-png",)] if PNG else [])
    check_edges()
    check_bad_inputs()
    OPTION_SETS = [("-palette",)] + ([("-png",)] if PNG else [])
    if PNG:
        check_png_input(rng)
    check_png_refused()
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
