#!/usr/bin/env python3
"""The cost of making a vantor.Image of a PNG already in the cache, beside
pygame's pygame.image.load(...).convert_alpha() of the same file, run in
turns in this one run; each the median microseconds per image of batches
of 1,000.

    image_bench.py VANTOR GAME_FOLDER [PYTHON]

PYTHON is the interpreter that has pygame (Debian's python3-pygame:
/usr/bin/python3 by default).
"""
import os
import statistics
import subprocess
import sys

ROUNDS = 5
BATCHES = 10
PNG = "data/ship.png"

PYGAME = r"""
import os, sys, time
os.environ["SDL_VIDEODRIVER"] = "dummy"
os.environ["PYGAME_HIDE_SUPPORT_PROMPT"] = "1"
import pygame
pygame.display.init()
pygame.display.set_mode((480, 272))
path, batches = sys.argv[1], int(sys.argv[2])
load = pygame.image.load
clock = time.perf_counter
times = []
for _ in range(batches + 1):
    t0 = clock()
    images = [load(path).convert_alpha() for _ in range(1000)]
    times.append((clock() - t0) / 1000)
    del images
times = sorted(times[1:])
print("IMAGE US %.3f" % (times[len(times) // 2] * 1e6))
"""


def figure(output, who):
    for line in output.splitlines():
        if line.startswith("IMAGE US "):
            return float(line.split()[2])
    sys.exit("image bench: %s printed no figure:\n%s" % (who, output[-2000:]))


def vantorImage(vantor, game):
    env = dict(os.environ, VANTOR_VIDEO="headless", VANTOR_VBLANK="fast", VANTOR_AUDIO="null", VANTOR_GPI="0x40",
               VANTOR_HOST0_DIR=os.path.abspath(game), VANTOR_DISC0_DIR="/nonexistent", VANTOR_MS0_DIR="/nonexistent")
    run = subprocess.run([vantor, PNG, str(BATCHES)], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True)
    if run.returncode != 0:
        sys.exit("image bench: vantor ended with status %d:\n%s" % (run.returncode, run.stdout[-2000:]))
    return figure(run.stdout, "vantor")


def pygameImage(python, game):
    run = subprocess.run([python, "-c", PYGAME, os.path.join(game, PNG), str(BATCHES)], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0:
        return None
    return figure(run.stdout, "pygame")


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    python = sys.argv[3] if len(sys.argv) == 4 else "/usr/bin/python3"
    ours, theirs = [], []
    for _ in range(ROUNDS):
        ours.append(vantorImage(sys.argv[1], sys.argv[2]))
        mine = pygameImage(python, sys.argv[2])
        if mine is not None:
            theirs.append(mine)
    us = statistics.median(ours)
    if not theirs:
        print("image making (32 x 32 PNG in the cache): %.2f us an image; pygame not found (%s)" % (us, python))
        return
    them = statistics.median(theirs)
    print("image making (32 x 32 PNG in the cache): %.2f us an image, pygame load + convert_alpha %.2f us: %.2f x "
          "pygame (median of %d turns)" % (us, them, us / them, ROUNDS))


if __name__ == "__main__":
    main()
