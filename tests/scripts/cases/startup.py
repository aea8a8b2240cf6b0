# Start-up and shutdown: how main ends, the log and its sinks, the arguments,
# and starts that cannot succeed.
import glob
import os
import random
import re
import shutil
import struct
import tempfile
import zlib

import run_case
from run_case import START_LINES, end

# How main ends -> the program's status: one game, told by its argument.
# name: argument of the exit_status game, status, log lines, lines that must not appear.
EXITS = {
    "returns3": (None, 3, ["Running init.py"], ()),
    "returns_none": ("none", 0, [], ()),
    "returns_string": ("string", 0, [], ()),
    "returns_true": ("true", 1, [], ()),
    "returns_big_int": ("big", 0, [], ()),
    "raises": ("raise", 1, ["Traceback (most recent call last):", 'raise ValueError("boom")', "ValueError: boom"], ()),
    "sys_exit": ("exit5", 5, [], ["Traceback", "SystemExit"]),
    "sys_exit_none": ("exit", 0, [], ["Traceback"]),
    "sys_exit_text": ("exit_text", 1, ["leaving early"], ["Traceback"]),
    "broken_pipe": ("pipe", 3, ["BROKEN PIPE 32"], ()),
}

# name: game folder, arguments, settings -> status, log lines (in order),
# lines that must not appear, files on the memory stick.

FRAMES_NOTE = ("vantor: headless, the shown frames are not kept: VANTOR_FRAMES_DIR=<folder> writes each there "
               "as PNG")


