// System time and the waits that depend on it.
//
// The console's clock counts microseconds from start-up. In real time it
// follows the host's monotonic clock. In game time (VANTOR_VBLANK=fast) it
// is a clock of its own that moves only while no thread of the game works.
// The threads of the game are the threads created through the kernel and
// the script threads (threads of the interpreter the kernel never saw).
// Each is seen to work, to wait in the kernel (to a deadline or for an
// event), to wait in its interpreter on another thread of the game (a lock
// or a condition with no time-out: a join, a lock, an event, the
// interpreter's own lock), or to wait on the host (a sleep of the
// interpreter's own, a time-out, a file or a socket). A thread asleep on the
// interpreter's lock while no other thread of the interpreter works or holds
// it is being handed the lock: it works, for kStuck at most (a value handed
// from thread to thread costs no more game time than the threads' work).
//
// - While a thread that draws frames works, time stands still; so it does
//   while that thread waits its turn for the interpreter's lock and another
//   thread of the interpreter works. So it does while another thread works,
//   unless a frame is awaited (a script thread does not hold a frame) or a
//   thread waits on the host; a script thread holds it for kStuck at most,
//   and a thread asleep outside the kernel that long is taken for stuck.
// - Once nothing holds it, a wait for the end of the current time is over
//   first (pspHostWaitInstantDone).
// - Then it jumps at once to the earliest deadline, when a frame is awaited
//   or every thread of the game waits on the others or in the kernel.
// - Otherwise it goes on at the wall clock's pace, up to the earliest
//   deadline: while a thread waits on the host, with no thread that draws
//   frames, or while the wait rests on a thread taken for stuck, on a
//   script thread past kStuck, or on no thread the clock sees.
// - A thread that reads the clock over and over while it stands still waits
//   for it: a millisecond on, after 1,000 reads (32 once it has waited so);
//   past the wall clock's pace since it began to read, when it sleeps on the
//   host between its reads.
// A run that never waits on the host then depends on the game alone, not on
// how fast the machine draws, mixes or decodes.
//
// A counted thread that draws no frames stands aside while it loads a
// library (the codec library: 0.1 to 2.5 s of wall time): the clock goes
// on as if it were not there, unless a thread waits for the load or for it
// to be in step. It then lags: its own time (its system time, its waits'
// deadlines) goes on from where the load began. A wait of its own whose
// deadline the clock has passed ends at once, a time-out at that deadline;
// a later deadline or none puts it in step again (a wait for a kernel
// mutex excepted: that costs no time). While it lags it works, holding the
// clock, so it catches up at its own speed. A thread awaited before its
// load (to be stopped) loads in step, holding the clock.
//
// Every wait sleeps on a condition of its own and is woken only when it is
// over (its object was signalled, a callback came, its deadline was
// reached). The thread whose wait lets the clock move moves it; the pacer
// thread looks again while threads of the interpreter work or wait outside
// the kernel, and moves the clock at the wall clock's pace. A look reads
// those threads one after the other while they run on: a move that rests on
// threads it saw asleep is made only once they are asleep still, none
// having run since (one could have handed work to another between the reads).
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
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
// kernel (a host lock, a device) rather than running, is taken for stuck
// there, unless it draws frames; a script thread that works this long holds
// game time no longer.
constexpr auto kStuck = std::chrono::seconds(2);
// A busy thread looked at for being stuck works for kSettle from the first
// look, and while it uses more than a tenth of the time since.
constexpr auto kSettle = std::chrono::milliseconds(10);
constexpr std::uint64_t kMostlyAsleep = 10;
// How often a thread taken for stuck is looked at again.
constexpr auto kLookAgain = std::chrono::milliseconds(10);
// How often threads of the interpreter out of the kernel are looked at, and
// the clock moved at the wall clock's pace.
constexpr auto kLook = std::chrono::milliseconds(1);
// How often the pacer looks for a change between real and game time.
constexpr auto kModeCheck = std::chrono::seconds(1);
// Reads of an unchanged clock after which a thread is taken to wait for it
// (a busy wait; far more than a frame makes), and the step it then waits
// for: a count of reads, so that where game time goes depends on the game
// alone, however long the reads take. A thread that reads on after such a
// step, the clock unchanged since, waits again after kPollReadsAgain reads:
// a long busy wait costs few reads a millisecond, so it is no slower than
// real time where reads are slow (a loaded machine).
constexpr int kPollReads = 1000;
constexpr int kPollReadsAgain = 32;
constexpr std::uint64_t kPollStepUs = 1000;
// A thread that sleeps on the host between its reads (the interpreter's own
// sleep, before every other read at least: its reads cost what its sleeps
// do) waits already after this many reads over this much wall time, and
// then for a step past where the wall clock's pace since it began to poll
// (its reads no further apart than kPollGap) puts the clock: it waits on the
// host.
constexpr int kSleepPollReads = 4;
constexpr auto kSleepPollWall = std::chrono::microseconds(250);
constexpr auto kPollGap = std::chrono::milliseconds(100);

