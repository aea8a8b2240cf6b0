#!/usr/bin/env python3
"""Writes the bitmap-font fixture "blocks": a ".met" file (METRICS1) and its
page, a white 32 x 16 PNG, so that every glyph draws as a solid block of the
brush's colour.

    python3 tools/gen_fonts.py [output-folder ...]

METRICS1 layout: the page's name, the baseline in pixels, then one line per
glyph "code left top right bottom" in page pixels. The glyphs here: "A" and
"B" 8 x 16 (width ratio 0.5 of the height), space 4 x 16 (0.25).
"""

import os
import struct
import sys
import zlib
from usage import answerHelp

PAGE_W, PAGE_H = 32, 16
GLYPHS = [(65, 0, 0, 8, 16), (66, 8, 0, 16, 16), (32, 16, 0, 20, 16)]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def white_png(w, h):
    rows = b"".join(b"\0" + b"\xff\xff\xff\xff" * w for _ in range(h))
    header = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def metrics():
    lines = ["METRICS1", "blocks_page", "0"] + ["%d %d %d %d %d" % g for g in GLYPHS]
    return ("\n".join(lines) + "\n").encode()


def main():
    answerHelp(__doc__)
    here = os.path.dirname(os.path.abspath(__file__))
    outs = sys.argv[1:] or [os.path.join(here, "..", "tests", "fixtures", "games", "drawables", "data", "fonts")]
    for out in outs:
        os.makedirs(out, exist_ok=True)
        with open(os.path.join(out, "blocks.met"), "wb") as f:
            f.write(metrics())
        with open(os.path.join(out, "blocks_page.png"), "wb") as f:
            f.write(white_png(PAGE_W, PAGE_H))


if __name__ == "__main__":
    main()
