// Test control API of the console services: settings, call counters, fault
// injection, system events, thread records. C++ only; for tests and tools.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sce_types.h"

namespace psp::control {

// ---- settings (VANTOR_* variables) ----
// An override wins over the environment until cleared. Names are the
// variables' names, e.g. "VANTOR_MS0_DIR". Device folders are looked up
// again after a change.
void setSetting(std::string_view name, std::string_view value);
void clearSetting(std::string_view name);
void clearSettings();
// Override, else environment, else `fallback`.
std::string setting(std::string_view name, std::string_view fallback = {});

// ---- call counters ----
// Every sce* call is counted under its own name ("sceKernelPowerLock").
std::uint64_t callCount(std::string_view function);
void resetCallCounts();

// ---- fault injection ----
// The next `count` calls of `function` whose key matches `match` return
// `code` and do nothing else. The key is what the call is about: a thread
// or object name, a full path as passed, a module or object id as "0x%x"
// (lower case, e.g. "0x302"); an empty match fits every call. A match that
// holds ':' or '/' also fits keys it begins (a path prefix). count < 0: every call until cleared.
// "fsync" is the write-back that sceIoRename makes of the renamed file (key:
// its path as passed) and, after the rename, of the target's folder (key: the
// folder's path as passed, ending in '/' or ':').
void inject(std::string_view function, int code, int count = 1, std::string_view match = {});
// The next `count` calls of `function` whose key matches `match` first keep
// the calling thread running on the processor for `milliseconds`, as on a
// slow machine, then go on as usual.
void injectBusy(std::string_view function, int milliseconds, int count = 1, std::string_view match = {});
// Every call of `function` first sleeps for `delay` on the wall clock, as on
// a busy machine (the calling thread runs meanwhile, for the game clock);
// a zero delay takes it back.
void slowDown(std::string_view function, std::chrono::microseconds delay);
// Takes back every injection and slow-down.
void clearInjections();

// ---- system events ----
// A ticket is done once every callback the event notified has run.
using Ticket = std::uint64_t;
// One line of the events language: "exit", "suspend", "standby", "resume",
// "ms-in", "ms-out", "umd-out", "umd-in", "gpi <word>". Returns 0 for an
// unknown line.
Ticket injectEvent(std::string_view line);
Ticket requestExit();
// Raw notifications: the argument goes to the callbacks as given. A power
// argument with suspend or stand-by bits is held back while the power lock
// count is above 0.
Ticket injectPower(int arg);
Ticket injectUmd(int driveState);
Ticket injectMemStick(int arg);
// True when the ticket's callbacks have all run before the deadline.
bool wait(Ticket ticket, std::chrono::milliseconds deadline = std::chrono::seconds(5));
// Events that were asked for but whose callbacks have not yet run.
int pendingEvents();

// ---- state views ----
struct ThreadRecord {
    SceUID id = 0;
    std::string name;
    int priority = 0;
    unsigned attr = 0;
    int requestedStack = 0;
    std::size_t hostStack = 0;
    enum class State { Dormant, Running, Ended, Deleted } state = State::Dormant;
    int exitStatus = 0;
};
std::vector<ThreadRecord> threads();
std::optional<ThreadRecord> thread(std::string_view name);

int powerLockCount();
std::uint64_t powerTicks();
bool suspended();
unsigned umdDriveState();
std::vector<int> loadedModules();
bool volatileMemHeld();
unsigned gpo();
std::uint32_t fcr31();

// ---- clock ----
// Added to the microsecond counter (wraps with it).
void setClockOffset(std::uint32_t offsetUs);
// While frozen, the microsecond counter stands still (the offset still
// moves it): a fake real-time clock for tests.
void freezeClock(bool frozen);
// A stepped clock: the counter leaves the wall clock and moves `stepUs`
// forward at every read, so time passes by reads alone. freezeClock(false)
// or reset() goes back to the wall clock.
void stepClock(std::uint32_t stepUs);
// The machine's own clock (its uptime), which the console's, counted from
// start-up, does not follow: set it to simulate a long-running machine.
void setMachineUptime(std::uint64_t uptimeUs);
std::uint64_t machineUptime();
// Moves of game time (VANTOR_VBLANK=fast) made at the wall clock's pace
// since start-up: none while every thread of the game waits.
std::uint64_t pacedClockMoves();
// What the game clock finds a thread of this process (by its id) doing now:
// "runs" (or is ready to), or asleep on "the interpreter lock" (its bytes as
// the interpreter host gave them), "the kernel lock", an "untimed" or a
// "timed" futex wait, in "another call"; or "gone".
std::string clockSeesThread(int tid);

// ---- kernel console ----
// While capturing, kernel-console output (sceKernelPrintf, tty writes)
// is kept instead of going to standard error.
void captureConsole(bool on);
std::string takeConsole();

// ---- reset ----
// Clears overrides, counters, injections and pending events; closes every
// descriptor above 2; unloads modules; drops the power lock and the volatile
// memory hold; reinserts disc and stick as the folders say. Threads and
// kernel objects stay.
void reset();

}  // namespace psp::control
