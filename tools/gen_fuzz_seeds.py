#!/usr/bin/env python3
"""Writes the seed corpora of fuzz targets whose inputs are no fixture file
as it stands: fuzz/corpus/<target>/ for anim, args, iopath, iochange,
eventsfile, adhoc_session, p2p_hello, fat, fatcache, gameprofile, texture,
kitstream, path, font, objstring, scene, sas, qdio, savedata_names,
savedata_param, settings, png, events, pad, reel, adhoc_datagram,
psmf_atrac, psmf and mpeg_header; with --large, the seeds too large to keep or
to mutate, into FOLDER/<target>/ (fuzz/run.sh makes them in
build/fuzz/large/ and runs each once).

    python3 tools/gen_fuzz_seeds.py [fuzz-corpus-folder]
    python3 tools/gen_fuzz_seeds.py --large FOLDER

Each reader gets seeds at every limit it has (one below, at and one past)
and in every mode and flag combination it branches on; each function's
comment says which.

anim: chunks of the toolkit's stream format (tools/gen_reels.py packs
them): scenes, animations (entries of a time and a key-frame list chunk),
key-frame lists alone. kitstream: a matrix struct chunk, then a texture
record (struct chunk {filter and addressing word}, name and mask string
chunks, an extension chunk) naming a page picture the target writes in
"host0:". path: a path chunk's payload, then a brush chunk's payload (with
a texture record when its has-texture word is 1). font: metrics files
(METRICS1 to 3) and font chunk payloads (version word 0x01000001, outline
flag, height, baseline, gap, flags, first code, glyph count, unicode count,
the maps, then the bitmap glyphs with the 32-byte names of their pages, or
the outline glyphs with their path chunks). objstring: object string
payloads (base record, text, the name of a test font, a brush chunk).
scene: scene chunk payloads (base record, child count, the pool of shape
reps, the children). reel: reel files (chunk header, then the payload).
sas: short ".vag" sounds (tools/make_vag.py) whose bytes 8-9 give the
target the pitch 0x1000, 0x800 and 0x4000, some looping. fat: ".fat" containers
(checksum, magic, version, directory, members). fatcache: a save file's
name, a zero byte, then a ".fat" container. gameprofile: a byte that says
whether the target fits the checksum, then a profile image
(tools/gen_profiles.py). events: events lines. pad: pad scripts. texture:
a PNG, then the PNG of its mask. png: pictures of each colour type and bit
depth, with tRNS chunks, and interlaced. iochange: records {u8 call,
NUL-ended paths}. eventsfile: a byte that picks the reads (and whether
0xFF marks a pause), then an events file. adhoc_session: records {u8
node, u16 length big-endian, datagram} in the wire format of the ad-hoc
host layer (48-byte header "VADH", version 1, kind, u16 payload length
little-endian, product id[16], sender MAC, target MAC, group[8], 4 zero
bytes). p2p_hello: records {u8 sender, u16
length big-endian, a lobby hello} (see hello()). qdio: records {u8 kind (0
file, 1 folder, 2 link), NUL-ended path, for a link its NUL-ended target}
that make the game's disc folder. savedata_names: the save utility's game,
save and file name fields, then the data. savedata_param: the save
folder's private file. settings: a byte that picks the setting (0
VANTOR_GPI, 1 VANTOR_DIALOG, 2 VANTOR_MAC, 3 VANTOR_ADHOC_PORT, 4
VANTOR_ADHOC_TIME_SCALE, 5 VANTOR_NICKNAME), then its value.
adhoc_datagram: one datagram of the ad-hoc wire format. psmf_atrac: a
movie's ATRAC3plus frames behind their headers (tools/make_atrac3plus.py).
psmf: movies (a PSMF header, then packs of 2,048 bytes) repacked from a
fixture's. mpeg_header: the first 2,048 bytes of a movie.
"""

import glob
import math
import os
import struct
import sys
import zlib

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.join(here, "..")
sys.path.insert(0, here)
import gen_profiles as profiles  # noqa: E402
import gen_reels as reels  # noqa: E402
import image_fixtures  # noqa: E402
import make_atrac3plus as atrac3plus  # noqa: E402
import make_psmf  # noqa: E402
import make_vag  # noqa: E402
from usage import answerHelp  # noqa: E402

FIXTURES = os.path.join(root, "tests", "fixtures")


def write(folder, name, data):
    """Writes a seed file; with a dict for folder, keeps it there by name."""
    if isinstance(folder, dict):
        folder[name] = data
        return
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
    anim_seeds(out)


def args(out):
    write(out, "switches", b"\0".join([b"--rk-logs", b"game", b"--no-finalize", b"--tests", b"x"]))
    write(out, "log_files", b"\0".join([b"--set-stdout-log-file", b"out.log", b"--set-stderr-log-file"]))
    write(out, "plain", b"ms0:/PSP/GAME/x")
    write(out, "every", b"\0".join([b"--always-check-heap", b"--no-console", b"--tests", b"--use-log-file", b"--rk-logs",
                                    b"--memory-log", b"--mem-log-thread", b"--no-finalize", b"--use-host",
                                    b"--set-stderr-log-file", b"e.log", b"--set-stdout-log-file"]))
    # Switches given twice: the last file named wins, a file switch names the next one as its file.
    write(out, "twice", b"\0".join([b"--set-stdout-log-file", b"a.log", b"--rk-logs", b"--set-stdout-log-file", b"b.log",
                                    b"--rk-logs", b"--no-console", b"--no-console", b"--set-stderr-log-file",
                                    b"--set-stderr-log-file", b"--append-to-log", b"--use-log-file"]))


def iopath(out):
    """Paths of every device and kind: links, climbs, relative paths, empty
    and "." components, no device or one that is none, a name one below
    and past the longest (255), paths at and past the longest (1,023), also
    after the working folder "host0:/"."""
    paths = ["ms0:/b.txt", "fatms0:/dir/c.txt", "host0:../ms0/b.txt", "ms0:/tohost/c.txt",
             "disc0:/up/secret.txt", "umd0:/PSP_GAME/USRDIR/A.TXT", "disc0:/PSP_GAME/uplink.txt",
             "c.txt", "../outside.txt", "sub/../inner.txt", "host0:/self/self/c.txt", "host0:/outdir/secret.txt",
             "host0:/root/outside.txt", "ms0:/dangling", "disc0:/sce_lbn0x0__size0x5", "tty0:",
             "ms0:/Dir/up.txt", "ms0:/out/secret.txt", "sub/../sub/d.txt", "ms0:/dir/../b.txt", "ms0://b.txt",
             "ms0:/./b.txt", "ms0:b.txt", "nodev0:/b.txt", "sub/x:y", "ms0:/" + "n" * 255,
             "ms0:/" + "n" * 256 + "/../b.txt", "ms0:/" + "./" * 506 + "/b.txt", "ms0:/" + "./" * 507 + "b.txt",
             "./" * 505 + "/c.txt", "./" * 506 + "c.txt"]
    for n, p in enumerate(paths):
        write(out, "path%02d" % n, p.encode())


PRODUCT = struct.pack("<I", 0) + b"TQMR58213" + b"\0" * 3
PEER_A = bytes([0x02, 0x00, 0x7f, 0x00, 0xa4, 0x06])
PEER_B = bytes([0x02, 0x00, 0x7f, 0x00, 0xa4, 0x07])
LOBBY_PEER = bytes([0x02, 0x00, 0x7f, 0x00, 0xa3, 0xe9])
KIND = {"beacon": 1, "gone": 2, "hello": 3, "request": 4, "accept": 5, "join": 12, "start": 13, "leave": 14, "data": 15}


def datagram(kind, sender, group, body=b""):
    head = b"VADH" + bytes([1, KIND[kind]]) + struct.pack("<H", len(body)) + PRODUCT
    return head + sender + b"\0" * 6 + group.ljust(8, b"\0") + b"\0" * 4 + body


def adhoc_datagram(out):
    """Datagrams of each kind to the lobby's room, beacons whose nicknames
    fill 126, 127 and 128 bytes (the node lists 127 at most), datagrams the
    node drops (headers refused by each of their fields among them), a
    hello of the longest option (2,048 bytes), a sender whose MAC names no
    port."""
    room = b"room"
    for kind in ("accept", "join", "request"):
        write(out, kind, datagram(kind, LOBBY_PEER, room))
    write(out, "beacon", datagram("beacon", LOBBY_PEER, room, b"Bob".ljust(128, b"\0")))
    write(out, "data", datagram("data", LOBBY_PEER, room, struct.pack("<II", 1, 256) + bytes(256)))
    write(out, "hello", datagram("hello", LOBBY_PEER, room, struct.pack("<I", 476) + b"\1Bob".ljust(476, b"\0")))
    for n in (126, 127, 128):
        nickname = bytes(b"Nick"[i % 4] for i in range(n))
        write(out, "beacon_nickname%d" % n, datagram("beacon", LOBBY_PEER, room, nickname.ljust(128, b"\0")))
    # Datagrams the node drops: another magic, an older or newer version,
    # another group, kinds 0 and 16, a length that is not the payload's, a
    # reserved header byte (44 to 47) not zero, payloads of another size
    # than their kind's, one to another node; and one from a sender whose
    # MAC names no port.
    beacon = datagram("beacon", LOBBY_PEER, room, b"Bob".ljust(128, b"\0"))
    for name, at, value in [("magic", 3, b"X"), ("version0", 4, b"\0"), ("version2", 4, b"\2"),
                            ("version255", 4, b"\xff"), ("kind0", 5, b"\0"), ("kind16", 5, b"\x10"),
                            ("length_more", 6, b"\x81"), ("length_less", 6, b"\x7f"), ("group", 36, b"R"),
                            ("to_other", 30, b"\2\0\x7f\0\xa3\xea")] + [
                                ("reserved%d" % at, at, b"\x01" if at % 2 else b"\x80") for at in range(44, 48)]:
        write(out, "dropped_" + name, beacon[:at] + value + beacon[at + len(value):])
    for name, kind, body in [("beacon127", "beacon", b"Bob".ljust(127, b"\0")), ("beacon129", "beacon", bytes(129)),
                             ("hello_short", "hello", struct.pack("<I", 10) + bytes(9)),
                             ("hello_2049", "hello", struct.pack("<I", 2049) + bytes(2049)),
                             ("block_empty", "data", struct.pack("<II", 1, 0)),
                             ("block_2049", "data", struct.pack("<II", 1, 2049) + bytes(2049)),
                             ("join_payload", "join", b"x")]:
        write(out, "dropped_" + name, datagram(kind, LOBBY_PEER, room, body))
    write(out, "hello_2048", datagram("hello", LOBBY_PEER, room, struct.pack("<I", 2048) + bytes(range(256)) * 8))
    write(out, "beacon_other_mac", datagram("beacon", bytes([0x0a, 0, 0, 0, 0xa3, 0xe9]), room, b"Ann".ljust(128, b"\0")))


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
    # A member whose host leaves game mode, blocks of another size than the
    # replica's and from a peer that is none; a lobby sender whose MAC names
    # no port, and one that leaves the group.
    other = bytes([0x0a, 0, 0, 0, 0xa3, 0xe9])
    write(out, "leaving", b"".join([
        record(member, datagram("start", PEER_A, b"game")),
        record(member, datagram("data", PEER_A, b"game", block(1, b"\x03" * 15))),
        record(member, datagram("data", PEER_B, b"game", block(2, b"\x04" * 16))),
        record(member, datagram("leave", PEER_A, b"game")),
        record(member, datagram("data", PEER_A, b"game", block(3, b"\x05" * 16))),
        record(host, datagram("join", PEER_A, b"game")),
        record(host, datagram("data", PEER_A, b"game", block(1, b"\x06" * 17))),
        record(lobby, datagram("beacon", other, b"room", b"other".ljust(128, b"\0"))),
        record(lobby, datagram("hello", other, b"room", struct.pack("<I", 2) + b"hi")),
        record(lobby, datagram("gone", other, b"room")),
        record(lobby, datagram("hello", other, b"room", struct.pack("<I", 2) + b"hi")),
    ]))


def hello(mode, nickname, playlist=0, games=(), count=None, seed=0.5, difficulty=2):
    """A lobby hello (476 bytes): u8 mode (1 create, 2 join), the nickname
    (NUL-ended, bytes 1 to 128), then from byte 132 i32 playlist id, i32
    games to win, u8 difficulty (byte 140), i32 initial credits (byte 144),
    f32 seed, i32 game count and the u16 game ids."""
    data = bytearray(476)
    data[0] = mode
    data[1:1 + len(nickname)] = nickname
    data[132:156] = struct.pack("<iiB3xif", playlist, 3, difficulty, 100, seed) + struct.pack(
        "<I", len(games) if count is None else count)
    for n, game in enumerate(games):
        data[156 + 2 * n:158 + 2 * n] = struct.pack("<H", game)
    return bytes(data)


