# A game without music or movie that draws one frame (a background, a
# sprite, a label), says so and ends: what start-up costs such a game.
import sys

import vantor


def main():
    background = vantor.Image("data/background.png")
    background.setPosition(240.0, 136.0)
    ship = vantor.Image("data/ship.png")
    ship.setPosition(240.0, 120.0)
    label = vantor.Label("hud")
    label.text = "SCORE: 0"
    label.setPosition(240.0, 258.0)
    vantor.clear()
    for drawable in (background, ship, label):
        vantor.render(drawable)
    vantor.flip()
    sys.stdout.write("FIRST FRAME SHOWN\n")
    sys.stdout.flush()
    return 0
