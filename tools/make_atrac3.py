#!/usr/bin/env python3
"""Writes ATRAC3 (not ATRAC3plus) sound bit by bit: silent frames in a
RIFF/WAVE file, stereo at 44100 Hz (the save screens' sound).

    make_atrac3.py OUT.at3 [--seconds 1] [--mono] [--frame-bytes N]

A frame codes 1024 samples per channel in a fixed number of bytes: 384 for
stereo at 132 kbit/s, 304 at 105 kbit/s, 192 at 66 kbit/s (mono: half).
Here the channels are coded apart (no joint stereo): each takes the same
share of the frame, one sound unit from its first byte. A silent unit's
bits, most significant first, padded with zeros to its share:

    6   unit id: 0x28
    2   coded bands - 1: 0 (band 0 alone)
    3   gain points of band 0: 0
    5   tonal components: 0
    5   coded subbands - 1: 0
    1   spectrum coding: 0 (variable length)
    3   table of subband 0: 0, not coded (so no scale factor or
        mantissas follow: the whole spectrum is zero)

RIFF/WAVE: "fmt " of 32 bytes: format 0x0270, channels, 44100, bytes per
second (frame size x 44100 / 1024, rounded down), block align = frame size,
0 bits per sample, extra size 14, then 1 (16 bits), 0x1000 (32 bits), the
coding mode twice (16 bits each: 0, channels apart), 1 frame per block
(16 bits) and 0 (16 bits); "fact" of 8 bytes: samples per channel, 0;
"data": the frames back to back. Every number is little-endian.
"""
import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_atrac3plus import BitWriter  # noqa: E402

SAMPLES = 1024
RATE = 44100
FORMAT = 0x0270
UNIT_ID = 0x28
STEREO_BYTES = 384
FRAME_BYTES = (192, 304, 384)  # stereo sizes the format knows


def silent_unit(size):
    """One channel's silent sound unit in `size` bytes."""
    w = BitWriter()
    w.put(UNIT_ID, 6)
    w.put(0, 2)
    w.put(0, 3)
    w.put(0, 5)
    w.put(0, 5)
    w.put(0, 1)
    w.put(0, 3)
    return w.pad(size)


def frame(channels, frame_bytes):
    if frame_bytes * 2 // channels not in FRAME_BYTES:
        raise ValueError("a %s frame is %s bytes: %d" % (
            "stereo" if channels == 2 else "mono",
            ", ".join(str(b * channels // 2) for b in FRAME_BYTES), frame_bytes))
    return silent_unit(frame_bytes // channels) * channels


def frame_count(seconds):
    return max(1, int(round(seconds * RATE / SAMPLES)))


def riff(count, channels=2, frame_bytes=STEREO_BYTES):
    """A RIFF/WAVE file of `count` silent frames."""
    extra = struct.pack("<HIHHHH", 1, 0x1000, 0, 0, 1, 0)
    fmt = struct.pack("<HHIIHHH", FORMAT, channels, RATE, frame_bytes * RATE // SAMPLES, frame_bytes, 0,
                      len(extra)) + extra
    data = frame(channels, frame_bytes) * count
    body = b"WAVE"
    body += b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"fact" + struct.pack("<III", 8, count * SAMPLES, 0)
    body += b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("out")
    p.add_argument("--seconds", type=float, default=1)
    p.add_argument("--mono", action="store_true")
    p.add_argument("--frame-bytes", type=int)
    a = p.parse_args()
    channels = 1 if a.mono else 2
    size = a.frame_bytes or STEREO_BYTES * channels // 2
    try:
        data = riff(frame_count(a.seconds), channels, size)
    except ValueError as e:
        sys.exit(str(e))
    with open(a.out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
