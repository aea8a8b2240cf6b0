# Script cases of vantor.Game and the asteroid objects: each runs one
# scenario of the game_play game (scenario_<name>.py) with fake content
# modules that record what the engine asks of them.


def scenario(name, title, status=0):
    return dict(game="game_play", args=[name], status=status, settings={"VANTOR_TEST_HOOKS": "1"},
                log=["%s OK" % title], absent=["Traceback", "PROBLEM"])


CASES = {
    "game_setup": scenario("setup", "SETUP"),
    "game_run": scenario("run", "RUN"),
    "game_pause": scenario("pause", "PAUSE"),
    "game_quit": scenario("quit", "QUIT"),
    "game_asteroid": scenario("asteroid", "ASTEROID"),
    # The console sleeps during a run of the game on the disc.
    "game_suspend": dict(scenario("suspend", "SUSPEND"), disc=True,
                         actions=[{"after": "GAME WAITING FOR SUSPEND", "event": "suspend"},
                                  {"after": "Stopping TimeLine Speed", "event": "resume"}]),
}
