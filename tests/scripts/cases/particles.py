# Script cases of particle systems: each runs one scenario of the
# particles game.


def scenario(name, log=(), absent=()):
    return dict(game="particles", args=[name], status=0, settings={"VANTOR_TEST_HOOKS": "1"},
                log=list(log), absent=["Traceback", "PROBLEM"] + list(absent))


CASES = {
    "particles_creation": scenario("creation", log=["particles: ", "CREATION OK"]),
    "particles_drawing": scenario("drawing", log=["DRAWING OK"]),
    "particles_interface": scenario("interface", log=["INTERFACE OK"]),
    "particles_strategies": scenario("strategies", log=["fountain: most", "STRATEGIES OK"]),
}
