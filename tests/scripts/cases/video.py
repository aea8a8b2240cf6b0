"""Script cases of the movie functions."""
import os
import re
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
    the first, sample for sample give or take one."""
    with open(capture, "rb") as f:
        out = samples(f.read()[44:])
    reference = samples(subprocess.run(
        ["ffmpeg", "-v", "error", "-i", os.path.join(run_case.SOURCE, "tests", "fixtures", "movies", "red.at3"),
         "-f", "s16le", "-"], check=True, capture_output=True).stdout)[2 * 2048:]
    if len(out) != len(reference):
        return ["channel 2 holds %d frames, expected %d" % (len(out) // 2, len(reference) // 2)]
    for i, (a, b) in enumerate(zip(out, reference)):
        if abs(a - b) > 1:
            return ["channel 2 frame %d: %d, FFmpeg %d" % (i // 2, a, b)]
    return []


def red_movie(vantor):
    """The 2 s red movie from a script, in game time: it returns after about
    2 s of it whatever the machine's speed, every frame shown meanwhile is
    red, and channel 2 holds its sound."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="vantor-video-red-") as tmp:
        case = dict(game="video_play")
        env, host0, ms0, events = run_case.prepare(case, tmp)
        frames, out = os.path.join(tmp, "frames"), os.path.join(tmp, "out")
        os.makedirs(out)
        env.update({"VANTOR_FRAMES_DIR": frames, "VANTOR_AUDIO": "wav:" + out})
        status, stdout, stderr, problems = run_case.execute([vantor, "red"], tmp, env, [], events, timeout=60)
        failures += problems
        log = stdout + stderr
        if status != 0:
            failures.append("status %r" % status)
        returned = re.search(r"RED MOVIE RETURNED AFTER ([0-9.]+) s", log)
        if not returned or not 1.9 <= float(returned.group(1)) <= 2.4:
            failures.append("the movie did not play for about 2 s: %s" % (returned and returned.group(0)))
        names = sorted(os.listdir(frames)) if os.path.isdir(frames) else []
        if not 55 <= len(names) <= 62:
            failures.append("%d frames shown, expected 55 to 62" % len(names))
        for name in names:
            width, height, rows = run_case.png_rgb(os.path.join(frames, name))
            for x, y in ((0, 0), (width - 1, 0), (width // 2, height // 2), (0, height - 1),
                         (width - 1, height - 1)):
                r, g, b = rows[y][x * 3:x * 3 + 3]
                if not (r > 200 and g < 60 and b < 60):
                    failures.append("%s (%d, %d) is not red: %d %d %d" % (name, x, y, r, g, b))
                    break
        failures += movie_sound(os.path.join(out, "channel2.wav"))
        problem = run_case.check_in_order(log, ["Playing video data/red.pmf (loop = 0)", "video terminated.",
                                                "RED MOVIE RETURNED AFTER"], "log")
        if problem:
            failures.append(problem)
        print("red movie: %d frames shown" % len(names))
        if failures:
            print(log)
    return failures


CASES = {
    "video_functions": dict(game="video_play", status=0, log=VIDEO, absent=["Traceback"]),
    "video_functions_disc": dict(game="video_play", disc=True, status=0, log=VIDEO, absent=["Traceback"]),
    "video_red_movie": dict(driver=red_movie),
    # START at the 30th vertical blank: a movie of 60 pictures, each shown
    # for at least one, ends before it decodes its last.
    "video_flipped": dict(game="video_play", args=["flipped"], status=0,
                          log=["Playing video data/red.pmf (loop = 0)", "video terminated.",
                               "MOVIE WITH FLIPS RETURNED IN TIME, FLIPPED True"], absent=["Traceback"]),
    "video_skip": dict(game="video_play", args=["red"], settings={"VANTOR_PAD": "host0/skip.pad"}, status=0,
                       log=["Playing video data/red.pmf (loop = 0)", "video terminated.", "RED MOVIE RETURNED"],
                       absent=["video: going to MODE_DECODE_END", "Traceback"]),
}
