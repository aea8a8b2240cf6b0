#!/usr/bin/env python3
"""A virtual X server (Xvfb) on a free display for the time of a block: the
window tests and the frames bench show their windows there.

    virtual_display.py COMMAND [ARG ...]   runs the command with DISPLAY set to
                                           a fresh 960 x 544 display; its status

    from virtual_display import virtual_display
    with virtual_display("960x544x24") as name:   # ":N"
        ...

Raises NoDisplay when none starts (Xvfb missing, or it ended first).
"""
import contextlib
import os
import select
import shutil
import subprocess
import sys
import time
from usage import answerHelp


class NoDisplay(Exception):
    """No X server could start here; the message says why."""


@contextlib.contextmanager
def virtual_display(screen="960x544x24"):
    xvfb = shutil.which("Xvfb")
    if not xvfb:
        raise NoDisplay("no X server: Xvfb is not installed")
    read_end, write_end = os.pipe()
    server = subprocess.Popen([xvfb, "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", screen],
                              pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    # The server writes its display number once it accepts clients.
    number, deadline = b"", time.monotonic() + 60
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
        chunk = os.read(read_end, 16) if ready else b""
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    try:
        if not number.endswith(b"\n"):
            raise NoDisplay("no X server: Xvfb did not start (status %r)" % server.poll())
        yield ":" + number.decode().strip()
    finally:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


if __name__ == "__main__":
    answerHelp(__doc__)
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    try:
        with virtual_display() as display:
            sys.exit(subprocess.call(sys.argv[1:], env=dict(os.environ, DISPLAY=display)))
    except NoDisplay as why:
        sys.exit(str(why))