std::atomic<std::int64_t> machineOffsetUs{0};

// The machine's monotonic clock (its uptime), in microseconds.
std::uint64_t machineUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u +
           static_cast<std::uint64_t>(machineOffsetUs.load());
}

std::uint64_t wallUs(Wall::duration d) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

// `us` on the wall clock, up to an hour: the wall clock's type holds no more
// than 292 years, the console's clock far more. A wait that long wakes,
// then waits again for the rest.
Wall::duration wallFor(std::uint64_t us) {
    return std::chrono::microseconds(std::min<std::uint64_t>(us, 3600000000u));
}

// A script thread's record, from its first run to its end (kernel lock).
struct ScriptThread {
    pid_t tid = 0;
    int waits = 0;  // kernel waits it is in
    // Its interpreter's probe: whether it is blocked in it now.
    int (*blocked)(void*) = nullptr;
    void* blockedArg = nullptr;
    // Seen working at every look since then.
    Wall::time_point workingSince{};
    ~ScriptThread();
};
thread_local ScriptThread scriptThread;

struct Waiter {
    ThreadCtx* thread;      // null: a host thread the kernel never saw
    ScriptThread* script;   // on a script thread
    std::uint64_t deadline;
    bool vblank;
    bool cb;
    ReadyRef ready;
    std::condition_variable wake;
};

// The futex wait a thread is in: none (another call), one with no time-out
// (a lock or a condition waited for without end), one with a time-out, or
// one on the kernel lock (it is on its way into the kernel, and waits for
// the look itself); or it is in no call (it runs, or is gone).
enum class Futex { None, Untimed, Timed, Kernel, NoCall, InterpreterLock };

// What a thread of the interpreter blocked in it (outside the kernel) does:
// it works when it runs or is ready to, is in no call or on its way into the
// kernel, or has left its interpreter's block meanwhile (`blocked(arg)`
// asked again after the look); else it sleeps (`futex`: in which futex
// wait, if any), or is gone.
enum class Blocked { Works, Sleeps, Gone };

