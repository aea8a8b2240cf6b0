# Script cases of labels and fonts, curves and their files, and 2D
# animations: each runs one scenario of the drawables game.


def scenario(name, log=(), absent=(), args=()):
    return dict(game="drawables", args=[name] + list(args), status=0, settings={"VANTOR_TEST_HOOKS": "1"},
                log=list(log), absent=["Traceback", "FAIL"] + list(absent))


CASES = {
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
