"""Script cases of game time (VANTOR_VBLANK=fast, as every case runs): a run
is a function of the game and its pad script, a sound lands in the capture
at its frame's time, and calls that wait for other threads end."""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import clock_games
import run_case

RATE = 44100
BLOCK = 256  # samples the sound engine mixes at a time
FRAME = 1001.0 / 60000.0  # seconds between two vertical blanks


def blank(k):
    """Microseconds of system time at vertical blank k."""
    return k * 1001000 // 60


def game_folder(tmp):
    """The game_time fixture with its data (a click, a tune, a movie) made
    or copied from the other fixtures; returns (environment, host0)."""
    env, host0, _, _ = run_case.prepare(dict(game="game_time"), tmp)
    data = os.path.join(host0, "data")
    os.makedirs(data)
    subprocess.run([sys.executable, os.path.join(run_case.SOURCE, "tools", "make_vag.py"),
                    os.path.join(data, "click.vag"), "--sine", "1000", "--seconds", "0.1", "--amplitude", "0.6"],
                   check=True)
    shutil.copy(os.path.join(run_case.GAMES, "sound_play", "data", "tune.wav"), data)
    shutil.copy(os.path.join(run_case.GAMES, "video_play", "data", "red_short.pmf"), data)
    return env, host0


def run_game(vantor, tmp, args, env):
    """Runs the program (a deadline only against a hang); (failures, log)."""
    status, out, err, problems = run_case.execute([vantor] + args, tmp, env, [], None, timeout=120)
    failures = list(problems)
    if status != 0:
        failures.append("%s: status %r" % (" ".join(args), status))
    return failures, out + err


def ends(mode, lines, data=None, check=None):
    """A call that waits for another thread returns in game time: the run
    goes on to its end. `data` adds files to the game's data folder;
    `check(log)` returns a problem or None."""
    def driver(vantor):
        with tempfile.TemporaryDirectory(prefix="vantor-gametime-%s-" % mode) as tmp:
            env, host0 = game_folder(tmp)
            if data:
                data(os.path.join(host0, "data"))
            failures, log = run_game(vantor, tmp, [mode], env)
            problem = run_case.check_in_order(log, lines + ["%s ENDED AT FRAME" % mode.upper(),
                                                            "mainThread: Main thread finished..."], "log")
            if problem:
                failures.append(problem)
            if check and not failures:
                problem = check(log)
                if problem:
                    failures.append(problem)
            if failures:
                print(log)
        return failures
    return driver


def closed_fd_taken_at_most(times):
    """A closed descriptor's number was taken in at most `times` checks."""
    def check(log):
        taken = re.search(r"CLOSED FD TAKEN (\d+) TIMES IN (\d+) CHECKS", log)
        if not taken or int(taken.group(1)) > times:
            return "closed descriptor taken: %s" % (taken.group(0) if taken else "no count")
        return None
    return check


def waited_at_least(us):
    """The thread's wait took at least `us` microseconds of game time."""
    def check(log):
        waited = re.search(r"THREAD WAITED (\d+) US", log)
        if not waited or int(waited.group(1)) < us:
            return "the thread's wait took %s us of game time, not at least %d" % (
                waited and waited.group(1), us)
        return None
    return check


def moved_at_least(us):
    """Game time moved at least `us` microseconds over the host wait."""
    def check(log):
        moved = re.search(r"HOST WAIT MOVED (\d+) US", log)
        if not moved or int(moved.group(1)) < us:
            return "game time moved %s us over the host wait, not at least %d" % (moved and moved.group(1), us)
        return None
    return check


