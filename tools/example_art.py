#!/usr/bin/env python3
"""Writes the example game's pictures.

    example_art.py FOLDER

background.png  512 x 272: a night sky over a green ground (a full-screen
                picture: the engine cuts it in two textures)
ship.png        32 x 32: a yellow arrow on transparent pixels
fonts/hud.met   a 5 x 7 pixel font of the digits, "SCORE:" and space
fonts/hud_page.png  its page: white glyphs in 8 x 8 cells, 16 a row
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


# 5 x 7 glyphs, one string a row, "#" lit.
GLYPHS = {
    "0": [".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."],
    "1": ["..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "2": [".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"],
    "3": ["####.", "....#", "....#", ".###.", "....#", "....#", "####."],
    "4": ["...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."],
    "5": ["#####", "#....", "####.", "....#", "....#", "#...#", ".###."],
    "6": [".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."],
    "7": ["#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."],
    "8": [".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."],
    "9": [".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "C": [".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    ":": [".....", "..#..", "..#..", ".....", "..#..", "..#..", "....."],
    " ": [".....", ".....", ".....", ".....", ".....", ".....", "....."],
}
CELL = 8
PAGE_W, PAGE_H = 128, 16


def fontPage(x, y):
    order = list(GLYPHS)
    index = (y // CELL) * (PAGE_W // CELL) + x // CELL
    gx, gy = x % CELL - 1, y % CELL
    if index >= len(order) or not (0 <= gx < 5 and gy < 7):
        return (255, 255, 255, 0)
    return (255, 255, 255, 255 if GLYPHS[order[index]][gy][gx] == "#" else 0)


def fontMetrics():
    # METRICS1: the page's name, the baseline, then "code left top right
    # bottom" a glyph, in page pixels.
    lines = ["METRICS1", "hud_page", "7"]
    for i, glyph in enumerate(GLYPHS):
        left, top = (i % (PAGE_W // CELL)) * CELL, (i // (PAGE_W // CELL)) * CELL
        lines.append("%d %d %d %d %d" % (ord(glyph), left, top, left + CELL - 1, top + CELL))
    return ("\n".join(lines) + "\n").encode()


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    os.makedirs(sys.argv[1], exist_ok=True)
    os.makedirs(os.path.join(sys.argv[1], "fonts"), exist_ok=True)
    for name, data in (("background.png", png(512, 272, sky)), ("ship.png", png(32, 32, ship)),
                       ("fonts/hud.met", fontMetrics()), ("fonts/hud_page.png", png(PAGE_W, PAGE_H, fontPage))):
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
