# A newcomer's mistakes, one row each: the line that says what was wrong,
# in the log beside the system's own text.
import re

# name: game folder, arguments, exit status, lines expected in order, and the
# case's other keys (settings, actions, absent).
NAMES = ("mosaic, scale, rotation, shake, cyclicScroll, waveDiformation, blur, scaleBounce, negative, mirror, "
         "randomBitmap")
NOT_VAG = ('TARNEL ERROR: Sound: data/tune.wav is not a .vag sound: it does not start with "VAGp" '
           '(a .vag is a 48-byte "VAGp" header, then PS-ADPCM data)')

ROWS = {
    # A WAV given to vantor.Sound, from the file and from the cache.
    "sound_not_vag": ("errors", ["sound"], 0, [
        NOT_VAG, "SOUND REFUSED cached=False: Couldn't open sound file data/tune.wav",
        NOT_VAG, "SOUND REFUSED cached=True: Couldn't open sound file data/tune.wav"], {}),
    "effect_name": ("errors", ["effect"], 0, [
        "TARNEL ERROR: GraphicDisturber: no effect named 'Negative' (the names, case-sensitive: %s)" % NAMES,
        "EFFECT REFUSED: Invalid argument for fxName"], {}),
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