def guide_square(vantor):
    """The square game of the guide: the pad moves it right, then up, and the
    last shown frame has it there, white on black, and nothing at the start."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="vantor-guide-square-") as tmp:
        case = dict(game="guide_square", settings={"VANTOR_PAD": "host0/pad.txt"})
        env, host0, ms0, events = run_case.prepare(case, tmp)
        frames = os.path.join(tmp, "frames")
        env["VANTOR_FRAMES_DIR"] = frames
        status, out, err, problems = run_case.execute([vantor], tmp, env, [], events, timeout=60)
        failures += problems
        where = re.search(r"square at \((-?\d+), (-?\d+)\)", out + err)
        if status != 0 or not where:
            return failures + ["status %r, no final position" % status, out + err]
        x, y = int(where.group(1)), int(where.group(2))
        if not (x > 240 and y > 136 and (x - 240) % 4 == 0 and (y - 136) % 4 == 0):
            failures.append("square ended at (%d, %d): the pad did not move it right and up" % (x, y))
        names = sorted(os.listdir(frames)) if os.path.isdir(frames) else []
        if not names:
            return failures + ["no frame shown"]
        width, height, rows = run_case.png_rgb(os.path.join(frames, names[-1]))
        # World y is up: the centre (x, y) lands on column x, row 271 - y.
        probes = {(x, 271 - y): True, (x + 6, 271 - y - 6): True, (x + 10, 271 - y): False, (240, 135): False}
        for (px, py), white in probes.items():
            pixel = tuple(rows[py][px * 3:px * 3 + 3])
            if (pixel == (255, 255, 255)) != white:
                failures.append("pixel (%d, %d) of the last frame is %r" % (px, py, pixel))
    return failures

MINIGAME = os.path.join(run_case.GAMES, "guide_minigame")


def guide_minigame(vantor):
    """The guide's smallest vantor.Game, as the guide prints it: its content
    modules are enough for a whole run, paused once by START."""
    guide = open(os.path.join(run_case.SOURCE, "docs", "scripting.md")).read()
    failures = ["the guide does not show %s as it is" % name for name in sorted(os.listdir(MINIGAME))
                if name.endswith(".py") and name not in ("skin.py", "options.py")
                and "# %s\n%s" % (name, open(os.path.join(MINIGAME, name)).read().rstrip("\n")) not in guide]
    case = dict(game="guide_minigame", status=0, settings={"VANTOR_PAD": "host0/pad.txt"},
                log=["paused", "won: True"] + end(0), absent=["Traceback", "TARNEL ERROR"])
    return failures + run_case.run(vantor, "guide_minigame", {"guide_minigame": case})


# What a game leaves as main() returns -> whether the end may skip the
# interpreter's teardown (nothing in it could be seen). Games of
# fixtures/games/teardown.
TEARDOWN = {
    "nothing": True,
    "closed_file": True,
    "weak_containers": True,
    "partial_line": True,
    "scandir": True,
    "sound": False,
    "open_file": False,
    "reader": False,
    "console_file": False,
    "at_exit": False,
    "daemon": False,
    "thread": False,
    "finaliser": False,
    "cycle": False,
    "generator": False,
    "weak_finalize": False,
    "warned_scandir": False,
    "signal_handler": False,
    "audit_hook": False,
    "frozen": False,
    "replaced_stdout": False,
}
SKIPPED_TEARDOWN = "endWithoutTeardown: Nothing is left to finalize: the interpreter is not torn down"


def teardown(vantor):
    """A run that skips the interpreter's teardown ends as one that tears it
    down (test hook): the same status, log, files (host and memory stick),
    frames and captured sound, for each thing a game may leave behind; and it
    skips it only when nothing is left that the teardown would run."""
    failures = []

    def finish(tmp, name, how):
        case = dict(game="teardown")
        folder = os.path.join(tmp, how)
        env, host0, ms0, _ = run_case.prepare(case, folder)
        shutil.copytree(os.path.join(run_case.GAMES, "sound_play", "data"), os.path.join(host0, "data"))
        files, frames, sound = (os.path.join(folder, d) for d in ("out", "frames", "sound"))
        os.makedirs(files)
        env.update(TEARDOWN_OUT=files, VANTOR_FRAMES_DIR=frames, VANTOR_AUDIO="wav:" + sound, VANTOR_TEST_HOOKS="1")
        status, out, err, problems = run_case.execute([vantor, name] + (["full"] if how == "full" else []), folder,
                                                      env, [], None)
        # The heap's figures are what teardown frees; the arguments differ;
        # the start's lines of other threads come in any order, and ids and
        # addresses vary from run to run.
        log = [re.sub(r"0x[0-9a-fA-F]+", "0x?", line) for line in err.replace(SKIPPED_TEARDOWN + "\n", "").splitlines()
               if not line.startswith(("logHeapStats:", "mainThread: argv[", "mainThread: Arguments"))]
        ending = log.index("mainThread: Shutting down python...") if "mainThread: Shutting down python..." in log else 0
        log = sorted(log[:ending]) + log[ending:]
        kept = {}
        for top in (files, ms0, frames, sound):
            for root, _, names in os.walk(top):
                for n in names:
                    with open(os.path.join(root, n), "rb") as f:
                        kept[os.path.relpath(os.path.join(root, n), folder)] = f.read()
        return (status, out, log, kept), SKIPPED_TEARDOWN in err, problems

    with tempfile.TemporaryDirectory(prefix="vantor-teardown-") as tmp:
        for name, skipped in TEARDOWN.items():
            quick, was_skipped, problems = finish(tmp, name, "quick")
            full, full_skipped, more = finish(tmp, name, "full")
            failures += ["%s: %s" % (name, p) for p in problems + more]
            if was_skipped != skipped or full_skipped:
                failures.append("%s: teardown skipped %r, expected %r (forced: %r)" % (name, was_skipped, skipped,
                                                                                      full_skipped))
            for what, a, b in zip(("status", "stdout", "log", "files"), quick, full):
                if a == b:
                    continue
                if what == "log":
                    a, b = [x for x in a if x not in b], [x for x in b if x not in a]
                elif what == "files":
                    a = b = sorted(k for k in set(a) | set(b) if a.get(k) != b.get(k))
                failures.append("%s: the %s differs, without the teardown: %r, with it: %r" % (name, what, a, b))
            if quick[0] != 0 or not any(k.startswith("frames") for k in quick[3]):
                failures.append("%s: status %r, files %r" % (name, quick[0], sorted(quick[3])))
            shutil.rmtree(os.path.join(tmp, "quick"))
            shutil.rmtree(os.path.join(tmp, "full"))
    return failures


WAV_BLOCK = 256  # samples the mixer makes at a time
CATCH_X = (240, 320, 160)  # where the first run catches its stars


def white_in(rows, left, top, right, bottom):
    """How many white pixels the rectangle (columns left..right, rows top..bottom) holds."""
    return sum(1 for y in range(top, bottom + 1) for x in range(left, right + 1)
               if min(rows[y][x * 3:x * 3 + 3]) >= 200)


def wav_onsets(path):
    """The times in seconds where the left channel of a 16-bit stereo WAV turns
    from silence to sound."""
    with open(path, "rb") as f:
        data = f.read()
    rate = struct.unpack("<I", data[24:28])[0]
    pcm = data[44:]
    left = struct.unpack("<%dh" % (len(pcm) // 2), pcm[:len(pcm) // 2 * 2])[0::2]
    onsets, quiet = [], WAV_BLOCK * 8
    for i, v in enumerate(left):
        if abs(v) > 200:
            if quiet >= WAV_BLOCK * 8:
                onsets.append(i / rate)
            quiet = 0
        else:
            quiet += 1
    return rate, onsets


def run_catch(vantor, tmp, name, pad):
    """One run of the catch game on the memory stick tmp/ms0 (kept between
    runs); (failures, log text, frame files, WAV onsets)."""
    env, host0, _, events = run_case.prepare(dict(game=None, settings={"VANTOR_PAD": "host0/" + pad}),
                                             os.path.join(tmp, name))
    shutil.copytree(os.path.join(run_case.GAMES, "guide_catch"), host0)
    # The example's font, copied in as the guide says.
    shutil.copytree(os.path.join(run_case.SOURCE, "examples", "data", "fonts"), os.path.join(host0, "data", "fonts"))
    env.update({"VANTOR_HOST0_DIR": host0, "VANTOR_MS0_DIR": os.path.join(tmp, "ms0"),
                "VANTOR_FRAMES_DIR": os.path.join(tmp, name, "frames"),
                "VANTOR_AUDIO": "wav:" + os.path.join(tmp, name, "wav")})
    status, out, err, problems = run_case.execute([vantor], os.path.join(tmp, name), env, [], events, timeout=120)
    log = out + err
    if status != 0:
        problems.append("%s: status %r" % (name, status))
    for bad in ("Traceback", "WARNING", "ERROR"):
        if bad in log:
            problems.append("%s: the log holds %r" % (name, bad))
    frames_dir = env["VANTOR_FRAMES_DIR"]
    frames = sorted(os.listdir(frames_dir)) if os.path.isdir(frames_dir) else []
    wav = os.path.join(tmp, name, "wav", "channel0.wav")
    onsets = wav_onsets(wav)[1] if os.path.isfile(wav) else []
    return problems, log, [os.path.join(frames_dir, f) for f in frames], onsets


def guide_catch(vantor):
    """The catch game of the guide, twice on one memory stick: the pad script
    catches three stars (a sound and a burst of particles each) and the best
    score is saved; the second run, without input, catches one and shows the
    best score it loaded. Checked on the log, the frames and the WAV capture."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="vantor-guide-catch-") as tmp:
        os.makedirs(os.path.join(tmp, "ms0"))
        problems, log, frames, onsets = run_catch(vantor, tmp, "first", "pad.txt")
        failures += problems
        catches = [(int(f), float(t)) for f, t in re.findall(r"CATCH \d+ at frame (\d+), clock ([0-9.]+) s", log)]
        loaded = re.search(r"LOADED after (\d+) frames", log)
        if not loaded or len(catches) != 3 or "GAME OVER: score 3, best 3" not in log:
            return failures + ["first run: catches %r" % catches, log]
        # The frames shown before the game's first update (while the save loads).
        before = int(loaded.group(1))

        def frame(update):
            return run_case.png_rgb(frames[before + update - 1])[2]

        for number, (at, _) in enumerate(catches, 1):
            # The label over the panel: white text on the panel's blue.
            if white_in(frame(at), 180, 8, 300, 23) < 40:
                failures.append("frame %d: no score label over the panel" % at)
            # The burst: white particles round the catch, gone once their life (0.5 s) ended.
            x = CATCH_X[number - 1]
            if white_in(frame(at + 1), x - 12, 271 - 60, x + 12, 271 - 36) < 4:
                failures.append("frame %d: no particles round (%d, 48)" % (at + 1, x))
            if white_in(frame(at + 40), x - 40, 271 - 90, x + 40, 271 - 8) != 0:
                failures.append("frame %d: particles left round (%d, 48)" % (at + 40, x))
        last = run_case.png_rgb(frames[-1])[2]
        if white_in(last, 180, 8, 300, 23) < 40:
            failures.append("last frame: no GAME OVER label over the panel")
        # Each catch's sound starts in the capture when the game played it, to one mixer block.
        if len(onsets) != 3:
            failures.append("the capture holds %d sounds, expected 3: %r" % (len(onsets), onsets))
        for (at, played), heard in zip(catches, onsets):
            if abs(heard - played) > WAV_BLOCK / 44100.0 + 1e-6:
                failures.append("catch at frame %d played at %.4f s, heard at %.4f s" % (at, played, heard))

        problems, log, frames, onsets = run_catch(vantor, tmp, "second", "still.txt")
        failures += problems
        if "BEST LOADED 3" not in log or "GAME OVER: score 1, best 3" not in log:
            failures.append("second run did not keep the best score\n" + log)
    return failures


