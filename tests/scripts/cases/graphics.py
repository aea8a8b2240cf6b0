# Script cases of the graphics types: value types, images and cameras, each
# one scenario of the app_frames game.


def scenario(name, log=(), absent=(), settings=None):
    return dict(game="app_frames", args=[name], status=0,
                settings=dict({"VANTOR_TEST_HOOKS": "1"}, **(settings or {})),
                log=list(log), absent=["Traceback"] + list(absent))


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
CASES["graphics_draw_threads"] = scenario("drawthreads", log=["DRAWTHREADS OK"])
# Sprites drawn from their kept strips show the frames of the plain drawing.
CASES["graphics_sprites"] = scenario("sprites", log=["SPRITES OK"])
