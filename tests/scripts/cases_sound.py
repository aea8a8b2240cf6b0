"""Script cases of sound effects and background music."""

END = [
    "mainThread: Shutting down python...",
    "shutdown: PspLibSas shut down.",
    "mainThread: Main thread finished...",
]

SOUND = [
    "initialized correctly.",
    "init: PspLibSas initialized.",
    "REFUSED Couldn't open sound file data/h48.vag",
    "LOADED data/h49.vag",
    "TYPE ERROR",
    "PLAY TYPE ERROR",
    "IDS 20001..20015 15",
    "sceSasSetPitch() failed (error=0x80420010 voiceId=-1 pitch=1.000000 pitchInt=4096)",
    "SoundEngine::instance().setVoicePitch() failed",
    "sceSasSetVoice() failed (error=0x80420012 voiceId=",
    "playSound() failed",
    "TINY -1",
    "no voice group 5",
    "MASTER 0.50 1.00 0.00",
    "COEF 2.0",
    "STOPPED 1",
    "MUSIC 0 True (1.0, 0.5)",
    "MUTED (0.0, 0.0)",
    "UNMUTED (0.5, 0.5)",
    "INVALID MusicMasterVolume Value!",
    "MASTER TYPE ERROR",
    "STOPPED 1 False",
    "DOWNLOADED ()",
]

CASES = {
    "sound_functions": dict(game="sound_play", status=0, log=SOUND + END, absent=["Traceback"]),
    "sound_functions_disc": dict(game="sound_play", disc=True, status=0, log=SOUND + END,
                                 absent=["Traceback"]),
}
