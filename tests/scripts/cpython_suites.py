#!/usr/bin/env python3
"""Runs CPython's tests of the modules the engine's ports touch, inside
vantor (through test.libregrtest from a game's startup.py) and outside it
(python3.11 -OO -m test, the same optimisation level), and compares them test
by test: a test that passes outside must pass inside, and nothing may fail
inside that does not fail outside.

    cpython_suites.py --vantor BIN [SUITE ...]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GAME = os.path.join(HERE, "..", "fixtures", "games", "cpython_suites")

# Debian's interpreter, the one vantor embeds (the python3.11 on PATH may be another).
PYTHON = "/usr/bin/python3.11" if os.path.exists("/usr/bin/python3.11") else "python3.11"

# Run by the test: these match the run outside.
SUITES = ["test_math", "test_cmath", "test_random", "test_statistics", "test_struct", "test_json",
          "test_os", "test_fileio", "test_tempfile", "test_shutil", "test_glob", "test_pathlib",
          "test_zipfile", "test_thread", "test_threading"]

# Tests left out of both runs, by name, with the reason.
EXCLUDED = [
    # They start a Python subprocess (sys.executable is vantor here).
    ("*.test_json.test_tool.*", "runs python -m json.tool in a subprocess"),
    ("test.test_os.*Spawn*", "spawns a Python subprocess"),
    ("test.test_os.*Exec*", "runs exec* of a Python subprocess"),
    ("test.test_os.*test_urandom_subprocess*", "starts a Python subprocess"),
    ("test.test_os.URandomFDTests.*", "starts a Python subprocess"),
    ("test.test_os.*test_fork*", "forks and runs Python in the child"),
    ("test.test_os.ForkTests.*", "forks and runs Python in the child"),
    ("test.test_os.PidTests.*", "starts a Python subprocess"),
    ("test.test_os.*DeviceEncodingTests*", "starts a Python subprocess"),
    ("test.test_os.TestPEP519.*subprocess*", "starts a Python subprocess"),
    ("test.test_os.Win32KillTests.*", "starts a Python subprocess"),
    ("test.test_tempfile.*test_noinherit*", "starts a Python subprocess"),
    ("test.test_tempfile.*test_process_awareness*", "forks and runs Python in the child"),
    ("test.test_tempfile.*test_warning*", "starts a Python subprocess"),
    ("test.test_random.*test_after_fork*", "forks and runs Python in the child"),
    ("test.test_struct.*test_struct_cleans_up_at_runtime_shutdown*", "starts a Python subprocess"),
    ("test.test_statistics.*Doctest*", "doctests need docstrings (-OO strips them, in both runs)"),
    ("test.test_zipfile.*CommandLineTest*", "runs python -m zipfile in a subprocess"),
    ("test.test_zipfile.*TestExecutablePrependedZip*", "runs a Python subprocess"),
    ("test.test_zipfile.TestPath.test_encoding_warnings", "runs python -X warn_default_encoding in a subprocess"),
    ("test.test_os.EnvironTests.test_putenv_unsetenv", "reads the environment back from a Python subprocess"),
    ("test.test_os.PosixUidGidTests.test_setre[ug]id_neg1", "runs setreuid/setregid in a Python subprocess"),
    ("test.test_tempfile.TestTemporaryDirectory.test_*_on_shutdown*", "runs python -c in a subprocess"),
    ("test.test_threading.AtexitTests.*", "runs python -c in a subprocess"),
    ("test.test_threading.ThreadJoinOnShutdown.*", "runs python -c in a subprocess"),
    ("test.test_threading.SubinterpThreadingTests.test_daemon_threads_fatal_error", "runs python -c in a subprocess"),
    ("test.test_threading.ThreadingExceptionTests.test_print_exception*", "runs python -c in a subprocess"),
    ("test.test_threading.ThreadingExceptionTests.test_recursion_limit", "runs python -c in a subprocess"),
    ("test.test_threading.ThreadTests.test_finaliz*", "runs python -c in a subprocess"),
    ("test.test_threading.ThreadTests.test_import_from_another_thread", "runs python -c in a subprocess"),
    ("test.test_threading.ThreadTests.test_join_nondaemon_on_shutdown", "runs python -c in a subprocess"),
    ("test.test_threading.ThreadTests.test_locals_at_exit", "runs python -c in a subprocess"),
    ("test.test_threading.ThreadTests.test_main_thread_during_shutdown", "runs python -c in a subprocess"),
    ("test.test_threading.ThreadTests.test_dummy_thread_after_fork", "forks and runs Python in the child"),
    ("test.test_threading.ThreadTests.test_fork_at_exit", "forks and runs Python in the child"),
    ("test.test_threading.ThreadTests.test_main_thread_after_fork*", "forks and runs Python in the child"),
    # A console folder is walked by name: os.scandir of a descriptor is the
    # host's own, and not listed in os.supports_fd, so shutil.rmtree takes
    # the walk by name that also serves console paths.
    ("test.test_os.TestScandir.test_fd", "asks os.scandir to be listed in os.supports_fd"),
    ("test.test_shutil.TestRmTree.test_rmtree_uses_safe_fd_version_if_available",
     "asks shutil.rmtree to walk by descriptors"),
    # Python's own signal handlers: the engine keeps SIGINT as the console's exit event.
    ("test.test_os.*test_kill*", "relies on Python's SIGINT handler"),
    ("test.test_os.*Signal*", "relies on Python's signal handlers"),
    ("test.test_threading.InterruptMainTests.*", "relies on Python's SIGINT handler"),
]

RESULT = re.compile(r"^(\w+) \(([\w.]+)\)(?:\s.*)?\.\.\. ?(ok|FAIL|ERROR|skipped|expected failure|unexpected success)")


def outcomes(text):
    found = {}
    for line in text.splitlines():
        m = RESULT.search(line)
        if m:
            found[m.group(2)] = m.group(3)
    return found


def regrtest_args(suites):
    args = ["-v"]
    for pattern, _ in EXCLUDED:
        args += ["--ignore", pattern]
    return args + suites


def run_outside(suites, tmp):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    # Compiled modules go to the run's folder, not beside the system's library.
    prefix = "pycache_prefix=" + os.path.join(tmp, "pycache")
    p = subprocess.run([PYTHON, "-OO", "-X", prefix, "-m", "test"] + regrtest_args(suites), cwd=tmp, env=env,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=3000)
    return p.returncode, p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace")


def run_inside(vantor, suites, tmp):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("VANTOR_", "PYTHON"))}
    os.makedirs(os.path.join(tmp, "ms0"), exist_ok=True)
    env.update({"VANTOR_HOST0_DIR": os.path.abspath(GAME), "VANTOR_DISC0_DIR": os.path.join(tmp, "no-disc"),
                "VANTOR_MS0_DIR": os.path.join(tmp, "ms0"), "VANTOR_VIDEO": "headless", "VANTOR_VBLANK": "fast",
                "VANTOR_AUDIO": "null", "VANTOR_GPI": "0x40", "XDG_CACHE_HOME": os.path.join(tmp, "cache")})
    p = subprocess.run([vantor] + regrtest_args(suites), cwd=tmp, env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=3000)
    return p.returncode, p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vantor", required=True)
    parser.add_argument("suites", nargs="*")
    args = parser.parse_args()
    suites = args.suites or SUITES
    with tempfile.TemporaryDirectory(prefix="vantor-cpython-out-") as tmp:
        out_status, out_text = run_outside(suites, tmp)
    with tempfile.TemporaryDirectory(prefix="vantor-cpython-in-") as tmp:
        in_status, in_text = run_inside(os.path.abspath(args.vantor), suites, tmp)
    outside, inside = outcomes(out_text), outcomes(in_text)
    problems = []
    if not outside:
        problems.append("no test outcome read from the run outside vantor")
    for name, result in sorted(outside.items()):
        got = inside.get(name)
        if got is None:
            problems.append("%s: %s outside, never ran inside" % (name, result))
        elif result in ("ok", "skipped", "expected failure") and got in ("FAIL", "ERROR", "unexpected success"):
            problems.append("%s: %s outside, %s inside" % (name, result, got))
    for name, got in sorted(inside.items()):
        if got in ("FAIL", "ERROR") and name not in outside:
            problems.append("%s: %s inside, not run outside" % (name, got))
    print("cpython suites: %d tests outside (status %d), %d inside (status %d)"
          % (len(outside), out_status, len(inside), in_status))
    for p in problems:
        print("DIFFERS " + p)
    if problems:
        sys.stdout.write("---- inside (tail) ----\n%s\n" % in_text[-6000:])
    print("%d passed, %d failed" % (sum(1 for n, r in outside.items() if inside.get(n) == r), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