// A thread of the interpreter out of the kernel, as a look sees it.
struct Seen {
    ThreadCtx* thread;     // counted, or
    ScriptThread* script;  // a script thread
    int (*blocked)(void*);
    void* blockedArg;
    pid_t tid;
    Blocked state = Blocked::Works;
    Futex futex = Futex::None;
    // It works by its interpreter's account: it holds the interpreter's lock
    // or works in the engine without it.
    bool worksByAccount = false;
    // Its count of runs before it was looked at (runsOf).
    std::uint64_t runs = kNever;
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
    Wall::time_point activity = Wall::now();  // a wait began or ended
    std::vector<ThreadCtx*> threads;          // every counted thread
    std::vector<ScriptThread*> scripts;
    // Threads waiting for a library another thread loads.
    int loadWaiters = 0;
    // Script threads on their way, and since when there have been some.
    int scriptStarts = 0;
    Wall::time_point startsSince{};
    // Waits for the end of the current time (flags set when it is over).
    // They end one at a time, in the order of their threads' priorities and
    // ids, never of their arrival: two engine threads woken at one time (the
    // mixer, the music) act in the same order in every run.
    struct InstantWait {
        bool* done;
        int priority;
        SceUID id;
        bool operator<(const InstantWait& o) const { return priority != o.priority ? priority < o.priority : id < o.id; }
    };
    std::vector<InstantWait> instantWaits;
    // Moves made at the wall clock's pace.
    std::uint64_t pacedMoves = 0;
    // Since when the looks have found the interpreter's lock being handed
    // over (none while it is not).
    Wall::time_point handedSince{};
    // The last look at the threads, whether game time then moved at the
    // wall clock's pace, and the wall time it owes to the pace since.
    Wall::time_point lookedAt{};
    bool lookedPaced = false;
    Wall::duration owed{};
    std::vector<Seen> seen;  // a look's, kept for its storage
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

// A thread's /proc files, kept open by each thread that reads them: a look
// is one read, and no descriptor number is freed and taken again at the
// pace of the looks (a script's closed descriptor stays closed but for the
// moment of a thread's first look). The table has no destructor, since the
// destructors of other thread-local objects look too; its closer empties it
// at the thread's end, after which files are opened for each look.
enum class TaskFile { Stat, Syscall, Schedstat };

struct TaskFiles {
    struct Entry {
        pid_t tid;
        int fd[3];
    };
    Entry entries[16];
    int count;
    bool ended;
};

thread_local TaskFiles taskFiles{};

struct TaskFilesCloser {
    ~TaskFilesCloser() {
        for (int i = 0; i < taskFiles.count; ++i) {
            for (int fd : taskFiles.entries[i].fd) {
                if (fd >= 0) close(fd);
            }
        }
        taskFiles.count = 0;
        taskFiles.ended = true;
    }
};

thread_local TaskFilesCloser taskFilesCloser;

// Opened at a number of 256 or more where it can: the lowest free number,
// which a script may have just closed, is only taken for a moment.
int openTaskFile(pid_t tid, TaskFile which) {
    static const char* const names[] = {"stat", "syscall", "schedstat"};
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/%s", static_cast<int>(tid), names[static_cast<int>(which)]);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fd >= 256) return fd;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 256);
    if (high < 0) return fd;
    close(fd);
    return high;
}

// Reads the file from its start; the bytes read, or -1 when the thread is gone.
ssize_t readTaskFile(pid_t tid, TaskFile which, char* text, std::size_t size) {
    TaskFiles& t = taskFiles;
    int i = 0;
    while (i < t.count && t.entries[i].tid != tid) ++i;
    if (i == t.count) {
        if (t.ended || t.count == static_cast<int>(std::size(t.entries))) {
            const int fd = openTaskFile(tid, which);
            if (fd < 0) return -1;
            const ssize_t n = read(fd, text, size);
            close(fd);
            return n > 0 ? n : -1;
        }
        (void)&taskFilesCloser;  // closes the table's files at the thread's end
        t.entries[t.count++] = {tid, {-1, -1, -1}};
    }
    int& fd = t.entries[i].fd[static_cast<int>(which)];
    // A file kept from a thread that ended fails: opened again, it is the
    // file of the thread now of that number, if any.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (fd < 0) fd = openTaskFile(tid, which);
        if (fd < 0) break;
        const ssize_t n = pread(fd, text, size, 0);
        if (n > 0) return n;
        close(fd);
        fd = -1;
    }
    // Gone: its entry goes.
    for (int other : t.entries[i].fd) {
        if (other >= 0) close(other);
    }
    t.entries[i] = t.entries[--t.count];
    return -1;
}

// A thread's state letter in /proc ('S' sleeps, waiting for an event; 'R'
// runs or is ready to, 'D' waits for a device), or 0 when it is gone.
char threadState(pid_t tid) {
    char text[512];
    const ssize_t n = readTaskFile(tid, TaskFile::Stat, text, sizeof text - 1);
    if (n <= 0) return 0;
    text[n] = 0;
    const char* end = std::strrchr(text, ')');  // the name may hold anything
    return end && end[1] == ' ' ? end[2] : 0;
}

// How many times the machine has given a thread the processor (its
// schedstat's third field), or kNever when that cannot be read: unchanged,
// the thread has not run in between.
std::uint64_t runsOf(pid_t tid) {
    char text[128];
    const ssize_t n = readTaskFile(tid, TaskFile::Schedstat, text, sizeof text - 1);
    if (n <= 0) return kNever;
    text[n] = 0;
    char* at = text;
    char* end = nullptr;
    std::uint64_t field = kNever;
    for (int i = 0; i < 3; ++i, at = end) {
        field = std::strtoull(at, &end, 10);
        if (end == at) return kNever;
    }
    return field;
}

// Whether a thread sleeps (waits for an event) rather than runs or is ready
// to: a thread the machine took the processor from is not blocked.
bool sleeping(const ThreadCtx& t) { return threadState(t.tid) == 'S'; }

// The interpreter's lock: where a thread that waits its turn for it sleeps.
std::atomic<std::uintptr_t> interpreterLock[2] = {0, 0};

// The futex wait a thread sleeps in.
Futex futexWait(pid_t tid) {
    char text[256];
    const ssize_t n = readTaskFile(tid, TaskFile::Syscall, text, sizeof text - 1);
    if (n <= 0) return Futex::NoCall;
    text[n] = 0;
    // "number arg1 ... arg6 sp pc", "-1 sp pc" out of a call, or "running";
    // futex(address, operation, value, timeout, ...).
    char* at = text;
    char* end = nullptr;
    const long call = std::strtol(at, &end, 10);
    if (end == at || call < 0) return Futex::NoCall;
    if (call != SYS_futex) return Futex::None;
    unsigned long long args[4] = {};
    for (unsigned long long& arg : args) {
        at = end;
        arg = std::strtoull(at, &end, 16);
        if (end == at) return Futex::None;
    }
    if (args[0] == reinterpret_cast<std::uintptr_t>(kernelMutex().native_handle())) return Futex::Kernel;
    if (args[0] >= interpreterLock[0].load() && args[0] < interpreterLock[1].load()) return Futex::InterpreterLock;
    return args[3] == 0 ? Futex::Untimed : Futex::Timed;
}

