"""A virtual X server (Xvfb) on a free display for the time of a block: the
window tests and the frames bench show their windows there.

    with virtual_display("960x544x24") as name:   # ":N"
        ...

Raises NoDisplay when none starts (Xvfb missing, or it ended first).
"""
import contextlib
import os
import select
import shutil
import subprocess
import time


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
