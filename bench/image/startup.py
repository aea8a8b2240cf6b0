# Making images of one cached PNG: the median microseconds per image over
# batches of 1,000, each batch's images kept alive until the batch ends (as
# a level keeps its sprites), printed as "IMAGE US <value>".
import sys
import time

import vantor

BATCH = 1000


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "data/ship.png"
    batches = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    vantor.loadToCacheSync(path)
    Image = vantor.Image
    clock = time.perf_counter
    times = []
    for _ in range(batches + 1):  # the first batch warms up
        t0 = clock()
        images = [Image(path) for _ in range(BATCH)]
        times.append((clock() - t0) / BATCH)
        del images
    times = sorted(times[1:])
    sys.stdout.write("IMAGE US %.3f\n" % (times[len(times) // 2] * 1e6))
    sys.stdout.flush()
    vantor.unloadFromCache(path)
    return 0
