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


CASES = {
    "tools_help": dict(driver=every_tool_helps),
    "tools_png_reader": dict(driver=png_reader_as_ffmpeg),
}
