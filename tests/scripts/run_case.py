#!/usr/bin/env python3
"""Runs the real vantor binary on a small game folder and checks its exit
status, its log (standard error, the kernel console) and the files it left.

Each case runs in its own temporary directory: the game folder is copied
there and served as "host0:" (or as the disc's game folder with disc=True),
the memory stick is a fresh folder, and there is no disc unless asked.

    run_case.py --vantor BIN --case NAME
    run_case.py --list [--tsan]

Cases are the CASES tables of the files in cases/, one file per subsystem.
A case is a dict:
    game        fixture folder under tests/fixtures/games ("@examples": examples/,
                None: no game folder at all)
    in_game_folder  True: run inside the game folder without VANTOR_HOST0_DIR
    args        command-line arguments
    settings    environment variables (VANTOR_GPI defaults to 0x40)
    disc        True: the game is the disc's PSP_GAME/USRDIR; host0: is empty
    events      lines written to the file named by VANTOR_EVENTS
    ms0_dirs, ms0_files   folders and files made on the memory stick first
    no_stick    True: no memory-stick folder
    actions     [{"after": log text, "signal": "INT"} | {"after": text,
                 "threads": [names]} | {"after": text, "event": line}]:
                once a log line holds the text, send the signal, check that
                threads of these names exist (/proc), or append the line to
                the VANTOR_EVENTS file (with "pause_at": n, its first n
                characters, then the rest 0.3 s later); done in order, each once
    status      expected exit status
    log         lines expected in the log, in order (each a substring, or a
                compiled pattern a line matches; an Anywhere(text) only has
                to follow the lines before it)
    absent      texts that must not appear in the log
    quiet       True: nothing at all on standard output or error
    ms0_logs    {path: {first, lines, absent}} files expected on the stick
    ms0_absent  paths that must not exist on the stick
    no_pycache  True: no bytecode written in the game folder (compiled modules
                go to the case's cache folder, XDG_CACHE_HOME)
    cwd_files   {glob: [{lines, absent}, ...]}: the files the run left in its
                working folder that match, oldest first, one expectation each
    driver      a function(vantor binary) -> list of failures that runs the
                case itself (several programs at once)
    window      True: in a window (VANTOR_VIDEO=sdl) on a virtual X display
                of its own (Xvfb); skipped when no X server can start
    tsan        True: the case also runs in the ThreadSanitizer build (a
                game whose threads share the engine's data); --list --tsan
                lists these
"""

import argparse
import contextlib
import glob
import importlib.util
import os
import signal
import struct
import threading
import time
import shutil
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
GAMES = os.path.join(SOURCE, "tests", "fixtures", "games")

sys.path.insert(0, os.path.join(SOURCE, "tools"))
from virtual_display import NoDisplay, virtual_display  # noqa: E402

# The exit status of a case that cannot run here (ctest counts it as skipped).
SKIPPED = 77


class Anywhere:
    """A line written by another thread: it follows the lines before it in
    the list, but its place among the lines after it is not fixed."""

    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return "Anywhere(%r)" % self.text


START_LINES = [
    "init:  -- Beginning of log --",
    "main: Vantor PSP startup...",
    "main: MAX LOG LEVEL!",
    Anywhere("startVantor: initial thread: waiting for main thread !"),
    "mainThread: mainThread() starting...",
    "fpuNoException: Disabling FPU exceptions...",
    "fpuNoException: FCR31 = F80",
    "fpuNoException: FCR31 = 0",
    "fpuNoException: Done.",
    "mainThread: sce_newlib_heap_kb_size = 19130 KB",
    "mainThread: sizeof(double) = 8",
    "mainThread: sizeof(float) = 4",
    "mainThread: sizeof(fpos_t) = ",
    "mainThread: sizeof(int) = 4",
    "mainThread: sizeof(long) = ",
    "mainThread: sizeof(longlong) = 8",
    "mainThread: sizeof(off_t) = ",
    "mainThread: sizeof(short) = 2",
    "mainThread: sizeof(time_t) = ",
    "mainThread: sizeof(void_p) = ",
    "mainThread: sizeof(wchar_t) = 4",
    "Environment:",
    "mainThread: PYTHONOPTIMIZE=2",
    "mainThread: PYTHONCASEOK=1",
    "mainThread: PYTHONPATH=;",
    "mainThread: Initializing RK...",
    "mainThread: Loading all remaining modules...",
    "mainThread: Initializing Python...",
    "mainThread: Initializing vantor module...",
    "mainThread: LOG LEVEL = Major = 1",
    "mainThread: Arguments passed on command line: argc = ",
]

