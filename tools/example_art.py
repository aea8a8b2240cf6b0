#!/usr/bin/env python3
"""Writes the example game's pictures.

    example_art.py FOLDER

background.png  512 x 272: a night sky over a green ground (a full-screen
                picture: the engine cuts it in two textures)
ship.png        32 x 32: a yellow arrow on transparent pixels
"""
import os
import sys

from image_fixtures import png


def sky(x, y):
    if y >= 224:
        return (40, 120 + (x // 8 + y) % 2 * 20, 50, 255)
    if (x * 7 + y * 13) % 331 == 0:
        return (255, 255, 230, 255)
    return (10, 10 + y // 4, 40 + y // 2, 255)


def ship(x, y):
    # An arrow pointing up: the triangle with its tip at the top centre.
    inside = abs(x - 15.5) <= (y + 1) / 2.0 and y < 28
    return (250, 210, 40, 255) if inside else (0, 0, 0, 0)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, data in (("background.png", png(512, 272, sky)), ("ship.png", png(32, 32, ship))):
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
