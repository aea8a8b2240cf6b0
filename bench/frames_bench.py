#!/usr/bin/env python3
"""Frames of scenes drawn by vantor and by pygame in turns in this one
run: the processor time a frame of vantor's engine thread (headless, game
time, no sound output) beside that of the pygame process (SDL's dummy
drivers, vantor's heap settings, the same pictures), and their ratio with
its goal. Then scenes as
a player sees them, the processor time a frame of each side's whole process
(vantor's window copy and PNG writing may run beside the engine thread): in
a 960 x 544 window, each side on a virtual X server (Xvfb) of its own whose
time counts in neither (pygame's SCALED window), and with every frame saved
as PNG (VANTOR_FRAMES_DIR; pygame's image.save).

    frames_bench.py VANTOR [--pairs N] [--python PYTHON] [--cpu N|any] [SCENE ...]

SCENE: a name of scenes.py's SCENES or SHOWN (all by default). The
process of the 100,000 sprites scene also gives each side's peak resident
memory. Each scene runs in one vantor and one pygame process, set up once;
then they draw a batch of frames each, one after the other, N times (9 by
default; the one that starts alternates). A pair's ratio is vantor's figure
over pygame's measured right beside it; the table gives the median ratio
and the lowest and highest. Both processes run on one processor (the
last this one may use, or --cpu N; any: wherever the system puts them):
processors of a virtual machine may differ in speed by half, and a pair
split over two measures that. PYTHON has pygame and numpy (Debian's
/usr/bin/python3 with python3-pygame and python3-numpy by default). The
game folder is made beside VANTOR's build (build/run/frames). It first
prints the program measured and its build's configuration.
"""
import argparse
import contextlib
import math
import os
import shutil
import statistics
import struct
import subprocess
import sys
import threading
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "frames"))
from scenes import MEMORY_GOAL, MEMORY_SCENE, SCENES, SHOWN  # noqa: E402

TOOLS = os.path.join(os.path.dirname(HERE), "tools")
sys.path.insert(0, TOOLS)
from image_fixtures import png  # noqa: E402
from virtual_display import NoDisplay, virtual_display  # noqa: E402

# Where vantor saves its frames (the scene folder's).
VANTOR_SHOTS = "shots-vantor"
# A scene's processes are stopped after this long (a hang, not a figure).
DEADLINE = 900
# pygame's process gets the heap policy vantor sets itself (host/psp/
# settings.cpp): blocks up to 4 MiB from the heap, kept up to 16 MiB free.
# With glibc's defaults numpy's temporaries of a large scene are mapped and
# handed back each frame, and their pages faulted in anew, which on some
# virtual machines costs pygame more than the frame's work.
SAME_MALLOC = {"MALLOC_MMAP_THRESHOLD_": str(4 << 20), "MALLOC_TRIM_THRESHOLD_": str(16 << 20)}


