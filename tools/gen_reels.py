#!/usr/bin/env python3
"""Writes the Reel animation fixtures of tests/fixtures/reels/. A game's own
reels: tools/make_reel.py (its --help says how, and what the engine does
with a reel).

Each reel is described below as plain Python data (scenes, shapes, key frames,
cels, labels, buttons, messages) and packed with `struct` into the toolkit's
chunk format. Nothing here calls the engine, so the files check the engine's
reader independently of its writers.

    python3 tools/gen_reels.py [output-folder]

All numbers are little-endian; "i32" is a signed 32-bit integer, "f32" an
IEEE-754 single.
"""

import os
import struct
import sys
from usage import answerHelp

# ---------------------------------------------------------------- chunks

STAMP = 0x1C020065  # library stamp: version 0x37002, build 0x65

ID_STRUCT = 0x1
ID_MATRIX = 0xD
ID_PATH = 0x1A1
ID_BRUSH = 0x1A2
ID_SCENE = 0x1A5
ID_ANIM = 0x1A9
ID_KEYFRAMES = 0x1B0
ID_REEL = 0x1B1

KIND_SCENE, KIND_SHAPE, KIND_PICK = 1, 2, 3

# Key-frame parts.
KF_MATRIX, KF_OFFS, KF_MULT, KF_SHOW, KF_MORPH = 1, 2, 4, 8, 16

# Message types used by the fixtures.
MSG_END, MSG_PLAY, MSG_STOP, MSG_GOTOFRAME, MSG_FOREIGN = 0, 1, 2, 5, 9

# Button flags.
BTN_ACTIVE, BTN_UP, BTN_DOWN, BTN_OVER = 1, 2, 4, 8
BTN_ENTER, BTN_LEAVE, BTN_PRESS, BTN_RELEASE = 0x10, 0x20, 0x40, 0x80


def i32(*values):
    return struct.pack("<%di" % len(values), *values)


def f32(*values):
    return struct.pack("<%df" % len(values), *values)


def chunk(kind, payload):
    """12-byte header {type, payload length, stamp}, then the payload."""
    return struct.pack("<III", kind, len(payload), STAMP) + payload


def matrix(x=0.0, y=0.0):
    """A translation: chunk 0xD holding a 52-byte struct chunk: right, up, at,
    position (3 f32 each) and the flags word (3: orthonormal)."""
    record = f32(1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, 0) + i32(3)
    return chunk(ID_MATRIX, chunk(ID_STRUCT, record))


# ---------------------------------------------------------------- scene objects

def base(kind, x=0.0, y=0.0, depth=666, mult=(1, 1, 1, 1), offs=(0, 0, 0, 0)):
    """Object base record (44 bytes): i32 version 1, i32 kind, i32 depth,
    4 f32 colour multiplier, 4 f32 colour offset on a 0..255 scale; then the
    modelling matrix chunk."""
    return i32(1, kind, depth) + f32(*mult) + f32(*offs) + matrix(x, y)


def polygon_path(nodes):
    """Path chunk 0x1A1 of one closed flat sub-path through `nodes` as given
    (the engine fills the nodes but the last, taken to repeat the first):
    i32 version 1, i32 node count, u32 flags (1 closed, 2 flat), f32 inset,
    then 24-byte nodes {i32 type (0 move, 1 line), f32 x, y, normal x,
    normal y, distance}."""
    body = b""
    for n, (px, py) in enumerate(nodes):
        body += i32(0 if n == 0 else 1) + f32(px, py, 0, 0, 0)
    return chunk(ID_PATH, i32(1, len(nodes), 3) + f32(0) + body)


def rect_path(x, y, w, h):
    """A w x h rectangle from (x, y), counter-clockwise, its first corner
    repeated."""
    return polygon_path([(x, y), (x + w, y), (x + w, y + h), (x, y + h), (x, y)])


def solid_brush(r, g, b, a=255):
    """Brush chunk 0x1A2 (112 bytes): i32 version 1; four shade records of
    {r, g, b, a (0..255), u, v}: top-left colour, top-right minus top-left,
    bottom-left colour, bottom-right minus bottom-left; u32 flags; f32
    half-width; i32 has-texture (0: no texture chunk follows)."""
    colour = f32(r, g, b, a, 0, 0)
    zero = f32(0, 0, 0, 0, 0, 0)
    return chunk(ID_BRUSH, i32(1) + colour + zero + colour + zero + i32(0) + f32(0.5) + i32(0))


def rep(path, brush, *more):
    """Shape rep: i32 version 1, i32 node count, then per node i32 tag 4
    (node has a path), i32 flags (1 fill), the path and the brush chunks;
    `more` holds further (path, brush) nodes."""
    nodes = [(path, brush)] + list(more)
    return i32(1, len(nodes)) + b"".join(i32(4, 1) + p + b for p, b in nodes)


