#!/usr/bin/env python3
"""Writes the PNG pictures the image tests draw.

    image_fixtures.py FOLDER [NAME ...]   (all pictures, or only those named)

quad.png     64 x 32: red, green on top; blue, white below
coded.png    512 x 272: each pixel names itself: red = column & 255,
             green = row & 255, blue = (column >> 8) + 2 * (row >> 8)
quad8.png    quad.png as a palette picture
odd.png      100 x 100 grey: sides that are not powers of two
broken.png   a PNG signature and nothing after it
dots.png     2 x 2 opaque: red, green on top; blue, white below
sparse.png   8 x 8: the 5 x 5 block at the top left opaque, the rest clear
red100.png   8 x 8 of (100, 0, 0)
red200.png   2 x 2 of (200, 0, 0)
"""
import os
import struct
import sys
import zlib
from usage import answerHelp


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, pixel):
    """An RGBA PNG; pixel(x, y) gives (r, g, b, a). Rows use the Sub filter,
    which keeps the coded picture small."""
    rows = bytearray()
    for y in range(height):
        raw = b"".join(bytes(pixel(x, y)) for x in range(width))
        rows.append(1)
        rows += bytes(raw[i] if i < 4 else (raw[i] - raw[i - 4]) & 0xFF for i in range(len(raw)))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
            chunk(b"IEND", b""))


def palettePng(width, height, palette, index):
    """A palette PNG (8 bits an index); palette: (r, g, b) entries."""
    rows = b"".join(b"\0" + bytes(index(x, y) for x in range(width)) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", b"".join(bytes(c) for c in palette)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def quad(x, y):
    if y < 16:
        return (255, 0, 0, 255) if x < 32 else (0, 255, 0, 255)
    return (0, 0, 255, 255) if x < 32 else (255, 255, 255, 255)


def coded(x, y):
    return (x & 255, y & 255, (x >> 8) + 2 * (y >> 8), 255)


PICTURES = {
    "quad.png": lambda: png(64, 32, quad),
    "quad8.png": lambda: palettePng(64, 32, [quad(x, y)[:3] for x, y in ((0, 0), (32, 0), (0, 16), (32, 16))],
                                    lambda x, y: (x >= 32) + 2 * (y >= 16)),
    "coded.png": lambda: png(512, 272, coded),
    "odd.png": lambda: png(100, 100, lambda x, y: (128, 128, 128, 255)),
    "broken.png": lambda: b"\x89PNG\r\n\x1a\n",
    "dots.png": lambda: png(2, 2, lambda x, y: quad(32 * x, 16 * y)),
    "sparse.png": lambda: png(8, 8, lambda x, y: (x * 30, y * 30, 200, 255) if x < 5 and y < 5 else (0, 0, 0, 0)),
    "red100.png": lambda: png(8, 8, lambda x, y: (100, 0, 0, 255)),
    "red200.png": lambda: png(2, 2, lambda x, y: (200, 0, 0, 255)),
}


def writeAll(pictures, usage):
    """Writes the pictures (all, or those named after the folder) into the folder named on the command line."""
    if len(sys.argv) < 2 or any(n not in pictures for n in sys.argv[2:]):
        sys.stderr.write(usage)
        return 2
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, make in pictures.items():
        if len(sys.argv) > 2 and name not in sys.argv[2:]:
            continue
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(make())
    return 0


def main():
    answerHelp(__doc__)
    return writeAll(PICTURES, __doc__)


if __name__ == "__main__":
    sys.exit(main())
