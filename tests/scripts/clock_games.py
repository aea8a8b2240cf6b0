#!/usr/bin/env python3
"""Small games made from a seed that use the game clock from several threads,
and the checks of what the clock promises, on the real vantor binary.

    clock_games.py --vantor BIN --seeds 1000-1499 [--patterns] [--jobs N] [--keep DIR] [--repeat-all]
    clock_games.py --show SEED|PATTERN                          a game's script

(`make clock-sweep` runs new seeds.)

A game's main thread and 0-4 threading threads each take a few steps: flip
frames, vantor.sleep (very long ones too, and lengths the clock refuses),
play one or two sounds at once, start, switch, stop or mute music or change
its volumes (short loops among the tracks: 1, 63, 64 and 1025 sample
frames, and a 1 s tone, WAV and FLAC), spin in Python, poll vantor.time()
(with or without a time.sleep between reads, of 0 too), time.sleep,
release or wait on a Lock, an Event, a Queue or a Condition, or hand values
one at a time to a thread of the step's own that answers each (through two
Queues, two Locks, two Events, a Condition, or a pool of
concurrent.futures; the thread started with the game); the main thread
starts the threads and joins them. The threads run freely, or take turns
(one step at a time, in the order drawn: a thread that flips then flips
alone). A daemon thread may play sounds from the start of the threads'
part on, still playing when the game ends. A game with very long sleeps
makes no sound (a capture would hold all that silence). Every step logs
vantor.clock() at its end (a music step: the music's state too).
Checked for each game (its runs all at once, so that they share the load):
- in fast mode (VANTOR_VBLANK=fast) it takes no more wall time than in real
  time (where very long sleeps are left out), but for a margin;
- a game without music takes no more wall time in fast mode with every
  short vantor.sleep ten times as long, but for a margin: a wait on game
  time costs no wall time (music is made in game time: its thread works
  for each block of it);
  (each mode's least wall time over its runs: while one is too slow, the
  runs compared are made again, ATTEMPTS times at most, as the machine may
  have stalled one, or a library load taken longer; a mode that waits on
  the wall does so in every run)
- a game the README says repeats logs the same clocks and writes the same
  WAV files (every channel) in three runs (six of a pattern's game) beside
  two busy processes: no step waits on the host's time, no thread flips
  frames while another of the game's works (threads that take turns, or
  only the main thread before and after the others), and no two threads
  make music calls whose order could matter at one game instant (only one
  thread makes them, or twin threads make the same calls, each alone,
  after the same sleeps);
- in fast mode, the frames of a step of flips that no other thread's flips
  meet fall on blanks one after the other, from the first after the clock
  read before them, whatever the other threads do (but flip); also after a
  very long sleep;
- in fast mode, a step's hand-offs leave the clock where it was, unless a
  step waits on the host's time or frames are flipped while threads run;
- every run ends (a deadline only against a hang).
With --repeat-all, games outside those promises are run as many times too,
and runs of theirs that differ are told (not failures).
"""

import argparse
import io
import os
import random
import re
import subprocess
import sys
import tempfile
import threading
import time

import run_case
import make_track  # noqa: E402 (in tools/, on the path run_case sets)

SLEEPS = (0.002, 0.01, 0.017, 0.03, 0.06, 0.12)
POLLS = (0.005, 0.02, 0.05)
HOST_SLEEPS = (0.001, 0.005, 0.02)
NAPS = HOST_SLEEPS + (0,)  # between reads of a poll on the host's time
SPINS = (2000, 30000, 200000)
SIGNALS = ("lock", "event", "queue", "condition")
HANDOFFS = ("queue", "lock", "event", "condition", "pool")
HANDOFF_COUNTS = (1, 8, 40)
# The tracks (file, sample frames): short loops, and a tone of 1 s.
TRACKS = (("one.wav", 1), ("s63.flac", 63), ("s64.wav", 64), ("s1025.flac", 1025), ("tone.wav", 44100),
          ("tone.flac", 44100))
MUSIC_VOLUMES = (None, 0.5, 1.0)  # None: playMusic's own
VOLUME_CALLS = (("toggle", None), ("music", 0.3), ("music", 0.8), ("master", 0.5), ("master", 1.0))
MUSIC_KINDS = ("music", "switch", "stopmusic", "volume")
# Sleeps the clock takes, ending at once in fast mode, and lengths it
# refuses (past its last time, 2^63 us from start-up, or infinite).
LONG_SLEEPS = (1e6, 1e8, 1e10, 1e11, 4e11, 1e12)
REFUSED_SLEEPS = ("9.3e12", "1e13", "1e300", "inf")
DAEMON_PERIODS = (0.013, 0.037, 0.05)
SCALE = 10  # vantor.sleep lengths in the scaled run
REPEATS = 3  # runs of a repeatable game at once (of a seed's)
BUSY = 2  # busy processes beside them
DEADLINE = 120  # seconds: only against a hang
ATTEMPTS = 5  # of the runs compared, while a mode is slower than it may be


def margin(seconds):
    """The wall time a run may take beyond another's: the noise of a loaded
    machine, not a fault (a fault costs seconds)."""
    return 0.4 + 0.25 * seconds


