# Script cases of the vantor module, the Application frame loop and input:
# each runs one scenario of the app_frames game (scenario_<name>.py).
import os

PAD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "games", "app_frames", "pad.txt")


def scenario(name, status=0, log=(), absent=(), args=(), settings=None):
    case = dict(game="app_frames", args=[name] + list(args), status=status,
                settings=dict({"VANTOR_TEST_HOOKS": "1"}, **(settings or {})),
                log=list(log), absent=["Traceback"] + list(absent) if status == 0 else list(absent))
    return case


CASES = {
    "app_constants": scenario("constants", log=["CONSTANTS OK"]),
    "app_hooks": scenario("hooks", log=["TRACE OK"]),
    "app_hooks_gc": scenario("hooks", args=["--gc"], log=["TRACE OK"]),
    # The frame-rate log: toggled by up going down with the left trigger held.
    "app_fps_key": scenario("special", args=["modifier"], log=["fps : '", "SPECIAL KEYS DONE after 10 updates"]),
    "app_fps_key_alone": scenario("special", args=["plain"], log=["SPECIAL KEYS DONE after 10 updates"],
                                  absent=["fps : '"]),
    "app_endings": scenario("endings", log=["ENDINGS OK"]),
    "app_input": scenario("input", log=["INPUT OK"]),
    "app_frames": scenario("frames", log=["DEBUG PRINT LINE", "FRAMES OK"]),
    # The clock read on several threads at once, on the wall clock.
    "app_clock_threads": scenario("clockthreads", log=["CLOCKTHREADS OK"], settings={"VANTOR_VBLANK": "realtime"}),
    "app_bindings": scenario("bindings", log=["BINDINGS OK"]),
    # Refused arguments, containers that do not load, files and maths as a
    # script expects them.
    "app_guards": scenario("guards", log=["CANNOT LOAD FATFILE data/bad/truncated.fat", "GUARDS OK"]),
    "app_cache": scenario("cache", log=["CANNOT LOAD FATFILE data/missing.fat: THIS WILL AFFECT PERFORMANCE",
                                        "BEFORE PRINT", "Contents of the cache (0 objects):", "AFTER PRINT",
                                        "CACHE OK"]),
    # Deleting the cache while the loader thread has files queued; the run's
    # end deletes it with loads still queued.
    "app_cache_destroy": scenario("destroy", log=["BEFORE PRINT", "Contents of the cache (0 objects):", "AFTER PRINT",
                                                  "DESTROY OK", "main thread has just returned !",
                                                  "log: Contents of the cache (0 objects):"],
                                  absent=["TARNEL ERROR"]),
    "app_switches_off": scenario("switches", log=["SWITCHES 0 0 0 False"]),
    "app_switches_on": scenario("switches", log=["SWITCHES 2 4 1 True"], settings={"VANTOR_GPI": "0x6F"}),
    "app_cache_disc": dict(scenario("cache", log=["BEFORE PRINT", "Contents of the cache (0 objects):",
                                                  "AFTER PRINT", "CACHE OK"]), disc=True),
    "app_stick": scenario("stick", log=["STICK stick in after 1 update(s), [True]"]),
    # The system's quit request (an interrupt, like closing the window) ends the example.
    "example_exit_request": dict(game="@examples", args=["--frames", "0"], status=0,
                                 actions=[{"after": "frame 60:", "signal": "INT"}],
                                 log=["vantor: asking the game to quit (interrupt again to stop at once)",
                                      "vantor example: ", "sceKernelExitGame..."], absent=["Traceback"]),
    "app_osd": scenario("osd", log=["OSD OK"], settings={"VANTOR_GPI": "0x42"}),
    "app_pad": scenario("pad", log=["PAD OK"], settings={"VANTOR_PAD": "host0/pad.txt"}),
    # The example game until the quit key of the pad script (vertical blank 3).
    "example_quit_key": dict(game="@examples", args=["--frames", "0"], settings={"VANTOR_PAD": PAD}, status=0,
                             log=["Hello from the vantor example game", "vantor example: 3 frames shown"],
                             absent=["Traceback"]),
}
