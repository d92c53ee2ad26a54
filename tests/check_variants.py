#!/usr/bin/env python3
"""The kinds of GEM file beyond the plain and XIMG-palette ones, read by the stored-colour
reading (-png, -palette, -info, -json): chunky true colour of 16, 24 and 32 planes with lines
rounded to 8 or 16 pixels, ST palettes (the STTT tag and the 25-word header, ST and STe
levels), XIMG version 2, TIMG, the 9-word headers (true colour, grey, colour), XIMG levels to
1020 and XIMG grey without a palette.

Every fixture is made here from its pixels' bytes, and its pixels are worked out here from
those bytes by the rules of each kind; the worked examples also against the pixels written out
beside them. PIL reads every PNG and PNM, pngcheck checks every PNG. Then the records clipped
at a line end, the choice of line rounding on whole and cut files, the refusals, the -info and
-json texts, a repeat past the last row, and headers claiming 32767 x 32767 over a few bytes.

The part `classic` holds the default output (no option) of every fixture to what it gives now,
status, message and size: that reading does not change with the new kinds.

usage: check_variants.py classic|stored WORK_DIR PNGCHECK PEAK_RSS -- GEMCONV...
GEMCONV... is the program, after an emulator where it needs one; PEAK_RSS the program that
measures a run's memory, or - where it cannot (the memory is then not checked). Every case is
run; the failures are listed at the end, and the status is 1 if there was any.
"""
import io
import json
import os
import random
import re
import struct
import subprocess
import sys
import zlib

from PIL import Image, ImageFile

from checks_common import FIXED, run

SIGNATURE = b"\x89PNG\r\n\x1a\n"
DEPTH = {1: 1, 2: 2, 3: 4, 4: 4, 5: 8, 6: 8, 7: 8, 8: 8}
XIMG, STTT, TIMG = (0x5849, 0x4D47), (0x5354, 0x5454), (0x5449, 0x4D47)
EOF_MESSAGE = "end of file reached"
HUGE_MEMORY = 32 << 20  # bytes: a few scan lines and the writers' buffers, not rows of 32767


# ---- files -------------------------------------------------------------------------------

def words(*values):
    return struct.pack(f">{len(values)}H", *(v & 0xFFFF for v in values))


def header(planes, patlen, width, height, extra=(), version=1):
    """The eight words (pixels of 85 x 85 microns), then `extra`; word 1 counts them all."""
    return words(version, 8 + len(extra), planes, patlen, 85, 85, width, height, *extra)


def roundup(value, step):
    return (value + step - 1) // step * step


