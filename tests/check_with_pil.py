#!/usr/bin/env python3
"""Reads gemconv's output with an independent PNM reader (PIL) and compares it with the
picture each input is known to hold: the bundled examples, then the real-world files.

usage: check_with_pil.py EXAMPLES_DIR (examples|real-images REAL_IMAGES_DIR (png|no-png))
                         -- GEMCONV...
GEMCONV... is the program, after an emulator where it needs one; no-png leaves PNG out, for a
build without it. Exits 77 (skipped) when the
real-world folder is absent, saying why.
"""
import io
import os
import sys

from PIL import Image

from checks_common import run


def convert(gemconv, path, *options):
    done = run(gemconv, *options, path)
    assert done.returncode == 0 and done.stderr == b"", (path, done.returncode, done.stderr)
    return Image.open(io.BytesIO(done.stdout))


def check_examples(gemconv, folder):
    sys.path.insert(0, folder)
    import make_examples  # the generator knows what each example encodes

    for name, (data, width, height, pixels, shown_with, maxval) in make_examples.examples().items():
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            assert f.read() == data, f"{name} differs from what make_examples.py makes"
        for options in (shown_with, shown_with + ("-plain",)):
            image = convert(gemconv, path, *options)
            assert image.size == (width, height), (name, options, image.size)
            if image.mode == "1":
                got = [[1 if image.getpixel((x, y)) else 0 for x in range(width)]
                       for y in range(height)]
            else:
                assert image.mode == "RGB", image.mode
                # PIL scales samples to 0-255: maxval 3 gives 0, 85, 170, 255.
                scale = 255 // maxval
                got = [[tuple(v // scale for v in image.getpixel((x, y))) for x in range(width)]
                       for y in range(height)]
            assert got == pixels, f"{name} {options}: pixels differ"
        print(f"ok {name}: {width} x {height}, raw and plain {' '.join(shown_with)}")


def rows(image):
    image = image.convert("L")
    return [image.crop((0, y, image.width, y + 1)).tobytes() for y in range(image.height)]


def check_real_images(gemconv, folder, png):
    # grafprog.png is the same picture pixel for pixel.
    ours = rows(convert(gemconv, os.path.join(folder, "grafprog.img")))
    assert ours == rows(Image.open(os.path.join(folder, "grafprog.png"))), "grafprog differs"
    print(f"ok grafprog.img: {len(ours)} rows identical")

    # tiger.png is stretched vertically: each of its rows is the nearest of our rows, either
    # neighbour where the row's centre falls on the boundary between two.
    ours = rows(convert(gemconv, os.path.join(folder, "tiger.img")))
    theirs = rows(Image.open(os.path.join(folder, "tiger.png")))
    assert len(ours[0]) == len(theirs[0]), "tiger widths differ"
    scale = len(ours) / len(theirs)
    for y, row in enumerate(theirs):
        centre = (y + 0.5) * scale
        nearest = {min(len(ours) - 1, int(centre + d)) for d in (-1e-9, 1e-9)}
        assert any(ours[s] == row for s in nearest), f"tiger row {y} matches none of {nearest}"
    print(f"ok tiger.img: {len(theirs)} stretched rows match their nearest of {len(ours)}")

    # Its pixels are 169 x 372 microns: -square writes every row twice, PNM and PNG alike.
    for options in ((), ("-png",)) if png else ((),):
        square = convert(gemconv, os.path.join(folder, "tiger.img"), "-square", *options)
        assert square.size == (384, 304), (options, square.size)
        assert rows(square) == [row for row in ours for _ in range(2)], ("tiger -square", options)
    print("ok tiger.img -square: 384 x 304, every row twice")


def main():
    split = sys.argv.index("--")
    examples, which, *rest = sys.argv[1:split]
    gemconv = sys.argv[split + 1:]
    if which == "examples":
        check_examples(gemconv, examples)
        return 0
    folder = rest[0]
    if not os.path.isdir(folder):
        print(f"skipped: the real-world images folder {folder} is absent "
              "(set GEMCONV_REAL_IMAGES to where it is)")
        return 77
    check_real_images(gemconv, folder, rest[1] == "png")
    return 0


if __name__ == "__main__":
    sys.exit(main())
