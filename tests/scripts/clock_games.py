#!/usr/bin/env python3
"""Small games made from a seed that use the game clock from several threads,
and the checks of what the clock promises, on the real vantor binary.

    clock_games.py --vantor BIN --seeds 1000-1499 [--patterns] [--jobs N] [--keep DIR]
    clock_games.py --show SEED|PATTERN                          a game's script

(`make clock-sweep` runs new seeds.)

A game's main thread and 0-4 threading threads each take a few steps: flip
frames, vantor.sleep, play one or two sounds at once, spin in Python, poll
vantor.time() (with or without a time.sleep between reads), time.sleep, or
release or wait on a Lock, an Event, a Queue or a Condition; the main thread
starts the threads and joins them. Every step logs vantor.clock() at its end.
Checked for each game (its runs all at once, so that they share the load):
- in fast mode (VANTOR_VBLANK=fast) it takes no more wall time than in real
  time, but for a margin;
- with every vantor.sleep ten times as long it takes no more wall time in
  fast mode, but for a margin: a wait on game time costs no wall time;
- a game that waits on nothing of the host's and flips frames only while no
  other thread of its own runs (the runs the README says repeat) logs the
  same clocks and writes the same WAV files in three runs (six of a fault's
  game) beside two busy processes;
- in fast mode, the frames the main thread flips one after the other fall
  on blanks one after the other, from the first after the clock it read
  before them, whatever the other threads do (but flip);
- every run ends (a deadline only against a hang).
"""

import argparse
import os
import random
import re
import subprocess
import sys
import tempfile
import threading
import time

import run_case

SLEEPS = (0.002, 0.01, 0.017, 0.03, 0.06, 0.12)
POLLS = (0.005, 0.02, 0.05)
HOST_SLEEPS = (0.001, 0.005, 0.02)
SPINS = (2000, 30000, 200000)
SIGNALS = ("lock", "event", "queue", "condition")
SCALE = 10  # vantor.sleep lengths in the scaled run
REPEATS = 3  # runs of a repeatable game at once (of a seed's)
BUSY = 2  # busy processes beside them
DEADLINE = 120  # seconds: only against a hang
ATTEMPTS = 3  # of runs slower than they may be


def margin(seconds):
    """The wall time a run may take beyond another's: the noise of a loaded
    machine, not a fault (a fault costs seconds)."""
    return 0.4 + 0.25 * seconds