def slept_to_its_end_or_a_blank(log):
    """A thread's sleep of 1 s while frames are flipped begins at the clock
    it read before it, or at a blank the frames reached meanwhile (however
    late the thread came to its sleep), and ends 1,000,000 us later (to the
    float clock's microsecond); the thread reads that, or a blank after it,
    up to the frames' last."""
    slept = re.search(r"THREAD SLEPT FROM (\d+) TO (\d+), FRAMES FLIPPED TO (\d+)", log)
    if not slept:
        return "no THREAD SLEPT line"
    start, end, last = (int(g) for g in slept.groups())
    blanks = [blank(k) for k in range(start * 60 // 1001000, last * 60 // 1001000 + 2) if start < blank(k) <= last]
    if not (any(abs(end - began - 1000000) <= 1 for began in [start] + blanks) or
            (end in blanks and end - start >= 1000000)):
        return "the thread slept from %d to %d while frames went to %d: neither 1 s after %d or a blank before %d " \
               "nor a blank 1 s or more after it" % (start, end, last, start, last)
    return None


def big_file(data):
    """A file the loader thread takes a while to read (8 MiB of zeros, made
    sparse), so that files queued after it are still being read when the
    script asks for them."""
    with open(os.path.join(data, "big.bin"), "wb") as f:
        f.truncate(8 << 20)


def left_samples(path):
    with open(path, "rb") as f:
        data = f.read()[44:]
    return struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 4 * 4])[0::2]