END_LINES = [
    "mainThread: Shutting down python...",
    "mainThread: Shutting down RK...",
    "mainThread: Main thread finished...",
    "startVantor: initial thread: main thread has just returned !",
    "main: Vantor PSP shut down: end of main()",
    "main: Shutting down log and then calling sceKernelExitGameWithStatus()",
]


def end(status):
    return END_LINES + ["main: TARNEL_EXIT_CODE %d" % status, "shutdown:  -- End of log --"]


def all_cases():
    cases = {}
    for path in sorted(glob.glob(os.path.join(HERE, "cases", "*.py"))):
        name = "cases_" + os.path.splitext(os.path.basename(path))[0]
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        sys.path.insert(0, HERE)
        try:
            spec.loader.exec_module(module)
        finally:
            sys.path.remove(HERE)
        for key, value in module.CASES.items():
            if key in cases:
                raise SystemExit("case %r defined twice (%s)" % (key, path))
            cases[key] = value
    return cases


def threads_of(pid):
    names = []
    for comm in glob.glob("/proc/%d/task/*/comm" % pid):
        try:
            with open(comm) as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


def check_in_order(text, expected, what):
    lines = text.splitlines()
    pos = 0
    for item in expected:
        if hasattr(item, "search"):  # a compiled pattern: a line it matches
            found = lambda line: item.search(line)
        elif not isinstance(item, str):  # an Anywhere, this file's or the one the cases import
            if not any(item.text in line for line in lines[pos:]):
                return "%s: line %r not found (after the lines before it)" % (what, item.text)
            continue
        else:
            found = lambda line: item in line
        while pos < len(lines) and not found(lines[pos]):
            pos += 1
        if pos == len(lines):
            return "%s: line %r not found (in order)" % (what, item)
        pos += 1
    return None


