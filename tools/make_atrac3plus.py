#!/usr/bin/env python3
"""Writes ATRAC3plus sound bit by bit: silent frames, or frames of one tone
component, mono or stereo, as a RIFF/WAVE file (the console's music files)
or as the frames a movie carries.

    make_atrac3plus.py OUT.at3 [--seconds 10] [--mono] [--silent]
                       [--tone HZ] [--level N] [--frame-bytes N]
    make_atrac3plus.py --raw OUT [same options] [--rate-index N]
                                                  frames with their movie headers
    make_atrac3plus.py --fixtures DIR             the test set (see fixtures())

A frame codes 2048 samples per channel at 44100 Hz in a fixed number of
bytes (a multiple of 8, at most 8192; 744 for stereo at 128 kbit/s, 376 for
mono at 64 kbit/s). Its bits, most significant first, padded with zeros to
the frame's size:

    1   start bit, 0
    2   channel unit: 0 mono, 1 stereo (3 ends the frame)
    -- the unit --
    5   quantisation units - 1: 0, one unit (subband 0: 0 to 1378 Hz)
    1   mute: 1, no coded spectrum
    per channel:
      2   word-length coding mode: 0, fixed
      3   word length of the one unit: 0 (no spectrum, so no scale
          factors, code tables or spectrum follow)
    stereo: 1 + 1   channel swap and negation flags: 0, 0
    per channel: 1  window shape flags: 0
    per channel: 1  gain control present: 0
    1   tones present: 0 for silence, else 1 and:
      1   amplitude mode: 1 (scale factor only)
      VLC number of tone bands - 1: "0" (one band, subband 0)
      stereo: tone sharing "10" (flags present, all set: channel 1 has
              channel 0's tones), tone master "0", phase inversion "0"
      channel 0:
        1 + 1   envelope: no start point, no stop point (the tone lasts
                the frame)
        1 + 4   number of waves: fixed coding, 1
        10      frequency index f: the wave advances f/2048 of a turn per
                sample of the subband (2756.25 Hz), so f x 44100 / 32768 Hz;
                f a multiple of 16 turns a whole number of times per frame,
                and the same phase every frame keeps the tone seamless
        1 + 6   amplitude: fixed coding, scale factor (4 steps double it)
        5       phase index: 0
      channel 1 (stereo, shared): envelope mode 0, wave-count mode 00,
        frequency mode 0, amplitude mode 00
    1   noise present: 0
    -- end of units --
    2   3, the terminator

RIFF/WAVE: "fmt " of 52 bytes: WAVE_FORMAT_EXTENSIBLE (0xFFFE), channels,
44100, bytes per second, block align = frame size, 0 bits per sample,
extra size 34, 2048 samples per block, channel mask (4 mono, 3 stereo), the
ATRAC3plus subformat GUID E923AABF-CB58-4471-A119-FFFA01E4CE62, version 1
(little-endian 16 bits) and the codec word (big-endian 16 bits: sample-rate
index 1 for 44100 << 13 | channel configuration (1 mono, 2 stereo) << 10 |
frame size / 8 - 1), eight zero bytes; "fact" of 8 bytes: samples per
channel, 0; "data": the frames back to back.

Raw frames for a movie: each frame behind an 8-byte header 0x0F 0xD0, the
codec word (big-endian), four zero bytes. --rate-index N writes N in place
of the codec word's sample-rate index 1 (2: 48000 Hz, 5 to 7: no rate); the
frames stay those of 44100 Hz.
"""
import argparse
import os
import struct
import sys

SAMPLES = 2048
RATE = 44100
GUID = bytes([0xBF, 0xAA, 0x23, 0xE9, 0x58, 0xCB, 0x71, 0x44,
              0xA1, 0x19, 0xFF, 0xFA, 0x01, 0xE4, 0xCE, 0x62])
