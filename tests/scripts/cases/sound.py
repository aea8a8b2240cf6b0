"""Script cases of sound effects and background music."""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import run_case

sys.path.insert(0, os.path.join(run_case.SOURCE, "tools"))
import make_atrac3plus  # noqa: E402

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

# An ATRAC3plus track of 4 s in frames of 2048 bytes: 176 KiB, so the
# first 128 KiB block runs out after about 3 s.
TRACK_SECONDS = 4
TRACK_FRAME = 2048


def samples(data):
    return struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2])


def loud_seconds(path, header=0):
    """The seconds of 44.1 kHz stereo 16-bit sound louder than 100 in the
    file after its header (none when there is no file)."""
    if not os.path.exists(path):
        return 0.0
    with open(path, "rb") as f:
        data = f.read()[header:]
    return sum(1 for v in samples(data) if abs(v) > 100) / 2 / 44100.0


def music(vantor, source):
    """The track played from the disc, the stick, the host, or ("download",
    "download_sub") the stick's download folder or a sub-folder of it by the
    name listDownloadedMusics gives it:
    channel 1 holds FFmpeg's decoding of it (right at half volume), sample
    for sample give or take one, over the refill past the first block and
    the loop. Or ("starve") with every refill refused: the starved track
    stops when the script stops it and when the script quits."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="vantor-music-%s-" % source) as tmp:
        case = dict(game="music_play", disc=source == "disc", settings={"VANTOR_TEST_HOOKS": "1"})
        env, host0, ms0, events = run_case.prepare(case, tmp)
        out = os.path.join(tmp, "out")
        os.makedirs(out)
        env["VANTOR_AUDIO"] = "wav:" + out
        capture = os.path.join(out, "channel1.wav")
        downloads = os.path.join(ms0, "PSP", "SAVEDATA", "TQMR58213DOWNLOAD", "MUSIC")
        folders = {"disc": os.path.join(tmp, "disc0", "PSP_GAME", "USRDIR", "data"),
                   "stick": os.path.join(ms0, "MUSIC"),
                   "download": downloads, "download_sub": os.path.join(downloads, "sub")}
        folder = folders.get(source, os.path.join(host0, "data"))
        os.makedirs(folder, exist_ok=True)
        downloaded = source.startswith("download")
        track = os.path.join(folder, {"download": "Track01.AT3", "download_sub": "Track02.AT3"}.get(source, "tone.at3"))
        make_atrac3plus.write(track, make_atrac3plus.riff(
            make_atrac3plus.frames(make_atrac3plus.frame_count(TRACK_SECONDS), 2, TRACK_FRAME,
                                   make_atrac3plus.DEFAULT_INDEX), 2, TRACK_FRAME))
        path = {"stick": "ms0:/MUSIC/tone.at3", "download": "ms0:/track01.mus",
                "download_sub": "ms0:/track02.mus"}.get(source, "data/tone.at3")
        seconds = TRACK_SECONDS * 1.5
        argv = [vantor, "starve", path, capture, path] if source == "starve" else \
            [vantor, "play", "downloaded" if downloaded else path, capture, str(seconds)]
        status, stdout, stderr, problems = run_case.execute(argv, tmp, env, [], events, timeout=120)
        failures += problems
        log = stdout + stderr
        if status != 0:
            failures.append("status %r" % status)
        if source == "starve":
            failures += starved(log)
        else:
            failures += same_as_ffmpeg(capture, track, seconds)
            listed = ["DOWNLOADED ('%s',)" % path] if downloaded else []
            problem = run_case.check_in_order(log, listed + ["PLAYING %s True" % path, "STOPPED False"], "log")
            if problem:
                failures.append(problem)
        if failures:
            print(log)
    return failures


def same_as_ffmpeg(capture, track, seconds):
    with open(capture, "rb") as f:
        out = samples(f.read()[44:])
    reference = samples(subprocess.run(["ffmpeg", "-v", "error", "-i", track, "-f", "s16le", "-"],
                                       check=True, capture_output=True).stdout)
    frames = int(seconds * 44100)
    if len(reference) < 2 * 44100 or len(out) < 2 * frames:
        return ["channel 1 holds %d frames, FFmpeg's decoding %d, expected %d" % (
            len(out) // 2, len(reference) // 2, frames)]

    def mismatch(start, count):
        """The first frame from `start` on that differs, else None."""
        for i in range(2 * count):
            expected = reference[i % len(reference)]
            if i % 2:
                expected >>= 1
            if abs(out[2 * start + i] - expected) > 1:
                return i
        return None

    # Game time that passed before the first block (start-up on a loaded
    # machine) is silence in front of the track.
    silent = 0
    while silent < frames and out[2 * silent] == 0 and out[2 * silent + 1] == 0:
        silent += 1
    lead = next((d for d in range(silent + 1) if mismatch(d, 2048) is None), 0)
    count = frames - lead
    if count * 2 < len(reference) + 2 * 44100:
        return ["channel 1 starts with %d frames of silence: too few left to hear the loop" % lead]
    i = mismatch(lead, count)
    if i is not None:
        expected = reference[i % len(reference)] >> (i % 2)
        return ["channel 1 frame %d (%s): %d, FFmpeg %d" % (lead + i // 2, "right" if i % 2 else "left",
                                                           out[2 * lead + i], expected)]
    print("channel 1: %.2f s as FFmpeg decodes %.2f s of track, after %d frames of silence" % (
        len(out) / 88200.0, len(reference) / 88200.0, lead))
    return []


def starved(log):
    failures = []
    refused = "error in strFileReadAsync (error code 0x80010005)"
    if log.count(refused) != 2:
        failures.append("%d lines %r, expected one a track" % (log.count(refused), refused))
    replaced = re.search(r"STOPPED AND REPLACED in ([0-9.]+) s", log)
    # A deadline that only catches a thread that never ends.
    if not replaced or float(replaced.group(1)) > 1.0:
        failures.append("the starved track did not stop within a second: %s" % (replaced and replaced.group(0)))
    problem = run_case.check_in_order(log, [
        "STARVED after", "STOPPED AND REPLACED", "STARVED AGAIN after", "QUITTING",
        "Shutting down python...", "Finished waiting for bgm thread's death", "TARNEL_EXIT_CODE 0"], "log")
    if problem:
        failures.append(problem)
    return failures


def broken(vantor, path, fault=(), vblank="fast", error="file->fd = 0x80010015"):
    """A disc track that cannot play (an empty path, a folder, an open or a
    first read that fails): the music thread logs the error once and ends,
    as for a missing file, while the frames go on; then the game quits. Or
    (error None) a track of no samples, a WAV file of 0 frames: the thread
    ends by itself, with no error."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="vantor-music-broken-") as tmp:
        env, _, _, events = run_case.prepare(dict(game="music_play", disc=True,
                                                  settings={"VANTOR_TEST_HOOKS": "1", "VANTOR_VBLANK": vblank}), tmp)
        folder = os.path.join(tmp, "disc0", "PSP_GAME", "USRDIR", "data")
        os.makedirs(folder)
        make_atrac3plus.write(os.path.join(folder, "tone.at3"), make_atrac3plus.riff(
            make_atrac3plus.frames(make_atrac3plus.frame_count(1), 2, TRACK_FRAME, make_atrac3plus.DEFAULT_INDEX),
            2, TRACK_FRAME))
        # PCM, 2 channels of 16 bits at 44100 Hz, and a data chunk of 0 bytes.
        make_atrac3plus.write(os.path.join(folder, "empty.wav"), b"RIFF" + struct.pack("<I", 36) + b"WAVEfmt " +
                              struct.pack("<IHHIIHH", 16, 1, 2, 44100, 44100 * 4, 4, 16) + b"data" + struct.pack("<I", 0))
        status, stdout, stderr, problems = run_case.execute([vantor, "broken", path] + list(fault), tmp, env, [],
                                                            events, timeout=120)
        failures += problems
        log = stdout + stderr
        if status != 0:
            failures.append("status %r" % status)
        if error is not None and log.count(error) != 1:
            failures.append("%d lines %r, expected one" % (log.count(error), error))
        if error is None and "TARNEL ERROR" in log:
            failures.append("an error was logged")
        ended = re.search(r"MUSIC ENDED after (\w+) frames", log)
        if not ended or ended.group(1) == "None":
            failures.append("the music thread did not end: %s" % (ended and ended.group(0)))
        problem = run_case.check_in_order(log, [error] * (error is not None) + ["MUSIC ENDED", "TARNEL_EXIT_CODE 0"],
                                          "log")
        if problem:
            failures.append(problem)
        if failures:
            print(log)
    return failures


