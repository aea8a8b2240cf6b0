"""Script cases of the movie functions."""

VIDEO = [
    "VOLUME 1.0",
    "VOLUME 1.0",
    "VOLUME 0.0",
    "VOLUME 0.5",
    "VOLUME TYPE ERROR",
    "PLAY TYPE ERROR",
    "Preparing to play video data/missing.pmf (loop = 0)",
    "file->fd = 0x80010002",
    "fatal error : strFileOpen()",
    "RESULT None",
    "Preparing to play video data/red_short.pmf (loop = 1)",
    "Playing video data/red_short.pmf (loop = 1)",
    "video: going to MODE_TERM",
    "video terminated.",
    "PLAYED",
    "mainThread: Main thread finished...",
]

CASES = {
    "video_functions": dict(game="video_play", status=0, log=VIDEO, absent=["Traceback"]),
    "video_functions_disc": dict(game="video_play", disc=True, status=0, log=VIDEO, absent=["Traceback"]),
}
