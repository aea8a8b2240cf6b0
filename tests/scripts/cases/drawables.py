# Script cases of labels and fonts, curves and their files, and 2D
# animations: each runs one scenario of the drawables game.
import os
import tempfile
import threading

import run_case


def scenario(name, log=(), absent=(), args=()):
    return dict(game="drawables", args=[name] + list(args), status=0, settings={"VANTOR_TEST_HOOKS": "1"},
                log=list(log), absent=["Traceback", "FAIL"] + list(absent))


def label_replays(vantor):
    """Labels drawn again from what they drew last time show the frames of
    drawing them afresh: the scenario run twice as it is and once with
    replays off (each in its own folder, every shown frame saved as a PNG)
    saves the same files, byte for byte."""
    modes = ["replayed", "again", "plain"]
    results = {}
    with tempfile.TemporaryDirectory(prefix="vantor-label-replays-") as tmp:
        def run(mode):
            folder = os.path.join(tmp, mode)
            os.makedirs(folder)
            env, _, _, _ = run_case.prepare(dict(game="drawables"), folder)
            frames = os.path.join(folder, "frames")
            os.makedirs(frames)
            env.update(VANTOR_TEST_HOOKS="1", VANTOR_FRAMES_DIR=frames)
            args = ["label_replay"] + (["plain"] if mode == "plain" else [])
            status, out, err, problems = run_case.execute([vantor] + args, folder, env, [], None, timeout=300)
            results[mode] = (status, out + err, problems, frames)

        threads = [threading.Thread(target=run, args=(m,)) for m in modes]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        failures = []
        saved = {}
        for mode in modes:
            status, log, problems, frames = results[mode]
            failures += problems
            if status != 0 or "LABEL REPLAY OK" not in log or "Traceback" in log:
                failures.append("%s run: status %r" % (mode, status))
                print(log)
            saved[mode] = {}
            for name in sorted(os.listdir(frames)):
                with open(os.path.join(frames, name), "rb") as f:
                    saved[mode][name] = f.read()
        plain = saved["plain"]
        if len(plain) < 120:
            failures.append("the plain run saved %d frames" % len(plain))
        for mode in ("replayed", "again"):
            differ = [n for n in sorted(set(plain) | set(saved[mode])) if saved[mode].get(n) != plain.get(n)]
            if differ:
                failures.append("%s run: %d of %d frames differ from the plain run's, the first %s" % (
                    mode, len(differ), len(plain), differ[0]))
        print("label replays: %d frames, alike in the three runs: %s" % (len(plain), not failures))
    return failures


CASES = {
    "drawables_label_replays": dict(driver=label_replays),
    "drawables_label": scenario("label", log=[
        "Reading/creating font 'tsa16'...", "Couldn't read/create font 'tsa16'",
        "Reading/creating font 'blocks'...", "Font created.", "Clearing font cache...",
        "font blocks was unloaded, cannot render Label (text:AB)!!!!!!!!",
        "Unloading font blocks in cache...", "Unloading font blocks in cache...",
        "Can't unload font : blocks not in cache.", "LABEL OK"]),
    "drawables_curve": scenario("curve", log=["File data/curves/missing.bin is not found", "CURVE OK"]),
    "drawables_anim": scenario("anim", log=["ANIM OK"]),
    "drawables_anim_after_label": scenario("anim_after_label", log=["ANIM AFTER LABEL OK"]),
    "drawables_restart": scenario("restart", log=["RESTART OK"]),
}

# Each kind of object that holds the kit's or the toolkit's objects, built
# again after a restart of the kit, then drawn, built again or deleted after
# a second restart.
REBUILT_KINDS = ("Image", "Label", "SVGCurve", "Anim2d", "Particles", "Camera", "GraphicDisturber")
for kind in REBUILT_KINDS:
    for step in ("render", "init", "del"):
        CASES["drawables_rebuilt_%s_%s" % (kind.lower(), step)] = scenario(
            "rebuilt", args=[kind, step], log=["REBUILT OK"])