def run_to_end(argv, tmp, env, events):
    """Runs the program to its end: (failures, its output), a failure for
    each problem of the run and for a status other than 0."""
    status, stdout, stderr, failures = run_case.execute(argv, tmp, env, [], events, timeout=60)
    if status != 0:
        failures.append("status %r" % status)
    return failures, stdout + stderr


def codec_on_first_use(vantor, moved=False):
    """A game draws frames and plays a sound with no codec library mapped;
    its first music maps them, and the music comes out on channel 1. Moved:
    vantor and the codec library copied to a folder of their own, where the
    library beside the executable is the one opened."""
    with tempfile.TemporaryDirectory(prefix="vantor-codec-") as tmp:
        env, host0, ms0, events = run_case.prepare(dict(game="sound_play"), tmp)
        library = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(vantor))), "host", "libvantor_codec.so")
        if moved:
            folder = os.path.join(tmp, "moved")
            os.makedirs(folder)
            shutil.copy(vantor, folder)
            shutil.copy(library, folder)
            vantor = os.path.join(folder, os.path.basename(vantor))
            library = os.path.join(folder, "libvantor_codec.so")
        out = os.path.join(tmp, "out")
        os.makedirs(out)
        env["VANTOR_AUDIO"] = "wav:" + out
        failures, log = run_to_end([vantor, "codec"], tmp, env, events)
        for line in ("STARTED []", "FRAMES AND SOUNDS []"):
            if line not in log:
                failures.append("expected %r: a codec library was mapped before the first music" % line)
        music = re.search(r"MUSIC True \[(.*)\]", log)
        if not music or "'libavcodec'" not in music.group(1) or "'libvantor_codec'" not in music.group(1):
            failures.append("the first music did not map the codec libraries: %s" % (music and music.group(0)))
        mapped = re.search(r"CODEC LIBRARY (.*)", log)
        if not mapped or os.path.realpath(mapped.group(1).strip()) != os.path.realpath(library):
            failures.append("codec library mapped: %s, expected %s" % (mapped and mapped.group(1), library))
        loud = loud_seconds(os.path.join(out, "channel1.wav"), 44)
        if loud < 0.3:
            failures.append("channel 1 holds %.2f s of sound, expected the music" % loud)
        print("codec libraries on first music; channel 1: %.2f s of sound" % loud)
        if failures:
            print(log)
    return failures


