"""One small GEM image of each kind the era's programs wrote, for the clients' tests: the worked
examples of the kinds, built here from their header words and record bytes. Each client's test
opens them and compares what it shows with PIL's reading of `gemconv -png`.

KINDS maps a name to a Kind: the file's bytes, the Pillow mode the plugin opens it in, and the
variant and palette kind the library reads it as (enum gemimg_variant and enum
gemimg_palette_kind, as the Python module names them).
`python3 gem_kinds.py FOLDER` writes each as FOLDER/NAME.img (for the web page's test).
"""
import collections
import os
import sys

Kind = collections.namedtuple("Kind", "data mode variant palette_kind")


def words(*values):
    return b"".join(v.to_bytes(2, "big") for v in values)


def tag(text):
    return text.encode("ascii")


def ximg_levels(*colours):
    return words(*(v for colour in colours for v in colour))


# Plane lines of two planes, pixel x of value x % 4 (8 pixels).
TWO_PLANES = bytes.fromhex("800155" "800133")
# Sixteen ST colour words: the eight ST greys twice (no STe bit).
ST_GREYS = words(*([0x111 * n for n in range(8)] * 2))
# Four planes of 16 pixels, pixel x of value x.
SIXTEEN_VALUES = bytes.fromhex("80025555" "80023333" "80020F0F" "800200FF")

XIMG = tag("XIMG")

KINDS = {
    # XIMG, 24 planes, lines rounded to 8 (72 bytes of 20 pixels) and to 16 (96 bytes).
    "truecolour24_r8": Kind(
        words(1, 11, 24, 3, 0x55, 0x55, 20, 2) + XIMG + words(0)
        + bytes.fromhex("0014FF0000" "0C") * 2, "RGB", "ximg_true_colour", "none"),
    "truecolour24_r16": Kind(
        words(1, 11, 24, 3, 0x55, 0x55, 20, 2) + XIMG + words(0)
        + bytes.fromhex("0014FF0000" "24") * 2, "RGB", "ximg_true_colour", "none"),
    # The STTT tag with sixteen colour words, every nibble 0 to 15: an STe palette.
    "st_tag_ste": Kind(
        words(1, 27, 4, 2, 0x55, 0x55, 16, 1) + tag("STTT") + words(16)
        + words(*(0x111 * n for n in range(16))) + SIXTEEN_VALUES, "P", "st_tag", "ste"),
    # The 25-word header, word 8 0x0080, ST levels.
    "st_header": Kind(
        words(1, 25, 4, 2, 0x55, 0x55, 16, 1, 0x0080) + ST_GREYS + SIXTEEN_VALUES,
        "P", "st_header", "st"),
    # XIMG of version 2, two planes and four colours.
    "ximg_version2": Kind(
        words(2, 23, 2, 2, 0x55, 0x55, 8, 1) + XIMG + words(0)
        + ximg_levels((1000, 1000, 1000), (1000, 0, 0), (0, 1000, 0), (0, 0, 0)) + TWO_PLANES,
        "P", "ximg", "ximg_1000"),
    # XIMG, 16 planes (RGB565) and 32 planes (x R G B), lines rounded to 8.
    "truecolour16": Kind(
        words(1, 11, 16, 2, 0x55, 0x55, 3, 1) + XIMG + words(0)
        + bytes.fromhex("8006F80007E0001F" "0A"), "RGB", "ximg_true_colour", "none"),
    "truecolour32": Kind(
        words(1, 11, 32, 4, 0x55, 0x55, 2, 1) + XIMG + words(0)
        + bytes.fromhex("800800FF8000000000FF" "18"), "RGB", "ximg_true_colour", "none"),
    # TIMG: 15 bit planes; the second line a copy of the first from one line earlier.
    "timg": Kind(
        words(3, 14, 15, 1, 0x116, 0x116, 8, 2) + tag("TIMG") + words(3, 5, 5, 5)
        + bytes.fromhex("850A00000E"), "RGB", "timg", "none"),
    # The 9-word header, word 8 = 3: blue, green, red bytes, bit-string counts in pixels.
    "nine_word_truecolour": Kind(
        words(1, 9, 1, 3, 0x55, 0x55, 2, 1, 3) + bytes.fromhex("80020000FF00FF00"),
        "RGB", "nine_word_true_colour", "none"),
    # The 9-word header, word 8 = 1 (grey levels, ink sense) and 0 (the fixed colours).
    "nine_word_grey": Kind(
        words(1, 9, 2, 2, 0x55, 0x55, 8, 1, 1) + TWO_PLANES, "L", "nine_word_grey", "grey"),
    "nine_word_colour": Kind(
        words(1, 9, 2, 2, 0x55, 0x55, 8, 1, 0) + TWO_PLANES, "P", "nine_word_colour", "none"),
    # XIMG levels above 1000: all scaled by 1020.
    "ximg_1020": Kind(
        words(1, 23, 2, 1, 0x55, 0x55, 8, 1) + XIMG + words(0)
        + ximg_levels((1020, 1020, 1020), (764, 0, 0), (0, 508, 0), (0, 0, 252)) + TWO_PLANES,
        "P", "ximg", "ximg_1020"),
    # XIMG with 8 planes and no palette: grey levels, ink sense (value 0x40: 191).
    "ximg_grey": Kind(
        words(1, 11, 8, 1, 0x55, 0x55, 8, 1) + XIMG + words(0)
        + bytes.fromhex("0101010101018101"), "L", "ximg_grey", "grey"),
    # A solid run 2 bytes past its one-byte plane line, as some writers end lines: clipped.
    "clipped_run": Kind(
        words(1, 9, 2, 2, 0x55, 0x55, 8, 1, 1) + bytes.fromhex("800155" "83"),
        "L", "nine_word_grey", "grey"),
}


def write_all(folder):
    os.makedirs(folder, exist_ok=True)
    for name, kind in KINDS.items():
        with open(os.path.join(folder, name + ".img"), "wb") as f:
            f.write(kind.data)


if __name__ == "__main__":
    write_all(sys.argv[1])
