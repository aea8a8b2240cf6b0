# Starts that cannot succeed, and the settings checked before anything runs:
# each must fail with its status and one plain line naming the cause.
from run_case import end

CANNOT = "vantor: cannot start the game: "
NO_GAME = "vantor: no game found: host0: is "


def bad_start(game, cause, status=1, log=(), **extra):
    return dict(game=game, status=status, log=list(log) + [cause] + end(status), **extra)


def bad_setting(name, value, accepted):
    line = "vantor: %s=%s is not accepted (accepted: %s)" % (name, value, accepted)
    return dict(game="returns3", settings={name: value}, status=2, log=[line],
                absent=["Beginning of log", "Running init.py"])


GPI = "a switch word (a number such as 0x40)"
DIALOG = "yes, no, cancel or a system result code"
MAC = "six hexadecimal bytes such as 02:00:00:00:00:01"
PORT = "a port number from 1 to 65535"

CASES = {
    # No game folder on any device: missing, named as an argument, or the
    # program started inside the game folder (it looks for ./host0 there).
    "start_no_game": bad_start(None, NO_GAME, log=["no host folder for 'host0:'"], absent=["Running init.py"]),
    "start_game_as_argument": bad_start(None, NO_GAME, args=["examples"], absent=["Running init.py"]),
    "start_inside_game_folder": bad_start("returns3", NO_GAME, in_game_folder=True, absent=["Running init.py"]),
    # A startup that does not import, or has no callable main.
    "start_syntax_error": bad_start("startup_broken", CANNOT + "startup.py did not import (in ",
                                    log=["SyntaxError"]),
    "start_without_startup": bad_start("no_startup", CANNOT + "startup.py did not import (in ",
                                       log=["No module named 'startup'"]),
    "start_startup_is_folder": bad_start("startup_is_folder", CANNOT + "startup.py did not import (in ",
                                         log=["init ran"]),
    "start_without_main": bad_start("no_main", CANNOT + "startup.py has no callable main (in "),
    "start_main_not_callable": bad_start("main_not_callable", CANNOT + "startup.py has no callable main (in "),

    # A game written from docs/scripting.md alone runs.
    "guide_counter": dict(game="guide_counter", status=0,
                          log=["count 1 at (240, 136)", "count 5 at (240, 136)"] + end(0), absent=["Traceback"]),
    # An events line with no end is capped and skipped; the next line still counts.
    "events_line_too_long": dict(game="@examples", args=["--frames", "0"], events=["x" * 10000, "exit"], status=0,
                                 log=["VANTOR_EVENTS: line longer than 4096 bytes skipped", "sceKernelExitGame..."]),

    # Settings outside what they accept stop the run before it starts.
    "setting_gpi_word": bad_setting("VANTOR_GPI", "zzz", GPI),
    "setting_gpi_tail": bad_setting("VANTOR_GPI", "0x40zz", GPI),
    "setting_gpi_negative": bad_setting("VANTOR_GPI", "-1", GPI),
    "setting_video": bad_setting("VANTOR_VIDEO", "foo", "sdl or headless"),
    "setting_vblank": bad_setting("VANTOR_VBLANK", "turbo", "realtime or fast"),
    "setting_audio": bad_setting("VANTOR_AUDIO", "wav:", "sdl, null or wav:DIR"),
    "setting_dialog": bad_setting("VANTOR_DIALOG", "maybe", DIALOG),
    "setting_mac": bad_setting("VANTOR_MAC", "02:00:00:00:00", MAC),
    "setting_adhoc_port": bad_setting("VANTOR_ADHOC_PORT", "70000", PORT),
    "setting_adhoc_port_zero": bad_setting("VANTOR_ADHOC_PORT", "0", PORT),
    # Accepted values run as before.
    "settings_good": dict(game="returns3", status=3, log=end(3), absent=["not accepted"],
                          settings={"VANTOR_GPI": "64", "VANTOR_DIALOG": "-2147483648", "VANTOR_MAC": "0a:1B:2c:3D:4e:5F",
                                    "VANTOR_ADHOC_PORT": "0x8000", "VANTOR_AUDIO": "null", "VANTOR_VBLANK": "fast"}),
    # A pad script or events file that is a folder is named, and the run goes on.
    "setting_pad_folder": dict(game="returns3", status=3, settings={"VANTOR_PAD": "host0"},
                               log=["vantor: VANTOR_PAD=host0 is a folder, not a file: not read"] + end(3)),
    # sdl asked for explicitly with no display: a failure, not a silent headless run.
    "video_sdl_without_display": dict(game="@examples", args=["--frames", "3"], status=1,
                                      settings={"VANTOR_VIDEO": "sdl", "DISPLAY": "", "WAYLAND_DISPLAY": "",
                                                "SDL_VIDEODRIVER": ""},
                                      log=["vantor: VANTOR_VIDEO=sdl but no display could be opened: "]),
}