def sdl_speakers(vantor):
    """VANTOR_AUDIO=sdl: SDL's libraries are mapped at the start, and the
    mix reaches SDL's output (its disk driver, into a file)."""
    with tempfile.TemporaryDirectory(prefix="vantor-sdl-audio-") as tmp:
        env, host0, ms0, events = run_case.prepare(dict(game="sound_play"), tmp)
        speakers = os.path.join(tmp, "speakers.raw")
        # A second of frames on the wall clock: in game time a fast build
        # ends before the output has taken a tenth of a second.
        env.update({"VANTOR_AUDIO": "sdl", "SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": speakers,
                    "SDL_DISKAUDIODELAY": "2", "VANTOR_VBLANK": "realtime"})
        failures, log = run_to_end([vantor, "sdl"], tmp, env, events)
        if "SDL AT START ['libSDL2', 'libvantor_sdl']" not in log:
            failures.append("SDL's libraries were not mapped for the output")
        if "no sound device" in log:
            failures.append("the sdl output did not open")
        loud = loud_seconds(speakers)
        # The output keeps a fifth of a second queued and drops the rest.
        if loud < 0.1:
            failures.append("SDL's output holds %.2f s of sound, expected the loop" % loud)
        print("SDL's output: %.2f s of sound" % loud)
        if failures:
            print(log)
    return failures


CASES = {
    "sound_codec_on_first_music": dict(driver=codec_on_first_use),
    "sound_codec_beside_moved_binary": dict(driver=lambda vantor: codec_on_first_use(vantor, moved=True)),
    "sound_sdl_speakers": dict(driver=sdl_speakers),
    "sound_functions": dict(game="sound_play", status=0, log=SOUND + END, absent=["Traceback"]),
    "sound_functions_disc": dict(game="sound_play", disc=True, status=0, log=SOUND + END,
                                 absent=["Traceback"]),
    # Calls waiting for the mixer let other threads run.
    "sound_waits_let_threads_run": dict(
        game="sound_play", args=["waits"], settings={"VANTOR_TEST_HOOKS": "1", "VANTOR_VBLANK": "realtime"},
        status=0, log=["%s LET THE THREAD RUN True" % what for what in ("STEAL", "INIT", "RELEASE")],
        absent=["Traceback"]),
    "music_at3_disc": dict(driver=lambda vantor: music(vantor, "disc")),
    "music_at3_stick": dict(driver=lambda vantor: music(vantor, "stick")),
    "music_at3_host": dict(driver=lambda vantor: music(vantor, "host")),
    "music_at3_downloaded": dict(driver=lambda vantor: music(vantor, "download")),
    "music_at3_downloaded_in_sub_folder": dict(driver=lambda vantor: music(vantor, "download_sub")),
    "music_starved": dict(driver=lambda vantor: music(vantor, "starve")),
    "music_broken_empty_path": dict(driver=lambda vantor: broken(vantor, "")),
    "music_broken_empty_path_realtime": dict(driver=lambda vantor: broken(vantor, "", vblank="realtime")),
    "music_broken_folder": dict(driver=lambda vantor: broken(vantor, "data")),
    "music_broken_open": dict(driver=lambda vantor: broken(vantor, "data/tone.at3", ("sceIoOpen", "0x80010005"),
                                                           error="file->fd = 0x80010005")),
    "music_broken_read": dict(driver=lambda vantor: broken(
        vantor, "data/tone.at3", ("sceIoRead", "0x80010005"),
        error="cannot read data/tone.at3 (error code 0x80010005)")),
    "music_no_samples": dict(driver=lambda vantor: broken(vantor, "data/empty.wav", error=None)),
    "music_broken_read_realtime": dict(driver=lambda vantor: broken(
        vantor, "data/tone.at3", ("sceIoRead", "0x80010005"), vblank="realtime",
        error="cannot read data/tone.at3 (error code 0x80010005)")),
}
