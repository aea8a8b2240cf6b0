#!/usr/bin/env python3
"""The engine's other threads beside the engine thread over frames of about
1 ms and 20 ms, in game time (fast) and in real time; the wall time of waits
in Python on the main thread for threads that sleep on the console's clock,
in game time against real time; then the wall time of an empty frame in
game time beside pygame's fill and flip of a 480 x 272 screen on SDL's dummy
video driver, the two run one after the other, three times (medians and
their ratio).

    threads_bench.py VANTOR GAME_FOLDER
"""
import os
import re
import statistics
import subprocess
import sys

RUNS = 3
FRAMES = 20000
# Debian's interpreter, the one its python3-pygame is for.
DEBIAN_PYTHON = "/usr/bin/python3"

PYGAME = r'''
import os
import sys
import time
os.environ["SDL_VIDEODRIVER"] = "dummy"
os.environ["PYGAME_HIDE_SUPPORT_PROMPT"] = "1"
import pygame
pygame.display.init()
screen = pygame.display.set_mode((480, 272), 0, 32)
fill, flip = screen.fill, pygame.display.flip
frames = int(sys.argv[1])
for _ in range(100):
    fill((0, 0, 0))
    flip()
start = time.perf_counter()
for _ in range(frames):
    fill((0, 0, 0))
    flip()
print("%.2f" % ((time.perf_counter() - start) / frames * 1e6))
'''


def vantor(binary, game, args, vblank):
    """The game's lines about threads."""
    env = dict(os.environ, VANTOR_VIDEO="headless", VANTOR_VBLANK=vblank, VANTOR_AUDIO="null", VANTOR_GPI="0x40",
               VANTOR_HOST0_DIR=os.path.abspath(game), VANTOR_DISC0_DIR="/nonexistent",
               VANTOR_MS0_DIR="/nonexistent")
    run = subprocess.run([binary] + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         timeout=900)
    lines = [m.group(0) for m in re.finditer(r"threads( \(|: empty|: wait).*", run.stdout)]
    if run.returncode != 0 or not lines:
        sys.exit("threads bench: the game failed (status %d):\n%s" % (run.returncode, run.stdout[-2000:]))
    return lines


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    binary, game = sys.argv[1:]
    for vblank in ("fast", "realtime"):
        for line in vantor(binary, game, ["cpu", vblank], vblank):
            print(line)
    waited = {}
    for vblank in ("fast", "realtime"):
        for line in vantor(binary, game, ["waits"], vblank):
            name, seconds = re.match(r"threads: wait, (.*): ([0-9.]+) s", line).groups()
            waited.setdefault(name, {})[vblank] = float(seconds)
    for name, took in waited.items():
        print("threads: %s: %.3f s in game time, %.3f s in real time (%.2f of it)" % (
            name, took["fast"], took["realtime"], took["fast"] / took["realtime"]))
    ours, theirs = [], []
    for _ in range(RUNS):
        line = vantor(binary, game, ["empty", str(FRAMES)], "fast")[0]
        ours.append(float(re.search(r"empty frame ([0-9.]+) us", line).group(1)))
        pygame = subprocess.run([DEBIAN_PYTHON, "-c", PYGAME, str(FRAMES)], stdout=subprocess.PIPE, text=True,
                                check=True, timeout=900)
        theirs.append(float(pygame.stdout.split()[-1]))
    us, them = statistics.median(ours), statistics.median(theirs)
    print("threads: empty frame in game time %.1f us, pygame's fill and flip %.1f us (%.2f of it; median of %d "
          "runs each)" % (us, them, us / them, RUNS))


if __name__ == "__main__":
    main()
