# The game's entry: vantor calls main() and exits with its result.
#
# A square bounces around the screen; the d-pad or the stick pushes it, and
# the cross button beeps over the background music. The
# quit key or closing the window ends the game, and so does a frame limit:
# --frames N (0: none; default 600, about ten seconds).
import sys

import inputmanager
import vantor

SIZE = 16
SPEED = 120.0  # pixels per second


class Square(vantor.Application):
    def __init__(self, frames):
        vantor.Application.__init__(self)
        self.limit = frames

    def init(self):
        self.x, self.y = 240.0, 136.0
        self.vx, self.vy = SPEED, SPEED * 0.75
        self.frames = 0
        # Drawn once the engine has its image type.
        self.image = vantor.Image("data/square.png") if hasattr(vantor, "Image") else None
        self.beep = vantor.Sound("data/beep.vag")
        vantor.playMusic("data/music.flac", 0.6)

    def update(self):
        dt = vantor.getLastFrameDuration()
        ax, ay = vantor.getAnalogAxes()
        if inputmanager.isKeyPressed(inputmanager.LEFT):
            ax = -1.0
        elif inputmanager.isKeyPressed(inputmanager.RIGHT):
            ax = 1.0
        if inputmanager.isKeyPressed(inputmanager.UP):
            ay = 1.0
        elif inputmanager.isKeyPressed(inputmanager.DOWN):
            ay = -1.0
        if inputmanager.keyWentDown(inputmanager.BUTTON_CROSS):
            vantor.playSound(self.beep)
        self.vx += ax * SPEED * dt * 4
        self.vy += ay * SPEED * dt * 4
        self.x, self.vx = bounce(self.x + self.vx * dt, self.vx, 480)
        self.y, self.vy = bounce(self.y + self.vy * dt, self.vy, 272)
        if self.image is not None:
            self.image.setPosition(self.x, self.y)
            vantor.render(self.image)
        self.frames += 1
        if self.frames % 60 == 0:
            print("frame %d: square at (%d, %d)" % (self.frames, self.x, self.y))
        if vantor.getRebootState():
            return False
        return self.limit == 0 or self.frames < self.limit


def bounce(position, speed, extent):
    half = SIZE / 2.0
    if position < half:
        return half, abs(speed)
    if position > extent - half:
        return extent - half, -abs(speed)
    return position, speed


def frameLimit(arguments):
    if "--frames" in arguments:
        return int(arguments[arguments.index("--frames") + 1])
    return 600


def main():
    print("Hello from the vantor example game")
    game = Square(frameLimit(sys.argv))
    game.main()
    print("vantor example: %d frames shown" % game.frames)
    return 0
