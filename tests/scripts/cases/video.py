"""Script cases of the movie functions."""
import os
import re
import struct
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
    "fatal error : strFileOpen()",
    "RESULT None",
    "Preparing to play video data/red_short.pmf (loop = 1)",
    "Playing video data/red_short.pmf (loop = 1)",
    "video: going to MODE_TERM",
    "video terminated.",
    "PLAYED",
    "mainThread: Main thread finished...",
]


def tone(path):
    """(seconds, frequency of the left channel) of a 16-bit stereo WAV."""
    with open(path, "rb") as f:
        data = f.read()[44:]
    left = struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 4 * 4])[0::2]
    rises = [i for i in range(1, len(left)) if left[i - 1] < 0 <= left[i]]
    frequency = (len(rises) - 1) * 44100.0 / (rises[-1] - rises[0]) if len(rises) > 1 else 0.0
    return len(left) / 44100.0, frequency


def red_movie(vantor):
    """The 2 s red movie from a script: it returns after about 2 s, every
    frame shown meanwhile is red, and channel 2 holds the 440 Hz tone."""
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
        if not returned or float(returned.group(1)) < 1.7:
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
        seconds, frequency = tone(os.path.join(out, "channel2.wav"))
        if seconds < 1.8 or abs(frequency - 440.0) > 5.0:
            failures.append("channel 2: %.2f s at %.1f Hz, expected about 2 s of 440 Hz" % (seconds, frequency))
        problem = run_case.check_in_order(log, ["Playing video data/red.pmf (loop = 0)", "video terminated.",
                                                "RED MOVIE RETURNED AFTER"], "log")
        if problem:
            failures.append(problem)
        print("red movie: %d frames shown, channel 2: %.2f s at %.1f Hz" % (len(names), seconds, frequency))
        if failures:
            print(log)
    return failures


CASES = {
    "video_functions": dict(game="video_play", status=0, log=VIDEO, absent=["Traceback"]),
    "video_functions_disc": dict(game="video_play", disc=True, status=0, log=VIDEO, absent=["Traceback"]),
    "video_red_movie": dict(driver=red_movie),
}