# The example with an init.py that notes every module compiled from its text
# once it has run (in the file CACHE_REPORT names, at exit). "# run 1" is
# there to be changed without changing the text's size.
CACHE_WATCH = """# run 1
import atexit
import os
import sys

_compiled = []
sys.addaudithook(lambda event, args: _compiled.append(str(args[1])) if event == "compile" else None)


def _report():
    with open(os.environ["CACHE_REPORT"], "w") as f:
        f.write("".join(p + "\\n" for p in _compiled if p.endswith(".py")))


atexit.register(_report)
print("init: vantor example, %d script argument(s)" % (len(sys.argv) - 1))
"""
CACHED = "cpython-311.opt-2.pyc"


def module_cache(vantor):
    """Compiled modules are kept in the user's cache folder: a start with it
    empty, filled, stale, unwritable or not the user's own plays the example
    the same way, and a filled one compiles nothing again. The library's
    modules are checked against their source's time stamp and size, the
    game's against their text."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="vantor-module-cache-") as tmp:
        env, host0, _, _ = run_case.prepare(dict(game="@examples"), tmp)
        with open(os.path.join(host0, "init.py"), "w") as f:
            f.write(CACHE_WATCH)
        cache = os.path.join(tmp, "cache")
        folder = os.path.join(cache, "vantor", "cpython-311.opt-2")
        runs = {}
        paths = {}

        def start(name, xdg=cache):
            """The run's frames and the modules it compiled after init."""
            frames, report = os.path.join(tmp, "frames-" + name), os.path.join(tmp, "report-" + name)
            run_env = dict(env, XDG_CACHE_HOME=xdg, VANTOR_FRAMES_DIR=frames, CACHE_REPORT=report)
            status, out, err, problems = run_case.execute([vantor, "--frames", "5"], tmp, run_env, [], None)
            pictures = {}
            for picture in sorted(os.listdir(frames)) if os.path.isdir(frames) else []:
                with open(os.path.join(frames, picture), "rb") as f:
                    pictures[picture] = f.read()
            compiled = []
            if os.path.isfile(report):
                with open(report) as f:
                    paths[name] = set(f.read().split())
                compiled = sorted(set(os.path.basename(p) for p in paths[name]))
            if status != 0 or problems or "vantor example: 5 frames shown" not in err or len(pictures) != 5:
                failures.append("%s: status %r, %d frames %s\n%s" % (name, status, len(pictures), problems, err[-3000:]))
            elif UNLOADABLE in err:
                failures.append("%s: a compiled file named as damaged\n%s" % (name, err[-3000:]))
            elif runs and pictures != runs["empty"][0]:
                failures.append("%s: the frames differ from the first run's" % name)
            runs[name] = (pictures, compiled)
            return compiled

        def files():
            """Each compiled file of the cache: (inode, mode, contents)."""
            found = {}
            for root, _, names in os.walk(folder):
                for n in names:
                    path = os.path.join(root, n)
                    with open(path, "rb") as f:
                        found[os.path.relpath(path, folder)] = (os.stat(path).st_ino, os.stat(path).st_mode, f.read())
            return found

        def expect(name, got, wanted):
            if got != wanted:
                failures.append("%s: %r, expected %r" % (name, got, wanted))

        def changed(before):
            after = files()
            return sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))

        compiled = start("empty")
        for module in ("random.py", "startup.py", "skin.py"):
            if module not in compiled:
                failures.append("empty: %s not compiled (compiled: %s)" % (module, compiled))
        kept = files()
        names = {os.path.basename(p): p for p in kept}
        for module in ("aliases", "random", "bisect", "init", "startup", "skin"):
            if module + "." + CACHED not in names:
                failures.append("empty: no compiled %s in the cache (%s)" % (module, sorted(names)))
        expect("cache folder modes", [stat_mode(os.path.join(cache, "vantor")), stat_mode(folder)], [0o700, 0o700])
        if failures:
            return failures
        library = names["random." + CACHED]
        game = names["init." + CACHED]

        expect("filled: compiled", start("filled"), [])
        expect("filled: files replaced", changed(kept), [])

        # Stale: the library module's source as if changed after its compile
        # (its time stamp in the compiled file moved on, the file whole, its
        # checksum after it); the game's init changed to a text of the same
        # size and time stamp.
        stale = bytearray(kept[library][2][:-4])
        stale[8:12] = (int.from_bytes(stale[8:12], "little") + 1).to_bytes(4, "little")
        with open(os.path.join(folder, library), "wb") as f:
            f.write(stale + zlib.crc32(stale).to_bytes(4, "little"))
        init = os.path.join(host0, "init.py")
        st = os.stat(init)
        with open(init, "w") as f:
            f.write(CACHE_WATCH.replace("# run 1", "# run 2"))
        os.utime(init, ns=(st.st_atime_ns, st.st_mtime_ns))
        expect("stale: compiled", start("stale"), ["random.py"])
        expect("stale: files replaced", changed(kept), sorted([game, library]))
        expect("stale: library file", files()[library][2], kept[library][2])
        kept = files()

        # No cache can be made under a file; the run compiles what it imports.
        blocked = os.path.join(tmp, "blocked")
        with open(blocked, "w") as f:
            f.write("a file, not a folder")
        # Without the cache a module is compiled unless the system keeps its
        # compiled file beside its source (as a root's "python3 -OO" leaves).
        uncached = sorted(set(os.path.basename(p) for p in paths["empty"] if not os.path.exists(
            os.path.join(os.path.dirname(p), "__pycache__", os.path.basename(p)[:-3] + "." + CACHED))))
        expect("unwritable: compiled", start("unwritable", os.path.join(blocked, "cache")), uncached)

        # A cache folder others may write to is not used at all.
        os.chmod(folder, 0o777)
        expect("shared folder: compiled", start("shared folder"), uncached)
        expect("shared folder: files replaced", changed(kept), [])
        os.chmod(folder, 0o700)

        # A compiled file others may write to, or someone else's, is not
        # read: here one that holds another module's code under the library
        # module's own header; the module is compiled and its file replaced.
        planted = kept[library][2][:16] + kept[names["bisect." + CACHED]][2][16:]
        for how, mode, owner in (("writable by others", 0o666, None), ("someone else's", 0o644, 65534)):
            if owner is not None and os.geteuid() != 0:
                continue
            path = os.path.join(folder, library)
            with open(path, "wb") as f:
                f.write(planted)
            os.chmod(path, mode)
            if owner is not None:
                os.chown(path, owner, owner)
            expect(how + ": compiled", start(how), ["random.py"])
            now = files()[library]
            expect(how + ": file", (now[2], os.stat(path).st_uid, now[1] & 0o022), (kept[library][2], os.geteuid(), 0))
    return failures


