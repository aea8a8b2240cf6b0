# The tools under tools/: each answers --help with its usage (status 0, on
# standard output) and writes nothing.
import glob
import os
import subprocess
import sys
import tempfile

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


CASES = {
    "tools_help": dict(driver=every_tool_helps),
}