def p2p_hello(out):
    create = lambda nickname, **kw: hello(1, nickname, **kw)  # noqa: E731
    write(out, "create", record(1, create(b"Bob", playlist=7, games=[3, 1, 4])))
    # Three senders named alike; the second looks for a game and leaves the
    # table, a fourth takes its key again; a sender already listed is not read.
    write(out, "same_nickname", b"".join([
        record(1, create(b"Bob")), record(2, create(b"Bob")), record(3, create(b"Bob")),
        record(2, hello(2, b"Bob")), record(4, create(b"Bob")), record(1, create(b"Ann"))]))
    write(out, "join", b"".join([record(1, hello(2, b"Bob")), record(1, create(b"Bob")),
                                 record(1, hello(2, b"Bob"))]))
    write(out, "short", b"".join([record(2, bytes(100)), record(5, b"\x02"), record(3, create(b""))]))
    # A nickname that is not UTF-8, 127 bytes with no end, more games than are read.
    write(out, "odd", b"".join([record(6, create(b"\xff\xfeX", count=0xFFFFFFFF, seed=float("nan"))),
                                record(7, create(b"N" * 131, games=range(160), count=200))]))
    # Difficulties of the byte's upper half.
    write(out, "difficulty", b"".join(record(n, create(b"D%d" % n, difficulty=d)) for n, d in enumerate((127, 128, 255))))


def fat_checksum(data):
    """The container's checksum of `data` (its bytes from offset 4): 256
    bytes sampled evenly (sample i at i * length / 256, a position of 32
    signed bits: past the longest container the last samples' positions
    wrap below 0 and read 0), as signed chars, h = h * 33 + byte from 5381,
    bit 31 cleared."""
    h = 5381
    for i in range(256 if data else 0):
        position = i * len(data) & 0xFFFFFFFF
        index = (position - (1 << 32) if position >= 1 << 31 else position) >> 8
        b = data[index] if 0 <= index < len(data) else 0
        h = (h * 33 + (b - 256 if b > 127 else b)) & 0xFFFFFFFF
    return h & 0x7FFFFFFF if data else 0


def fat_container(members, version=1, magic=b"FATFILE!", at=24, fix=None):
    """A ".fat" container as its writer lays it out: the directory at 24,
    the first member after it, each further one at the next multiple of 4;
    members: (name bytes, data); fix(body) may change the bytes from
    offset 4 on before the checksum is put in front."""
    body = bytearray(magic + struct.pack("<III", version, len(members), at))
    offset = at + 136 * len(members)
    entries, data = b"", b""
    for name, content in members:
        offset += -offset % 4
        entries += name.ljust(128, b"\0")[:128] + struct.pack("<II", offset, len(content))
        data = data.ljust(offset - at - 136 * len(members), b"\0") + content
        offset += len(content)
    body += entries + data
    if fix:
        body = fix(body)
    return struct.pack("<I", fat_checksum(bytes(body))) + bytes(body)


def fat_member(body, index, offset, size):
    """Sets a directory entry's offset and size in a container's body (its
    bytes from offset 4: the entries begin at 20)."""
    at = 20 + 136 * index + 128
    body[at:at + 8] = struct.pack("<II", offset, size)
    return body


def fat(out):
    """Containers at each of the reader's limits: one below, at and one past
    (the size of 24 bytes, a name of 127 characters, a directory and a
    member that end where the file does, the version); members of 0 bytes;
    offsets and sizes of 2^31 and more, and those whose sum passes 2^32;
    the longest container is a large seed."""
    pair = [(b"a.txt", b"hello"), (b"img/b.png", bytes(range(40)))]
    write(out, "empty", fat_container([]))
    write(out, "short", fat_container([])[:23])
    write(out, "two", fat_container(pair))
    write(out, "version0", fat_container(pair, version=0))
    write(out, "version2", fat_container(pair, version=2))
    write(out, "magic", fat_container(pair, magic=b"FATFILE?"))
    whole = fat_container(pair)
    write(out, "checksum", bytes([(whole[0] + 1) & 0xFF]) + whole[1:])
    write(out, "name126", fat_container([(b"n" * 126, b"x")]))
    write(out, "name127", fat_container([(b"n" * 127, b"x")]))
    write(out, "name128", fat_container([(b"n" * 128, b"x")]))
    # A last member, then a directory, ending one before, at and one past the file's end.
    for what, members in [("member", [(b"m", b"abcd")]), ("directory", [(b"m", b"")])]:
        for name, fix in [("in", lambda body: body + b"\0"), ("at", None), ("past", lambda body: body[:-1])]:
            write(out, "%s_%s" % (what, name), fat_container(members, fix=fix))
    write(out, "empty_members", fat_container(EMPTY_MEMBERS))
    write(out, "same_names", fat_container([(b"same", b"first"), (b"other", b"x"), (b"same", b"second!")]))
    for name, offset, size in [("offset_below_2g", 0x7FFFFFFF, 0), ("offset_2g", 0x80000000, 0),
                               ("offset_last", 0xFFFFFFFF, 0), ("offset_wraps", 0xFFFFFFFC, 8),
                               ("size_2g", 24 + 136 * 2, 0x80000000), ("size_wraps", 24 + 136 * 2, 0xFFFFFFFF)]:
        write(out, name, fat_container(pair, fix=lambda body: fat_member(body, 1, offset, size)))


# Members of 0 bytes: first, between others and last (at the file's end).
EMPTY_MEMBERS = [(b"a", b""), (b"b", b"xy"), (b"c", b""), (b"d", b"z"), (b"e", b"")]


def fat_large(out):
    """The longest container the checksum covers (8,421,508 bytes) and one
    byte more."""
    member = bytes(i * 7 & 0xFF for i in range(8421508 - 24 - 136))
    write(out, "longest", fat_container([(b"big", member)]))
    write(out, "too_long", fat_container([(b"big", member + b"!")]))


