#!/usr/bin/env python3
"""Writes the player-profile fixtures of tests/fixtures/profiles from the
image layout alone (struct.pack), independently of the engine's writer.

    gen_profiles.py OUTDIR
"""
import os
import struct
import sys
from usage import answerHelp


def checksum(payload):
    h = 5381
    for b in payload:
        h = (h * 33 + (b - 256 if b >= 128 else b)) & 0xFFFFFFFF
    return h & 0x7FFFFFFF


def string(s):
    b = s.encode("utf-8")
    return struct.pack("<I", len(b)) + b


def chapter(flags, scores):
    # 9 bools, 3 pad bytes, highScoreInEasy, highScore, highScoreInHard, highScoreInCrazy
    return bytes(flags) + b"\0\0\0" + struct.pack("<4i", *scores)


def game(date, rating_date, count, score, rating, unlocked, silver, gold):
    return struct.pack("<qqiii", date, rating_date, count, score, rating) + bytes([unlocked, silver, gold, 0])


def payload(p):
    out = struct.pack("<ff", p["music"], p["sound"])
    out += struct.pack("<ii", p["dollars"], p["dollarsPC"])
    out += bytes([p["pc"]])
    out += struct.pack("<ii", p["min"], p["max"])
    out += bytes([p["auto"]])
    out += string(p["slot"]) + string(p["lang"])
    out += struct.pack("<ff", p["time"], p["timePC"])
    out += struct.pack("<6i", *p["counters"])
    out += struct.pack("<q", p["created"])
    out += struct.pack("<I", len(p["chapters"]))
    for k in sorted(p["chapters"]):
        out += struct.pack("<i", k) + p["chapters"][k]
    out += struct.pack("<I", len(p["items"]))
    for k in sorted(p["items"], key=lambda s: s.encode("utf-8")):
        out += string(k) + bytes([p["items"][k]])
    out += struct.pack("<I", len(p["games"]))
    for k in sorted(p["games"]):
        out += struct.pack("<i", k) + p["games"][k]
    out += struct.pack("<I", len(p["unlocked"]))
    for k in sorted(p["unlocked"], key=lambda s: s.encode("utf-8")):
        out += string(k) + struct.pack("<i", p["unlocked"][k])
    for name in ("cprofile", "chistory"):
        out += struct.pack("<I", len(p[name])) + b"".join(struct.pack("<f", f) for f in p[name])
    return out


def image(p):
    body = payload(p)
    return b"TnFNWKpr" + struct.pack("<iI", 2, checksum(body)) + body


DEFAULT = dict(music=1.0, sound=1.0, dollars=0, dollarsPC=0, pc=0, min=0, max=0, auto=0, slot="DATA00",
               lang="english", time=0.0, timePC=0.0, counters=[0] * 6, created=0, chapters={}, items={},
               games={}, unlocked={}, cprofile=[], chistory=[])

FULL = dict(music=0.5, sound=0.25, dollars=1234, dollarsPC=-5, pc=1, min=3, max=-7, auto=1, slot="DATA03",
            lang="français", time=12.5, timePC=3.0, counters=[11, 12, 13, 14, 15, 16], created=0x0102030405060708,
            chapters={-2: chapter([1, 0, 1, 0, 1, 0, 1, 0, 1], [10, 20, 30, 40]),
                      3: chapter([0, 1, 0, 0, 0, 0, 0, 0, 1], [-1, 2147483647, 0, 5])},
            items={"sword": 1, "axe": 0, "a": 1},
            games={7: game(1 << 40, -3, 9, 700, 4, 1, 0, 1)},
            unlocked={"ch2": 2, "ch10": -10},
            cprofile=[0.5, -1.25, 3.0], chistory=[100.0])


def main():
    answerHelp(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, p in (("default", DEFAULT), ("full", FULL)):
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(image(p))


if __name__ == "__main__":
    main()
