#!/usr/bin/env python3
"""Checks that the benchmark's true-colour inputs show the pixels make_inputs meant them to:
each is decoded by a reader that is not ours, ffmpeg (`ffmpeg -i x.img -f rawvideo -pix_fmt
rgb24 -`), and its bytes are compared with `make_inputs -pixels NAME`, streamed, row by row.
For TIMG the comparison is of the 5-bit levels (a sample's top five bits): ffmpeg widens
5 bits as v << 3 | v >> 2, we as (v * 255 + 15) / 31 (they differ by one at 3, 7, 24 and 28),
and both give back v as the top five bits. With --reader, any other command line (the file's
name appended) that writes a P6 PPM is checked instead, and exactly, e.g. `gemconv -palette`.

usage: bench/check_inputs.py MAKE_INPUTS DATA_DIR [NAME...] [--reader COMMAND]
(NAME timg15_4000 or ximg24_4000, both by default)
"""
import os
import re
import shlex
import subprocess
import sys

INPUTS = {"timg15_4000": (4000, 4000, True), "ximg24_4000": (4000, 4000, False)}
TOP_FIVE_BITS = bytes(v >> 3 for v in range(256))


def read_exactly(stream, n):
    chunks = []
    while n > 0:
        chunk = stream.read(n)
        if not chunk:
            break
        chunks.append(chunk)
        n -= len(chunk)
    return b"".join(chunks)


def skip_ppm_header(stream, width, height):
    """Reads a P6 header of three numbers and one whitespace byte; checks its size and maxval."""
    head = b""
    while len(re.findall(rb"\d+", head[2:])) < 3 or not head[-1:].isspace():
        byte = stream.read(1)
        if not byte:
            raise ValueError(f"the reader's output ends in its header: {head!r}")
        head += byte
    m = re.fullmatch(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", head)
    if m is None or (int(m.group(1)), int(m.group(2)), int(m.group(3))) != (width, height, 255):
        raise ValueError(f"the reader's output is not a P6 of {width} x {height}, maxval 255: {head!r}")


def check(make_inputs, data, name, reader):
    """Compares the reader's rows with the intended ones; returns a line saying what it found."""
    width, height, five_bits = INPUTS[name]
    path = os.path.join(data, name + ".img")
    if reader is None:
        command = ["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                   "rgb24", "-"]
    else:
        command = shlex.split(reader) + [path]
        five_bits = False
    intended = subprocess.Popen([make_inputs, "-pixels", name], stdout=subprocess.PIPE)
    decoded = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    row_bytes = 3 * width
    problem, cut_short = None, False  # cut short: the reader's output ended early
    try:
        if reader is not None:
            skip_ppm_header(decoded.stdout, width, height)
        for y in range(height):
            want, got = read_exactly(intended.stdout, row_bytes), read_exactly(decoded.stdout, row_bytes)
            if len(want) != row_bytes:
                problem = f"make_inputs -pixels ended at row {y}"
                break
            if len(got) != row_bytes:
                problem = f"the reader's output ended at row {y} (byte {len(got)} of the row)"
                cut_short = True
                break
            if five_bits:
                want, got = want.translate(TOP_FIVE_BITS), got.translate(TOP_FIVE_BITS)
            if want != got:
                x = next(i for i in range(row_bytes) if want[i] != got[i]) // 3
                problem = (f"row {y}, column {x}: meant {tuple(want[3 * x:3 * x + 3])}, "
                           f"read {tuple(got[3 * x:3 * x + 3])}" + (" (5-bit levels)" if five_bits else ""))
                break
        if problem is None and decoded.stdout.read(1):
            problem = "the reader wrote more than the picture"
    except ValueError as e:
        problem, cut_short = str(e), True
    intended.stdout.close()
    decoded.stdout.close()
    intended.wait()
    errors = decoded.stderr.read().decode(errors="replace").strip()
    decoded.wait()
    # A reader that fails says more than its short output (one whose output was left unread
    # fails too: that is not news).
    if decoded.returncode != 0 and (problem is None or cut_short):
        problem = f"the reader failed (status {decoded.returncode}): {errors}"
    if problem is None and intended.returncode != 0:
        problem = f"make_inputs -pixels failed (status {intended.returncode})"
    who = command[0] if reader is None else reader
    if problem is not None:
        return False, f"{name}: {who}: {problem}"
    what = "5-bit levels" if five_bits else "bytes"
    return True, f"{name}: {who} reads the {width} x {height} pixels meant, every one ({what})"


def main():
    args = sys.argv[1:]
    reader = None
    if "--reader" in args:
        at = args.index("--reader")
        reader = args[at + 1]
        del args[at:at + 2]
    if len(args) < 2 or any(name not in INPUTS for name in args[2:]):
        sys.exit(__doc__.strip())
    make_inputs, data, names = args[0], args[1], args[2:] or list(INPUTS)
    ok = True
    for name in names:
        passed, line = check(make_inputs, data, name, reader)
        print(line)
        ok = ok and passed
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
