# Script cases of the console's life: where the data come from, suspend and
# resume, the disc taken out, quitting from the system menu, the service
# threads, system modules and the memory log.
import os

HERE = os.path.dirname(os.path.abspath(__file__))
DISC_IMAGE = os.path.join(HERE, "..", "..", "fixtures", "games", "life_disc_image")

STARS50 = "*" * 50


def banner(text, stars=STARS50):
    return ["umdFunction: " + stars, "umdFunction: " + text, "umdFunction: " + stars]


def ending(status):
    return ["mainThread: Shutting down python...", "mainThread: Shutting down RK...", "mainThread: Main thread finished...",
            "main: TARNEL_EXIT_CODE %d" % status]


# A quit from the system menu ends the module after the interpreter, sound
# and music have stopped, with the script's status all the same.
def quit_ending(status):
    return ["mainThread: Shutting down python...", "mainThread: sceKernelExitGame...",
            "main: TARNEL_EXIT_CODE %d" % status, "shutdown:  -- End of log --"]


QUIT_ABSENT = ["Shutting down RK...", "Main thread finished...", "main thread has just returned",
               "end of main()"]

# How the quit is asked x how main then ends (exit_status's argument, status, log).
QUIT_ASKS = {"sigterm": {"signal": "TERM"}, "events_exit": {"event": "exit"}}
QUIT_ENDS = {"returns": ("3", 3, []), "sys_exit": ("exit5", 5, []), "raises": ("raise", 1, ["ValueError: boom"])}

SUSPEND = ["powerFunction: SCE_POWER_CALLBACKARG_SUSPENDING", "stopTimeLineSpeed: ++++++++++++ Stopping TimeLine Speed"]
RESUME = ["powerFunction: SCE_POWER_CALLBACKARG_RESUMING",
          "fakeTimeLineSpeed: ++++++++++++ Faking TimeLine Speed (0.016000)"]
RESTORED = ["restoreTimeLineSpeed: ++++++++++++ Restoring TimeLine Speed (from 0.016000)"]

# The sound engine (SAS core) and the music controller (AV codec, ATRAC3plus)
# load their modules at start-up, before the others.
MODULE_LINES = [
    "avLoad: Loading AV module 769",
    "avLoad: Loading AV module 768",
    "avLoad: Loading AV module 770",
    "mainThread: Loading all remaining modules...",
    "loadAllModules: ## Current heap size is: 19130",
    "loadAllModules: ####### Before loading all modules: totalFree=24379392 maxFree=",
    "avLoad: AV Module 768 already loaded (this is OK). Now loadCount = 2",
    "loadAllModules: loaded AV_MODULE_AVCODEC: totalFree=24379392, delta=0",
    "avLoad: AV Module 769 already loaded (this is OK). Now loadCount = 2",
    "loadAllModules: loaded AV_MODULE_SASCORE: totalFree=24379392, delta=0",
    "avLoad: AV Module 770 already loaded (this is OK). Now loadCount = 2",
    "loadAllModules: loaded AV_MODULE_LIBATRAC3PLUS: totalFree=24379392, delta=0",
    "avLoad: Loading AV module 771",
    "loadAllModules: loaded AV_MODULE_MPEG: totalFree=24117248, delta=-262144",
    "netLoad: Net modules loaded.",
    "loadAllModules: loaded NET: totalFree=23592960, delta=-524288",
    "loadAllModules: ####### With all modules loaded: totalFree=23592960 maxFree=",
]

