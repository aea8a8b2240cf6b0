#!/usr/bin/env python3
"""Writes the example game's square: a 16 x 16 RGBA PNG, one colour.

    square_png.py OUTPUT [RRGGBB]
"""
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def square(size, rgb):
    pixel = bytes(rgb) + b"\xff"
    rows = b"".join(b"\0" + pixel * size for _ in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def main():
    if len(sys.argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    colour = sys.argv[2] if len(sys.argv) == 3 else "40c0ff"
    rgb = [int(colour[i:i + 2], 16) for i in (0, 2, 4)]
    with open(sys.argv[1], "wb") as f:
        f.write(square(16, rgb))
    return 0


if __name__ == "__main__":
    sys.exit(main())
