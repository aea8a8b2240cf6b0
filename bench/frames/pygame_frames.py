# The frame scenes of frames_bench.py as a pygame program written the way
# pygame is meant to be used: surfaces converted to the screen's format once,
# sprites drawn with one blits() call, fixed text rendered once, particles
# moved and drawn with numpy. Run from the scene folder with Debian's python3
# (python3-pygame, python3-numpy) on SDL's dummy drivers; with MODE window, in
# a SCALED window on the X display DISPLAY names (events pumped each frame);
# with MODE png, each frame also saved with image.save.
#
#   python3 pygame_frames.py SCENE FRAMES [MODE]
#
# The protocol of scenes.py; the seconds are the process's processor time.
import math
import os
import sys
import time

from scenes import PYGAME_SHOTS, shownMode

MODE = shownMode()
os.environ["SDL_VIDEODRIVER"] = "x11" if MODE == "window" else "dummy"
os.environ["SDL_AUDIODRIVER"] = "dummy"
os.environ["PYGAME_HIDE_SUPPORT_PROMPT"] = "1"
import numpy  # noqa: E402
import pygame  # noqa: E402
import pygame.surfarray  # noqa: E402

from scenes import (BACKGROUND_W, EMISSION_RATE, GAME_PARTICLES, GAME_SPRITES, PARTICLES_AT, PARTICLES_BIAS,  # noqa: E402
                    PARTICLES_BOX, PARTICLES_FORCE, PARTICLES_FRICTION, PARTICLES_LIFE, PARTICLES_SPEED, SCORE_AT,
                    SCREEN_H, SCREEN_W, SOUND_EVERY, SPRITE, TEXTS, LEFT, RIGHT, TOP, BOTTOM, movers, scoreText,
                    serve)

# A size whose lines cover about the pixels of vantor's 9-pixel "hud" lines.
FONT_SIZE = 16
DT = 1.0 / 60.0
BLACK = (0, 0, 0)
WHITE = (255, 255, 255)

pygame.display.init()
pygame.font.init()
screen = pygame.display.set_mode((SCREEN_W, SCREEN_H), pygame.SCALED if MODE == "window" else 0, 32)
if MODE == "window" and pygame.display.get_window_size() != (2 * SCREEN_W, 2 * SCREEN_H):
    sys.exit("pygame's SCALED window is %d x %d, not 960 x 544" % pygame.display.get_window_size())
if MODE == "window":
    def flip():
        pygame.event.pump()
        pygame.display.flip()
elif MODE == "png":
    os.makedirs(PYGAME_SHOTS, exist_ok=True)
    saved = [0]

    def flip():
        saved[0] += 1
        pygame.image.save(screen, "%s/frame%06d.png" % (PYGAME_SHOTS, saved[0]))
        pygame.display.flip()
else:
    flip = pygame.display.flip
fill = screen.fill


def background():
    picture = pygame.image.load("data/background.png").convert()
    at = (-(BACKGROUND_W - SCREEN_W) // 2, 0)
    return lambda: screen.blit(picture, at)


def sprites(count):
    """Moves the sprites and draws them; [left, top, dx, dy] a sprite."""
    ship = pygame.image.load("data/ship.png").convert_alpha()
    half = SPRITE // 2
    group = [[x - half, y - half, dx, dy] for x, y, dx, dy in movers(count)]
    left, right, top, bottom = LEFT - half, RIGHT - half, TOP - half, BOTTOM - half
    blits = screen.blits

    def moveAndDraw():
        seq = []
        add = seq.append
        for s in group:
            x = s[0] + s[2]
            y = s[1] + s[3]
            if x < left or x > right:
                s[2] = -s[2]
            if y < top or y > bottom:
                s[3] = -s[3]
            s[0], s[1] = x, y
            add((ship, (x, y)))
        blits(seq, False)
    return moveAndDraw


class Particles:
    """count particles in numpy arrays; dead ones are emitted again."""

    def __init__(self, count):
        self.rng = numpy.random.default_rng(1)
        self.pos = numpy.zeros((count, 2), numpy.float32)
        self.vel = numpy.zeros((count, 2), numpy.float32)
        self.death = numpy.full(count, -1.0)
        self.t = 0.0
        self.base = numpy.array(PARTICLES_AT, numpy.float32)
        self.box = numpy.array(PARTICLES_BOX, numpy.float32)
        self.speed = numpy.array(PARTICLES_SPEED, numpy.float32)
        self.force = numpy.array(PARTICLES_FORCE, numpy.float32) * DT
        # friction as an exact decay of the speed over the frame
        self.keep = math.exp(-PARTICLES_FRICTION * DT)
        self.budget = 0.0
        self.colour = screen.map_rgb(WHITE)

    def update(self):
        self.t += DT
        dead = numpy.flatnonzero(self.death < self.t)
        self.budget += EMISSION_RATE * DT
        owed = int(self.budget)
        self.budget -= owed
        n = min(len(dead), owed)
        if n:
            born = dead[:n]
            self.pos[born] = self.base + self.box * (self.rng.random((n, 2), numpy.float32) - 0.5)
            self.vel[born] = self.speed
            self.death[born] = self.t + PARTICLES_LIFE + (self.rng.random(n) - 0.5) * PARTICLES_BIAS
        vel = self.vel
        vel *= self.keep
        vel += self.force
        self.pos += vel * DT

    def draw(self):
        xy = self.pos.astype(numpy.intp)
        x, y = xy[:, 0], xy[:, 1]
        on = (x >= 0) & (x < SCREEN_W) & (y >= 0) & (y < SCREEN_H) & (self.death >= self.t)
        pixels = pygame.surfarray.pixels2d(screen)
        pixels[x[on], y[on]] = self.colour
        del pixels


def emptyScene():
    def frame():
        fill(BLACK)
        flip()
    return frame


def backgroundScene():
    draw = background()

    def frame():
        draw()
        flip()
    return frame


def spritesScene(count):
    moveAndDraw = sprites(count)

    def frame():
        fill(BLACK)
        moveAndDraw()
        flip()
    return frame


def textScene(kind):
    """Fixed text: each line rendered once, all blitted each frame."""
    lines, place = TEXTS[kind]
    font = pygame.font.Font(None, FONT_SIZE)
    seq = []
    for i, line in enumerate(lines):
        text = font.render(line, True, WHITE).convert_alpha()
        seq.append((text, text.get_rect(center=place(i))))
    blits = screen.blits

    def frame():
        fill(BLACK)
        blits(seq, False)
        flip()
    return frame


def particlesScene(count):
    system = Particles(count)

    def frame():
        fill(BLACK)
        system.update()
        system.draw()
        flip()
    return frame


def gameScene():
    pygame.mixer.init(44100, -16, 2, 512)
    beep = pygame.mixer.Sound("data/beep.wav")
    drawBackground = background()
    moveAndDraw = sprites(GAME_SPRITES)
    system = Particles(GAME_PARTICLES)
    font = pygame.font.Font(None, FONT_SIZE)
    count = [0]

    def frame():
        n = count[0] = count[0] + 1
        drawBackground()
        system.update()
        system.draw()
        moveAndDraw()
        score = font.render(scoreText(n), True, WHITE)
        screen.blit(score, score.get_rect(center=SCORE_AT))
        if n % SOUND_EVERY == 0:
            beep.play()
        flip()
    return frame


def jsonGameScene():
    import json  # noqa: F401
    return gameScene()


if __name__ == "__main__":
    sys.exit(serve(sys.modules[__name__], time.process_time))
