#!/usr/bin/env python3
"""Writes the bitmap-font fixtures: "blocks", a ".met" file (METRICS1) and its
page, a white 32 x 16 PNG, so that every glyph draws as a solid block of the
brush's colour; and "speckle", whose 64 x 16 page holds pixels of every
colour and alpha (0, 255 and in between), so that each glyph sampled at a
new place or size draws differently.

    python3 tools/gen_fonts.py [output-folder ...]

METRICS1 layout: the page's name, the baseline in pixels, then one line per
glyph "code left top right bottom" in page pixels. The glyphs here: "A" and
"B" 8 x 16 (width ratio 0.5 of the height), space 4 x 16 (0.25). Speckle's:
"A" to "H" side by side, 5 to 9 pixels wide and 12 high, space 3 x 12,
baseline 2.
"""

import os
import struct
import sys
import zlib
from usage import answerHelp

PAGE_W, PAGE_H = 32, 16
GLYPHS = [(65, 0, 0, 8, 16), (66, 8, 0, 16, 16), (32, 16, 0, 20, 16)]
SPECKLE_W, SPECKLE_H = 64, 16


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(w, h, rows):
    header = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def white_png(w, h):
    return png(w, h, b"".join(b"\0" + b"\xff\xff\xff\xff" * w for _ in range(h)))


def speckle_png():
    """Pixels from a fixed generator: a third of them clear, a third opaque."""
    state = 12345
    rows = b""
    for _ in range(SPECKLE_H):
        row = b"\0"
        for _ in range(SPECKLE_W):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            r, g, b, a = state & 255, (state >> 8) & 255, (state >> 16) & 255, (state >> 3) & 255
            a = (0, 255, a)[(state >> 24) % 3]
            row += bytes((r, g, b, a))
        rows += row
    return png(SPECKLE_W, SPECKLE_H, rows)


def speckle_glyphs():
    glyphs, left = [], 1
    for n, width in enumerate((5, 9, 6, 8, 7, 5, 9, 6)):
        glyphs.append((65 + n, left, 2, left + width, 14))
        left += width
    return glyphs + [(32, left, 2, left + 3, 14)]


def metrics(page, baseline, glyphs):
    lines = ["METRICS1", page, str(baseline)] + ["%d %d %d %d %d" % g for g in glyphs]
    return ("\n".join(lines) + "\n").encode()


def main():
    answerHelp(__doc__)
    here = os.path.dirname(os.path.abspath(__file__))
    outs = sys.argv[1:] or [os.path.join(here, "..", "tests", "fixtures", "games", "drawables", "data", "fonts")]
    for out in outs:
        os.makedirs(out, exist_ok=True)
        for name, data in (("blocks.met", metrics("blocks_page", 0, GLYPHS)),
                           ("blocks_page.png", white_png(PAGE_W, PAGE_H)),
                           ("speckle.met", metrics("speckle_page", 2, speckle_glyphs())),
                           ("speckle_page.png", speckle_png())):
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
