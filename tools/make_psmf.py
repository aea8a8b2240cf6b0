#!/usr/bin/env python3
"""Writes PSMF movies: an MPEG program stream made by ffmpeg (H.264 without
B-frames, MP2 sound, 2048-byte packs) behind a 2048-byte PSMF header.

    make_psmf.py OUT.pmf [--color red] [--seconds 2] [--frames N]
                 [--tone 440] [--no-audio]
    make_psmf.py --fixtures DIR   the test set: red, red_short (3 frames),
                 silent (no audio), badmagic, truncated, oversized

Header: "PSMF", version "0015", then the stream offset and the stream size
as big-endian 32-bit words at bytes 8 and 12; zero up to byte 2048.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

PACKET = 2048


def program_stream(color, seconds, frames, tone, audio):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "m.vob")
        duration = frames * 1001 / 30000.0 if frames else seconds
        cmd = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
               "color=%s:size=480x272:rate=30000/1001:duration=%.4f" % (color, duration)]
        if audio:
            cmd += ["-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=44100:duration=%.4f" % (tone, duration)]
        cmd += ["-c:v", "libx264", "-bf", "0", "-g", "15", "-pix_fmt", "yuv420p",
                "-x264-params", "log-level=none"]
        if audio:
            cmd += ["-c:a", "mp2", "-ac", "2", "-b:a", "64k"]
        cmd += ["-f", "vob", "-packetsize", str(PACKET), out]
        subprocess.run(cmd, check=True)
        with open(out, "rb") as f:
            data = bytearray(f.read())
    if len(data) % PACKET:
        sys.exit("ffmpeg wrote a partial pack")
    renumber_video(data)
    return bytes(data)


def renumber_video(data):
    """Moves the video to stream 0xE0 (ffmpeg's vob muxer uses 0xE2)."""
    for pack in range(0, len(data), PACKET):
        if data[pack:pack + 4] != b"\x00\x00\x01\xba":
            sys.exit("pack without a pack header at %d" % pack)
        pos = pack + 14 + (data[pack + 13] & 7)
        end = pack + PACKET
        while pos + 6 <= end and data[pos:pos + 3] == b"\x00\x00\x01":
            if 0xE0 <= data[pos + 3] <= 0xEF:
                data[pos + 3] = 0xE0
            pos += 6 + struct.unpack(">H", data[pos + 4:pos + 6])[0]


def header(offset, size, magic=b"PSMF"):
    return (magic + b"0015" + struct.pack(">II", offset, size)).ljust(PACKET, b"\x00")


def psmf(stream):
    return header(PACKET, len(stream)) + stream


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def fixtures(folder):
    os.makedirs(folder, exist_ok=True)
    red = program_stream("red", 2, 0, 440, True)
    write(os.path.join(folder, "red.pmf"), psmf(red))
    write(os.path.join(folder, "red_short.pmf"), psmf(program_stream("red", 0, 3, 440, True)))
    write(os.path.join(folder, "silent.pmf"), psmf(program_stream("blue", 1, 0, 0, False)))
    write(os.path.join(folder, "badmagic.pmf"), header(PACKET, len(red), b"PSMX") + red)
    # Half the stream and half a packet: the header promises more.
    cut = (len(red) // PACKET // 2) * PACKET + PACKET // 2
    write(os.path.join(folder, "truncated.pmf"), psmf(red)[:PACKET + cut])
    # Whole packets, but the header's size is 64 packets past the file's end.
    write(os.path.join(folder, "oversized.pmf"), header(PACKET, len(red) + 64 * PACKET) + red)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out", nargs="?")
    p.add_argument("--fixtures")
    p.add_argument("--color", default="red")
    p.add_argument("--seconds", type=float, default=2)
    p.add_argument("--frames", type=int, default=0)
    p.add_argument("--tone", type=int, default=440)
    p.add_argument("--no-audio", action="store_true")
    a = p.parse_args()
    if a.fixtures:
        fixtures(a.fixtures)
    elif a.out:
        write(a.out, psmf(program_stream(a.color, a.seconds, a.frames, a.tone, not a.no_audio)))
    else:
        p.error("an output file or --fixtures DIR")


if __name__ == "__main__":
    main()