def unpolled(steps):
    """The steps with each poll a sleep of as long."""
    return [(a, "sleep", arg[0] if k == "pollsleep" else arg) if k in ("poll", "pollsleep") else (a, k, arg)
            for a, k, arg in steps]


class Game:
    """A game: `steps` in the order they were drawn, each (actor, action,
    argument); actor 0 is the main thread, 1.. the threads. The main thread
    takes the first `section` steps alone, then starts the daemon (when
    `daemon`: sounds, period, which sound) and the threads; they all take the
    rest of `steps` (one at a time in that order when `turns`), then the
    main thread joins them and takes the `epilogue`. A signal's release
    comes before its wait in that order and a thread's steps before the
    join, so that no game can deadlock."""

    def __init__(self, seed=None, pattern=None):
        self.seed = seed
        # Runs of a repeatable game at once: more for the faults found before,
        # which showed in one capture of a dozen.
        self.repeats = REPEATS
        if pattern is not None:
            self.name = pattern
            self.repeats = 2 * REPEATS
            self.threads, self.signals, prologue, section, self.epilogue, options = PATTERNS[pattern]
            self.turns, self.daemon = options.get("turns", False), options.get("daemon")
            self.steps = prologue + section
            self.section = len(prologue)
            self.classify()
            return
        self.name = "seed %d" % seed
        rng = random.Random(seed)
        self.threads = rng.choice((0, 1, 1, 2, 2, 3, 4))
        self.host = rng.random() < 0.4  # steps that wait on the host's time
        self.turns = self.threads > 0 and rng.random() < 0.25
        # Frames flipped while threads of the game's run.
        self.busy_flips = self.threads > 0 and not self.turns and rng.random() < 0.25
        self.long = rng.random() < 0.15  # very long sleeps, and no sound
        self.refusing = rng.random() < 0.3  # sleeps the clock refuses
        self.music = not self.long and rng.random() < 0.5
        self.daemon = None
        if not self.long and rng.random() < 0.2:
            self.daemon = (rng.randint(1, 30), rng.choice(DAEMON_PERIODS), rng.randint(0, 1))
        # Who makes the music calls while the threads run: one actor, twin
        # threads (the same sleeps and single calls) or any of them.
        self.music_by = rng.choice(("one", "one", "twins", "any")) if self.music and self.threads else "one"
        if self.turns or (self.music_by == "twins" and self.threads < 2):
            self.music_by = "one"
        self.music_actor = rng.randint(0, self.threads)
        twins = rng.sample(range(1, self.threads + 1), 2) if self.music_by == "twins" else []
        others = [a for a in range(1, self.threads + 1) if a not in twins]
        self.signals = []
        steps = [(0, *self.action(rng, 0, False)) for _ in range(rng.randint(0, 2))]
        section = [(actor, *self.action(rng, actor, True)) for actor in
                   [rng.choice([0] + others) for _ in range(rng.randint(0, 7))] + others]
        if self.long and not self.turns:
            # A thread's very long sleep is its last step: only the threads
            # that join it come after its end.
            section += [(actor, "longsleep", rng.choice(LONG_SLEEPS)) for actor in others if rng.random() < 0.5]
        rng.shuffle(section)
        if twins:
            twin = []
            for _ in range(rng.randint(1, 4)):
                twin += [("sleep", rng.choice(SLEEPS)), self.music_call(rng, single=True)]
            for actor in twins:
                at = rng.randint(0, len(section))
                section[at:at] = [(actor, *step) for step in twin]
        if self.threads and not self.turns:
            for _ in range(rng.randint(0, 3)):
                giver, taker = rng.sample([0] + others, 2) if others else (None, None)
                if giver is None:
                    break
                at = rng.randint(0, len(section))
                section.insert(at, (giver, "release", len(self.signals)))
                section.insert(rng.randint(at + 1, len(section)), (taker, "wait", len(self.signals)))
                self.signals.append(rng.choice(SIGNALS))
        # Steps of hand-offs, drawn apart: the seed's other steps stay as
        # they were before there were any.
        hand = random.Random("handoffs %d" % seed)
        handoffs = [("handoff", (hand.choice(HANDOFFS), hand.choice(HANDOFF_COUNTS)))
                    for _ in range(hand.choice((0, 1, 1, 2, 3)))]
        late = []
        for step in handoffs:
            if hand.random() < 0.25:
                late.append(step)
            else:
                section.insert(hand.randint(0, len(section)), (hand.choice([0] + others), *step))
        # A thread's very long sleep is its last step.
        section = [s for s in section if s[1] != "longsleep"] + [s for s in section if s[1] == "longsleep"]
        self.steps = steps + section
        self.section = len(steps)
        self.epilogue = [(0, *self.action(rng, 0, False)) for _ in range(rng.randint(0, 2))]
        for step in late:
            self.epilogue.insert(hand.randint(0, len(self.epilogue)), (0, *step))
        if any(s[1] == "longsleep" for s in section):
            # A poll lets the clock go on to the end of another thread's very
            # long sleep, and the join waits for it: past it vantor.time()
            # (single precision) moves by whole ulps of up to an hour, so a
            # game sleeps there instead.
            self.steps = steps + unpolled(section)
            self.epilogue = unpolled(self.epilogue)
        if self.long and rng.random() < 0.7:
            # No poll after it: vantor.time() is single precision, and moves
            # by whole ulps that far on.
            self.epilogue.append((0, "longsleep", rng.choice(LONG_SLEEPS)))
            self.epilogue += [(0, *self.action(rng, 0, False, polls=False)) for _ in range(rng.randint(0, 2))]
        self.classify()

    def classify(self):
        """Repeatable as the README words it: no step waits on the host's
        time, no frame is flipped while another thread of the game's works
        (the threads run freely, or the daemon runs), and no two threads
        make music calls that could meet at one instant in either order."""
        # Each step of hand-offs is given its thread, by number.
        numbers = iter(range(len(self.steps) + len(self.epilogue)))
        self.steps, self.epilogue = ([(a, k, (arg[0], arg[1], next(numbers)) if k == "handoff" else arg)
                                      for a, k, arg in steps] for steps in (self.steps, self.epilogue))
        kinds = [k for _, k, _ in self.steps + self.epilogue]
        self.host = "pollsleep" in kinds or "timesleep" in kinds
        flips = [a for a, k, _ in self.steps[self.section:] + (self.epilogue if self.daemon else [])
                 if k.startswith("flip")]
        self.busy_flips = bool(flips) and (self.daemon is not None or (self.threads > 0 and not self.turns))
        self.music = any(k in MUSIC_KINDS for k in kinds)
        callers = sorted(set(a for a, k, _ in self.steps[self.section:] if k in MUSIC_KINDS))
        self.same_instant = not self.turns and len(callers) > 1 and not self.twins(callers)
        self.long = "longsleep" in kinds
        self.repeatable = not self.host and not self.busy_flips and not self.same_instant

    def twins(self, actors):
        """Threads whose steps are the same sleeps and single music calls of
        one value, a sleep before each: their calls meet in pairs of the same
        call, in either order to the same end."""
        lists = [[(k, arg) for a, k, arg in self.steps[self.section:] if a == actor] for actor in actors]
        first = lists[0]
        return 0 not in actors and all(other == first for other in lists[1:]) and all(
            k == "sleep" if i % 2 == 0 else (k == "music" and arg[2] is None) or k == "stopmusic" or
            (k == "volume" and arg[0] != "toggle") for i, (k, arg) in enumerate(first))

    def action(self, rng, actor, section, polls=True):
        """A step for the actor: frames are flipped by the main thread while
        it runs alone, unless the game flips them any time or its threads
        take turns; music calls are made by the music's actor while the
        threads run, unless any of them makes them."""
        kinds = ["sleep", "sleep", "play", "spin", "poll"] + (["refused"] if self.refusing else [])
        if self.long:
            kinds.remove("play")
        if not polls:
            kinds.remove("poll")
        if (actor == 0 and not section) or self.busy_flips or self.turns:
            kinds.append("flip")
        if self.host:
            kinds += ["pollsleep", "timesleep"] if polls else ["timesleep"]
        if self.music and (not section or self.turns or self.music_by == "any" or
                           (self.music_by == "one" and actor == self.music_actor)):
            kinds += ["music", "music", "switch", "stopmusic", "volume"]
        kind = rng.choice(kinds)
        if kind in MUSIC_KINDS:
            return self.music_call(rng, kind=kind)
        return {
            "sleep": lambda: ("sleep", rng.choice(SLEEPS)),
            "play": lambda: ("play", rng.randint(1, 2)),
            "spin": lambda: ("spin", rng.choice(SPINS)),
            "poll": lambda: ("poll", rng.choice(POLLS)),
            "flip": lambda: ("flip", rng.randint(1, 6)),
            "refused": lambda: ("refused", rng.choice(REFUSED_SLEEPS)),
            "pollsleep": lambda: ("pollsleep", (rng.choice(POLLS) * 2, rng.choice(NAPS))),
            "timesleep": lambda: ("timesleep", rng.choice(HOST_SLEEPS) * 3),
        }[kind]()

    @staticmethod
    def music_call(rng, kind=None, single=False):
        """A music step: start a track (at its volume, and with a volume call
        in the same frame), switch to one, stop it or change a volume; with
        `single`, one call of those."""
        kind = kind or rng.choice(("music", "music", "stopmusic", "volume"))
        then = None if single or rng.random() < 0.6 else rng.choice(VOLUME_CALLS)
        if kind in ("music", "switch"):
            return kind, (rng.randrange(len(TRACKS)), rng.choice(MUSIC_VOLUMES), then)
        if kind == "volume":
            calls = [c for c in VOLUME_CALLS if c[0] != "toggle"] if single else VOLUME_CALLS
            return "volume", rng.choice(calls)
        return "stopmusic", ()

    def has(self, actor, kind):
        return any(a == actor and k == kind for a, k, _ in self.steps + self.epilogue)

    def describe(self):
        names = ["main"] + ["t%d" % i for i in range(1, self.threads + 1)]
        parts = []
        for actor, name in enumerate(names):
            mine = [("%s %s" % (kind, arg if kind not in ("release", "wait") else "%s%d" % (self.signals[arg], arg)))
                    for a, kind, arg in self.steps + self.epilogue if a == actor]
            parts.append("%s: %s" % (name, ", ".join(mine) or "-"))
        if self.daemon:
            parts.append("daemon: %d sounds %d, %r s apart" % (self.daemon[0], self.daemon[2], self.daemon[1]))
        return "%s%s; %s" % (self.kind(), ", turns" if self.turns else "", "; ".join(parts))

    def kind(self):
        return "repeatable" if self.repeatable else "host time" if self.host else \
            "busy flips" if self.busy_flips else "same instant"

    def __str__(self):
        return "%s (%s, %d threads)" % (self.name, self.kind(), self.threads)

    def script(self, scale=1, real=False):
        """The game's startup.py; `scale` multiplies every short
        vantor.sleep; `real` leaves the very long ones out."""
        def line(kind, arg):
            if kind == "play":
                return "; ".join("vantor.playSound(SOUNDS[%d])" % i for i in range(arg))
            if kind == "longsleep" and real:
                return "pass"
            if kind == "handoff":
                return STEP_CODE[kind] % (arg[2], arg[1])
            return STEP_CODE[kind] % (arg * scale if kind == "sleep" else arg)

        def body(steps, log):
            out = []
            for i, (turn, (_, kind, arg)) in enumerate(steps):
                if turn is not None:
                    out.append("    take_turn(%d)" % turn)
                if kind.startswith("flip") or kind == "handoff":  # clocks the step returns
                    out.append("    %s.append('%s%d ' + ','.join('%%d' %% c for c in %s))" % (log, kind, i, line(kind, arg)))
                else:
                    out.append("    %s" % line(kind, arg))
                    out.append("    %s.append('%s%d ' + %s)" % (
                        log, kind, i, "music_state()" if kind in MUSIC_KINDS else "'%d' % vantor.clock()"))
                if turn is not None:
                    out.append("    end_turn(%d)" % turn)
            return out

        def mine(actor):
            return [(i if self.turns else None, s) for i, s in enumerate(self.steps[self.section:]) if s[0] == actor]

        src = [HEADER]
        for t in range(1, self.threads + 1):
            src.append("def t%d():" % t)
            src.append("    log = LOGS['t%d']" % t)
            src += body(mine(t), "log") or ["    pass"]
            src.append("")
        src.append("def main():")
        hands = [arg[0] for _, kind, arg in self.steps + self.epilogue if kind == "handoff"]
        if hands:
            src.append("    HANDS.extend(Pool() if kind == 'pool' else Partner(kind) for kind in %r)" % (hands,))
        src.append("    start = time.monotonic()")
        src.append("    log = LOGS['main']")
        src += body([(None, s) for s in self.steps[:self.section]], "log")
        if self.daemon:
            src.append("    start_thread(threading.Thread(target=daemon, args=%r, daemon=True))" % (self.daemon,))
            src.append("    DAEMON_STARTED.wait()")
        if self.threads:
            src.append("    threads = [threading.Thread(target=f) for f in (%s,)]" %
                       ", ".join("t%d" % t for t in range(1, self.threads + 1)))
            src.append("    for t in threads:")
            src.append("        start_thread(t)")
        src += body(mine(0), "log")
        if self.threads:
            src.append("    for t in threads:")
            src.append("        t.join()")
        src += body([(None, s) for s in self.epilogue], "log")
        if self.music:
            src.append("    log.append('end ' + music_state())")
        src.append("    for name in sorted(LOGS):")
        src.append("        print('CLOCKS %s: %s' % (name, ' '.join(LOGS[name])))")
        src.append("    print('WALL %.4f' % (time.monotonic() - start - STARTS[0]))")
        if "pool" in hands:
            src.append("    for hand in HANDS:")
            src.append("        if isinstance(hand, Pool):")
            src.append("            hand.pool.shutdown()")
        src.append("    return 0")
        src.append("")
        return "\n".join(src).replace("@SIGNALS@", ", ".join("%s()" % SIGNAL_TYPES[k] for k in self.signals)) \
            .replace("@THREADS@", ", ".join("'t%d'" % t for t in range(1, self.threads + 1))) \
            .replace("@TRACKS@", ", ".join("'data/%s'" % name for name, _ in TRACKS))


