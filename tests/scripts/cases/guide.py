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


def colour_boxes(path):
    """{(r, g, b): [first column, first row, last column, last row, pixels]}
    of a saved frame's colours but black."""
    width, _, rows = run_case.png_rgb(path)
    found = {}
    for y, row in enumerate(rows):
        for x in range(width):
            rgb = tuple(row[3 * x:3 * x + 3])
            if rgb != (0, 0, 0):
                box = found.setdefault(rgb, [x, y, x, y, 0])
                box[0], box[1], box[2], box[3], box[4] = min(box[0], x), min(box[1], y), max(box[2], x), y, box[4] + 1
    return found


# A reel written as tools/make_reel.py's help says: an L given clockwise
# with a magenta eye (shape 0, depth 5) over a green square (shape 1), in a
# 200 x 112 box (drawn twice as large), tinted cyan from 0.5 s of each 1 s loop.
ARROW = """
from make_reel import Reel

reel = Reel(200, 112, seconds=1.0)
ell = [(0, 0), (0, 30), (10, 30), (10, 10), (30, 10), (30, 0)]
eye = [(2, 2), (8, 2), (8, 8), (2, 8)]
ell_shape = reel.shape([(ell, (255, 255, 255)), (eye, (255, 0, 255))], x=10, y=-50, depth=5)
square = reel.shape([([(0, 0), (20, 0), (20, 20), (0, 20)], (0, 255, 0))], x=25, y=-45)
reel.key(0.5, ell_shape, tint=(0, 1, 1, 1))
reel.save(OUT)
"""

WHITE, MAGENTA, GREEN, CYAN, BLUE, YELLOW = (255, 255, 255), (255, 0, 255), (0, 255, 0), (0, 255, 255), (0, 0, 255), \
    (255, 200, 0)


def arrow_at(right, up, tinted):
    """The colours of ARROW's frame, moved right and up by the camera: a reel
    point (x, y) at column 2x + right, below row 48 - 2y - up (s = 2, the
    box filling the 400 x 224 window)."""
    def box(x0, y0, x1, y1, count):
        return [2 * x0 + right, 48 - 2 * y1 - up, 2 * x1 - 1 + right, 48 - 2 * y0 - 1 - up, count]
    ell = CYAN if tinted else WHITE
    eye = BLUE if tinted else MAGENTA
    # The L covers 500 square units (2,000 pixels) less the eye's 144, and
    # 300 of the square's 1,600 pixels.
    return {ell: box(10, -50, 40, -20, 2000 - 144), eye: box(12, -48, 18, -42, 144), GREEN: box(25, -45, 45, -25, 1300)}


