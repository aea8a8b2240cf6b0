# Script cases of labels and fonts, curves and their files, and 2D
# animations: each runs one scenario of the drawables game.
import os
import tempfile
import threading

import run_case


def scenario(name, log=(), absent=(), args=()):
    return dict(game="drawables", args=[name] + list(args), status=0, settings={"VANTOR_TEST_HOOKS": "1"},
                log=list(log), absent=["Traceback", "FAIL"] + list(absent))


def run_modes(vantor, tmp, modes, command, settings=None, timeout=300):
    """Runs the drawables game once a mode at once, each in tmp/<mode>:
    command(mode, folder) gives its arguments, settings(folder) more of its
    environment. {mode: (status, log, problems, folder)}."""
    results = {}

    def run(mode):
        folder = os.path.join(tmp, mode)
        os.makedirs(folder)
        env, _, _, _ = run_case.prepare(dict(game="drawables"), folder)
        env.update(VANTOR_TEST_HOOKS="1", **(settings(folder) if settings else {}))
        status, out, err, problems = run_case.execute([vantor] + command(mode, folder), folder, env, [], None,
                                                      timeout=timeout)
        results[mode] = (status, out + err, problems, folder)

    threads = [threading.Thread(target=run, args=(m,)) for m in modes]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def label_replays(vantor):
    """Labels drawn again from what they drew last time show the frames of
    drawing them afresh: the scenario run twice as it is and once with
    replays off (each in its own folder, every shown frame saved as a PNG)
    saves the same files, byte for byte."""
    modes = ["replayed", "again", "plain"]
    with tempfile.TemporaryDirectory(prefix="vantor-label-replays-") as tmp:
        def frames(folder):
            os.makedirs(os.path.join(folder, "frames"))
            return dict(VANTOR_FRAMES_DIR=os.path.join(folder, "frames"))

        results = run_modes(vantor, tmp, modes,
                            lambda mode, _: ["label_replay"] + (["plain"] if mode == "plain" else []), frames)
        failures = []
        saved = {}
        for mode in modes:
            status, log, problems, folder = results[mode]
            frames = os.path.join(folder, "frames")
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


CULL_SHARDS = 3


def culling(shard):
    """Drawables wholly outside the view left out show the frames of drawing
    them: the generated scenario (every kind, place and view; this shard's
    places) run with culling and with it off gives the same frame, byte for
    byte (its digest), at each step."""
    return lambda vantor: cullingShard(vantor, shard)


def cullingShard(vantor, shard):
    with tempfile.TemporaryDirectory(prefix="vantor-cull-") as tmp:
        results = run_modes(vantor, tmp, ("culled", "plain"),
                            lambda mode, folder: ["cull", mode, os.path.join(folder, "digests.txt"),
                                                  "%d/%d" % (shard, CULL_SHARDS)], timeout=600)
        digests = {}
        for mode, (_, _, _, folder) in results.items():
            path = os.path.join(folder, "digests.txt")
            digests[mode] = open(path).read().splitlines() if os.path.exists(path) else []
    failures = []
    for mode, (status, log, problems, _) in results.items():
        failures += problems
        if status != 0 or "CULL OK" not in log or "Traceback" in log:
            failures.append("%s run: status %r" % (mode, status))
            print(log[-4000:])
    culled, plain = digests["culled"], digests["plain"]
    if len(plain) < 1000 // CULL_SHARDS or len(culled) != len(plain):
        failures.append("%d frames culled, %d plain" % (len(culled), len(plain)))
    differ = [a for a, b in zip(culled, plain) if a != b]
    if differ:
        failures.append("%d of %d frames differ, the first: %s" % (len(differ), len(plain), differ[0]))
    print("culling: %d frames, alike with and without: %s" % (len(plain), not differ))
    return failures


CASES = {
    "drawables_label_replays": dict(driver=label_replays),
    **{"drawables_cull_%d" % k: dict(driver=culling(k)) for k in range(CULL_SHARDS)},
    "drawables_label": scenario("label", log=[
        "Reading/creating font 'tsa16'...", "Couldn't read/create font 'tsa16'",
        "Reading/creating font 'blocks'...", "Font created.", "Clearing font cache...",
        "font blocks was unloaded, cannot render Label (text:AB)!!!!!!!!",
        "Unloading font blocks in cache...", "Unloading font blocks in cache...",
        "Can't unload font : blocks not in cache.", "LABEL OK"]),
    # A label dropped before the flip lives until the flip after each kind of draw.
    "drawables_label_held": scenario("label_held", log=[
        line for name in ("shown", "culled", "culled above", "shown by its method", "culled by its method")
        for line in ("%s: dropped before the flip" % name, "labels: 1", "%s: shown" % name, "labels: 0")] +
        ["LABEL HELD OK"]),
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