# Games of faults found before: the main thread polls the clock with host
# sleeps between reads (of 0 too); it sleeps on the host and then joins a
# thread that sleeps on game time; a thread plays two sounds at once, works
# in Python and plays a third at the same time, ten times, while the main
# thread sleeps; two threads play sounds when they wake at one time, ten
# times; the main thread flips frames until an event is set by a thread
# that sleeps 1 s meanwhile; the first music of a run starts after some
# work, three frames before the end; a track of one sample frame loops
# while frames are flipped; very long sleeps (and one refused) with frames
# after each; two threads start the same tracks at one time, four times; a
# daemon thread plays sounds from the start, and the game ends at once; the
# first track is switched at once, while a daemon thread sleeps (its thread
# may not yet have begun to open the codec library); the main thread flips
# frames while a thread works in Python and another sleeps on the host
# between its reads of the clock; while music plays, the main thread hands
# 60 values through each kind of hand-off, a frame and a sound before each
# kind, and two threads hand values at once while the main thread starts the
# music and sleeps.
# And games of what the README leaves out, which must still end in time:
# a thread flips while another works; two threads start two tracks at one
# time; three threads start and switch tracks while the first track's
# thread opens the codec library. Threads that take turns flip, sleep and
# start music (repeatable).
# Each: (threads, signals, prologue, section, epilogue, options).
TWIN_STEPS = [("sleep", 0.03), ("music", (4, None, None)), ("sleep", 0.03), ("music", (5, 0.5, None)),
              ("sleep", 0.017), ("music", (3, None, None)), ("sleep", 0.03), ("music", (4, None, None))]
