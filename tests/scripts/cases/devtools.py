"""Script cases of the allocation tracker and the allocator statistics."""
import os
import re
import tempfile

import run_case
from run_case import Anywhere

HEADER = "GenerationID\tContainer\tCaller\tLine\tType\tSize\tRemaining References\tCallStack"

CASES = {
    "devtools_leak_sections": dict(
        game="devtools_leaks", status=0,
        log=["Total Python Allocated Size:", "Total Python Allocated Size:", "LEAK SECTIONS DONE 2"],
        cwd_files={"LeaksLog-*.log": [
            # Rows come in no fixed order; objects the collector does not
            # track are typed too.
            {"lines": [HEADER, Anywhere("\t'make'\t13\t'Foo'\t"), Anywhere("\t'make'\t16\t'str'\t"),
                       Anywhere("\t'make'\t17\t'int'\t"), Anywhere("\t'make'\t19\t'float'\t"),
                       "############## LEAKS STATISTICS",
                       "   - Foo : 3 instances totaling"],
             "absent": ["'Temp'"]},
            {"lines": [HEADER, "############## LEAKS STATISTICS", "   - Foo : 2 instances totaling"],
             "absent": ["'Temp'"]},
        ]}),
    "devtools_arena_stats": dict(game="devtools_arenas", driver=lambda vantor: arena_reports(vantor)),
}

ARENA = re.compile(r"^ARENA (\d\d+) usage has (NOT changed|changed):\s+(\d+) percent used \(\s*(\d+) bytes\)(.*)$")
COLUMN = re.compile(r" : ([+-])\s*(\d+) bytes/(first|last) call")


def parse_reports(log):
    """The arena reports of a log: per report its ARENA lines (index, changed,
    percent, bytes, {column: signed bytes}) and its totals by label."""
    reports = []
    for line in log.splitlines():
        if line == "#" * 62:
            reports.append({"arenas": [], "totals": {}})
            continue
        if not reports:
            continue
        match = ARENA.match(line)
        if match:
            columns = {kind: int(sign + "1") * int(value) for sign, value, kind in COLUMN.findall(match.group(5))}
            reports[-1]["arenas"].append((int(match.group(1)), match.group(2) == "changed", int(match.group(3)),
                                          int(match.group(4)), columns))
        elif ":" in line and line.lstrip("-").startswith((" ", "Total")):
            label, _, value = line.rpartition(":")
            number = re.match(r"\s*(-?\d+)", value)
            if number:
                reports[-1]["totals"][label.strip(" -")] = int(number.group(1))
    return reports


def arena_reports(vantor):
    """Four reports: at start, again at once, with 200,000 more objects, after
    they are gone. The arenas' sum is the allocator's own total in each."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="vantor-devtools-arenas-") as tmp:
        case = dict(game="devtools_arenas", settings={"VANTOR_TEST_HOOKS": "1"})
        env, host0, ms0, events = run_case.prepare(case, tmp)
        status, out, err, problems = run_case.execute([vantor], tmp, env, [], events)
        failures += problems
        if status != 0:
            failures.append("status %r" % status)
        reports = parse_reports(err)
        if len(reports) != 4:
            failures.append("%d arena reports, expected 4" % len(reports))
            reports += [{"arenas": [], "totals": {}}] * (4 - len(reports))
        for n, report in enumerate(reports):
            totals = report["totals"]
            arenas = sum(a[3] for a in report["arenas"])
            allocated = totals.get("Total Python Allocated Size")
            if not report["arenas"] or allocated != arenas or totals.get("Allocated Size in Arenas") != arenas:
                failures.append("report %d: arenas sum to %d, totals %r" % (n + 1, arenas, totals))
            if totals.get("Percent used by Arenas") != 100:
                failures.append("report %d: %r percent used by arenas" % (n + 1, totals.get("Percent used by Arenas")))
            first = sum(a[4].get("first", 0) for a in report["arenas"])
            last = sum(a[4].get("last", 0) for a in report["arenas"])
            if (first, last) != (totals.get("Evolution since first call"), totals.get("Evolution since last call")):
                failures.append("report %d: columns sum to %d and %d, totals %r" % (n + 1, first, last, totals))
        start, again, grown, shrunk = reports
        # The first report: everything in use is new, no columns.
        if any(a[4] or not a[1] for a in start["arenas"] if a[3]):
            failures.append("first report: %r" % start["arenas"])
        if any(a[1] for a in again["arenas"]):
            failures.append("nothing allocated, yet changed: %r" % again["arenas"])
        if len(grown["arenas"]) < len(start["arenas"]) + 20:
            failures.append("200,000 objects in %d arenas" % len(grown["arenas"]))
        if not any(a[4].get("last", 0) < 0 for a in shrunk["arenas"]):
            failures.append("nothing shrank after the objects went: %r" % shrunk["arenas"])
        evolution = os.path.join(tmp, "evolution.txt")
        deltas = open(evolution).read().split() if os.path.isfile(evolution) else []
        firsts = [r["totals"].get("Evolution since first call", 0) for r in reports]
        wanted = [str(b - a) for a, b in zip([0] + firsts, firsts)]
        if deltas != wanted:
            failures.append("evolution.txt holds %r, expected %r" % (deltas, wanted))
        problem = run_case.check_in_order(err, [
            "ALLOCATED SIZE GROWS True 1000",
            "Number of free lists : 80 ", "Size of free lists : 3200 ",
            "Number of free dicts : 80 ", "Size of free dicts : 3840 ",
            "Number of free tuples : ", "Size of free tuples : ",
            "FLOATS (-1, 100, -1, -1, -1)", "ARENAS DONE"], "log")
        if problem:
            failures.append(problem)
        if failures:
            print(err)
    return failures
