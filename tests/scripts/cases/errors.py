# A newcomer's mistakes, one row each: the line that says what was wrong,
# in the log beside the system's own text.
import re

# name: game folder, arguments, exit status, lines expected in order, and the
# case's other keys (settings, actions, absent).
NAMES = ("mosaic, scale, rotation, shake, cyclicScroll, waveDiformation, blur, scaleBounce, negative, mirror, "
         "randomBitmap")
# vantor.Sound given each kind of file the fixture writes: the line that says
# what the file is (None: it loads without one), and whether it loads.
VAG = "(a .vag is a 48-byte header, then SAS ADPCM data)"
SOUND_FILES = [
    ("wav", "is a WAV file (RIFF/WAVE), not a .vag sound " + VAG, False),
    ("ogg", "is an Ogg file, not a .vag sound " + VAG, False),
    ("flac", "is a FLAC file, not a .vag sound " + VAG, False),
    ("mp3", "is an MP3 file, not a .vag sound " + VAG, False),
    ("mp3_id3", "is an MP3 file (ID3 tag), not a .vag sound " + VAG, False),
    ("short", "is not a .vag sound: its 20 bytes end before the 48-byte header does " + VAG, False),
    ("vag", None, True),
    ("no_magic", 'does not start with "VAGp": its first 48 bytes are skipped as the header and the rest played '
                 'as SAS ADPCM data', True),
]


def sound_lines():
    lines = []
    for kind, said, loads in SOUND_FILES:
        path = "data/%s.vag" % kind
        for cached in (False, True):
            if kind == "short" and cached:
                lines.append("TARNEL ERROR: load: Invalid .vag file in cache")
            if said:
                lines.append("TARNEL %s: Sound: %s %s" % ("WARNING" if loads else "ERROR", path, said))
            outcome = "LOADED " + path if loads else "REFUSED Couldn't open sound file " + path
            lines.append("SOUND %s cached=%s: %s" % (kind, cached, outcome))
    return lines


# Switch words past the range of VANTOR_GPI.
GPI_REFUSED = ("-1", "0x1ffffffff", "0x10000000000000000", "18446744073709551616")

ROWS = {
    # Each kind of file given to vantor.Sound, from the file and from the cache.
    "sound_files": ("errors", ["sound"] + [kind for kind, _, _ in SOUND_FILES], 0, sound_lines(),
                    dict(absent=["Sound: data/vag.vag"])),
    "effect_name": ("errors", ["effect"], 0, [
        "TARNEL ERROR: GraphicDisturber: no effect named 'Negative' (the names, case-sensitive: %s)" % NAMES,
        "EFFECT REFUSED: Invalid argument for fxName"], {}),
    # A label made while graphics are stopped names that cause; a missing
    # font keeps its plain line.
    "label_graphics_stopped": ("drawables", ["label_stopped"], 0, [
        said + "Couldn't read/create font 'blocks': graphics are stopped (vantor.shutdownRenderKit() ran; "
        "vantor.initRenderKit() starts them again)" for said in ("TARNEL ERROR: getRkFont: ", "LABEL REFUSED: ")] + [
        "LABEL MADE blocks",
        re.compile(r"^TARNEL ERROR: getRkFont: Couldn't read/create font 'nothere'$"),
        re.compile(r"^LABEL REFUSED: Couldn't read/create font 'nothere'$")], {}),
    # One line, and none of the decoder's that never began.
    "music_missing": ("errors", ["music"], 0, [
        "TARNEL ERROR: playMusic: the music file data/nothere.flac is missing (on host0:), no music plays",
        "MUSIC STOPPED: True"], dict(absent=["file->fd", "cannot open", "decode err", "error code"])),
    "music_volume_nan": ("errors", ["volume"], 0, [
        "TARNEL ERROR: setMusicVolume: a music volume is not a number"], {}),
    "skin_missing": ("errors", ["application"], 1, [
        re.compile(r"^TARNEL ERROR: Application: cannot import skin\.py \(class Skin\) from the game folder "
                   r"/\S+/host0: ModuleNotFoundError: No module named 'skin'$"),
        "ImportError: Error : unable to import skin module !"], {}),
    "update_none": ("errors_app", [], 0, [
        "doUpdate: Forgetful.update() returned None, not True: the application ends", "UPDATES 1"], {}),
    "events_exit": ("exit_status", ["quit"], 3, [
        "WAITING FOR QUIT", "vantor: asking the game to quit (VANTOR_EVENTS line 'exit')", "QUIT ASKED"],
        dict(actions=[{"after": "WAITING FOR QUIT", "event": "exit"}])),
    # A line that is no event, after a comment and a blank line: its file,
    # its line and the events taken; the next line still counts.
    "events_unknown": ("exit_status", ["quit"], 3, [
        re.compile(r"^VANTOR_EVENTS: /\S+/events:3: unknown event 'quit' \(the events: exit, suspend, standby, "
                   r"resume, ms-in, ms-out, umd-out, umd-in, gpi <word>\)$"),
        "QUIT ASKED"], dict(events=["# the game's end", "", "quit", "exit"])),
    # Switch words VANTOR_GPI refuses at start-up (a sign, past 32 bits, past
    # 64): each line named by its file and line with the setting's range,
    # and skipped; the next line still counts.
    "events_gpi_out_of_range": ("exit_status", ["quit"], 3, [
        re.compile(r"^VANTOR_EVENTS: /\S+/events:%d: 'gpi %s' skipped: VANTOR_GPI=%s is not accepted "
                   r"\(accepted: a switch word \(a number from 0 to 0xFFFFFFFF, such as 0x40\)\)$"
                   % (n + 1, re.escape(word), re.escape(word)))
        for n, word in enumerate(GPI_REFUSED)] + ["QUIT ASKED"],
        dict(events=["gpi " + word for word in GPI_REFUSED] + ["exit"])),
    # Speakers asked for where no sound device opens (ALSA with no
    # configuration): one line, none of ALSA's own.
    "no_sound_device": ("exit_status", [], 3, ["vantor: no sound device, sound is off"],
                        dict(settings={"VANTOR_AUDIO": "sdl", "SDL_AUDIODRIVER": "alsa",
                                       "ALSA_CONFIG_PATH": "/dev/null"}, absent=["ALSA lib"])),
}

CASES = {}
for name, (game, args, status, lines, extra) in ROWS.items():
    case = dict(game=game, args=args, status=status, log=lines, **extra)
    if status == 0:
        case["absent"] = case.get("absent", []) + ["Traceback"]
    CASES["errors_" + name] = case
