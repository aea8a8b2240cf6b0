# The game's entry: vantor calls main() and exits with its result.
#
# Catch the stars: the d-pad or the stick flies the ship over a night sky;
# each star caught adds one to the score shown at the top, while a beacon
# (a 2D animation) near the top of the sky jumps between two places every
# second; music plays and the cross button beeps. The quit key or closing the window
# ends the game, and so does a frame limit: --frames N (0: none; default
# 600, about ten seconds).
import random
import sys

import inputmanager
import vantor

SPEED = 150.0  # pixels per second
REACH = 20.0   # how close the ship must come to catch a star
# What the game reads, loaded into the cache before use; the music is
# streamed from its file, not cached.
DATA = ("data/background.png", "data/ship.png", "data/fonts/hud.met", "data/fonts/hud_page.png",
        "data/reels/beacon.reel", "data/beep.vag")


class StarCatcher(vantor.Application):
    def __init__(self, frames):
        vantor.Application.__init__(self)
        self.limit = frames

    def init(self):
        # The files are queued for the loader thread; each picture, font,
        # animation and sound below waits for its file and is made from memory.
        for path in DATA:
            vantor.loadToCache(path)
        self.background = vantor.Image("data/background.png")
        self.background.setPosition(240.0, 136.0)
        self.background.background = 1
        self.ship = vantor.Image("data/ship.png")
        self.ship.setPosition(240.0, 120.0)
        # The star is the ship's picture, small, turned and tinted.
        self.star = vantor.Image("data/ship.png")
        self.star.scale(0.5, 0.5)
        self.star.color = vantor.Color(120, 220, 255, 255)
        self.label = vantor.Label("hud")
        self.label.color = vantor.Color(255, 255, 255, 255)
        self.label.setPosition(240.0, 258.0)
        self.beacon = vantor.Anim2d("data/reels/beacon.reel")
        self.score = 0
        self.frames = 0
        self.beep = vantor.Sound("data/beep.vag")
        vantor.playMusic("data/music.flac", 0.6)
        self.showScore()
        self.placeStar()

    def shutdown(self):
        # The sound reads its samples from the cache: release it, then
        # unload what was loaded.
        self.beep = None
        for path in DATA:
            vantor.unloadFromCache(path)

    def showScore(self):
        self.label.text = "SCORE: %d" % self.score

    def placeStar(self):
        self.star.setPosition(random.uniform(30.0, 450.0), random.uniform(90.0, 250.0))

    def update(self):
        dt = vantor.getLastFrameDuration()
        dx, dy = vantor.getAnalogAxes()
        if inputmanager.isKeyPressed(inputmanager.LEFT):
            dx = -1.0
        elif inputmanager.isKeyPressed(inputmanager.RIGHT):
            dx = 1.0
        if inputmanager.isKeyPressed(inputmanager.UP):
            dy = 1.0
        elif inputmanager.isKeyPressed(inputmanager.DOWN):
            dy = -1.0
        if inputmanager.keyWentDown(inputmanager.BUTTON_CROSS):
            vantor.playSound(self.beep)
        ship = self.ship
        ship.setPosition(clamp(ship.x + dx * SPEED * dt, 16.0, 464.0), clamp(ship.y + dy * SPEED * dt, 16.0, 256.0))
        self.star.angle = (self.star.angle + 90.0 * dt) % 360.0
        if abs(ship.x - self.star.x) < REACH and abs(ship.y - self.star.y) < REACH:
            self.score += 1
            self.showScore()
            self.placeStar()
        self.beacon.update()

        for drawable in (self.background, self.beacon, self.star, self.ship, self.label):
            vantor.render(drawable)
        self.frames += 1
        if self.frames % 60 == 0:
            print("frame %d: ship at (%d, %d), score %d" % (self.frames, ship.x, ship.y, self.score))
        if vantor.getRebootState():
            return False
        return self.limit == 0 or self.frames < self.limit


def clamp(value, low, high):
    return max(low, min(high, value))


def frameLimit(arguments):
    if "--frames" in arguments:
        return int(arguments[arguments.index("--frames") + 1])
    return 600


def main():
    print("Hello from the vantor example game")
    random.seed(7)
    game = StarCatcher(frameLimit(sys.argv))
    game.main()
    print("vantor example: %d frames shown" % game.frames)
    return 0
