// Threads: one host thread each, with a record tests can read.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <thread>

#include "pspcontrol/control.h"
#include "psp/psp_internal.h"
#include "psp_host.h"

namespace psp::host {
namespace {

// Runs each created thread on its own detached host thread and keeps its record in one table
// guarded by kernelMutex(). Creating only stores the record; starting marks it Running and
// launches trampoline, which calls the entry and hands its result to finish. Waiters sleep in
// kernelWait and test the record's state again after kernelNotify. Host threads that did not start
// here are adopted when they first ask who they are: they get a record too, but findThread and the
// control queries hide it.
constexpr std::size_t kStackFloor = 1u << 20;
constexpr std::size_t kEngineStack = 16u << 20;
constexpr const char* kEngineThread = "vantor";

// Ordered by id, and ids only count up, so a walk meets older threads first. Ended threads stay in
// the map until they are deleted, which keeps their exit status readable.
struct Table {
    std::map<SceUID, std::shared_ptr<ThreadCtx>> threads;
};

Table& table() {  // kernel lock
    // Allocated once and not freed, so detached threads and thread_local destructors that run
    // while the process exits still find a live map.
    static Table* t = new Table;
    return *t;
}

// Holds the host thread's own reference to its record. The destructor acts for adopted threads
// only, since created ones have already gone through finish. It takes the kernel mutex, so a
// thread must not end while holding it.
struct TlsHolder {
    std::shared_ptr<ThreadCtx> ctx;
    ~TlsHolder() {
        if (!ctx || !ctx->adopted) return;
        std::lock_guard g(kernelMutex());
        table().threads.erase(ctx->id);
        ctx->state = ThreadCtx::State::Ended;
        clockThreadEnded(*ctx);
    }
};
thread_local TlsHolder tls;

void finish(ThreadCtx& t, int status) {
    // Declared outside the locked block, so the dropped deliveries are destroyed after the mutex
    // is released.
    std::vector<Delivery> dropped;
    {
        std::lock_guard g(kernelMutex());
        t.state = ThreadCtx::State::Ended;
        t.exitStatus = status;
        dropped.assign(t.pending.begin(), t.pending.end());
        t.pending.clear();
        // This thread will take no more deliveries, so their tickets are reported done here
        // instead of staying open.
        for (auto& d : dropped) ticketDone(d.ticket);
        // Its joiners are due before the clock may move.
        clockThreadEnded(t);
        // Waiters in waitEnd only see the new state because this makes them test it again.
        kernelNotify();
    }
}

// Takes ownership of the heap-allocated shared_ptr, since pthread_create can pass only a raw
// pointer. The record must be in tls before the entry runs, or the first currentThread() call
// would adopt this thread under a second id.
void* trampoline(void* p) {
    auto* holder = static_cast<std::shared_ptr<ThreadCtx>*>(p);
    tls.ctx = std::move(*holder);
    delete holder;
    ThreadCtx& t = *tls.ctx;
    // Linux takes at most 15 characters plus the terminator and refuses longer names outright, so
    // the name is cut first.
    std::string shortName = t.name.substr(0, 15);
    pthread_setname_np(pthread_self(), shortName.c_str());
    {
        std::lock_guard g(kernelMutex());
        clockThreadRuns(t);
    }
    // The argument block belongs to the record, so the pointer stays good while the entry runs. No
    // arguments give the entry a null pointer.
    void* argp = t.args.empty() ? nullptr : t.args.data();
    int status = t.entry(static_cast<SceSize>(t.args.size()), argp);
    finish(t, status);
    return nullptr;
}

// Refuses zero and negative ids before any lookup. Zero does not mean the caller here, unlike in
// sceKernelChangeThreadPriority.
int checkThid(SceUID thid) {
    return thid <= 0 ? SCE_KERNEL_ERROR_ILLEGAL_THID : 0;
}

// Adopted threads count as unknown, so they cannot be started, awaited or deleted by id. The
// returned reference keeps the record alive even if another thread erases it from the table
// meanwhile.
std::shared_ptr<ThreadCtx> findThread(SceUID thid) {  // kernel lock
    auto& t = table().threads;
    auto it = t.find(thid);
    if (it == t.end() || it->second->adopted) return nullptr;
    return it->second;
}

int waitEnd(SceUID thid, SceUInt* timeout, bool cb) {
    if (int c = enter(cb ? "sceKernelWaitThreadEndCB" : "sceKernelWaitThreadEnd", hexKey(thid))) return c;
    if (int c = checkThid(thid)) return c;
    Deadline dl(timeout);
    KLock lock(kernelMutex());
    auto t = findThread(thid);
    if (!t) return SCE_KERNEL_ERROR_UNKNOWN_THID;
    // A thread waiting for its own end would never get there.
    if (t == tls.ctx) return SCE_KERNEL_ERROR_ILLEGAL_THID;
    if (t->state == ThreadCtx::State::Dormant) return SCE_KERNEL_ERROR_DORMANT;
    int r = kernelWait(lock, dl, cb, [&] { return t->state != ThreadCtx::State::Running; });
    // Comes before the error check so that it also happens when the wait failed.
    dl.writeBack();
    if (r < 0) return r;
    // The record may be deleted after the thread ended but before this waiter ran again; the
    // waiter then gets WAIT_DELETE instead of the exit status.
    if (t->state == ThreadCtx::State::Deleted) return SCE_KERNEL_ERROR_WAIT_DELETE;
    return t->exitStatus;
}

// Sleeps on the host only when callbacks are not wanted and game time is off. Otherwise it waits
// in the kernel on a condition that is never true, so running into the deadline is the normal end
// and the wait's result is dropped.
int delay(std::uint64_t us, bool cb) {
    if (!cb && !gameTime()) {
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        return 0;
    }
    const std::uint64_t now = systemTimeUs();
    // Saturates instead of wrapping: with now 1000 and us 500 the deadline is 1500, while a us too
    // large to add gives the largest value rather than a moment in the past.
    const Deadline dl = Deadline::until(us < ~now ? now + us : ~std::uint64_t(0));
    KLock lock(kernelMutex());
    kernelWait(lock, dl, cb, [] { return false; });
    return 0;
}

}  // namespace

// Not recursive: code that already holds it must use currentThreadLocked, not currentThread, and
// must not call finish.
std::mutex& kernelMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// Atomic, so ids can be drawn without the kernel mutex. They start at 256, which leaves 0 free to
// mean the caller.
SceUID newId() {
    static std::atomic<SceUID> next{0x100};
    return next.fetch_add(1);
}

// The caller holds the kernel mutex. A host thread without a record is adopted once, as already
// Running and under its host name; later calls return the same record from tls.
std::shared_ptr<ThreadCtx> currentThreadLocked() {
    if (tls.ctx) return tls.ctx;
    auto t = std::make_shared<ThreadCtx>();
    t->id = newId();
    t->adopted = true;
    t->state = ThreadCtx::State::Running;
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    t->name = name;
    table().threads.emplace(t->id, t);
    tls.ctx = t;
    return t;
}

// Returns null rather than adopting. The raw pointer is good only as long as the calling thread
// lives, because tls owns the reference.
ThreadCtx* currentThreadIfAny() { return tls.ctx.get(); }

// tls belongs to this thread alone, so the common case needs no lock; only adoption touches the
// table.
std::shared_ptr<ThreadCtx> currentThread() {
    if (tls.ctx) return tls.ctx;
    std::lock_guard g(kernelMutex());
    return currentThreadLocked();
}

// Includes adopted threads. The records outlive the lock through their references, but their
// fields still change under it.
std::vector<std::shared_ptr<ThreadCtx>> allThreads() {
    std::lock_guard g(kernelMutex());
    std::vector<std::shared_ptr<ThreadCtx>> out;
    for (auto& [id, t] : table().threads) out.push_back(t);
    return out;
}

}  // namespace psp::host

