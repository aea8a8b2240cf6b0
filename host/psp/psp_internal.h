// Shared internals of the console services (not for the engine).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <time.h>

#include "sce_kernel.h"

namespace psp::host {

// ---- calls: counting and fault injection ----
// Counts the call; returns the injected code, or 0 to go on.
int enter(const char* function, std::string_view key = {});
std::string hexKey(unsigned value);

// ---- interrupts (signals, window close) ----
// The first asks the game to quit (one line on standard error); the next
// ends the process with 128 + signo after flushing the log.
void interruptRun(int signo);

// ---- settings ----
std::string setting(std::string_view name, std::string_view fallback = {});
// A folder setting; a relative one is taken from the folder the process
// started in, whatever folder it is in now.
std::string folderSetting(std::string_view name, std::string_view fallback);
// Bumped on every override change, so cached lookups can refresh.
unsigned settingsGeneration();
// Empty when the setting `name` takes `value` (or has no rule); else why
// not: "NAME=value is not accepted (accepted: ...)".
std::string settingRefusal(std::string_view name, const std::string& value);
// The first line of the VANTOR_PAD script that is not understood (empty:
// none); `doubt`, when given, gets the first line that is read as written
// but plainly is a slip (columns swapped, lines out of blank order).
std::string padScriptProblem(std::string* doubt = nullptr);

// ---- controller (ctrl.cpp) ----
// The buttons held now, as sceCtrlPeekBufferPositive reads them.
// `scriptEnded`, when given, is set when they come from a VANTOR_PAD script
// that has no line left to come (the pad holds them from now on).
std::uint32_t padButtons(bool* scriptEnded = nullptr);
// True when the pad has a source other than rest: the control API, a
// VANTOR_PAD script, or an open window's keyboard and gamepad.
bool padDriven();

// ---- the kernel lock: one mutex for every kernel object ----
std::mutex& kernelMutex();
using KLock = std::unique_lock<std::mutex>;
SceUID newId();
// Wakes the waits that a change of kernel state ended (an object signalled,
// deleted or freed, a thread ended, a callback queued). Kernel lock held.
void kernelNotify();

struct ThreadCtx;

// ---- system time (clock.cpp) ----
// Microseconds since start-up: the host's monotonic clock, or, in game time
// (VANTOR_VBLANK=fast), a clock that moves only while every console thread
// waits (see clock.cpp). The calling thread's time: a thread that lags
// behind the clock reads its own.
std::uint64_t systemTimeUs();
// The clock's time, whichever thread reads it.
std::uint64_t clockTimeUs();
bool gameTime();
// In game time, the calling thread, when it is counted and draws no frames,
// stands aside while it loads a library (the clock does not see it) and
// lags afterwards; true when it does. loadAsideDone ends it (kernel lock
// held), before the load's waiters go on; waitForLoad (kernel lock held)
// waits until `loaded()` holds, the loading thread seen meanwhile.
bool loadAside();
void loadAsideDone();
void waitForLoad(KLock& lock, bool (*loaded)());
// In game time, waits (kernel lock held) until the thread neither stands
// aside nor lags, or has ended; the clock stands still meanwhile. From then
// on the thread no longer stands aside.
int awaitInStep(KLock& lock, ThreadCtx& t);
// The counter of sceKernelLibcClock: a thread that reads it over and over
// in game time waits for it to move.
std::uint32_t polledClock();
// The vertical blanks that have come so far, all of them (sceDisplayGetVcount
// keeps the low 32 bits).
std::uint64_t blanksSoFar();

// Deadline in system time from a console timeout pointer (NULL: none).
struct Deadline {
    bool forever = true;
    std::uint64_t atUs = 0;
    SceUInt* timeout = nullptr;
    explicit Deadline(SceUInt* us);
    static Deadline until(std::uint64_t atUs);
    // Writes back the time left (0 once passed).
    void writeBack() const;
};

// ---- threads ----
struct Callback;
struct Delivery {
    std::shared_ptr<Callback> callback;
    int arg = 0;
    std::uint64_t ticket = 0;
};

struct ThreadCtx {
    SceUID id = 0;
    std::string name;
    int priority = 0x20;
    unsigned attr = 0;
    int requestedStack = 0;
    std::size_t hostStack = 0;
    enum class State { Dormant, Running, Ended, Deleted } state = State::Dormant;
    int exitStatus = 0;
    bool adopted = false;               // a host thread not created through the kernel
    SceKernelThreadEntry entry = nullptr;
    std::vector<unsigned char> args;    // the started thread's copy of its argument block
    std::deque<Delivery> pending;       // callbacks waiting to run (kernel lock)
    std::string cwd;                    // working directory (own thread only)
    // The game clock's view (kernel lock): a thread created through the
    // kernel is counted from its start to its end, busy unless it waits;
    // a driver draws frames (time never moves while it is busy).
    bool counted = false;
    bool waiting = false;
    bool driver = false;
    bool lent = false;  // a host thread counted while it does the engine's work
    // Game time: while `aside` the thread loads a library and the clock does
    // not see it, unless `awaited` (threads wait for it to be in step) or a
    // thread waits for the load. While `lagging` its own time is `ownUs`,
    // behind the clock's; only the thread itself writes these three. Once
    // awaited (`keptInStep`), it loads in step: its awaiter waits on for it.
    bool aside = false;
    bool lagging = false;
    std::uint64_t ownUs = 0;
    int awaited = 0;
    bool keptInStep = false;
    bool lockWait = false;  // in a wait for a kernel mutex
    // A thread that runs a script interpreter: `blocked` tells whether it is
    // blocked in it, outside the kernel, now (any thread may ask); the
    // clock then looks at its state to see what it waits on.
    int (*blocked)(void*) = nullptr;
    void* blockedArg = nullptr;
    clockid_t cpuClock{};
    pid_t tid = 0;  // 0 until the thread runs
    // When the clock first looked at a counted thread busy for long, since
    // it last left a wait, and its processor time then.
    std::chrono::steady_clock::time_point lookedSince{};
    std::uint64_t lookedCpu = 0;
};

// The calling thread's record (adopted on first use).
std::shared_ptr<ThreadCtx> currentThread();
std::shared_ptr<ThreadCtx> currentThreadLocked();  // kernel lock held
// The calling thread's record if it has one (no adoption).
ThreadCtx* currentThreadIfAny();
// The game clock's count of a thread created through the kernel (kernel lock).
void clockThreadStarted(ThreadCtx& t);
// On the thread itself once it runs.
void clockThreadRuns(ThreadCtx& t);
void clockThreadEnded(ThreadCtx& t);
std::vector<std::shared_ptr<ThreadCtx>> allThreads();

// Waits until `done()` or the deadline. With `cb`, pending callbacks of the
// calling thread run meanwhile (the lock is released while they run).
// Returns 0, or WAIT_TIMEOUT. `done` may be called from other threads under
// the kernel lock: it only reads. Whoever makes it true calls kernelNotify.
template <class Pred>
int kernelWait(KLock& lock, const Deadline& dl, bool cb, Pred done);
struct ReadyRef {
    bool (*fn)(const void*);
    const void* object;
    bool operator()() const { return fn(object); }
};
// kernelWait's loop; `vblank` marks a wait for the vertical blank.
int waitCore(KLock& lock, const Deadline& dl, bool cb, bool vblank, ReadyRef done);
// In game time, waits (kernel lock not held) until nothing holds the clock
// and no other wait is due: what happens at the current time is done.
// Returns at once in real time.
void waitInstantDone();
// Waits (kernel lock held) until the system time reaches `atUs`.
void waitUntil(KLock& lock, std::uint64_t atUs, bool vblank);
// Runs the calling thread's pending callbacks; the lock is held on entry and
// on return. Returns the number run.
int runPendingCallbacks(KLock& lock);

// ---- callbacks and events ----
struct Callback {
    SceUID id = 0;
    std::string name;
    SceKernelCallbackFunction func = nullptr;
    void* common = nullptr;
    std::weak_ptr<ThreadCtx> owner;
    bool deleted = false;
};
std::shared_ptr<Callback> findCallback(SceUID id);  // kernel lock held
// Queues one call of each callback with `arg` under `ticket` (kernel lock held).
void deliver(const std::vector<SceUID>& callbacks, int arg, std::uint64_t ticket);
std::uint64_t newTicket();           // kernel lock held; held open until ticketDone
void ticketAdd(std::uint64_t ticket, int n);
void ticketDone(std::uint64_t ticket);
void startEventSources();             // events file reader and signal watcher
// The events file's lines, read with `read` (as read(2): 0 is the end of
// the writer, -1 with EAGAIN nothing yet while the writer may still write)
// until it fails or `idle`, called after each empty read, returns false.
// A last line without its newline is handed on at the writer's end or when
// the reading stops (a regular file's reading never does: it is followed
// until the run ends, and its unfinished line is dropped); lines longer than
// kMaxEventLine bytes are skipped. `deliver` may also take the line's
// number in the file (from 1, skipped and blank lines counted).
constexpr std::size_t kMaxEventLine = 4096;
void readEventLines(const std::function<long(char*, std::size_t)>& read,
                    const std::function<void(std::string, std::size_t)>& deliver,
                    const std::function<bool()>& idle);
void readEventLines(const std::function<long(char*, std::size_t)>& read,
                    const std::function<void(std::string)>& deliver, const std::function<bool()>& idle);

// ---- power ----
bool isSuspended();                   // kernel lock held
std::vector<SceUID> powerCallbacks(); // kernel lock held
std::uint64_t queuePowerEvent(int arg);
void resetPower();

// ---- disc drive ----
unsigned umdState();                  // kernel lock held
void umdSetPresent(bool present, std::uint64_t ticket);  // kernel lock held
std::vector<SceUID> umdCallbacks();   // kernel lock held
void resetUmd();
// 0 when disc files can be read, else NO_DISC or NOT_READY (takes the kernel lock).
int discAccess();

// ---- memory stick ----
bool stickPresent();                  // kernel lock held
void stickSetPresent(bool present, std::uint64_t ticket);  // kernel lock held
std::vector<SceUID> stickCallbacks(); // kernel lock held
void resetStick();
int stickRegister(SceUID cbid);
int stickUnregister(SceUID cbid);

// ---- exit callback ----
std::vector<SceUID> exitCallbacks();  // kernel lock held

// ---- modules, memory ----
bool moduleLoaded(int id);
void resetModules();
void resetVolatileMem();
bool volatileHeld();

// ---- files ----
void resetFiles();
void consoleWrite(const char* text, std::size_t length);
// The development switch word (VANTOR_GPI).
SceUInt gpiWord();
[[noreturn]] void exitProcess(int status);

// ---- misc ----
void resetMisc();

// ---- graphics memory (display.cpp) ----
// Before [p, p + n) is read or written: when it lies in graphics memory,
// the frame the kit's show left for later is written out first.
void beforeEdramAccess(const void* p, std::size_t n);

// ---- utility dialogs ----
void resetDialogs();

// implementation of kernelWait
template <class Pred>
int kernelWait(KLock& lock, const Deadline& dl, bool cb, Pred done) {
    const ReadyRef ready{[](const void* p) { return (*static_cast<const Pred*>(p))(); }, &done};
    return waitCore(lock, dl, cb, false, ready);
}

}  // namespace psp::host
