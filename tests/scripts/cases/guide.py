# The numbers docs/scripting.md and the README give, each read back from the
# real engine (the guide_numbers game, one scenario an argument), and the
# guide's worked pause run as it is printed there.
import concurrent.futures
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import run_case
from run_case import end

NOTES = (262, 330, 392, 523)  # the chord of the guide, in Hz
PAUSE = os.path.join(run_case.GAMES, "guide_pause")


def make_notes(data):
    os.makedirs(data)
    for i, hz in enumerate(NOTES):
        subprocess.run([sys.executable, os.path.join(run_case.SOURCE, "tools", "make_vag.py"),
                        os.path.join(data, "note%d.vag" % i), "--sine", str(hz), "--seconds", "0.15"], check=True)


def numbers(vantor, tmp, args, settings=None, data=None):
    """Runs a scenario of guide_numbers in tmp, with the files of the folder
    data as its data/; (failures, log, environment)."""
    env, host0, _, events = run_case.prepare(dict(game="guide_numbers", settings=settings or {}), tmp)
    if data:
        shutil.copytree(data, os.path.join(host0, "data"))
    env.update({k: v.replace("@", tmp + "/") for k, v in (settings or {}).items()})
    status, out, err, problems = run_case.execute([vantor] + args, tmp, env, [], events, timeout=120)
    log = out + err
    if status != 0 or "Traceback" in log:
        problems += ["%s: status %r" % (args, status), log]
    return problems, log, env


def chord(vantor):
    """Four notes of make_vag.py's default amplitude played at once: at
    volume 1.0 the sum saturates on 1,035 samples; at 0.5 none, the peak at
    30,902."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="vantor-guide-chord-") as tmp:
        data = os.path.join(tmp, "notes")
        make_notes(data)
        for volume, clipped, peak in (("1.0", 1035, 32768), ("0.5", 0, 30902)):
            run = os.path.join(tmp, volume)
            problems, _, _ = numbers(vantor, run, ["chord", volume], {"VANTOR_AUDIO": "wav:@wav"}, data)
            failures += problems
            with open(os.path.join(run, "wav", "channel0.wav"), "rb") as f:
                pcm = f.read()[44:]
            left = struct.unpack("<%dh" % (len(pcm) // 2), pcm)[0::2]
            found = (sum(1 for v in left if v in (32767, -32768)), max(abs(v) for v in left))
            if found != (clipped, peak):
                failures.append("volume %s: %d samples clipped, peak %d; expected %d, %d"
                                % ((volume,) + found + (clipped, peak)))
    return failures


def wide_picture(vantor):
    """A 512 x 272 picture centred on the screen shows its columns 16 to 495."""
    with tempfile.TemporaryDirectory(prefix="vantor-guide-wide-") as tmp:
        failures, _, _ = numbers(vantor, tmp, ["wide_picture"], {"VANTOR_FRAMES_DIR": "@frames"})
        frames = sorted(os.listdir(os.path.join(tmp, "frames")))
        _, _, rows = run_case.png_rgb(os.path.join(tmp, "frames", frames[-1]))
        for y in (0, 135, 271):
            shown = [rows[y][x * 3] + 256 * rows[y][x * 3 + 1] for x in range(480)]
            if shown != list(range(16, 496)):
                failures.append("row %d shows the picture's columns %d to %d" % (y, shown[0], shown[-1]))
    return failures


def guide_pause(vantor):
    """The worked pause of the guide, as the guide prints it, three runs at
    once: the same lines each time, at the frames and blanks the guide says."""
    guide = open(os.path.join(run_case.SOURCE, "docs", "scripting.md")).read()
    failures = ["the guide does not show %s as it is" % name for name in ("startup.py", "pad.txt")
                if "# %s\n%s" % (name, open(os.path.join(PAUSE, name)).read().rstrip("\n")) not in guide]
    expected = ["paused at frame 11, blank 10", "resuming in 3", "resuming in 2", "resuming in 1",
                "resumed at frame 12, blank 190, 3.003 s later", "cross at frame 17, blank 195"]

    def once(number):
        with tempfile.TemporaryDirectory(prefix="vantor-guide-pause-") as tmp:
            env, host0, _, events = run_case.prepare(dict(game="guide_pause", settings={"VANTOR_PAD": "host0/pad.txt"}),
                                                     tmp)
            status, out, err, problems = run_case.execute([vantor], tmp, env, [], events, timeout=120)
            lines = [line for line in (out + err).splitlines() if re.match(r"(paused|resuming|resumed|cross) ", line)]
            if status != 0 or lines != expected:
                problems.append("run %d: status %r, lines %r" % (number, status, lines))
            return problems

    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        for problems in pool.map(once, range(3)):
            failures += problems
    return failures


def run_settings(vantor):
    """Settings pass through tools/run.sh (what `make run` starts): the pad
    script's quit key at blank 3 ends the example after 3 frames."""
    with tempfile.TemporaryDirectory(prefix="vantor-run-settings-") as tmp:
        with open(os.path.join(tmp, "pad.txt"), "w") as f:
            f.write("0 0\n3 0x40000\n")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("VANTOR_", "PYTHON"))}
        env.update({"VANTOR_VIDEO": "headless", "VANTOR_VBLANK": "fast", "VANTOR_AUDIO": "null",
                    "VANTOR_PAD": os.path.join(tmp, "pad.txt")})
        status, out, err, problems = run_case.execute(
            ["bash", os.path.join(run_case.SOURCE, "tools", "run.sh"), vantor,
             os.path.join(run_case.SOURCE, "examples"), "--frames", "0"], tmp, env, [], None, timeout=120)
        if status != 0 or "vantor example: 3 frames shown" not in out + err:
            problems += ["status %r" % status, out + err]
        return problems


