# Whole frames drawn through the script interface, as a game writer writes
# them: cleared, drawn and shown from a Python loop. Each scene prints its
# median milliseconds per frame and xP, P being one 480 x 272 x 4 frame copy
# timed in this same run (the memory-bandwidth unit). Times are the engine
# thread's CPU time (it runs the script and draws), so that a loaded machine
# taking the processor away between two clock reads does not count.
#
# - sprites: one full-screen background, N moving 32 x 32 alpha sprites
#   (vantor.Image) and 10 labels, for N = 100, 1,000 and 10,000; then the
#   cost of each extra sprite in P;
# - turned: the same with 200 sprites turned 30 degrees;
# - particles: 10,000 particles under gravity and friction with a life
#   time, emitted again as they die; update and drawing timed apart.
import sys
import time

import vantor

LABELS = 10


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def frameCopy():
    """P in seconds: the median of many copies of one frame."""
    src = bytearray(b"\x11\x22\x33\x44") * (480 * 272)
    dst = bytearray(len(src))
    times = []
    clock = time.thread_time
    for _ in range(2001):
        t0 = clock()
        dst[:] = src
        times.append(clock() - t0)
    return median(times)


def makeLabels():
    labels = []
    for i in range(LABELS):
        label = vantor.Label("hud")
        label.text = "SCORE: %d0123456789" % i
        label.setPosition(120.0, 20.0 + 24.0 * i)
        labels.append(label)
    return labels


def makeSprites(count, angle):
    sprites = []
    for i in range(count):
        sprite = vantor.Image("data/ship.png")
        if angle:
            sprite.angle = angle
        sprites.append([sprite, float(16 + (i * 37) % 448), float(16 + (i * 53) % 240),
                        (i % 7) - 3.0, (i % 5) - 2.0])
    return sprites


def spriteFrames(background, labels, sprites, frames):
    """Median seconds per frame."""
    render = vantor.render
    times = []
    clock = time.thread_time
    for frame in range(frames + 5):  # the first frames warm up
        t0 = clock()
        vantor.clear()
        render(background)
        for s in sprites:
            s[1] += s[3]
            s[2] += s[4]
            if s[1] < 16.0 or s[1] > 464.0:
                s[3] = -s[3]
            if s[2] < 16.0 or s[2] > 256.0:
                s[4] = -s[4]
            s[0].setPosition(s[1], s[2])
            render(s[0])
        for label in labels:
            render(label)
        vantor.flip()
        if frame >= 5:
            times.append(clock() - t0)
    return median(times)


def particleFrames(frames):
    """Median seconds per frame, of the update and of the drawing."""
    count = 10000
    system = vantor.Particles(particlesCount=count, x=240.0, y=200.0)
    emitter = vantor.ParticlesStrategyEmitter(1.0e6, 1.5, 1.0)
    emitter.sizex, emitter.sizey = 400.0, 60.0
    emitter.speedx, emitter.speedy = 30.0, 40.0
    system.strategies.append(vantor.ParticlesStrategyConstantForce(120.0, 0.0, -1.0, 0.0))
    system.strategies.append(vantor.ParticlesStrategyFriction(0.5))
    system.strategies.append(emitter)
    vantor.setFakeFrameDuration(1.0 / 60.0)
    clock = time.thread_time
    frame, update, draw, live = [], [], [], []
    for n in range(frames + 5):
        t0 = clock()
        vantor.clear()
        system.update()
        t1 = clock()
        vantor.render(system)
        t2 = clock()
        vantor.flip()
        vantor.incrementFrame()
        if n >= 5:
            frame.append(clock() - t0)
            update.append(t1 - t0)
            draw.append(t2 - t1)
            live.append(system.activeParticlesCount)
    return median(frame), median(update), median(draw), min(live)


def main():
    p = frameCopy()
    print("script scene: P = %.1f us (one 480 x 272 x 4 frame copy)" % (p * 1e6))
    background = vantor.Image("data/background.png")
    background.setPosition(240.0, 136.0)
    labels = makeLabels()
    perCount = {}
    for count, frames in ((100, 300), (1000, 100), (10000, 20)):
        s = spriteFrames(background, labels, makeSprites(count, 0.0), frames)
        perCount[count] = s
        print("script scene (1 background, %d sprites, %d labels): %.3f ms per frame, %.1f xP"
              % (count, len(labels), s * 1e3, s / p))
    extra = (perCount[10000] - perCount[100]) / 9900
    print("script scene: each extra sprite %.3f us, %.3f xP" % (extra * 1e6, extra / p))
    s = spriteFrames(background, labels, makeSprites(200, 30.0), 200)
    print("script scene (1 background, 200 sprites turned 30 degrees, %d labels): %.3f ms per frame, %.1f xP"
          % (len(labels), s * 1e3, s / p))
    s, update, draw, live = particleFrames(200)
    print("script scene (10,000 particles, gravity, friction, life time; at least %d live): %.3f ms per frame, "
          "%.1f xP; per 1,000 particles: update %.2f xP, drawing %.2f xP"
          % (live, s * 1e3, s / p, update / p / (live / 1000.0), draw / p / (live / 1000.0)))
    # The engine's own after-frame P, to see how much the machine drifted.
    print("script scene: P again = %.1f us" % (frameCopy() * 1e6))
    return 0
