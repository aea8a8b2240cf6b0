# The engine's other threads (mixer, callback thread, loader, clock) beside
# the engine thread, which runs the script and draws; no sound plays.
#
# - cpu: over frames of about 1 ms and about 20 ms of the engine thread's
#   processor time (sprites drawn and shown), the other threads' processor
#   time a frame (the process's less the engine thread's);
# - empty N: the wall time of N empty frames (clear and flip), per frame;
# - waits: the wall time of waits in Python on the main thread for threads
#   that sleep on the console's clock.
import sys
import time

import vantor


def spriteFrame(count):
    sprites = []
    for i in range(count):
        sprite = vantor.Image("data/ship.png")
        sprite.setPosition(float(16 + (i * 37) % 448), float(16 + (i * 53) % 240))
        sprites.append(sprite)
    render = vantor.render

    def frame():
        vantor.clear()
        for sprite in sprites:
            render(sprite)
        vantor.flip()
    return frame


def measure(frame, frames):
    """Processor seconds a frame: (engine thread, other threads)."""
    frame()
    engine, process = time.thread_time(), time.process_time()
    for _ in range(frames):
        frame()
    engine = time.thread_time() - engine
    return engine / frames, (time.process_time() - process - engine) / frames


def spritesFor(seconds):
    """About how many sprites make a frame of `seconds` of engine time."""
    count = 200
    for _ in range(4):
        engine, _ = measure(spriteFrame(count), 10)
        count = max(1, int(count * seconds / max(engine, 1e-6)))
    return count


def cpu(mode):
    for target, frames in ((0.001, 300), (0.020, 60)):
        count = spritesFor(target)
        engine, others = measure(spriteFrame(count), frames)
        print("threads (%s, %d sprites): engine thread %.3f ms a frame, other threads %.3f ms (%.1f %% of it)"
              % (mode, count, engine * 1e3, others * 1e3, 100.0 * others / engine))


def empty(frames):
    clear, flip = vantor.clear, vantor.flip
    for _ in range(100):
        clear()
        flip()
    start = time.perf_counter()
    for _ in range(frames):
        clear()
        flip()
    print("threads: empty frame %.2f us" % ((time.perf_counter() - start) / frames * 1e6))


# (name, each thread's vantor.sleep); the threads are started and joined
# one after the other.
WAITS = (("join of a thread in vantor.sleep(0.1)", [0.1]),
         ("join of a thread in vantor.sleep(1.0)", [1.0]),
         ("five threads in vantor.sleep(0.05) joined in turn", [0.05] * 5))


def waits():
    import threading
    for name, lengths in WAITS:
        start = time.perf_counter()
        for seconds in lengths:
            thread = threading.Thread(target=vantor.sleep, args=(seconds,))
            thread.start()
            thread.join()
        print("threads: wait, %s: %.4f s" % (name, time.perf_counter() - start))


def main():
    if sys.argv[1] == "cpu":
        cpu(sys.argv[2])
    elif sys.argv[1] == "waits":
        waits()
    else:
        empty(int(sys.argv[2]))
    return 0