Blocked blockedState(pid_t tid, int (*blocked)(void*), void* arg, Futex& futex) {
    const char state = threadState(tid);
    if (state == 0 || state == 'Z' || state == 'X') return Blocked::Gone;
    if (state != 'S') return Blocked::Works;
    futex = futexWait(tid);
    const bool works =
        threadState(tid) != 'S' || futex == Futex::Kernel || futex == Futex::NoCall || blocked(arg) != 1;
    return works ? Blocked::Works : Blocked::Sleeps;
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

// What holds game time and how it may move, as the threads look now.
struct Sight {
    bool drawing = false;  // a thread that draws frames works
    bool working = false;  // another thread of the game works
    bool host = false;     // a thread of the game waits on the host
    bool paced = false;    // the wait rests on what the clock does not see
    bool looking = false;  // threads of the interpreter are out of the kernel
    bool asleep = false;   // one of them was seen asleep
    // The one thread of the interpreter out of the kernel works by its
    // interpreter's account: only its letting the lock go, unseen, can change
    // what a look sees.
    bool oneWorksByAccount = false;
    Wall::time_point retry = kNoTime;
};

// A script thread that works holds game time for kStuck at most, and holds
// no frame.
void scriptWorks(Sight& s, Wall::time_point& since, bool frame, Wall::time_point wall) {
    if (frame) return;
    if (since == Wall::time_point{}) since = wall;
    if (wall - since >= kStuck) {
        s.paced = true;
    } else {
        s.working = true;
        s.retry = std::min(s.retry, since + kStuck);
    }
}

Sight look(Clock& c, bool frame, Wall::time_point wall) {
    Sight s;
    // Threads of the interpreter out of the kernel: first whether they work
    // by their interpreter's account, then what the blocked ones do.
    c.seen.clear();
    int inKernel = 0;
    // A thread in a kernel wait that holds the interpreter's lock holds
    // every other thread of the interpreter that goes on.
    bool lockInKernel = false;
    for (ThreadCtx* t : c.threads) {
        if (!t->blocked || t->tid == 0) continue;
        if (t->waiting) {
            ++inKernel;
            lockInKernel = lockInKernel || t->blocked(t->blockedArg) == 2;
        } else {
            c.seen.push_back({t, nullptr, t->blocked, t->blockedArg, t->tid});
        }
    }
    for (ScriptThread* t : c.scripts) {
        if (t->waits > 0) {
            ++inKernel;
            lockInKernel = lockInKernel || (t->blocked && t->blocked(t->blockedArg) == 2);
        } else {
            c.seen.push_back({nullptr, t, t->blocked, t->blockedArg, t->tid});
        }
    }
    for (Seen& t : c.seen) {
        if (!t.blocked) continue;
        const int blocked = t.blocked(t.blockedArg);
        if (blocked == 1) t.state = Blocked::Sleeps;
        t.worksByAccount = blocked != 1;
    }
    bool anyWorks = c.scriptStarts > 0;
    for (Seen& t : c.seen) {
        if (t.state == Blocked::Sleeps) {
            t.runs = runsOf(t.tid);
            t.state = blockedState(t.tid, t.blocked, t.blockedArg, t.futex);
        }
        anyWorks = anyWorks || t.state == Blocked::Works;
        s.asleep = s.asleep || t.state == Blocked::Sleeps;
    }
    // Threads asleep on the interpreter's lock while no other thread of the
    // interpreter works or holds it are being handed the lock: it was let go
    // to one of them, which is yet to run, or the look came between a
    // release and its signal (the threads run on while they are looked at).
    // That is work, not a wait, unless it lasts kStuck: the lock is then held
    // where the clock does not see.
    const auto awaitsLock = [](const Seen& t) {
        return t.state == Blocked::Sleeps && t.futex == Futex::InterpreterLock;
    };
    if (lockInKernel || anyWorks || std::none_of(c.seen.begin(), c.seen.end(), awaitsLock)) {
        c.handedSince = {};
    } else {
        if (c.handedSince == Wall::time_point{}) c.handedSince = wall;
        if (wall - c.handedSince < kStuck) {
            for (Seen& t : c.seen) {
                if (awaitsLock(t)) t.state = Blocked::Works;
            }
            anyWorks = true;
            s.retry = std::min(s.retry, c.handedSince + kStuck);
        }
    }
    s.looking = !c.seen.empty() || c.scriptStarts > 0;
    s.oneWorksByAccount = c.seen.size() == 1 && c.scriptStarts == 0 && c.seen[0].worksByAccount;
    bool waitsOnGame = false;
    bool drawerAwaitsLock = false;
    for (Seen& t : c.seen) {
        if (t.state == Blocked::Sleeps && t.thread && t.thread->driver && t.futex == Futex::InterpreterLock) {
            drawerAwaitsLock = true;
        }
        if (t.state == Blocked::Works) {
            if (t.thread) {
                (t.thread->driver ? s.drawing : s.working) = true;
            } else {
                scriptWorks(s, t.script->workingSince, frame, wall);
            }
            continue;
        }
        if (t.script) t.script->workingSince = {};
        if (t.state == Blocked::Gone) continue;
        // A futex wait waits on another thread of the game: with no time-out
        // (a join, a lock, an event), or with one while another thread of
        // the interpreter works or holds the interpreter's lock (it could not
        // go on without it). A wait for that lock itself waits on its holder;
        // held by none the clock sees, it rests on what the clock does not
        // see. Every other sleep waits on the host (a sleep of the
        // interpreter's own, a time-out, a file or a socket).
        const bool othersWork = lockInKernel || c.scriptStarts > 0 ||
                                std::any_of(c.seen.begin(), c.seen.end(), [&](const Seen& o) {
                                    return &o != &t && o.state == Blocked::Works;
                                });
        if (t.futex == Futex::InterpreterLock) {
            (othersWork ? waitsOnGame : s.paced) = true;
        } else if (t.futex == Futex::Untimed || (t.futex == Futex::Timed && othersWork)) {
            waitsOnGame = true;
        } else {
            s.host = true;
        }
    }
    if (c.scriptStarts > 0) scriptWorks(s, c.startsSince, frame, wall);
    // The thread that draws frames waits its turn for the interpreter's lock
    // (back from a flip) while another thread of the interpreter works (it
    // holds the lock or hands it over): time stands still as if the drawing
    // thread worked, for as long as that work would hold it.
    if (drawerAwaitsLock && !frame) {
        for (const Seen& t : c.seen) {
            if (t.state != Blocked::Works) continue;
            if (t.thread || wall - t.script->workingSince < kStuck) s.drawing = true;
        }
    }
    // Only a thread of the interpreter can release what another waits on.
    if (waitsOnGame && inKernel == 0 && !anyWorks) s.paced = true;

    // Counted threads outside the interpreter that do not wait.
    bool drivers = false;
    for (ThreadCtx* t : c.threads) {
        drivers = drivers || t->driver;
        if (!t->counted || t->waiting || (t->blocked && t->tid != 0)) continue;
        // A thread aside is not there, unless it is waited for.
        if (t->aside && t->awaited == 0 && c.loadWaiters == 0) continue;
        if (t->driver) {
            s.drawing = true;
        } else if (wall - c.activity < kStuck) {
            s.working = true;
            s.retry = std::min(s.retry, c.activity + kStuck);
        } else {
            (works(*t, wall) ? s.working : s.paced) = true;
            s.retry = std::min(s.retry, wall + kLookAgain);
        }
    }
    // The game is left to threads the clock does not see.
    if (!drivers) s.paced = true;
    return s;
}

// Whether the threads of the interpreter seen asleep by the last look are
// asleep still and have not run since: the look read them one after the
// other while they ran on, and one may have handed work to another between
// its reads (it woke the other, read before, then went to sleep). Asleep
// throughout, they all slept at one instant, between the look and now.
bool stillAsleep(const Clock& c) {
    return std::all_of(c.seen.begin(), c.seen.end(), [](const Seen& t) {
        return t.state != Blocked::Sleeps || (threadState(t.tid) == 'S' && runsOf(t.tid) == t.runs);
    });
}

// How game time may move, as the threads look now.
enum class Move { Held, AtOnce, AtPace };

// Counts the wall time since the last look that game time owes to the pace:
// all of it between two looks that moved at the pace, up to kLookAgain of it
// when only one of them did (the threads changed between them).
void owe(Clock& c, Move move, Wall::time_point wall) {
    const bool paced = move == Move::AtPace;
    if (c.lookedAt != Wall::time_point{}) {
        const Wall::duration span = wall - c.lookedAt;
        if (c.lookedPaced && paced) {
            c.owed += span;
        } else if (c.lookedPaced || paced) {
            c.owed += std::min<Wall::duration>(span, kLookAgain);
        }
    }
    if (move == Move::AtOnce) c.owed = {};
    c.lookedAt = wall;
    c.lookedPaced = paced;
}

// Moves game time when nothing holds it, and wakes the waits it ends; true
// when a wait is over. A wait for the end of the current time goes first;
// then the clock jumps to the earliest deadline, or goes on at the wall
// clock's pace (the pacer moves it on; not the thread whose wait just
// ended, so that it reads the time its wait ended at). Kernel lock held.
bool advance(Clock& c, bool leaving = false) {
    if (!gameTime()) return false;
    const std::uint64_t now = c.gameUs.load();
    const Waiter* first = nullptr;
    bool frame = false;
    for (const Waiter* w : c.waiters) {
        if (due(*w, now)) return false;  // it runs first
        if (w->deadline != kNever && (!first || w->deadline < first->deadline)) first = w;
        frame = frame || w->vblank;
    }
    const Wall::time_point wall = Wall::now();
    const Sight s = look(c, frame, wall);
    // With no wait a move could end, the thread that works by its account is
    // looked at again after kLookAgain: a wait it begins on the host is seen
    // that much later at most, and the wall time it then owes the pace is
    // counted from the look before (see owe). A wait that begins on the
    // kernel looks at once.
    const bool nothingToEnd = !first && !frame && c.instantWaits.empty();
    if (s.looking) arm(c, wall + (nothingToEnd && s.oneWorksByAccount ? kLookAgain : kLook));
    arm(c, s.retry);
    Move move = s.drawing || (s.working && !s.host) ? Move::Held
                : (s.host || s.paced) && !(first && frame) ? Move::AtPace
                                                            : Move::AtOnce;
    // A move that rests on threads seen asleep waits for a look at which
    // they are asleep still (the pacer looks again meanwhile).
    if (move != Move::Held && s.asleep && !stillAsleep(c)) move = Move::Held;
    owe(c, move, wall);
    if (move == Move::Held) return false;
    if (!c.instantWaits.empty()) {
        // Nothing more happens at this time: a wait for its end goes first.
        const auto next = std::min_element(c.instantWaits.begin(), c.instantWaits.end());
        *next->done = true;
        c.instantWaits.erase(next);
        wakeDue(c, now);
        return true;
    }
    if (move == Move::AtOnce) {
        if (!first) return false;
        c.gameUs = first->deadline;
        wakeDue(c, first->deadline);
        return true;
    }
    // Only a wait on the host moves it with no deadline to go to.
    if (leaving) arm(c, wall + kLook);
    if (leaving || (!first && !s.host)) return false;
    std::uint64_t to = now + wallUs(c.owed);
    if (first) {
        to = std::min(to, first->deadline);
        arm(c, wall + wallFor(first->deadline - to));
    }
    if (to == now) return false;
    ++c.pacedMoves;
    c.owed -= std::chrono::microseconds(to - now);
    c.gameUs = to;
    wakeDue(c, to);
    return first && to == first->deadline;
}

void leave(Clock& c, Waiter& w) {
    std::erase(c.waiters, &w);
    if (w.script) {
        --w.script->waits;
        w.script->workingSince = {};
    }
    if (w.thread && w.thread->counted) {
        w.thread->waiting = false;
        w.thread->lookedSince = {};
    }
    c.activity = Wall::now();
    // The wait may have been the one that kept the clock; or its thread now
    // runs and has to be looked at.
    advance(c, true);
}

void join(Clock& c, Waiter& w) {
    c.waiters.push_back(&w);
    if (w.script) ++w.script->waits;
    if (w.thread && w.thread->counted) w.thread->waiting = true;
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
    int reads = 0;  // of `last`, in a row
    bool stepped = false;  // `last` is where the thread's own step ended
    // Reads of `last` since `since`, and the count of the thread's sleeps
    // on the host at `since`.
    int counted = 0;
    Wall::time_point since;
    std::uint64_t sleeps = 0;
    // Since when the thread polls, and the clock then; its last read.
    Wall::time_point polling;
    std::uint64_t pollingFrom = 0;
    Wall::time_point lastRead;
};
thread_local PollState poll;
// The calling thread's sleeps on the host so far.
thread_local std::uint64_t hostSleeps = 0;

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

ScriptThread::~ScriptThread() {
    if (tid == 0) return;
    std::lock_guard g(kernelMutex());
    std::erase(clock().scripts, this);
    // The others may all wait now.
    advance(clock());
}

}  // namespace

