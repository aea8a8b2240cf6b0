"""Script cases of the resource cache, the libc bridge and the ports."""

END = [
    "mainThread: Shutting down python...",
    "startVantor: initial thread: main thread has just returned !",
    "log: Contents of the cache (0 objects):",
]

FILES = [
    "INIT data_files",
    "TARNEL WARNING: open: opened file 'data/x.txt' NOT IN CACHE",
    "READ hello True",
    "STAT 6 False",
    "BACK written by script",
    "MISSING 2",
    "STDLIB True {\"k\": [1, 2]}",
    "FLOOR int 2 3",
    "SINGLE 1.4142135381698608 3.1415927410125732",
    "unimplemented libc bridge tarnel_getpid() called",
    "POSIX '' -1 -1",
    "RAW WRITE",
]

FAT = [
    "INIT data_fat",
    "loadFat: Loading fat file 'data/fatfiles/pack.fat'...",
    "onSetBuffer: finished loading of 'data/fatfiles/pack.fat'",
    "LOADED True",
    "CACHED cached text",
    "BYTES 000102ff",
    "STAT 12 830528 True",
    "CANNOT LOAD FATFILE data/fatfiles/none.fat: THIS WILL AFFECT PERFORMANCE",
    "MISSING False",
    "UNLOADED True False",
]

CASES = {
    "data_files_host": dict(
        game="data_files", status=0,
        actions=[{"after": "INIT data_files", "threads": ["TN PspLoader th"]}],
        log=["init: Initializing PSP loader thread", "-- This is stdout --", "-- This is stderr --"]
        + FILES + END),
    "data_files_disc": dict(game="data_files", disc=True, status=0, log=FILES + END),
    "data_fat_host": dict(game="data_fat", status=0, log=FAT + END, absent=["NOT IN CACHE"]),
    "data_fat_disc": dict(game="data_fat", disc=True, status=0, log=FAT + END, absent=["NOT IN CACHE"]),
}
