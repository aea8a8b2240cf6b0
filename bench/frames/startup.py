# The frame scenes of frames_bench.py, drawn by vantor from a script as a
# game writer writes them (cleared, drawn and shown from a Python loop).
#
#   vantor SCENE FRAMES [MODE]
#
# The protocol of scenes.py; the seconds are the engine thread's processor
# time (the thread that runs the script and draws), or the whole process's
# when the frames are shown in a window or saved (MODE window or png, with
# VANTOR_VIDEO=sdl or VANTOR_FRAMES_DIR set by the bench).
# vantor's y runs upwards: its frames are pygame's upside down.
import sys
import time

import vantor
from scenes import (EMISSION_RATE, GAME_PARTICLES, GAME_SPRITES, PARTICLES_AT, PARTICLES_BIAS, PARTICLES_BOX,
                    PARTICLES_FORCE, PARTICLES_FRICTION, PARTICLES_LIFE, PARTICLES_SPEED, SCORE_AT, SCREEN_W,
                    SOUND_EVERY, SPRITE_KINDS, TEXTS, LEFT, RIGHT, TOP, BOTTOM, movers, scoreText, serve, shownMode)

DATA = ("data/background.png", "data/ship.png", "data/soft.png", "data/fonts/hud.met", "data/fonts/hud_page.png", "data/beep.vag")
clear, flip, render = vantor.clear, vantor.flip, vantor.render
# Ends a frame of the game clock (an Application's loop does it): the scenes
# that move by game time call it after flip.
tick = vantor.incrementFrame


def background():
    picture = vantor.Image("data/background.png")
    picture.setPosition(SCREEN_W / 2.0, 136.0)
    return picture


def sprites(count, kind="whole"):
    """[image, x, y, dx, dy] a sprite."""
    path, scale, turn = SPRITE_KINDS[kind]
    out = []
    for m in movers(count, kind):
        image = vantor.Image(path)
        if scale != 1.0:
            image.scaleX = image.scaleY = scale
        if turn:
            # turned on vantor's screen as on pygame's
            image.angle = turn
        image.setPosition(m[0], m[1])
        out.append([image] + m)
    return out


def moveAndDraw(group):
    for s in group:
        x = s[1] + s[3]
        y = s[2] + s[4]
        if x < LEFT or x > RIGHT:
            s[3] = -s[3]
        if y < TOP or y > BOTTOM:
            s[4] = -s[4]
        s[1], s[2] = x, y
        s[0].setPosition(x, y)
        render(s[0])


def particles(count):
    system = vantor.Particles(particlesCount=count, x=PARTICLES_AT[0], y=271.0 - PARTICLES_AT[1])
    emitter = vantor.ParticlesStrategyEmitter(EMISSION_RATE, PARTICLES_LIFE, PARTICLES_BIAS)
    emitter.sizex, emitter.sizey = PARTICLES_BOX
    emitter.speedx, emitter.speedy = PARTICLES_SPEED[0], -PARTICLES_SPEED[1]
    force = (PARTICLES_FORCE[0] ** 2 + PARTICLES_FORCE[1] ** 2) ** 0.5
    system.strategies.append(vantor.ParticlesStrategyConstantForce(
        force, PARTICLES_FORCE[0] / force, -PARTICLES_FORCE[1] / force, 0.0))
    system.strategies.append(vantor.ParticlesStrategyFriction(PARTICLES_FRICTION))
    system.strategies.append(emitter)
    return system


def emptyScene():
    def frame():
        clear()
        flip()
    return frame


def backgroundScene():
    picture = background()

    def frame():
        clear()
        render(picture)
        flip()
    return frame


def spritesScene(count, kind="whole"):
    group = sprites(count, kind)

    def frame():
        clear()
        moveAndDraw(group)
        flip()
    return frame


def textScene(kind):
    """Fixed text: a label a line, all drawn each frame."""
    lines, place = TEXTS[kind]
    out = []
    for i, line in enumerate(lines):
        label = vantor.Label("hud")
        label.text = line
        x, y = place(i)
        label.setPosition(float(x), 271.0 - y)
        out.append(label)

    def frame():
        clear()
        for label in out:
            render(label)
        flip()
    return frame


def particlesScene(count):
    system = particles(count)

    def frame():
        clear()
        system.update()
        render(system)
        flip()
        tick()
    return frame


def gameScene():
    picture = background()
    group = sprites(GAME_SPRITES)
    system = particles(GAME_PARTICLES)
    score = vantor.Label("hud")
    score.setPosition(float(SCORE_AT[0]), 271.0 - SCORE_AT[1])
    beep = vantor.Sound("data/beep.vag")
    count = [0]

    def frame():
        n = count[0] = count[0] + 1
        clear()
        render(picture)
        system.update()
        render(system)
        moveAndDraw(group)
        score.text = scoreText(n)
        render(score)
        if n % SOUND_EVERY == 0:
            vantor.playSound(beep)
        flip()
        tick()
    return frame


def jsonGameScene():
    import json  # noqa: F401
    return gameScene()


def main():
    for path in DATA:
        vantor.loadToCacheSync(path)
    status = serve(sys.modules[__name__], time.thread_time if shownMode() == "headless" else time.process_time)
    for path in DATA:
        vantor.unloadFromCache(path)
    return status