MOVIE_SYNC = b"\x0f\xd0"
STEREO_BYTES = 744
MONO_BYTES = 376
DEFAULT_LEVEL = 52   # a peak of about 4870 in 16-bit samples
DEFAULT_INDEX = 320  # 430.66 Hz


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        for i in range(count - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def flags(self, text):
        self.bits.extend(int(c) for c in text)

    def pad(self, size):
        if len(self.bits) > size * 8:
            raise ValueError("%d bits do not fit %d bytes" % (len(self.bits), size))
        bits = self.bits + [0] * (size * 8 - len(self.bits))
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def check_size(frame_bytes):
    if frame_bytes % 8 or not 8 <= frame_bytes <= 8192:
        raise ValueError("a frame is a multiple of 8 bytes, 8 to 8192: %d" % frame_bytes)


def frame(channels, frame_bytes, index=None, level=DEFAULT_LEVEL):
    """One frame: silent when index is None, else one tone of frequency
    index `index` (0..1023) and amplitude scale factor `level` (0..63)."""
    check_size(frame_bytes)
    stereo = channels == 2
    w = BitWriter()
    w.put(0, 1)
    w.put(1 if stereo else 0, 2)
    w.put(0, 5)
    w.put(1, 1)
    for _ in range(channels):
        w.put(0, 2)
        w.put(0, 3)
    if stereo:
        w.flags("00")
    w.flags("0" * channels)  # window shapes
    w.flags("0" * channels)  # gain control
    if index is None:
        w.put(0, 1)
    else:
        w.flags("1" "1" "0")
        if stereo:
            w.flags("10" "0" "0")
        w.flags("00")
        w.put(0, 1)
        w.put(1, 4)
        w.put(index, 10)
        w.put(0, 1)
        w.put(level, 6)
        w.put(0, 5)
        if stereo:
            w.flags("0" "00" "0" "00")
    w.put(0, 1)  # noise
    w.put(3, 2)
    return w.pad(frame_bytes)


def tone_index(hz):
    """The frequency index (a multiple of 16) nearest to hz."""
    index = int(round(hz * 32768.0 / RATE / 16)) * 16
    if not 16 <= index <= 1008:
        raise ValueError("a tone lies between 21.5 and 1356 Hz: %r" % hz)
    return index


def tone_hz(index):
    return index * RATE / 32768.0


def frames(count, channels, frame_bytes, index=None, level=DEFAULT_LEVEL):
    one = frame(channels, frame_bytes, index, level)
    return [one] * count


def frame_count(seconds):
    return int(round(seconds * RATE / SAMPLES))


def codec_word(channels, frame_bytes, rate_index=1):
    return rate_index << 13 | (1 if channels == 1 else 2) << 10 | (frame_bytes // 8 - 1)


def riff(frame_list, channels, frame_bytes):
    fmt = struct.pack("<HHIIHHHHI", 0xFFFE, channels, RATE, (frame_bytes * RATE + SAMPLES // 2) // SAMPLES,
                      frame_bytes, 0, 34, SAMPLES, 4 if channels == 1 else 3)
    fmt += GUID + struct.pack("<H", 1) + struct.pack(">H", codec_word(channels, frame_bytes)) + bytes(8)
    data = b"".join(frame_list)
    body = b"WAVE"
    body += b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"fact" + struct.pack("<III", 8, len(frame_list) * SAMPLES, 0)
    body += b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def movie_header(channels, frame_bytes, rate_index=1):
    return MOVIE_SYNC + struct.pack(">H", codec_word(channels, frame_bytes, rate_index)) + bytes(4)


def movie_frames(frame_list, channels, frame_bytes, rate_index=1):
    head = movie_header(channels, frame_bytes, rate_index)
    return b"".join(head + f for f in frame_list)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def fixtures(folder):
    """tone.at3: 10 s of the 430.66 Hz tone, stereo, 744-byte frames (more
    than the first 128 KiB block); tone_mono.at3: 2 s mono, 376-byte frames;
    silence.at3: 1 s stereo silence."""
    os.makedirs(folder, exist_ok=True)
    write(os.path.join(folder, "tone.at3"),
          riff(frames(frame_count(10), 2, STEREO_BYTES, DEFAULT_INDEX), 2, STEREO_BYTES))
    write(os.path.join(folder, "tone_mono.at3"),
          riff(frames(frame_count(2), 1, MONO_BYTES, DEFAULT_INDEX), 1, MONO_BYTES))
    write(os.path.join(folder, "silence.at3"), riff(frames(frame_count(1), 2, STEREO_BYTES), 2, STEREO_BYTES))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out", nargs="?")
    p.add_argument("--raw", action="store_true", help="frames with their movie headers, no RIFF")
    p.add_argument("--fixtures")
    p.add_argument("--seconds", type=float, default=10)
    p.add_argument("--mono", action="store_true")
    p.add_argument("--silent", action="store_true")
    p.add_argument("--tone", type=float, default=tone_hz(DEFAULT_INDEX))
    p.add_argument("--level", type=int, default=DEFAULT_LEVEL)
    p.add_argument("--frame-bytes", type=int)
    p.add_argument("--rate-index", type=int, choices=range(8), default=1, help="with --raw: the codec word's rate")
    a = p.parse_args()
    if a.fixtures:
        fixtures(a.fixtures)
        return
    if not a.out:
        p.error("an output file or --fixtures DIR")
    channels = 1 if a.mono else 2
    size = a.frame_bytes or (MONO_BYTES if a.mono else STEREO_BYTES)
    try:
        index = None if a.silent else tone_index(a.tone)
        if not 0 <= a.level <= 63:
            raise ValueError("the level is 0 to 63")
        frame_list = frames(frame_count(a.seconds), channels, size, index, a.level)
    except ValueError as e:
        sys.exit(str(e))
    if a.rate_index != 1 and not a.raw:
        p.error("--rate-index goes with --raw")
    data = movie_frames(frame_list, channels, size, a.rate_index) if a.raw else riff(frame_list, channels, size)
    write(a.out, data)


if __name__ == "__main__":
    main()