bool gameTime() {
    Clock& c = clock();
    const unsigned g = settingsGeneration();
    if (c.generation.load() != g) refreshMode(c, g);
    return c.game.load();
}

std::uint64_t systemTimeUs() {
    Clock& c = clock();
    if (!gameTime()) return realUs(c);
    // Only the thread itself writes its lag.
    const ThreadCtx* self = currentThreadIfAny();
    return self && self->lagging ? self->ownUs : c.gameUs.load();
}

std::uint64_t clockTimeUs() {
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
    wakeDue(c, clockTimeUs());
}

namespace {

// The thread is in step with the clock again; those that await it go on.
// Kernel lock held.
void inStep(Clock& c, ThreadCtx& t) {
    if (!t.lagging) return;
    t.lagging = false;
    wakeDue(c, c.gameUs.load());
}

}  // namespace

int waitCore(KLock& lock, const Deadline& dl, bool cb, bool vblank, ReadyRef ready) {
    Clock& c = clock();
    ThreadCtx* self = cb ? currentThreadLocked().get() : currentThreadIfAny();
    if (vblank && self && self->counted && !self->driver) {
        // A thread that waits for frames: time never moves while it runs.
        self->driver = true;
    }
    if (self && self->lagging && !ready()) {
        if (gameTime() && !dl.forever && dl.atUs <= c.gameUs.load()) {
            // Its own time passed that deadline long ago.
            self->ownUs = std::max(self->ownUs, dl.atUs);
            return SCE_KERNEL_ERROR_WAIT_TIMEOUT;
        }
        if (!self->lockWait) inStep(c, *self);
    }
    Waiter w{self, scriptThread.tid != 0 ? &scriptThread : nullptr, dl.forever ? kNever : dl.atUs, vblank, cb, ready,
             {}};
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
            w.wake.wait_until(lock, Wall::now() + wallFor(dl.atUs > sys ? dl.atUs - sys : 0));
        }
    }
}

