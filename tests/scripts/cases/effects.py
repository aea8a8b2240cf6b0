# Script cases of the screen effects: one scenario of the effects game each.


def scenario(name, log=(), absent=()):
    return dict(game="effects", args=[name], status=0, settings={"VANTOR_TEST_HOOKS": "1"},
                log=list(log) + [name.upper() + " OK"], absent=["Traceback", "FAIL"] + list(absent))


CASES = {
    "effects_names": scenario("names", log=[
        "IMAGE 'data/korvale/common/graphics/disturb_randomBmp_looser.PNG' LOADED",
        "Unloading 'data/fatfiles/disturber_RandomBitmap.fat'"]),
    "effects_negative": scenario("negative"),
    "effects_threads": scenario("threads"),
    "effects_scale": scenario("scale"),
    "effects_mirror": scenario("mirror"),
    "effects_rotation": scenario("rotation"),
    "effects_edges": scenario("edges"),
    "effects_bitmap": scenario("bitmap", log=[
        "IMAGE 'data/korvale/common/graphics/disturb_randomBmp_looser.PNG' LOADED", "SECOND DISTURBER",
        "IMAGE 'data/korvale/common/graphics/disturb_randomBmp_looser.PNG' LOADED"]),
    "effects_bare": dict(game="effects_bare", status=0, settings={"VANTOR_TEST_HOOKS": "1"},
                         log=["TARNEL WARNING: PspRenderKitFXRandomBitmap: CANNOT LOAD FATFILE FOR "
                              "PspRenderKitFXRandomBitmap EFFECT", "BARE OK"],
                         absent=["Traceback", "FAILED"]),
}