def encode_segment(seg, patlen, unit, rng):
    """Records that fill one segment exactly: solid runs of 00 or FF units, pattern runs of a
    repeated `patlen`-byte group, bit strings of random lengths for the rest. A unit is the
    bytes one count stands for (1, or 3 for the 9-word true colour, whose counts are pixels)."""
    out, pending, i = bytearray(), bytearray(), 0

    def flush():
        while pending:
            n = min(len(pending), unit * rng.randint(1, 40))
            out.extend(bytes([0x80, n // unit]) + pending[:n])
            del pending[:n]

    while i < len(seg):
        first = seg[i:i + unit]
        if first in (bytes(unit), b"\xff" * unit):
            k = 1
            while k < 127 and seg[i + k * unit:i + (k + 1) * unit] == first:
                k += 1
            if k >= 2:
                flush()
                out.append(k | (0x80 if first[0] else 0))
                i += k * unit
                continue
        group = seg[i:i + patlen]
        if len(group) == patlen:
            k = 1
            while k < 255 and seg[i + k * patlen:i + (k + 1) * patlen] == group:
                k += 1
            if k >= 2:
                flush()
                out.extend(bytes([0, k]) + group)
                i += k * patlen
                continue
        pending.extend(seg[i:i + unit])
        i += unit
    flush()
    return bytes(out)


def encode_rows(rows, seg_sizes, patlen, rng, unit=1, repeats=True, clip=()):
    """The records of scan lines `rows`, each `seg_sizes` segments, one record list per
    segment; equal rows in a row as one line with a vertical repeat if `repeats`. Each
    (row, segment) in `clip` ends with a solid run of zero two units longer than the one unit
    left (its last unit is made zero in `rows`, as real writers' files have it). Returns the
    records of each encoded line."""
    lines, r = [], 0
    while r < len(rows):
        count = 1
        while repeats and r + count < len(rows) and rows[r + count] == rows[r] and count < 255:
            count += 1
        out, at = bytearray(repeat_record(count) if count > 1 else b""), 0
        row = bytearray(rows[r])
        for s, size in enumerate(seg_sizes):
            seg = row[at:at + size]
            if (r, s) in clip:
                seg[-unit:] = bytes(unit)
                row[at:at + size] = seg
                out += encode_segment(bytes(seg[:-unit]), patlen, unit, rng) + bytes([3])
            else:
                out += encode_segment(bytes(seg), patlen, unit, rng)
            at += size
        rows[r:r + count] = [bytes(row)] * count
        lines.append(bytes(out))
        r += count
    return lines


def repeat_record(count):
    return bytes([0, 0, 0xFF, count])


def literal(data):
    return bytes([0x80, len(data)]) + bytes(data)


def read_records(body, seg_sizes, height, patlen, unit=1):
    """The stored reading of scan lines made of `seg_sizes` segments: (rows, records clipped,
    repeats not at a line start, whether the data held every row). A record longer than what
    its segment still needs keeps what fits; a repeat counts only as a line's first record."""
    rows, clipped, misplaced, pos = [], 0, 0, 0

    def take(n):
        nonlocal pos
        if pos + n > len(body):
            raise EOFError
        pos += n
        return body[pos - n:pos]

    try:
        while len(rows) < height:
            count = 1
            if body[pos:pos + 3] == b"\0\0\xff":
                count = take(4)[3]
            line = bytearray()
            for size in seg_sizes:
                seg = bytearray()
                while len(seg) < size:
                    op = take(1)[0]
                    if op == 0:
                        c = take(1)[0]
                        if c == 0:
                            take(2)
                            misplaced += 1
                            continue
                        data = take(patlen) * c
                    elif op == 0x80:
                        data = take(take(1)[0] * unit)
                    else:
                        data = (b"\xff" if op & 0x80 else b"\0") * ((op & 0x7F) * unit)
                    if len(data) > size - len(seg):
                        clipped += 1
                        data = data[:size - len(seg)]
                    seg += data
                line += seg
            rows += [bytes(line)] * count
    except EOFError:
        return rows[:height], clipped, misplaced, False
    return rows[:height], clipped, misplaced, True


def read_timg(body, line_len, height):
    """TIMG's one record stream, cut into scan lines of `line_len` bytes afterwards: the rows
    (each line as often as a repeat met while it was filled says) and whether the data held
    them all."""
    out, counts, pos = bytearray(), {}, 0

    def take(n):
        nonlocal pos
        if pos + n > len(body):
            raise EOFError
        pos += n
        return body[pos - n:pos]

    def rows():
        lines = [bytes(out[i * line_len:(i + 1) * line_len]) for i in range(len(out) // line_len)]
        return [line for i, line in enumerate(lines) for _ in range(counts.get(i, 1))][:height]

    try:
        while len(rows()) < height:
            op = take(1)[0]
            if op == 0:
                c = take(1)[0]
                if c == 0:
                    k = take(1)[0]
                    if k == 0xFF:
                        counts[len(out) // line_len] = take(1)[0]
                        continue
                    for _ in range(k + 1):  # from one scan line back, byte by byte
                        out.append(out[len(out) - line_len] if len(out) >= line_len else 0)
                else:
                    out += take(1) * c
            elif op == 0x80:
                c = take(1)[0]
                out += take(c or 256)
            else:
                out += (b"\xff" if op & 0x80 else b"\0") * (op & 0x7F)
    except EOFError:
        return rows(), False
    return rows(), True


# ---- pixels ------------------------------------------------------------------------------

def planar_values(line, planes, width):
    size = (width + 7) // 8
    return [sum(((line[p * size + x // 8] >> (7 - x % 8)) & 1) << p for p in range(planes))
            for x in range(width)]


def scale(value, top):
    return (value * 255 + top // 2) // top


def st_palette(colours):
    """RGB of ST colour words 0x0RGB: ST levels, or STe levels where a nibble has bit 3."""
    nibbles = [c >> shift & 15 for c in colours for shift in (8, 4, 0)]
    ste = any(n & 8 for n in nibbles)
    levels = [((n & 7) << 1 | n >> 3) * 17 if ste else scale(n & 7, 7) for n in nibbles]
    return [tuple(levels[i:i + 3]) for i in range(0, len(levels), 3)]


def grey_palette(planes):
    top = (1 << planes) - 1
    return [(255 - scale(v, top),) * 3 for v in range(1 << planes)]


def ximg_palette(levels, top):
    """Triples of levels 0-1000 (or to 1020) as 8-bit RGB. Levels at the 1000 scale are taken
    as multiples of 200 here, where every rounding gives the same."""
    if top == 1000:
        assert all(v % 200 == 0 for v in levels)
        return [tuple(v * 255 // 1000 for v in levels[i:i + 3]) for i in range(0, len(levels), 3)]
    return [tuple(min(255, (v * 255 + 510) // 1020) for v in levels[i:i + 3])
            for i in range(0, len(levels), 3)]


FIXED_RGB = [tuple(85 * v for v in rgb) for rgb in FIXED]


def palette_pixels(rows, planes, width, palette):
    return [palette[v] for row in rows for v in planar_values(row, planes, width)]


def chunky_pixels(rows, planes, width):
    pixels = []
    for row in rows:
        for x in range(width):
            if planes == 24:
                pixels.append(tuple(row[3 * x:3 * x + 3]))
            elif planes == 32:
                pixels.append(tuple(row[4 * x + 1:4 * x + 4]))
            else:
                v = row[2 * x] << 8 | row[2 * x + 1]
                pixels.append((scale(v >> 11, 31), scale(v >> 5 & 63, 63), scale(v & 31, 31)))
    return pixels


def bgr_pixels(rows, width):
    return [tuple(row[3 * x + 2 - c] for c in range(3)) for row in rows for x in range(width)]


def timg_pixels(rows, width):
    pixels = []
    for row in rows:
        values = planar_values(row, 15, width)
        pixels += [tuple(scale(v >> (5 * c) & 31, 31) for c in range(3)) for v in values]
    return pixels


def random_line(rng, size, patlen=1, unit=1):
    """Bytes with runs in them: noise, runs of 00 and FF units, a repeated group."""
    out = bytearray()
    while len(out) < size:
        pick = rng.randrange(4)
        if pick == 0:
            out += bytes([0 if rng.randrange(2) else 255]) * (unit * rng.randint(2, 9))
        elif pick == 1:
            out += bytes(rng.randrange(256) for _ in range(patlen)) * rng.randint(2, 5)
        else:
            out += bytes(rng.randrange(256) for _ in range(unit * rng.randint(1, 12)))
    return bytes(out[:size])


def random_rows(rng, height, size, patlen=1, unit=1, duplicates=True):
    rows = []
    while len(rows) < height:
        line = random_line(rng, size, patlen, unit)
        rows += [line] * (rng.choice((1, 1, 2, 3)) if duplicates else 1)
    return rows[:height]


# ---- fixtures ----------------------------------------------------------------------------
#
# A fixture is a dict: name, data, width, height, planes, version, header (words), patlen,
# out (rgb | palette | bitmap | fixed: what -png and -palette write), pixels (RGB, row by
# row), kind (-info's kind word and variant), palette (-info's palette text, None where no
# text is fixed), clipped (records clipped at a line end), and for a cut file rows (the rows
# complete before the end).

def fixture(name, data, out, pixels, kind, palette, clipped=0, **more):
    planes, patlen, width, height = struct.unpack(">4H", data[4:8] + data[12:16])
    version, words_ = struct.unpack(">2H", data[:4])
    if pixels is not None:
        assert len(pixels) == width * height or "rows" in more, (name, len(pixels))
    return dict(name=name, data=data, width=width, height=height, planes=planes, patlen=patlen,
                version=version, header=words_, out=out, pixels=pixels, kind=kind,
                palette=palette, clipped=clipped, **more)


def faults_within(body, size, content, patlen):
    """Records clipped and misplaced repeats, reading `body` in chunky lines of `size` bytes,
    within the whole lines that `content` bytes of decoded data make."""
    _, clips, misplaced, _ = read_records(body, [size], content // size, patlen)
    return clips + misplaced


def self_check(name, body, seg_sizes, height, patlen, rows, unit=1, clipped=0):
    """The records made for a fixture read back, by the rules above, as the rows it was made
    of: its expected pixels come from those rows, not from this reading."""
    got, clips, misplaced, whole = read_records(body, seg_sizes, height, patlen, unit)
    assert (got, clips, misplaced, whole) == (rows, clipped, 0, True), name


def worked_examples():
    """Each kind's example, its bytes and its pixels as written out beside it, the pixels
    also worked out by the rules here."""
    red = (255, 0, 0)
    a_head = words(0x0001, 0x000B, 0x0018, 0x0003, 0x0055, 0x0055, 0x0014, 0x0002, 0x5849, 0x4D47, 0x0000)
    a8 = a_head + bytes.fromhex("0014FF0000" "0C") * 2
    a16 = a_head + bytes.fromhex("0014FF0000" "24") * 2
    b = (words(0x0001, 0x0019, 0x0004, 0x0002, 0x0055, 0x0055, 0x0010, 0x0001, 0x0080)
         + words(*[0x111 * (i % 8) for i in range(16)])
         + bytes.fromhex("80025555" "80023333" "80020F0F" "800200FF"))
    d16 = (words(1, 11, 0x0010, 0x0002, 0x55, 0x55, 0x0003, 0x0001, 0x5849, 0x4D47, 0)
           + bytes.fromhex("8006F80007E0001F" "0A"))
    d32 = (words(1, 11, 0x0020, 0x0004, 0x55, 0x55, 0x0002, 0x0001, 0x5849, 0x4D47, 0)
           + bytes.fromhex("800800FF8000000000FF" "18"))
    e = (words(0x0003, 0x000E, 0x000F, 0x0001, 0x0116, 0x0116, 0x0008, 0x0002, 0x5449, 0x4D47,
               0x0003, 0x0005, 0x0005, 0x0005) + bytes.fromhex("850A00000E"))
    f = (words(0x0001, 0x0009, 0x0001, 0x0003, 0x0055, 0x0055, 0x0002, 0x0001, 0x0003)
         + bytes.fromhex("80020000FF00FF00"))
    g = (words(0x0001, 0x0009, 0x0002, 0x0002, 0x0055, 0x0055, 0x0008, 0x0001, 0x0001)
         + bytes.fromhex("800155" "800133"))
    j = (words(0x0001, 0x000B, 0x0008, 0x0001, 0x0055, 0x0055, 0x0008, 0x0001, 0x5849, 0x4D47, 0x0000)
         + bytes.fromhex("010101010101" "8101"))
    cases = [
        ("a_example_r8", a8, "rgb", [red] * 40, "XIMG (true colour, lines rounded to 8)",
         chunky_pixels(read_records(a8[22:], [72], 2, 3)[0], 24, 20)),
        ("a_example_r16", a16, "rgb", [red] * 40, "XIMG (true colour, lines rounded to 16)",
         chunky_pixels(read_records(a16[22:], [96], 2, 3)[0], 24, 20)),
        ("b_example_25_words", b, "palette", [(v, v, v) for v in (0, 36, 73, 109, 146, 182, 219, 255)] * 2,
         "GEM image (ST palette, 25-word header)",
         palette_pixels(read_records(b[50:], [2] * 4, 1, 2)[0], 4, 16,
                        st_palette(struct.unpack(">16H", b[18:50])))),
        ("d_example_16", d16, "rgb", [red, (0, 255, 0), (0, 0, 255)],
         "XIMG (true colour, lines rounded to 8)",
         chunky_pixels(read_records(d16[22:], [16], 1, 2)[0], 16, 3)),
        ("d_example_32", d32, "rgb", [(255, 128, 0), (0, 0, 255)], "XIMG (true colour, lines rounded to 8)",
         chunky_pixels(read_records(d32[22:], [32], 1, 4)[0], 32, 2)),
        ("e_example", e, "rgb", [red] * 16, "TIMG (15 bits)", timg_pixels(read_timg(e[28:], 15, 2)[0], 8)),
        ("f_example", f, "rgb", [red, (0, 255, 0)], "GEM image (true colour, 9-word header)",
         bgr_pixels(read_records(f[18:], [6], 1, 3, 3)[0], 2)),
        ("g_example", g, "palette", [(v, v, v) for v in (255, 170, 85, 0)] * 2,
         "GEM image (grey, 9-word header)",
         palette_pixels(read_records(g[18:], [1, 1], 1, 2)[0], 2, 8, grey_palette(2))),
        ("j_example", j, "palette", [(191, 191, 191)] * 8, "XIMG (grey, no palette)",
         palette_pixels(read_records(j[22:], [1] * 8, 1, 1)[0], 8, 8, grey_palette(8))),
    ]
    palettes = {"a": "palette RGB, no entries", "b": "palette ST 16 entries", "d": "palette RGB, no entries",
                "e": None, "f": "no palette", "g": "no palette", "j": "palette RGB, no entries"}
    found = []
    for name, data, out, written, kind, worked in cases:
        assert written == worked, f"{name}: the rules here do not give the example's pixels"
        found.append(fixture(name, data, out, written, kind, palettes[name[0]], group="example"))
    return found


def planar_fixture(name, rng, planes, width, height, extra, palette, out, kind, palette_text,
                   patlen=1, version=1, clip=(), repeats=True):
    """Random planes under a header with `extra` words, the pixels through `palette`."""
    size = (width + 7) // 8
    rows = random_rows(rng, height, size * planes, patlen)
    lines = encode_rows(rows, [size] * planes, patlen, rng, repeats=repeats, clip=clip)
    body = b"".join(lines)
    self_check(name, body, [size] * planes, height, patlen, rows, clipped=len(clip))
    data = header(planes, patlen, width, height, extra, version) + body
    return fixture(name, data, out, palette_pixels(rows, planes, width, palette), kind, palette_text,
                   clipped=len(clip))


def chunky_fixture(name, rng, planes, width, height, rounding, version=1, clip=(), repeats=True):
    """Random true colour of 16, 24 or 32 planes in lines of `rounding`-pixel multiples. Where
    the other rounding gives other lines, the content leaves it a fault within the whole lines
    of its own that the data holds."""
    size = planes // 8 * roundup(width, rounding)
    other = planes // 8 * roundup(width, 24 - rounding)
    patlen = planes // 8
    for _ in range(100):
        made = random_rows(rng, height, size, patlen, duplicates=repeats)
        lines = encode_rows(made, [size], patlen, rng, repeats=repeats, clip=clip)
        body = b"".join(lines)
        self_check(name, body, [size], height, patlen, made, clipped=len(clip))
        if size == other or faults_within(body, other, height * size, patlen) > len(clip):
            break
    else:
        raise AssertionError(f"{name}: no content found that only one rounding reads")
    differ = roundup(width, 8) != roundup(width, 16)
    data = header(planes, patlen, width, height, (*XIMG, 0), version) + body
    return fixture(name, data, "rgb", chunky_pixels(made, planes, width),
                   f"XIMG (true colour, lines rounded to {rounding if differ else 8})",
                   "palette RGB, no entries",
                   clipped=len(clip), lines=lines, made=made)


def nine_word_rgb_fixture(name, rng, width, height, clip=()):
    rows = random_rows(rng, height, 3 * width, 3, 3)
    lines = encode_rows(rows, [3 * width], 3, rng, unit=3, clip=clip)
    body = b"".join(lines)
    self_check(name, body, [3 * width], height, 3, rows, 3, clipped=len(clip))
    return fixture(name, header(1, 3, width, height, (3,)) + body, "rgb", bgr_pixels(rows, width),
                   "GEM image (true colour, 9-word header)", "no palette", clipped=len(clip))


def st_words(rng, count, ste):
    """ST colour words 0x0RGB with random levels; with STe low bits somewhere if `ste`."""
    colours = [rng.randrange(8) << 8 | rng.randrange(8) << 4 | rng.randrange(8) for _ in range(count)]
    if ste:
        colours[1] |= 0x800
        colours[count - 1] |= 0x088
    return colours


def timg_generated():
    """W = 13 (2 bytes a plane line, 30 a scan line), 18 rows, from one record stream: 256
    literal bytes over eight lines, copies from one line back that cross a line end and run on
    past a whole line of their own bytes, a solid and a pattern run across plane ends, and
    vertical repeats. Returns the body and the offset of a point inside line 11."""
    rng = random.Random(15)

    def noise(count):
        return bytes(rng.randrange(256) for _ in range(count))

    parts = [
        b"\x80\x00" + noise(256),  # lines 0-7 and 16 bytes of line 8
        b"\x00\x00\x13",  # copy 20: the rest of line 8 and 6 bytes of line 9
        b"\x80\x07" + noise(7),
        b"\x84",  # FF over bytes 13-16 of line 9: planes 6, 7 and 8
        b"\x00\x05\x5a",  # 17-21
        b"\x00\x00\x31",  # copy 50 from 30 back: the end of line 9, line 10, line 11 to 12
    ]
    cut = sum(len(p) for p in parts) + 2 + 9  # inside the next bit string, in line 11
    parts += [
        b"\x80\x12" + noise(18),
        repeat_record(3) + b"\x0a\x80\x14" + noise(20),  # line 12 for rows 12-14
        b"\x00\x00\x1d",  # row 15: a copy of the whole line before
        repeat_record(2) + b"\x8f\x0f",  # rows 16 and 17
    ]
    return b"".join(parts), cut


def timg_header(width, height, components=3, bits=(5, 5, 5)):
    return words(3, 14, 15, 1, 0x116, 0x116, width, height, *TIMG, components, *bits)


def timg_fixture(name, body, width, height, **more):
    line = 15 * ((width + 7) // 8)
    rows, whole = read_timg(body, line, height)
    assert whole and len(rows) == height, name
    return fixture(name, timg_header(width, height) + body, "rgb", timg_pixels(rows, width),
                   "TIMG (15 bits)", None, **more)


def generated_fixtures():
    """One or more of each kind and each question the facts leave open, random content."""
    rng = random.Random(31)
    found = []
    # a, d: chunky true colour at a width where both roundings agree, with repeats; version 2.
    for planes in (24, 16, 32):
        found.append(chunky_fixture(f"chunky{planes}_w25", rng, planes, 25, 7, 8))
    found.append(chunky_fixture("chunky24_version2", rng, 24, 9, 3, 8, version=2))
    # b: the STTT tag, ST and STe levels, two planes of a 16-colour palette; version 2.
    for name, planes, ste, version in (("b_sttt_st", 4, False, 1), ("b_sttt_ste", 4, True, 2),
                                      ("b_sttt_2planes", 2, False, 1)):
        colours = st_words(rng, 16, ste)
        found.append(planar_fixture(name, rng, planes, 21, 5, (*STTT, 16, *colours),
                                    st_palette(colours[:1 << planes]), "palette",
                                    f"STTT ({'STe' if ste else 'ST'} palette)", "palette ST 16 entries",
                                    version=version))
    # b: the 25-word header: 1, 2 and 4 planes, STe levels; only the used entries decide ST
    # against STe (entry 9 has the STe bits, two planes use entries 0-3).
    for name, planes, ste in (("b_25_1plane", 1, False), ("b_25_ste", 4, True),
                              ("b_25_unused_ste", 2, False)):
        colours = st_words(rng, 16, ste)
        if name == "b_25_unused_ste":
            colours[9] |= 0x888
        text = "STe" if ste else "ST"
        found.append(planar_fixture(name, rng, planes, 19, 4, (0x0080, *colours),
                                    st_palette(colours[:1 << planes]), "palette",
                                    f"GEM image ({text} palette, 25-word header)", "palette ST 16 entries"))
    # c: XIMG version 2, 8 planes of 256 RGB triples.
    levels = [rng.randrange(6) * 200 for _ in range(768)]
    found.append(planar_fixture("c_version2", rng, 8, 10, 3, (*XIMG, 0, *levels), ximg_palette(levels, 1000),
                                "palette", "XIMG", "palette RGB 256 entries", version=2))
    # e: TIMG, every record form; a copy before the first line reads zeros.
    body, _ = timg_generated()
    found.append(timg_fixture("e_records", body, 13, 18))
    found.append(timg_fixture("e_copy_first_line", b"\x00\x00\x04\x8a\x00\x00\x0e", 8, 2))
    # f: odd widths, solid runs in pixels, 3-byte patterns.
    found.append(nine_word_rgb_fixture("f_width5", rng, 5, 6))
    found.append(nine_word_rgb_fixture("f_width1", rng, 1, 3))
    # g: grey in ink sense (one plane a bitmap), and colour as the plain reading.
    found.append(planar_fixture("g_grey_4planes", rng, 4, 11, 4, (1,), grey_palette(4), "palette",
                                "GEM image (grey, 9-word header)", "no palette"))
    found.append(planar_fixture("g_grey_1plane", rng, 1, 13, 3, (1,), grey_palette(1), "bitmap",
                                "GEM image (grey, 9-word header)", "no palette"))
    found.append(planar_fixture("g_colour_4planes", rng, 4, 11, 4, (0,), FIXED_RGB, "fixed",
                                "GEM image (colour, 9-word header)", "no palette"))
    found.append(planar_fixture("g_colour_1plane", rng, 1, 13, 3, (0,), grey_palette(1), "bitmap",
                                "GEM image (colour, 9-word header)", "no palette"))
    # h: levels to 1020 (one past, 1023, at most 255); one level of 1001 takes all to 1020;
    # 1000 at most keeps the 1000 scale.
    levels = [rng.randrange(256) * 4 for _ in range(48)]
    levels[:3] = [1020, 1023, 0]
    found.append(planar_fixture("h_1020", rng, 4, 12, 3, (*XIMG, 0, *levels), ximg_palette(levels, 1020),
                                "palette", "XIMG (levels to 1020)", "palette RGB 16 entries"))
    levels = [rng.randrange(6) * 200 for _ in range(48)]
    levels[4] = 1000
    found.append(planar_fixture("h_1000", rng, 4, 12, 3, (*XIMG, 0, *levels), ximg_palette(levels, 1000),
                                "palette", "XIMG", "palette RGB 16 entries"))
    levels[7] = 1001
    found.append(planar_fixture("h_1001", rng, 4, 12, 3, (*XIMG, 0, *levels), ximg_palette(levels, 1020),
                                "palette", "XIMG (levels to 1020)", "palette RGB 16 entries"))
    # j: XIMG without a palette: 4 and 8 planes grey, one plane a bitmap, and two planes with a
    # header one word short of a palette.
    for name, planes, hl in (("j_4planes", 4, 11), ("j_8planes", 8, 11), ("j_1plane", 1, 11),
                             ("j_2planes_short", 2, 22)):
        extra = (*XIMG, 0) + tuple(rng.randrange(1001) for _ in range(hl - 11))
        found.append(planar_fixture(name, rng, planes, 14, 3, extra, grey_palette(planes),
                                    "bitmap" if planes == 1 else "palette", "XIMG (grey, no palette)",
                                    "palette RGB, no entries"))
    for f in found:
        f["group"] = "kind"
    return found


def height_fixtures():
    """A repeat that reaches past the last row, for every new kind: 3 rows, line 0 twice, line
    1 five times; the file ends there."""
    rng = random.Random(3)
    found = []

    def planar(name, planes, extra, palette, out, kind, text, width=16):
        size = (width + 7) // 8
        rows = [random_line(rng, size * planes) for _ in range(2)]
        body = b"".join(repeat_record(n) + encode_rows([row], [size] * planes, 1, rng)[0]
                        for n, row in zip((2, 5), rows))
        shown = [rows[0], rows[0], rows[1]]
        found.append(fixture(name, header(planes, 1, width, 3, extra) + body, out,
                             palette_pixels(shown, planes, width, palette), kind, text))

    colours = st_words(rng, 16, False)
    planar("cutoff_sttt", 4, (*STTT, 16, *colours), st_palette(colours), "palette", "STTT (ST palette)",
           "palette ST 16 entries")
    planar("cutoff_25_words", 2, (0x0080, *colours), st_palette(colours[:4]), "palette",
           "GEM image (ST palette, 25-word header)", "palette ST 16 entries")
    planar("cutoff_9_word_grey", 3, (1,), grey_palette(3), "palette", "GEM image (grey, 9-word header)",
           "no palette")
    levels = [1020] * 3 + [rng.randrange(256) * 4 for _ in range(45)]
    planar("cutoff_1020", 4, (*XIMG, 0, *levels), ximg_palette(levels, 1020), "palette",
           "XIMG (levels to 1020)", "palette RGB 16 entries")
    planar("cutoff_ximg_grey", 8, (*XIMG, 0), grey_palette(8), "palette", "XIMG (grey, no palette)",
           "palette RGB, no entries")
    for planes in (24, 16, 32):
        size = planes // 8 * 16
        rows = [random_line(rng, size, planes // 8) for _ in range(2)]
        body = b"".join(repeat_record(n) + encode_rows([row], [size], planes // 8, rng)[0]
                        for n, row in zip((2, 5), rows))
        found.append(fixture(f"cutoff_chunky{planes}", header(planes, planes // 8, 16, 3, (*XIMG, 0)) + body,
                             "rgb", chunky_pixels([rows[0], rows[0], rows[1]], planes, 16),
                             "XIMG (true colour, lines rounded to 8)", "palette RGB, no entries"))
    rows = [random_line(rng, 12, 3, 3) for _ in range(2)]
    body = b"".join(repeat_record(n) + encode_rows([row], [12], 3, rng, unit=3)[0]
                    for n, row in zip((2, 5), rows))
    found.append(fixture("cutoff_9_word_rgb", header(1, 3, 4, 3, (3,)) + body, "rgb",
                         bgr_pixels([rows[0], rows[0], rows[1]], 4), "GEM image (true colour, 9-word header)",
                         "no palette"))
    found.append(timg_fixture("cutoff_timg", repeat_record(2) + b"\x85\x0a" + repeat_record(5) + b"\x0a\x85",
                              8, 3))
    for f in found:
        f["group"] = "cutoff"
    return found


WIDTHS = (16, 17, 20, 24, 25, 32)


def rounding_fixtures():
    """16, 24 and 32 planes at widths where the roundings differ (17, 20, 24) and agree, each
    written at 8 and at 16; the files whose records fit both; and files cut in line 3."""
    rng = random.Random(16)
    found = []
    for planes in (24, 16, 32):
        for width in WIDTHS:
            for rounding in (8, 16):
                found.append(chunky_fixture(f"round{planes}_w{width}_r{rounding}", rng, planes, width, 5,
                                            rounding, repeats=False))
    # One colour in records of 8 pixels, which end at every line end of both roundings (W =
    # 20): read as 8. Written at 8, the reading at 16 runs out of data without a fault; written
    # at 16, its records are read in lines of 8 (the last ones left over): with one colour, the
    # same pixels. With a colour a line written at 16, the rows so read mix the lines' colours.
    for planes, colour in ((24, b"\x00\x00\xff"), (16, b"\x07\xe0"), (32, b"\x00\x10\x20\x30")):
        record = bytes([0, 8]) + colour
        for rounding in (8, 16):
            per_line = roundup(20, rounding) // 8
            body = record * per_line * 5
            rows = read_records(body, [planes // 8 * 24], 5, planes // 8)
            assert rows[1:] == (0, 0, True) and rows[0] == [colour * 24] * 5
            other = read_records(body, [planes // 8 * 32], 5, planes // 8)
            assert other[1:3] == (0, 0), "both roundings fault-free"
            data = header(planes, planes // 8, 20, 5, (*XIMG, 0)) + body
            found.append(fixture(f"flat{planes}_r{rounding}", data, "rgb", chunky_pixels(rows[0], planes, 20),
                                 "XIMG (true colour, lines rounded to 8)", "palette RGB, no entries"))
    colours = [bytes([255 * (c & 1), 255 * (c >> 1 & 1), 255 * (c >> 2 & 1)]) for c in range(1, 8)]
    body = b"".join((bytes([0, 8]) + colours[r]) * 4 for r in range(5))
    rows = read_records(body, [72], 5, 3)
    assert rows[1:] == (0, 0, True) and rows[0][1] == colours[0] * 8 + colours[1] * 16
    found.append(fixture("striped24_r16", header(24, 3, 20, 5, (*XIMG, 0)) + body, "rgb",
                         chunky_pixels(rows[0], 24, 20), "XIMG (true colour, lines rounded to 8)",
                         "palette RGB, no entries"))
    # Cut in the middle of line 3's records: the 3 rows before written, then the message.
    for planes in (24, 16, 32):
        for rounding in (8, 16):
            whole = chunky_fixture(f"cut{planes}_r{rounding}", rng, planes, 20, 6, rounding, repeats=False)
            lines = whole["lines"]
            cut = sum(len(line) for line in lines[:3]) + len(lines[3]) // 2
            body = b"".join(lines)[:cut]
            size = planes // 8 * roundup(20, rounding)
            right = read_records(body, [size], 6, planes // 8)
            other = planes // 8 * roundup(20, 24 - rounding)
            assert right[1:] == (0, 0, False) and len(right[0]) == 3, whole["name"]
            assert faults_within(body, other, 3 * size, planes // 8) > 0, f"{whole['name']}: fits both"
            whole["data"] = whole["data"][:22 + cut]
            whole["pixels"] = chunky_pixels(whole["made"][:3], planes, 20)
            whole["rows"] = 3
            whole["group"] = "cut"
            found.append(whole)
    body, cut = timg_generated()
    cut_timg = timg_fixture("cut_timg", body, 13, 18)
    cut_timg["data"] = cut_timg["data"][:28 + cut]
    cut_timg["pixels"] = cut_timg["pixels"][:11 * 13]
    cut_timg["rows"] = 11
    cut_timg["group"] = "cut"
    found.append(cut_timg)
    for f in found:
        f.setdefault("group", "rounding")
    return found


def clip_fixtures():
    """Plane lines (and chunky lines) ended by a solid run 2 units longer than what is left,
    as two real writers end them: the stored reading keeps what fits and says how many."""
    rng = random.Random(2)
    colours = st_words(rng, 16, False)
    found = [
        planar_fixture("clip_plain", rng, 4, 16, 3, (), FIXED_RGB, "fixed", "GEM image", "no palette",
                       clip={(0, 3)}, repeats=False),
        planar_fixture("clip_sttt", rng, 4, 16, 3, (*STTT, 16, *colours), st_palette(colours), "palette",
                       "STTT (ST palette)", "palette ST 16 entries", clip={(0, 0), (1, 2), (2, 3)},
                       repeats=False),
        planar_fixture("clip_9_word_grey", rng, 2, 32, 2, (1,), grey_palette(2), "palette",
                       "GEM image (grey, 9-word header)", "no palette", clip={(0, 1), (1, 0)}, repeats=False),
        planar_fixture("clip_ximg_grey", rng, 8, 16, 2, (*XIMG, 0), grey_palette(8), "palette",
                       "XIMG (grey, no palette)", "palette RGB, no entries", clip={(1, 5)}, repeats=False),
        chunky_fixture("clip_chunky24", rng, 24, 16, 3, 8, clip={(2, 0)}, repeats=False),
        nine_word_rgb_fixture("clip_9_word_rgb", rng, 5, 3, clip={(1, 0)}),
    ]
    for f in found:
        f["group"] = "clip"
    return found


def refusal_fixtures():
    """Headers the stored reading refuses, its message, and the kind word -info gives them
    (None: not a GEM image). The last three are refused as they are today."""
    rng = random.Random(4)
    body = bytes.fromhex("850A00000E")
    colours = st_words(rng, 16, False)
    plane_body = b"".join(literal([rng.randrange(256), rng.randrange(256)]) for _ in range(4))
    levels = [500] * 47 + [0xFFFC]
    cases = [
        ("refuse_timg_bits", timg_header(8, 2, bits=(6, 6, 6)) + body,
         "unsupported TIMG colour bits (6, 6, 6)", "TIMG"),
        ("refuse_timg_components", timg_header(8, 2, components=4) + body,
         "unsupported TIMG components (4)", "TIMG"),
        ("refuse_sttt_short", header(4, 1, 16, 1, (*STTT, 8, *colours[:8])) + plane_body,
         "short ST palette (8)", "STTT"),
        ("refuse_sttt_short_v2", header(4, 1, 16, 1, (*STTT, 8, *colours[:8]), version=2) + plane_body,
         "short ST palette (8)", "STTT"),
        ("refuse_sttt_header", header(4, 1, 16, 1, (*STTT, 16, *colours[:9])) + plane_body,
         "short ST palette (16)", "STTT"),
        ("refuse_ximg_v2_model", header(4, 1, 16, 1, (*XIMG, 1), version=2) + plane_body,
         "unsupported XIMG colour model (1)", "XIMG"),
        ("refuse_chunky_model", header(24, 3, 16, 1, (*XIMG, 2)) + literal(bytes(48)),
         "unsupported XIMG colour model (2)", "XIMG"),
        ("refuse_ximg_negative", header(4, 1, 16, 1, (*XIMG, 0, *levels)) + plane_body,
         "bad XIMG palette value (-4)", "XIMG"),
        ("refuse_plain_v2", header(4, 1, 16, 1, version=2) + plane_body, "unknown version number (2)", None),
    ]
    return [dict(name=name, data=data, message=message, word=word, group="refusal")
            for name, data, message, word in cases]


def huge_fixtures():
    """32767 x 32767 (and 32760, where the roundings differ) over a literal cut short."""
    few = bytes.fromhex("8004AABB")
    big, wide = 32767, 32760
    colours = list(range(16))
    cases = [
        ("huge_chunky24", header(24, 3, big, big, (*XIMG, 0)), "P6"),
        ("huge_chunky24_32760", header(24, 3, wide, big, (*XIMG, 0)), "P6"),
        ("huge_chunky16_32760", header(16, 2, wide, big, (*XIMG, 0)), "P6"),
        ("huge_chunky32", header(32, 4, big, big, (*XIMG, 0)), "P6"),
        ("huge_sttt", header(4, 1, big, big, (*STTT, 16, *colours)), "P6"),
        ("huge_25_words", header(4, 1, big, big, (0x0080, *colours)), "P6"),
        ("huge_ximg_v2", header(8, 1, big, big, (*XIMG, 0, *([1000] * 768)), version=2), "P6"),
        ("huge_timg", timg_header(big, big), "P6"),
        ("huge_9_word_rgb", header(1, 3, big, big, (3,)), "P6"),
        ("huge_9_word_grey", header(4, 1, big, big, (1,)), "P6"),
        ("huge_1020", header(4, 1, big, big, (*XIMG, 0, *([1020] * 48))), "P6"),
        ("huge_ximg_grey", header(8, 1, big, big, (*XIMG, 0)), "P6"),
        ("huge_ximg_grey_1plane", header(1, 1, big, big, (*XIMG, 0)), "P4"),
    ]
    return [dict(name=name, data=data + few, magic=magic, group="huge") for name, data, magic in cases]


def all_fixtures():
    return (worked_examples() + generated_fixtures() + height_fixtures() + rounding_fixtures()
            + clip_fixtures() + refusal_fixtures() + huge_fixtures())


# ---- the default output, as it is today --------------------------------------------------
#
# name: (status, message or "", PNM header or "" for none, bytes written), as the default
# output gave them before the stored reading learnt these kinds; it keeps them.

def refused(message, names):
    return {name: (1, message, "", 0) for name in names.split()}


CHUNKY = " ".join([f"round{p}_w{w}_r{r}" for p in (24, 16, 32) for w in WIDTHS for r in (8, 16)]
                  + [f"{kind}{p}_r{r}" for kind in ("flat", "cut") for p in (24, 16, 32) for r in (8, 16)])
CLASSIC = {
    **refused("This program only supports IMGs with 1 or 4 planes", CHUNKY + """
        a_example_r8 a_example_r16 d_example_16 d_example_32 g_example j_example chunky24_w25 chunky16_w25
        chunky32_w25 b_sttt_2planes b_25_unused_ste j_8planes j_2planes_short cutoff_25_words
        cutoff_9_word_grey cutoff_ximg_grey cutoff_chunky24 cutoff_chunky16 cutoff_chunky32 striped24_r16
        clip_9_word_grey clip_ximg_grey clip_chunky24 refuse_chunky_model huge_chunky24 huge_chunky24_32760
        huge_chunky16_32760 huge_chunky32 huge_ximg_grey"""),
    **refused("unknown version number (2)", """
        chunky24_version2 b_sttt_ste c_version2 refuse_sttt_short_v2 refuse_ximg_v2_model refuse_plain_v2
        huge_ximg_v2"""),
    **refused("unknown version number (3)", """
        e_example e_records e_copy_first_line cutoff_timg cut_timg refuse_timg_bits refuse_timg_components
        huge_timg"""),
    # Read as plain files (extra header words skipped), some to a failure on the way.
    "b_example_25_words": (0, "", "P6 16 1 3", 58),
    "b_sttt_st": (0, "", "P6 21 5 3", 325),
    "b_25_1plane": (0, "", "P4 19 4", 20),
    "b_25_ste": (0, "", "P6 19 4 3", 238),
    "f_example": (1, "bad byte count", "P4 2 1", 7),
    "f_width5": (1, "bad byte count", "P4 5 6", 7),
    "f_width1": (0, "", "P4 1 3", 10),
    "g_grey_4planes": (0, "", "P6 11 4 3", 142),
    "g_grey_1plane": (0, "", "P4 13 3", 14),
    "g_colour_4planes": (0, "", "P6 11 4 3", 142),
    "g_colour_1plane": (0, "", "P4 13 3", 14),
    "h_1020": (0, "", "P6 12 3 3", 118),
    "h_1000": (0, "", "P6 12 3 3", 118),
    "h_1001": (0, "", "P6 12 3 3", 118),
    "j_4planes": (0, "", "P6 14 3 3", 136),
    "j_1plane": (0, "", "P4 14 3", 14),
    "cutoff_sttt": (0, "", "P6 16 3 3", 154),
    "cutoff_1020": (0, "", "P6 16 3 3", 154),
    "cutoff_9_word_rgb": (1, "bad byte count", "P4 4 3", 7),
    "clip_plain": (1, "bad solid run repeat count", "P6 16 3 3", 10),
    "clip_sttt": (1, "bad solid run repeat count", "P6 16 3 3", 10),
    "clip_9_word_rgb": (1, "bad pattern repeat count", "P4 5 3", 7),
    "refuse_sttt_short": (0, "", "P6 16 1 3", 58),
    "refuse_sttt_header": (0, "", "P6 16 1 3", 58),
    "refuse_ximg_negative": (0, "", "P6 16 1 3", 58),
    "huge_sttt": (1, "end of file reached", "P6 32767 32767 3", 17),
    "huge_25_words": (1, "end of file reached", "P6 32767 32767 3", 17),
    "huge_9_word_rgb": (1, "end of file reached", "P4 32767 32767", 15),
    "huge_9_word_grey": (1, "end of file reached", "P6 32767 32767 3", 17),
    "huge_1020": (1, "end of file reached", "P6 32767 32767 3", 17),
    "huge_ximg_grey_1plane": (1, "end of file reached", "P4 32767 32767", 15),
}


# ---- checks ------------------------------------------------------------------------------

def write(fx):
    path = os.path.join(WORK, fx["name"] + ".img")
    with open(path, "wb") as f:
        f.write(fx["data"])
    return path


def message_of(done):
    prefix = b"gemconv: "
    text = done.stderr
    assert text.startswith(prefix) and text.endswith(b"\n") and text.count(b"\n") == 1, text
    return text[len(prefix):-1].decode()


def pnm_header(data):
    """The magic and numbers of a PNM header, and where the raster begins."""
    fields, at = [], 0
    wanted = 3 if data[:2] == b"P4" else 4
    while len(fields) < wanted:
        while at < len(data) and data[at:at + 1].isspace():
            at += 1
        start = at
        while at < len(data) and not data[at:at + 1].isspace():
            at += 1
        assert at < len(data), "PNM header cut short"
        fields.append(data[start:at].decode("ascii"))
    return fields, at + 1


def chunks(data):
    """(type, body) of each whole chunk, every CRC checked."""
    assert data[:8] == SIGNATURE, "no PNG signature"
    found, at = [], 8
    while at + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if at + 12 + length > len(data):
            break
        body = data[at + 8:at + 8 + length]
        crc, = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert crc == zlib.crc32(kind + body), f"bad CRC in {kind}"
        found.append((kind.decode("ascii"), body))
        at += 12 + length
    assert at == len(data), "a chunk cut short"
    return found


def first_difference(got, wanted, width):
    for i, (a, b) in enumerate(zip(got, wanted)):
        if a != b:
            return f"pixel ({i % width}, {i // width}) is {a}, not {b}"
    return f"{len(got)} pixels, not {len(wanted)}"


def same_pixels(image, fx, rows=None):
    rows = fx["height"] if rows is None else rows
    got = list(image.convert("RGB").crop((0, 0, fx["width"], rows)).getdata())
    wanted = fx["pixels"][:fx["width"] * rows]
    assert got == wanted, first_difference(got, wanted, fx["width"])


PNG_TYPE = {"rgb": lambda planes: (8, 2), "palette": lambda planes: (DEPTH[planes], 3),
            "fixed": lambda planes: (DEPTH[planes], 3), "bitmap": lambda planes: (1, 0)}


def texts(fx):
    """What -info says -palette and -png write."""
    depth, colour = PNG_TYPE[fx["out"]](fx["planes"])
    png = {2: "PNG 8-bit RGB", 3: f"PNG {depth}-bit palette", 0: "PNG 1-bit grey"}[colour]
    pnm = {"fixed": "PPM maxval 3", "bitmap": "PBM"}.get(fx["out"], "PPM maxval 255")
    return pnm, png


def pngcheck(data):
    path = os.path.join(WORK, "out.png")
    with open(path, "wb") as f:
        f.write(data)
    checked = subprocess.run([PNGCHECK, "-q", path], capture_output=True, text=True, check=False)
    assert checked.returncode == 0, checked.stdout


def check_png(fx, path):
    done = run(GEMCONV, "-png", path)
    assert (done.returncode, done.stderr) == (0, b""), (done.returncode, done.stderr)
    pngcheck(done.stdout)
    kinds = [kind for kind, _ in chunks(done.stdout)]
    assert kinds[0] == "IHDR" and kinds[-1] == "IEND", kinds
    width, height, depth, colour = struct.unpack(">IIBB", chunks(done.stdout)[0][1][:10])
    assert (width, height) == (fx["width"], fx["height"]), (width, height)
    assert (depth, colour) == PNG_TYPE[fx["out"]](fx["planes"]), f"PNG depth {depth}, colour type {colour}"
    same_pixels(Image.open(io.BytesIO(done.stdout)), fx)


def check_pnm(fx, path):
    done = run(GEMCONV, "-palette", path)
    assert (done.returncode, done.stderr) == (0, b""), (done.returncode, done.stderr)
    fields, raster = pnm_header(done.stdout)
    size = [str(fx["width"]), str(fx["height"])]
    wanted = {"bitmap": ["P4", *size], "fixed": ["P6", *size, "3"]}.get(fx["out"], ["P6", *size, "255"])
    assert fields == wanted, fields
    row = (fx["width"] + 7) // 8 if fields[0] == "P4" else 3 * fx["width"]
    assert len(done.stdout) == raster + row * fx["height"], len(done.stdout)
    same_pixels(Image.open(io.BytesIO(done.stdout)), fx)


def default_text(path):
    """What -info says the default output does with the file: its kind, or how it fails."""
    done = run(GEMCONV, path)
    if done.returncode != 0 and done.stdout == b"":
        return f"fails ({message_of(done)})"
    return "PBM" if done.stdout.startswith(b"P4") else "PPM maxval 3"


ANY = None  # in an -info line: any text up to the next semicolon


def check_line(line, parts):
    """-info's `line` is `parts`, texts and ANY, and a newline."""
    pattern = "".join("[^;]*" if part is ANY else re.escape(part) for part in parts) + "\n"
    wanted = "".join("..." if part is ANY else part for part in parts)
    assert re.fullmatch(pattern, line), f"-info wrote\n    {line.rstrip()}\n  not\n    {wanted}"


def plural(count, word):
    return f"{count} {word}{'' if count == 1 else 's'}"


def facts(fx, path, kind):
    """-info's line up to the palette: name, kind, version, header, planes, size, pixel size
    (278 microns in the TIMG fixtures), pattern length."""
    timg = fx["data"][16:20] == b"TIMG"
    microns = "278 x 278 um (91.4 x 91.4 dpi)" if timg else "85 x 85 um (298.8 x 298.8 dpi)"
    return [f"{path}: ", *kind, f", version {fx['version']}, header {fx['header']} words, "
            f"{plural(fx['planes'], 'plane')}, {fx['width']} x {fx['height']}, pixels {microns}, "
            f"pattern length {fx['patlen']}, "]


def readings(fx, path, end):
    """-info's line from the palette on: the palette, what each reading writes, `end`."""
    pnm, png = texts(fx)
    return [fx["palette"], f"; gemconv: {default_text(path)}, -palette: {pnm}, -png: {png}; {end}"]


def split_kind(kind):
    word, variant = re.fullmatch(r"(.*?)(?: \((.*)\))?", kind).groups()
    return word, variant


def check_json(path, status, wanted):
    done = run(GEMCONV, "-json", path)
    assert done.returncode == status, f"-json: status {done.returncode}"
    got = json.loads(done.stdout)
    wrong = {key: got.get(key, "(absent)") for key, value in wanted.items()
             if got.get(key, "(absent)") != value}
    assert not wrong, f"-json has {wrong}"


def check_info(fx, path):
    clipped = fx["clipped"]
    end = f"{plural(clipped, 'record')} clipped at a line end" if clipped else "ok"
    done = run(GEMCONV, "-info", path)
    assert done.returncode == 0 and done.stderr == b"", (done.returncode, done.stderr, done.stdout)
    check_line(done.stdout.decode(), facts(fx, path, [fx["kind"]]) + readings(fx, path, end))
    word, variant = split_kind(fx["kind"])
    pnm, png = texts(fx)
    check_json(path, 0, dict(kind=word, variant=variant, version=fx["version"], header_words=fx["header"],
                             planes=fx["planes"], width=fx["width"], height=fx["height"], ok=True,
                             message=None, clipped=clipped, row=fx["height"], palette={"writes": pnm},
                             png={"writes": png}))


def check_cut(fx, path):
    """Rows before the end written, the one message, status 1; the PNG whole, those rows as they
    are and the rest transparent (true colour: RGBA)."""
    rows = fx["rows"]
    pnm = run(GEMCONV, "-palette", path)
    assert pnm.returncode == 1 and message_of(pnm) == EOF_MESSAGE, (pnm.returncode, pnm.stderr)
    fields, raster = pnm_header(pnm.stdout)
    assert fields == ["P6", str(fx["width"]), str(fx["height"]), "255"], fields
    assert len(pnm.stdout) == raster + 3 * fx["width"] * rows, f"{len(pnm.stdout) - raster} bytes of rows"
    pixels = pnm.stdout[raster:]
    got = [tuple(pixels[i:i + 3]) for i in range(0, len(pixels), 3)]
    assert got == fx["pixels"], first_difference(got, fx["pixels"], fx["width"])
    png = run(GEMCONV, "-png", path)
    assert png.returncode == 1 and png.stderr == pnm.stderr, (png.returncode, png.stderr)
    kinds = [kind for kind, _ in chunks(png.stdout)]
    assert kinds[-1] == "IEND" and "IDAT" in kinds, kinds
    image = Image.open(io.BytesIO(png.stdout))
    image.load()
    assert image.mode == "RGBA" and image.size == (fx["width"], fx["height"]), image
    same_pixels(image, fx, rows)
    alpha = list(image.getdata(3))
    split = fx["width"] * rows
    assert set(alpha[:split]) == {255} and set(alpha[split:]) <= {0}, "opaque rows, then none"
    done = run(GEMCONV, "-info", path)
    assert done.returncode == 1, done.returncode
    end = f"{EOF_MESSAGE} at row {rows}, byte {len(fx['data'])}"
    check_line(done.stdout.decode(), facts(fx, path, [fx["kind"]]) + readings(fx, path, end))


def check_refusal(fx, path):
    """-palette and -png refuse before writing, with the message; -info keeps the header's
    facts and says so; where every reading refuses, the line ends with the message."""
    message = fx["message"]
    for option in ("-palette", "-png"):
        done = run(GEMCONV, option, path)
        assert (done.returncode, done.stdout) == (1, b""), (option, done.returncode, done.stdout[:20])
        assert message_of(done) == message, (option, done.stderr)
    done = run(GEMCONV, "-info", path)
    line = done.stdout.decode()
    if fx["word"] is None:  # a header of no kind, as today
        assert line == f"{path}: not a GEM image: {message}\n", line
        return
    version, header_words, planes, _, _, _, width, height = struct.unpack(">8H", fx["data"][:16])
    every = default_text(path).startswith("fails")
    check_line(line, [f"{path}: {fx['word']}", ANY,
                      f", version {version}, header {header_words} words, {plural(planes, 'plane')}, "
                      f"{width} x {height}, ", ANY, f"; gemconv: {default_text(path)}, -palette: fails "
                      f"({message}), -png: fails ({message}); ",
                      f"{message} at row 0, byte " if every else ANY, ANY])
    if every:
        assert done.returncode == 1, done.returncode
        check_json(path, 1, dict(kind=fx["word"], ok=False, message=message, planes=planes, width=width,
                                 height=height, row=0, palette={"fails": message}))


def peak_memory(*args):
    """The run's status, standard error and first bytes of output, and its peak resident
    memory in bytes, measured by peak_rss (None without it)."""
    if PEAK_RSS == "-":
        done = run(GEMCONV, *args)
        return done.returncode, done.stderr, done.stdout[:64], None
    done = run([PEAK_RSS, *GEMCONV], *args)
    stderr, _, kib = done.stderr.rstrip(b"\n").rpartition(b"\n")
    assert kib.isdigit(), f"peak_rss said {done.stderr}"
    return done.returncode, stderr + b"\n" if stderr else b"", done.stdout[:64], int(kib) * 1024


def check_huge(fx, path):
    for option in ("-palette", "-png"):
        status, stderr, stdout, memory = peak_memory(option, path)
        assert (status, stderr) == (1, f"gemconv: {EOF_MESSAGE}\n".encode()), (option, status, stderr)
        if option == "-palette":
            wanted = (f"{fx['magic']}\n32767 32767\n" if fx["magic"] == "P4" else
                      f"P6\n{struct.unpack('>H', fx['data'][12:14])[0]} 32767\n255\n")
            assert stdout == wanted.encode(), stdout
        else:
            assert stdout.startswith(SIGNATURE), stdout
        assert memory is None or memory < HUGE_MEMORY, f"{option}: {memory >> 20} MiB"
    done = run(GEMCONV, "-info", path)
    assert done.stdout.decode().endswith(f"; {EOF_MESSAGE} at row 0, byte {len(fx['data'])}\n"), done.stdout


def check_classic(fx, path):
    done = run(GEMCONV, path)
    message = message_of(done) if done.stderr else ""
    header_text = ""
    if done.stdout[:1] == b"P":
        fields, _ = pnm_header(done.stdout)
        header_text = " ".join(fields)
    got = (done.returncode, message, header_text, len(done.stdout))
    assert fx["name"] in CLASSIC, f"{got}, and no line in the table"
    assert got == CLASSIC[fx["name"]], f"{got}, not {CLASSIC[fx['name']]}"


def stored_checks(fx):
    group = fx["group"]
    if group == "refusal":
        return [("refused", check_refusal)]
    if group == "huge":
        # Their whole PNGs of a billion transparent pixels take minutes under an emulator.
        if os.environ.get("VARIANTS_NO_HUGE") == "1":
            return []
        return [("huge", check_huge)]
    if "rows" in fx:
        return [("cut", check_cut)]
    return [("png", check_png), ("pnm", check_pnm), ("info", check_info)]


def main():
    global WORK, PNGCHECK, PEAK_RSS, GEMCONV
    split = sys.argv.index("--")
    part, WORK, PNGCHECK, PEAK_RSS = sys.argv[1:split]
    GEMCONV = sys.argv[split + 1:]
    os.makedirs(WORK, exist_ok=True)
    fixtures = all_fixtures()
    names = [fx["name"] for fx in fixtures]
    assert len(set(names)) == len(names), "two fixtures of one name"
    cases, failures = 0, []
    for fx in fixtures:
        path = write(fx)
        checks = [("default", check_classic)] if part == "classic" else stored_checks(fx)
        for what, check in checks:
            cases += 1
            try:
                check(fx, path)
            except AssertionError as error:
                failures.append(f"{fx['name']} {what}: {error}")
            except Exception as error:  # output no reader takes, say: the case fails, the rest go on
                failures.append(f"{fx['name']} {what}: {type(error).__name__}: {error}")
    if part == "classic":
        missing = sorted(set(CLASSIC) - set(names))
        if missing:
            failures.append(f"the default output's table has no fixture for {missing}")
    if part == "stored" and PEAK_RSS == "-":
        print("left out: the memory of the huge headers, which peak_rss measures, is not measured here")
    groups = sorted({fx["group"] for fx in fixtures})
    for failure in failures:
        print(f"FAIL {failure}")
    print(f"{part}: {cases - len(failures)} of {cases} cases passed, over {len(fixtures)} fixtures "
          f"({', '.join(groups)})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
