"""Times Pillow's Image.open(x).load() of a GEM image through the gemimg plugin against the same
of a PNG of the same picture, in one process, in turns; checks that both give the same pixels;
prints the two medians in seconds and the GEM file's mode.

usage: /usr/bin/python3 bench/pillow_load.py IMG PNG RUNS   (the plugin on PYTHONPATH)
"""
import statistics
import sys
import time

from PIL import Image

import gemimg_pillow  # noqa: F401  (registers the plugin)


def load(path):
    start = time.perf_counter()
    with Image.open(path) as im:
        im.load()
        taken = time.perf_counter() - start
        return taken, im.mode, im


def main():
    img, png, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    _, mode, ours = load(img)
    _, _, theirs = load(png)
    assert ours.tobytes() == theirs.tobytes() and ours.getpalette() == theirs.getpalette(), \
        f"{img} and {png}: other pixels"
    del ours, theirs
    times = ([], [])
    for _ in range(runs):
        for path, taken in zip((img, png), times):
            seconds, _, im = load(path)
            del im
            taken.append(seconds)
    print(statistics.median(times[0]), statistics.median(times[1]), mode)


if __name__ == "__main__":
    main()
