# Script cases of the graphics types: value types, images and cameras, each
# one scenario of the app_frames game.


def scenario(name, log=(), absent=(), settings=None, **more):
    return dict(game="app_frames", args=[name], status=0,
                settings=dict({"VANTOR_TEST_HOOKS": "1"}, **(settings or {})),
                log=list(log), absent=["Traceback"] + list(absent), **more)


CASES = {
    "graphics_values": scenario("values", log=["pp: [3.000000 4.000000]", "VALUES OK"]),
}
CASES["graphics_images"] = scenario("images", log=[
    "TARNEL WARNING: initSplit: flipping is not supported for splitted images",
    "TARNEL WARNING: recomputePath: Setting an angle on a background image is an unsupported feature",
    "TARNEL ERROR: image_setImageUrl: Do not call this function.",
    "TARNEL ERROR: image_textureFromImage: Raster from image 'data/images/odd.png' is not a power of two, "
    "and will be resized!! (unsafe RK code)",
    "images: 2 particles: 0 labels: 0", "IMAGES OK"])
CASES["graphics_image_threads"] = scenario("image_threads", log=["IMAGE THREADS OK"])
CASES["graphics_cameras"] = scenario("cameras", log=["CAMERAS OK"])
# Flips on two threads while the main thread stops and starts the kit.
CASES["graphics_flip_threads"] = scenario("flipthreads", log=["FLIPTHREADS OK"])
# Two threads clear and draw while a third flips: every frame shown is whole.
CASES["graphics_draw_threads"] = scenario("drawthreads", log=["DRAWTHREADS OK"], tsan=True)
# Threads clear and draw while the main thread flips, in the patterns of a
# fixed set of seeds (the first: one thread clears and draws, the main
# thread flips).
CASES["graphics_draw_and_flip"] = scenario("drawflip", log=["DRAWFLIP OK"],
                                           absent=["could not show raster", "ThreadSanitizer"], tsan=True)
# Sprites drawn from their kept strips and the strips of their looks show
# the frames of the plain drawing, also drawn from two threads in turn.
CASES["graphics_sprites"] = scenario("sprites", log=["SPRITES OK"], tsan=True)
# Upright, unscaled images drawn from the strips of their looks show the
# frames of the plain drawing at every kind of place and view.
# Some 75 s under the sanitizers on an idle machine: its deadline (a hang's)
# leaves room for a loaded one.
CASES["graphics_placement"] = scenario("placement", log=["PLACEMENT OK"], timeout=900)
# Depths marked until read show the frames of depths written at once.
CASES["graphics_marked_depths"] = scenario("markeddepths", log=["MARKEDDEPTHS OK"])


def saved_frames(vantor):
    """Frames saved as PNG (VANTOR_FRAMES_DIR) hold what each frame showed:
    the pictures drawn 1:1 over the whole screen, row for row, and the
    clear alone as one colour."""
    import os
    import tempfile
    import run_case
    failures = []
    with tempfile.TemporaryDirectory(prefix="vantor-saved-frames-") as tmp:
        env, _, _, _ = run_case.prepare(dict(game="app_frames"), tmp)
        frames = os.path.join(tmp, "frames")
        env.update(VANTOR_TEST_HOOKS="1", VANTOR_FRAMES_DIR=frames)
        status, out, err, problems = run_case.execute([vantor, "savedframes"], tmp, env, [], None, timeout=300)
        log = out + err
        failures += problems
        if status != 0 or "SAVEDFRAMES OK" not in log or "Traceback" in log:
            print(log)
            return failures + ["status %r" % status]
        shown = [line.split()[1] for line in log.splitlines() if line.startswith("SAVED ")]
        names = sorted(os.listdir(frames))
        if len(names) < len(shown):
            return failures + ["%d frames saved for %d shown" % (len(names), len(shown))]
        # The scenario's frames are the last ones saved.
        for name, what in zip(names[len(names) - len(shown):], shown):
            width, height, rows = run_case.png_rgb(os.path.join(frames, name))
            rgb = b"".join(bytes(row) for row in rows)
            if what == "clear":
                if rgb != rgb[:3] * (width * height):
                    failures.append("%s: the clear alone is not one colour" % name)
                continue
            k = int(what)
            # The picture is 512 wide: its middle 480 columns.
            want = b"".join(bytes((40 * k + 20, y % 256, (x + 16) // 8)) for y in range(height) for x in range(width))
            if rgb != want:
                at = next(i for i in range(len(rgb)) if rgb[i] != want[i]) // 3
                failures.append("%s: picture %d differs first at (%d, %d)" % (name, k, at % width, at // width))
        print("saved frames: %d checked" % len(shown))
    return failures


CASES["graphics_saved_frames"] = dict(driver=saved_frames)