class Game:
    """A game: `steps` in the order they were drawn, each (actor, action,
    argument); actor 0 is the main thread, 1.. the threads. The main thread
    takes the first `section` steps alone, then starts the threads; they all
    take the rest of `steps`, then the main thread joins them and takes the
    `epilogue`. A signal's release comes before its wait in that order and a
    thread's steps before the join, so that no game can deadlock."""

    def __init__(self, seed=None, pattern=None):
        self.seed = seed
        # Runs of a repeatable game at once: more for the faults found before,
        # which showed in one capture of a dozen.
        self.repeats = REPEATS
        if pattern is not None:
            self.name = pattern
            self.repeats = 2 * REPEATS
            self.threads, self.signals, prologue, section, self.epilogue = PATTERNS[pattern]
            self.steps = prologue + section
            self.section = len(prologue)
            self.classify()
            return
        self.name = "seed %d" % seed
        rng = random.Random(seed)
        self.threads = rng.choice((0, 1, 1, 2, 2, 3, 4))
        self.host = rng.random() < 0.4  # steps that wait on the host's time
        # Frames flipped while threads of the game's run.
        self.busy_flips = self.threads > 0 and rng.random() < 0.25
        self.signals = []
        steps = [(0, *self.action(rng, 0, False)) for _ in range(rng.randint(0, 2))]
        section = [(actor, *self.action(rng, actor, True)) for actor in
                   [rng.randint(0, self.threads) for _ in range(rng.randint(0, 7))] + list(range(1, self.threads + 1))]
        rng.shuffle(section)
        if self.threads:
            for _ in range(rng.randint(0, 3)):
                giver, taker = rng.sample(range(self.threads + 1), 2)
                at = rng.randint(0, len(section))
                section.insert(at, (giver, "release", len(self.signals)))
                section.insert(rng.randint(at + 1, len(section)), (taker, "wait", len(self.signals)))
                self.signals.append(rng.choice(SIGNALS))
        self.steps = steps + section
        self.section = len(steps)
        self.epilogue = [(0, *self.action(rng, 0, False)) for _ in range(rng.randint(0, 2))]
        self.classify()

    def classify(self):
        """Repeatable: no step waits on the host's time, and no frame is
        flipped while threads of the game's run."""
        kinds = [k for _, k, _ in self.steps + self.epilogue]
        self.host = "pollsleep" in kinds or "timesleep" in kinds
        self.busy_flips = self.threads > 0 and any(k.startswith("flip") for _, k, _ in self.steps[self.section:])
        self.repeatable = not self.host and not self.busy_flips

    def action(self, rng, actor, section):
        """A step for the actor: frames are flipped by the main thread while
        it runs alone, unless the game flips them any time."""
        kinds = ["sleep", "sleep", "play", "spin", "poll"]
        if (actor == 0 and not section) or self.busy_flips:
            kinds.append("flip")
        if self.host:
            kinds += ["pollsleep", "timesleep"]
        kind = rng.choice(kinds)
        return {
            "sleep": lambda: ("sleep", rng.choice(SLEEPS)),
            "play": lambda: ("play", rng.randint(1, 2)),
            "spin": lambda: ("spin", rng.choice(SPINS)),
            "poll": lambda: ("poll", rng.choice(POLLS)),
            "flip": lambda: ("flip", rng.randint(1, 6)),
            "pollsleep": lambda: ("pollsleep", (rng.choice(POLLS) * 2, rng.choice(HOST_SLEEPS))),
            "timesleep": lambda: ("timesleep", rng.choice(HOST_SLEEPS) * 3),
        }[kind]()

    def has(self, actor, kind):
        return any(a == actor and k == kind for a, k, _ in self.steps + self.epilogue)

    def describe(self):
        names = ["main"] + ["t%d" % i for i in range(1, self.threads + 1)]
        parts = []
        for actor, name in enumerate(names):
            mine = [("%s %s" % (kind, arg if kind not in ("release", "wait") else "%s%d" % (self.signals[arg], arg)))
                    for a, kind, arg in self.steps + self.epilogue if a == actor]
            parts.append("%s: %s" % (name, ", ".join(mine) or "-"))
        return "%s; %s" % (self.kind(), "; ".join(parts))

    def kind(self):
        return "repeatable" if self.repeatable else "host time" if self.host else "busy flips"

    def __str__(self):
        return "%s (%s, %d threads)" % (self.name, self.kind(), self.threads)

    def script(self, scale=1):
        """The game's startup.py; `scale` multiplies every vantor.sleep."""
        def line(kind, arg):
            if kind == "play":
                return "; ".join("vantor.playSound(SOUNDS[%d])" % i for i in range(arg))
            return STEP_CODE[kind] % (arg * scale if kind == "sleep" else arg)

        def body(steps, log):
            out = []
            for i, (_, kind, arg) in enumerate(steps):
                if kind.startswith("flip"):  # the clock after each frame
                    out.append("    %s.append('%s%d ' + ','.join('%%d' %% c for c in %s))" % (log, kind, i, line(kind, arg)))
                    continue
                out.append("    %s" % line(kind, arg))
                out.append("    %s.append('%s%d %%d' %% vantor.clock())" % (log, kind, i))
            return out

        src = [HEADER]
        for t in range(1, self.threads + 1):
            src.append("def t%d():" % t)
            src.append("    log = LOGS['t%d']" % t)
            src += body([s for s in self.steps[self.section:] if s[0] == t], "log") or ["    pass"]
            src.append("")
        src.append("def main():")
        src.append("    start = time.monotonic()")
        src.append("    log = LOGS['main']")
        src += body([s for s in self.steps[:self.section]], "log")
        if self.threads:
            src.append("    threads = [threading.Thread(target=f) for f in (%s,)]" %
                       ", ".join("t%d" % t for t in range(1, self.threads + 1)))
            src.append("    for t in threads:")
            src.append("        t.start()")
        src += body([s for s in self.steps[self.section:] if s[0] == 0], "log")
        if self.threads:
            src.append("    for t in threads:")
            src.append("        t.join()")
        src += body(self.epilogue, "log")
        src.append("    for name in sorted(LOGS):")
        src.append("        print('CLOCKS %s: %s' % (name, ' '.join(LOGS[name])))")
        src.append("    print('WALL %.4f' % (time.monotonic() - start))")
        src.append("    return 0")
        src.append("")
        return "\n".join(src).replace("@SIGNALS@", ", ".join("%s()" % SIGNAL_TYPES[k] for k in self.signals)) \
            .replace("@THREADS@", ", ".join("'t%d'" % t for t in range(1, self.threads + 1)))


