"""Script cases of the movie functions."""
import concurrent.futures
import os
import re
import shutil
import struct
import subprocess
import tempfile

import run_case

VIDEO = [
    "VOLUME 1.0",
    "VOLUME 1.0",
    "VOLUME 0.0",
    "VOLUME 0.5",
    "VOLUME TYPE ERROR",
    "PLAY TYPE ERROR",
    "Preparing to play video data/missing.pmf (loop = 0)",
    "file->fd = 0x80010002",
    "TARNEL ERROR: doPlayVideo: fatal error : strFileOpen()",
    "RESULT None",
    "Preparing to play video data/red_short.pmf (loop = 1)",
    "doPlayVideo: Playing video data/red_short.pmf (loop = 1)",
    "playMovie: video: going to MODE_TERM",
    "playMovie: video terminated.",
    "PLAYED",
    "mainThread: Main thread finished...",
]


def samples(data):
    return struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2])


def movie_sound(capture):
    """Failures of channel 2 against FFmpeg's decoding of the movie's
    ATRAC3plus frames (red.at3 beside the movie fixtures): every unit but
    the first, sample for sample give or take one, then silence to the end
    of the run."""
    with open(capture, "rb") as f:
        out = samples(f.read()[44:])
    reference = samples(subprocess.run(
        ["ffmpeg", "-v", "error", "-i", os.path.join(run_case.SOURCE, "tests", "fixtures", "movies", "red.at3"),
         "-f", "s16le", "-"], check=True, capture_output=True).stdout)[2 * 2048:]
    out, after = out[:len(reference)], out[len(reference):]
    if len(out) != len(reference):
        return ["channel 2 holds %d frames, expected %d" % (len(out) // 2, len(reference) // 2)]
    if any(after):
        return ["channel 2 holds sound in its %d frames after the movie's" % (len(after) // 2)]
    for i, (a, b) in enumerate(zip(out, reference)):
        if abs(a - b) > 1:
            return ["channel 2 frame %d: %d, FFmpeg %d" % (i // 2, a, b)]
    return []


def without_pictures(path):
    """Rewrites the movie in place: every video PES packet (stream 0xE0)
    becomes a padding packet (0xBE) of its length, so only the sound is
    left."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    packet = 2048
    for pack in range(packet, len(data), packet):
        assert data[pack:pack + 4] == b"\x00\x00\x01\xba", "a pack without its header at %d" % pack
        pos, end = pack + 14 + (data[pack + 13] & 7), pack + packet
        while pos + 6 <= end and data[pos:pos + 3] == b"\x00\x00\x01":
            if data[pos + 3] == 0xE0:
                data[pos + 3] = 0xBE
            pos += 6 + struct.unpack(">H", data[pos + 4:pos + 6])[0]
    with open(path, "wb") as f:
        f.write(data)


def play(vantor, tmp, args, label, movie=None, seconds=(1.9, 2.4), shown=(55, 62), flips=0, pictures=True):
    """Runs the video_play game with args (and the fixture movie of that
    name in its data, without its pictures unless `pictures`), its frames
    and channel 2 kept under tmp; returns (log, shown frames, channel 2's
    samples, failures): the status, and a return after 1.9 to 2.4 s of game
    time with 55 to 62 red frames shown, as the 2 s red movies give whatever
    the machine's speed (or the given ranges, after the script's own first
    flips)."""
    failures = []
    env, host0, ms0, events = run_case.prepare(dict(game="video_play"), tmp)
    if movie:
        shutil.copy(os.path.join(run_case.SOURCE, "tests", "fixtures", "movies", movie), os.path.join(host0, "data"))
        if not pictures:
            without_pictures(os.path.join(host0, "data", movie))
    frames, out = os.path.join(tmp, "frames"), os.path.join(tmp, "out")
    os.makedirs(out)
    env.update({"VANTOR_FRAMES_DIR": frames, "VANTOR_AUDIO": "wav:" + out})
    status, stdout, stderr, problems = run_case.execute([vantor] + args, tmp, env, [], events)
    failures += problems
    log = stdout + stderr
    if status != 0:
        failures.append("status %r" % status)
    returned = re.search(label + r" RETURNED AFTER ([0-9.]+)", log)
    if not returned or not seconds[0] <= float(returned.group(1)) <= seconds[1]:
        failures.append("the movie did not play for %.1f to %.1f s: %s" % (seconds + (returned and returned.group(0),)))
    names = sorted(os.listdir(frames)) if os.path.isdir(frames) else []
    # One file a picture shown, the game's and the movie's numbered on together.
    if names != ["frame%06d.png" % n for n in range(1, len(names) + 1)]:
        failures.append("the frames saved are not numbered 1 on without a gap: %s" % names)
    names = names[flips:]
    if not shown[0] <= len(names) <= shown[1]:
        failures.append("%d frames shown, expected %d to %d" % ((len(names),) + shown))
    for name in names:
        width, height, rows = run_case.png_rgb(os.path.join(frames, name))
        for x, y in ((0, 0), (width - 1, 0), (width // 2, height // 2), (0, height - 1),
                     (width - 1, height - 1)):
            r, g, b = rows[y][x * 3:x * 3 + 3]
            if not (r > 200 and g < 60 and b < 60):
                failures.append("%s (%d, %d) is not red: %d %d %d" % (name, x, y, r, g, b))
                break
    capture = os.path.join(out, "channel2.wav")
    sound = []
    if os.path.exists(capture):
        with open(capture, "rb") as f:
            sound = samples(f.read()[44:])
    return log, names, sound, failures


def red_movie(vantor):
    """The 2 s red movie from a script, in game time: it returns after about
    2 s of it whatever the machine's speed, every frame shown meanwhile is
    red, and channel 2 holds its sound."""
    with tempfile.TemporaryDirectory(prefix="vantor-video-red-") as tmp:
        log, names, sound, failures = play(vantor, tmp, ["red"], "RED MOVIE")
        failures += movie_sound(os.path.join(tmp, "out", "channel2.wav"))
        problem = run_case.check_in_order(log, ["Playing video data/red.pmf (loop = 0)", "video terminated.",
                                                "RED MOVIE RETURNED AFTER"], "log")
        if problem:
            failures.append(problem)
        print("red movie: %d frames shown" % len(names))
        if failures:
            print(log)
    return failures


def tone(sound):
    """The frequency of a stereo tone: its rising zero crossings."""
    left = sound[0::2]
    rises = [i for i in range(1, len(left)) if left[i - 1] < 0 <= left[i]]
    return (len(rises) - 1) * 44100.0 / (rises[-1] - rises[0]) if len(rises) > 1 else 0.0


def sound_movies(vantor):
    """The fixture movies whose sound is broken or short play their 2 s of
    red pictures and return: a sound that yields nothing plays as 2 s of
    silence on channel 2, a sound of 0.1 s as its two units after the first
    (never played); ATRAC3plus at 48 kHz is heard at its pitch (the 430.66 Hz
    frames played at 48 kHz: 468.75 Hz). The red movie without its pictures
    plays its 2 s of sound and shows nothing. The units played are the sound
    thread's count; channel 2 holds them (after any silence that game time
    put before the first). The movies play at once, each in a program of its
    own."""
    movies = [
        # file, units played, tone (Hz, None: silence), pictures
        ("red_norate.pmf", 43, None, True),
        ("red_mp2_reserved.pmf", 43, None, True),
        ("red_mp2_24k.pmf", 43, None, True),
        ("red_brief_sound.pmf", 2, 430.66, True),
        ("red_48k.pmf", 40, 468.75, True),
        ("red.pmf", 43, 430.66, False),
    ]

    def check(movie):
        name, units, hz, pictures = movie
        with tempfile.TemporaryDirectory(prefix="vantor-video-sound-") as tmp:
            log, names, sound, mine = play(vantor, tmp, ["movie", name], "MOVIE", name,
                                           shown=(55, 62) if pictures else (0, 0), pictures=pictures)
        if "sound count = %d\n" % units not in log:
            mine.append("the sound thread did not count %d units" % units)
        if len(sound) < units * 2048 * 2:
            mine.append("channel 2 holds %d frames, fewer than %d units" % (len(sound) // 2, units))
        if hz is None and any(sound):
            mine.append("channel 2 is not silent: a peak of %d" % max(abs(v) for v in sound))
        if hz is not None and abs(tone(sound) - hz) > 2:
            mine.append("channel 2's tone is %.2f Hz, expected %.2f" % (tone(sound), hz))
        name += "" if pictures else " without pictures"
        report = "%s: %d frames shown, %d frames of sound\n" % (name, len(names), len(sound) // 2)
        return report + (log if mine else ""), ["%s: %s" % (name, f) for f in mine]

    failures = []
    with concurrent.futures.ThreadPoolExecutor(len(movies)) as pool:
        for report, mine in pool.map(check, movies):
            print(report, end="")
            failures += mine
    return failures


def two_movies(vantor):
    """A thread and the main thread call playVideo at once (the main thread
    after a flip): the movies play one after the other, each whole, with its
    frames red and its sound; the first returns after about 2 s of game
    time, the second after about 4."""
    with tempfile.TemporaryDirectory(prefix="vantor-video-two-") as tmp:
        log, names, sound, failures = play(vantor, tmp, ["two"], "TWO MOVIES", shown=(110, 124), flips=1)
        second = re.search(r"TWO MOVIES RETURNED AFTER [0-9.]+ AND ([0-9.]+) s", log)
        if not second or not 3.8 <= float(second.group(1)) <= 4.8:
            failures.append("the second movie did not return after about 4 s: %s" % (second and second.group(0)))
        for line in ("Playing video ", "video terminated."):
            if log.count(line) != 2:
                failures.append("%r logged %d times, expected twice" % (line, log.count(line)))
        counts = re.findall(r"sound count = (\d+)", log)
        if len(counts) != 2 or counts[0] != counts[1] or int(counts[0]) < 40:
            failures.append("the sound counts are %s, expected two equal ones of 40 or more" % counts)
        if len(sound) < 2 * int(counts[0] if counts else 0) * 2048 * 2:
            failures.append("channel 2 holds %d frames, fewer than both movies' units" % (len(sound) // 2))
        for text in ("fatal error", "Traceback"):
            if text in log:
                failures.append("%r in the log" % text)
        print("two movies: %d frames shown" % len(names))
        if failures:
            print(log)
    return failures


CASES = {
    "video_functions": dict(game="video_play", status=0, log=VIDEO, absent=["Traceback"]),
    "video_functions_disc": dict(game="video_play", disc=True, status=0, log=VIDEO, absent=["Traceback"]),
    "video_red_movie": dict(driver=red_movie),
    "video_sound_movies": dict(driver=sound_movies),
    # START at the 30th vertical blank: a movie of 60 pictures, each shown
    # for at least one, ends before it decodes its last.
    "video_flipped": dict(game="video_play", args=["flipped"], status=0,
                          log=["Playing video data/red.pmf (loop = 0)", "video terminated.",
                               "MOVIE WITH FLIPS RETURNED IN TIME, FLIPPED True"], absent=["Traceback"]),
    "video_skip": dict(game="video_play", args=["red"], settings={"VANTOR_PAD": "host0/skip.pad"}, status=0,
                       log=["Playing video data/red.pmf (loop = 0)", "video terminated.", "RED MOVIE RETURNED"],
                       absent=["video: going to MODE_DECODE_END", "Traceback"]),
    "video_two_at_once": dict(driver=two_movies),
    # A skip or a quit ends the movie playing and the one that waits.
    "video_two_skipped": dict(game="video_play", args=["two"], settings={"VANTOR_PAD": "host0/skip.pad"}, status=0,
                              log=["Playing video ", "video terminated.", "Playing video ", "video terminated.",
                                   "TWO MOVIES RETURNED AFTER"],
                              absent=["video: going to MODE_DECODE_END", "fatal error", "Traceback"]),
    "video_two_quit": dict(game="video_play", args=["two"], actions=[{"after": "Playing video", "event": "exit"}],
                           status=0, log=["Playing video ", "video terminated.", "Playing video ", "video terminated.",
                                          "TWO MOVIES RETURNED AFTER", "sceKernelExitGame..."],
                           absent=["video: going to MODE_DECODE_END", "fatal error", "Traceback"]),
}
