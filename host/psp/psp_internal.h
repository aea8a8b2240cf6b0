// Shared internals of the console services (not for the engine).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

// ---- the kernel lock: one mutex and one condition for every kernel object ----
std::mutex& kernelMutex();
std::condition_variable& kernelCond();
using KLock = std::unique_lock<std::mutex>;
SceUID newId();

// Deadline from a console timeout pointer (NULL: none).
struct Deadline {
    bool forever = true;
    std::chrono::steady_clock::time_point at;
    SceUInt* timeout = nullptr;
    explicit Deadline(SceUInt* us);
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
};

// The calling thread's record (adopted on first use).
std::shared_ptr<ThreadCtx> currentThread();
std::shared_ptr<ThreadCtx> currentThreadLocked();  // kernel lock held
std::vector<std::shared_ptr<ThreadCtx>> allThreads();

// Waits on the kernel condition until `done()` or the deadline. With `cb`,
// pending callbacks of the calling thread run meanwhile (the lock is
// released while they run). Returns 0, or WAIT_TIMEOUT.
template <class Pred>
int kernelWait(KLock& lock, const Deadline& dl, bool cb, Pred done);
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
[[noreturn]] void exitProcess(int status);

// ---- misc ----
void resetMisc();

// ---- utility dialogs ----
void resetDialogs();

// implementation of kernelWait
template <class Pred>
int kernelWait(KLock& lock, const Deadline& dl, bool cb, Pred done) {
    auto& cv = kernelCond();
    for (;;) {
        if (done()) return 0;
        if (cb && runPendingCallbacks(lock) > 0) continue;
        if (dl.forever) {
            cv.wait(lock);
        } else if (cv.wait_until(lock, dl.at) == std::cv_status::timeout) {
            if (done()) return 0;
            if (cb && runPendingCallbacks(lock) > 0) continue;
            return SCE_KERNEL_ERROR_WAIT_TIMEOUT;
        }
    }
}

}  // namespace psp::host