# Games of faults found before: the main thread polls the clock with host
# sleeps between reads, of a millisecond or of nothing; it sleeps on the host and then joins a thread that
# sleeps on game time; a thread plays two sounds at once, works in Python
# and plays a third at the same time, ten times, while the main thread sleeps; two threads play sounds when they wake at one
# time, ten times; the main thread flips frames until an event is set by a
# thread that sleeps 1 s meanwhile.
# Each: (threads, signals, prologue, section, epilogue).
PATTERNS = {
    "poll_with_host_sleeps": (0, [], [], [(0, "pollsleep", (0.1, 0.001))], []),
    "poll_with_zero_sleeps": (0, [], [], [(0, "pollsleep", (2.0, 0))], []),
    "host_sleep_then_join": (1, [], [], [(1, "sleep", 0.3), (0, "timesleep", 0.05)], []),
    "sounds_of_a_thread": (1, [], [], [(1, "sleep", 0.03), (1, "play", 2), (1, "spin", 2000), (1, "play", 1)] * 10 +
                           [(0, "sleep", 0.32)], []),
    "threads_wake_at_once": (2, [], [], [(1, "sleep", 0.03), (2, "sleep", 0.03), (1, "play", 2), (2, "play", 1)] * 10,
                             []),
    "flips_while_a_thread_sleeps": (1, ["event"], [(0, "flip", 2)], [(1, "sleep", 1.0), (1, "release", 0),
                                                                      (0, "flipwait", 0)], []),
}

STEP_CODE = {"sleep": "vantor.sleep(%r)", "spin": "sum(range(%d))", "poll": "poll(%r)", "flip": "flip(%d)", "flipwait": "flipwait(S[%d])",
             "pollsleep": "pollsleep(%r, %r)", "timesleep": "time.sleep(%r)", "release": "S[%d].release()",
             "wait": "S[%d].wait()"}

SIGNAL_TYPES = {"lock": "LockSignal", "event": "EventSignal", "queue": "QueueSignal",
                "condition": "ConditionSignal"}

HEADER = '''import queue
import threading
import time

import vantor

SOUNDS = [vantor.Sound("data/low.vag"), vantor.Sound("data/high.vag")]
LOGS = {name: [] for name in ('main', @THREADS@)}


class LockSignal(object):
    def __init__(self):
        self.lock = threading.Lock()
        self.lock.acquire()

    def release(self):
        self.lock.release()

    def wait(self):
        self.lock.acquire()


class QueueSignal(object):
    def __init__(self):
        self.queue = queue.Queue()

    def release(self):
        self.queue.put(1)

    def wait(self):
        self.queue.get()


class ConditionSignal(object):
    def __init__(self):
        self.condition = threading.Condition()
        self.up = False

    def release(self):
        with self.condition:
            self.up = True
            self.condition.notify_all()

    def wait(self):
        with self.condition:
            self.condition.wait_for(lambda: self.up)


class EventSignal(object):
    def __init__(self):
        self.event = threading.Event()

    def release(self):
        self.event.set()

    def wait(self):
        self.event.wait()


S = [@SIGNALS@]


def poll(seconds):
    end = vantor.time() + seconds
    while vantor.time() < end:
        pass


def pollsleep(seconds, nap):
    end = vantor.time() + seconds
    while vantor.time() < end:
        time.sleep(nap)


def flip(frames):
    clocks = [vantor.clock()]
    for _ in range(frames):
        vantor.flip()
        clocks.append(vantor.clock())
    return clocks


def flipwait(signal):
    clocks = [vantor.clock()]
    while not signal.event.is_set() and len(clocks) <= 5000:
        vantor.flip()
        clocks.append(vantor.clock())
    return clocks

'''


def make_folder(folder, game, scale):
    """The game's folder: its script and its two sounds."""
    data = os.path.join(folder, "data")
    os.makedirs(data)
    with open(os.path.join(folder, "startup.py"), "w") as f:
        f.write(game.script(scale))
    for name, tone, seconds in (("low", 400, 0.05), ("high", 1300, 0.08)):
        subprocess.run([sys.executable, os.path.join(run_case.SOURCE, "tools", "make_vag.py"),
                        os.path.join(data, name + ".vag"), "--sine", str(tone), "--seconds", str(seconds),
                        "--amplitude", "0.4"], check=True)


