#!/usr/bin/env python3
"""Start-up of a game without music or movie: the time from starting vantor
to its first frame shown, and the process's peak resident memory; the
median of several runs.

    startup_bench.py VANTOR GAME_FOLDER
"""
import os
import statistics
import subprocess
import sys
import time

RUNS = 7


def one(vantor, game):
    env = dict(os.environ, VANTOR_VIDEO="headless", VANTOR_VBLANK="fast", VANTOR_AUDIO="null", VANTOR_GPI="0x40",
               VANTOR_HOST0_DIR=os.path.abspath(game), VANTOR_DISC0_DIR="/nonexistent", VANTOR_MS0_DIR="/nonexistent")
    start = time.perf_counter()
    # The game's output reaches the log, on standard error.
    process = subprocess.Popen([vantor], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    shown = None
    for line in process.stdout:
        if "FIRST FRAME SHOWN" in line and shown is None:
            shown = time.perf_counter() - start
    _, status, usage = os.wait4(process.pid, 0)
    if shown is None or status != 0:
        sys.exit("startup bench: the game did not show its frame (status %d)" % status)
    return shown, usage.ru_maxrss / 1024.0


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    runs = [one(sys.argv[1], sys.argv[2]) for _ in range(RUNS)]
    print("start-up (a game without music or movie): first frame after %.0f ms, peak RSS %.1f MB (median of %d runs)"
          % (statistics.median(r[0] for r in runs) * 1e3, statistics.median(r[1] for r in runs), RUNS))


if __name__ == "__main__":
    main()
