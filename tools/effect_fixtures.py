#!/usr/bin/env python3
"""Writes the pictures of the screen-effect script tests.

    effect_fixtures.py FOLDER

red.png      64 x 64 opaque red
white.png    100 x 100 opaque white
halves.png   64 x 32: red on the left half, green on the right; the top
             8 rows of the left half are blue (no symmetry)
edges.png    512 x 272, a full-screen background: blue, its 16 columns on
             each side red (the columns a centred one keeps off the screen)
stamp.png    8 x 8: a transparent border round 6 x 6 opaque green; the
             random-bitmap picture (packed into a ".fat" by vantor-fatmake)
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from image_fixtures import png, writeAll  # noqa: E402
from usage import answerHelp  # noqa: E402


def halves(x, y):
    if x < 32:
        return (0, 0, 255, 255) if y < 8 else (255, 0, 0, 255)
    return (0, 255, 0, 255)


PICTURES = {
    "red.png": lambda: png(64, 64, lambda x, y: (255, 0, 0, 255)),
    "white.png": lambda: png(100, 100, lambda x, y: (255, 255, 255, 255)),
    "halves.png": lambda: png(64, 32, halves),
    "edges.png": lambda: png(512, 272, lambda x, y: (255, 0, 0, 255) if x < 16 or x >= 496 else (0, 0, 255, 255)),
    "stamp.png": lambda: png(8, 8, lambda x, y: (0, 255, 0, 255) if 0 < x < 7 and 0 < y < 7 else (255, 0, 255, 0)),
}


def main():
    answerHelp(__doc__)
    return writeAll(PICTURES, __doc__)


if __name__ == "__main__":
    sys.exit(main())