using namespace psp::host;

extern "C" {

int pspHostAwaitThread(int thid) {
    KLock lock(kernelMutex());
    auto t = findThread(thid);
    if (!t) return SCE_KERNEL_ERROR_UNKNOWN_THID;
    if (t == tls.ctx) return SCE_KERNEL_ERROR_ILLEGAL_THID;
    return awaitInStep(lock, *t);
}

// No host thread exists until sceKernelStartThread. Priorities run from 1 to 126, the stack must
// be at least 512 bytes, and names are cut to 31 characters.
SceUID sceKernelCreateThread(const char* name, SceKernelThreadEntry entry, int initPriority,
                             int stackSize, SceUInt attr, SceKernelThreadOptParam* option) {
    (void)option;
    if (int c = enter("sceKernelCreateThread", name ? name : "")) return c;
    if (!name) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    if (!entry) return SCE_KERNEL_ERROR_ILLEGAL_ENTRY;
    if (initPriority < 1 || initPriority > 126) return SCE_KERNEL_ERROR_ILLEGAL_PRIORITY;
    if (stackSize < 0x200) return SCE_KERNEL_ERROR_ILLEGAL_STACK_SIZE;
    auto t = std::make_shared<ThreadCtx>();
    t->id = newId();
    t->name = std::string(name).substr(0, 31);
    t->priority = initPriority;
    t->attr = attr;
    t->requestedStack = stackSize;
    std::size_t stack = std::max<std::size_t>(static_cast<std::size_t>(stackSize), kStackFloor);
    // The thread named kEngineThread gets at least 16 MiB, others at least 1 MiB; a request for
    // 512 bytes thus still gets 1 MiB.
    if (t->name == kEngineThread) stack = std::max(stack, kEngineStack);
    long page = sysconf(_SC_PAGESIZE);
    // Rounds up to whole pages: with 4096-byte pages, 1048577 becomes 1052672.
    stack = (stack + page - 1) / page * page;
    t->hostStack = stack;
    t->entry = entry;
    t->driver = t->name == kEngineThread;
    // Nobody else can see the record before it enters the table, so the fields above are filled in
    // without the lock.
    std::lock_guard g(kernelMutex());
    table().threads.emplace(t->id, t);
    return t->id;
}

int sceKernelStartThread(SceUID thid, SceSize arglen, void* argp) {
    if (int c = enter("sceKernelStartThread", hexKey(thid))) return c;
    if (int c = checkThid(thid)) return c;
    if (arglen > 0 && !argp) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    std::shared_ptr<ThreadCtx> t;
    {
        std::lock_guard g(kernelMutex());
        t = findThread(thid);
        if (!t) return SCE_KERNEL_ERROR_UNKNOWN_THID;
        // Only a running thread is refused; one that has ended may be started again.
        if (t->state == ThreadCtx::State::Running) return SCE_KERNEL_ERROR_NOT_DORMANT;
        auto* bytes = static_cast<const unsigned char*>(argp);
        t->args.assign(bytes, bytes + (argp ? arglen : 0));
        // Set before the host thread exists, so a wait right after the start blocks and a second
        // start is refused.
        t->state = ThreadCtx::State::Running;
        t->exitStatus = 0;
        clockThreadStarted(*t);
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, t->hostStack);
    // Nobody joins the host thread; its end shows in the record's state.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* holder = new std::shared_ptr<ThreadCtx>(t);
    pthread_t handle;
    int rc = pthread_create(&handle, &attr, trampoline, holder);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // The trampoline never ran, so the holder is still owned here.
        delete holder;
        std::lock_guard g(kernelMutex());
        clockThreadEnded(*t);
        t->state = ThreadCtx::State::Dormant;
        return SCE_KERNEL_ERROR_NO_MEMORY;
    }
    return 0;
}

