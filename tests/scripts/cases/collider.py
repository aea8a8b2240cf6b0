# Script cases of the collider: one scenario of the particles game.

CASES = {
    "collider": dict(game="particles", args=["collider"], status=0, settings={"VANTOR_TEST_HOOKS": "1"},
                     log=["COLLIDER OK"], absent=["Traceback", "PROBLEM"]),
}