def reel_from_the_guide(vantor):
    """Reels written from tools/make_reel.py's help alone, drawn by the
    engine: the help's own example (a triangle moved 5 pixels a frame for a
    second, hidden the next, then again), ARROW through no camera and
    through one moving it 50 pixels right and 30 up, and a reel packed by hand
    with a clockwise square: where each frame's shapes are, to the pixel, and
    the one log line naming the square that draws nothing."""
    failures = []
    tools = os.path.join(run_case.SOURCE, "tools")
    usage = subprocess.run([sys.executable, os.path.join(tools, "make_reel.py"), "--help"], check=True,
                           capture_output=True, text=True).stdout
    lines = usage.splitlines()
    start = lines.index("    # mygame_reels.py")
    end = next(n for n in range(start, len(lines)) if lines[n].startswith("and in the game"))
    example = "\n".join(line[4:] for line in lines[start + 1:end])
    runs = [("ship", 125, 0, 0), ("arrow", 62, 0, 0), ("arrow", 2, 50, 30), ("clockwise", 2, 0, 0)]

    def run(index):
        name, frames, right, up = runs[index]
        with tempfile.TemporaryDirectory(prefix="vantor-guide-reel-") as tmp:
            env, host0, _, events = run_case.prepare(dict(game="guide_reel"), tmp)
            out = os.path.join(host0, "data", "reels", name + ".reel")
            os.makedirs(os.path.dirname(out), exist_ok=True)
            script = {"ship": example.replace('"mygame/data/reels/ship.reel"', "OUT"), "arrow": ARROW,
                      "clockwise": CLOCKWISE}[name]
            subprocess.run([sys.executable, "-c", "OUT = %r\n%s" % (out, script)], check=True,
                           env=dict(os.environ, PYTHONPATH=tools))
            env["VANTOR_FRAMES_DIR"] = os.path.join(tmp, "frames")
            status, stdout, stderr, problems = run_case.execute(
                [vantor, name, str(frames), str(right), str(up)], tmp, env, [], events)
            log = stdout + stderr
            if status != 0 or "REEL %s: %d frames shown" % (name, frames) not in log or "Traceback" in log:
                problems.append("%s: status %r\n%s" % (name, status, log))
            frames = env["VANTOR_FRAMES_DIR"]
            names = sorted(os.listdir(frames)) if os.path.isdir(frames) else []
            return log, [colour_boxes(os.path.join(frames, n)) for n in names], problems

    with concurrent.futures.ThreadPoolExecutor(len(runs)) as pool:
        (_, ship, p1), (arrow_log, arrow, p2), (_, moved, p3), (clockwise_log, clockwise, p4) = \
            pool.map(run, range(len(runs)))
    failures += p1 + p2 + p3 + p4

    # Frame n shows the key of step n - 1 (the first update moves by no
    # time): the triangle (0, 0), (40, 10), (0, 20) at x = 20 + 5 × step,
    # y = -120: rows 148 to 167, columns x to x + 37 (the pixel centres of
    # the rows beside the tip reach 38 units); hidden from 1 s (frame 61) to
    # the loop's end at 2 s (frame 121 shows step 0 again, and on).
    for n, shown in enumerate(ship, 1):
        step = n - 1 if n <= 60 else n - 121 if n >= 121 else None
        want = {} if step is None else {YELLOW: [20 + 5 * step, 148, 20 + 5 * step + 37, 167, 400]}
        if shown != want:
            failures.append("ship frame %d: %r, expected %r" % (n, shown, want))
            break
    if len(ship) != 125:
        failures.append("ship: %d frames saved" % len(ship))
    # Tinted from 0.5 s (frame 31) to the loop's end at 1 s (frame 61).
    for n, shown in enumerate(arrow, 1):
        want = arrow_at(0, 0, 31 <= n <= 60)
        if shown != want:
            failures.append("arrow frame %d: %r, expected %r" % (n, shown, want))
            break
    if moved[-1:] != [arrow_at(50, 30, False)]:
        failures.append("arrow through the camera: %r" % moved[-1:])
    if "TARNEL WARNING" in arrow_log:
        failures.append("the arrow's log warns: %s" % arrow_log)
    named = ["TARNEL WARNING: Anim2d: data/reels/clockwise.reel: tk2d: shape rep 0, node 0: the filled outline of "
             "5 nodes from (0, -20) runs clockwise (y up); triangles drawn: 0; an outline runs counter-clockwise "
             "(y up) and ends on its first node"]
    if [line for line in clockwise_log.splitlines() if "tk2d" in line] != named:
        failures.append("the clockwise square's log: %s" % clockwise_log)
    if clockwise[-1:] != [{}]:
        failures.append("the clockwise square drew %r" % clockwise[-1:])
    return failures


# A square packed by hand, its corners clockwise (y up).
CLOCKWISE = """
import gen_reels as g

square = [(0, -20), (0, 0), (20, 0), (20, -20), (0, -20)]
scene = g.scene_chunk(g.Scene([g.Shape(0)]), [g.rep(g.polygon_path(square), g.solid_brush(255, 0, 0))])
data = g.reel((0, 0, 400, 224), [], scene, [], [], [], [g.node(-1, -1, [(0.0, []), (1.0, [])], [{}, {}])])
open(OUT, "wb").write(data)
"""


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
    "guide_reel": dict(driver=reel_from_the_guide),
    "readme_run_settings": dict(driver=run_settings),
}
