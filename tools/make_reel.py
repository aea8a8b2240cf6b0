#!/usr/bin/env python3
"""Writes a game's 2D animation (a Reel file, ".reel") for vantor.Anim2d.

Use it from a script of your own, with the tools folder on PYTHONPATH:

    PYTHONPATH=tools python3 mygame_reels.py

    # mygame_reels.py
    from make_reel import Reel

    reel = Reel(400, 224, seconds=2.0)      # the box (w x h) and the loop
    ship = reel.shape([([(0, 0), (40, 10), (0, 20)], (255, 200, 0))],
                      x=20, y=-120)          # shape 0: one yellow triangle
    for step in range(60):                   # one second of 60 steps
        reel.key(step / 60.0, ship, x=20 + 5 * step)
    reel.key(1.0, ship, visible=False)       # gone for the second second
    reel.save("mygame/data/reels/ship.reel")

and in the game: anim = vantor.Anim2d("data/reels/ship.reel"), then in each
frame anim.update() and vantor.render(anim). There the triangle's corner
(0, 0) starts 20 pixels from the screen's left and 168 from its top (see
below), moves 5 pixels right a frame for a second, is hidden for a second,
and so on.

Reel(width=400, height=224, seconds=1.0)
    width x height is the reel's box, fitted into the screen (below);
    seconds is the loop: at that time the animation starts again from 0.
reel.shape(polygons, x=0, y=0, depth=None) -> the shape's number (0, 1, ...)
    polygons: a list of (outline, colour); an outline is a list of (x, y)
    corners around the shape's own origin, a colour (r, g, b) or (r, g, b, a)
    in 0..255 (alpha blends). The shape starts at (x, y). A larger depth is
    drawn over a smaller one (default: the shape's number, so each shape
    covers those made before it); a shape's later polygons cover its earlier
    ones.
reel.key(time, shape, x=None, y=None, visible=None, tint=None)
    at `time` seconds (0 <= time < seconds) sets what it names of the shape:
    its place (an x or y left out stays as it was), whether it is drawn,
    its colour multiplier tint = (r, g, b, a) in 0..1 (its alpha blends).
reel.data() -> the file's bytes; reel.save(path) writes them (and makes the
    folder).

What the engine does (each rule checked by drawing with it, headless):
- Key frames hold, they do not blend: what a key sets stays from its time
  until a later key sets it again, then jumps. A smooth move needs a key at
  every step (a key every 1/60 s moves it once a frame), as above.
- What a key set also stays across the loop. This tool writes at time 0,
  for every shape a key moves, hides or tints, its starting place,
  visibility and tint (unless a key at 0 gives them), so each loop starts
  alike. Keys at time 0 show from the first anim.update() on: before it,
  shapes are drawn as shape() placed them.
- The engine loops at the time of the reel's last key-frame list, whose own
  settings are never shown: this tool ends every reel on an empty list at
  `seconds`.
- Reel y grows upwards, as on the screen. The box's top-left corner is the
  reel's (0, 0): the box holds x from 0 to width and y from -height to 0,
  so shapes inside it have negative y.
- Where it lands: Anim2d fits the box into a window of 400 x 224 pixels at
  scale s = min(400 / width, 224 / height), centred; the window's top-left
  corner is the screen's column 0, row 48 (rows counted from the top). A
  reel point (x, y) lands on column s * x + (400 - s * width) / 2 and, in
  the screen coordinates of pictures and labels (origin bottom-left, y up),
  at y = (224 + s * height) / 2 + s * y. With a 400 x 224 box: column x,
  row 48 - y from the top. Nothing is cut at the box or the window: a shape
  outside them is drawn where it lands. The Anim2d's depth z changes none
  of this.
- An Anim2d has no x or y: it moves only when drawn through a camera,
  vantor.render(anim, vantor.Camera(0, 0, 0, dx, dy, 0)), which moves it
  dx * 240 / z pixels left and dy * 240 / z pixels down (z the Anim2d's
  depth, 1.0 by default: there a dx of 1 is 240 pixels). To show it p pixels
  right and q up: dx = -p * z / 240, dy = -q * z / 240.
- An outline in the file runs counter-clockwise (y up) and repeats its
  first corner at its end (the engine fills the nodes but the last). This
  tool does both: it reverses a clockwise outline and adds the closing
  corner. In a file made otherwise, a triangle draws either way round, but an
  outline of four or more corners given clockwise draws nothing (convex) or
  wrong triangles (concave), one that does not end on its first corner loses
  its last corner, and one that crosses itself draws wrong triangles; the
  engine names each such outline in one log line as it reads the reel:
  "TARNEL WARNING: Anim2d: data/reels/x.reel: tk2d: shape rep N, node K:
  the filled outline of ... runs clockwise (y up); ..." (rep N is this
  tool's shape N, node K its polygon K). The tool refuses an outline of
  fewer than three corners, of no area, or whose edges cross or touch.

The file's layout is in tools/gen_reels.py, whose packer this tool uses.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_reels import (Scene, Shape, anim_chunk, node, polygon_path, reel as reel_chunk, rep,  # noqa: E402
                       scene_chunk, solid_brush)
from usage import answerHelp  # noqa: E402


def _area(corners):
    """Twice the signed area (positive: counter-clockwise, y up)."""
    n = len(corners)
    return sum(corners[i][0] * corners[(i + 1) % n][1] - corners[(i + 1) % n][0] * corners[i][1] for i in range(n))


def _cross(o, a, b):
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])


def _meet(p, q, r, s):
    """Whether the segments p-q and r-s share a point."""
    d1, d2, d3, d4 = _cross(r, s, p), _cross(r, s, q), _cross(p, q, r), _cross(p, q, s)
    if ((d1 > 0) != (d2 > 0) and d1 and d2) and ((d3 > 0) != (d4 > 0) and d3 and d4):
        return True

    def on(a, b, c):  # c on the segment a-b, the three in a line
        return _cross(a, b, c) == 0 and min(a[0], b[0]) <= c[0] <= max(a[0], b[0]) and \
            min(a[1], b[1]) <= c[1] <= max(a[1], b[1])
    return on(r, s, p) or on(r, s, q) or on(p, q, r) or on(p, q, s)


def outline_nodes(outline):
    """The nodes the file holds for an outline: its corners counter-clockwise
    (y up), the first repeated at the end. ValueError for fewer than three
    corners, no area, or edges that cross or touch."""
    corners = [(float(x), float(y)) for x, y in outline]
    if len(corners) > 1 and corners[-1] == corners[0]:
        corners.pop()
    if len(corners) < 3:
        raise ValueError("an outline needs three corners or more, not %d" % len(corners))
    n = len(corners)
    for i in range(n):
        for j in range(i + 1, n):
            if j == i + 1 or (i == 0 and j == n - 1):
                continue
            if _meet(corners[i], corners[(i + 1) % n], corners[j], corners[(j + 1) % n]):
                raise ValueError("the outline's edges %d and %d cross or touch" % (i, j))
    area = _area(corners)
    if area == 0:
        raise ValueError("the outline %r has no area" % (outline,))
    if area < 0:
        corners = corners[:1] + corners[:0:-1]
    return corners + corners[:1]


class Reel:
    """A reel of flat shapes in one scene, moved by key frames (see the
    module's help)."""

    def __init__(self, width=400, height=224, seconds=1.0):
        if not (width > 0 and height > 0 and seconds > 0):
            raise ValueError("the box and the loop must be greater than 0")
        self.width, self.height, self.seconds = float(width), float(height), float(seconds)
        self.shapes = []  # (rep bytes, x, y, depth)
        self.keys = {}    # (time, shape) -> {part: value}

    def shape(self, polygons, x=0.0, y=0.0, depth=None):
        if not polygons:
            raise ValueError("a shape needs a polygon")
        nodes = []
        for outline, colour in polygons:
            rgba = tuple(colour) + (255,) * (len(colour) == 3)
            if len(rgba) != 4 or not all(0 <= c <= 255 for c in rgba):
                raise ValueError("a colour is (r, g, b) or (r, g, b, a) in 0..255, not %r" % (colour,))
            nodes.append((polygon_path(outline_nodes(outline)), solid_brush(*rgba)))
        number = len(self.shapes)
        self.shapes.append((rep(*nodes[0], *nodes[1:]), float(x), float(y), number if depth is None else int(depth)))
        return number

    def key(self, time, shape, x=None, y=None, visible=None, tint=None):
        if not 0 <= time < self.seconds:
            raise ValueError("a key's time is from 0 to the loop's %g s, not %r" % (self.seconds, time))
        if not 0 <= shape < len(self.shapes):
            raise ValueError("no shape %r" % (shape,))
        if tint is not None and (len(tint) != 4 or not all(0 <= t <= 1 for t in tint)):
            raise ValueError("a tint is (r, g, b, a) in 0..1, not %r" % (tint,))
        parts = self.keys.setdefault((float(time), shape), {})
        for name, value in (("x", x), ("y", y), ("visible", visible), ("tint", tint)):
            if value is not None:
                parts[name] = value

    def _lists(self):
        """The key-frame lists: (time, records), the first at 0 and an empty
        one at the loop's end."""
        keyed = {}
        for (_, shape), parts in self.keys.items():
            keyed.setdefault(shape, set()).update("pos" if p in ("x", "y") else p for p in parts)
        state = {s: {"x": self.shapes[s][1], "y": self.shapes[s][2], "visible": True, "tint": (1, 1, 1, 1)}
                 for s in keyed}
        lists = []
        for time in sorted({0.0} | {t for t, _ in self.keys}):
            records = []
            for shape in sorted(keyed):
                parts = self.keys.get((time, shape), {})
                wanted = keyed[shape] if time == 0.0 else {"pos" if p in ("x", "y") else p for p in parts}
                if not wanted:
                    continue
                state[shape].update(parts)
                now = state[shape]
                record = {"object": shape}
                if "pos" in wanted:
                    record["pos"] = (now["x"], now["y"])
                if "tint" in wanted:
                    record["mult"] = tuple(now["tint"])
                if "visible" in wanted:
                    record["show"] = (1 if now["visible"] else 0, self.shapes[shape][3])
                records.append(record)
            lists.append((time, records))
        return lists + [(self.seconds, [])]

    def data(self):
        root = Scene([Shape(n, x, y, depth) for n, (_, x, y, depth) in enumerate(self.shapes)])
        entries = self._lists()
        return reel_chunk((0, 0, self.width, self.height), [], scene_chunk(root, [r for r, _, _, _ in self.shapes]),
                          [], [], [], [node(-1, -1, entries, [{}] * len(entries))])

    def save(self, path):
        folder = os.path.dirname(path)
        if folder:
            os.makedirs(folder, exist_ok=True)
        with open(path, "wb") as f:
            f.write(self.data())


if __name__ == "__main__":
    answerHelp(__doc__)
    sys.stderr.write("make_reel.py is used from a script of yours: --help says how\n")
    sys.exit(2)