def spinners(count, seconds=DEADLINE):
    """`count` processes that spin for `seconds` at most (killed when done)."""
    spin = "import time\nend = time.monotonic() + %d\nwhile time.monotonic() < end:\n    pass\n" % seconds
    return [subprocess.Popen([sys.executable, "-c", spin]) for _ in range(count)]


def at_once(calls, busy):
    """Calls each of `calls` on a thread of its own, all at once, beside
    `busy` spinning processes."""
    spinning = spinners(busy)
    try:
        workers = [threading.Thread(target=call) for call in calls]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
    finally:
        for p in spinning:
            p.kill()
            p.wait()


def run_all(vantor, env, tmp, runs, busy, game, keep):
    """Runs (name, folder, settings) all at once beside `busy` spinning
    processes; {name: (wall seconds or None, clock lines, failure or None,
    log)}. With `keep`, each run's log goes to that folder too."""
    results = {}

    def run(name, folder, settings):
        own = dict(env, VANTOR_HOST0_DIR=folder, **settings)
        try:
            status, out, err, problems = run_case.execute([vantor], tmp, own, [], None, timeout=DEADLINE)
        except OSError as e:
            status, out, err, problems = None, "", "", ["could not run: %s" % e]
        log = out + err
        if keep:
            with open(os.path.join(keep, "%s-%s.log" % (game.name.replace(" ", ""), name)), "w") as f:
                f.write(log)
        wall = re.search(r"WALL ([0-9.]+)", log)
        failure = None
        if status != 0 or not wall or problems:
            failure = "%s run: status %r%s%s" % (name, status, "" if wall else ", no end",
                                                 "".join(", " + p for p in problems))
        results[name] = (float(wall.group(1)) if wall else None, re.findall(r"CLOCKS .*", log), failure, log)

    at_once([lambda r=r: run(*r) for r in runs], busy)
    return results


def slower(results):
    """The wall times that break the promises: fast mode slower than real
    time (unless the program reads its clock slower than real time allows:
    ThreadSanitizer's), or slower with longer sleeps."""
    walls = {name: r[0] for name, r in results.items() if r[0] is not None}
    failures = []
    fast = sorted(n for n in walls if n.startswith("fast"))
    if "real" in walls and not os.environ.get("CLOCK_GAMES_SLOW_READS"):
        for name in fast:
            if walls[name] > walls["real"] + margin(walls["real"]):
                failures.append("%s took %.3f s, real time %.3f s" % (name, walls[name], walls["real"]))
    if fast and "scaled" in walls:
        quickest = min(walls[n] for n in fast)
        if walls["scaled"] > quickest + margin(quickest):
            failures.append("with sleeps %d times as long, fast mode took %.3f s, not %.3f s" % (
                SCALE, walls["scaled"], quickest))
    return failures


def blank(k):
    """The clock at blank k, in microseconds."""
    return k * 1001000 // 60


def frames_apart(game, results):
    """The main thread's flips of one step in a fast mode run (logged after
    the clock before them) that do not fall on blanks one after the other
    from the first after that clock, in a game where no other thread flips;
    at least one flip before an event is set by a thread that sleeps
    meanwhile."""
    failures = []
    if any(actor != 0 and kind.startswith("flip") for actor, kind, _ in game.steps):
        return failures
    for name, (_, clocks, failure, _) in sorted(results.items()):
        if name == "real" or failure:
            continue
        for line in clocks:
            if not line.startswith("CLOCKS main:"):
                continue
            for step, values in re.findall(r"(flip\w*\d+) ([0-9,]+)", line):
                times = [int(v) for v in values.split(",")]
                first = times[0] * 60 // 1001000
                while blank(first) <= times[0]:
                    first += 1
                if times[1:] != [blank(k) for k in range(first, first + len(times) - 1)] or len(times) < 2:
                    failures.append("%s run: the frames of %s are not one blank apart: %s" % (
                        name, step, values if len(values) < 300 else values[:300] + "..."))
    return failures


def walls_text(results):
    return ", ".join("%s %.3f s" % (n, results[n][0]) for n in sorted(results) if results[n][0] is not None)


