# Script cases of the graphics types: value types, images and cameras, each
# one scenario of the app_frames game.


def scenario(name, log=(), absent=(), settings=None):
    return dict(game="app_frames", args=[name], status=0,
                settings=dict({"VANTOR_TEST_HOOKS": "1"}, **(settings or {})),
                log=list(log), absent=["Traceback"] + list(absent))


CASES = {
    "graphics_values": scenario("values", log=["pp: [3.000000 4.000000]", "VALUES OK"]),
}