HANDOFF_STEPS = [step for kind in HANDOFFS for step in ((0, "flip", 1), (0, "play", 1), (0, "handoff", (kind, 60)))]
PATTERNS = {
    "poll_with_host_sleeps": (0, [], [], [(0, "pollsleep", (0.1, 0.001))], [], {}),
    "host_sleep_then_join": (1, [], [], [(1, "sleep", 0.3), (0, "timesleep", 0.05)], [], {}),
    "sounds_of_a_thread": (1, [], [], [(1, "sleep", 0.03), (1, "play", 2), (1, "spin", 2000), (1, "play", 1)] * 10 +
                           [(0, "sleep", 0.32)], [], {}),
    "threads_wake_at_once": (2, [], [], [(1, "sleep", 0.03), (2, "sleep", 0.03), (1, "play", 2), (2, "play", 1)] * 10,
                             [], {}),
    "flips_while_a_thread_sleeps": (1, ["event"], [(0, "flip", 2)], [(1, "sleep", 1.0), (1, "release", 0),
                                                                      (0, "flipwait", 0)], [], {}),
    "poll_with_zero_sleeps": (0, [], [], [(0, "pollsleep", (1.0, 0))], [], {}),
    "first_music": (0, [], [], [(0, "spin", 30000), (0, "music", (4, None, None)), (0, "flip", 3)], [], {}),
    "short_loop": (0, [], [], [(0, "music", (0, None, None)), (0, "flip", 10)], [], {}),
    "long_sleeps_then_flips": (0, [], [], [(0, "refused", "1e13"), (0, "longsleep", 1e10), (0, "flip", 2),
                                           (0, "longsleep", 4e11), (0, "flip", 3)], [], {}),
    "threads_start_one_track": (2, [], [], [(t, *s) for s in TWIN_STEPS for t in (1, 2)], [], {}),
    "daemon_sounds_at_exit": (0, [], [], [], [], {"daemon": (5, 0.037, 0)}),
    "first_track_switched_at_once": (0, [], [(0, "switch", (3, None, ("toggle", None)))],
                                     [(0, "music", (3, 0.5, None))], [], {"daemon": (28, 0.037, 0)}),
    "worker_flips_in_turns": (2, [], [], [(1, "flip", 3), (2, "sleep", 0.03), (2, "play", 1), (1, "flip", 2),
                                          (0, "music", (4, None, ("toggle", None))), (2, "flip", 2), (0, "sleep", 0.017),
                                          (1, "volume", ("toggle", None)), (1, "flip", 2)], [], {"turns": True}),
    "worker_flips_while_another_works": (2, [], [], [(1, "flip", 20), (2, "sleep", 0.03), (2, "play", 1),
                                                     (2, "spin", 200000), (2, "sleep", 0.03), (2, "play", 2)], [], {}),
    "threads_start_two_tracks": (2, [], [], [(1, "sleep", 0.03), (2, "sleep", 0.03), (1, "music", (4, None, None)),
                                             (2, "music", (5, None, None))], [], {}),
    "switches_while_the_first_track_opens": (2, [], [], [(0, "sleep", 0.017), (1, "music", (4, 0.5, None)),
                                                         (2, "music", (0, 1.0, None)), (0, "spin", 200000),
                                                         (1, "play", 1), (0, "switch", (4, 0.5, None)),
                                                         (2, "poll", 0.05), (0, "switch", (5, None, ("toggle", None)))],
                                             [], {}),
    "flips_while_a_thread_works_and_one_sleeps_on_the_host": (2, [], [], [(0, "flip", 30)] + [(1, "spin", 200000)] * 20 +
                                                              [(2, "timesleep", 0.005)] * 20, [], {}),
    "handoffs_while_music_plays": (0, [], [(0, "music", (4, None, None)), (0, "play", 2)], HANDOFF_STEPS, [], {}),
    "threads_hand_off_while_music_plays": (2, [], [(0, "play", 2)],
                                           [(0, "music", (5, 0.5, None)), (1, "handoff", ("queue", 40)),
                                            (2, "handoff", ("pool", 40)), (0, "sleep", 0.017), (1, "play", 1),
                                            (1, "handoff", ("lock", 40)),
                                            (2, "handoff", ("condition", 40)), (2, "handoff", ("event", 40)),
                                            (1, "handoff", ("event", 40))], [], {}),
}