void waitInstantDone() {
    if (!gameTime()) return;
    // A lagging thread's time is over already.
    const ThreadCtx* self = currentThreadIfAny();
    if (self && self->lagging) return;
    Clock& c = clock();
    KLock lock(kernelMutex());
    bool done = false;
    // Threads the kernel did not make go after its own.
    c.instantWaits.push_back({&done, self ? self->priority : INT_MAX, self ? self->id : 0});
    // A change to real time ends it too.
    const ReadyRef over{[](const void* d) { return *static_cast<const bool*>(d) || !gameTime(); }, &done};
    waitCore(lock, Deadline(nullptr), false, false, over);
    std::erase_if(c.instantWaits, [&done](const Clock::InstantWait& w) { return w.done == &done; });
}

void waitUntil(KLock& lock, std::uint64_t atUs, bool vblank) {
    Deadline dl = Deadline::until(atUs);
    waitCore(lock, dl, false, vblank, ReadyRef{[](const void*) { return false; }, nullptr});
}

void clockThreadStarted(ThreadCtx& t) {
    Clock& c = clock();
    t.counted = true;
    t.waiting = false;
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
    t.aside = false;
    inStep(c, t);
    if (!t.counted) return;
    t.counted = false;
    std::erase(c.threads, &t);
    t.blocked = nullptr;
    c.activity = Wall::now();
    advance(c);
}

