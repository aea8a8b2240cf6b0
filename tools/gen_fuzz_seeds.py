#!/usr/bin/env python3
"""Writes the seed corpora of fuzz targets whose inputs are no fixture file
as it stands: fuzz/corpus/<target>/ for anim, args, iopath, adhoc_session,
fatcache and texture.

    python3 tools/gen_fuzz_seeds.py [fuzz-corpus-folder]

anim: chunks of the toolkit's stream format (tools/gen_reels.py packs
them): a scene, then an animation; an animation alone; a key-frame list
alone. fatcache: a save file's name, a zero byte, then a ".fat" fixture.
texture: a PNG fixture, then the PNG of its mask. adhoc_session: records
{u8 node, u16 length big-endian, datagram} in the wire format of the
ad-hoc host layer (48-byte header "VADH", version 1, kind, u16 payload
length little-endian, product id[16], sender MAC, target MAC, group[8],
4 zero bytes).
"""

import glob
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.join(here, "..")
sys.path.insert(0, here)
import gen_reels as reels  # noqa: E402
from usage import answerHelp  # noqa: E402

FIXTURES = os.path.join(root, "tests", "fixtures")


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def anim(out):
    scene = reels.scene_chunk(reels.Scene([reels.Scene([]), reels.Scene([]), reels.Scene([])]), [])
    moves = [(0.0, [{"object": 0, "pos": (0, 0)}]),
             (0.5, [{"object": 1, "pos": (10, 5), "show": (1, 3)}]),
             (1.0, [{"object": 2, "show": (0, 1)}])]
    write(out, "scene_anim", scene + reels.anim_chunk(moves))
    write(out, "anim", reels.anim_chunk(moves[:2]))
    write(out, "keyframes", reels.key_frame_list(0.25, [{"object": 1, "pos": (3, 4)}]))


def args(out):
    write(out, "switches", b"\0".join([b"--rk-logs", b"game", b"--no-finalize", b"--tests", b"x"]))
    write(out, "log_files", b"\0".join([b"--set-stdout-log-file", b"out.log", b"--set-stderr-log-file"]))
    write(out, "plain", b"ms0:/PSP/GAME/x")


def iopath(out):
    paths = ["ms0:/b.txt", "fatms0:/dir/c.txt", "host0:../ms0/b.txt", "ms0:/tohost/c.txt",
             "disc0:/up/secret.txt", "umd0:/PSP_GAME/USRDIR/A.TXT", "disc0:/PSP_GAME/uplink.txt",
             "c.txt", "../outside.txt", "sub/../inner.txt", "host0:/self/self/c.txt", "host0:/etc/passwd",
             "host0:/root/outside.txt", "ms0:/dangling", "disc0:/sce_lbn0x0__size0x5", "tty0:"]
    for n, p in enumerate(paths):
        write(out, "path%02d" % n, p.encode())


PRODUCT = struct.pack("<I", 0) + b"TQMR58213" + b"\0" * 3
PEER_A = bytes([0x02, 0x00, 0x7f, 0x00, 0xa4, 0x06])
PEER_B = bytes([0x02, 0x00, 0x7f, 0x00, 0xa4, 0x07])
LOBBY_PEER = bytes([0x02, 0x00, 0x7f, 0x00, 0xa3, 0xe9])
KIND = {"beacon": 1, "hello": 3, "request": 4, "accept": 5, "join": 12, "start": 13, "leave": 14, "data": 15}


def datagram(kind, sender, group, body=b""):
    head = b"VADH" + bytes([1, KIND[kind]]) + struct.pack("<H", len(body)) + PRODUCT
    return head + sender + b"\0" * 6 + group.ljust(8, b"\0") + b"\0" * 4 + body


def record(node, data):
    return bytes([node]) + struct.pack(">H", len(data)) + data


def adhoc_session(out):
    lobby, host, member = 0, 1, 2
    block = lambda seq, data: struct.pack("<II", seq, len(data)) + data  # noqa: E731
    write(out, "host_game", b"".join([
        record(host, datagram("join", PEER_A, b"game")),
        record(host, datagram("join", PEER_B, b"game")),
        record(host, datagram("data", PEER_A, b"game", block(1, bytes(range(16))))),
        record(host, datagram("data", PEER_B, b"game", block(1, b"\x55" * 64))),
        record(host, datagram("leave", PEER_B, b"game")),
    ]))
    write(out, "member_game", b"".join([
        record(member, datagram("start", PEER_A, b"game")),
        record(member, datagram("data", PEER_A, b"game", block(7, b"\x01" * 16))),
        record(member, datagram("data", PEER_A, b"game", block(6, b"\x02" * 16))),
    ]))
    write(out, "lobby", b"".join([
        record(lobby, datagram("beacon", LOBBY_PEER, b"room", b"peer".ljust(128, b"\0"))),
        record(lobby, datagram("hello", LOBBY_PEER, b"room", struct.pack("<I", 3) + b"abc")),
        record(lobby, datagram("request", LOBBY_PEER, b"room")),
        record(lobby, datagram("accept", LOBBY_PEER, b"room")),
    ]))


def fatcache(out):
    for n, path in enumerate(sorted(glob.glob(os.path.join(FIXTURES, "games", "*", "data", "**", "*.fat"),
                                          recursive=True))):
        if os.path.isfile(path):
            with open(path, "rb") as f:
                write(out, "save%02d" % n, b"DATA.BIN\0" + f.read())


def texture(out):
    images = sorted(glob.glob(os.path.join(FIXTURES, "games", "*", "data", "images", "*.png")))
    pairs = [("quad.png", "quad8.png"), ("red.png", "halves.png"), ("odd.png", "quad.png")]
    by_name = {os.path.basename(p): p for p in images}
    for picture, mask in pairs:
        if picture in by_name and mask in by_name:
            with open(by_name[picture], "rb") as a, open(by_name[mask], "rb") as b:
                write(out, picture[:-4] + "_" + mask[:-4], a.read() + b.read())


def main():
    answerHelp(__doc__)
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "fuzz", "corpus")
    for name, make in [("anim", anim), ("args", args), ("iopath", iopath), ("adhoc_session", adhoc_session),
                       ("fatcache", fatcache), ("texture", texture)]:
        make(os.path.join(out, name))


if __name__ == "__main__":
    main()
