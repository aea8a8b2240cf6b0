// System time and the waits that depend on it.
//
// The console's clock counts microseconds from start-up. In real time it
// follows the host's monotonic clock. In game time (VANTOR_VBLANK=fast) it
// is a clock of its own that moves only while no console thread runs: when
// every thread created through the kernel waits, and no wait is about to
// end, it jumps to the earliest deadline among the waits. It jumps at once
// while some thread waits for a vertical blank (a frame is done), or when
// every thread of the game waits in the kernel: every counted thread, a
// thread that draws frames among them, and every script thread (a thread of
// the interpreter the kernel never saw), but for a thread that sleeps in its
// interpreter on a lock or a condition (a join, a lock, an event), which
// only they can release. Otherwise it moves at the wall clock's pace, so a
// wait that needs time to pass always ends: with no thread that draws
// frames (the game is then left to threads the clock does not see), a
// thread taken for stuck outside the kernel, a script thread that runs or a
// thread in a sleep of the interpreter's own. A run then depends on the
// game alone, not on how fast the machine draws, mixes or decodes: a thread
// that runs, or waits for the processor, holds it however long it takes. A
// thread blocked in its interpreter otherwise counts as waiting once it has
// stayed so, asleep, for a while, and no other thread of the interpreter
// runs: that one acts first.
//
// Every wait sleeps on a condition of its own and is woken only when it is
// over (its object was signalled, a callback came, its deadline was
// reached). The thread whose wait lets the clock move moves it; when only
// the wall clock can (the pace, a thread stuck outside the kernel or
// blocked in an interpreter), the pacer thread tries again at that time.
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "pspcontrol/control.h"
#include "psp/psp_internal.h"
#include "psp_host.h"
#include "sce_kernel.h"