def sound_at_its_frame(vantor):
    """Frame N (1 is the first update's) starts at blank N - 1 of game time,
    (N - 1) / 59.94 s, and a sound started in it begins in channel 0's
    capture within one block after that time."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="vantor-gametime-sound-") as tmp:
        env, _ = game_folder(tmp)
        out = os.path.join(tmp, "out")
        os.makedirs(out)
        env["VANTOR_AUDIO"] = "wav:" + out
        failures, log = run_game(vantor, tmp, ["sound"], env)
        played = re.search(r"SOUND AT FRAME (\d+) CLOCK (\d+)", log)
        if not played:
            return failures + ["no SOUND line"]
        frame, clock = int(played.group(1)), int(played.group(2))
        if clock != blank(frame - 1):
            failures.append("frame %d runs at %d us, not at its blank %d us" % (frame, clock, blank(frame - 1)))
        left = left_samples(os.path.join(out, "channel0.wav"))
        onset = next((i for i, v in enumerate(left) if abs(v) > 200), None)
        due = clock * RATE // 1000000
        if onset is None or not due <= onset <= due + BLOCK:
            failures.append("the sound begins at sample %r, not within a block after %d (%.4f s, frame %d)"
                            % (onset, due, (frame - 1) * FRAME, frame))
        print("sound of frame %d: due at sample %d, begins at %r" % (frame, due, onset))
        if failures:
            print(log)
    return failures


# The example under a wrapper that notes every frame duration the game reads.
WRAPPER = '''import vantor

import example

durations = []
read = vantor.getLastFrameDuration


def noted():
    durations.append(read())
    return durations[-1]


vantor.getLastFrameDuration = noted


def main():
    status = example.main()
    print("DURATIONS %d: %s" % (len(durations), " ".join(repr(d) for d in durations)))
    return status
'''

# Right from blank 20, up from 80, the cross at 120.
PAD = "0 0\n20 0x20\n80 0x10\n120 0x4010\n121 0x10\n"


def example_repeats(vantor):
    """Two runs of the example with the same pad script draw the same frames
    bit for bit, every frame lasts 1/59.94 s, and the ship flies at its
    speed of 150 pixels a second."""
    failures, runs = [], []
    with tempfile.TemporaryDirectory(prefix="vantor-gametime-example-") as tmp:
        for run in range(2):
            folder = os.path.join(tmp, "run%d" % run)
            os.makedirs(folder)
            env, host0, _, _ = run_case.prepare(dict(game="@examples"), folder)
            os.rename(os.path.join(host0, "startup.py"), os.path.join(host0, "example.py"))
            with open(os.path.join(host0, "startup.py"), "w") as f:
                f.write(WRAPPER)
            with open(os.path.join(folder, "pad"), "w") as f:
                f.write(PAD)
            frames = os.path.join(folder, "frames")
            env.update({"VANTOR_PAD": os.path.join(folder, "pad"), "VANTOR_FRAMES_DIR": frames})
            problems, log = run_game(vantor, folder, ["--frames", "150"], env)
            failures += problems
            pictures = {}
            for name in sorted(os.listdir(frames)) if os.path.isdir(frames) else []:
                with open(os.path.join(frames, name), "rb") as f:
                    pictures[name] = f.read()
            noted = re.search(r"DURATIONS (\d+): ([-0-9.e ]*)", log)
            durations = [float(d) for d in noted.group(2).split()] if noted else []
            runs.append((pictures, durations, re.findall(r"frame \d+: ship at \(\d+, \d+\)", log)))
            if problems or not noted:
                print(log)
        (first, durations, ships), (second, again, ships_again) = runs
        if len(first) < 150 or first != second:
            failures.append("the runs drew %d and %d frames, %d of them alike" % (
                len(first), len(second), sum(first.get(n) == second.get(n) for n in second)))
        if len(durations) != 150 or durations != again:
            failures.append("durations read: %d and %d, alike: %r" % (len(durations), len(again), durations == again))
        # The first frame has none before it.
        late = [(i, d) for i, d in enumerate(durations[1:], 1) if abs(d - FRAME) > 1e-6]
        if durations[:1] != [0.0] or late:
            failures.append("frames not 1/59.94 s long: %r" % ([(0, durations[:1])] + late)[:5])
        # At 150 pixels a second: right for the 40 frames up to 60, 60 up to 80;
        # then up for 40.
        expected = ["frame 60: ship at (%d, 120)" % (240 + 40 * 150 * FRAME),
                    "frame 120: ship at (%d, %d)" % (240 + 60 * 150 * FRAME, 120 + 40 * 150 * FRAME)]
        if ships[:2] != expected or ships != ships_again:
            failures.append("ship %r, expected %r" % (ships, expected))
        print("example: %d frames alike in both runs; %s" % (len(first), ", ".join(ships)))
    return failures


def captures_repeat(modes, ended, channels, busy=0, check=None, data=None, same=None, capture=None):
    """Runs the game_time fixture once per mode, all at once, beside `busy`
    spinning processes: every run logs `ended`, and each of `channels` is the
    same bytes in every run. `check(log)` returns a problem or None; `data`
    adds files to the game's data folder; the lines that match `same` (a
    pattern) are the same in every run; `capture(name, bytes)` returns a
    problem of the first run's capture of a channel, or None."""
    def driver(vantor):
        failures = []
        with tempfile.TemporaryDirectory(prefix="vantor-gametime-captures-") as tmp:
            env, host0 = game_folder(tmp)
            folder = os.path.join(host0, "data")
            subprocess.run([sys.executable, os.path.join(run_case.SOURCE, "tools", "make_vag.py"),
                            os.path.join(folder, "boom.vag"), "--sine", "300", "--seconds", "0.3",
                            "--amplitude", "0.5"], check=True)
            shutil.copy(os.path.join(run_case.SOURCE, "examples", "data", "ship.png"), folder)
            if data:
                data(folder)
            results = [None] * len(modes)

            def run(i):
                out = os.path.join(tmp, "out%d" % i)
                os.makedirs(out)
                own = dict(env, VANTOR_AUDIO="wav:" + out, VANTOR_TEST_HOOKS="1")
                results[i] = run_game(vantor, tmp, [modes[i]], own)

            clock_games.at_once([lambda i=i: run(i) for i in range(len(modes))], busy)
            for i, (problems, log) in enumerate(results):
                failures += problems
                if ended not in log:
                    failures.append("run %d (%s) did not log %r" % (i, modes[i], ended))
                problem = check(log) if check else None
                if problem:
                    failures.append("run %d (%s): %s" % (i, modes[i], problem))
                if problems:
                    print(log)
            if same:
                noted = [re.findall(same, log) for _, log in results]
                for i, lines in enumerate(noted[1:], 1):
                    if lines != noted[0]:
                        failures.append("run %d (%s) noted %r, run 0 (%s) %r" % (i, modes[i], lines, modes[0],
                                                                                 noted[0]))
            for name in channels:
                captures = []
                for i in range(len(modes)):
                    with open(os.path.join(tmp, "out%d" % i, name), "rb") as f:
                        captures.append(f.read())
                first = captures[0]
                for i, other in enumerate(captures[1:], 1):
                    if other != first:
                        n = min(len(first), len(other))
                        at = next((k for k in range(44, n) if first[k] != other[k]), n)
                        failures.append("%s of run %d (%s) differs from run 0's from sample %d (%d and %d bytes)" % (
                            name, i, modes[i], (at - 44) // 4, len(first), len(other)))
                print("%s: %d runs, %d bytes each, alike: %s" % (
                    name, len(captures), len(first), all(c == first for c in captures)))
                problem = capture(name, first) if capture else None
                if problem:
                    failures.append("%s: %s" % (name, problem))
        return failures
    return driver


def stole(log):
    """Sounds of both voice groups took voices that played."""
    voices = [int(v) for v in re.findall(r"Stopping voice (\d+) because no voices are free", log)]
    if not any(v < 14 for v in voices) or not any(v >= 14 for v in voices):
        return "sounds took the voices %r that played, not voices of both groups" % sorted(set(voices))
    return None


def pcm_wav(path, frames):
    """A 16-bit stereo WAV at 44100 Hz of the given (left, right) frames."""
    pcm = b"".join(struct.pack("<hh", left, right) for left, right in frames)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * 4, 4, 16) + b"data" + struct.pack("<I", len(pcm)) + pcm)


