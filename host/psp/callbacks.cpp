// Callbacks, their delivery on the owning thread, and the system events
// that notify them (control API, events file, exit signals).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "pspcontrol/control.h"
#include "psp/psp_internal.h"
#include "sce_io.h"
#include "sce_power.h"
#include "sce_umd.h"

namespace psp::host {
namespace {

// Guarded as a whole by the kernel lock. A queued Delivery keeps its own reference to its
// Callback, so erasing a map entry does not free an object that a thread is about to use.
struct State {
    std::map<SceUID, std::shared_ptr<Callback>> callbacks;
    std::vector<SceUID> exitCallbacks;
    // An entry exists only while its count is above zero, so a missing ticket reads as finished;
    // wait() relies on that.
    std::map<std::uint64_t, int> tickets;  // ticket -> calls still to run
    // Starts at 1 because 0 means "no ticket": ticketAdd ignores it and injectEvent returns it for
    // a line it does not accept.
    std::uint64_t nextTicket = 1;
};

// Never destroyed, so the detached reader and signal threads can still use it while the process
// tears down its statics.
State& state() {  // kernel lock
    static State* s = new State;
    return *s;
}

// Where the test control waits for its tickets (with the kernel lock).
std::condition_variable& ticketCond() {
    static auto* c = new std::condition_variable;
    return *c;
}

// Deliveries already queued stay in their thread's queue; the deleted flag makes
// runPendingCallbacks pass over the call yet still count its ticket down. An unknown id does
// nothing, so a callback that deletes itself and then returns non-zero is removed only once.
void removeCallback(SceUID id) {  // kernel lock
    auto& s = state();
    auto it = s.callbacks.find(id);
    if (it == s.callbacks.end()) return;
    it->second->deleted = true;
    s.callbacks.erase(it);
    // A stale id here would make hasListener report an exit listener that deliver then skips, and
    // the exit request would be lost.
    std::erase(s.exitCallbacks, id);
}

// ---- events file ----
enum class Kind { Exit, Power, Umd, Stick, None };

Kind kindOf(std::string_view line) {
    if (line == "exit") return Kind::Exit;
    if (line == "suspend" || line == "standby" || line == "resume") return Kind::Power;
    if (line == "umd-in" || line == "umd-out") return Kind::Umd;
    if (line == "ms-in" || line == "ms-out") return Kind::Stick;
    return Kind::None;
}

// Takes the kernel lock itself, so the caller must not hold it. Kind::None counts as listened for,
// which sends gpi lines and unknown words straight on to injectEvent.
bool hasListener(Kind k) {
    std::lock_guard g(kernelMutex());
    switch (k) {
        case Kind::Exit: return !exitCallbacks().empty();
        case Kind::Power: return !powerCallbacks().empty();
        case Kind::Umd: return !umdCallbacks().empty();
        case Kind::Stick: return !stickCallbacks().empty();
        default: return true;
    }
}

std::string trim(std::string s) {
    auto b = s.find_first_not_of(" \t\r\n");
    auto e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Blocks the reading thread until the event's ticket is finished, which keeps events in file
// order: a "resume" after a "suspend" is not injected before the suspend's ticket is done.
void deliverEvent(const std::string& path, std::string line, std::size_t number) {
    line = trim(line);
    if (line.empty() || line[0] == '#') return;
    // An event waits until someone listens for it, then for its callbacks.
    Kind k = kindOf(line);
    while (!hasListener(k)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (k == Kind::Exit) std::fprintf(stderr, "vantor: asking the game to quit (VANTOR_EVENTS line 'exit')\n");
    auto t = psp::control::injectEvent(line);
    // Zero for a gpi line means the word was refused, so the refusal is asked for again to print
    // its reason. A bare "gpi" has lost its trailing space in trim and gets the unknown-event
    // message instead.
    if (t == 0 && line.compare(0, 4, "gpi ") == 0) {
        std::fprintf(stderr, "VANTOR_EVENTS: %s:%zu: '%s' skipped: %s\n", path.c_str(), number, line.c_str(),
                     settingRefusal("VANTOR_GPI", line.substr(4)).c_str());
        return;
    }
    if (t == 0) {
        std::fprintf(stderr,
                     "VANTOR_EVENTS: %s:%zu: unknown event '%s' (the events: exit, suspend, standby, resume, ms-in, "
                     "ms-out, umd-out, umd-in, gpi <word>)\n",
                     path.c_str(), number, line.c_str());
        return;
    }
    // The hour is only a slice: wait returns false on a timeout and the loop goes on. The ticket
    // must not be 0 here, since wait would then return false at once and the loop would spin.
    while (!psp::control::wait(t, std::chrono::seconds(3600))) {
    }
}

// Follows the file like `tail -f`: lines appended later are delivered too.
// The end of a file is only where its writer is now, so its unfinished last
// line waits for a newline for as long as the run lasts; the end of a FIFO
// is its writer gone.
void readEvents(std::string path) {
    // Opening a FIFO for reading blocks until a writer opens it, one reason this runs on a thread
    // of its own.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "VANTOR_EVENTS: cannot open %s\n", path.c_str());
        return;
    }
    struct stat st {};
    const bool file = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    readEventLines(
        [fd, file](char* buf, std::size_t size) -> long {
            long n = ::read(fd, buf, size);
            // A regular file's end is reported as "nothing yet", so a half-written "sus" stays
            // pending until "pend" and its newline arrive. A FIFO's 0 passes through and flushes
            // the last line.
            if (n == 0 && file) {
                errno = EAGAIN;
                return -1;
            }
            return n;
        },
        [&path](std::string line, std::size_t number) { deliverEvent(path, std::move(line), number); },
        [] {
            // Idling never asks to stop, so the reader ends only on a read error other than EINTR
            // or EAGAIN.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return true;
        });
    ::close(fd);
}

// ---- exit signals ----
std::atomic<int> interrupts{0};

int signalPipe[2] = {-1, -1};
std::atomic<int> signalCount{0};

// Runs in signal context, where locks, stdio and thread creation are not allowed. It only passes
// the signal number through the pipe; watchSignals does the rest on an ordinary thread.
void onSignal(int signo) {
    // write may change errno, and the interrupted code may be just about to read its own.
    int saved = errno;
    signalCount.fetch_add(1);
    unsigned char b = static_cast<unsigned char>(signo);
    if (write(signalPipe[1], &b, 1) < 0) {
    }
    errno = saved;
}

void watchSignals() {
    for (;;) {
        unsigned char b;
        ssize_t n = read(signalPipe[0], &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        interruptRun(b);
    }
}

// The pipe must exist before the handlers that write to it. If it cannot be made, the signals keep
// the handling they had. A signal that comes before the watcher runs waits in the pipe.
void installSignals() {
    if (pipe2(signalPipe, O_CLOEXEC) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::thread(watchSignals).detach();
}

}  // namespace

// Needs the kernel lock. The returned reference keeps the callback alive even if it is removed
// afterwards.
std::shared_ptr<Callback> findCallback(SceUID id) {
    auto& c = state().callbacks;
    auto it = c.find(id);
    return it == c.end() ? nullptr : it->second;
}

std::vector<SceUID> exitCallbacks() { return state().exitCallbacks; }

// The first count is the caller's own hold, so the ticket cannot finish while deliveries are still
// being added. With one exit callback the count goes 1, 2 in deliver, 1 at the caller's
// ticketDone, 0 once the callback has run; with none it goes straight from 1 to 0.
std::uint64_t newTicket() {
    auto& s = state();
    std::uint64_t t = s.nextTicket++;
    s.tickets[t] = 1;  // held until the caller's ticketDone
    return t;
}

// Call only while the ticket is still held: the map's [] would bring a finished one back to life.
void ticketAdd(std::uint64_t ticket, int n) {
    if (ticket) state().tickets[ticket] += n;
}

void ticketDone(std::uint64_t ticket) {
    auto& t = state().tickets;
    auto it = t.find(ticket);
    if (it == t.end()) return;
    if (--it->second > 0) return;
    t.erase(it);
    ticketCond().notify_all();
}

// Only queues the calls, under the kernel lock; the callers follow with kernelNotify. Ids without
// a callback or a living owner add nothing to the ticket, since nobody would ever count it down.
void deliver(const std::vector<SceUID>& callbacks, int arg, std::uint64_t ticket) {
    for (SceUID id : callbacks) {
        auto cb = findCallback(id);
        if (!cb) continue;
        auto owner = cb->owner.lock();
        if (!owner || owner->state == ThreadCtx::State::Ended || owner->state == ThreadCtx::State::Deleted) continue;
        owner->pending.push_back(Delivery{cb, arg, ticket});
        ticketAdd(ticket, 1);
    }
}

// Call with the kernel lock held; it is held again on return. Returns the calls made, not the
// deliveries taken: three queued with one deleted gives 2, though all three count their tickets
// down.
int runPendingCallbacks(KLock& lock) {
    auto self = currentThreadLocked();
    int n = 0;
    while (!self->pending.empty()) {
        Delivery d = std::move(self->pending.front());
        // Off the queue before the call, because the callback may itself call
        // sceKernelCheckCallback and would otherwise run this delivery again.
        self->pending.pop_front();
        if (!d.callback->deleted) {
            // The callback may enter kernel functions that take this lock. New deliveries can
            // arrive meanwhile, so the loop tests the queue afresh each time.
            lock.unlock();
            int r = d.callback->func(1, d.arg, d.callback->common);
            lock.lock();
            if (r != 0) removeCallback(d.callback->id);  // a non-zero result ends the callback
            ++n;
        }
        ticketDone(d.ticket);
    }
    return n;
}

// SIGINT and SIGTERM share one counter, so either one counts as the second interrupt. That one
// exits with 128 plus the signal: 130 for SIGINT (2), 143 for SIGTERM (15).
void interruptRun(int signo) {
    if (interrupts.fetch_add(1) == 0) {
        std::fprintf(stderr, "vantor: asking the game to quit (interrupt again to stop at once)\n");
        // Delivered once someone listens; the caller stays free for a second interrupt.
        std::thread([] {
            while (!hasListener(Kind::Exit)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            psp::control::requestExit();
        }).detach();
    } else {
        exitProcess(128 + signo);
    }
}

void readEventLines(const std::function<long(char*, std::size_t)>& read,
                    const std::function<void(std::string)>& deliver, const std::function<bool()>& idle) {
    readEventLines(read, [&deliver](std::string line, std::size_t) { deliver(std::move(line)); }, idle);
}

// `read` returns a byte count, 0 at an end, or a negative value with errno set; `idle` returns
// false to stop. Lines are delivered on this thread, so nothing more is read until `deliver`
// returns.
void readEventLines(const std::function<long(char*, std::size_t)>& read,
                    const std::function<void(std::string, std::size_t)>& deliver,
                    const std::function<bool()>& idle) {
    std::string pending;
    std::size_t number = 0;  // lines ended so far
    bool skipping = false;  // inside a line already known to be too long
    char buf[256];
    auto skipped = [] {
        std::fprintf(stderr, "VANTOR_EVENTS: line longer than %zu bytes skipped\n", kMaxEventLine);
    };
    // A last line without its newline counts once nothing can follow it.
    auto last = [&] {
        if (!pending.empty() && !skipping) deliver(std::move(pending), number + 1);
        pending.clear();
        skipping = false;
    };
    for (;;) {
        long n = read(buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) break;
        if (n <= 0) {
            // Only a true end flushes the partial line; on EAGAIN it stays pending.
            if (n == 0) last();
            if (!idle()) break;
            continue;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        // One read can hold several lines or part of one: "exit\nsus" delivers "exit" and leaves
        // "sus" for the next read to complete.
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            ++number;
            // This piece is the tail of an overlong line: it is dropped, but its newline has been
            // counted, so later line numbers stay right.
            if (skipping) {
                skipping = false;
            } else if (line.size() > kMaxEventLine) {
                skipped();
            } else {
                deliver(std::move(line), number);
            }
        }
        // Keeps the carried-over text bounded when no newline comes. The flag outlives the cleared
        // text, so the refusal is printed once per line.
        if (pending.size() > kMaxEventLine) {
            // No event is this long: drop it up to its newline.
            if (!skipping) skipped();
            skipping = true;
            pending.clear();
        }
    }
    last();
}

// Runs on every callback creation, but installs the signal handlers once and starts one reader per
// distinct path. If the setting names a new path later, a second reader joins the first.
void startEventSources() {
    static std::once_flag signals;
    std::call_once(signals, installSignals);
    static std::mutex m;
    static std::set<std::string>* started = new std::set<std::string>;
    std::string path = setting("VANTOR_EVENTS");
    if (path.empty()) return;
    std::lock_guard g(m);
    if (!started->insert(path).second) return;
    std::thread(readEvents, path).detach();
}

}  // namespace psp::host

using namespace psp::host;

extern "C" {

SceUID sceKernelCreateCallback(const char* name, SceKernelCallbackFunction func, void* common) {
    if (int c = enter("sceKernelCreateCallback", name ? name : "")) return c;
    if (!name) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    if (!func) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    auto cb = std::make_shared<Callback>();
    cb->id = newId();
    cb->name = std::string(name).substr(0, 31);
    cb->func = func;
    cb->common = common;
    {
        std::lock_guard g(kernelMutex());
        // The creating thread becomes the owner, and only its own runPendingCallbacks will call
        // the function.
        cb->owner = currentThreadLocked();
        state().callbacks.emplace(cb->id, cb);
    }
    startEventSources();
    return cb->id;
}

int sceKernelDeleteCallback(SceUID cbid) {
    if (int c = enter("sceKernelDeleteCallback", hexKey(cbid))) return c;
    std::lock_guard g(kernelMutex());
    if (!findCallback(cbid)) return SCE_KERNEL_ERROR_UNKNOWN_CBID;
    removeCallback(cbid);
    return 0;
}

// Returns before the callback has run; that happens when its owner next runs its pending
// callbacks. Ticket 0 leaves the call out of pendingEvents.
int sceKernelNotifyCallback(SceUID cbid, int arg) {
    if (int c = enter("sceKernelNotifyCallback", hexKey(cbid))) return c;
    {
        std::lock_guard g(kernelMutex());
        if (!findCallback(cbid)) return SCE_KERNEL_ERROR_UNKNOWN_CBID;
        deliver({cbid}, arg, 0);
        kernelNotify();
    }
    return 0;
}

int sceKernelCheckCallback(void) {
    enter("sceKernelCheckCallback");
    KLock lock(kernelMutex());
    return runPendingCallbacks(lock) > 0 ? 1 : 0;
}

int sceKernelRegisterExitCallback(SceUID cbid) {
    if (int c = enter("sceKernelRegisterExitCallback", hexKey(cbid))) return c;
    std::lock_guard g(kernelMutex());
    if (!findCallback(cbid)) return SCE_KERNEL_ERROR_UNKNOWN_CBID;
    auto& e = state().exitCallbacks;
    // The callback registered before is only unlisted here; it still exists and can be notified.
    e.clear();  // one exit callback: the last registered
    e.push_back(cbid);
    return 0;
}

int sceKernelSleepThreadCB(void) {
    enter("sceKernelSleepThreadCB");
    KLock lock(kernelMutex());
    // With no time limit and a condition that is never true, neither of them can end this wait.
    Deadline forever(nullptr);
    return kernelWait(lock, forever, true, [] { return false; });
}

}  // extern "C"

namespace psp::control {

using psp::host::kernelMutex;

// With no exit callback registered the ticket finishes at once and the request has no effect,
// which is why deliverEvent and interruptRun wait for a listener first.
Ticket requestExit() {
    std::uint64_t t;
    {
        std::lock_guard g(kernelMutex());
        t = psp::host::newTicket();
        psp::host::deliver(psp::host::exitCallbacks(), 0, t);
        psp::host::ticketDone(t);
        kernelNotify();
    }
    return t;
}

Ticket injectPower(int arg) {
    return psp::host::queuePowerEvent(arg);
}

// Sends the given state to the callbacks without calling umdSetPresent, unlike the "umd-in" and
// "umd-out" lines of injectEvent.
Ticket injectUmd(int driveState) {
    std::uint64_t t;
    {
        std::lock_guard g(kernelMutex());
        t = psp::host::newTicket();
        psp::host::deliver(psp::host::umdCallbacks(), driveState, t);
        psp::host::ticketDone(t);
        kernelNotify();
    }
    return t;
}

Ticket injectMemStick(int arg) {
    std::uint64_t t;
    {
        std::lock_guard g(kernelMutex());
        t = psp::host::newTicket();
        psp::host::deliver(psp::host::stickCallbacks(), arg, t);
        psp::host::ticketDone(t);
        kernelNotify();
    }
    return t;
}

// Matches whole words without trimming; deliverEvent trims beforehand. Returns 0 for an unknown
// line or a refused gpi word.
Ticket injectEvent(std::string_view line) {
    if (line == "exit") return requestExit();
    if (line == "suspend") return injectPower(SCE_POWER_CALLBACKARG_SUSPENDING);
    if (line == "standby") return injectPower(SCE_POWER_CALLBACKARG_STANDINGBY);
    if (line == "resume") return injectPower(SCE_POWER_CALLBACKARG_RESUMING);
    if (line == "umd-out" || line == "umd-in" || line == "ms-out" || line == "ms-in") {
        std::uint64_t t;
        {
            std::lock_guard g(kernelMutex());
            t = psp::host::newTicket();
            if (line == "umd-out" || line == "umd-in") psp::host::umdSetPresent(line == "umd-in", t);
            else psp::host::stickSetPresent(line == "ms-in", t);
            psp::host::ticketDone(t);
            kernelNotify();
        }
        return t;
    }
    if (line.substr(0, 4) == "gpi ") {
        // A word VANTOR_GPI takes at start-up.
        std::string word(line.substr(4));
        if (!psp::host::settingRefusal("VANTOR_GPI", word).empty()) return 0;
        setSetting("VANTOR_GPI", word);
        std::lock_guard g(kernelMutex());
        // No callback is involved: the ticket is opened and closed at once, giving the caller a
        // non-zero "accepted" whose wait succeeds immediately.
        auto t = psp::host::newTicket();
        psp::host::ticketDone(t);
        return t;
    }
    return 0;
}

// False on a timeout or for ticket 0; true at once for a ticket already finished. Do not call it
// on the thread that owns the callbacks: only that thread can run them, so it would sit out the
// deadline.
bool wait(Ticket ticket, std::chrono::milliseconds deadline) {
    if (ticket == 0) return false;
    psp::host::KLock lock(kernelMutex());
    return psp::host::ticketCond().wait_for(lock, deadline, [&] { return !psp::host::state().tickets.count(ticket); });
}

// Counts tickets, not calls: one event queued for three callbacks is 1.
int pendingEvents() {
    std::lock_guard g(kernelMutex());
    return static_cast<int>(psp::host::state().tickets.size());
}

}  // namespace psp::control
