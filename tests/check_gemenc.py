#!/usr/bin/env python3
"""Checks gemenc from outside: round trips through gemconv (read back by PIL), the kind, planes
and palette each picture gets, every file read by gemconv with each option without a message
and by ffmpeg's GEM decoder (an independent reader); then the bad inputs, each with its one
message and nothing written. Each check says which readers read its files.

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

from PIL import Image

import checks_common
from checks_common import FIXED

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
    gemconv converts it with every option without a message."""
    done = run(GEMCONV, *options, readable(name))
    image = Image.open(io.BytesIO(done.stdout)).convert("RGB")
    return [[image.getpixel((x, y)) for x in range(image.width)] for y in range(image.height)]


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
                           "-pix_fmt", "rgb24", "-"], capture_output=True, check=False)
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
    (510 v + m) // (2 m), exactly v for maxval 255; equal rows as repeats; ffmpeg agrees where
    the width is a multiple of 16 (elsewhere it takes each line as if the width were rounded
    up to 16, and its rows drift)."""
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
        if decoded(name) != want:
            failures.append(f"{name}: -palette shows other colours")
        flat = bytes(v for row in want for p in row for v in p)
        if PNG:
            png = Image.open(io.BytesIO(run(GEMCONV, "-png", os.path.join(WORK, name)).stdout))
            if (png.mode, png.tobytes()) != ("RGB", flat):
                failures.append(f"{name}: -png is not those RGB pixels")
        theirs = by_ffmpeg(name) if width % 16 == 0 else None
        if theirs is not None and theirs != flat:
            failures.append(f"{name}: ffmpeg reads other colours")
    trace = run(GEMENC, "-debug", "-truecolour", data=ppm(2, 1, 255, [[(1, 2, 3), (4, 5, 6)]]))
    lines = trace.stderr.decode().splitlines()
    if len(lines) != 2 or not lines[0].startswith("gemenc: true colour in 24 planes, pattern length"):
        failures.append(f"-truecolour -debug trace: {lines}")
    print(f"ok true colour: {len(cases)} pictures of 2 to 1000 colours, maxval 1 to 65535; "
          f"{readers()}")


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
        (too_many, "300 colours, and a GEM image holds 256: reduce them first (for example "
                   "with ImageMagick's -colors 256), or write true colour with -truecolour"),
    ]
    for data, message in cases:
        done = run(GEMENC, data=data)
        want = f"gemenc: {message}\n".encode()
        if (done.returncode, done.stdout, done.stderr.replace(b"\r", b"")) != (1, b"", want):
            failures.append(f"{data[:20]!r}: status {done.returncode}, {done.stderr!r}, "
                            f"{len(done.stdout)} bytes written")
    for args in (("-x",), ("a.pnm", "b.pnm"), ("-plain",), ("-planes", "4", "-truecolour")):
        done = run(GEMENC, *args, data=b"")
        if done.returncode != 1 or done.stderr.replace(b"\r", b"") != b"usage: gemenc [-debug] [-planes N | -truecolour] [PNM file]\n":
            failures.append(f"gemenc {' '.join(args)}: {done.stderr!r}")
    print(f"ok {len(cases)} bad inputs and 4 usage reports, one message each, nothing written")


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
    OPTION_SETS = [(), ("-palette",)] + ([("-png",)] if PNG else [])
    check_edges()
    check_bad_inputs()
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