int sceKernelWaitThreadEnd(SceUID thid, SceUInt* timeout) { return waitEnd(thid, timeout, false); }
int sceKernelWaitThreadEndCB(SceUID thid, SceUInt* timeout) { return waitEnd(thid, timeout, true); }

// Gives the status only once the thread has ended; a running one answers NOT_DORMANT.
int sceKernelGetThreadExitStatus(SceUID thid) {
    if (int c = enter("sceKernelGetThreadExitStatus", hexKey(thid))) return c;
    if (int c = checkThid(thid)) return c;
    std::lock_guard g(kernelMutex());
    auto t = findThread(thid);
    if (!t) return SCE_KERNEL_ERROR_UNKNOWN_THID;
    switch (t->state) {
        case ThreadCtx::State::Ended: return t->exitStatus;
        case ThreadCtx::State::Dormant: return SCE_KERNEL_ERROR_DORMANT;
        default: return SCE_KERNEL_ERROR_NOT_DORMANT;
    }
}

int sceKernelDeleteThread(SceUID thid) {
    if (int c = enter("sceKernelDeleteThread", hexKey(thid))) return c;
    if (int c = checkThid(thid)) return c;
    {
        std::lock_guard g(kernelMutex());
        auto t = findThread(thid);
        if (!t) return SCE_KERNEL_ERROR_UNKNOWN_THID;
        if (t->state == ThreadCtx::State::Running) return SCE_KERNEL_ERROR_NOT_DORMANT;
        // Waiters may still hold the record after the erase, and this state is how they learn of
        // it.
        t->state = ThreadCtx::State::Deleted;
        table().threads.erase(thid);
        kernelNotify();
    }
    return 0;
}

// Works only on created threads. pthread_exit does not return to the trampoline, so finish has to
// be called here first.
int sceKernelExitThread(int status) {
    if (int c = enter("sceKernelExitThread")) return c;
    auto t = tls.ctx;
    if (!t || t->adopted) return SCE_KERNEL_ERROR_ILLEGAL_CONTEXT;
    finish(*t, status);
    pthread_exit(nullptr);
}

