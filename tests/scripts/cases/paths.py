"""Script cases of the paths and names scripts pass to the engine."""

NUL_ROWS = ["Sound", "loadToCache", "loadToCacheSync", "unloadFromCache", "cacheFileOpen", "cacheFileClose",
            "loadFatFile", "unloadFatFile", "pixelTexturePath", "unloadFont", "loadCurve", "curvePath",
            "sduSetLanguage"]


def thread_folders(args, cwd, listing):
    """A Python thread sees the starter's folder: the same relative paths."""
    rows = [("cwd", cwd), ("listing", listing), ("text", "read on a thread"), ("image", "2.0"), ("cache", "None")]
    lines = []
    for key, value in rows:
        lines += ["MAIN %s %s" % (key, value), "THREAD %s %s" % (key, value)]
    return dict(game="thread_folders", args=args, status=0, log=lines + ["SAME True", "STILL " + cwd],
                absent=["Traceback", "TARNEL ERROR"])


CASES = {
    "paths_with_nul": dict(game="path_names", status=0,
                           log=["PATH %s ValueError embedded null character" % name for name in NUL_ROWS] +
                               ["CACHED b'text'", "UNLOADED Couldn't unload file, file not in cache : ms0:/x.txt"],
                           absent=["accepted", "langage", "TARNEL ERROR"]),
    "paths_thread_folder": thread_folders([], "host0:", "['data', 'startup.py']"),
    "paths_thread_folder_after_chdir": thread_folders(["chdir"], "host0:data/", "['ship.png', 'x.txt']"),
}