STEP_CODE = {"sleep": "vantor.sleep(%r)", "spin": "sum(range(%d))", "poll": "poll(%r)", "flip": "flip(%d)",
             "flipwait": "flipwait(S[%d])", "pollsleep": "pollsleep(%r, %r)", "timesleep": "time.sleep(%r)",
             "release": "S[%d].release()", "wait": "S[%d].wait()", "music": "music(%r, %r, %r)",
             "switch": "switch(%r, %r, %r)", "stopmusic": "vantor.stopMusic()", "volume": "volume_call(%r, %r)",
             "refused": "refused(%r)", "longsleep": "longsleep(%r)", "handoff": "handoff(%r, %r)"}

SIGNAL_TYPES = {"lock": "LockSignal", "event": "EventSignal", "queue": "QueueSignal",
                "condition": "ConditionSignal"}

HEADER = '''import concurrent.futures
import queue
import threading
import time

import vantor

SOUNDS = [vantor.Sound("data/low.vag"), vantor.Sound("data/high.vag")]
TRACKS = [@TRACKS@]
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


class Partner(object):
    """A thread that answers each value handed to it with the value + 1,
    through two queues, two locks, two events or a condition."""

    def __init__(self, kind):
        self.kind = kind
        if kind == 'queue':
            self.to, self.back = queue.Queue(), queue.Queue()
        elif kind == 'lock':
            self.to, self.back = threading.Lock(), threading.Lock()
            self.to.acquire()
            self.back.acquire()
        elif kind == 'event':
            self.to, self.back = threading.Event(), threading.Event()
        else:
            self.condition = threading.Condition()
            self.asked = False
        self.value = None
        threading.Thread(target=self.answer, daemon=True).start()

    def answer(self):
        while True:
            if self.kind == 'queue':
                self.back.put(self.to.get() + 1)
            elif self.kind == 'lock':
                self.to.acquire()
                self.value += 1
                self.back.release()
            elif self.kind == 'event':
                self.to.wait()
                self.to.clear()
                self.value += 1
                self.back.set()
            else:
                with self.condition:
                    self.condition.wait_for(lambda: self.asked)
                    self.value += 1
                    self.asked = False
                    self.condition.notify()

    def ask(self, value):
        if self.kind == 'queue':
            self.to.put(value)
            return self.back.get()
        self.value = value
        if self.kind == 'lock':
            self.to.release()
            self.back.acquire()
        elif self.kind == 'event':
            self.to.set()
            self.back.wait()
            self.back.clear()
        else:
            with self.condition:
                self.asked = True
                self.condition.notify()
                self.condition.wait_for(lambda: not self.asked)
        return self.value


def add_one(value):
    return value + 1


class Pool(object):
    """A pool of concurrent.futures whose one thread answers each value
    handed to it with the value + 1."""

    def __init__(self):
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=1)
        self.ask(0)  # its thread starts

    def ask(self, value):
        return self.pool.submit(add_one, value).result()


# The threads of the hand-off steps, one a step, started before the game's
# first step: a thread started while the engine loads the codec library
# waits for the load (the program's loader is held), for a time that
# depends on the machine.
HANDS = []

# The wall time the game's other thread starts take, left out of its wall
# time: a start while the codec library loads waits for the load in either
# mode, and whether it falls in the load depends on the machine.
STARTS = [0.0]


def start_thread(thread):
    before = time.monotonic()
    thread.start()
    STARTS[0] += time.monotonic() - before


def handoff(hand, count):
    """Hands `count` values one at a time to HANDS[hand]; the clock before
    the first and after the last."""
    clocks = [vantor.clock()]
    answers = [HANDS[hand].ask(value) for value in range(count)]
    clocks.append(vantor.clock())
    if answers != list(range(1, count + 1)):
        raise AssertionError('hand-offs to %r answered %r' % (HANDS[hand], answers))
    return clocks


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


def music_state():
    return '%d %d %d %r' % (vantor.clock(), vantor.isMusicPlaying(), vantor.musicWasStopped(),
                            vantor.getMusicVolume())


def volume_call(call, value):
    if call == 'toggle':
        vantor.toggleMusic()
    elif call == 'music':
        vantor.setMusicVolume(value)
    else:
        vantor.setMusicMasterVolume(value)


def music(track, volume, then):
    if volume is None:
        vantor.playMusic(TRACKS[track])
    else:
        vantor.playMusic(TRACKS[track], volume)
    if then:
        volume_call(*then)


def switch(track, volume, then):
    vantor.stopMusic()
    music(track, volume, then)


def refused(length):
    try:
        vantor.sleep(float(length))
    except OverflowError:
        return
    raise AssertionError('vantor.sleep(%s) was taken' % length)


def longsleep(seconds):
    # vantor.clock() wraps at 2^32 us; vantor.time() does not, but is a
    # single: to two of its steps.
    before = vantor.time()
    vantor.sleep(seconds)
    moved = vantor.time() - before
    if moved < seconds - (before + seconds) * 2 ** -22:
        raise AssertionError('vantor.sleep(%r) moved the clock %r s' % (seconds, moved))


TURN = threading.Condition()
NEXT_TURN = [0]


def take_turn(step):
    with TURN:
        TURN.wait_for(lambda: NEXT_TURN[0] == step)


def end_turn(step):
    with TURN:
        NEXT_TURN[0] = step + 1
        TURN.notify_all()


DAEMON_STARTED = threading.Event()


def daemon(sounds, period, which):
    for _ in range(sounds):
        vantor.playSound(SOUNDS[which])
        DAEMON_STARTED.set()
        vantor.sleep(period)
    threading.Event().wait()

'''


