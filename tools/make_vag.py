#!/usr/bin/env python3
"""Writes a "VAGp" sound: a 48-byte header, then SAS ADPCM blocks of 16 bytes
(filter and shift, flags, 28 four-bit samples, low nibble first). Each
block takes the filter and shift whose decoding comes closest to the input.

    make_vag.py OUT --sine HZ [--seconds S] [--amplitude A] [--rate R]
    make_vag.py OUT --raw FILE          (16-bit little-endian mono samples)
    options: --loop (the first block starts the loop), --noise SEED (random
    filters and shifts, for decoder tests), --no-end (no end flag)
"""

import argparse
import math
import random
import struct
import sys

FILTERS = [(0, 0), (60, 0), (115, -52), (98, -55), (122, -60)]


def trunc_div64(x):
    return x // 64 if x >= 0 else -((-x) // 64)


def clamp16(v):
    return max(-32768, min(32767, v))


def encode_block(target, h1, h2):
    best = None
    for filt in range(5):
        f0, f1 = FILTERS[filt]
        for shift in range(13):
            step = 1 << (12 - shift)
            a1, a2, err, nibs = h1, h2, 0, []
            for t in target:
                pred = trunc_div64(a1 * f0 + a2 * f1)
                n = max(-8, min(7, int(round((t - pred) / step))))
                s = ((n << 12) >> shift) + pred  # history keeps the unsaturated value
                err += (clamp16(s) - t) ** 2
                a2, a1 = a1, s
                nibs.append(n)
            if best is None or err < best[0]:
                best = (err, filt, shift, nibs, a1, a2)
    return best[1:]


def pack(filt, shift, flags, nibs):
    body = bytes(((nibs[i] & 15) | ((nibs[i + 1] & 15) << 4)) for i in range(0, 28, 2))
    return bytes([(filt << 4) | shift, flags]) + body


def header(data_size, rate, name=b"vantor"):
    h = b"VAGp" + struct.pack(">IIII", 0x20, 0, data_size, rate) + bytes(12) + name.ljust(16, b"\0")[:16]
    assert len(h) == 48
    return h


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("out")
    p.add_argument("--sine", type=float)
    p.add_argument("--seconds", type=float, default=0.25)
    p.add_argument("--amplitude", type=float, default=0.5)
    p.add_argument("--rate", type=int, default=44100)
    p.add_argument("--raw")
    p.add_argument("--loop", action="store_true")
    p.add_argument("--noise", type=int)
    p.add_argument("--blocks", type=int, default=64)
    p.add_argument("--no-end", action="store_true")
    a = p.parse_args()

    blocks = []
    if a.noise is not None:
        rnd = random.Random(a.noise)
        for _ in range(a.blocks):
            nibs = [rnd.randint(-8, 7) for _ in range(28)]
            blocks.append((rnd.randint(0, 4), rnd.randint(0, 12), nibs))
    else:
        if a.raw:
            raw = open(a.raw, "rb").read()
            pcm = list(struct.unpack("<%dh" % (len(raw) // 2), raw[: len(raw) // 2 * 2]))
        else:
            count = int(a.seconds * a.rate)
            pcm = [int(round(a.amplitude * 32767 * math.sin(2 * math.pi * a.sine * i / a.rate))) for i in range(count)]
        pcm += [0] * (-len(pcm) % 28)
        h1 = h2 = 0
        for i in range(0, len(pcm), 28):
            filt, shift, nibs, h1, h2 = encode_block(pcm[i:i + 28], h1, h2)
            blocks.append((filt, shift, nibs))

    data = bytearray()
    for i, (filt, shift, nibs) in enumerate(blocks):
        flags = 0
        if a.loop and i == 0:
            flags |= 0x04
        if i == len(blocks) - 1 and not a.no_end:
            flags |= 0x01
        data += pack(filt, shift, flags, nibs)
    with open(a.out, "wb") as f:
        f.write(header(len(data), a.rate) + bytes(data))


if __name__ == "__main__":
    sys.exit(main())
