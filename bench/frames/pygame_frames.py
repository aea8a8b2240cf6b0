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
                    SCREEN_H, SCREEN_W, SOUND_EVERY, SPRITE, SPRITE_KINDS, TEXTS, LEFT, RIGHT, TOP, BOTTOM, movers, scoreText,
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


def sprites(count, kind="whole"):
    """Moves the sprites and draws them; [left, top, dx, dy] a sprite. A
    scaled or turned picture is made once, at load."""
    path, scale, turn = SPRITE_KINDS[kind]
    ship = pygame.image.load(path).convert_alpha()
    if scale != 1.0 or turn:
        ship = pygame.transform.rotozoom(ship, turn, scale).convert_alpha()
    half = ship.get_width() // 2
    group = [[x - half, y - half, dx, dy] for x, y, dx, dy in movers(count, kind)]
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
    """count particles in flat numpy arrays, as a numpy user writes them;
    dead ones are emitted again."""

    def __init__(self, count):
        f32 = numpy.float32
        self.rng = numpy.random.default_rng(1)
        self.x, self.y = numpy.zeros(count, f32), numpy.zeros(count, f32)
        self.vx, self.vy = numpy.zeros(count, f32), numpy.zeros(count, f32)
        self.death = numpy.full(count, -1.0, f32)
        self.t = f32(0.0)
        # friction as an exact decay of the speed over the frame
        self.keep = f32(math.exp(-PARTICLES_FRICTION * DT))
        self.fx, self.fy = f32(PARTICLES_FORCE[0] * DT), f32(PARTICLES_FORCE[1] * DT)
        self.dt = f32(DT)
        self.budget = 0.0
        self.colour = screen.map_rgb(WHITE)

    def update(self):
        self.t += self.dt
        dead = numpy.flatnonzero(self.death < self.t)
        self.budget += EMISSION_RATE * DT
        owed = int(self.budget)
        self.budget -= owed
        n = min(len(dead), owed)
        if n:
            born = dead[:n]
            random = self.rng.random
            self.x[born] = PARTICLES_AT[0] + PARTICLES_BOX[0] * (random(n, numpy.float32) - 0.5)
            self.y[born] = PARTICLES_AT[1] + PARTICLES_BOX[1] * (random(n, numpy.float32) - 0.5)
            self.vx[born] = PARTICLES_SPEED[0]
            self.vy[born] = PARTICLES_SPEED[1]
            self.death[born] = self.t + PARTICLES_LIFE + (random(n, numpy.float32) - 0.5) * PARTICLES_BIAS
        self.vx *= self.keep
        self.vx += self.fx
        self.vy *= self.keep
        self.vy += self.fy
        self.x += self.vx * self.dt
        self.y += self.vy * self.dt

    def draw(self):
        x, y = self.x, self.y
        on = (self.death >= self.t) & (x >= 0) & (x < SCREEN_W) & (y >= 0) & (y < SCREEN_H)
        pixels = pygame.surfarray.pixels2d(screen)
        pixels[x[on].astype(numpy.int32), y[on].astype(numpy.int32)] = self.colour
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


def spritesScene(count, kind="whole"):
    moveAndDraw = sprites(count, kind)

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