def track_files():
    """{name: bytes} of the tracks (each a tone of its own), made once."""
    with TRACK_LOCK:
        if not TRACK_FILES:
            for i, (name, frames) in enumerate(TRACKS):
                pcm = make_track.samples(frames, 220 + 110 * i, 0.3)
                if name.endswith(".flac"):
                    TRACK_FILES[name] = make_track.flac(pcm, frames)
                else:
                    out = io.BytesIO()
                    make_track.write_wav(out, pcm)
                    TRACK_FILES[name] = out.getvalue()
        return TRACK_FILES


TRACK_FILES, TRACK_LOCK = {}, threading.Lock()


def make_folder(folder, game, scale, real=False):
    """The game's folder: its script, its two sounds and its tracks."""
    data = os.path.join(folder, "data")
    os.makedirs(data)
    with open(os.path.join(folder, "startup.py"), "w") as f:
        f.write(game.script(scale, real))
    for name, tone, seconds in (("low", 400, 0.05), ("high", 1300, 0.08)):
        subprocess.run([sys.executable, os.path.join(run_case.SOURCE, "tools", "make_vag.py"),
                        os.path.join(data, name + ".vag"), "--sine", str(tone), "--seconds", str(seconds),
                        "--amplitude", "0.4"], check=True)
    if game.music:
        for name, content in track_files().items():
            with open(os.path.join(data, name), "wb") as f:
                f.write(content)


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


