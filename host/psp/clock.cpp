// System time and the waits that depend on it.
//
// The console's clock counts microseconds from start-up. In real time it
// follows the host's monotonic clock. In game time (VANTOR_VBLANK=fast) it
// is a clock of its own that moves only while no console thread runs: when
// every thread created through the kernel waits, and no wait is about to
// end, it jumps to the earliest deadline among the waits. It jumps at once
// while some thread waits for a vertical blank (a frame is done), and at
// the wall clock's pace otherwise (a thread blocked in a call, waiting for
// output, a delay or another thread), so a wait that needs time to pass
// always ends. A run then depends on the game alone, not on how fast the
// machine draws, mixes or decodes.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "pspcontrol/control.h"
#include "psp/psp_internal.h"
#include "sce_kernel.h"

namespace psp::host {
namespace {

using Wall = std::chrono::steady_clock;

constexpr std::uint64_t kNever = ~std::uint64_t(0);
// A deadline waiter looks again at least this often (the pace, the valve).
constexpr auto kLookAgain = std::chrono::milliseconds(10);
// A thread that stays busy this long without waiting is taken for one
// blocked outside the kernel (a host lock, a device): time moves past it,
// unless it is a thread that draws frames.
constexpr auto kStuck = std::chrono::seconds(2);
// Reads of an unchanged clock after which a thread is taken to wait for it
// (a busy wait; far more than a frame makes).
constexpr int kPollReads = 1000;
constexpr std::uint64_t kPollStepUs = 1000;

std::atomic<std::int64_t> machineOffsetUs{0};

// The machine's monotonic clock (its uptime), in microseconds.
std::uint64_t machineUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u +
           static_cast<std::uint64_t>(machineOffsetUs.load());
}

struct Waiter {
    ThreadCtx* thread;  // null: a host thread the kernel never saw
    std::uint64_t deadline;
    bool vblank;
    bool cb;
    ReadyRef ready;
    // When the wait began, on both clocks: at the wall clock's pace the
    // deadline comes as long after the start as it lies after it in time.
    Wall::time_point sinceWall;
    std::uint64_t sinceUs;

    Wall::time_point pacedAt() const {
        return sinceWall + std::chrono::microseconds(deadline > sinceUs ? deadline - sinceUs : 0);
    }
};

struct Clock {
    // Real time: system time = machine time - start.
    std::atomic<std::uint64_t> startUs{machineUs()};
    // Game time; written under the kernel lock.
    std::atomic<std::uint64_t> gameUs{0};
    std::atomic<bool> game{false};
    std::atomic<unsigned> generation{0};
    std::mutex modeMutex;

    // Kernel lock from here on.
    std::vector<Waiter*> waiters;
    int busy = 0;         // counted threads outside a wait
    int busyDrivers = 0;  // of which threads that draw frames
    Wall::time_point activity = Wall::now();
};

Clock& clock() {
    static Clock* c = new Clock;
    return *c;
}

std::uint64_t realUs(const Clock& c) { return machineUs() - c.startUs.load(); }

// Follows VANTOR_VBLANK; a change of mode keeps the time running on. A run
// that starts in game time starts it at 0.
void refreshMode(Clock& c, unsigned generation) {
    std::lock_guard g(c.modeMutex);
    if (c.generation.load() == generation) return;
    const bool game = setting("VANTOR_VBLANK", "realtime") == "fast";
    if (game != c.game.load()) {
        if (game) {
            c.gameUs = c.generation.load() == 0 ? 0 : realUs(c);
        } else {
            c.startUs = machineUs() - c.gameUs.load();
        }
        c.game = game;
    }
    c.generation = generation;
}

void leave(Clock& c, Waiter& w) {
    std::erase(c.waiters, &w);
    if (w.thread && w.thread->counted) {
        w.thread->waiting = false;
        ++c.busy;
        if (w.thread->driver) ++c.busyDrivers;
    }
    c.activity = Wall::now();
}

void join(Clock& c, Waiter& w) {
    c.waiters.push_back(&w);
    if (w.thread && w.thread->counted) {
        w.thread->waiting = true;
        --c.busy;
        if (w.thread->driver) --c.busyDrivers;
    }
    c.activity = Wall::now();
}

bool due(const Waiter& w, std::uint64_t now) {
    return w.ready() || w.deadline <= now || (w.cb && w.thread && !w.thread->pending.empty());
}

// Moves game time to the earliest deadline when nothing else can happen
// first; true when it moved. Kernel lock held.
bool advance(Clock& c) {
    if (!gameTime()) return false;
    const Wall::time_point wall = Wall::now();
    if (c.busy > 0 && (c.busyDrivers > 0 || wall - c.activity < kStuck)) return false;
    const std::uint64_t now = c.gameUs.load();
    const Waiter* first = nullptr;
    bool frame = false;
    for (const Waiter* w : c.waiters) {
        if (due(*w, now)) return false;
        if (w->deadline != kNever && (!first || w->deadline < first->deadline ||
                                      (w->deadline == first->deadline && w->pacedAt() < first->pacedAt()))) {
            first = w;
        }
        frame = frame || w->vblank;
    }
    if (!first || (!frame && wall < first->pacedAt())) return false;
    c.gameUs = first->deadline;
    c.activity = wall;
    kernelCond().notify_all();
    return true;
}

// When a waiter looks again, on the wall clock.
Wall::time_point lookAgain(const Clock& c, const Waiter& w) {
    const Wall::time_point now = Wall::now();
    if (!c.game.load()) {
        const std::uint64_t sys = realUs(c);
        return now + std::chrono::microseconds(w.deadline > sys ? w.deadline - sys : 0);
    }
    return std::max(now, std::min(now + kLookAgain, w.pacedAt()));
}

struct PollState {
    std::uint64_t last = kNever;
    int reads = 0;
};
thread_local PollState poll;

}  // namespace