class Scene:
    """A scene object; children are Scene, Shape or Pick."""

    def __init__(self, children, x=0.0, y=0.0, depth=666):
        self.children, self.x, self.y, self.depth = children, x, y, depth

    def record(self):
        body = i32(len(self.children))
        for child in self.children:
            body += child.record()
        return base(KIND_SCENE, self.x, self.y, self.depth) + body


class Shape:
    """A filled rectangle, drawn from the scene's rep pool entry `rep_index`."""

    def __init__(self, rep_index, x=0.0, y=0.0, depth=666):
        self.rep_index, self.x, self.y, self.depth = rep_index, x, y, depth

    def record(self):
        return base(KIND_SHAPE, self.x, self.y, self.depth) + i32(self.rep_index)


class Pick:
    """A pick region: base record and its path chunk."""

    def __init__(self, x, y, w, h):
        self.path = rect_path(x, y, w, h)

    def record(self):
        return base(KIND_PICK) + self.path


def scene_chunk(root, reps):
    """Top scene chunk 0x1A5: base record, i32 child count, then (top level
    only) i32 rep count and the reps, then the children."""
    body = i32(len(root.children)) + i32(len(reps)) + b"".join(reps)
    for child in root.children:
        body += child.record()
    return chunk(ID_SCENE, base(KIND_SCENE, root.x, root.y, root.depth) + body)


# ---------------------------------------------------------------- animations

def key_frame_list(time, frames):
    """Key-frame list chunk 0x1B0: i32 version 1, f32 list time, i32 count,
    then per key frame i32 flags, i32 object (child index in the node's
    scene) and the parts in flag order: matrix chunk ("pos"); colour offset
    ("offs") 4 f32 (1.0 = 255); multiplier ("mult") 4 f32; show as i32
    visible and i32 depth (8 bytes in the stream); morph 4 i32 (source and
    target object, two words carried)."""
    body = i32(1) + f32(time) + i32(len(frames))
    kinds = [("pos", KF_MATRIX, matrix), ("offs", KF_OFFS, f32), ("mult", KF_MULT, f32), ("show", KF_SHOW, i32),
             ("morph", KF_MORPH, i32)]
    for frame in frames:
        flags, parts = 0, b""
        for key, flag, pack in kinds:
            if key in frame:
                flags |= flag
                parts += pack(*frame[key])
        body += i32(flags, frame["object"]) + parts
    return chunk(ID_KEYFRAMES, body)


def anim_chunk(entries):
    """Animation chunk 0x1A9: i32 entry count, then per entry f32 time and a
    key-frame list chunk."""
    body = i32(len(entries))
    for time, frames in entries:
        body += f32(time) + key_frame_list(time, frames)
    return chunk(ID_ANIM, body)


def node(parent, obj, entries, cels):
    """Anim node: i32 cel count, cels {i32 label, i32 number, i32 button
    count, button indices, i32 actions list}, i32 parent, i32 object, the
    animation chunk."""
    body = i32(len(cels))
    for n, cel in enumerate(cels):
        buttons = cel.get("buttons", [])
        body += i32(cel.get("label", -1), n, len(buttons), *buttons) + i32(cel.get("actions", -1))
    return body + i32(parent, obj) + anim_chunk(entries)


def reel(bbox, labels, scene, buttons, lists, messages, nodes):
    """Reel chunk 0x1B1: i32 header word, 4 f32 bounding box; labels (i32
    count; per label i32 name length with its zero byte, the name, i32 kind,
    i32 value); i32 scene size and the scene chunk; buttons (i32 count, i32 4,
    i32 slots 32; per button i32 label, object, flags and 32 action lists);
    message lists (i32 count, start indices); messages (i32 count, 4 i32 each:
    type, target label or -1, two parameters); anim nodes (i32 count, nodes)."""
    body = i32(0) + f32(*bbox)
    body += i32(len(labels))
    for name, kind, value in labels:
        raw = name.encode() + b"\0"
        body += i32(len(raw)) + raw + i32(kind, value)
    body += i32(len(scene)) + scene
    body += i32(len(buttons), 4, 32)
    for label, obj, flags, actions in buttons:
        body += i32(label, obj, flags) + i32(*(actions + [-1] * (32 - len(actions))))
    body += i32(len(lists), *lists)
    body += i32(len(messages))
    for m in messages:
        body += i32(*m)
    body += i32(len(nodes)) + b"".join(nodes)
    return chunk(ID_REEL, body)


# ---------------------------------------------------------------- the fixtures