LEVEL = 16000


def music_levels(data):
    """A second of one level, and a loop of one sample."""
    pcm_wav(os.path.join(data, "level.wav"), [(LEVEL, -LEVEL)] * RATE)
    pcm_wav(os.path.join(data, "one.wav"), [(9000, 3000)])


def first_music(log):
    """The codec library held back: frames flipped meanwhile. The first
    block has the volume set at the play's instant; one demuxer a track."""
    if "firstmusic_held" in log and "11 FRAMES FLIPPED, THE CODEC OPEN: False" not in log:
        return "the frames did not flip while the codec library was held back"
    if "DEMUXER OPENS 3" not in log:
        return "demuxers opened: %s, expected one a track" % re.findall(r"DEMUXER OPENS \d+", log)
    return None


def first_block_at_half(name, capture):
    """The music begins at the volume 0.5."""
    if name != "channel1.wav":
        return None
    pcm = capture[44:]
    left = struct.unpack("<%dh" % (len(pcm) // 4 * 2), pcm[:len(pcm) // 4 * 4])[0::2]
    onset = next((v for v in left if v), None)
    return None if onset == LEVEL // 2 else "the music begins at %r, not at half its level %d" % (onset, LEVEL)


def one_start(log):
    """The track started once."""
    if "PLAYING True, 1 MUSIC THREADS STARTED" not in log:
        return "started: %s, expected one music thread" % re.findall(r"PLAYING .*", log)
    return None


def python_waits_at_once(vantor, runs=2):
    """The main thread waits in Python (a join, an Event, a Lock, five joins
    in turn) for threads in vantor.sleep: game time moves at once to each
    sleep's end, with no move at the wall clock's pace, and stands there
    until the wait is over; runs at once give the same clocks."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="vantor-gametime-atonce-") as tmp:
        env, _ = game_folder(tmp)
        env["VANTOR_TEST_HOOKS"] = "1"
        results = [None] * runs

        def run(i):
            results[i] = run_game(vantor, tmp, ["atonce"], env)

        clock_games.at_once([lambda i=i: run(i) for i in range(runs)], 0)
        waits = []
        for problems, log in results:
            failures += problems
            waits.append(re.findall(r"WAIT (\w+) (\d+): (\d+) US, THE LAST SLEEP ENDED AT ([-+]\d+) US, "
                                    r"(\d+) PACED MOVES", log))
            if problems:
                print(log)
        print("\n".join(" ".join(w) for w in waits[0]))
        expected = [("join", 100000, 1), ("join", 1000000, 1), ("event", 500000, 1), ("lock", 500000, 1),
                    ("turns", 50000, 5)]
        if [(w[0], int(w[1])) for w in waits[0]] != [(name, us) for name, us, _ in expected]:
            return failures + ["waits %r, expected %r" % (waits[0], expected)]
        for (name, us, sleeps), (_, _, took, ended, paced) in zip(expected, waits[0]):
            # To one step of a clock read over and over (1 ms) a sleep.
            if not sleeps * us <= int(took) <= sleeps * (us + 1000) or int(ended) != 0 or int(paced) != 0:
                failures.append("%s of %d us: %s us of game time, the last sleep ended %s us from its end, %s "
                                "moves at the wall clock's pace" % (name, us, took, ended, paced))
        if any(w != waits[0] for w in waits[1:]):
            failures.append("the runs' waits differ: %r" % waits)
    return failures


def whole_wav(path):
    """None when the file is a whole WAV of at least one output block (its
    header counts the bytes after it), else what it is."""
    if not os.path.exists(path):
        return "no file"
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 44 or data[:4] != b"RIFF" or data[36:40] != b"data":
        return "%d bytes, no header" % len(data)
    riff, size = struct.unpack("<I", data[4:8])[0], struct.unpack("<I", data[40:44])[0]
    if riff != len(data) - 8 or size != len(data) - 44 or size < BLOCK * 4:
        return "%d bytes, the header says %d and %d" % (len(data), riff, size)
    return None


def daemon_sounds_written(vantor, runs=36, together=6):
    """A daemon thread plays sounds as the run ends at game time 0: every run
    in which it played writes channel0.wav, whole."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="vantor-gametime-daemon-") as tmp:
        env, _ = game_folder(tmp)
        results = [None] * runs

        def run(i):
            out = os.path.join(tmp, "out%d" % i)
            os.makedirs(out)
            results[i] = run_game(vantor, tmp, ["daemon"], dict(env, VANTOR_AUDIO="wav:" + out))

        for first in range(0, runs, together):
            clock_games.at_once([lambda i=i: run(i) for i in range(first, min(first + together, runs))], 0)
        played = 0
        for i, (problems, log) in enumerate(results):
            failures += problems
            if "DAEMON PLAYED AT" not in log:
                failures.append("run %d: the daemon did not play" % i)
            else:
                played += 1
                problem = whole_wav(os.path.join(tmp, "out%d" % i, "channel0.wav"))
                if problem:
                    failures.append("run %d: the daemon played, channel0.wav: %s" % (i, problem))
            if problems:
                print(log)
        print("%d runs, %d with the daemon's sound, %d failures" % (runs, played, len(failures)))
    return failures


CASES = {
    "gametime_example_repeats": dict(driver=example_repeats),
    # A whole game (sprites, particles, collisions, two sounds, music from
    # clock 0, a dialog, a Python thread): once as it is, and three times on a
    # slow machine (its music thread starts slowly, its mixer is slow at two
    # blocks).
    "gametime_captures_repeat": dict(driver=captures_repeat(["whole"] + ["slow"] * 3, "WHOLE GAME: 400 frames",
                                                            ("channel0.wav", "channel1.wav"))),
    # One or two sounds a frame, after a silence or over others, voices
    # running out; in half the runs the frame computes between its sounds:
    # all of one frame's sounds begin in one block, in every run.
    "gametime_shots_captures_repeat": dict(driver=captures_repeat(["shots", "shots_work"] * 3,
                                                                  "SHOTS: 0 sounds failed", ("channel0.wav",),
                                                                  busy=2, check=stole)),
    "gametime_sound_at_its_frame": dict(driver=sound_at_its_frame),
    # Two threads start one track at once: it starts once, in every run.
    "gametime_two_threads_start_one_track": dict(driver=captures_repeat(
        ["twoplays"] * 6, "TWOPLAYS ENDED", ("channel1.wav",), busy=2, check=one_start, data=music_levels,
        same=r"FRAME \d+ CLOCK .*")),
    # The run's first music while the codec library opens (held back until
    # frame 12) or opened before: the frames flip meanwhile, and the clocks
    # and the music are the same, beside busy processes.
    "gametime_first_music_repeats": dict(driver=captures_repeat(
        ["firstmusic_held", "firstmusic_open"] * 2, "FIRSTMUSIC_", ("channel0.wav", "channel1.wav"), busy=2,
        check=first_music,
        data=music_levels, same=r"FRAME \d+ CLOCK .*", capture=first_block_at_half)),
    # The run ends as its first music starts, its codec library opening
    # before or after the shutdown asks the music to stop: the sound runs to
    # the same end in every run.
    "gametime_end_with_first_music_repeats": dict(driver=captures_repeat(
        ["endmusic"] * 12, "ENDMUSIC ENDED", ("channel0.wav", "channel1.wav"), busy=2, data=music_levels)),
    "gametime_music_waits_end": dict(driver=ends("music", [
        "Start waiting for bgm thread's death", "Finished waiting for bgm thread's death", "REPLACED True",
        "STOPPED False", "Start waiting for bgm thread's death", "Finished waiting for bgm thread's death"])),
    "gametime_video_waits_end": dict(driver=ends("video", ["Playing video data/red_short.pmf",
                                                           "video terminated.", "VIDEO RETURNED AFTER"])),
    "gametime_loader_waits_end": dict(driver=ends("loader", ["SYNCED", "Contents of the cache (4 objects):"] + [
        "Cache object 'data/%s': loaded (" % name for name in ("big.bin", "click.vag", "red_short.pmf", "tune.wav")],
        data=big_file)),
    "gametime_dialog_waits_end": dict(driver=ends("dialog", ["DIALOG ANSWER 1 CLOSED AT FRAME"])),
    "gametime_python_waits_at_once": dict(driver=python_waits_at_once),
    "gametime_daemon_sounds_written": dict(driver=daemon_sounds_written),
    "gametime_long_sleeps_end_or_raise": dict(driver=ends("longsleep", [
        "REFUSED 1.8e+13: sleep length is too large: it would end past the clock's last time",
        "REFUSED 9.3e+12: sleep length is too large: it would end past the clock's last time",
        "REFUSED inf: sleep length is too large: an infinite sleep never ends", "LONG SLEEP OF 10000000 S"])),
}
# The main thread waits in Python for a thread of its own that sleeps on the
# console's clock (0.1 s) or flips five frames.
for _wait, _least in (("join", 100000), ("lock", 100000), ("poll", 100000), ("timesleep", 100000),
                      ("flip", 5 * 1001000 // 60)):
    CASES["gametime_thread_%s_ends" % _wait] = dict(driver=ends(_wait, ["THREAD WAITED"],
                                                                check=waited_at_least(_least)))
CASES["gametime_thread_sleeps_while_frames_flip"] = dict(driver=ends("sleepflips", ["THREAD SLEPT"],
                                                                     check=slept_to_its_end_or_a_blank))
# The engine's looks at a thread sleeping on the host (thousands a second)
# take a descriptor number a script closed only at a thread's first look.
CASES["gametime_closed_descriptor_stays_closed"] = dict(driver=ends("closedfd", ["CLOSED FD TAKEN"],
                                                                   check=closed_fd_taken_at_most(20)))
# The main thread, alone and with nothing waiting on the clock, works for
# 50 ms and then waits 0.3 s on the host: game time goes on at the wall
# clock's pace meanwhile (by 0.15 s at least, however late the engine looks).
CASES["gametime_host_wait_after_work_moves"] = dict(driver=ends("hostwait", ["HOST WAIT MOVED"],
                                                                check=moved_at_least(150000)))
# A thread's sounds wait for voices (holding the interpreter lock) while the
# main thread flips 30 frames.
CASES["gametime_thread_steal_ends"] = dict(driver=ends("steal", ["THREAD WAITED"],
                                                       check=waited_at_least(30 * 1001000 // 60)))
# A thread reads vantor.time() or vantor.clock() over and over while the main
# thread sleeps 0.1 s or flips five frames.
for _read in ("time", "clock"):
    for _wait, _least in (("sleep", 100000), ("flip", 5 * 1001000 // 60)):
        _mode = "poll%s_%s" % (_read, _wait)
        CASES["gametime_thread_%s_ends" % _mode] = dict(driver=ends(_mode, ["THREAD WAITED"],
                                                                    check=waited_at_least(_least)))


def generated(game):
    """A generated game (tests/scripts/clock_games.py) run as the module
    says: fast mode never slower than real time, waits on game time cost no
    wall time, the repeatable ones repeat beside busy processes."""
    return lambda vantor: clock_games.check(vantor, game)


# The games of faults found before, and games of a fixed set of seeds: of
# every kind (repeatable, waiting on the host's time, flipping while threads
# run, music calls of two threads that may meet), with every signal, threads
# taking turns, a daemon thread, music from threads, a very long sleep,
# hand-offs (of every kind in the games of faults found before); also under
# ThreadSanitizer. `make clock-sweep` tries new seeds.
for _pattern in clock_games.PATTERNS:
    CASES["gametime_games_%s" % _pattern] = dict(driver=generated(clock_games.Game(pattern=_pattern)), tsan=True)
for _seed in (1001, 1003, 1040, 1042, 1049, 1068, 1082, 1085, 1091):
    CASES["gametime_games_seed%d" % _seed] = dict(driver=generated(clock_games.Game(_seed)), tsan=True)
