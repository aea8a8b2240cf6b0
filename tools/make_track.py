#!/usr/bin/env python3
"""Writes a music track for tests: a 16-bit stereo sine of a given number of
sample frames at 44100 Hz, as WAV or FLAC (by the file's extension).

    make_track.py OUT.wav|OUT.flac --frames N [--sine HZ] [--amplitude A]

The FLAC writer is the plainest the format allows: one STREAMINFO block (no
MD5), frames of 4096 sample frames (the last shorter) with the two channels
stored verbatim, each frame with its CRC-8 header check and CRC-16.
"""

import argparse
import math
import struct
import sys
import wave

RATE = 44100
BLOCK = 4096


def samples(frames, hz, amplitude):
    """Interleaved left/right samples; the right channel a fifth above."""
    out = []
    for i in range(frames):
        out.append(int(round(amplitude * 32767 * math.sin(2 * math.pi * hz * i / RATE))))
        out.append(int(round(amplitude * 32767 * math.sin(2 * math.pi * hz * 1.5 * i / RATE))))
    return out


def crc_table(poly, width):
    top, mask = 1 << (width - 1), (1 << width) - 1
    table = []
    for byte in range(256):
        crc = byte << (width - 8)
        for _ in range(8):
            crc = ((crc << 1) ^ poly) & mask if crc & top else (crc << 1) & mask
        table.append(crc)
    return table


CRC8 = crc_table(0x07, 8)
CRC16 = crc_table(0x8005, 16)


def crc8(data):
    crc = 0
    for byte in data:
        crc = CRC8[crc ^ byte]
    return crc


def crc16(data):
    crc = 0
    for byte in data:
        crc = ((crc << 8) & 0xFFFF) ^ CRC16[(crc >> 8) ^ byte]
    return crc


def utf8_number(n):
    """A frame number as the format codes it (UTF-8's scheme, up to 36 bits)."""
    if n < 0x80:
        return bytes([n])
    tail = []
    while n >= (0x40 >> len(tail)):
        tail.append(0x80 | (n & 0x3F))
        n >>= 6
    head = (0xFF00 >> (len(tail) + 1)) & 0xFF | n
    return bytes([head] + tail[::-1])


def flac(pcm, frames):
    # STREAMINFO: block sizes 16+16 bits, frame sizes 24+24 (0: unknown),
    # rate 20, channels - 1 3, bits - 1 5, total frames 36, MD5 128 (0).
    info = struct.pack(">HH", BLOCK, BLOCK) + bytes(6)
    info += ((RATE << 44) | (1 << 41) | (15 << 36) | frames).to_bytes(8, "big") + bytes(16)
    out = bytearray(b"fLaC" + bytes([0x80, 0, 0, len(info)]) + info)
    for number, start in enumerate(range(0, frames, BLOCK)):
        n = min(BLOCK, frames - start)
        # Sync, fixed block size; block size from the end of the header
        # (16 bits), 44.1 kHz; left/right independent, 16 bits a sample.
        header = bytes([0xFF, 0xF8, (7 << 4) | 9, (1 << 4) | (4 << 1)]) + utf8_number(number)
        header += struct.pack(">H", n - 1)
        frame = bytearray(header + bytes([crc8(header)]))
        for channel in (0, 1):
            frame.append(1 << 1)  # a verbatim subframe, no wasted bits
            frame += struct.pack(">%dh" % n, *pcm[2 * start + channel:2 * (start + n):2])
        out += frame + struct.pack(">H", crc16(frame))
    return bytes(out)


def write_wav(out, pcm):
    """`out`: a path or a binary file."""
    with wave.open(out, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack("<%dh" % len(pcm), *pcm))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("out")
    p.add_argument("--frames", type=int, required=True)
    p.add_argument("--sine", type=float, default=440.0)
    p.add_argument("--amplitude", type=float, default=0.3)
    a = p.parse_args()
    pcm = samples(a.frames, a.sine, a.amplitude)
    if a.out.endswith(".flac"):
        with open(a.out, "wb") as f:
            f.write(flac(pcm, a.frames))
    else:
        write_wav(a.out, pcm)
    return 0


if __name__ == "__main__":
    sys.exit(main())