def least_walls(tries):
    """{mode: the least wall time of its runs} over the attempts `tries`
    (results of run_all each): "fast" (every fast mode run), "real",
    "scaled". A run stalled by the machine takes longer, never shorter; a
    mode that waits on the wall does so in every run."""
    least = {}
    for results in tries:
        for name, r in results.items():
            mode = "fast" if name.startswith("fast") else name
            if r[0] is not None:
                least[mode] = min(least.get(mode, r[0]), r[0])
    return least


def slower(tries):
    """The wall times that break the promises, each mode's least over the
    attempts `tries`: fast mode slower than real time (unless the program
    reads its clock slower than real time allows: ThreadSanitizer's), or
    slower with longer sleeps."""
    walls = least_walls(tries)
    failures = []
    if "fast" in walls and "real" in walls and not os.environ.get("CLOCK_GAMES_SLOW_READS"):
        if walls["fast"] > walls["real"] + margin(walls["real"]):
            failures.append("fast mode took %.3f s at the least, real time %.3f s" % (walls["fast"], walls["real"]))
    if "fast" in walls and "scaled" in walls:
        if walls["scaled"] > walls["fast"] + margin(walls["fast"]):
            failures.append("with sleeps %d times as long, fast mode took %.3f s at the least, not %.3f s" % (
                SCALE, walls["scaled"], walls["fast"]))
    return failures


def blank(k):
    """The clock at blank k, in microseconds."""
    return k * 1001000 // 60


def frames_apart(game, results):
    """The flips of one step in a fast mode run (logged after the clock
    before them) that do not fall on blanks one after the other from the
    first after that clock, of a thread whose flips meet no other thread's:
    the main thread's where no other thread flips, every thread's where they
    take turns; at least one flip before an event is set by a thread that
    sleeps meanwhile. After very long sleeps vantor.clock() has wrapped (it
    counts 32 bits): there the frames are one blank apart from one within
    a blank of that clock."""
    failures = []
    flippers = set(actor for actor, kind, _ in game.steps if kind.startswith("flip"))
    alone = ["main"] + ["t%d" % t for t in range(1, game.threads + 1)] if game.turns else \
        ["main"] if flippers <= {0} else []
    for name, (_, clocks, failure, _) in sorted(results.items()):
        if name == "real" or failure:
            continue
        for line in clocks:
            thread = line.split(":")[0][len("CLOCKS "):]
            if thread not in alone:
                continue
            for step, values in re.findall(r"(flip\w*\d+) ([0-9,]+)", line):
                times = [int(v) for v in values.split(",")]
                if len(times) < 2:
                    apart = False
                elif game.long:
                    steps = [(b - a) % (1 << 32) for a, b in zip(times, times[1:])]
                    apart = any(0 < steps[0] <= blank(r + 1) - blank(r) and
                                steps[1:] == [blank(k + 1) - blank(k) for k in range(r + 1, r + len(steps))]
                                for r in range(3))
                else:
                    first = times[0] * 60 // 1001000
                    while blank(first) <= times[0]:
                        first += 1
                    apart = times[1:] == [blank(k) for k in range(first, first + len(times) - 1)]
                if not apart:
                    failures.append("%s run: the frames of %s %s are not one blank apart: %s" % (
                        name, thread, step, values if len(values) < 300 else values[:300] + "..."))
    return failures