int sceKernelExitDeleteThread(int status) {
    if (int c = enter("sceKernelExitDeleteThread")) return c;
    auto t = tls.ctx;
    if (!t || t->adopted) return SCE_KERNEL_ERROR_ILLEGAL_CONTEXT;
    // finish takes the kernel mutex itself, so the lock for the deletion comes afterwards. A
    // waiter that gets in between returns the exit status, a later one WAIT_DELETE.
    finish(*t, status);
    {
        std::lock_guard g(kernelMutex());
        t->state = ThreadCtx::State::Deleted;
        table().threads.erase(t->id);
        kernelNotify();
    }
    pthread_exit(nullptr);
}

int sceKernelDelayThread(SceUInt delay) {
    if (int c = enter("sceKernelDelayThread")) return c;
    return ::delay(delay, false);
}

int sceKernelDelayThreadCB(SceUInt delay) {
    if (int c = enter("sceKernelDelayThreadCB")) return c;
    return ::delay(delay, true);
}

int sceKernelDelaySysClockThread(SceKernelSysClock* delay) {
    if (int c = enter("sceKernelDelaySysClockThread")) return c;
    if (!delay) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    // Joins the two halves: hi 1 and low 5 give 4294967301 microseconds.
    const std::uint64_t us = std::uint64_t(delay->hi) << 32 | delay->low;
    // The host's sleep takes no more than its signed count of microseconds.
    return ::delay(std::min<std::uint64_t>(us, std::numeric_limits<std::int64_t>::max()), false);
}

int sceKernelChangeThreadPriority(SceUID thid, int priority) {
    if (int c = enter("sceKernelChangeThreadPriority", hexKey(thid))) return c;
    if (priority < 1 || priority > 126) return SCE_KERNEL_ERROR_ILLEGAL_PRIORITY;
    std::lock_guard g(kernelMutex());
    // Zero means the caller, adopted if need be. The lookup goes round findThread, so ids of
    // adopted threads work here too. Only the record changes, not the host's scheduling.
    auto t = thid == 0 ? currentThreadLocked() : table().threads.count(thid) ? table().threads[thid] : nullptr;
    if (!t) return thid < 0 ? SCE_KERNEL_ERROR_ILLEGAL_THID : SCE_KERNEL_ERROR_UNKNOWN_THID;
    t->priority = priority;
    return 0;
}

int sceKernelCheckThreadStack(void) {
    enter("sceKernelCheckThreadStack");
    return 0x4000;  // plenty left: host stacks are at least 1 MiB
}

SceUID sceKernelGetThreadId(void) {
    return currentThread()->id;
}

int sceKernelRotateThreadReadyQueue(int priority) {
    (void)priority;
    std::this_thread::yield();
    return 0;
}

}  // extern "C"

namespace psp::control {

namespace {
ThreadRecord toRecord(const psp::host::ThreadCtx& t) {
    ThreadRecord r;
    r.id = t.id;
    r.name = t.name;
    r.priority = t.priority;
    r.attr = t.attr;
    r.requestedStack = t.requestedStack;
    r.hostStack = t.hostStack;
    // A plain cast, so both State enums must keep the same values in the same order.
    r.state = static_cast<ThreadRecord::State>(t.state);
    r.exitStatus = t.exitStatus;
    return r;
}
}  // namespace

std::vector<ThreadRecord> threads() {
    std::vector<ThreadRecord> out;
    std::lock_guard g(psp::host::kernelMutex());
    for (auto& [id, t] : psp::host::table().threads)
        if (!t->adopted) out.push_back(toRecord(*t));
    return out;
}

// threads() lists by rising id and later matches overwrite earlier ones: of two with the same
// name, ids 260 and 270, the second is returned.
std::optional<ThreadRecord> thread(std::string_view name) {
    std::optional<ThreadRecord> found;
    for (auto& r : threads())
        if (r.name == name) found = r;  // the newest of that name
    return found;
}

}  // namespace psp::control

extern "C" int pspHostThreadStack(void** lowest, unsigned long* size) {
    if (!lowest || !size) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return SCE_KERNEL_ERROR_ERROR;
    void* base = nullptr;
    std::size_t bytes = 0;
    int r = pthread_attr_getstack(&attr, &base, &bytes);
    // Released before r is checked, so the failing path frees it too. The outputs are written only
    // on success.
    pthread_attr_destroy(&attr);
    if (r != 0) return SCE_KERNEL_ERROR_ERROR;
    *lowest = base;
    *size = bytes;
    return 0;
}