# The pad's buttons at each blank are the blank's number.
PAD_COUNTS = "".join("%d %d\n" % (k, k) for k in range(100))


def scenario(args, log, **extra):
    return dict(dict(game="guide_numbers", args=args, status=0, log=log + end(0), absent=["Traceback"]), **extra)


CASES = {
    # Frame N reads blank N - 1 until update 5 joins a thread in
    # vantor.sleep(1.0); frame 6 then reads blank 64. Each frame's blank is
    # round(vantor.clock() * 60 / 1001000).
    "guide_pad_after_pause": scenario(
        ["pad_pause"], ["FRAME %d BLANK %d GUESS right" % (n, n - 1) for n in range(1, 6)] +
        ["FRAME %d BLANK %d GUESS right" % (n, n + 58) for n in range(6, 9)],
        settings={"VANTOR_PAD": "ms0/pad.txt"}, ms0_files={"pad.txt": PAD_COUNTS}),
    "guide_plain_flips": scenario(["plain_flips"], ["PLAIN 0.0"] * 3 + ["COUNTED 0.066733", "COUNTED 0.016683"]),
    "guide_music_master": scenario(["music_master"], ["SET 0.20 0.20", "MASTER 0.50 0.50"]),
    # Headless, the pad script's end answers yes, the cursor on no or not.
    "guide_dialog_default_no": scenario(
        ["dialog_default_no"], ["sceUtilityMsgDialog: the pad script (VANTOR_PAD) has no more lines: answering yes",
                                "ANSWER 1"],
        settings={"VANTOR_PAD": "ms0/pad.txt"}, ms0_files={"pad.txt": "0 0\n5 0\n"}),
    "guide_profile_starts": scenario(["profile_starts"], ["PROFILE STARTS [1.0, 1.0, 'DATA00', 'english'] [0]"]),
    "guide_save_defaults": scenario(["save_defaults"], ["INFO ('FEN WIK', 'Save game', 'details ...')"]),
    "guide_window_size": scenario(["window_size"], ["WINDOW 960 x 544"], window=True),
    "guide_chord": dict(driver=chord),
    "guide_wide_picture": dict(driver=wide_picture),
    "guide_pause": dict(driver=guide_pause),
    "readme_run_settings": dict(driver=run_settings),
}