bool gameTime() {
    Clock& c = clock();
    const unsigned g = settingsGeneration();
    if (c.generation.load() != g) refreshMode(c, g);
    return c.game.load();
}

std::uint64_t systemTimeUs() {
    Clock& c = clock();
    return gameTime() ? c.gameUs.load() : realUs(c);
}

Deadline::Deadline(SceUInt* us) : timeout(us) {
    if (us) {
        forever = false;
        atUs = systemTimeUs() + *us;
    }
}

Deadline Deadline::until(std::uint64_t atUs) {
    Deadline d(nullptr);
    d.forever = false;
    d.atUs = atUs;
    return d;
}

void Deadline::writeBack() const {
    if (!timeout) return;
    const std::uint64_t now = systemTimeUs();
    *timeout = atUs > now ? static_cast<SceUInt>(std::min<std::uint64_t>(atUs - now, 0xFFFFFFFFu)) : 0;
}

int waitCore(KLock& lock, const Deadline& dl, bool cb, bool vblank, ReadyRef ready) {
    Clock& c = clock();
    auto& cv = kernelCond();
    ThreadCtx* self = cb ? currentThreadLocked().get() : currentThreadIfAny();
    if (vblank && self && self->counted && !self->driver) {
        // A thread that waits for frames: time never moves while it runs.
        self->driver = true;
        ++c.busyDrivers;
    }
    Waiter w{self, dl.forever ? kNever : dl.atUs, vblank, cb, ready, Wall::now(), c.gameUs.load()};
    join(c, w);
    struct Leave {
        Clock& c;
        Waiter& w;
        ~Leave() { leave(c, w); }
    } leaving{c, w};
    for (;;) {
        if (ready()) return 0;
        if (cb && !self->pending.empty()) {
            leave(c, w);
            runPendingCallbacks(lock);
            join(c, w);
            continue;
        }
        if (!dl.forever && systemTimeUs() >= dl.atUs) return SCE_KERNEL_ERROR_WAIT_TIMEOUT;
        if (advance(c)) continue;
        if (dl.forever) {
            cv.wait(lock);
        } else {
            cv.wait_until(lock, lookAgain(c, w));
        }
    }
}

void waitUntil(KLock& lock, std::uint64_t atUs, bool vblank) {
    Deadline dl = Deadline::until(atUs);
    waitCore(lock, dl, false, vblank, ReadyRef{[](const void*) { return false; }, nullptr});
}

void clockThreadStarted(ThreadCtx& t) {
    Clock& c = clock();
    t.counted = true;
    t.waiting = false;
    ++c.busy;
    if (t.driver) ++c.busyDrivers;
    c.activity = Wall::now();
}

void clockThreadEnded(ThreadCtx& t) {
    Clock& c = clock();
    if (!t.counted) return;
    t.counted = false;
    if (!t.waiting) {
        --c.busy;
        if (t.driver) --c.busyDrivers;
    }
    c.activity = Wall::now();
    advance(c);
}

std::uint32_t polledClock() {
    const std::uint64_t now = systemTimeUs();
    if (!gameTime()) return static_cast<std::uint32_t>(now);
    if (now != poll.last) {
        poll.last = now;
        poll.reads = 0;
        return static_cast<std::uint32_t>(now);
    }
    if (++poll.reads < kPollReads) return static_cast<std::uint32_t>(now);
    // Read over and over: the thread waits for the clock to move.
    poll.reads = 0;
    KLock lock(kernelMutex());
    waitUntil(lock, now + kPollStepUs, false);
    poll.last = clock().gameUs.load();
    return static_cast<std::uint32_t>(poll.last);
}

}  // namespace psp::host

namespace psp::control {

void setMachineUptime(std::uint64_t uptimeUs) {
    auto& c = psp::host::clock();
    // The machine's clock moves; the console's, counted from start-up, not.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t raw =
        static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
    const std::int64_t before = psp::host::machineOffsetUs.load();
    const std::int64_t after = static_cast<std::int64_t>(uptimeUs) - static_cast<std::int64_t>(raw);
    psp::host::machineOffsetUs = after;
    c.startUs += static_cast<std::uint64_t>(after - before);
}

std::uint64_t machineUptime() { return psp::host::machineUs(); }

}  // namespace psp::control
