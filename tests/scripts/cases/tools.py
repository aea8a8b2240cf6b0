# The tools under tools/: each answers --help with its usage (status 0, on
# standard output) and writes nothing. And the runner's PNG reader, against
# FFmpeg's.
import glob
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

import run_case

TOOLS = os.path.join(run_case.SOURCE, "tools")


def commands(vantor):
    found = [[sys.executable, path] for path in sorted(glob.glob(os.path.join(TOOLS, "*.py")))]
    found += [["bash", path] for path in sorted(glob.glob(os.path.join(TOOLS, "*.sh")))]
    # The container maker is built beside the program: <build>/tools/vantor-fatmake.
    found.append([os.path.join(os.path.dirname(os.path.dirname(vantor)), "tools", "vantor-fatmake")])
    return found


def every_tool_helps(vantor):
    failures = []
    for command in commands(vantor):
        name = os.path.basename(command[-1])
        for flag in ("--help", "-h"):
            with tempfile.TemporaryDirectory(prefix="vantor-tool-help-") as tmp:
                run = subprocess.run(command + [flag], cwd=tmp, stdin=subprocess.DEVNULL, capture_output=True,
                                     timeout=60)
                left = os.listdir(tmp)
            if run.returncode != 0:
                failures.append("%s %s: status %d\n%s" % (name, flag, run.returncode, run.stderr.decode()))
            elif len(run.stdout.decode().strip().splitlines()) < 2:
                failures.append("%s %s: no usage on standard output" % (name, flag))
            if left:
                failures.append("%s %s wrote %s" % (name, flag, left))
    return failures


def png_reader_as_ffmpeg(vantor):
    """Random RGB pictures whose rows take every filter type in turn, some
    narrower than a pixel's reach: the rows run_case.png_rgb reads are
    FFmpeg's."""
    failures = []
    rng = random.Random(59)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with tempfile.TemporaryDirectory(prefix="vantor-png-reader-") as tmp:
        for width, height in ((1, 5), (2, 7), (3, 10), (37, 15), (480, 10)):
            rows = [bytes(rng.randrange(256) for _ in range(width * 3)) for _ in range(height)]
            raw = b"".join(bytes([y % 5]) + row for y, row in enumerate(rows))
            path = os.path.join(tmp, "%dx%d.png" % (width, height))
            with open(path, "wb") as f:
                f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                        chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
            ffmpeg = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                                    check=True, capture_output=True).stdout
            got = run_case.png_rgb(path)
            if got[:2] != (width, height) or b"".join(got[2]) != ffmpeg:
                failures.append("%dx%d: the rows read are not FFmpeg's" % (width, height))
    return failures


def make_reel_outlines(vantor):
    """tools/make_reel.py writes an outline counter-clockwise and closed,
    whichever way and however closed it is given, and refuses what would not
    draw as given (every refusal a ValueError, nothing written)."""
    sys.path.insert(0, TOOLS)
    import make_reel
    failures = []
    square = [(0, 0), (10, 0), (10, 10), (0, 10)]
    written = square + square[:1]
    for given in (square, square + square[:1], square[:1] + square[:0:-1], square[:1] + square[:0:-1] + square[:1]):
        if make_reel.outline_nodes(given) != written:
            failures.append("%r gave %r" % (given, make_reel.outline_nodes(given)))

    def reel():
        r = make_reel.Reel(400, 224, 1.0)
        r.shape([(square, (255, 0, 0))])
        return r

    refused = {
        "two corners": lambda: make_reel.outline_nodes([(0, 0), (1, 1), (0, 0)]),
        "no area": lambda: make_reel.outline_nodes([(0, 0), (1, 0), (2, 0), (3, 0)]),
        "crossing": lambda: make_reel.outline_nodes([(0, 0), (10, 10), (10, 0), (0, 10)]),
        "touching": lambda: make_reel.outline_nodes([(0, 0), (10, 0), (10, 10), (5, 0), (0, 10)]),
        "no polygon": lambda: reel().shape([]),
        "colour of two": lambda: reel().shape([(square, (1, 2))]),
        "colour past 255": lambda: reel().shape([(square, (256, 0, 0))]),
        "key at the loop's end": lambda: reel().key(1.0, 0, x=1),
        "key before 0": lambda: reel().key(-0.1, 0, x=1),
        "no such shape": lambda: reel().key(0.0, 1, x=1),
        "tint past 1": lambda: reel().key(0.0, 0, tint=(2, 1, 1, 1)),
        "empty box": lambda: make_reel.Reel(0, 224, 1.0),
    }
    for name, call in refused.items():
        try:
            call()
            failures.append("%s: taken" % name)
        except ValueError:
            pass
    return failures


CASES = {
    "tools_make_reel_outlines": dict(driver=make_reel_outlines),
    "tools_help": dict(driver=every_tool_helps),
    "tools_png_reader": dict(driver=png_reader_as_ffmpeg),
}
