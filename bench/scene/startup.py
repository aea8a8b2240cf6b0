# A whole frame drawn through the script interface: one full-screen
# background, 200 moving 32 x 32 sprites and 10 labels (when the engine has
# them and the game has a font), cleared, drawn and shown from a Python
# loop. Prints milliseconds per frame.
import sys
import time

import vantor

SPRITES = 200
LABELS = 10
FRAMES = 300


def makeLabels():
    if not hasattr(vantor, "Label"):
        return []
    labels = []
    for i in range(LABELS):
        try:
            label = vantor.Label("hud")
        except IOError:
            return []
        label.text = "SCORE: %d0123456789" % i
        label.setPosition(120.0, 20.0 + 24.0 * i)
        labels.append(label)
    return labels


def main():
    frames = int(sys.argv[1]) if len(sys.argv) > 1 else FRAMES
    background = vantor.Image("data/background.png")
    background.setPosition(240.0, 136.0)
    sprites = []
    for i in range(SPRITES):
        sprite = vantor.Image("data/ship.png")
        sprites.append([sprite, float(16 + (i * 37) % 448), float(16 + (i * 53) % 240),
                        (i % 7) - 3.0, (i % 5) - 2.0])
    labels = makeLabels()
    for frame in range(frames + 10):
        if frame == 10:  # the first frames warm up
            start = time.perf_counter()
        vantor.clear()
        vantor.render(background)
        for s in sprites:
            s[1] += s[3]
            s[2] += s[4]
            if s[1] < 16.0 or s[1] > 464.0:
                s[3] = -s[3]
            if s[2] < 16.0 or s[2] > 256.0:
                s[4] = -s[4]
            s[0].setPosition(s[1], s[2])
            vantor.render(s[0])
        for label in labels:
            vantor.render(label)
        vantor.flip()
    elapsed = time.perf_counter() - start
    print("script scene (1 background, %d sprites, %d labels): %.3f ms per frame over %d frames"
          % (SPRITES, len(labels), elapsed * 1000.0 / frames, frames))
    return 0