def flipped(at):
    """One byte of a file flipped: byte `at` of its body (after the 16-byte
    header) when `at` is a whole number, else at that fraction of its body
    and checksum (1.0: its last byte)."""
    def damage(data):
        where = 16 + (at if isinstance(at, int) else round(at * (len(data) - 17)))
        return data[:where] + bytes([data[where] ^ 0xFF]) + data[where + 1:]
    return damage


# How a compiled file is damaged: its bytes -> the bytes left in the cache.
DAMAGES = {
    "cut in half": lambda data: data[:len(data) // 2],
    "emptied": lambda data: b"",
    "of wrong magic": lambda data: bytes([data[0] ^ 0xFF]) + data[1:],
    "of random bytes": lambda data: random.Random(len(data)).randbytes(len(data)),
}
# The header intact, one byte of the code or of the checksum after it
# flipped: most such files still unmarshal, into other code. Two cases of
# six starts each.
FLIPS = [{"with body byte %s flipped" % at: flipped(at) for at in offsets}
         for offsets in ((0, 1, 0.1, 0.2, 0.3, 0.4), (0.5, 0.6, 0.7, 0.8, 0.9, 1.0))]
UNLOADABLE = "does not load"


def module_cache_damaged(vantor, damages=DAMAGES):
    """A compiled file of the cache that does not load is named once in the
    log, the module compiled again and the file replaced: the game starts,
    and the next start reads the new file without a word. Damaged: a module
    the interpreter loads before anything of the engine's (the codecs'), one
    of its library that the game imports, and the game's startup; a file
    with one byte changed after its header is one that does not load. A game
    module edited while it compiles runs as edited from the next start on."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="vantor-module-cache-damaged-") as tmp:
        env, host0, _, _ = run_case.prepare(dict(game="compile_cache"), tmp)
        folder = os.path.join(tmp, "cache", "vantor", "cpython-311.opt-2")

        def start(name, value):
            """The run's log after checking that the game ran to its end."""
            status, out, err, problems = run_case.execute([vantor], tmp, env, [], None)
            ran = "GAME RAN edited text %s" % value
            if status != 0 or problems or ran not in err or "TARNEL ERROR" in err:
                failures.append("%s: status %r, %s, no %r\n%s" % (name, status, problems, ran, err[-3000:]))
            return err

        def contents(paths):
            return {p: (os.stat(p).st_ino, open(p, "rb").read()) for p in paths}

        # The edit lands while the first text compiles: the next start runs
        # the edited text, and so does the one after, from the cache.
        for name, value in (("first start", "old"), ("edited", "new"), ("edited, cached", "new")):
            log = start(name, value)
            if UNLOADABLE in log:
                failures.append("%s: a compiled file named as damaged" % name)
        kept = [os.path.join(root, n) for root, _, names in os.walk(folder) for n in names]
        ends = ("/encodings/__init__." + CACHED, "/textwrap." + CACHED, host0 + "/startup." + CACHED)
        damaged = [p for p in kept if p.endswith(ends)]
        if failures or len(damaged) != len(ends):
            return failures + ["in the cache: %s, not all of %s" % (damaged, ends)]

        for how, damage in damages.items():
            bad = {}
            for path in damaged:
                with open(path, "rb") as f:
                    bad[path] = damage(f.read())
                with open(path, "wb") as f:
                    f.write(bad[path])
            log = start(how, "new")
            for path in damaged:
                named = [line for line in log.splitlines() if UNLOADABLE in line and path in line]
                if len(named) != 1:
                    failures.append("%s: %s named %d times" % (how, path, len(named)))
                with open(path, "rb") as f:
                    if f.read() == bad[path]:
                        failures.append("%s: %s not replaced" % (how, path))
            replaced = contents(damaged)
            log = start(how + ", next start", "new")
            if UNLOADABLE in log:
                failures.append("%s, next start: a compiled file named as damaged" % how)
            if contents(damaged) != replaced:
                failures.append("%s, next start: the replaced files were written again" % how)
    return failures


# Where SDL's video drivers find no screen: no X11 display, no Wayland
# socket, no driver named.
NO_SCREEN = {"VANTOR_VIDEO": "", "DISPLAY": "", "WAYLAND_DISPLAY": "", "WAYLAND_SOCKET": "", "SDL_VIDEODRIVER": ""}


def probe_without_screen(vantor):
    """No VANTOR_VIDEO and no screen: the run goes on headless, says so, and
    maps none of SDL's libraries. A machine with a DRM device this user may
    open could have a screen: there SDL is left to look."""
    if any(os.access(card, os.R_OK | os.W_OK) for card in glob.glob("/dev/dri/card*")):
        print("a DRM device may open here: not a machine without a screen")
        return []
    case = dict(game="sound_play", args=["sdl"], status=0, settings=NO_SCREEN,
                log=["vantor: no display could be opened (no X11 or Wayland display, no DRM device): running headless",
                     "SDL AT START []", "SDL AFTER []"])
    return run_case.run(vantor, "video_probe_without_screen", {"video_probe_without_screen": case})


def stat_mode(path):
    return os.stat(path).st_mode & 0o777


CASES = {
    "module_cache": dict(driver=module_cache),
    "teardown": dict(driver=teardown),
    "module_cache_damaged": dict(driver=module_cache_damaged),
    **{"module_cache_flipped_%d" % (n + 1): dict(driver=lambda vantor, flips=flips: module_cache_damaged(vantor, flips))
       for n, flips in enumerate(FLIPS)},
    # The example loads its data as the guide says: its run logs no warning or error.
    # Without input the ship rests where it starts, for 600 frames.
    "example": dict(game="@examples", status=0,
                    log=["Running init.py", "init: vantor example, 0 script argument(s)",
                         "Hello from the vantor example game", "frame 60: ship at (240, 120), score 0",
                         "frame 600: ship at (240, 120), score 0", "vantor example: 600 frames shown"] + end(0),
                    absent=["WARNING", "ERROR", "Traceback"]),
    "init_exits": dict(game="init_exits", status=4, log=end(4), absent=["main ran", "Traceback"]),
    "init_raises": dict(game="init_raises", status=2,
                        log=["Running init.py", "Traceback (most recent call last):",
                             "RuntimeError: init failed", "main still ran"] + end(2)),
    "no_startup": dict(game="no_startup", status=1,
                       log=["only init", "ModuleNotFoundError: No module named 'startup'"] + end(1)),
    "no_main": dict(game="no_main", status=1, log=end(1), absent=["Traceback"]),
    "main_not_callable": dict(game="main_not_callable", status=1, log=end(1), absent=["Traceback"]),
    "startup_syntax_error": dict(game="startup_broken", status=1, log=["SyntaxError"] + end(1)),
    "tests_switch": dict(game="exit_status", args=["--tests"], status=0,
                         log=START_LINES + ["mainThread: argv[1] = '--tests'"] + end(0),
                         absent=["Running init.py", "Running main"]),
    # A headless run names the setting that keeps its frames, unless it is set.
    "headless_frames_note": dict(game="exit_status", args=["--tests"], status=0, log=[FRAMES_NOTE] + end(0)),
    "headless_frames_kept": dict(game="exit_status", args=["--tests"], settings={"VANTOR_FRAMES_DIR": "frames"},
                                 status=0, log=end(0), absent=["VANTOR_FRAMES_DIR"]),
    "quiet_without_switches": dict(game="exit_status", args=["--tests"], settings={"VANTOR_GPI": "0"},
                                   status=0, quiet=True),
    "quiet_scripts": dict(game="unicode_out", settings={"VANTOR_GPI": "0"}, status=0, quiet=True),
    "file_sink_only_is_quiet": dict(game="exit_status", args=["--tests"], settings={"VANTOR_GPI": "0x80"},
                                    ms0_dirs=["PSP/GAME/FENWIK"], status=0, quiet=True,
                                    ms0_absent=["PSP/GAME/FENWIK/vantor.log"]),
    "log_file": dict(game="exit_status", args=["--tests"], settings={"VANTOR_GPI": "0xC0"},
                     ms0_files={"PSP/GAME/FENWIK/vantor.log": "old run\n" * 50},
                     status=0, log=START_LINES + end(0),
                     ms0_logs={"PSP/GAME/FENWIK/vantor.log": dict(
                         first="init:  -- Beginning of log --",
                         lines=START_LINES + end(0), absent=["old run"])}),
    "log_file_without_folder": dict(game="exit_status", args=["--tests"], settings={"VANTOR_GPI": "0xC0"},
                                    status=0, log=START_LINES + end(0),
                                    ms0_absent=["PSP/GAME/FENWIK/vantor.log"]),
    "log_file_without_stick": dict(game="exit_status", args=["--tests"], settings={"VANTOR_GPI": "0xC0"},
                                   no_stick=True, status=0, log=START_LINES + end(0)),
    "arguments": dict(game="argv",
                      args=["a", "--rk-logs", "b", "--set-stdout-log-file", "out.log", "--USE-HOST",
                            "--use-host=1", "--no-finalize", "c", "--set-stderr-log-file"],
                      status=0,
                      log=["argv[1] = 'a'", "Running main",
                           "ARGV ['vantor', 'a', 'b', '--USE-HOST', '--use-host=1', 'c']"] + end(0)),
    "no_arguments": dict(game="argv", status=0, log=["ARGV ['vantor']"] + end(0)),
    "development_group": dict(game="argv", args=["x"], settings={"VANTOR_GPI": "0x41"}, status=0,
                              log=["ARGV ['vantor', 'x', '--main-module', 'runforhours', "
                                   "'--main-function', 'main']"] + end(0),
                              absent=["Running main"]),
    "development_group_none": dict(game="argv", settings={"VANTOR_GPI": "0x61"}, status=0,
                                   log=["Running main", "ARGV ['vantor']"] + end(0)),
    "script_output": dict(game="unicode_out", status=0,
                          log=["caf\u00e9 \u2713", "to stderr", "%s %d 1"] + end(0)),
    "interpreter_settings": dict(game="pyconfig", status=0,
                                 settings={"PYTHONOPTIMIZE": "0", "PYTHONPATH": "/nonexistent",
                                           "PYTHONDONTWRITEBYTECODE": "", "PYTHONNOUSERSITE": ""},
                                 log=["PYCONFIG ok", '{"imported": true}'] + end(0),
                                 no_pycache=True),
    "os_imported_late": dict(game="os_late", status=0, log=["OS LATE ok"] + end(0)),
    "extension_modules": dict(game="extension_modules", status=0, log=["EXTENSIONS ok"] + end(0)),
    "engine_thread": dict(game="slow_main", status=0,
                          actions=[{"after": "MAIN STARTED", "threads": ["vantor"]}],
                          log=["MAIN STARTED"] + end(0)),
    "escape_device": dict(game="escape", status=0,
                          log=["ESCAPE inside opened", "ESCAPE read not found", "ESCAPE write not found",
                               "ESCAPE host not found"] + end(0),
                          ms0_absent=["../escaped.txt", "../escaped-host.txt"]),
}


# Starts that cannot succeed, and the settings checked before anything runs:
# each must fail with its status and one plain line naming the cause.
CANNOT = "vantor: cannot start the game: "
NO_GAME = "vantor: no game found: host0: is "


def bad_start(game, cause, status=1, log=(), **extra):
    return dict(game=game, status=status, log=list(log) + [cause] + end(status), **extra)


def bad_setting(name, value, accepted):
    line = "vantor: %s=%s is not accepted (accepted: %s)" % (name, value, accepted)
    return dict(game="exit_status", settings={name: value}, status=2, log=[line],
                absent=["Beginning of log", "Running init.py"])


GPI = "a switch word (a number from 0 to 0xFFFFFFFF, such as 0x40)"
DIALOG = "yes, no, cancel or a system result code"
MAC = "six hexadecimal bytes such as 02:00:00:00:00:01, not all zero, the first one even"
PORT = "a port number from 1024 to 65520"

START_CASES = {
    # No game folder on any device: missing, named as an argument, or the
    # program started inside the game folder (it looks for ./host0 there).
    "start_no_game": bad_start(None, NO_GAME, log=["no host folder for 'host0:'"], absent=["Running init.py"]),
    "start_game_as_argument": bad_start(None, NO_GAME, args=["examples"], absent=["Running init.py"]),
    "start_inside_game_folder": bad_start("exit_status", NO_GAME, in_game_folder=True, absent=["Running init.py"]),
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
    "guide_square": dict(driver=guide_square),
    "guide_catch": dict(driver=guide_catch),
    "guide_minigame": dict(driver=guide_minigame),
    "guide_counter": dict(game="guide_counter", status=0,
                          log=["count 1 at (240, 136)", "count 5 at (240, 136)"] + end(0), absent=["Traceback"]),
    # An events line with no end is capped and skipped; the next line still counts.
    "events_line_too_long": dict(game="@examples", args=["--frames", "0"], events=["x" * 10000, "exit"], status=0,
                                 log=["VANTOR_EVENTS: line longer than 4096 bytes skipped", "sceKernelExitGame..."]),

    # Settings outside what they accept stop the run before it starts.
    "setting_gpi_word": bad_setting("VANTOR_GPI", "zzz", GPI),
    "setting_gpi_tail": bad_setting("VANTOR_GPI", "0x40zz", GPI),
    "setting_gpi_negative": bad_setting("VANTOR_GPI", "-1", GPI),
    "setting_gpi_tab": bad_setting("VANTOR_GPI", "\t64", GPI),
    "setting_video": bad_setting("VANTOR_VIDEO", "foo", "sdl or headless"),
    "setting_vblank": bad_setting("VANTOR_VBLANK", "turbo", "realtime or fast"),
    "setting_audio": bad_setting("VANTOR_AUDIO", "wav:", "sdl, null or wav:DIR"),
    "setting_dialog": bad_setting("VANTOR_DIALOG", "maybe", DIALOG),
    # The dialog's reader takes no space after the minus: it would answer yes.
    "setting_dialog_tab_after_minus": bad_setting("VANTOR_DIALOG", "-\t5", DIALOG),
    "setting_mac": bad_setting("VANTOR_MAC", "02:00:00:00:00", MAC),
    # MACs the node cannot take as its own.
    "setting_mac_zero": bad_setting("VANTOR_MAC", "00:00:00:00:00:00", MAC),
    "setting_mac_group": bad_setting("VANTOR_MAC", "03:00:00:00:00:01", MAC),
    "setting_adhoc_port": bad_setting("VANTOR_ADHOC_PORT", "70000", PORT),
    "setting_adhoc_port_zero": bad_setting("VANTOR_ADHOC_PORT", "0", PORT),
    # Port bases whose slots the node cannot bind: the system's ports, and
    # the last ports, fewer than its slots.
    "setting_adhoc_port_system": bad_setting("VANTOR_ADHOC_PORT", "1023", PORT),
    "setting_adhoc_port_last": bad_setting("VANTOR_ADHOC_PORT", "65521", PORT),
    # Accepted values run as before.
    "settings_good": dict(game="exit_status", status=3, log=end(3), absent=["not accepted"],
                          settings={"VANTOR_GPI": "64", "VANTOR_DIALOG": "-2147483648", "VANTOR_MAC": "0a:1B:2c:3D:4e:5F",
                                    "VANTOR_ADHOC_PORT": "0x8000", "VANTOR_AUDIO": "null", "VANTOR_VBLANK": "fast"}),
    "settings_good_edges": dict(game="exit_status", status=3, log=end(3), absent=["not accepted"],
                                settings={"VANTOR_GPI": "0xFFFFFFFF", "VANTOR_DIALOG": "0xFFFFFFFF",
                                          "VANTOR_ADHOC_PORT": "65520"}),
    # A pad script: '#' starts a comment anywhere on a line; a line that is not
    # understood, or a script that is not there, stops the run at start-up, as
    # a bad setting does.
    "pad_trailing_comments": dict(game="@examples", args=["--frames", "0"], settings={"VANTOR_PAD": "ms0/pad.txt"},
                                  ms0_files={"pad.txt": "0 0   # at rest\n3 0x40000   # the quit key\n"}, status=0,
                                  log=["vantor example: 3 frames shown"] + end(0), absent=["pad line"]),
    "pad_bad_line": dict(game="exit_status", settings={"VANTOR_PAD": "ms0/pad.txt"},
                         ms0_files={"pad.txt": "# vcount buttons\n0 0\n3 cross\n"}, status=2,
                         log=["vantor: ms0/pad.txt:3: pad line not understood (want: vcount buttons [lx ly])"],
                         absent=["Beginning of log", "Running init.py"]),
    "pad_missing": dict(game="exit_status", settings={"VANTOR_PAD": "ms0/nothing.txt"}, status=2,
                        log=["vantor: cannot read the pad script ms0/nothing.txt"],
                        absent=["Beginning of log", "Running init.py"]),
    # The WAV capture's folder is made when missing; one that cannot be made
    # stops the run at start-up.
    "audio_wav_new_folder": dict(game="@examples", args=["--frames", "20"], settings={"VANTOR_AUDIO": "wav:capture/new"},
                                 status=0, log=end(0), absent=["cannot write"],
                                 cwd_files={"capture/new/channel1.wav": [{}]}),
    "audio_wav_folder_blocked": dict(game="exit_status", settings={"VANTOR_AUDIO": "wav:ms0/file/capture"},
                                     ms0_files={"file": "a file, not a folder"}, status=2,
                                     log=["vantor: VANTOR_AUDIO=wav:ms0/file/capture: cannot make the folder "
                                          "ms0/file/capture ("], absent=["Beginning of log", "Running init.py"]),
    # The traceback of an exception that ends main, and why a game cannot
    # start, reach standard error with the log silenced.
    "raises_log_silenced": dict(game="exit_status", args=["raise"], settings={"VANTOR_GPI": "0"}, status=1,
                                log=["Traceback (most recent call last):", 'raise ValueError("boom")',
                                     "ValueError: boom"], absent=["Beginning of log", "End of log"]),
    "start_syntax_error_log_silenced": dict(game="startup_broken", settings={"VANTOR_GPI": "0"}, status=1,
                                            log=["SyntaxError", CANNOT + "startup.py did not import (in "],
                                            absent=["Beginning of log", "End of log"]),
    # A pad script that is a folder is named and stops the start, as a missing
    # one does; an events file that is a folder is named, and the run goes on.
    "setting_pad_folder": dict(game="exit_status", status=2, settings={"VANTOR_PAD": "host0"},
                               log=["vantor: VANTOR_PAD=host0 is a folder, not a file: not read"],
                               absent=["Beginning of log", "Running init.py"]),
    # SDL's libraries are mapped only for a window or SDL's sound.
    "video_headless_maps_no_sdl": dict(game="sound_play", args=["sdl"], status=0,
                                       log=["SDL AT START []", "SDL AFTER []"]),
    "video_probe_without_screen": dict(driver=probe_without_screen),
    "video_window_maps_sdl": dict(game="sound_play", args=["sdl"], window=True, status=0,
                                  log=["SDL AT START ['libSDL2', 'libvantor_sdl']"]),
    # sdl asked for explicitly with no display: a failure, not a silent headless run.
    "video_sdl_without_display": dict(game="@examples", args=["--frames", "3"], status=1,
                                      settings=dict(NO_SCREEN, VANTOR_VIDEO="sdl"),
                                      log=["vantor: VANTOR_VIDEO=sdl but no display could be opened: "]),
}

# Pad scripts read as written whose slip is named in one line at start-up
# (None: a script with no slip, which says nothing); the run goes on.
RUNS_AS_WRITTEN = "(want: vcount buttons [lx ly]; the script runs as written)"
PAD_SLIPS = {
    # The two columns swapped: a blank that is a button word far past the line before.
    "quit_swapped": ("0x40000 0\n", "1: blank 0x40000 (262144) is a button word, on the first line: are the two "
                     "columns swapped? " + RUNS_AS_WRITTEN),
    "cross_swapped_later": ("0 0\n30 0x4000\n32 0\n0x4000 60\n", "4: blank 0x4000 (16384) is a button word, "
                            "16352 blanks after the line before: are the two columns swapped? " + RUNS_AS_WRITTEN),
    # A line of an earlier blank than one above it: that one never holds.
    "out_of_order": ("# blanks\n0 0\n30 0x4000\n40 0\n10 0x10\n", "5: blank 10 comes after line 4 of blank 40, "
                     "so line 4 never holds (the last line in the file whose blank has come holds: write the lines "
                     "in blank order; the script runs as written)"),
    "in_order": ("0 0\n30 0x4000\n30 0\n200 0x40000\n", None),
    "button_word_blank_soon_after": ("0 0\n1000 0\n4096 0x4000\n", None),
    "long_wait": ("0 0\n100000 0x4000\n", None),
}
for name, (script, slip) in PAD_SLIPS.items():
    START_CASES["pad_slip_" + name] = dict(
        game="exit_status", settings={"VANTOR_PAD": "ms0/pad.txt"}, ms0_files={"pad.txt": script}, status=3,
        log=(["vantor: ms0/pad.txt:" + slip] if slip else []) + end(3),
        absent=["Traceback"] + ([] if slip else ["vantor: ms0/pad.txt"]))


for name, (argument, status, log, absent) in EXITS.items():
    CASES[name] = dict(game="exit_status", args=[argument] if argument else [], status=status,
                       log=log + end(status), absent=list(absent))
for name, case in START_CASES.items():
    if name in CASES:
        raise SystemExit("case %r defined twice" % name)
    CASES[name] = case