bool loadAside() {
    if (!gameTime()) return false;
    Clock& c = clock();
    std::lock_guard g(kernelMutex());
    ThreadCtx* self = currentThreadIfAny();
    if (!self || !self->counted || self->driver || self->keptInStep) return false;
    if (!self->lagging) {
        self->ownUs = c.gameUs.load();
        self->lagging = true;
    }
    self->aside = true;
    c.activity = Wall::now();
    // The others may all wait now.
    advance(c);
    return true;
}

void loadAsideDone() {
    Clock& c = clock();
    ThreadCtx* self = currentThreadIfAny();
    if (!self || !self->aside) return;
    self->aside = false;
    c.activity = Wall::now();
    if (self->ownUs >= c.gameUs.load()) inStep(c, *self);
}

void waitForLoad(KLock& lock, bool (*loaded)()) {
    Clock& c = clock();
    ++c.loadWaiters;
    kernelWait(lock, Deadline(nullptr), false, [loaded] { return loaded(); });
    --c.loadWaiters;
}

int awaitInStep(KLock& lock, ThreadCtx& t) {
    if (!gameTime()) return 0;
    // The awaiter goes on to wait for what the thread does next (its end):
    // a load it has yet to begin is not done aside.
    t.keptInStep = true;
    ++t.awaited;
    // Seen now, the thread holds the clock until it is in step.
    const int r = kernelWait(lock, Deadline(nullptr), false, [&t] {
        return t.state != ThreadCtx::State::Running || (!t.aside && !t.lagging) || !gameTime();
    });
    --t.awaited;
    return r;
}

// Starts counting the calling thread's reads and sleeps anew.
void countFrom(Wall::time_point wall) {
    poll.counted = 0;
    poll.since = wall;
    poll.sleeps = hostSleeps;
}

