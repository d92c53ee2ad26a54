#!/usr/bin/env python3
"""Makes the bundled example GEM images and knows the picture each one encodes.

Each picture is drawn as bit planes; every scan line is then encoded with the record kind
chosen for its band (solid runs, pattern runs, bit strings, a vertical repeat), checking that
the record really encodes the bytes it stands for. `python3 make_examples.py DIR` writes
mono.img and colour.img into DIR; tests import `examples()` for the expected pixels.
"""
import struct
import sys

# (red, green, blue) for palette index s0 + 2*s1 + 4*s2 + 8*s3, s = 1 where a plane's bit is set.
PALETTE = [(3, 3, 3), (3, 0, 0), (0, 3, 0), (3, 3, 0), (0, 0, 3), (3, 0, 3), (0, 3, 3), (2, 2, 2),
           (1, 1, 1), (2, 0, 0), (0, 2, 0), (2, 2, 0), (0, 0, 2), (2, 0, 2), (0, 2, 2), (0, 0, 0)]


def header(planes, width, height, pattern_length, palette=()):
    """The eight words, then an XIMG palette (red, green, blue 0-1000 per entry) if given."""
    if not palette:
        return struct.pack(">8h", 1, 8, planes, pattern_length, 85, 85, width, height)
    words = [v for rgb in palette for v in rgb]
    return (struct.pack(">8h", 1, 11 + len(words), planes, pattern_length, 85, 85, width, height)
            + b"XIMG" + struct.pack(f">{1 + len(words)}h", 0, *words))


def solid(line):
    """Solid runs: the line must be whole bytes of 0x00 or 0xFF."""
    out, i = bytearray(), 0
    while i < len(line):
        assert line[i] in (0x00, 0xFF)
        n = 1
        while i + n < len(line) and line[i + n] == line[i] and n < 127:
            n += 1
        out.append((0x80 if line[i] == 0xFF else 0) | n)
        i += n
    return bytes(out)


def pattern(line, length):
    """One pattern run: the line must repeat its first `length` bytes."""
    copies = len(line) // length
    assert line == line[:length] * copies and 0 < copies < 256
    return bytes([0, copies]) + line[:length]


def bits(line):
    """Bit strings of at most 255 bytes."""
    out = bytearray()
    for start in range(0, len(line), 255):
        part = line[start:start + 255]
        out += bytes([0x80, len(part)]) + part
    return bytes(out)


def repeat(count):
    return bytes([0, 0, 0xFF, count])


def line_bytes(row_bits):
    """Plane rows are drawn over the padded line length, a multiple of 8."""
    assert len(row_bits) % 8 == 0
    return bytes(sum(b << (7 - k) for k, b in enumerate(row_bits[i:i + 8]))
                 for i in range(0, len(row_bits), 8))


def encode(planes, width, bands, pattern_length):
    """bands: (first row, rows, record kind, vertical repeat); the repeat covers the band."""
    out = bytearray()
    for first, rows, kind, repeated in bands:
        for y in range(first, first + rows, rows if repeated else 1):
            if repeated:
                out += repeat(rows)
            for plane in planes:
                line = line_bytes(plane[y])
                out += {"solid": solid, "bits": bits,
                        "pattern": lambda l: pattern(l, pattern_length)}[kind](line)
    return bytes(out)


def mono():
    """60 x 48 (padded to 64), one plane: a black band, a checkerboard, a diagonal, halves."""
    width, height, padded = 60, 48, 64
    plane = []
    for y in range(height):
        if y < 8:
            row = [1] * padded
        elif y < 24:
            row = [(x + y) % 2 for x in range(padded)]
        elif y < 40:
            row = [1 if abs(x - 2 * (y - 24) - 14) < 4 else 0 for x in range(padded)]
        else:
            row = [0] * 32 + [1] * (padded - 32)
        plane.append(row)
    bands = [(0, 8, "solid", True), (8, 16, "pattern", False), (24, 16, "bits", False),
             (40, 8, "bits", True)]
    data = header(1, width, height, 1) + encode([plane], width, bands, 1)
    pixels = [[0 if b else 1 for b in row[:width]] for row in plane]  # PIL "1": 0 is black
    return data, width, height, pixels, (), 1


def colour():
    """128 x 64, four planes: sixteen palette bars, dithered stripes, a bit-string gradient."""
    width, height = 128, 64
    planes = [[], [], [], []]
    for y in range(height):
        for p in range(4):
            if y < 32:
                row = [(x // 8) >> p & 1 for x in range(width)]
            elif y < 48:
                row = [((x + y) % 2 if p == 0 else (x // 2 + y) % 2 if p == 1 else
                        0 if p == 2 else (x // 4) % 2) for x in range(width)]
            else:
                row = [((x * (y - 47)) // 16 >> p) & 1 for x in range(width)]
            planes[p].append(row)
    bands = [(0, 32, "solid", True), (32, 16, "pattern", False), (48, 16, "bits", False)]
    data = header(4, width, height, 2) + encode(planes, width, bands, 2)
    pixels = [[PALETTE[sum(planes[p][y][x] << p for p in range(4))] for x in range(width)]
              for y in range(height)]
    return data, width, height, pixels, (), 3


# A stored palette of earth and sky: browns, ochres, greys, then blues (0-1000 a sample).
XIMG_PALETTE = [(1000, 1000, 1000), (0, 0, 0), (380, 220, 110), (560, 340, 160),
                (720, 500, 250), (860, 690, 380), (300, 300, 300), (500, 500, 500),
                (700, 700, 700), (150, 90, 40), (200, 380, 640), (330, 520, 780),
                (500, 680, 900), (650, 800, 960), (820, 120, 80), (999, 501, 2)]


def ximg():
    """128 x 64, four planes with a stored palette: a sky of blues over brown hills, a grey
    dithered band and every colour as a bar; shown as drawn with -palette."""
    width, height = 128, 64
    index = []
    for y in range(height):
        if y < 40:
            row = []
            for x in range(width):
                ground = 28 + abs((x % 64) - 32) // 3
                if y < ground:
                    row.append(10 + min(3, y // 8))  # sky, lightening downwards
                else:
                    row.append(2 + (x // 8 + y // 4) % 4)  # hills in four browns
        elif y < 48:
            row = [6 + (x + y) % 3 for x in range(width)]  # dithered greys
        else:
            row = [x // 8 for x in range(width)]  # all sixteen as bars
        index.append(row)
    planes = [[[index[y][x] >> p & 1 for x in range(width)] for y in range(height)]
              for p in range(4)]
    bands = [(0, 40, "bits", False), (40, 8, "bits", False), (48, 16, "solid", True)]
    data = header(4, width, height, 1, XIMG_PALETTE) + encode(planes, width, bands, 1)
    colours = [tuple((v * 255 + 500) // 1000 for v in rgb) for rgb in XIMG_PALETTE]
    pixels = [[colours[index[y][x]] for x in range(width)] for y in range(height)]
    return data, width, height, pixels, ("-palette",), 255


def examples():
    """name -> (file bytes, width, height, expected pixels as PIL reports them before scaling,
    the options that show them, maxval)."""
    return {"mono.img": mono(), "colour.img": colour(), "ximg.img": ximg()}


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    for name, (data, *_rest) in examples().items():
        with open(f"{folder}/{name}", "wb") as f:
            f.write(data)