CASES = {
    "life_no_disc": dict(game="exit_status", status=3,
                         log=["initUmd: No UMD found. Defaulting to host.",
                              "setCwdForThisThread: Now using host for IO for this thread.",
                              "start: Callback handler thread started successfuly"] + ending(3),
                         absent=["Deactivating UMD.", "activating UMD"]),
    "life_disc": dict(game="exit_status", disc=True, status=3,
                      log=["initUmd: UMD disc detected, activating UMD...",
                           "initUmd: Waiting for UMD to be readable...",
                           "setCwdForThisThread: Now using UMD for IO for this thread.",
                           "start: Initializing Callback thread..."] + ending(3)[:2] +
                          ["deactivateUmd: Deactivating UMD."] + ending(3)[2:],
                      absent=["No UMD found"]),
    "life_use_host": dict(game="exit_status", args=["--use-host"], settings={"VANTOR_DISC0_DIR": DISC_IMAGE},
                          status=3, log=["setCwdForThisThread: Now using host for IO for this thread."] + ending(3),
                          absent=["UMD", "RUNNING FROM THE DISC"]),
    "life_disc_beats_host": dict(game="exit_status", settings={"VANTOR_DISC0_DIR": DISC_IMAGE}, status=9,
                                 log=["Now using UMD for IO for this thread.", "RUNNING FROM THE DISC"] + ending(9)),
    "life_suspend_resume": dict(game="life_sleeper", disc=True, status=7,
                                actions=[{"after": "SCRIPT SLEEPING", "event": "suspend"},
                                         {"after": "Stopping TimeLine Speed", "event": "resume"}],
                                log=["SCRIPT SLEEPING"] + SUSPEND + RESUME + RESTORED + ["SCRIPT DONE"] + ending(7),
                                absent=["Incorrect UMD"]),
    "life_disc_out_and_in": dict(game="life_sleeper", disc=True, status=7,
                                 actions=[{"after": "SCRIPT SLEEPING", "event": "umd-out"},
                                          {"after": "Stopping TimeLine Speed", "event": "umd-in"}],
                                 log=["SCRIPT SLEEPING"] + banner("************ UMD has become unreadable (ejected ?)") +
                                     ["stopTimeLineSpeed: ++++++++++++ Stopping TimeLine Speed"] +
                                     banner("************ UMD has become readable") +
                                     ["restoreTimeLineSpeed: ++++++++++++ Restoring TimeLine Speed"] +
                                     ["SCRIPT DONE"] + ending(7),
                                 absent=["Incorrect UMD"]),
    "life_incorrect_disc": dict(game="life_sleeper_nodict", disc=True, status=7,
                                actions=[{"after": "SCRIPT SLEEPING", "event": "umd-out"},
                                         {"after": "Stopping TimeLine Speed", "event": "umd-in"}],
                                log=banner("************ UMD has become readable") +
                                    banner("******* Incorrect UMD - Please insert FenWik UMD", "*" * 48) +
                                    ["SCRIPT DONE"] + ending(7),
                                absent=["Restoring TimeLine Speed"]),
    "life_host_suspend": dict(game="life_sleeper", status=7,
                              actions=[{"after": "SCRIPT SLEEPING", "event": "suspend"},
                                       {"after": "SCE_POWER_CALLBACKARG_SUSPENDING", "event": "resume"}],
                              log=["powerFunction: SCE_POWER_CALLBACKARG_SUSPENDING",
                                   "powerFunction: SCE_POWER_CALLBACKARG_RESUMING", "SCRIPT DONE"] + ending(7),
                              absent=["TimeLine"]),
    # The events file's writer pauses in the middle of a line: the line waits for its end.
    "life_host_suspend_written_slowly": dict(game="life_sleeper", status=7,
                                             actions=[{"after": "SCRIPT SLEEPING", "event": "suspend", "pause_at": 4},
                                                      {"after": "SCE_POWER_CALLBACKARG_SUSPENDING", "event": "resume"}],
                                             log=["powerFunction: SCE_POWER_CALLBACKARG_SUSPENDING",
                                                  "powerFunction: SCE_POWER_CALLBACKARG_RESUMING", "SCRIPT DONE"] +
                                                 ending(7),
                                             absent=["unknown event"]),
    "life_quit_during_script": dict(game="life_sleeper", status=7,
                                    actions=[{"after": "SCRIPT SLEEPING", "signal": "INT"}],
                                    log=["SCRIPT DONE"] + quit_ending(7), absent=QUIT_ABSENT),
    # A second interrupt stops the run at once, with 128 + the signal's
    # number: the game's code goes no further.
    "life_second_interrupt": dict(game="life_sleeper", status=143,
                                  actions=[{"after": "SCRIPT SLEEPING", "signal": "TERM"},
                                           {"after": "interrupt again to stop at once", "signal": "TERM"}],
                                  log=["vantor: asking the game to quit (interrupt again to stop at once)"],
                                  absent=["SCRIPT DONE", "TARNEL_EXIT_CODE"]),
    "life_threads": dict(game="life_sleeper", status=7,
                         actions=[{"after": "SCRIPT SLEEPING", "threads": ["vantor", "callbackHandler"]}],
                         log=["SCRIPT DONE"] + ending(7)),
    "life_module_lines": dict(game="exit_status", args=["--tests"], status=0,
                              log=MODULE_LINES + ["mainThread: Initializing Python..."] + ending(0),
                              absent=["Ideal heap size"]),
    "life_heap_probe": dict(game="exit_status", args=["--tests"], settings={"VANTOR_GPI": "0x70"}, status=0,
                            log=MODULE_LINES + [
                                "Leaving some time to the network modules so that they create all their threads...",
                                "####### With all modules loaded AND network started AND matching room: totalFree=",
                                "loadAllModules: ##", "loadAllModules: ##",
                                "## Ideal heap size would be: 42042",
                                "loadAllModules: ##", "loadAllModules: ##",
                                "####### With all modules loaded AND network shut down: totalFree="] + ending(0)),
    # The waiting thread's period is one second of real time.
    "life_memory_log": dict(game="life_memlog", args=["--memory-log", "--mem-log-thread"], status=0,
                            settings={"VANTOR_VBLANK": "realtime"},
                            log=["enableMemoryLog: memory log is enabled on tty3",
                                 "startVantor: The initial thread will now log memory usage when asked to.",
                                 "-- Memory statistics --", "-- Memory statistics --",
                                 "MEMLOG header=True blocks="] + ending(0),
                            absent=["blocks=0\n", "blocks=1\n"]),
}

for ask, action in QUIT_ASKS.items():
    for end, (argument, status, log) in QUIT_ENDS.items():
        CASES["life_quit_%s_%s" % (ask, end)] = dict(
            game="exit_status", args=["quit", argument], status=status,
            actions=[dict(action, after="WAITING FOR QUIT")],
            log=["WAITING FOR QUIT", "QUIT ASKED"] + log + quit_ending(status), absent=QUIT_ABSENT)