std::uint32_t polledClock() {
    const std::uint64_t now = systemTimeUs();
    if (!gameTime()) return static_cast<std::uint32_t>(now);
    const Wall::time_point wall = Wall::now();
    if (wall - poll.lastRead > kPollGap) {
        poll.polling = wall;
        poll.pollingFrom = now;
    }
    poll.lastRead = wall;
    if (now != poll.last) {
        poll.last = now;
        poll.reads = 0;
        poll.stepped = false;
        countFrom(wall);
        return static_cast<std::uint32_t>(now);
    }
    ++poll.reads;
    bool sleeper = false;
    if (++poll.counted >= kSleepPollReads && wall - poll.since >= kSleepPollWall) {
        sleeper = (hostSleeps - poll.sleeps) * 2 >= std::uint64_t(poll.counted);
        if (!sleeper) countFrom(wall);
    }
    if (poll.reads < (poll.stepped ? kPollReadsAgain : kPollReads) && !sleeper)
        return static_cast<std::uint32_t>(now);
    // Read over and over: the thread waits for the clock to move, without
    // what it holds that other threads need.
    poll.reads = 0;
    std::uint64_t from = now;
    if (sleeper) from = std::max(from, poll.pollingFrom + wallUs(wall - poll.polling));
    const std::uint64_t until = from + kPollStepUs;
    const WaitHooks hooks = currentWaitHooks();
    void* held = hooks.release ? hooks.release() : nullptr;
    {
        KLock lock(kernelMutex());
        waitUntil(lock, until, false);
        poll.last = clock().gameUs.load();
    }
    poll.stepped = true;
    if (hooks.retake) hooks.retake(held);
    poll.lastRead = Wall::now();
    countFrom(poll.lastRead);
    return static_cast<std::uint32_t>(poll.last);
}

void setBlockedProbe(int (*blocked)(void*), void* arg) {
    std::lock_guard g(kernelMutex());
    if (scriptThread.tid != 0) {
        scriptThread.blocked = blocked;
        scriptThread.blockedArg = arg;
    } else {
        auto self = currentThreadLocked();
        self->blocked = blocked;
        self->blockedArg = arg;
        self->tid = gettid();
    }
    // Looked at from now on.
    advance(clock());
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

extern "C" void pspHostSetInterpreterLock(const void* begin, const void* end) {
    psp::host::interpreterLock[0] = reinterpret_cast<std::uintptr_t>(begin);
    psp::host::interpreterLock[1] = reinterpret_cast<std::uintptr_t>(end);
}

extern "C" void pspHostSetBlockedProbe(int (*blocked)(void* arg), void* arg) {
    psp::host::setBlockedProbe(blocked, arg);
}

extern "C" void pspHostSetWaitHooks(void* (*release)(void), void (*retake)(void* held)) {
    std::lock_guard g(psp::host::hooksMutex);
    psp::host::waitHooks = {release, retake};
}

extern "C" void pspHostSleepsOnHost(void) {
    ++psp::host::hostSleeps;
    if (!psp::host::gameTime()) return;
    // The sleep is looked at within kLook, however long the thread worked
    // before it.
    auto& c = psp::host::clock();
    std::lock_guard g(psp::host::kernelMutex());
    psp::host::arm(c, psp::host::Wall::now() + psp::host::kLook);
}

extern "C" void pspHostScriptThreadStarting(int count) {
    auto& c = psp::host::clock();
    std::lock_guard g(psp::host::kernelMutex());
    if (c.scriptStarts == 0) c.startsSince = {};
    c.scriptStarts += count;
}

extern "C" void pspHostScriptThreadRuns(void) {
    auto& c = psp::host::clock();
    std::lock_guard g(psp::host::kernelMutex());
    if (c.scriptStarts > 0) --c.scriptStarts;
    auto& self = psp::host::scriptThread;
    if (self.tid != 0) return;
    self.tid = gettid();
    c.scripts.push_back(&self);
    psp::host::advance(c);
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

std::string clockSeesThread(int tid) {
    using psp::host::Futex;
    const char state = psp::host::threadState(tid);
    if (state == 0 || state == 'Z' || state == 'X') return "gone";
    if (state != 'S') return "runs";
    switch (psp::host::futexWait(tid)) {
        case Futex::InterpreterLock:
            return "the interpreter lock";
        case Futex::Kernel:
            return "the kernel lock";
        case Futex::Untimed:
            return "untimed";
        case Futex::Timed:
            return "timed";
        case Futex::NoCall:
            return "runs";
        case Futex::None:
            break;
    }
    return "another call";
}

}  // namespace psp::control