def red_rect():
    """A 40 x 40 red square (child 0 of the root) keyed at x = 100 at t = 0 and
    x = 300 at t = 1 (y = 100 both); an empty key-frame list at t = 2 holds it
    there for a second before the animation loops."""
    reps = [rep(rect_path(0, 0, 40, 40), solid_brush(255, 0, 0))]
    root = Scene([Shape(0, 100, 100)])
    entries = [(0.0, [{"object": 0, "pos": (100, 100)}]),
               (1.0, [{"object": 0, "pos": (300, 100)}]),
               (2.0, [])]
    return reel((0, 0, 480, 272), [], scene_chunk(root, reps), [], [], [],
                [node(-1, -1, entries, [{}, {}, {}])])


def nested_stop():
    """Root child 0 is a nested scene holding a blue square. The root node
    shows the nested scene at its frame 0 and has a second frame at t = 2.
    Node 1 (parent 0, object 0) moves the square over three frames 0.5 s
    apart; its last cel runs list 0, which stops it. Label "spin" (kind 2,
    frame label) names frame 0; label "inner" (kind 1) names node 1."""
    reps = [rep(rect_path(0, 0, 20, 20), solid_brush(0, 0, 255))]
    inner = Scene([Shape(0, 0, 0)], 200, 120)
    root = Scene([inner])
    root_entries = [(0.0, [{"object": 0, "show": (1, 1)}]), (2.0, [])]
    inner_entries = [(0.0, [{"object": 0, "pos": (0, 0)}]),
                     (0.5, [{"object": 0, "pos": (20, 0)}]),
                     (1.0, [{"object": 0, "pos": (40, 0)}])]
    messages = [(MSG_STOP, -1, 0, 0), (MSG_END, -1, -1, -1)]
    return reel((0, 0, 480, 272), [("spin", 2, 0), ("inner", 1, 1)], scene_chunk(root, reps), [], [0], messages,
                [node(-1, -1, root_entries, [{"label": 0}, {}]),
                 node(0, 0, inner_entries, [{}, {}, {"actions": 0}])])


def button():
    """Root child 0 is a button scene at (200, 100): child 0 the hit area (a
    scene with one 80 x 40 pick region), then the up (grey), down (dark grey)
    and over (white) images. Button 0 (label 0 "play", object 0) is active,
    has the three images and declares enter, leave, press and release; each
    runs a list of one foreign message (type 9) whose first parameter is the
    transition bit, so that a handler can see which ran."""
    reps = [rep(rect_path(0, 0, 80, 40), solid_brush(128, 128, 128)),
            rep(rect_path(0, 0, 80, 40), solid_brush(64, 64, 64)),
            rep(rect_path(0, 0, 80, 40), solid_brush(255, 255, 255))]
    hit = Scene([Pick(0, 0, 80, 40)])
    knob = Scene([hit, Shape(0), Shape(1), Shape(2)], 200, 100)
    root = Scene([knob])
    messages = []
    lists = []
    for bit in (BTN_ENTER, BTN_LEAVE, BTN_PRESS, BTN_RELEASE):
        lists.append(len(messages))
        messages += [(MSG_FOREIGN, -1, bit, 0), (MSG_END, -1, -1, -1)]
    flags = BTN_ACTIVE | BTN_UP | BTN_DOWN | BTN_OVER | BTN_ENTER | BTN_LEAVE | BTN_PRESS | BTN_RELEASE
    return reel((0, 0, 480, 272), [("play", 3, 0)], scene_chunk(root, reps),
                [(0, 0, flags, [0, 1, 2, 3])], lists, messages,
                [node(-1, -1, [(0.0, [])], [{"buttons": [0]}])])


def wide_rect():
    """A reel box of 800 x 224 (twice the fitting window's width): a 40 x 40
    green square keyed at (380, 92), the middle of the box, at t = 0 and at
    (100, 92) at t = 1, held there for a second."""
    reps = [rep(rect_path(0, 0, 40, 40), solid_brush(0, 255, 0))]
    root = Scene([Shape(0, 380, 92)])
    entries = [(0.0, [{"object": 0, "pos": (380, 92)}]),
               (1.0, [{"object": 0, "pos": (100, 92)}]),
               (2.0, [])]
    return reel((0, 0, 800, 224), [], scene_chunk(root, reps), [], [], [],
                [node(-1, -1, entries, [{}, {}, {}])])


FIXTURES = {
    "red_rect.reel": red_rect,
    "wide_rect.reel": wide_rect,
    "nested_stop.reel": nested_stop,
    "button.reel": button,
}


def main():
    answerHelp(__doc__)
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "tests", "fixtures", "reels")
    os.makedirs(out, exist_ok=True)
    for name, make in FIXTURES.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(make())


if __name__ == "__main__":
    main()