def handoffs_moved(game, results):
    """The steps of hand-offs that moved the clock in a fast mode run of a
    game where nothing else moves it meanwhile: no step waits on the host's
    time, and no frame is flipped while threads of the game's run."""
    if game.host or game.busy_flips:
        return []
    failures = []
    for name, (_, clocks, failure, _) in sorted(results.items()):
        if name == "real" or failure:
            continue
        for line in clocks:
            thread = line.split(":")[0][len("CLOCKS "):]
            for step, before, after in re.findall(r"(handoff\d+) (\d+),(\d+)", line):
                if before != after:
                    failures.append("%s run: %s %s moved the clock from %s to %s" % (name, thread, step, before, after))
    return failures


def walls_text(results):
    return ", ".join("%s %.3f s" % (n, results[n][0]) for n in sorted(results) if results[n][0] is not None)


def captures(folder):
    """{file: bytes} of a run's WAV folder."""
    if not os.path.isdir(folder):
        return {}
    out = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = f.read()
    return out


def differences(game, results, tmp, repeats):
    """How the fast runs differ from the first: clocks logged, WAV files."""
    found = []
    fast = ["fast%d" % i for i in range(repeats)]
    if not all(results[n][2] is None for n in fast):
        return found
    first = results[fast[0]][1]
    for name in fast[1:]:
        if results[name][1] != first:
            found.append("%s logged other clocks than fast0:\n  %s\n  %s" % (
                name, "\n  ".join(first), "\n  ".join(results[name][1])))
    waves = [captures(os.path.join(tmp, "wav%d" % i)) for i in range(repeats)]
    for name in sorted(set().union(*waves)):
        files = [w.get(name) for w in waves]
        if any(f != files[0] for f in files[1:]):
            found.append("%s differs between the runs (%s bytes)" % (
                name, ", ".join(str(len(f)) if f is not None else "none" for f in files)))
    return found


def check(vantor, game, quiet=False, keep=None, notes=None):
    """Runs the game as the module says; returns its failures. While a mode's
    least wall time is more than it may be, the runs compared are made
    again, ATTEMPTS times in all: the machine may have stalled them. With a list
    `notes`, a game outside the promises is repeated too, and how its runs
    differ goes there."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="vantor-clock-") as tmp:
        env, _, _, _ = run_case.prepare(dict(game=None), tmp)
        plain, scaled, real = (os.path.join(tmp, name) for name in ("game", "scaled", "real"))
        make_folder(plain, game, 1)
        if game.long:
            make_folder(real, game, 1, real=True)
        else:
            real = plain
        base = [("real", real, dict(VANTOR_VBLANK="realtime"))]
        if not game.music:
            make_folder(scaled, game, SCALE)
            base.append(("scaled", scaled, {}))
        repeat = game.repeatable or notes is not None
        repeats = game.repeats if repeat else 1
        runs = base + [("fast%d" % i, plain, dict(VANTOR_AUDIO="wav:" + os.path.join(tmp, "wav%d" % i)))
                       for i in range(repeats)]
        results = run_all(vantor, env, tmp, runs, BUSY if repeat else 0, game, keep)
        for name, (_, _, failure, log) in sorted(results.items()):
            if failure:
                failures.append(failure)
                if not quiet:
                    print("---- %s run ----\n%s" % (name, log[-3000:]))
        tried = walls_text(results)
        failures += frames_apart(game, results)
        failures += handoffs_moved(game, results)
        tries = [results]
        while slower(tries) and len(tries) < ATTEMPTS:
            again = run_all(vantor, env, tmp, base + [("fast0", plain, {})], 0, game, keep)
            failures += [r[2] for r in again.values() if r[2]]
            failures += frames_apart(game, again)
            failures += handoffs_moved(game, again)
            tries.append(again)
            tried += "; again: " + walls_text(again)
        failures += slower(tries)
        if repeat:
            found = differences(game, results, tmp, repeats)
            if game.repeatable:
                failures += found
            else:
                notes += found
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
    parser.add_argument("--repeat-all", action="store_true",
                        help="repeat the games outside the promises too, and tell how their runs differ")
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
            notes = [] if args.repeat_all else None
            try:
                problems = check(vantor, game, quiet=True, keep=args.keep, notes=notes)
            except Exception as e:  # a fault of the check's own: the game counts as failed
                problems = ["the check failed: %r" % e]
            with lock:
                kinds[game.kind()] = kinds.get(game.kind(), 0) + 1
                print("%s: %s" % (game, "FAILED" if problems else "ok"))
                for p in problems:
                    print("  " + p)
                for note in notes or []:
                    print("  (not promised) " + note)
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
        for kind in set(game.signals[a] if k == "wait" else "handoff " + a[0] if k == "handoff" else k
                        for _, k, a in game.steps + game.epilogue):
            steps[kind] = steps.get(kind, 0) + 1
    print("games with each step: %s" % ", ".join("%s %d" % (k, n) for k, n in sorted(steps.items())))
    print("%d games in %.0f s (%s): %d failed%s" % (
        len(games), time.monotonic() - started, ", ".join("%d %s" % (n, k) for k, n in sorted(kinds.items())),
        len(failed), (": " + ", ".join(failed)) if failed else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