def check(vantor, game, quiet=False, keep=None):
    """Runs the game as the module says; returns its failures. Runs slower
    than they may be are run again (with the runs they are compared with),
    ATTEMPTS times in all: the machine may have stalled them."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="vantor-clock-") as tmp:
        env, _, _, _ = run_case.prepare(dict(game=None), tmp)
        plain, scaled = os.path.join(tmp, "game"), os.path.join(tmp, "scaled")
        make_folder(plain, game, 1)
        make_folder(scaled, game, SCALE)
        repeats = game.repeats if game.repeatable else 1
        runs = [("real", plain, dict(VANTOR_VBLANK="realtime")), ("scaled", scaled, {})]
        runs += [("fast%d" % i, plain, dict(VANTOR_AUDIO="wav:" + os.path.join(tmp, "wav%d" % i)))
                 for i in range(repeats)]
        results = run_all(vantor, env, tmp, runs, BUSY if game.repeatable else 0, game, keep)
        for name, (_, _, failure, log) in sorted(results.items()):
            if failure:
                failures.append(failure)
                if not quiet:
                    print("---- %s run ----\n%s" % (name, log[-3000:]))
        tried = walls_text(results)
        failures += frames_apart(game, results)
        late = slower(results)
        for _ in range(ATTEMPTS - 1):
            if not late:
                break
            again = run_all(vantor, env, tmp, runs[:2] + [("fast0", plain, {})], 0, game, keep)
            failures += [r[2] for r in again.values() if r[2]]
            failures += frames_apart(game, again)
            late = slower(again)
            tried += "; again: " + walls_text(again)
        failures += late
        fast = ["fast%d" % i for i in range(repeats)]
        if game.repeatable and all(results[n][2] is None for n in fast):
            first = results[fast[0]][1]
            for name in fast[1:]:
                if results[name][1] != first:
                    failures.append("%s logged other clocks than fast0:\n  %s\n  %s" % (
                        name, "\n  ".join(first), "\n  ".join(results[name][1])))
            captures = []
            for i in range(repeats):
                path = os.path.join(tmp, "wav%d" % i, "channel0.wav")
                captures.append(open(path, "rb").read() if os.path.exists(path) else None)
            if any(c != captures[0] for c in captures[1:]):
                failures.append("channel0.wav differs between the runs (%s bytes)" % (
                    ", ".join(str(len(c)) if c is not None else "none" for c in captures)))
        if not quiet or failures:
            print("%s: %s" % (game.name, game.describe()))
            print("  wall: %s" % tried)
    return failures


def seed_range(text):
    first, _, last = text.partition("-")
    return list(range(int(first), int(last or first) + 1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vantor")
    parser.add_argument("--seeds", type=seed_range, default=[])
    parser.add_argument("--patterns", action="store_true", help="the games of faults found before too")
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--show", help="a seed or a pattern: prints the game's script")
    parser.add_argument("--keep", help="a folder for every run's log")
    args = parser.parse_args()
    if args.show is not None:
        game = Game(pattern=args.show) if args.show in PATTERNS else Game(int(args.show))
        print("# %s\n%s" % (game.describe(), game.script()))
        return 0
    vantor = os.path.abspath(args.vantor)
    games = [Game(pattern=p) for p in PATTERNS] if args.patterns else []
    games += [Game(seed) for seed in args.seeds]
    failed, kinds, lock = [], {}, threading.Lock()
    started = time.monotonic()

    def worker(mine):
        for game in mine:
            try:
                problems = check(vantor, game, quiet=True, keep=args.keep)
            except Exception as e:  # a fault of the check's own: the game counts as failed
                problems = ["the check failed: %r" % e]
            with lock:
                kinds[game.kind()] = kinds.get(game.kind(), 0) + 1
                print("%s: %s" % (game, "FAILED" if problems else "ok"))
                for p in problems:
                    print("  " + p)
                sys.stdout.flush()
                if problems:
                    failed.append(game.name)

    workers = [threading.Thread(target=worker, args=(games[i::args.jobs],)) for i in range(args.jobs)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    steps = {}
    for game in games:
        for kind in set(k if k != "wait" else game.signals[a] for _, k, a in game.steps + game.epilogue):
            steps[kind] = steps.get(kind, 0) + 1
    print("games with each step: %s" % ", ".join("%s %d" % (k, n) for k, n in sorted(steps.items())))
    print("%d games in %.0f s (%s): %d failed%s" % (
        len(games), time.monotonic() - started, ", ".join("%d %s" % (n, k) for k, n in sorted(kinds.items())),
        len(failed), (": " + ", ".join(failed)) if failed else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
