#!/usr/bin/env python3
"""Writes the ".bin" curve fixtures: a little-endian int32 segment count, then
eight float32 per segment (x0, y0, x1, y1, x2, y2, x3, y3), y pointing down.

    python3 tools/gen_curves.py [output-folder ...]

Every folder given gets every file (default: the drawables game's data/curves
and the curve reader's fuzz seeds).
"""

import os
import struct
import sys
from usage import answerHelp


def curve(count, segments, tail=b""):
    data = struct.pack("<i", count)
    for seg in segments:
        data += struct.pack("<8f", *seg)
    return data + tail


TWO = [(0, 0, 10, -20, 30, -20, 40, 0), (40, 0, 50, 20, 70, 20, 80, 0)]

FIXTURES = {
    # Two segments: readCP gives them with y negated.
    "two.bin": curve(2, TWO),
    # Claims 2^31 - 1 segments and holds one.
    "huge_count.bin": curve(2**31 - 1, TWO[:1]),
    # Claims two, holds one and half of the second.
    "truncated.bin": curve(2, TWO[:1], struct.pack("<4f", 1, 2, 3, 4)),
    # A count and nothing else; a negative count; an empty file.
    "count_only.bin": curve(3, []),
    "negative.bin": curve(-1, TWO),
    "empty.bin": b"",
}


def main():
    answerHelp(__doc__)
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.join(here, "..")
    outs = sys.argv[1:] or [os.path.join(root, "tests", "fixtures", "games", "drawables", "data", "curves"),
                            os.path.join(root, "fuzz", "corpus", "svgpathloader")]
    for out in outs:
        os.makedirs(out, exist_ok=True)
        for name, data in FIXTURES.items():
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