def png_large(out):
    """Pictures of one below, at and one past the most pixels the reader
    takes (64 Mi), 16,384 wide, grey of 1 bit, with a chunk of padding so
    that their rows stay within what their bytes can hold."""
    for rows in (4095, 4096, 4097):
        picture = png_file(16384, rows, 1, 0, None, raw=b"\0" * (rows * (16384 // 8 + 1)))
        pad = image_fixtures.chunk(b"zPAD", bytes(65536))
        write(out, "pixels_%d" % rows, picture[:33] + pad + picture[33:])


def fatcache(out):
    """A save file's name, a zero byte, then a ".fat" fixture or one of the
    fat target's containers."""
    for n, path in enumerate(sorted(glob.glob(os.path.join(FIXTURES, "games", "*", "data", "**", "*.fat"),
                                          recursive=True))):
        if os.path.isfile(path):
            with open(path, "rb") as f:
                write(out, "save%02d" % n, b"DATA.BIN\0" + f.read())
    containers = {}
    fat(containers)
    for name in ["two", "version2", "checksum", "name127", "name128", "member_at", "member_past", "directory_at",
                 "empty_members", "offset_2g", "offset_wraps", "same_names"]:
        write(out, "fat_" + name, b"DATA.BIN\0" + containers[name])


def gameprofile(out):
    """A byte that chooses whether the target fits the image's checksum to
    its payload (1) or reads the image as it stands (0), then a profile
    image: the defaults and a full profile (gen_profiles.py), maps with a
    key twice (the first one wins), images cut inside each kind of property
    and where a string ends at the end of the data or one byte past it (the
    checksum fitting the cut payload), trailing bytes, odd bools and pad
    bytes, and each refusal (magic, revision, checksum, an image shorter
    than its head). Strings one below, at and one past the reader's chunk
    of 4,096 bytes and past its second and third, one cut inside its third
    chunk; maps of hundreds of entries and lists of thousands of floats."""
    def image(body, revision=2, magic=b"TnFNWKpr", check=None):
        return magic + struct.pack("<iI", revision, profiles.checksum(body) if check is None else check) + body

    def seed(name, data, fit=1):
        write(out, name, bytes([fit]) + data)
    full = profiles.payload(profiles.FULL)
    seed("default", profiles.image(profiles.DEFAULT))
    seed("full", profiles.image(profiles.FULL))
    chapters = struct.pack("<I", 2) + struct.pack("<i", 3) + profiles.chapter([1] * 9, [1, 2, 3, 4])
    chapters += struct.pack("<i", 3) + profiles.chapter([0] * 9, [5, 6, 7, 8])
    items = struct.pack("<I", 2) + profiles.string("key") + b"\1" + profiles.string("key") + b"\0"
    games = struct.pack("<I", 2) + struct.pack("<i", -1) + profiles.game(1, 2, 3, 4, 5, 1, 1, 1)
    games += struct.pack("<i", -1) + profiles.game(6, 7, 8, 9, 10, 0, 0, 0)
    unlocked = struct.pack("<I", 2) + profiles.string("ch") + struct.pack("<i", 1) + profiles.string("ch")
    unlocked += struct.pack("<i", 2)
    scalars = profiles.payload(profiles.DEFAULT)[:87]
    lists = struct.pack("<II", 1, 0) + struct.pack("<f", 0.5)
    seed("same_keys", image(scalars + chapters + items + games + unlocked + lists))
    # Cut inside the language string (it keeps its old value), right after it
    # (the next float ends the data) and inside the maps and the lists.
    language = 4 + 4 + 4 + 4 + 1 + 4 + 4 + 1 + 4 + len(b"DATA03") + 4
    for name, cut in [("string_past", language + 1), ("string_at", language + len("français".encode()))]:
        seed("cut_" + name, image(full[:cut]))
    seed("cut_chapters", image(full[:87 + 2 + 12 + 4 + 4 + 28 + 4 + 10]))
    seed("cut_lists", image(full[:-6]))
    seed("cut_last_float", image(full[:-1]))
    seed("trailing", image(full + b"\0\1\2"))
    odd = bytearray(full)
    odd[16] = 2  # hasBeenConnectedToPCTool
    odd[0:4] = struct.pack("<f", float("nan"))
    seed("odd_values", image(bytes(odd.replace(b"\x01\x00\x01\x00\x01\x00\x01\x00\x01\x00\x00\x00",
                                                 b"\x01\x00\x01\x00\x01\x00\x01\x00\x01\x07\x08\x09"))))
    seed("revision1", image(full, revision=1))
    seed("revision3", image(full, revision=3))
    seed("magic", image(full, magic=b"TnFNWKpR"))
    # A checksum that does not match: refused as it stands, read once fitted.
    seed("checksum", image(full, check=profiles.checksum(full) ^ 1), fit=0)
    seed("checksum_fitted", image(full, check=profiles.checksum(full) ^ 1))
    seed("empty_payload", image(b""))
    for n in (7, 8, 12, 15):
        seed("head%d" % n, image(full)[:n])
    # Strings about the reader's chunks, each kind of string in turn: the
    # save slot, the language, an item's key and an unlocked chapter's key.
    text = lambda n, c: bytes((c + i * 7) % 94 + 33 for i in range(n)).decode()  # noqa: E731
    for k, n in enumerate((4095, 4096, 4097, 8192, 8193, 12289)):
        long = dict(profiles.FULL)
        if k % 4 < 2:
            long["slot" if k % 4 == 0 else "lang"] = text(n, k)
        else:
            key = "items" if k % 4 == 2 else "unlocked"
            long[key] = dict(profiles.FULL[key], **{text(n, k): 1})
        seed("string%d" % n, profiles.image(long))
    cut = profiles.payload(dict(profiles.FULL, lang=text(12289, 4)))
    seed("cut_string_chunk3", image(cut[:language + 2 * 4096 + 100]))
    many = dict(profiles.FULL)
    many["chapters"] = {k * 37 - 5000: profiles.chapter([k & 1] * 9, [k, -k, k * 3, 7]) for k in range(300)}
    many["items"] = {text(1 + k % 40, k): k & 1 for k in range(300)}
    many["games"] = {k * 11: profiles.game(k, -k, k, 2 * k, k % 5, 1, k & 1, 0) for k in range(100)}
    many["unlocked"] = {"ch%d" % k: k for k in range(300)}
    seed("large_maps", profiles.image(many))
    seed("long_lists", profiles.image(dict(profiles.FULL, cprofile=[k / 8 for k in range(1500)],
                                           chistory=[-k * 0.5 for k in range(2500)])))


def gameprofile_large(out):
    """A language of 1 MiB and one byte (257 chunks of the reader)."""
    long = dict(profiles.FULL, lang="L" * (1 << 20) + "!")
    write(out, "language_1MiB", bytes([1]) + profiles.image(long))


def texture(out):
    images = sorted(glob.glob(os.path.join(FIXTURES, "games", "*", "data", "images", "*.png")))
    pairs = [("quad.png", "quad8.png"), ("red.png", "halves.png"), ("odd.png", "quad.png")]
    by_name = {os.path.basename(p): p for p in images}
    for picture, mask in pairs:
        if picture in by_name and mask in by_name:
            with open(by_name[picture], "rb") as a, open(by_name[mask], "rb") as b:
                write(out, picture[:-4] + "_" + mask[:-4], a.read() + b.read())
    # A palette picture with a clear entry, masked by a grey one of 16 bits.
    colours = png_file(5, 4, 4, 3, lambda x, y: ((x + y) % 7,), palette=[(255, 0, 0), (0, 255, 0), (0, 0, 255)],
                       trns=bytes([0]))
    grey = png_file(5, 4, 16, 0, lambda x, y: ((x * 16411 + y * 3001) % 65536,))
    write(out, "palette_grey16", colours + grey)
    write(out, "mask_not_png", colours + b"GIF89a" + bytes(40))
    write(out, "mask_none", colours)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def filtered_rgba(width, height, sample):
    """8-bit RGBA rows of sample(x, y), row y filtered by filter y % 5."""
    rows = [bytes(v for x in range(width) for v in sample(x, y)) for y in range(height)]
    out = bytearray()
    for y, row in enumerate(rows):
        kind, above = y % 5, rows[y - 1] if y else bytes(len(row))
        out.append(kind)
        for i, v in enumerate(row):
            a, b, c = row[i - 4] if i >= 4 else 0, above[i], above[i - 4] if i >= 4 else 0
            pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
            paeth = a if pa <= pb and pa <= pc else b if pb <= pc else c
            out.append((v - (0, a, b, (a + b) // 2, paeth)[kind]) % 256)
    return bytes(out)


def paeth(a, b, c):
    """The Paeth predictor: of a (left), b (above) and c (above left), the
    one nearest a + b - c, a before b before c on equal distances."""
    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def noise(x, y, seed):
    return ((x * 73856093 ^ y * 19349663 ^ seed * 83492791) * 2654435761 >> 13) & 255


def noisy_filtered_rgba(width, height, first, seed):
    """8-bit RGBA rows of noise, row y filtered by filter (first + y) % 5,
    its bytes as the filter leaves them. In Paeth rows most bytes are
    chosen so that the next pixel's byte is a tie the order decides: a =
    3c - 2b (a and c equally near, b farther) or a = (3c - b) / 2 (b and c
    equally near, a farther), a differing from c."""
    rows = []
    for y in range(height):
        above = rows[-1] if rows else [0] * (4 * width)
        row = [noise(i, y, seed) for i in range(4 * width)]
        if (first + y) % 5 == 4:
            for i in range(4 * width - 4):
                if (i // 4 + y) % 4 == 3:
                    continue  # left as noise
                b, c = above[i + 4], above[i]
                ties = [v for v in (3 * c - 2 * b, (3 * c - b) // 2 if (3 * c - b) % 2 == 0 else -1)
                        if 0 <= v <= 255 and v != c]
                if ties:
                    row[i] = ties[(i + y) % len(ties)]
        rows.append(row)
    out = bytearray()
    for y, row in enumerate(rows):
        kind, above = (first + y) % 5, rows[y - 1] if y else [0] * len(row)
        out.append(kind)
        for i, v in enumerate(row):
            a, b, c = row[i - 4] if i >= 4 else 0, above[i], above[i - 4] if i >= 4 else 0
            out.append((v - (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]) % 256)
    return bytes(out)


def png_file(width, height, depth, kind, sample, palette=None, trns=None, interlace=False, raw=None, idats=1,
             level=9):
    """A PNG of any colour type and bit depth, unfiltered: sample(x, y)
    gives the pixel's samples at the bit depth (a palette picture's index);
    palette: (r, g, b) entries; trns: the tRNS chunk's bytes; raw: the
    filtered rows as they stand, instead of sample; idats: the chunks the
    stream is cut into (more than one: and an empty one after them); level:
    zlib's (0 stores the rows as they stand)."""
    def row(xs, y):
        bits, out = 0, bytearray()
        for x in xs:
            for v in sample(x, y):
                if depth == 16:
                    out += struct.pack(">H", v)
                elif depth == 8:
                    out.append(v)
                else:
                    bits = bits << depth | v
        if depth < 8:
            count = len(xs) * len(sample(0, 0)) * depth
            bits <<= -count % 8
            out += bits.to_bytes((count + 7) // 8, "big")
        return b"\0" + bytes(out)
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    data = raw or b""
    for x0, y0, dx, dy in [] if raw else passes:
        xs = list(range(x0, width, dx))
        if xs:
            data += b"".join(row(xs, y) for y in range(y0, height, dy))
    chunk = image_fixtures.chunk
    header = struct.pack(">IIBBBBB", width, height, depth, kind, 0, 0, 1 if interlace else 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            (chunk(b"PLTE", b"".join(bytes(c) for c in palette)) if palette else b"") +
            (chunk(b"tRNS", trns) if trns is not None else b"") +
            split_idats(zlib.compress(data, level), idats) + chunk(b"IEND", b""))


def split_idats(stream, count):
    cut = [len(stream) * k // count for k in range(count + 1)]
    chunks = [image_fixtures.chunk(b"IDAT", stream[cut[k]:cut[k + 1]]) for k in range(count)]
    return b"".join(chunks) + (image_fixtures.chunk(b"IDAT", b"") if count > 1 else b"")


def png(out):
    """Pictures of every colour type and bit depth, with tRNS chunks and
    interlaced: each pixel's samples run over the depth's values; 8-bit
    RGBA rows of every filter over noise, with Paeth ties."""
    def ramp(channels, depth):
        top = (1 << depth) - 1
        return lambda x, y: tuple((x * 7 + y * 13 + c * 5) * 2654435761 % (top + 1) for c in range(channels))
    palette = [(i * 40 % 256, i * 90 % 256, 255 - i * 30 % 256) for i in range(6)]
    for depth in (1, 2, 4, 8, 16):
        write(out, "grey%d" % depth, png_file(9, 5, depth, 0, ramp(1, depth), trns=struct.pack(">H", 1)))
        write(out, "grey%d_adam7" % depth, png_file(13, 11, depth, 0, ramp(1, depth), interlace=True))
    for depth in (8, 16):
        write(out, "rgb%d" % depth, png_file(7, 6, depth, 2, ramp(3, depth), trns=struct.pack(">HHH", 5, 0, 1)))
        write(out, "grey_alpha%d" % depth, png_file(6, 3, depth, 4, ramp(2, depth)))
        write(out, "rgba%d_adam7" % depth, png_file(11, 9, depth, 6, ramp(4, depth), interlace=True))
    # 8-bit RGBA not interlaced: unfiltered in one IDAT, and every filter
    # with the stream in several.
    write(out, "rgba8", png_file(12, 7, 8, 6, ramp(4, 8)))
    write(out, "rgba8_filters", png_file(13, 10, 8, 6, None, raw=filtered_rgba(13, 10, ramp(4, 8)), idats=3))
    # Rows of every filter over noise, the first row of each filter in
    # turn, Paeth rows full of ties, widths about the reader's groups of
    # four pixels; the rows stored as they stand (a change to their bytes
    # changes the pixels), in chunks no longer than the rows.
    for first, width in enumerate((13, 4, 21, 1, 9)):
        write(out, "rgba8_noise_filters%d" % first, png_file(width, 10, 8, 6, None, idats=3, level=0,
                                                             raw=noisy_filtered_rgba(width, 10, first, first + 1)))
    for depth in (1, 2, 4, 8):
        # Indices past the palette, and a tRNS chunk shorter than it.
        write(out, "palette%d" % depth, png_file(10, 4, depth, 3, ramp(1, min(depth, 3)), palette=palette,
                                                trns=bytes([0, 128, 255])))
        # Every entry used, a tRNS chunk as long as the palette, the last entry clear.
        entries = min(1 << depth, 20)
        full = [(i * 37 % 256, i * 11 % 256, i * 71 % 256) for i in range(entries)]
        write(out, "palette%d_trns_last" % depth,
              png_file(entries, 2, depth, 3, lambda x, y, n=entries: ((x + y) % n,), palette=full,
                       trns=bytes((i * 50 + 30) % 250 for i in range(entries - 1)) + bytes([7])))
    # Sides one below, at and one past the longest the reader takes (16,384).
    zero = lambda x, y: (0,)  # noqa: E731
    for side in (16383, 16384, 16385):
        write(out, "wide%d" % side, png_file(side, 1, 1, 0, zero))
        write(out, "tall%d" % side, png_file(1, side, 1, 0, zero))


OPEN, REMOVE, MKDIR, RMDIR, RENAME, CHDIR = range(6)
WRITE, READ_WRITE, CREATE, TRUNCATE, APPEND = 1 << 3, 2 << 3, 0x20, 0x40, 0x80  # open's flags in the call byte


def call(kind, *paths):
    return bytes([kind]) + b"".join(p.encode() + b"\0" for p in paths)


def iochange(out):
    write(out, "save", b"".join([
        call(MKDIR, "ms0:/PSP"), call(MKDIR, "ms0:/PSP/SAVEDATA"),
        call(OPEN | WRITE | CREATE | TRUNCATE, "ms0:/PSP/SAVEDATA/DATA.tmp"),
        call(RENAME, "ms0:/PSP/SAVEDATA/DATA.tmp", "DATA.BIN"), call(REMOVE, "ms0:/b.txt"),
        call(RMDIR, "fatms0:/dir")]))
    # Every kind of call once, each succeeding.
    write(out, "each_kind", b"".join([
        call(MKDIR, "ms0:/new"), call(OPEN | WRITE | CREATE, "ms0:/new/f.txt"),
        call(RENAME, "ms0:/new/f.txt", "g.txt"), call(REMOVE, "ms0:/new/g.txt"), call(RMDIR, "ms0:/new"),
        call(CHDIR, "ms0:/Dir")]))
    # Appending to files that exist (the append bit, exclusive: a create
    # with it fails on them), for writing alone and for reading and writing.
    write(out, "append", b"".join([
        call(OPEN | WRITE | APPEND, "ms0:/b.txt"), call(OPEN | READ_WRITE | APPEND, "ms0:/b.txt"),
        call(OPEN | WRITE | APPEND, "host0:/sub/d.txt"), call(OPEN | WRITE | APPEND | CREATE, "ms0:/b.txt"),
        call(OPEN | WRITE | APPEND | CREATE, "ms0:/new.txt"), call(OPEN | WRITE | APPEND, "ms0:/new.txt")]))
    # Truncating files that exist, with and without the create bit.
    write(out, "truncate", b"".join([call(OPEN | WRITE | TRUNCATE, "ms0:/b.txt"),
                                     call(OPEN | READ_WRITE | TRUNCATE | CREATE, "host0:/c.txt"),
                                     call(OPEN | WRITE | TRUNCATE, "ms0:/Dir/C.txt")]))
    write(out, "relative", b"".join([
        call(CHDIR, "host0:/sub"), call(OPEN | WRITE | CREATE, "new.txt"), call(RENAME, "d.txt", "../e.txt"),
        call(MKDIR, "../made"), call(RENAME, "../made", "host0:/self/moved")]))
    write(out, "outside", b"".join([
        call(OPEN | WRITE | CREATE, "disc0:/PSP_GAME/USRDIR/new.txt"), call(REMOVE, "umd0:/PSP_GAME/PARAM.SFO"),
        call(MKDIR, "host0:/root/made"), call(OPEN | WRITE | CREATE, "ms0:/out/secret.txt"),
        call(RENAME, "ms0:/Dir/up.txt", "ms0:/up.txt"), call(OPEN | WRITE | CREATE, "ms0:/up.txt"),
        call(RENAME, "ms0:/b.txt", "host0:/b.txt"), call(REMOVE, "ms0:/tohost/c.txt"),
        call(OPEN | WRITE, "ms0:/dangling"), call(RMDIR, "host0:/outdir"), call(REMOVE, "host0:/../outside.txt")]))


FILE, FOLDER, LINK = range(3)


def entry(kind, *words):
    return bytes([kind]) + b"".join(w.encode() + b"\0" for w in words)


def qdio(out):
    write(out, "game", b"".join([
        entry(FILE, "init.py"), entry(FILE, "data/ship.png"), entry(FOLDER, "data/sounds"),
        entry(FILE, "data/sounds/shot.vag"), entry(FILE, "data/Ship.PNG"), entry(FOLDER, "empty")]))
    write(out, "links", b"".join([
        entry(FILE, "data/a.txt"), entry(LINK, "data/alias.txt", "a.txt"), entry(LINK, "up", "../../.."),
        entry(LINK, "outside", "/"), entry(FILE, "up/escape.txt"), entry(FILE, "data/../climb.txt")]))
    # Paths about the walk's limit of 255 characters, for folders and files.
    deep = "/".join(["d" * 60] * 4)
    write(out, "long", b"".join([
        entry(FILE, deep[:250] + "/f"), entry(FILE, deep[:240] + "/file"), entry(FILE, "x" * 255),
        entry(FILE, "d" * 60 + "/" + "f" * 194)]))
    # Two paths of one hash, and one beside them.
    write(out, "same_hash", b"".join([entry(FILE, "f0009667"), entry(FILE, "f0089113"), entry(FILE, "f0009668")]))
    # Three pairs of one hash (in one folder, in a subfolder, across them)
    # among many other names, made first, between the others and last: the
    # walk meets a file of no pair last whatever order it lists them in.
    pairs = [entry(FILE, key) for pair in SAME_HASH for key in pair]
    others = [entry(FILE, key) for key in ["init.py", "data/ship.png", "data/sounds/shot.vag", "d/a.txt", "e/f/g.txt",
                                           "z1", "d/z2", "data/z3", "e/z4", "z5", "f0009668", "d/g09763", "z6",
                                           "e/f/z7", "z8", "d/z9", "z10", "z11"]]
    write(out, "same_hash_first", b"".join(pairs + others))
    write(out, "same_hash_between", b"".join(others[:9] + pairs + others[9:]))
    write(out, "same_hash_last", b"".join(others + pairs))
    # Paths of 12 and 24 bytes: the hash's last block is a whole one.
    write(out, "hash_blocks", b"".join(entry(FILE, key) for key in ["abcdefghijkl", "d/0123456789", "d/e/f/g/h/i/j/k/l/mn",
                                                                     "x" * 11, "y" * 13]))


# Paths whose lookup2 hashes (initval 0x04C11DB7) are equal, two by two.
SAME_HASH = [("f0009667", "f0089113"), ("d/g09762", "d/g17974"), ("d/g18754", "f0048871")]


def savedata_names(out):
    """The game name (13 bytes), the save name (20) and the file name (13),
    then the data: names at their longest, unended, climbing, empty, "."
    and "..", the save's own file."""
    def names(game, save, file, data=b"saved bytes"):
        return game.ljust(13, b"\0")[:13] + save.ljust(20, b"\0")[:20] + file.ljust(13, b"\0")[:13] + data
    write(out, "plain", names(b"VANT00001", b"SLOT0", b"DATA.BIN"))
    write(out, "longest", names(b"G" * 12, b"S" * 19, b"F" * 12, b""))
    write(out, "unended", names(b"G" * 13, b"S" * 20, b"F" * 13))
    write(out, "climbing", names(b"..", b"/x", b"..\\y"))
    write(out, "own_file", names(b"VANT00001", b"SLOT0", b"param.ini"))
    write(out, "colon_in_file_name", names(b"VANT00001", b"SLOT0", b"DATA:1.BIN"))
    for name, fields in [("empty_game", (b"", b"SLOT0", b"DATA.BIN")), ("empty_save", (b"VANT00001", b"", b"DATA.BIN")),
                         ("empty_file", (b"VANT00001", b"SLOT0", b"")), ("dot_save", (b"VANT00001", b".", b"DATA.BIN")),
                         ("dot_file", (b"VANT00001", b"SLOT0", b".")), ("dots_game", (b"..", b"SLOT0", b"DATA.BIN"))]:
        write(out, name, names(*fields))


def savedata_param(out):
    """The save folder's private file with each text one below, at and one
    past its longest (titles 127 bytes, the detail 1,023), an escape at the
    cut, returns escaped and not, parental levels at and past their range
    and of four digits and more, file names of 11 to 13
    bytes and those refused, lists of secure names one below, at and one
    past 99 (the normal names' 8,192 are large seeds)."""
    for size in (126, 127, 128):
        write(out, "titles%d" % size, b"TITLE=%s\nSAVEDATA_TITLE=%s\n" % (b"t" * size, b"s" * size))
    for size in (1022, 1023, 1024):
        write(out, "detail%d" % size, b"DETAIL=" + b"d" * size + b"\n")
    write(out, "escape_at_cut", b"TITLE=" + b"t" * 126 + b"\\nX\nDETAIL=" + b"d" * 1022 + b"\\\\\nSAVEDATA_TITLE=\\")
    write(out, "parental", b"PARENTAL_LEVEL=11\nPARENTAL_LEVEL=12\nTITLE=a\nPARENTAL_LEVEL=-1\nPARENTAL_LEVEL=00009\n")
    # Levels of four digits and more: the first four bytes count.
    for value in (b"0011", b"0007", b"1234", b"00011", b"0010x", b"-011"):
        write(out, "parental_" + value.decode(), b"PARENTAL_LEVEL=" + value + b"\n")
    write(out, "escapes_return", b"TITLE=a\\rb\\\\r\r\nSAVEDATA_TITLE=\\r\nDETAIL=x\ry\\q\\\n")
    names = [b"f" * 11, b"g" * 12, b"h" * 13, b".", b"..", b"a/b", b"c\\d", b"", b"f" * 11, b"e\\\\x", b"e\\nx"]
    write(out, "file_names", b"".join(b"SECURE=" + n + b"\nNORMAL=" + n + b"\n" for n in names))
    for count in (98, 99, 100):
        write(out, "secure%d" % count, b"".join(b"SECURE=S%d\n" % n for n in range(count)) + b"TITLE=x\n")


def savedata_param_large(out):
    """Lists of normal file names one below, at and one past 8,192."""
    for count in (8191, 8192, 8193):
        write(out, "normal%d" % count, b"".join(b"NORMAL=N%d\n" % n for n in range(count)) + b"DETAIL=x\n")


def settings(out):
    for name, index, value in [("gpi", 0, "0x40"), ("dialog_yes", 1, "yes"), ("dialog_no", 1, "no"),
                               ("dialog_cancel", 1, "cancel"), ("dialog_code", 1, "-2147483648"),
                               ("mac", 2, "0a:1B:2c:3D:4e:5F"), ("port", 3, "0x8000"), ("time_scale", 4, "0.5"),
                               ("gpi_tail", 0, "0x40zz"), ("dialog_word", 1, "maybe"),
                               ("mac_group", 2, "03:00:00:00:00:01"), ("port_system", 3, "1023")]:
        write(out, name, bytes([index]) + value.encode())
    # Each limit one below, at and one past.
    for name, index, value in [("gpi_most", 0, "0xFFFFFFFF"), ("gpi_past", 0, "0x100000000"),
                               ("dialog_least", 1, "-0x80000000"), ("dialog_below", 1, "-2147483649"),
                               ("dialog_most", 1, "4294967295"), ("dialog_past", 1, "0x100000000"),
                               ("port_least", 3, "1024"), ("port_most", 3, "65520"), ("port_past", 3, "65521"),
                               ("port_below_most", 3, "0177757"), ("scale_one", 4, "1"),
                               ("scale_past_one", 4, "1.0000001"), ("scale_zero", 4, "0"), ("scale_tiny", 4, "5e-324"),
                               ("scale_hex", 4, "0x1p-3"), ("scale_nan", 4, "nan"), ("scale_tail", 4, "0.25s"),
                               ("nickname126", 5, "n" * 126), ("nickname127", 5, "n" * 127),
                               ("nickname128", 5, "n" * 128), ("nickname_cut_in_character", 5, "n" * 126 + "\u00e9\u00e9"),
                               ("nickname_character_at_end", 5, "n" * 125 + "\u00e9"),
                               ("gpi_plus", 0, "+5"), ("gpi_space", 0, " 5"), ("port_overflow", 3, "99999999999999999999"),
                               ("mac_short", 2, "0a:1b:2c:3d:4e:5"), ("mac_long", 2, "0a:1b:2c:3d:4e:5f0"), ("mac_seven", 2, "0a:1b:2c:3d:4e:5f:60"),
                               ("mac_dashes", 2, "0a-1b-2c-3d-4e-5f"), ("mac_letter", 2, "0a:1b:2c:3d:4e:5g"),
                               ("mac_zero", 2, "00:00:00:00:00:00")]:
        write(out, name, bytes([index]) + value.encode())


def events(out):
    write(out, "lines", b"suspend\nresume\nms-out\nms-in\numd-out\numd-in\ngpi 0x40\n")
    # Words that are whole numbers, and words with something after their digits.
    write(out, "gpi_words", b"gpi 0x31\ngpi 5\0x\ngpi \0\ngpi 012\ngpi 7 \nexit\nstandby\n")


def pad(out):
    write(out, "comments", b"# comment\n0 0x8000 0 255 # trailing\nbad line\n")
    write(out, "press", b"0 0x10 200 50\n5 0x20\n")
    # Fields with a zero byte after their digits: lines not understood.
    write(out, "zero_in_field", b"0 0x20\n0 0x800\0junk\n0 0x40 1\0 2\n")
    # Signed fields, a minus zero among them: lines not understood.
    write(out, "signed", b"0 0x20\n0 -0\n0 0x40 -0 128\n0 +5\n")
    # Stick values one below, at and one past the most (255).
    write(out, "sticks", b"0 0x10 254 255\n0 0x20 0xff 0377\n0 0x40 256 0\n0 0x80 0 0x100\n")


def eventsfile(out):
    lines = b"suspend\nresume\n\n# a comment\nms-out\nms-in\ngpi 0x40\nexit"
    write(out, "lines", b"\x00" + lines)
    write(out, "paused", b"\x80" + lines)
    write(out, "long", b"\x01" + b"x" * 5000 + b"\nexit\n" + b"y" * 4097 + b"\n" + b"z" * 300)
    # Lines one below, at and one past the longest (4,096 bytes), ended by a
    # newline and last in the file, read without and with pauses.
    for mode in (0x00, 0x03, 0x80, 0x83):
        limits = b"a" * 4095 + b"\n" + b"b" * 4096 + b"\n" + b"c" * 4097 + b"\nexit\n"
        write(out, "limits_%02x" % mode, bytes([mode]) + limits + b"d" * 4096)
        write(out, "limits_last_%02x" % mode, bytes([mode]) + b"exit\n" + b"e" * 4097)
    # Pauses the input marks (0xFF, with bit 6 of the first byte): in the
    # middle of a line, of a line longer than the longest before and after
    # the reader knows it is too long, right after a newline, and at the
    # end; lines go on after each. Without and with other pauses too.
    P = b"\xff"
    marked = (b"sus" + P + b"pend\nms-" + P + P + b"out\n" + b"f" * 3000 + P + b"g" * 3000 + b"\nexit\n" + P +
              b"resume\n" + b"h" * 5000 + P + b"umd-in\n" + b"i" * 4097 + P + b"\n" + P + b"gpi 7\n" + b"j" * 4096 + P +
              b"k\nms-in" + P)
    for mode in (0x40, 0x43, 0xc0, 0xc1):
        write(out, "marked_%02x" % mode, bytes([mode]) + marked)
    # Lines past twice and three times the longest: one message each.
    write(out, "longer_twice", b"\x01" + b"x" * 8193 + b"\nexit\n" + b"y" * 12289 + b"\nms-in\n")


ID_STRING, ID_EXTENSION, ID_TEXTURE = 0x2, 0x3, 0x6


def texture_record(name, mask="", word=0x1102):
    """The kit's texture record: struct chunk {filter and addressing word},
    name and mask string chunks, an empty extension chunk."""
    return (reels.chunk(reels.ID_STRUCT, reels.i32(word)) + reels.chunk(ID_STRING, name.encode() + b"\0") +
            reels.chunk(ID_STRING, mask.encode() + b"\0") + reels.chunk(ID_EXTENSION, b""))


def kitstream(out):
    record = reels.matrix(12, 34)[12:]  # the struct chunk inside the matrix chunk
    write(out, "matrix_texture", record + texture_record("host0:white.png"))
    # A chunk of another type before each struct chunk, a mask, mip-mapping.
    other = reels.chunk(ID_STRING, b"skipped\0")
    write(out, "masked_mip", other + record + other + texture_record("host0:m2page.png", "host0:white.png", 0x3303))
    kitstream_seeds(out)


def payload(data):
    return data[12:]


def textured_brush():
    colour = reels.f32(255, 255, 255, 255, 0, 0)
    zero = reels.f32(0, 0, 0, 0, 0, 0)
    across = reels.f32(0, 0, 0, 0, 1, 0)
    body = reels.i32(1) + colour + across + reels.f32(255, 255, 255, 255, 0, 1) + zero
    body += reels.i32(2) + reels.f32(0.5) + reels.i32(1)
    return body + reels.chunk(ID_TEXTURE, texture_record("host0:white.png"))


def path(out):
    write(out, "rect_solid", payload(reels.rect_path(10, 10, 40, 20)) + payload(reels.solid_brush(255, 0, 0)))
    # Two sub-paths: the first one's next flag (4), the second in its own chunk.
    first = payload(reels.rect_path(0, 0, 8, 8))
    first = first[:8] + reels.i32(3 | 4) + first[12:]
    write(out, "two_textured", first + reels.rect_path(20, 0, 8, 8) + textured_brush())
    path_seeds(out)


def font_head(outline, glyphs, unicode_map, ascii_map):
    head = reels.i32(0x01000001, outline) + reels.f32(20, 16, 1) + reels.i32(0, 0x100, glyphs, len(unicode_map))
    head += b"".join(struct.pack("<h", v) for v in unicode_map)
    return head + b"".join(struct.pack("<h", ascii_map.get(c, -1)) for c in range(128))


def font(out):
    glyph = lambda u0, u1, page: reels.f32(u0, 0, u1, 1, 0.5) + bytes([page])  # noqa: E731
    names = lambda *ns: b"".join(n.encode().ljust(32, b"\0") for n in ns)  # noqa: E731
    bitmap = font_head(0, 3, [2], {65: 0, 66: 1})
    bitmap += glyph(0, 0.5, 0) + glyph(0.5, 1, 1) + glyph(0, 1, 0) + reels.i32(2)
    write(out, "bitmap", bitmap + names("host0:white.png", "host0:m2page.png"))
    outline = font_head(1, 2, [], {65: 0, 32: 1})
    # The glyph's square is not marked flat: drawing it flattens it, which
    # gives its nodes the normals a stroke needs.
    square = bytearray(reels.rect_path(0, 0, 1, 1))
    square[20:24] = reels.i32(1)
    outline += reels.i32(2) + reels.f32(0.8) + reels.i32(5) + bytes(square) + reels.i32(6, 3)
    outline += reels.i32(2) + reels.f32(0.3) + reels.i32(6, 3)
    write(out, "outline", outline)
    font_seeds(out)


NAME32 = "host0:" + "n" * 22 + ".png"  # a page name that fills the chunk's 32 bytes


def font_seeds(out):
    """Metrics files of each format and branch (METRICS1 with a mask named,
    with "m" + its name as mask, lines skipped, CR LF ends; METRICS2 of
    several pages, cells ending their rows early, characters past 127 and of
    five and six bytes, a bad lead byte, a list ending before its cells, a
    line longer than 255 characters; METRICS3 paths of every command, a
    glyph without begin, one-node sub-paths, a header of code 0), and font
    chunks (pages of every count up to 4 and one past, a 32-byte name, a page
    out of range, map entries past the glyphs, outline glyphs with and
    without paths, the version word refused, counts past the caps)."""
    write(out, "m1_mask_named", b"METRICS1\nm2page.png white.png\n3\n65 0 0 10 20\n0x42 10 0 20 20\n")
    write(out, "m1_mask_found", b"METRICS1\npage.png\n-2\n65 0 0 10 20\n")
    write(out, "m1_skips", b"METRICS1\nwhite\n5\r\n65 0 0 10 20\r\nnot a glyph\n-3 0 0 1 1\n66 0 5 9 5\n"
          b"0300 1 2 3 4 junk\n0x7F 0 0 8 16\n")
    write(out, "m1_no_word", b"METRICS1\n   \n")
    write(out, "m1_odd_page", b"METRICS1\nodd.png\n2\n65 1 2 9 17\n")
    write(out, "m1_code_past", b"METRICS1\nwhite\n1\n65 0 0 1 1\n65536 0 0 1 1\n")
    write(out, "m1_code_last", b"METRICS1\nwhite\n1\n65535 0 0 1 1\n128 0 0 2 2\n")
    write(out, "m2_pages", b"METRICS2\nm2page\n3\nAB\nm2rows.png\n2\nCD\xc3\xa9\nE\nm2page\n1\nxy\nm2rows.png\n4\n12345\n"
          b"m2page\n9\nzz\n")
    write(out, "m2_long_codes", b"METRICS2\nm2rows.png\n2\n\xf8\x80\x80\x81\x81\xfc\x80\x80\x80\x81\x82\xef\xbf\xbf"
          b"\xe2\x82\n\xac\n")
    write(out, "m2_bad_lead", b"METRICS2\nm2page\n3\n\x80\x80\n")
    write(out, "m2_code_past", b"METRICS2\nm2page\n3\n\xf0\x90\x80\x80B\n")
    write(out, "m2_list_short", b"METRICS2\nm2rows.png\n3\nA")
    write(out, "m2_mask", b"METRICS2\nm2page.png white.png\n3\nAB\n")
    write(out, "m2_long_line", b"METRICS2\nm2rows.png\n3\n" + b"x" * 254 + b"\xc3\xa9\xc3\xa9\xc3\xa9\n")
    write(out, "m2_crlf", b"METRICS2\r\nm2page\r\n3\r\nA\r\nB\r\n")
    write(out, "m2_rows3", b"METRICS2\nm2r3.png\n1\nA\n")
    write(out, "m2_rows4", b"METRICS2\nm2r4.png\n1\nA\n")
    write(out, "m3_commands", b"METRICS3\nOutline\n A\nbegin\nmoveto 0 0\nlineto 1 0\ncurveto 1 0.5 0.5 1 0 1\nclosepath\n"
          b"moveto 5 5\nmoveto 2 2\nlineto 3 2\nlineto 3 3\nclosepath\nend\n \xc3\xa9\nend\n\n x\nbegin\n"
          b"lineto 4 4\nlineto 5 4\nend\n \xc0\x80\n B\nlineto 9 9\nbegin\nmoveto 1 1\nend\n")
    write(out, "m3_no_name", b"METRICS3\n\n A\nbegin\nend\n")
    write(out, "m3_curve_last", b"METRICS3\nCurve\n C\nbegin\nmoveto 0 0\ncurveto 0.25 1 0.75 1 1 0\nend\n")
    # A curve with no start moves to its end: a glyph of it alone has no path, one with a line after has one.
    write(out, "m3_curve_first", b"METRICS3\nCurve\n C\nbegin\ncurveto 0.25 1 0.75 1 1 0\nend\n"
          b" D\nbegin\ncurveto 0.25 1 0.75 1 1 0\nlineto 2 0\nend\n")
    write(out, "m3_bad_lead", b"METRICS3\nOutline\n \xff\nbegin\nend\n")
    glyph = lambda u0, u1, page: reels.f32(u0, 0, u1, 1, 0.5) + bytes([page])  # noqa: E731
    names = lambda *ns: b"".join(n.encode().ljust(32, b"\0")[:32] for n in ns)  # noqa: E731
    pages = ["host0:white.png", "host0:m2page.png", "host0:odd.png", NAME32]
    for count in (1, 2, 3, 4):
        head = font_head(0, count, [count - 1], {65 + n: n for n in range(count)})
        body = b"".join(glyph(0, 0.5, n) for n in range(count))
        write(out, "chunk_pages%d" % count, head + body + reels.i32(count) + names(*pages[:count]))
    write(out, "chunk_pages5", font_head(0, 1, [], {65: 0}) + glyph(0, 1, 0) + reels.i32(5) + names(*pages, pages[0]))
    write(out, "chunk_page_past", font_head(0, 1, [], {65: 0}) + glyph(0, 1, 4) + reels.i32(4) + names(*pages))
    write(out, "chunk_page_unnamed", font_head(0, 1, [], {65: 0}) + glyph(0, 1, 1) + reels.i32(1) + names(pages[0]))
    write(out, "chunk_map_past", font_head(0, 1, [], {65: 1}) + glyph(0, 1, 0) + reels.i32(1) + names(pages[0]))
    write(out, "chunk_unicode_bad", font_head(0, 1, [-2], {65: 0}) + glyph(0, 1, 0) + reels.i32(1) + names(pages[0]))
    two = bytearray(reels.chunk(reels.ID_PATH, path_payload(SQUARE, 1 | 4) + reels.chunk(reels.ID_PATH, path_payload(SQUARE[:2], 0))))
    outline = font_head(1, 3, [2, -1, 0], {32: 1})
    outline += reels.i32(2) + reels.f32(0.8) + reels.i32(5) + bytes(two) + reels.i32(6, 3)
    outline += reels.i32(9) + reels.f32(0.3) + reels.i32(6, 3)
    outline += reels.i32(0) + reels.f32(-1) + reels.i32(4, 0)
    write(out, "chunk_outline", outline)
    write(out, "chunk_version", b"\xff\xff\xff\x00" + font_head(0, 0, [], {})[4:] + reels.i32(0))
    write(out, "chunk_glyphs_past", font_head(0, 0x8001, [], {}))
    write(out, "chunk_unicode_past", reels.i32(0x01000001, 0) + reels.f32(20, 16, 1) + reels.i32(0, 0x100, 0, 0x10001))
    # Past the reader's first room of 256 glyphs and its steps of 32, and
    # outline glyphs past the path reader's runs of 256 nodes.
    for count in (256, 257, 300):
        lines = b"".join(b"%d 0 0 1 1\n" % (32 + k) for k in range(count))
        write(out, "m1_glyphs%d" % count, b"METRICS1\nwhite\n2\n" + lines)
    write(out, "chunk_glyphs257", font_head(0, 257, [256], {32 + k: k for k in range(96)}) +
          b"".join(glyph(k / 257, (k + 1) / 257, 0) for k in range(257)) + reels.i32(1) + names(pages[0]))
    path = reels.chunk(reels.ID_PATH, path_payload(ring(300, 0.5, 0.5, 0.4), 1 | 4) +
                       reels.chunk(reels.ID_PATH, path_payload(ring(257, 0.5, 0.5, 0.2), 1)))
    write(out, "chunk_outline_nodes", font_head(1, 1, [], {65: 0, 66: 0}) + reels.i32(2) + reels.f32(0.8) + reels.i32(5) +
          path + reels.i32(6, 3))
    commands = b"".join(b"lineto %.4f %.4f\n" % (0.5 + 0.4 * math.cos(2 * math.pi * k / 299),
                                                 0.5 + 0.4 * math.sin(2 * math.pi * k / 299)) for k in range(1, 300))
    write(out, "m3_nodes300", b"METRICS3\nOutline\n A\nbegin\nmoveto 0.9 0.5\n" + commands + b"closepath\nend\n")


def font_large(out):
    """Glyph counts one below, at and past the most a font holds (32,768):
    METRICS1 lines and chunk glyphs; unicode maps of 65,535 and 65,536."""
    for count in (0x7FFF, 0x8000, 0x8001):
        write(out, "m1_glyphs%d" % count, b"METRICS1\nwhite\n2\n" + b"65 0 0 1 1\n" * count)
    glyph = reels.f32(0, 0, 0.5, 1, 0.5) + bytes([0])
    for count in (0x7FFF, 0x8000):
        write(out, "chunk_glyphs%d" % count, font_head(0, count, [], {65: 0}) + glyph * count + reels.i32(1) +
              b"host0:white.png".ljust(32, b"\0"))
    for count in (0xFFFF, 0x10000):
        write(out, "chunk_unicode%d" % count, font_head(0, 1, [0] * count, {}) + glyph + reels.i32(1) +
              b"host0:white.png".ljust(32, b"\0"))


def string_record(text, font_name, x, y):
    """An object string's record: base record (kind 4), text, the name of a
    test font, a brush chunk."""
    name = font_name.encode()
    body = reels.base(4, x, y) + reels.i32(len(text)) + reels.f32(20) + text.encode() + b"\0"
    return body + reels.i32(len(name)) + name + b"\0" + reels.solid_brush(255, 255, 0)


def objstring(out):
    write(out, "bitmap_text", string_record("ABC AB", "text", 100, 100))
    write(out, "outline_m3", string_record("AB", "m3", 200, 150))
    objstring_seeds(out)


class Record:
    """A child of a scene given as its record's bytes."""

    def __init__(self, data):
        self.data = data

    def record(self):
        return self.data


def rep_nodes(*nodes):
    """A shape rep of several nodes {i32 tag, then with tag 4 i32 flags (1
    fill, 0 outline), the path and brush chunks}; a node of tag 0 has no path."""
    body = reels.i32(1, len(nodes))
    for node in nodes:
        body += reels.i32(0) if node is None else reels.i32(4, node[0]) + node[1] + node[2]
    return body


def scene(out):
    red = reels.rep(reels.rect_path(0, 0, 40, 40), reels.solid_brush(255, 0, 0))
    green = reels.rep(reels.rect_path(0, 0, 20, 30), reels.solid_brush(0, 255, 0))
    root = reels.Scene([reels.Shape(0, 100, 100), reels.Shape(1, 200, 50, depth=10), reels.Shape(0, 300, 150)])
    write(out, "shapes", payload(reels.scene_chunk(root, [red, green])))
    # A button's scene: the hit area (a scene of one pick region), then three images.
    hit = reels.Scene([reels.Pick(0, 0, 80, 40)])
    knob = reels.Scene([hit, reels.Shape(0), reels.Shape(1), reels.Shape(0, 0, 0, depth=1)], 200, 100)
    write(out, "nested_pick", payload(reels.scene_chunk(reels.Scene([knob]), [red, green])))
    outlined = rep_nodes((1, reels.rect_path(0, 0, 60, 60), reels.solid_brush(0, 0, 255)), None,
                         (0, reels.rect_path(0, 0, 60, 60), reels.solid_brush(255, 255, 255)))
    textured = rep_nodes((1, reels.rect_path(0, 0, 32, 32), reels.chunk(reels.ID_BRUSH, textured_brush())))
    write(out, "outline_textured", payload(reels.scene_chunk(
        reels.Scene([reels.Shape(0, 50, 50), reels.Shape(1, 150, 50)]), [outlined, textured])))
    root = reels.Scene([reels.Shape(0, 10, 10), Record(string_record("AB", "text", 100, 100)),
                        reels.Scene([Record(string_record("BA", "m3", 0, 0))], 200, 150)])
    write(out, "strings", payload(reels.scene_chunk(root, [red])))
    scene_seeds(out)


# ---------------------------------------------------------------- toolkit records at their limits

ID_FONT, ID_STRING_OBJECT, ID_WIDE_STRING = 0x199, 0x1A7, 0x13
NAME126 = "host0:" + "p" * 116 + ".png"
NAME127 = "host0:" + "p" * 117 + ".png"
NAME128 = "host0:" + "q" * 118 + ".png"  # its first 127 characters name a picture too


def stamp(version, build=0x65):
    return (((version - 0x30000) & 0x3FF00) << 14) | ((version & 0x3F) << 16) | (build & 0xFFFF)


def versioned(kind, payload, version):
    return struct.pack("<III", kind, len(payload), stamp(version)) + payload


def string_chunk(text, wide=False):
    """A string chunk: 8-bit characters, or 16-bit units, and the terminator."""
    if wide:
        return reels.chunk(ID_WIDE_STRING, b"".join(struct.pack("<H", ord(c)) for c in text) + b"\0\0")
    return reels.chunk(ID_STRING, text.encode() + b"\0")


def texture_chunk(name, mask="", word=0x1102, wide=False, struct_extra=b"", extension=b"", ending=ID_EXTENSION):
    """A whole texture chunk: the struct chunk (flags word, maybe longer),
    name and mask strings, and the extension chunk (or a chunk of another
    type in its place)."""
    body = reels.chunk(reels.ID_STRUCT, struct.pack("<I", word) + struct_extra)
    body += string_chunk(name, wide) + string_chunk(mask, wide) + reels.chunk(ending, extension)
    return reels.chunk(ID_TEXTURE, body)


# Textures of every kind a reader branches on: v from u or its own, a side
# that is no power of two, mip-mapped filters with and without the bit that
# stops their making, names of 126, 127 and 128 characters, 16-bit names,
# masks of the same and of another size, a name that loads nothing, a struct
# chunk longer than its word, an extension with plug-in data, and one
# missing; names without a picture's suffix (the reader adds ".png").
TEXTURES = [
    ("v_from_u", dict(name="host0:white.png", word=0x0201)),
    ("v_own", dict(name="host0:white.png", word=0x2302)),
    ("not_power_of_two", dict(name="host0:odd.png", word=0x1102)),
    ("mip", dict(name="host0:white.png", word=0x10304)),
    ("mip_made", dict(name="host0:white.png", word=0xFFF0206)),
    ("name126", dict(name=NAME126)),
    ("name127", dict(name=NAME127)),
    ("name128", dict(name=NAME128)),
    ("wide_name", dict(name="host0:white.png", mask="host0:m2page.png", wide=True)),
    ("mask", dict(name="host0:m2page.png", mask="host0:white.png")),
    ("mask_other_size", dict(name="host0:white.png", mask="host0:odd.png")),
    ("unknown", dict(name="host0:none.png")),
    ("struct_longer", dict(name="host0:white.png", struct_extra=b"\1\2\3\4\5")),
    ("extension_data", dict(name="host0:white.png", extension=b"plug-in")),
    ("no_extension", dict(name="host0:white.png", ending=ID_STRING)),
    ("unsuffixed", dict(name="host0:m2page", mask="host0:white")),
    ("other_suffix", dict(name="host0:odd.tga")),
]


def node_bytes(kind, x, y, nx=0.0, ny=0.0, distance=0.0):
    return reels.i32(kind) + reels.f32(x, y, nx, ny, distance)


def path_payload(nodes, flags, inset=0.0, version=1, count=None):
    return reels.i32(version, len(nodes) if count is None else count, flags) + reels.f32(inset) + b"".join(nodes)


SQUARE = [node_bytes(0, 0, 0, -1, -1, 0), node_bytes(1, 10, 0, 1, -1, 10), node_bytes(1, 10, 10, 1, 1, 20),
          node_bytes(1, 0, 10, -1, 1, 30), node_bytes(1, 0, 0, -1, -1, 40)]


def brush_payload(colours=None, flags=0, half=0.5, texture=None, version=1):
    """A brush chunk's payload: four shade records, flags, half-width, has-texture, the texture."""
    colours = colours or [255, 255, 255, 255, 0, 0] + [0] * 6 + [255, 255, 255, 255, 0, 1] + [0] * 6
    body = reels.i32(version) + reels.f32(*colours) + reels.i32(flags) + reels.f32(half)
    return body + reels.i32(1 if texture else 0) + (texture or b"")


def path_seeds(out):
    """Paths (chains of sub-paths, next chunks found past others and of
    versions at the window's edges, counts and versions refused) and brushes
    (colours varying or not, stored flags, every texture kind)."""
    brush = brush_payload()
    chain = (path_payload(SQUARE, 1 | 2 | 4, inset=0.5) +
             reels.chunk(reels.ID_PATH, path_payload(SQUARE[:2], 4) + reels.chunk(reels.ID_PATH, path_payload(SQUARE[:3], 2))))
    write(out, "three_subpaths", chain + brush)
    other = reels.chunk(ID_STRING, b"skipped\0")
    write(out, "next_after_other", path_payload(SQUARE, 4) + other + reels.chunk(reels.ID_PATH, path_payload(SQUARE, 1)) + brush)
    for name, version in [("next_oldest", 0x35000), ("next_too_old", 0x34FFF), ("next_too_new", 0x37003),
                          ("next_newest", 0x37002)]:
        write(out, name, path_payload(SQUARE, 4) + versioned(reels.ID_PATH, path_payload(SQUARE, 1), version) + brush)
    write(out, "path_version2", path_payload(SQUARE, 1, version=2) + brush)
    write(out, "count_negative", path_payload([], 1, count=-1) + brush)
    write(out, "nodes_short", path_payload(SQUARE[:4], 1, count=5))
    write(out, "no_nodes", path_payload([], 3) + brush)
    vary = [255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 255, 0, 1, 255, 0, 0, 0, 1, 0]
    write(out, "brush_vary", path_payload(SQUARE, 3) + brush_payload(vary, flags=0xFFFFFFF1 - (1 << 32), half=2.5))
    write(out, "brush_range", path_payload(SQUARE, 3) + brush_payload([300.7, -4, float("nan"), 254.99] + [0] * 20, flags=2))
    write(out, "brush_version2", path_payload(SQUARE, 3) + brush_payload(version=2))
    write(out, "brush_texture_missing", path_payload(SQUARE, 3) + brush_payload(texture=other))
    for name, kw in TEXTURES:
        write(out, "brush_" + name, path_payload(SQUARE, 3) + brush_payload(texture=texture_chunk(**kw)))
    # Node counts about the reader's runs of 256: one below, at, one past,
    # past the second; a sub-path past a run after another one.
    for count in (255, 256, 257, 513):
        write(out, "nodes%d" % count, path_payload(ring(count, 60, 60, 50), 1 | 2) + brush)
    write(out, "next_nodes257", path_payload(ring(300, 60, 60, 50), 1 | 2 | 4) +
          reels.chunk(reels.ID_PATH, path_payload(ring(257, 60, 60, 20), 1 | 2)) + brush)


def ring(count, x, y, r):
    """A closed sub-path of `count` nodes around a circle: a move, then
    lines back to the start, each node with its normal and distance."""
    nodes = [node_bytes(0, x + r, y, 1, 0, 0)]
    for k in range(1, count):
        a = 2 * math.pi * k / max(count - 1, 1)
        nodes.append(node_bytes(1, x + r * math.cos(a), y + r * math.sin(a), math.cos(a), math.sin(a), r * a))
    return nodes


def matrix_record(values, flags=3, extra=b""):
    return reels.chunk(reels.ID_STRUCT, reels.f32(*values) + struct.pack("<I", flags & 0xFFFFFFFF) + extra)


IDENTITY = [1, 0, 0, 0, 1, 0, 0, 0, 1, 12, 34, 0]


def kitstream_seeds(out):
    """Matrix records of every type (other bits set too), struct chunks one
    byte short and longer, rows tiny, huge, parallel or of no length, then
    texture records of every kind."""
    plain = texture_chunk("host0:white.png")[12:]
    for flags in (0, 1, 2, 3, 0xFF000003 - (1 << 32), 0x7FFFFFFC):
        write(out, "matrix_type%08x" % (flags & 0xFFFFFFFF), matrix_record(IDENTITY, flags) + plain)
    write(out, "matrix_short", reels.chunk(reels.ID_STRUCT, reels.f32(*IDENTITY) + b"\3\0\0") + plain)
    write(out, "matrix_longer", matrix_record(IDENTITY, 3, b"\0" * 9) + plain)
    for name, rows in [("tiny", [2e-40, 1e-41, 0, 1e-43, 3e-40, 0, 7e-44, 4.3e-22, 1.2e-38]),
                       ("huge", [2e35, 1e34, 0, 1e33, 3e36, 0, 0, 5e37, 3e38]),
                       ("parallel", [1, 0, 0, 0, 0, 2, 0, 0, 3]), ("no_at", [1, 0.5, 0, 0, 1, 0, 0, 0, 0]),
                       ("skewed", [2, 0.1, 0, 0.2, 3, 0, 0, 0.5, 4])]:
        write(out, "matrix_" + name, matrix_record(rows + [1, 2, 3], 3) + plain)
    for name, kw in TEXTURES:
        write(out, "texture_" + name, matrix_record(IDENTITY, 1) + texture_chunk(**kw)[12:])


def object_string(text, font_name, x=0.0, y=0.0, length=None, brush=None, wide=False, name_length=None):
    """An object string's record: base (kind 4), text length and height, the
    text and a zero byte, the font name's length, the name and a zero byte,
    a brush chunk."""
    raw = text.encode("utf-16-le") if wide else text.encode() if isinstance(text, str) else text
    name = font_name.encode() if isinstance(font_name, str) else font_name
    body = reels.base(4, x, y) + reels.i32(len(raw) if length is None else length) + reels.f32(20) + raw + b"\0"
    body += reels.i32(len(name) if name_length is None else name_length) + (name + b"\0" if name else b"")
    return body + (brush if brush is not None else reels.solid_brush(255, 255, 0))


def objstring_seeds(out):
    """Texts of every font kind (8-bit, unicode, outline, one that fails, one
    not there, none), texts with a zero byte inside and of odd length in a
    unicode font, font names one below, at and one past the longest (4,096),
    a brush found past another chunk and one missing."""
    for name, font_name in [("text", "text"), ("m3", "m3"), ("badcode", "badcode"), ("absent", "absent"),
                            ("no_font", ""), ("folder", "host0:text")]:
        write(out, "font_" + name, object_string("AB A", font_name, 100, 100))
    write(out, "unicode", object_string("A\u00e9", "m2", 50, 50, wide=True))
    write(out, "unicode_odd", object_string(b"A\0\xe9", "m2", 50, 50))
    write(out, "unicode_high_byte", object_string(b"\0\x01A\0", "m2", 50, 50))
    write(out, "zero_inside", object_string(b"AB\0BA", "text", 50, 50))
    write(out, "empty_text", object_string("", "text"))
    for size in (4095, 4096, 4097):
        write(out, "font_name%d" % size, object_string("AB", "f" * size))
    other = reels.chunk(ID_STRING, b"skipped\0")
    write(out, "brush_after_other", object_string("AB", "text", brush=other + reels.solid_brush(0, 255, 0)))
    write(out, "brush_missing", object_string("AB", "text", brush=other))
    write(out, "length_negative", object_string("AB", "text", length=-1))
    write(out, "text_longest_past", object_string("AB", "text", length=0x100001))
    write(out, "textured", object_string("AB", "text", brush=reels.chunk(reels.ID_BRUSH, brush_payload(
        texture=texture_chunk("host0:odd.png")))))


class Raw:
    """A child of a scene given as its record's bytes."""

    def __init__(self, data):
        self.data = data

    def record(self):
        return self.data


def scene_record(children, reps, kind=1, depth=666):
    """A scene chunk's payload: base, child count, rep count and reps, children."""
    body = reels.i32(len(children)) + reels.i32(len(reps)) + b"".join(reps)
    return reels.base(kind, depth=depth) + body + b"".join(c.record() for c in children)


def scene_seeds(out):
    """Depths drawn in the exchange order, reps shared and left unused, pool
    indices at the last and past it, children of a kind refused, a top that
    is no scene, rep nodes of each tag and of flags with high bits, strings
    of each font kind, pick regions of two sub-paths, colour multipliers and
    offsets of four different channels, counts one past the readers' caps
    (the caps themselves are large seeds)."""
    red = reels.rep(reels.rect_path(0, 0, 40, 40), reels.solid_brush(255, 0, 0))
    green = reels.rep(reels.rect_path(0, 0, 20, 30), reels.solid_brush(0, 255, 0))
    shape = lambda index, x, y, depth: reels.Shape(index, x, y, depth)  # noqa: E731
    nested = reels.Scene([shape(0, 10, 0, 2), shape(1, 20, 0, 2), shape(0, 30, 0, 1)], 200, 50, 3)
    write(out, "depths", scene_record([shape(0, 100, 100, 5), shape(1, 150, 100, 3), nested], [red, green]))
    write(out, "shared_reps", scene_record([shape(0, 0, 0, 1), shape(0, 50, 0, 1), shape(0, 100, 0, 1),
                                            shape(1, 0, 50, 1)], [red, green, red]))
    write(out, "index_last", scene_record([shape(2, 10, 10, 1)], [red, green, red]))
    write(out, "index_past", scene_record([shape(3, 10, 10, 1)], [red, green, red]))
    write(out, "index_negative", scene_record([shape(-1, 10, 10, 1)], [red]))
    write(out, "kind5", scene_record([Raw(reels.base(5) + reels.i32(0))], [red]))
    write(out, "kind0", scene_record([Raw(reels.base(0) + reels.i32(0))], [red]))
    write(out, "top_shape", scene_record([], [], kind=2))
    nodes = reels.i32(1, 4) + reels.i32(0) + reels.i32(4, 0) + reels.rect_path(0, 0, 30, 30) + reels.solid_brush(0, 0, 255)
    nodes += reels.i32(5, 1) + reels.rect_path(5, 5, 10, 10) + reels.solid_brush(255, 255, 255) + reels.i32(-8)
    write(out, "rep_tags", scene_record([shape(0, 60, 60, 1)], [nodes]))
    write(out, "rep_nodes_none", scene_record([shape(0, 60, 60, 1)], [reels.i32(1, 0)]))
    # A node's flags word is kept whole: bits past the fill bit, and the sign.
    high = reels.i32(1, 2) + reels.i32(4, 0x40000101) + reels.rect_path(0, 0, 30, 30) + reels.solid_brush(0, 0, 255)
    high += reels.i32(4, -2) + reels.rect_path(5, 5, 10, 10) + reels.solid_brush(255, 255, 255)
    write(out, "rep_flags_high", scene_record([shape(0, 60, 60, 1)], [high]))
    strings = [Raw(object_string("AB", name, 20 + 60 * n, 200)) for n, name in enumerate(["text", "m3", "absent", ""])]
    strings.append(Raw(object_string("A\u00e9", "m2", 20, 100, wide=True)))
    write(out, "strings", scene_record(strings, []))
    two = reels.chunk(reels.ID_PATH, path_payload(SQUARE, 1 | 2 | 4) + reels.chunk(reels.ID_PATH, path_payload(SQUARE, 3)))
    write(out, "picks", scene_record([Raw(reels.base(3) + two), reels.Pick(0, 0, 5, 5), shape(0, 0, 0, 1)], [red]))
    textured = reels.i32(1, 1) + reels.i32(4, 1) + reels.rect_path(0, 0, 48, 20) + reels.chunk(
        reels.ID_BRUSH, brush_payload(texture=texture_chunk("host0:odd.png", word=0x2201)))
    write(out, "textured_rep", scene_record([shape(0, 300, 100, 1)], [textured]))
    write(out, "empty", scene_record([], []))
    # Colour multipliers and offsets whose four channels differ, on the top
    # scene and on objects of every kind, nested too: a channel read in
    # another's place shows.
    def colours(n):
        return dict(mult=tuple(0.125 * (4 * n + c + 1) for c in range(4)),
                    offs=tuple(8.0 * (4 * n + c) - 20 for c in range(4)))

    def coloured(kind, n, rest, x=0.0, y=0.0):
        return Raw(reels.base(kind, x, y, depth=n, **colours(n)) + rest)
    string = object_string("AB", "text", 20, 200)[len(reels.base(4, 20, 200)):]
    inner = [coloured(2, 6, reels.i32(1)), coloured(3, 7, reels.rect_path(0, 0, 5, 5))]
    children = [coloured(2, 1, reels.i32(0), 100, 100), coloured(3, 2, reels.rect_path(0, 0, 10, 10)),
                coloured(4, 3, string, 20, 200),
                coloured(1, 5, reels.i32(len(inner)) + b"".join(c.record() for c in inner), 200, 50)]
    write(out, "colours", reels.base(1, **colours(0)) + reels.i32(len(children), 2) + red + green +
          b"".join(c.record() for c in children))
    for name, count in [("children", 0), ("reps", 1), ("rep_nodes", 2)]:
        body = reels.base(1)
        body += reels.i32(0x10001 if count == 0 else 1) + reels.i32(0x10001 if count == 1 else 1)
        body += reels.i32(1, 0x10001 if count == 2 else 0)
        write(out, name + "_past", body)
        write(out, name + "_negative", body.replace(reels.i32(0x10001), reels.i32(-1)))
    # Reps past the path reader's runs of 256 nodes: a path of 300 nodes,
    # and a rep of 257 nodes (most of them without a path).
    ring300 = reels.rep(reels.chunk(reels.ID_PATH, path_payload(ring(300, 30, 30, 25), 1 | 2)), reels.solid_brush(0, 128, 255))
    rep257 = reels.i32(1, 257) + b"".join(
        reels.i32(4, 1) + reels.rect_path(k // 8, k // 16, 12, 12) + reels.solid_brush(k & 255, 255, 0) if k % 64 == 0
        else reels.i32(0) for k in range(257))
    write(out, "rep_runs", scene_record([shape(0, 100, 100, 1), shape(1, 200, 100, 2)], [ring300, rep257]))


def scene_large(out):
    """Counts one below and at the readers' caps of 65,536 reps and nodes of
    a rep (65,536 children would take minutes: a scene sorts its children by
    exchanging every pair)."""
    for count in (0xFFFF, 0x10000):
        write(out, "reps%d" % count, reels.base(1) + reels.i32(0) + reels.i32(count) + reels.i32(1, 0) * count)
        write(out, "rep_nodes%d" % count, reels.base(1) + reels.i32(0) + reels.i32(1) + reels.i32(1, count) +
              reels.i32(0) * count)


def objstring_large(out):
    """Texts one below and at the longest (1 MiB)."""
    for length in (0xFFFFF, 0x100000):
        write(out, "text%d" % length, object_string(b"A" * length, "text"))


def frames(records):
    """Key frames of a list: (flags, object, parts bytes) each."""
    return reels.i32(len(records)) + b"".join(reels.i32(f, o) + parts for f, o, parts in records)


def list_chunk(time, records, version=1):
    return reels.chunk(reels.ID_KEYFRAMES, reels.i32(version) + reels.f32(time) + frames(records))


def anim_payload(entries):
    """An animation chunk's payload: the entry count, each entry's time and its list chunk."""
    return reels.i32(len(entries)) + b"".join(reels.f32(t) + chunk for t, chunk in entries)


# Key frames of every part, and of parts with other bits set.
EVERY_PART = [(1, 0, reels.matrix(5, 6)), (2, 1, reels.f32(0.5, 0.25, 0, 1)), (4, 2, reels.f32(0.5, 1, 2, 1)),
              (8, 0, reels.i32(7, 4)), (8, 1, reels.i32(0, 666)), (16, 2, reels.i32(0, 1, 77, 88)),
              (31, 1, reels.matrix(1, 2) + reels.f32(1, 1, 1, 1) + reels.f32(2, 2, 2, 2) + reels.i32(1, 9) +
               reels.i32(2, 0, 5, 6)), (0xFFE0 | 2, 0, reels.f32(0.1, 0.2, 0.3, 0.4)), (0, 1, b""),
              (2, 5, reels.f32(9, 9, 9, 9)), (2, -1, reels.f32(8, 8, 8, 8))]


def anim_seeds(out):
    """Animations of key frames of every part (on objects in and out of the
    scene's directory), times out of order, equal greatest times, a NaN time,
    no entries, lists of no key frames, a list past another chunk, a matrix
    of a version refused, a scene and the animations that move it, morphs
    of objects the directory does not hold, lists ending inside each part,
    show words other than 0 and 1."""
    scene = reels.scene_chunk(reels.Scene([reels.Scene([]), reels.Scene([]), reels.Scene([])]), [])
    parts = list_chunk(0.0, EVERY_PART)
    write(out, "every_part", reels.chunk(reels.ID_ANIM, anim_payload([(0.0, parts), (1.0, list_chunk(1.0, EVERY_PART[3:]))])))
    write(out, "scene_every_part", scene + reels.chunk(reels.ID_ANIM, anim_payload([(0.0, parts), (0.5, parts)])))
    for name, times in [("unsorted", [1.0, 0.5, 2.0, 0.25]), ("equal_last", [0.0, 2.0, 2.0, 1.0]),
                        ("nan_time", [0.0, float("nan"), 1.0])]:
        entries = [(t, list_chunk(t, [(8, n % 3, reels.i32(n & 1, n))])) for n, t in enumerate(times)]
        write(out, "times_" + name, scene + reels.chunk(reels.ID_ANIM, anim_payload(entries)))
    # Show words other than 0 and 1 (any but 0 shows): negative, the least,
    # 2; entries that hide and show each object in turn.
    shows = [[(0, 1), (-1, 2), (-0x80000000, 3)], [(-1, 4), (0, 5), (2, 6)], [(-0x80000000, 0), (-5, 1), (0, 2)]]
    entries = [(t, list_chunk(t, [(8, n, reels.i32(*show)) for n, show in enumerate(row)]))
               for t, row in zip((0.0, 0.5, 1.0), shows)]
    write(out, "show_words", scene + reels.chunk(reels.ID_ANIM, anim_payload(entries)))
    write(out, "no_entries", reels.chunk(reels.ID_ANIM, anim_payload([])))
    write(out, "empty_lists", reels.chunk(reels.ID_ANIM, anim_payload([(0.0, list_chunk(0, [])), (1.0, list_chunk(1, []))])))
    other = reels.chunk(ID_STRING, b"skipped\0")
    write(out, "list_after_other", reels.chunk(reels.ID_ANIM, reels.i32(1) + reels.f32(0.5) + other + list_chunk(0.5, EVERY_PART[:3])))
    old_matrix = versioned(reels.ID_MATRIX, reels.chunk(reels.ID_STRUCT, reels.f32(*IDENTITY) + reels.i32(1)), 0x34FFF)
    write(out, "matrix_too_old", list_chunk(0, [(1, 0, old_matrix)]))
    write(out, "list_alone", list_chunk(0.75, EVERY_PART))
    write(out, "list_short", list_chunk(0.75, EVERY_PART)[:-3])
    # Morphs whose source or target is no object of the scene's directory.
    morphs = [(16, 0, reels.i32(9, 1, 5, 6)), (16, 1, reels.i32(-1, 2, 0, 0)), (16, 2, reels.i32(0, 3, 7, 8))]
    write(out, "morph_absent", scene + reels.chunk(reels.ID_ANIM, anim_payload([(0.0, list_chunk(0, morphs)),
                                                                                (1.0, list_chunk(1, morphs[::-1]))])))
    # Lists that end inside each kind of part.
    for flag, obj, parts in EVERY_PART[:6]:
        write(out, "cut_in_part%d" % flag, list_chunk(0.5, [(flag, obj, parts)])[:-(len(parts) // 2)])


def reel_seeds(out):
    """Reels of labels of every name form (none, none with a negative
    length, a name without its zero byte, a zero byte inside), button
    sections of 0, 32 and 33 slots, message types 16, 17 and -1, nested
    nodes (a child scene of a child scene), nodes naming a parent after
    them, a shape or no child, buttons whose images the first frame sets,
    and cels past the entries."""
    red = reels.rep(reels.rect_path(0, 0, 40, 40), reels.solid_brush(255, 0, 0))
    button = reels.Scene([reels.Scene([reels.Pick(0, 0, 40, 40)]), reels.Shape(0), reels.Shape(0, 5, 5),
                          reels.Shape(0, 9, 9)], 100, 100)
    inner = reels.Scene([reels.Shape(0), reels.Scene([reels.Shape(0, 3, 3)])], 50, 50)
    root = reels.Scene([button, inner, reels.Shape(0, 200, 20)])
    scene = reels.scene_chunk(root, [red])
    entries = [(0.0, [{"object": 0, "show": (1, 2)}]), (0.5, [{"object": 1, "pos": (4, 4)}])]
    active = reels.BTN_ACTIVE | reels.BTN_UP | reels.BTN_DOWN | reels.BTN_OVER
    nodes = [reels.node(-1, -1, entries, [{"buttons": [0, 1, 7, -1]}, {"buttons": [0]}, {"label": 0}]),
             reels.node(0, 1, entries[:1], [{}]), reels.node(1, 1, [], [])]
    labels = [("frame", 2, 1), ("", 0, 0)]
    buttons = [(0, 0, active, [0, -1, 1]), (1, 0, reels.BTN_ACTIVE | reels.BTN_DOWN, []), (1, 2, active, [])]
    whole = reels.reel((0, 0, 480, 272), labels, scene, buttons, [0, 2], [(1, 0, 0, 0), (0, -1, 0, 0), (16, 3, 4, 5),
                                                                           (0, -1, 0, 0)], nodes)
    write(out, "whole", whole)
    body = whole[12:]
    for name, old, new in [("label_unnamed", reels.i32(1) + b"\0", reels.i32(-3)),
                           ("slots0", reels.i32(3, 4, 32), reels.i32(0, 4, 0)),
                           ("slots33", reels.i32(3, 4, 32), reels.i32(0, 4, 33)),
                           ("message17", reels.i32(16, 3, 4, 5), reels.i32(17, 3, 4, 5)),
                           ("message_negative", reels.i32(16, 3, 4, 5), reels.i32(-1, 3, 4, 5)),
                           ("parent_after", reels.i32(1, 1) + reels.chunk(reels.ID_ANIM, b"")[:4],
                            reels.i32(2, 1) + reels.chunk(reels.ID_ANIM, b"")[:4]),
                           ("object_shape", reels.i32(0, 1) + reels.chunk(reels.ID_ANIM, b"")[:4],
                            reels.i32(0, 2) + reels.chunk(reels.ID_ANIM, b"")[:4]),
                           ("object_none", reels.i32(0, 1) + reels.chunk(reels.ID_ANIM, b"")[:4],
                            reels.i32(0, 9) + reels.chunk(reels.ID_ANIM, b"")[:4])]:
        if old in body:
            write(out, name, reels.chunk(reels.ID_REEL, body.replace(old, new, 1)))
    raw_labels = reels.i32(3) + reels.i32(2) + b"ab" + reels.i32(2, 0) + reels.i32(4) + b"a\0b\0" + reels.i32(2, 1)
    raw_labels += reels.i32(0) + reels.i32(0, 0)
    rest = reels.i32(0) + reels.i32(0, 4, 32) + reels.i32(0) + reels.i32(0) + reels.i32(0)
    write(out, "label_names", reels.chunk(reels.ID_REEL, reels.i32(0) + reels.f32(0, 0, 1, 1) + raw_labels + rest))
    # Names about the reader's runs of 256 bytes: ended within a run, at its
    # end, past it without a zero byte, and a zero byte in the second run.
    names = [b"a" * 254 + b"\0", b"b" * 255 + b"\0", b"c" * 257, b"d" * 513, b"e" * 300 + b"\0" + b"f" * 211]
    raw_labels = reels.i32(len(names)) + b"".join(reels.i32(len(n)) + n + reels.i32(2, k) for k, n in enumerate(names))
    write(out, "label_runs", reels.chunk(reels.ID_REEL, reels.i32(0) + reels.f32(0, 0, 1, 1) + raw_labels + rest))
    # Key frames of every part on the root's children and on a nested
    # scene's: colour offsets and multipliers, shows, morphs of objects in
    # and out of the scene's directory and their two words, over entries.
    inner = reels.Scene([reels.Shape(0), reels.Shape(0, 5, 5)], 50, 50)
    scene = reels.scene_chunk(reels.Scene([reels.Shape(0, 10, 10), reels.Shape(0, 60, 10), inner]), [red])
    entries = [(0.0, [{"object": 0, "offs": (0.5, 0.25, 0, -0.5), "mult": (1, 0.5, 0.25, 1)},
                      {"object": 1, "pos": (70, 20), "mult": (0, 1, 0, 0.5), "morph": (0, 1, 7, -8)}]),
               (0.5, [{"object": 2, "offs": (1, 1, 1, 1), "show": (1, 2), "morph": (2, 5, 0, 0)},
                      {"object": 0, "pos": (5, 5), "offs": (-1, 0, 0.1, 0), "mult": (2, 2, 2, 2), "show": (1, 1),
                       "morph": (-1, 0, 1, 2)}]),
               (1.0, [{"object": 1, "morph": (1, 0, 0x7FFFFFFF, -1)}, {"object": 0, "offs": (0, 0, 0, 0)}])]
    inner_entries = [(0.0, [{"object": 1, "offs": (0.2, 0.4, 0.6, 0.8), "mult": (0.5, 0.5, 0.5, 0.5)}]),
                     (0.25, [{"object": 0, "morph": (0, 1, 3, 4), "mult": (1, 0, 1, 0)}])]
    nodes = [reels.node(-1, -1, entries, [{}, {}, {}]), reels.node(0, 2, inner_entries, [{}, {}])]
    write(out, "key_frame_parts", reels.reel((0, 0, 480, 272), [], scene, [], [], [], nodes))


def vag(flags, pitch):
    """A sine of 440 Hz in blocks of the given flags, its header's bytes 8-9
    giving the target the pitch (the target plays at 1 + bytes 8-9)."""
    pcm = [int(round(0.5 * 32767 * math.sin(2 * math.pi * 440 * i / 44100))) for i in range(28 * len(flags))]
    data, h1, h2 = b"", 0, 0
    for n, flag in enumerate(flags):
        filt, shift, nibs, h1, h2 = make_vag.encode_block(pcm[28 * n:28 * n + 28], h1, h2)
        data += make_vag.pack(filt, shift, flag, nibs)
    head = bytearray(make_vag.header(len(data), 44100))
    head[8:10] = struct.pack(">H", pitch - 1)
    return bytes(head) + data


def sas(out):
    """Sines at three pitches, and sounds that loop from blocks flagged
    loop start (bit 2: with the loop bit, several, the last one before an
    end, one that ends, one before a block of flags 7)."""
    once = [0] * 15 + [1]
    for name, pitch in [("base", 0x1000), ("half", 0x800), ("highest", 0x4000)]:
        write(out, "sine_%s.vag" % name, vag(once, pitch))
    # Data ending inside a block; blocks of filters 5 to 15 (played as 0).
    write(out, "partial_block.vag", vag(once, 0x4000)[:-9])
    filters = bytearray(vag([0] * 11 + [1], 0x1000))
    for n in range(11):
        filters[48 + 16 * n] = (5 + n) << 4 | filters[48 + 16 * n] & 15
    write(out, "filters5_15.vag", bytes(filters))
    for name, flags in [("loop_start", [0] * 5 + [4] + [0] * 9 + [1]),
                        ("loop_starts", [0, 0, 4, 0, 2, 2, 6, 2, 2, 3]),
                        ("loop_start_ends", [0, 0, 0, 0, 0, 5]),
                        ("loop_start_stop", [0, 4, 0, 0, 2, 7, 0, 1])]:
        for pitch in (0x1000, 0x4000):
            write(out, "%s_%x.vag" % (name, pitch), vag(flags, pitch))


def psmf_atrac(out):
    """A movie's sound: six ATRAC3plus frames behind their movie headers
    (tools/make_atrac3plus.py), mono, and stereo at every rate index (0 to
    4: 32, 44.1, 48, 88.2 and 96 kHz; 5: none), two frames of the longest
    size (8,192 bytes), frames of a codec word other than the first one's
    and headers of no channels."""
    tone = atrac3plus.DEFAULT_INDEX
    write(out, "mono", atrac3plus.movie_frames(atrac3plus.frames(6, 1, 376, tone), 1, 376))
    for name, rate in [("32k", 0), ("", 1), ("48k", 2), ("88k", 3), ("96k", 4), ("norate", 5)]:
        write(out, "stereo" + ("_" + name if name else ""),
              atrac3plus.movie_frames(atrac3plus.frames(6, 2, 744, tone), 2, 744, rate))
    write(out, "longest_96k", atrac3plus.movie_frames(atrac3plus.frames(2, 2, 8192, tone), 2, 8192, 4))
    # Frames of another codec word than the first frame's (passed over), and
    # headers of channel configuration 0 (no header).
    stereo = atrac3plus.movie_frames(atrac3plus.frames(3, 2, 744, tone), 2, 744)
    mono = atrac3plus.movie_frames(atrac3plus.frames(3, 1, 376, tone), 1, 376)
    write(out, "word_changes", stereo + mono + atrac3plus.movie_frames(atrac3plus.frames(2, 2, 744, tone), 2, 744, 2) +
          stereo)
    no_channels = bytearray(stereo)
    for at in range(0, len(no_channels), 752):
        no_channels[at + 2] &= ~0x1C
    write(out, "channels0", bytes(no_channels) + stereo)


def psmf(out):
    """Movies of one picture a video packet (the pictures of the fixture
    movie silent.pmf, no sound), each packet stamped a picture's time (3003
    ticks) after the one before but every fourth; and the same with the
    first picture unstamped too: the silent units are stamped from the
    first picture's time."""
    with open(os.path.join(FIXTURES, "movies", "silent.pmf"), "rb") as f:
        movie = f.read()
    pack = movie[2048:4096]
    at = 14 + (pack[13] & 7)
    head = pack[:at]
    while pack[at + 3] != 0xE0:  # its video packet, after the system header
        at += 6 + struct.unpack(">H", pack[at + 4:at + 6])[0]
    end = at + 6 + struct.unpack(">H", pack[at + 4:at + 6])[0]
    es = pack[at + 9 + pack[at + 8]:end]
    # Units (from their start codes, the zero byte of a four-byte one with
    # them), a picture from the first unit after a slice to the next such.
    codes = [i for i in range(len(es) - 3) if es[i:i + 3] == b"\0\0\1"]
    starts = [i - (i > 0 and es[i - 1] == 0) for k, i in enumerate(codes) if k == 0 or es[codes[k - 1] + 3] & 0x1F in (1, 5)]
    pictures = [es[a:b] for a, b in zip(starts, starts[1:] + [len(es)])]
    for name, unstamped in [("stamped_each.pmf", lambda n: n % 4 == 3),
                            ("first_unstamped.pmf", lambda n: n == 0 or n % 4 == 3)]:
        packs, current = [], head
        for n, picture in enumerate(pictures):
            header = bytes([0x81, 0x00, 0]) if unstamped(n) else bytes([0x81, 0x80, 5]) + make_psmf.write_pts(45000 + 3003 * n)
            pes = b"\0\0\1\xe0" + struct.pack(">H", len(header) + len(picture)) + header + picture
            room = make_psmf.PACKET - len(current)
            if len(pes) != room and len(pes) > room - 6:
                packs.append(current + b"\0\0\1\xbe" + struct.pack(">H", room - 6) + b"\xff" * (room - 6))
                current = head
            current += pes
        room = make_psmf.PACKET - len(current)
        packs.append(current + (b"\0\0\1\xbe" + struct.pack(">H", room - 6) + b"\xff" * (room - 6) if room else b""))
        stream = b"".join(packs)
        write(out, name, movie[:12] + struct.pack(">I", len(stream)) + movie[16:2048] + stream)


def mpeg_header(out):
    """The head of a movie fixture (tests/fixtures/movies/red.pmf) with its
    stream offset (bytes 8-11, big-endian) and stream size (12-15) at the
    limits: 0, a packet (2,048 bytes) and one byte less and more, the last
    packet below 2^31, 2^31 and the last packet below 2^32."""
    with open(os.path.join(FIXTURES, "movies", "red.pmf"), "rb") as f:
        head = f.read(2048)
    for name, offset, size in [("offset_zero", 0, 2048), ("offset_below_packet", 2047, 2048),
                               ("offset_packet", 2048, 2048), ("offset_odd", 2049, 2048), ("size_odd", 2048, 2049),
                               ("offset_below_2g", 0x7FFFF800, 0), ("offset_2g", 0x80000000, 0),
                               ("offset_last", 0xFFFFF800, 2048), ("size_below_2g", 2048, 0x7FFFF800),
                               ("size_2g", 2048, 0x80000000), ("size_last", 2048, 0xFFFFF800)]:
        write(out, name, head[:8] + struct.pack(">II", offset, size) + head[16:])


SEEDS = [("anim", anim), ("reel", reel_seeds), ("args", args), ("iopath", iopath), ("iochange", iochange), ("eventsfile", eventsfile),
         ("adhoc_session", adhoc_session), ("fat", fat), ("fatcache", fatcache), ("gameprofile", gameprofile),
         ("texture", texture),
         ("kitstream", kitstream), ("path", path), ("font", font), ("objstring", objstring), ("sas", sas),
         ("scene", scene), ("p2p_hello", p2p_hello), ("qdio", qdio), ("savedata_names", savedata_names),
         ("savedata_param", savedata_param),
         ("settings", settings), ("png", png), ("events", events), ("pad", pad), ("adhoc_datagram", adhoc_datagram),
         ("psmf_atrac", psmf_atrac), ("psmf", psmf), ("mpeg_header", mpeg_header)]
# Seeds too large to keep in the project or to mutate: run.sh writes them
# into the build folder and runs each once.
LARGE = [("fat", fat_large), ("gameprofile", gameprofile_large), ("png", png_large), ("scene", scene_large), ("objstring", objstring_large),
         ("font", font_large), ("savedata_param", savedata_param_large)]


def main():
    answerHelp(__doc__)
    args = sys.argv[1:]
    large = args[:1] == ["--large"]
    if large:
        args = args[1:]
    out = args[0] if args else os.path.join(root, "fuzz", "corpus")
    for name, make in LARGE if large else SEEDS:
        make(os.path.join(out, name))


if __name__ == "__main__":
    main()
