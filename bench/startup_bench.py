#!/usr/bin/env python3
"""Start-up of a game without music or movie: the time from starting vantor
to its first frame shown, and the process's peak resident memory; the
median of several runs. Then a whole run of one frame of the frame bench's
small game (start, set up, one frame drawn, end), and of the same game
importing json first, vantor beside pygame in turns, both on one
processor: the wall time of each and their ratio with its goal.

    startup_bench.py VANTOR GAME_FOLDER [--pairs N]

pygame is Debian's python3's and both run on the last processor this one
may use, as in frames_bench.py. vantor runs with its compiled modules in
the user's cache, as on every start after the first.
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import frames_bench
from scenes import JSON_GAME

RUNS = 7
# A whole run: vantor / pygame, wall time, at most this.
WHOLE_RUN_GOAL = 0.1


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


def whole_run(who, command, env, folder):
    """The wall time of one run of the program to its end, in seconds. The
    bench itself is pinned to the processor and the program inherits it:
    started without code of ours between fork and exec, it is spawned as a
    shell spawns it (a Python-side hook there would make every start copy
    this process's pages, a fixed cost of several milliseconds to both). Its
    output goes to a file and the bench blocks in wait until it ends (a
    wait with a timeout polls, and would see the end late); an alarm kills
    a run past the deadline."""
    with tempfile.TemporaryFile() as output:
        start = time.perf_counter()
        process = subprocess.Popen(command, env=env, cwd=folder, stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT)
        previous = signal.signal(signal.SIGALRM, lambda *_: process.kill())
        signal.setitimer(signal.ITIMER_REAL, frames_bench.DEADLINE)
        try:
            status = process.wait()
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
        took = time.perf_counter() - start
        if status != 0:
            output.seek(0)
            sys.exit("startup bench: %s ended with status %d:\n%s"
                     % (who, status, output.read().decode("utf-8", "replace")[-4000:]))
    return took


def whole_runs(vantor, python, folder, pairs, cpu, game="game"):
    """(vantor's seconds, pygame's seconds, ratios), a figure a pair, for
    one frame of the scene `game`."""
    ours = ([vantor, game, "0"],
            dict(os.environ, VANTOR_VIDEO="headless", VANTOR_VBLANK="fast", VANTOR_AUDIO="null", VANTOR_GPI="0",
                 VANTOR_HOST0_DIR=folder, VANTOR_DISC0_DIR="/nonexistent", VANTOR_MS0_DIR="/nonexistent"))
    theirs = ([python, "pygame_frames.py", game, "0"], dict(os.environ))
    allowed = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {cpu})
    try:
        # Once each first: the files read are in memory and vantor's cache is made.
        whole_run("vantor", *ours, folder)
        whole_run("pygame", *theirs, folder)
        us, them, ratios = [], [], []
        for pair in range(pairs):
            if pair % 2 == 0:
                u = whole_run("vantor", *ours, folder)
                t = whole_run("pygame", *theirs, folder)
            else:
                t = whole_run("pygame", *theirs, folder)
                u = whole_run("vantor", *ours, folder)
            us.append(u)
            them.append(t)
            ratios.append(u / t)
    finally:
        os.sched_setaffinity(0, allowed)
    return us, them, ratios


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("vantor")
    parser.add_argument("game")
    parser.add_argument("--pairs", type=int, default=9)
    args = parser.parse_args()
    # As frames_bench.py: Debian's python3 with pygame, the last processor.
    python, cpu = "/usr/bin/python3", max(os.sched_getaffinity(0))

    runs = [one(args.vantor, args.game) for _ in range(RUNS)]
    print("start-up (a game without music or movie): first frame after %.0f ms, peak RSS %.1f MB (median of %d runs)"
          % (statistics.median(r[0] for r in runs) * 1e3, statistics.median(r[1] for r in runs), RUNS))

    vantor = os.path.abspath(args.vantor)
    folder = os.path.join(os.path.dirname(os.path.dirname(vantor)), "whole-run")
    frames_bench.makeFolder(folder)
    print("whole run: vantor / pygame, wall time; median of %d pairs in turns (load %.1f, both on processor %d)"
          % (args.pairs, os.getloadavg()[0], cpu))
    print("  %-58s %10s %10s %6s %13s %6s" % ("run", "vantor ms", "pygame ms", "ratio", "(low-high)", "goal"))
    for game, title in (("game", "one frame of the small game, start to end"),
                        (JSON_GAME, "the same, the game importing json first")):
        us, them, ratios = whole_runs(vantor, python, folder, args.pairs, cpu, game)
        ratio = statistics.median(ratios)
        print("  %-58s %10.1f %10.1f %6.2f %13s %6s %s"
              % (title, statistics.median(us) * 1e3, statistics.median(them) * 1e3, ratio,
                 "(%.2f-%.2f)" % (min(ratios), max(ratios)), "<= %.1f" % WHOLE_RUN_GOAL,
                 "ok" if ratio <= WHOLE_RUN_GOAL else "OVER"))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