def softShip(x, y):
    """The example's ship (an arrow pointing up) with its edges anti-aliased:
    each pixel's alpha is the share of 4 x 4 samples inside the arrow."""
    inside = sum(abs(x + (i + 0.5) / 4 - 16) <= (y + (j + 0.5) / 4) / 2 and y + (j + 0.5) / 4 < 28
                 for i in range(4) for j in range(4))
    return (250, 210, 40, (inside * 255 + 8) // 16)


def shown(path):
    """The path from this folder when it lies below it."""
    relative = os.path.relpath(path)
    return path if relative.startswith("..") else relative


def configuration(build):
    """How the build folder's programs were built (its configuration.txt)."""
    try:
        with open(os.path.join(build, "configuration.txt")) as f:
            return f.read().strip()
    except OSError:
        return "a configuration it does not say"


def makeFolder(folder):
    """The game folder: the scene scripts, the example's pictures and font,
    the ship with soft edges, and one short beep as a VAG for vantor and a
    WAV for pygame."""
    shutil.rmtree(folder, ignore_errors=True)
    data = os.path.join(folder, "data")
    os.makedirs(data)
    for name in os.listdir(os.path.join(HERE, "frames")):
        if name.endswith(".py"):
            shutil.copy(os.path.join(HERE, "frames", name), folder)
    subprocess.run([sys.executable, os.path.join(TOOLS, "example_art.py"), data], check=True)
    with open(os.path.join(data, "soft.png"), "wb") as f:
        f.write(png(32, 32, softShip))
    rate = 44100
    samples = [int(16000 * math.sin(2 * math.pi * 880 * i / rate)) for i in range(rate // 4)]
    raw = struct.pack("<%dh" % len(samples), *samples)
    rawPath = os.path.join(folder, "beep.raw")
    with open(rawPath, "wb") as f:
        f.write(raw)
    subprocess.run([sys.executable, os.path.join(TOOLS, "make_vag.py"), os.path.join(data, "beep.vag"), "--raw",
                    rawPath], check=True, stdout=subprocess.DEVNULL)
    os.remove(rawPath)
    with wave.open(os.path.join(data, "beep.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(raw)


class Side:
    """One process drawing one scene, driven line by line."""

    def __init__(self, who, command, env, folder, cpu):
        self.who = who
        self.lines = []
        pin = None if cpu is None else (lambda: os.sched_setaffinity(0, {cpu}))
        self.process = subprocess.Popen(command, env=env, cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, preexec_fn=pin)
        self.timer = threading.Timer(DEADLINE, self.process.kill)
        self.timer.start()

    def expect(self, word):
        """The rest of the next "FRAMES <word>" line."""
        for line in self.process.stdout:
            if line.startswith("FRAMES "):
                head, _, rest = line[7:].strip().partition(" ")
                if head == word:
                    return rest
            self.lines = (self.lines + [line])[-40:]
        self.process.wait()
        sys.exit("frames bench: %s ended (status %s) before %s:\n%s"
                 % (self.who, self.process.returncode, word, "".join(self.lines)))

    def batch(self):
        self.process.stdin.write("run\n")
        self.process.stdin.flush()
        return float(self.expect("CPU"))

    def close(self):
        """Waits for the end; the process's peak resident memory in bytes."""
        self.process.stdin.close()
        _, status, usage = os.wait4(self.process.pid, 0)
        self.process.returncode = os.waitstatus_to_exitcode(status)
        self.timer.cancel()
        if self.process.returncode != 0:
            sys.exit("frames bench: %s ended with status %d:\n%s"
                     % (self.who, self.process.returncode, "".join(self.lines)))
        return usage.ru_maxrss * 1024


def scene(vantor, python, folder, name, frames, pairs, cpu, mode="headless", displays=None):
    """(vantor's, pygame's seconds a frame, ratios), a figure a pair, and
    the two processes' peak resident memory. In a window, `displays` names
    each side's X display."""
    env = dict(os.environ, VANTOR_VIDEO="headless", VANTOR_VBLANK="fast", VANTOR_AUDIO="null", VANTOR_GPI="0x40",
               VANTOR_HOST0_DIR=folder, VANTOR_DISC0_DIR="/nonexistent", VANTOR_MS0_DIR="/nonexistent")
    theirEnv = dict(os.environ, **SAME_MALLOC)
    if mode == "window":
        for side, display in zip((env, theirEnv), displays):
            side.pop("WAYLAND_DISPLAY", None)
            side["DISPLAY"] = display
        env.update(VANTOR_VIDEO="sdl", SDL_VIDEODRIVER="x11")
    elif mode == "png":
        env["VANTOR_FRAMES_DIR"] = os.path.join(folder, VANTOR_SHOTS)
    ours = Side("vantor", [vantor, name, str(frames), mode], env, folder, cpu)
    theirs = Side("pygame", [python, "pygame_frames.py", name, str(frames), mode], theirEnv, folder, cpu)
    ours.expect("READY")
    theirs.expect("READY")
    us, them, ratios = [], [], []
    for pair in range(pairs):
        if pair % 2 == 0:
            u = ours.batch()
            t = theirs.batch()
        else:
            t = theirs.batch()
            u = ours.batch()
        us.append(u)
        them.append(t)
        ratios.append(u / t)
    return us, them, ratios, (ours.close(), theirs.close())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("vantor")
    parser.add_argument("scenes", nargs="*", metavar="SCENE")
    parser.add_argument("--pairs", type=int, default=9)
    parser.add_argument("--python", default="/usr/bin/python3")
    parser.add_argument("--cpu", default=str(max(os.sched_getaffinity(0))))
    args = parser.parse_intermixed_args()
    if args.cpu != "any" and (not args.cpu.isdigit() or int(args.cpu) not in os.sched_getaffinity(0)):
        parser.error("--cpu: one of %s, or any" % " ".join(str(c) for c in sorted(os.sched_getaffinity(0))))
    cpu = None if args.cpu == "any" else int(args.cpu)
    known = [s[0] for s in SCENES + SHOWN]
    for name in args.scenes:
        if name not in known:
            parser.error("no scene %r (scenes: %s)" % (name, " ".join(known)))
    vantor = os.path.abspath(args.vantor)
    build = os.path.dirname(os.path.dirname(vantor))
    folder = os.path.join(build, "frames")
    print("program: %s, built in %s as %s" % (shown(vantor), shown(build), configuration(build)))
    makeFolder(folder)
    print("frames: vantor engine thread / pygame process, CPU a frame; median of %d interleaved pairs "
          "(load %.1f, %s)" % (args.pairs, os.getloadavg()[0],
                               "any processor" if cpu is None else "both on processor %d" % cpu))
    print("  %-58s %10s %10s %6s %13s %6s" % ("scene", "vantor us", "pygame us", "ratio", "(low-high)", "goal"))
    for name, title, goal, frames, _, _ in SCENES:
        if args.scenes and name not in args.scenes:
            continue
        figures = scene(vantor, args.python, folder, name, frames, args.pairs, cpu)
        row(title, goal, figures)
        if name == MEMORY_SCENE:
            ours, theirs = figures[3]
            print("  %-58s %10.1f %10.1f %6.2f %13s %6s %s"
                  % ("peak memory (max RSS, MB) of that scene's process", ours / 1e6, theirs / 1e6, ours / theirs,
                     "", "<= %.1f" % MEMORY_GOAL, "ok" if ours <= MEMORY_GOAL * theirs else "OVER"))
    shown = [s for s in SHOWN if not args.scenes or s[0] in args.scenes]
    if not shown:
        return
    print("frames shown: vantor process / pygame process, CPU a frame (windows of 960 x 544, each side on an "
          "Xvfb of its own)")
    with contextlib.ExitStack() as stack:
        displays, missing = None, None
        for _, name, mode, title, goal, frames in shown:
            if mode == "window" and not displays and not missing:
                try:
                    displays = [stack.enter_context(virtual_display("960x544x24")) for _ in range(2)]
                except NoDisplay as why:
                    missing = str(why)
            if mode == "window" and missing:
                print("  %-58s not measured: %s" % (title, missing))
                continue
            row(title, goal, scene(vantor, args.python, folder, name, frames, args.pairs, cpu, mode, displays))


def row(title, goal, figures):
    """One line of the table: the medians, the spread of the ratios, the goal."""
    us, them, ratios = figures[:3]
    ratio = statistics.median(ratios)
    print("  %-58s %10.1f %10.1f %6.2f %13s %6s %s"
          % (title, statistics.median(us) * 1e6, statistics.median(them) * 1e6, ratio,
             "(%.2f-%.2f)" % (min(ratios), max(ratios)), "<= %.1f" % goal, "ok" if ratio <= goal else "OVER"))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