namespace psp::host {
namespace {

using Wall = std::chrono::steady_clock;

constexpr std::uint64_t kNever = ~std::uint64_t(0);
constexpr Wall::time_point kNoTime = Wall::time_point::max();
// A thread that stays busy this long without waiting, asleep outside the
// kernel (a host lock, a device) rather than running, is taken for one
// blocked there: time moves past it, unless it is a thread that draws frames.
// It is looked at from then on, every kLookAgain.
// A thread blocked in its interpreter this long no longer waits on the other
// threads of the interpreter that run.
constexpr auto kStuck = std::chrono::seconds(2);
// A thread blocked in its interpreter counts as waiting once it has been
// seen asleep in it for this long; while it runs, it is looked at this often.
constexpr auto kSettle = std::chrono::milliseconds(10);
constexpr auto kLookAgain = std::chrono::milliseconds(10);
// One blocked while every script thread waits in the kernel is looked at
// this often in that while, until it sleeps on a lock (it is on its way).
constexpr auto kGlance = std::chrono::milliseconds(1);
// ...and uses at most a tenth of the time it is blocked (or, stuck, of the
// time since it was first looked at, at least kSettle).
constexpr std::uint64_t kMostlyAsleep = 10;
// How often the pacer looks for a change between real and game time.
constexpr auto kModeCheck = std::chrono::seconds(1);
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
    bool script;  // on a script thread
    ReadyRef ready;
    // When the wait began, on both clocks: at the wall clock's pace the
    // deadline comes as long after the start as it lies after it in time.
    Wall::time_point sinceWall;
    std::uint64_t sinceUs;
    std::condition_variable wake;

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
    std::vector<ThreadCtx*> interpreters;  // counted threads that run one
    std::vector<ThreadCtx*> threads;       // every counted thread
    // Script threads: threads the kernel never saw that run the interpreter
    // (host ids), and those on their way.
    std::vector<pid_t> scripts;
    int scriptStarts = 0;
    // Waits for the end of the current time (flags set when it is over), in
    // the order they began.
    std::vector<bool*> instantWaits;
    std::size_t scriptWaits = 0;  // script threads in a wait
    // Moves made at the wall clock's pace.
    std::uint64_t pacedMoves = 0;
    // The pacer: when it next tries to move the clock.
    std::condition_variable pacer;
    bool pacerRuns = false;
    Wall::time_point pacerAt = kNoTime;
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

bool due(const Waiter& w, std::uint64_t now) {
    return w.ready() || w.deadline <= now || (w.cb && w.thread && !w.thread->pending.empty());
}

void wakeDue(Clock& c, std::uint64_t now) {
    for (Waiter* w : c.waiters) {
        if (due(*w, now)) w->wake.notify_one();
    }
}

void pace();

void startPacer(Clock& c) {
    if (c.pacerRuns) return;
    c.pacerRuns = true;
    std::thread(pace).detach();
}

// Has the pacer try again at `at` at the latest.
void arm(Clock& c, Wall::time_point at) {
    if (at >= c.pacerAt) return;
    c.pacerAt = at;
    startPacer(c);
    c.pacer.notify_one();
}

// A thread's state letter in /proc ('S' sleeps, waiting for an event; 'R'
// runs or is ready to, 'D' waits for a device), or 0 when it is gone.
char threadState(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[512];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    const char* end = std::strrchr(text, ')');  // the name may hold anything
    return end && end[1] == ' ' ? end[2] : 0;
}

// Whether a thread sleeps (waits for an event) rather than runs or is ready
// to: a thread the machine took the processor from is not blocked.
bool sleeping(const ThreadCtx& t) { return threadState(t.tid) == 'S'; }

// The system call a thread sleeps in, or -1 when it runs, is ready to, or is
// gone.
long sleepsIn(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[32];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return -1;
    text[n] = 0;
    char* end = nullptr;
    const long call = std::strtol(text, &end, 10);
    return end != text ? call : -1;  // "running" when it runs
}

std::uint64_t nsOf(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t cpuNs(const ThreadCtx& t) { return nsOf(t.cpuClock); }

std::uint64_t wallNs(Wall::duration d) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

// Whether a script thread runs or is ready to (or one is on its way).
bool scriptRuns(const Clock& c) {
    if (c.scriptStarts > 0) return true;
    return std::any_of(c.scripts.begin(), c.scripts.end(), [](pid_t tid) {
        const char state = threadState(tid);
        return state == 'R' || state == 'D';
    });
}

// Whether a busy thread that has not waited for kStuck works: it runs or
// waits for the processor or a device, or has used more than a tenth of the
// time since it was first looked at. One that sleeps outside the kernel (a
// host lock) and has mostly slept since is taken for stuck there.
bool works(ThreadCtx& t, Wall::time_point wall) {
    if (t.tid == 0 || !sleeping(t)) return true;
    const std::uint64_t cpu = cpuNs(t);
    if (t.lookedSince == Wall::time_point{}) {
        t.lookedSince = wall;
        t.lookedCpu = cpu;
    }
    return wall - t.lookedSince < kSettle || (cpu - t.lookedCpu) * kMostlyAsleep > wallNs(wall - t.lookedSince);
}

// Whether every script thread waits in the kernel (none on its way).
bool scriptsWait(const Clock& c) { return c.scriptStarts == 0 && c.scriptWaits == c.scripts.size(); }

// Whether a busy thread blocked in its interpreter sleeps there on a lock or
// a condition (a join, a lock, an event, the interpreter's own lock) while
// script threads run and every one of them waits in the kernel: only the end
// of one of their waits (or its own time-out) can release it. If it is
// blocked but not asleep on a lock yet, `retry` gets the time to look again.
bool waitsOnScripts(const Clock& c, const ThreadCtx& t, Wall::time_point wall, Wall::time_point& retry) {
    if (c.scripts.empty() || !scriptsWait(c) || !t.blocked(t.blockedArg)) return false;
    if (sleepsIn(t.tid) == SYS_futex) return true;
    if (t.blockedSince == Wall::time_point{} || wall - t.blockedSince < kSettle) {
        retry = std::min(retry, wall + kGlance);
    }
    return false;
}

// Whether a busy thread is blocked in its interpreter and has been so at
// every look for kSettle, mostly asleep (a wait of its own that it wakes
// from now and then, as a loop of short sleeps does), while no script thread
// runs (for kStuck at most); if not, `retry` gets the time to look again.
bool blockedAway(const Clock& c, ThreadCtx& t, Wall::time_point wall, Wall::time_point& retry) {
    if (!t.blocked(t.blockedArg) || !sleeping(t)) {
        t.blockedSince = {};
        retry = std::min(retry, wall + kLookAgain);
        return false;
    }
    const std::uint64_t cpu = cpuNs(t);
    if (t.blockedSince == Wall::time_point{}) {
        t.blockedSince = wall;
        t.blockedCpu = cpu;
    }
    const auto blockedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(wall - t.blockedSince).count();
    if (blockedNs >= std::chrono::nanoseconds(kSettle).count()) {
        if ((cpu - t.blockedCpu) * kMostlyAsleep <= static_cast<std::uint64_t>(blockedNs)) {
            // Waiting on another thread of the interpreter that runs (the
            // holder of its lock, one that will release what it waits for).
            if (blockedNs < std::chrono::nanoseconds(kStuck).count() && scriptRuns(c)) {
                retry = std::min(retry, wall + kLookAgain);
                return false;
            }
            return true;
        }
        // Busier than a wait: look again from now.
        t.blockedSince = wall;
        t.blockedCpu = cpu;
    }
    retry = std::min(retry, t.blockedSince + kSettle);
    return false;
}

// Moves game time to the earliest deadline when nothing else can happen
// first, and wakes the waits it ends; true when it moved. When only the wall
// clock can change that, the pacer is set to try again. At once when a
// thread waits for a frame or every thread of the game waits; at the wall
// clock's pace when that rests on how threads looked for a while, or a
// script thread runs. Kernel lock held.
bool advance(Clock& c) {
    if (!gameTime()) return false;
    const std::uint64_t now = c.gameUs.load();
    const Waiter* first = nullptr;
    bool frame = false;
    for (const Waiter* w : c.waiters) {
        if (due(*w, now)) return false;  // it runs first
        if (w->deadline != kNever && (!first || w->deadline < first->deadline ||
                                      (w->deadline == first->deadline && w->pacedAt() < first->pacedAt()))) {
            first = w;
        }
        frame = frame || w->vblank;
    }
    if (!first && c.instantWaits.empty()) return false;  // nothing waits for time
    const Wall::time_point wall = Wall::now();
    Wall::time_point retry = kNoTime;
    int busy = c.busy;
    int drivers = c.busyDrivers;
    bool paced = !scriptsWait(c) || std::none_of(c.threads.begin(), c.threads.end(), [](const ThreadCtx* t) {
        return t->driver;
    });
    std::vector<ThreadCtx*> away;
    if (busy > 0) {
        for (ThreadCtx* t : c.interpreters) {
            if (!t->counted || t->waiting) continue;
            const bool surely = waitsOnScripts(c, *t, wall, retry);
            if (surely || blockedAway(c, *t, wall, retry)) {
                --busy;
                if (t->driver) --drivers;
                away.push_back(t);
                paced = paced || !surely;
            }
        }
    }
    if (busy > 0 && (drivers > 0 || wall - c.activity < kStuck)) {
        if (drivers == 0) retry = std::min(retry, c.activity + kStuck);
        arm(c, retry);
        return false;
    }
    if (busy > 0 && std::any_of(c.threads.begin(), c.threads.end(), [&](ThreadCtx* t) {
            return t->counted && !t->waiting && std::find(away.begin(), away.end(), t) == away.end() &&
                   works(*t, wall);
        })) {
        arm(c, wall + kLookAgain);
        return false;
    }
    if (!c.instantWaits.empty()) {
        // Nothing more happens at this time: a wait for its end goes first.
        *c.instantWaits.front() = true;
        c.instantWaits.erase(c.instantWaits.begin());
        wakeDue(c, now);
        return true;
    }
    paced = !frame && (paced || busy > 0);
    if (paced && wall < first->pacedAt()) {
        arm(c, first->pacedAt());
        return false;
    }
    if (paced) ++c.pacedMoves;
    c.gameUs = first->deadline;
    c.activity = wall;
    wakeDue(c, first->deadline);
    return true;
}

void leave(Clock& c, Waiter& w) {
    std::erase(c.waiters, &w);
    if (w.script) --c.scriptWaits;
    if (w.thread && w.thread->counted) {
        w.thread->waiting = false;
        ++c.busy;
        if (w.thread->driver) ++c.busyDrivers;
        w.thread->lookedSince = {};
    }
    c.activity = Wall::now();
    // The wait may have been the one that kept the clock; or its thread now
    // runs and has to be looked at.
    advance(c);
}

void join(Clock& c, Waiter& w) {
    c.waiters.push_back(&w);
    if (w.script) ++c.scriptWaits;
    if (w.thread && w.thread->counted) {
        w.thread->waiting = true;
        --c.busy;
        if (w.thread->driver) --c.busyDrivers;
    }
    c.activity = Wall::now();
}

// Tries again when the pacer was set to; wakes every wait when the mode
// changed (each times itself anew).
void pace() {
    Clock& c = clock();
    KLock lock(kernelMutex());
    bool game = gameTime();
    for (;;) {
        c.pacer.wait_until(lock, std::min(c.pacerAt, Wall::now() + kModeCheck));
        if (gameTime() != game) {
            game = !game;
            for (Waiter* w : c.waiters) w->wake.notify_one();
        }
        if (Wall::now() >= c.pacerAt) {
            c.pacerAt = kNoTime;
            advance(c);
        }
    }
}

struct PollState {
    std::uint64_t last = kNever;
    int reads = 0;
};
thread_local PollState poll;

// What a thread lets go of around the wait of a polled clock.
struct WaitHooks {
    void* (*release)() = nullptr;
    void (*retake)(void*) = nullptr;
};
std::mutex hooksMutex;
WaitHooks waitHooks;

WaitHooks currentWaitHooks() {
    std::lock_guard g(hooksMutex);
    return waitHooks;
}

// Counts the calling script thread until it ends.
struct ScriptThread {
    pid_t tid = 0;
    ~ScriptThread() {
        if (tid == 0) return;
        std::lock_guard g(kernelMutex());
        std::erase(clock().scripts, tid);
        // The others may all wait now.
        advance(clock());
    }
};
thread_local ScriptThread scriptThread;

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

void kernelNotify() {
    Clock& c = clock();
    wakeDue(c, systemTimeUs());
}

int waitCore(KLock& lock, const Deadline& dl, bool cb, bool vblank, ReadyRef ready) {
    Clock& c = clock();
    ThreadCtx* self = cb ? currentThreadLocked().get() : currentThreadIfAny();
    if (vblank && self && self->counted && !self->driver) {
        // A thread that waits for frames: time never moves while it runs.
        self->driver = true;
        ++c.busyDrivers;
    }
    Waiter w{self, dl.forever ? kNever : dl.atUs, vblank, cb, scriptThread.tid != 0, ready, Wall::now(),
             c.gameUs.load(), {}};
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
        if (gameTime()) {
            // Woken when the wait is over, by whoever moves the clock.
            startPacer(c);
            w.wake.wait(lock);
        } else if (dl.forever) {
            w.wake.wait(lock);
        } else {
            const std::uint64_t sys = realUs(c);
            w.wake.wait_until(lock, Wall::now() + std::chrono::microseconds(dl.atUs > sys ? dl.atUs - sys : 0));
        }
    }
}

void waitInstantDone() {
    if (!gameTime()) return;
    Clock& c = clock();
    KLock lock(kernelMutex());
    bool done = false;
    c.instantWaits.push_back(&done);
    // A change to real time ends it too.
    const ReadyRef over{[](const void* d) { return *static_cast<const bool*>(d) || !gameTime(); }, &done};
    waitCore(lock, Deadline(nullptr), false, false, over);
    std::erase(c.instantWaits, &done);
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
    t.lookedSince = {};
    t.tid = 0;
    c.threads.push_back(&t);
}

void clockThreadRuns(ThreadCtx& t) {
    if (pthread_getcpuclockid(pthread_self(), &t.cpuClock) == 0) t.tid = gettid();
}

void clockThreadEnded(ThreadCtx& t) {
    Clock& c = clock();
    if (!t.counted) return;
    t.counted = false;
    if (!t.waiting) {
        --c.busy;
        if (t.driver) --c.busyDrivers;
    }
    std::erase(c.interpreters, &t);
    std::erase(c.threads, &t);
    t.blocked = nullptr;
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
    // Read over and over: the thread waits for the clock to move, without
    // what it holds that other threads need.
    poll.reads = 0;
    const WaitHooks hooks = currentWaitHooks();
    void* held = hooks.release ? hooks.release() : nullptr;
    {
        KLock lock(kernelMutex());
        waitUntil(lock, now + kPollStepUs, false);
        poll.last = clock().gameUs.load();
    }
    if (hooks.retake) hooks.retake(held);
    return static_cast<std::uint32_t>(poll.last);
}

void setBlockedProbe(int (*blocked)(void*), void* arg) {
    Clock& c = clock();
    std::lock_guard g(kernelMutex());
    auto self = currentThreadLocked();
    std::erase(c.interpreters, self.get());
    self->blocked = blocked;
    self->blockedArg = arg;
    self->blockedSince = {};
    if (!blocked || !self->counted) return;
    self->tid = gettid();
    if (pthread_getcpuclockid(pthread_self(), &self->cpuClock) != 0) {
        self->blocked = nullptr;
        return;
    }
    c.interpreters.push_back(self.get());
}

// A host thread doing the engine's work that shows frames is counted as the
// engine thread is, until taken back.
void countThread(bool counted) {
    std::lock_guard g(kernelMutex());
    auto self = currentThreadLocked();
    if (counted && !self->counted) {
        self->lent = true;
        self->driver = true;
        clockThreadStarted(*self);
    } else if (!counted && self->lent) {
        self->lent = false;
        clockThreadEnded(*self);
        self->driver = false;
    }
}

}  // namespace psp::host

extern "C" void pspHostCountThread(int counted) { psp::host::countThread(counted != 0); }

extern "C" void pspHostWaitInstantDone(void) { psp::host::waitInstantDone(); }

extern "C" void pspHostSetBlockedProbe(int (*blocked)(void* arg), void* arg) {
    psp::host::setBlockedProbe(blocked, arg);
}

extern "C" void pspHostSetWaitHooks(void* (*release)(void), void (*retake)(void* held)) {
    std::lock_guard g(psp::host::hooksMutex);
    psp::host::waitHooks = {release, retake};
}

extern "C" void pspHostScriptThreadStarting(int count) {
    std::lock_guard g(psp::host::kernelMutex());
    psp::host::clock().scriptStarts += count;
}

extern "C" void pspHostScriptThreadRuns(void) {
    auto& c = psp::host::clock();
    std::lock_guard g(psp::host::kernelMutex());
    if (c.scriptStarts > 0) --c.scriptStarts;
    if (psp::host::scriptThread.tid != 0) return;
    psp::host::scriptThread.tid = gettid();
    c.scripts.push_back(psp::host::scriptThread.tid);
}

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

std::uint64_t pacedClockMoves() {
    std::lock_guard g(psp::host::kernelMutex());
    return psp::host::clock().pacedMoves;
}

}  // namespace psp::control