def prepare(case, tmp):
    """Makes the case's folders under tmp; returns (environment, host0, ms0,
    events file)."""
    game = case["game"]
    source = os.path.join(SOURCE, "examples") if game == "@examples" else os.path.join(GAMES, game or "")
    host0 = os.path.join(tmp, "host0")
    disc0 = os.path.join(tmp, "no-disc")
    if game is None:
        pass
    elif case.get("disc"):
        disc0 = os.path.join(tmp, "disc0")
        shutil.copytree(source, os.path.join(disc0, "PSP_GAME", "USRDIR"))
        os.makedirs(host0)
    else:
        shutil.copytree(source, host0)
    ms0 = os.path.join(tmp, "ms0")
    if not case.get("no_stick"):
        os.makedirs(ms0)
        for d in case.get("ms0_dirs", []):
            os.makedirs(os.path.join(ms0, d), exist_ok=True)
        for path, content in case.get("ms0_files", {}).items():
            full = os.path.join(ms0, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(content)

    env = {k: v for k, v in os.environ.items() if not k.startswith(("VANTOR_", "PYTHON"))}
    env.update({
        "VANTOR_HOST0_DIR": host0,
        "VANTOR_DISC0_DIR": disc0,
        "VANTOR_MS0_DIR": ms0,
        "VANTOR_VIDEO": "headless",
        "VANTOR_VBLANK": "fast",
        "VANTOR_AUDIO": "null",
        "VANTOR_GPI": "0x40",
        # Compiled modules are kept in the case's own cache.
        "XDG_CACHE_HOME": os.path.join(tmp, "cache"),
    })
    events = os.path.join(tmp, "events")
    if "events" in case or any("event" in a for a in case.get("actions", [])):
        with open(events, "w") as f:
            f.writelines(line + "\n" for line in case.get("events", []))
        env["VANTOR_EVENTS"] = events
    env.update(case.get("settings", {}))
    return env, host0, ms0, events


def _add_bytes(a, b, n):
    """Byte-wise sums modulo 256 of two n-byte little-endian integers: the
    low seven bits of each byte added, the top bit set apart."""
    low, high = int.from_bytes(b"\x7f" * n, "little"), int.from_bytes(b"\x80" * n, "little")
    return ((a & low) + (b & low)) ^ ((a ^ b) & high)


def png_rgb(path):
    """(width, height, rows of RGB bytes) of an 8-bit RGB PNG."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 2), "not 8-bit RGB"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), width * 3, [], bytearray(width * 3)
    whole = (1 << 8 * stride) - 1
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind in (1, 2):
            # Sub and Up on the whole row at once: Up adds the row above,
            # Sub the pixel to the left (a running sum, doubling its reach).
            value = int.from_bytes(line, "little")
            if kind == 2:
                value = _add_bytes(value, int.from_bytes(prev, "little"), stride)
            else:
                reach = 3
                while reach < stride:
                    value = _add_bytes(value, (value << 8 * reach) & whole, stride)
                    reach *= 2
            line = bytearray(value.to_bytes(stride, "little"))
        elif kind in (3, 4):
            for x in range(stride):
                a = line[x - 3] if x >= 3 else 0
                b, c = prev[x], prev[x - 3] if x >= 3 else 0
                if kind == 3:
                    line[x] = (line[x] + (a + b) // 2) & 255
                else:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, rows


def run(vantor, name, cases=None):
    case = (cases or all_cases())[name]
    if "driver" in case:
        # Cases of several programs at once run their own driver.
        return case["driver"](vantor)
    failures = []
    with tempfile.TemporaryDirectory(prefix="vantor-%s-" % name) as tmp:
        env, host0, ms0, events = prepare(case, tmp)
        cwd = tmp
        if case.get("in_game_folder"):
            # Started by hand inside the game folder, with no settings.
            cwd = host0
            del env["VANTOR_HOST0_DIR"]

        with contextlib.ExitStack() as stack:
            if case.get("window"):
                env.pop("WAYLAND_DISPLAY", None)
                env.update({"DISPLAY": stack.enter_context(virtual_display()), "VANTOR_VIDEO": "sdl",
                            "SDL_VIDEODRIVER": "x11", "SDL_RENDER_DRIVER": "software"})
            status, out, err, problems = execute([vantor] + case.get("args", []), cwd, env,
                                                 case.get("actions", []), events, case.get("timeout", 120))
        failures.extend(problems)
        if status is None:
            failures.append("timed out")
            status = -1

        expected_status = case["status"] & 0xFF
        if status != expected_status:
            failures.append("status %d, expected %d" % (status, expected_status))
        if case.get("quiet"):
            if out or err:
                failures.append("expected no output at all")
        problem = check_in_order(err, case.get("log", []), "log")
        if problem:
            failures.append(problem)
        for item in case.get("absent", []):
            if item in err:
                failures.append("log holds %r" % item)
        for path, spec in case.get("ms0_logs", {}).items():
            full = os.path.join(ms0, path)
            if not os.path.isfile(full):
                failures.append("no file ms0:/%s" % path)
                continue
            with open(full, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if not text.startswith(spec["first"]):
                failures.append("ms0:/%s starts with %r" % (path, text[:40]))
            problem = check_in_order(text, spec["lines"], "ms0:/" + path)
            if problem:
                failures.append(problem)
            for item in spec.get("absent", []):
                if item in text:
                    failures.append("ms0:/%s holds %r" % (path, item))
            # The host's own lines ("vantor: ...") are not the program's log.
            console = "".join(line for line in err.splitlines(True) if not line.startswith("vantor: "))
            if text != console:
                failures.append("ms0:/%s differs from the kernel console" % path)
        for path in case.get("ms0_absent", []):
            if os.path.exists(os.path.join(ms0, path)):
                failures.append("ms0:/%s exists" % path)
        for pattern, specs in case.get("cwd_files", {}).items():
            found = sorted(glob.glob(os.path.join(tmp, pattern)), key=lambda p: (os.stat(p).st_mtime_ns, p))
            if len(found) != len(specs):
                failures.append("%d files %s, expected %d" % (len(found), pattern, len(specs)))
                continue
            for path, spec in zip(found, specs):
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                problem = check_in_order(text, spec.get("lines", []), os.path.basename(path))
                if problem:
                    failures.append(problem)
                for item in spec.get("absent", []):
                    if item in text:
                        failures.append("%s holds %r" % (os.path.basename(path), item))
        if case.get("no_pycache"):
            for root, dirs, _ in os.walk(host0):
                if "__pycache__" in dirs:
                    failures.append("bytecode written in %s" % root)
        if failures:
            sys.stdout.write("---- stdout ----\n%s\n---- stderr ----\n%s\n" % (out, err))
    return failures


def execute(argv, cwd, env, actions, events, timeout=120):
    """Runs the program, doing each action once its log text appears.
    Returns (status or None on time-out, stdout, stderr, problems)."""
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    err_lines = []
    out_chunks = []
    problems = []
    pending = list(actions)

    def read_out():
        out_chunks.append(proc.stdout.read())

    def read_err():
        for raw in iter(proc.stderr.readline, b""):
            line = raw.decode("utf-8", "replace")
            err_lines.append(line)
            while pending and pending[0]["after"] in line:
                act(pending.pop(0))

    def act(action):
        if "signal" in action:
            proc.send_signal(getattr(signal, "SIG" + action["signal"]))
        if "event" in action:
            line = action["event"] + "\n"
            cut = action.get("pause_at", 0)
            with open(events, "a") as f:
                if cut:
                    # The writer stops mid-line for a while.
                    f.write(line[:cut])
                    f.flush()
                    time.sleep(0.3)
                f.write(line[cut:])
        if "threads" in action:
            # A new thread takes its name once it first runs: allow it a moment.
            deadline = time.monotonic() + 20.0
            while True:
                names = threads_of(proc.pid)
                missing = [w for w in action["threads"] if w not in names]
                if not missing or time.monotonic() > deadline:
                    break
                time.sleep(0.02)
            for wanted in missing:
                problems.append("no thread %r (threads: %s)" % (wanted, names))

    readers = [threading.Thread(target=read_out), threading.Thread(target=read_err)]
    for t in readers:
        t.start()
    try:
        status = proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        status = None
    deadline = time.monotonic() + 10
    for t in readers:
        t.join(max(0.1, deadline - time.monotonic()))
    for action in pending:
        problems.append("log text %r never came (action not done)" % action["after"])
    out = b"".join(c for c in out_chunks if c).decode("utf-8", "replace")
    return status, out, "".join(err_lines), problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vantor")
    parser.add_argument("--case")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--tsan", action="store_true")
    args = parser.parse_args()
    if args.list:
        print(";".join(sorted(name for name, case in all_cases().items() if case.get("tsan") or not args.tsan)))
        return 0
    try:
        failures = run(os.path.abspath(args.vantor), args.case)
    except NoDisplay as why:
        print("SKIP %s: %s" % (args.case, why))
        return SKIPPED
    for f in failures:
        print("FAIL %s: %s" % (args.case, f))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
