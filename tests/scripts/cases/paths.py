"""Script cases of the paths and names scripts pass to the engine."""

NUL_ROWS = ["Sound", "loadToCache", "loadToCacheSync", "unloadFromCache", "cacheFileOpen", "cacheFileClose",
            "loadFatFile", "unloadFatFile", "pixelTexturePath", "unloadFont", "loadCurve", "curvePath",
            "sduSetLanguage"]

CASES = {
    "paths_with_nul": dict(game="path_names", status=0,
                           log=["PATH %s ValueError embedded null character" % name for name in NUL_ROWS] +
                               ["CACHED b'text'", "UNLOADED Couldn't unload file, file not in cache : ms0:/x.txt"],
                           absent=["accepted", "langage", "TARNEL ERROR"]),
}
