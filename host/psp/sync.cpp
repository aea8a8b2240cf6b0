// Mutex, semaphore, event flag and message box with the console's codes.
#include <cstddef>
#include <cstring>
#include <map>

#include "psp/psp_internal.h"

namespace psp::host {
namespace {

// Implements four kinds of waitable kernel objects, each kept by id in a map for its type and
// guarded by the one kernel lock. A call looks its object up, checks its arguments and either
// changes the state at once or goes through waitOn, which sleeps until a condition on the object
// holds. Calls that can make such a condition true, deletion included, end with kernelNotify, and
// the woken waits test their own conditions again. A waiter takes what it waited for itself, still
// under the lock, so the waking side hands nothing over.
struct Object {
    std::string name;
    unsigned attr = 0;
    bool deleted = false;
    int waiters = 0;
};

// count is 0 and owner 0 while the mutex is free; otherwise count is how many unlocks the owner
// still owes. It passes 1 only with the recursive attribute.
struct Mutex : Object {
    SceUID owner = 0;
    int count = 0;
};

// count stays between 0 and max: creation checks it, signals refuse to pass max, and takers
// subtract only what is there. init is kept for the status call.
struct Sema : Object {
    int init = 0;
    int count = 0;
    int max = 0;
};

// init is the pattern at creation, kept only for the status call; waits and polls look at pattern.
struct EventFlag : Object {
    unsigned init = 0;
    unsigned pattern = 0;
};

// Holds the senders' own pointers, not copies, so a message must stay valid until it has been
// received and used.
struct Mbx : Object {
    std::deque<void*> messages;
};

// Each type has its own map, so a semaphore's id is not found when it is passed to a mutex call.
// The maps are never destroyed.
template <class T>
std::map<SceUID, std::shared_ptr<T>>& objects() {  // kernel lock
    static auto* m = new std::map<SceUID, std::shared_ptr<T>>;
    return *m;
}

// Call with the kernel lock held. The returned shared pointer keeps the object alive even if
// another thread deletes it during a wait; an unknown id gives null.
template <class T>
std::shared_ptr<T> find(SceUID id) {
    auto& m = objects<T>();
    auto it = m.find(id);
    return it == m.end() ? nullptr : it->second;
}

// Takes the kernel lock itself, so the caller must not hold it. The object is complete before it
// enters the map, and no other thread can see it half filled.
template <class T>
SceUID create(T obj) {
    auto p = std::make_shared<T>(std::move(obj));
    SceUID id = newId();
    std::lock_guard g(kernelMutex());
    objects<T>().emplace(id, std::move(p));
    return id;
}

// Marks the object deleted before dropping it from the map: threads waiting on it hold their own
// reference, see the mark when woken and return WAIT_DELETE. `unknown` is the error for an id that
// is not in the map.
template <class T>
int destroy(SceUID id, int unknown) {
    {
        std::lock_guard g(kernelMutex());
        auto p = find<T>(id);
        if (!p) return unknown;
        p->deleted = true;
        objects<T>().erase(id);
        kernelNotify();
    }
    return 0;
}

// Cuts to 31 characters, which with the closing zero fill the 32-byte name of the status records:
// a name of 40 characters loses its last 9.
std::string nameOf(const char* name) {
    return name ? std::string(name).substr(0, 31) : std::string();
}

// Waits with the waiter counted; WAIT_DELETE when the object goes away.
template <class T, class Pred>
int waitOn(KLock& lock, T& obj, SceUInt* timeout, bool cb, Pred ready) {
    Deadline dl(timeout);
    ++obj.waiters;
    // Deletion ends the wait too, or the waiters of a deleted object would sleep until their
    // timeout, or forever without one. The lock is held again when this returns, so a condition
    // found true still holds for the caller.
    int r = kernelWait(lock, dl, cb, [&] { return obj.deleted || ready(); });
    --obj.waiters;
    dl.writeBack();
    // Deletion wins over the wait's own result: there is nothing left to take, even if the
    // condition was met as well.
    if (obj.deleted) return SCE_KERNEL_ERROR_WAIT_DELETE;
    return r;
}

// ---- mutex ----
int lockMutex(SceUID id, int count, SceUInt* timeout, bool cb, const char* fn) {
    if (int c = enter(fn, hexKey(id))) return c;
    if (count <= 0) return SCE_KERNEL_ERROR_ILLEGAL_COUNT;
    KLock lock(kernelMutex());
    const auto thread = currentThreadLocked();
    SceUID self = thread->id;
    auto m = find<Mutex>(id);
    if (!m) return SCE_KERNEL_ERROR_UNKNOWN_MUTEXID;
    // The owner never waits for itself: it either nests or gets an error at once. With count 2
    // held, locking 3 more makes 5, and 5 must be unlocked.
    if (m->owner == self) {
        if (!(m->attr & SCE_KERNEL_MUTEX_ATTR_RECURSIVE)) return SCE_KERNEL_ERROR_MUTEX_RECURSIVE;
        m->count += count;
        return 0;
    }
    // Tested before the wait, so an impossible request fails even while another thread holds the
    // mutex.
    if (count > 1 && !(m->attr & SCE_KERNEL_MUTEX_ATTR_RECURSIVE)) return SCE_KERNEL_ERROR_ILLEGAL_COUNT;
    // A wait for a lock keeps a thread's lag (clock.cpp).
    thread->lockWait = true;
    int r = waitOn(lock, *m, timeout, cb, [&] { return m->count == 0; });
    thread->lockWait = false;
    if (r < 0) return r;
    // No other thread can slip in between the end of the wait and this line, as the kernel lock is
    // held throughout.
    m->owner = self;
    m->count = count;
    return 0;
}

// ---- semaphore ----
int waitSema(SceUID id, int signal, SceUInt* timeout, bool cb, const char* fn) {
    if (int c = enter(fn, hexKey(id))) return c;
    KLock lock(kernelMutex());
    // Called for its effect: a host thread without a record is adopted here before it waits.
    currentThreadLocked();
    auto s = find<Sema>(id);
    if (!s) return SCE_KERNEL_ERROR_UNKNOWN_SEMID;
    // A request above max could never be met, so it is refused instead of waiting.
    if (signal <= 0 || signal > s->max) return SCE_KERNEL_ERROR_ILLEGAL_COUNT;
    // Waits for the whole amount and takes nothing before: with count 2 and signal 3, the 2 stay
    // available to others.
    int r = waitOn(lock, *s, timeout, cb, [&] { return s->count >= signal; });
    if (r < 0) return r;
    s->count -= signal;
    return 0;
}

// ---- event flag ----
bool evfMet(unsigned pattern, unsigned bits, unsigned mode) {
    // With pattern 6 and bits 3, OR mode is met by the shared bit 2, while the default mode is
    // not, since bit 1 is missing.
    return (mode & SCE_KERNEL_EW_OR) ? (pattern & bits) != 0 : (pattern & bits) == bits;
}

// The caller gets the pattern as it was before clearing. Pattern 7 with bits 3 and CLEAR_PAT
// reports 7 and leaves 4; CLEAR_ALL leaves 0.
void evfTake(EventFlag& e, unsigned bits, unsigned mode, SceUInt* out) {
    if (out) *out = e.pattern;
    if (mode & SCE_KERNEL_EW_CLEAR_ALL) e.pattern = 0;
    else if (mode & SCE_KERNEL_EW_CLEAR_PAT) e.pattern &= ~bits;
}

// Refuses mode bits outside 0x31, and 0x10 and 0x20 given together. Empty bits are refused because
// they would be met at once in the default mode and never in OR mode.
int evfCheckMode(unsigned bits, unsigned mode) {
    if (mode & ~0x31u) return SCE_KERNEL_ERROR_ILLEGAL_MODE;
    if ((mode & 0x30u) == 0x30u) return SCE_KERNEL_ERROR_ILLEGAL_MODE;
    if (bits == 0) return SCE_KERNEL_ERROR_EVF_ILPAT;
    return 0;
}

int waitEvf(SceUID id, unsigned bits, unsigned mode, SceUInt* out, SceUInt* timeout, bool cb, const char* fn) {
    if (int c = enter(fn, hexKey(id))) return c;
    if (int c = evfCheckMode(bits, mode)) return c;
    KLock lock(kernelMutex());
    currentThreadLocked();
    auto e = find<EventFlag>(id);
    if (!e) return SCE_KERNEL_ERROR_UNKNOWN_EVFID;
    // Without the MULTI attribute one thread at a time may wait. A second is turned away even if
    // its own condition already holds.
    if (e->waiters > 0 && !(e->attr & SCE_KERNEL_EA_MULTI)) return SCE_KERNEL_ERROR_EVF_MULTI;
    int r = waitOn(lock, *e, timeout, cb, [&] { return evfMet(e->pattern, bits, mode); });
    if (r < 0) {
        // A timeout still reports the current pattern; a deletion leaves the caller's value
        // untouched.
        if (out && r == SCE_KERNEL_ERROR_WAIT_TIMEOUT) *out = e->pattern;
        return r;
    }
    evfTake(*e, bits, mode, out);
    return 0;
}

// ---- message box ----
int receiveMbx(SceUID id, void** msg, SceUInt* timeout, bool cb, const char* fn) {
    if (int c = enter(fn, hexKey(id))) return c;
    if (!msg) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    KLock lock(kernelMutex());
    currentThreadLocked();
    auto b = find<Mbx>(id);
    if (!b) return SCE_KERNEL_ERROR_UNKNOWN_MBXID;
    int r = waitOn(lock, *b, timeout, cb, [&] { return !b->messages.empty(); });
    if (r < 0) return r;
    *msg = b->messages.front();
    // The box forgets the message here; from now on only the receiver has the pointer from it.
    b->messages.pop_front();
    return 0;
}

// Writes `value` into the caller's record only when the field fits in `size`.
template <class Rec, class V>
void put(Rec* rec, std::size_t offset, const V& value) {
    // The caller sets size beforehand, and it is never changed here. With size 40, a 4-byte field
    // at offset 36 is written and one at offset 40 is left out.
    if (offset + sizeof(V) <= rec->size) std::memcpy(reinterpret_cast<char*>(rec) + offset, &value, sizeof(V));
}

}  // namespace
}  // namespace psp::host

using namespace psp::host;

extern "C" {

SceUID sceKernelCreateMutex(const char* name, SceUInt attr, int initCount, SceKernelMutexOptParam*) {
    if (int c = enter("sceKernelCreateMutex", name ? name : "")) return c;
    if (!name) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    if (attr & ~0xBFFu) return SCE_KERNEL_ERROR_ILLEGAL_ATTR;
    // Starting with more than one hold needs the recursive attribute, as later locks do.
    if (initCount < 0 || (initCount > 1 && !(attr & SCE_KERNEL_MUTEX_ATTR_RECURSIVE)))
        return SCE_KERNEL_ERROR_ILLEGAL_COUNT;
    Mutex m;
    m.name = nameOf(name);
    m.attr = attr;
    m.count = initCount;
    // A mutex created locked belongs to the creating thread. The kernel lock is not held here,
    // hence currentThread and not currentThreadLocked.
    if (initCount > 0) m.owner = currentThread()->id;
    return create(std::move(m));
}

int sceKernelDeleteMutex(SceUID id) {
    if (int c = enter("sceKernelDeleteMutex", hexKey(id))) return c;
    return destroy<Mutex>(id, SCE_KERNEL_ERROR_UNKNOWN_MUTEXID);
}

int sceKernelLockMutex(SceUID id, int count, SceUInt* timeout) {
    return lockMutex(id, count, timeout, false, "sceKernelLockMutex");
}

// Differs from the plain call in that the thread's pending callbacks run during the wait. The
// kernel lock is released for them, so they may use kernel objects themselves.
int sceKernelLockMutexCB(SceUID id, int count, SceUInt* timeout) {
    return lockMutex(id, count, timeout, true, "sceKernelLockMutexCB");
}

// Follows lockMutex's rules for nesting and ownership but never waits: a mutex held by another
// thread gives MUTEX_LOCKED. That test comes before the one on count, so a count of 2 on a held
// non-recursive mutex reports MUTEX_LOCKED here and ILLEGAL_COUNT in lockMutex.
int sceKernelTryLockMutex(SceUID id, int count) {
    if (int c = enter("sceKernelTryLockMutex", hexKey(id))) return c;
    if (count <= 0) return SCE_KERNEL_ERROR_ILLEGAL_COUNT;
    std::lock_guard g(kernelMutex());
    SceUID self = currentThreadLocked()->id;
    auto m = find<Mutex>(id);
    if (!m) return SCE_KERNEL_ERROR_UNKNOWN_MUTEXID;
    if (m->owner == self && m->count > 0) {
        if (!(m->attr & SCE_KERNEL_MUTEX_ATTR_RECURSIVE)) return SCE_KERNEL_ERROR_MUTEX_RECURSIVE;
        m->count += count;
        return 0;
    }
    if (m->count > 0) return SCE_KERNEL_ERROR_MUTEX_LOCKED;
    if (count > 1 && !(m->attr & SCE_KERNEL_MUTEX_ATTR_RECURSIVE)) return SCE_KERNEL_ERROR_ILLEGAL_COUNT;
    m->owner = self;
    m->count = count;
    return 0;
}

int sceKernelUnlockMutex(SceUID id, int count) {
    if (int c = enter("sceKernelUnlockMutex", hexKey(id))) return c;
    if (count <= 0) return SCE_KERNEL_ERROR_ILLEGAL_COUNT;
    {
        std::lock_guard g(kernelMutex());
        SceUID self = currentThreadLocked()->id;
        auto m = find<Mutex>(id);
        if (!m) return SCE_KERNEL_ERROR_UNKNOWN_MUTEXID;
        if (m->count == 0 || m->owner != self) return SCE_KERNEL_ERROR_MUTEX_UNLOCKED;
        // Unlocking more than is held changes nothing: with 2 held, a count of 3 fails and the 2
        // remain.
        if (count > m->count) return SCE_KERNEL_ERROR_MUTEX_UNLOCK_UDF;
        m->count -= count;
        // Still held, so no waiter can go on and none is woken: 3 held less 1 leaves 2.
        if (m->count > 0) return 0;
        // Must be cleared with the last hold: lockMutex tests only the owner to see whether the
        // caller already has the mutex.
        m->owner = 0;
        kernelNotify();
    }
    return 0;
}

SceUID sceKernelCreateSema(const char* name, SceUInt attr, int initVal, int maxVal, SceKernelSemaOptParam*) {
    if (int c = enter("sceKernelCreateSema", name ? name : "")) return c;
    if (!name) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    if (attr & ~0x1FFu) return SCE_KERNEL_ERROR_ILLEGAL_ATTR;
    if (maxVal <= 0 || initVal < 0 || initVal > maxVal) return SCE_KERNEL_ERROR_ILLEGAL_COUNT;
    Sema s;
    s.name = nameOf(name);
    s.attr = attr;
    s.init = s.count = initVal;
    s.max = maxVal;
    return create(std::move(s));
}

int sceKernelDeleteSema(SceUID id) {
    if (int c = enter("sceKernelDeleteSema", hexKey(id))) return c;
    return destroy<Sema>(id, SCE_KERNEL_ERROR_UNKNOWN_SEMID);
}

int sceKernelSignalSema(SceUID id, int signal) {
    if (int c = enter("sceKernelSignalSema", hexKey(id))) return c;
    {
        std::lock_guard g(kernelMutex());
        auto s = find<Sema>(id);
        if (!s) return SCE_KERNEL_ERROR_UNKNOWN_SEMID;
        if (signal <= 0) return SCE_KERNEL_ERROR_ILLEGAL_COUNT;
        // Compares by subtraction because count + signal could overflow an int. With max 5 and
        // count 3, a signal of 2 passes and 3 is refused as a whole.
        if (signal > s->max - s->count) return SCE_KERNEL_ERROR_SEMA_OVF;
        s->count += signal;
        kernelNotify();
    }
    return 0;
}

int sceKernelWaitSema(SceUID id, int signal, SceUInt* timeout) {
    return waitSema(id, signal, timeout, false, "sceKernelWaitSema");
}

int sceKernelWaitSemaCB(SceUID id, int signal, SceUInt* timeout) {
    return waitSema(id, signal, timeout, true, "sceKernelWaitSemaCB");
}

// Takes the full amount or nothing. Lowering the count cannot satisfy a wait, so no one is
// notified.
int sceKernelPollSema(SceUID id, int signal) {
    if (int c = enter("sceKernelPollSema", hexKey(id))) return c;
    std::lock_guard g(kernelMutex());
    auto s = find<Sema>(id);
    if (!s) return SCE_KERNEL_ERROR_UNKNOWN_SEMID;
    if (signal <= 0) return SCE_KERNEL_ERROR_ILLEGAL_COUNT;
    if (s->count < signal) return SCE_KERNEL_ERROR_SEMA_ZERO;
    s->count -= signal;
    return 0;
}

int sceKernelReferSemaStatus(SceUID id, SceKernelSemaInfo* info) {
    if (int c = enter("sceKernelReferSemaStatus", hexKey(id))) return c;
    if (!info) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    std::lock_guard g(kernelMutex());
    auto s = find<Sema>(id);
    if (!s) return SCE_KERNEL_ERROR_UNKNOWN_SEMID;
    // Zero-filled and copied whole, so the bytes after the name are zeros in the caller's record.
    char name[32] = {0};
    std::strncpy(name, s->name.c_str(), sizeof name - 1);
    put(info, offsetof(SceKernelSemaInfo, name), name);
    put(info, offsetof(SceKernelSemaInfo, attr), s->attr);
    put(info, offsetof(SceKernelSemaInfo, initCount), s->init);
    put(info, offsetof(SceKernelSemaInfo, currentCount), s->count);
    put(info, offsetof(SceKernelSemaInfo, maxCount), s->max);
    // Counts the threads inside waitOn now, those running callbacks during their wait included.
    put(info, offsetof(SceKernelSemaInfo, numWaitThreads), s->waiters);
    return 0;
}

SceUID sceKernelCreateEventFlag(const char* name, int attr, int bits, SceKernelEventFlagOptParam*) {
    if (int c = enter("sceKernelCreateEventFlag", name ? name : "")) return c;
    if (!name) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    if (static_cast<unsigned>(attr) & ~0x3FFu) return SCE_KERNEL_ERROR_ILLEGAL_ATTR;
    EventFlag e;
    e.name = nameOf(name);
    e.attr = static_cast<unsigned>(attr);
    e.init = e.pattern = static_cast<unsigned>(bits);
    return create(std::move(e));
}

int sceKernelDeleteEventFlag(SceUID id) {
    if (int c = enter("sceKernelDeleteEventFlag", hexKey(id))) return c;
    return destroy<EventFlag>(id, SCE_KERNEL_ERROR_UNKNOWN_EVFID);
}

int sceKernelSetEventFlag(SceUID id, SceUInt bits) {
    if (int c = enter("sceKernelSetEventFlag", hexKey(id))) return c;
    {
        std::lock_guard g(kernelMutex());
        auto e = find<EventFlag>(id);
        if (!e) return SCE_KERNEL_ERROR_UNKNOWN_EVFID;
        // Bits are only added; those already set stay until a wait or poll clears them by its mode
        // or sceKernelClearEventFlag does.
        e->pattern |= bits;
        kernelNotify();
    }
    return 0;
}

// `bits` is the mask of what to keep, not what to clear: pattern 7 with bits 5 leaves 5. Fewer set
// bits cannot meet a wait, so there is no notify.
int sceKernelClearEventFlag(SceUID id, SceUInt bits) {
    if (int c = enter("sceKernelClearEventFlag", hexKey(id))) return c;
    std::lock_guard g(kernelMutex());
    auto e = find<EventFlag>(id);
    if (!e) return SCE_KERNEL_ERROR_UNKNOWN_EVFID;
    e->pattern &= bits;
    return 0;
}

// Tests once and reports the pattern through outBits whether met or not; only success clears bits.
// Threads already waiting do not stand in its way, whatever the MULTI attribute.
int sceKernelPollEventFlag(SceUID id, SceUInt bits, SceUInt wait, SceUInt* outBits) {
    if (int c = enter("sceKernelPollEventFlag", hexKey(id))) return c;
    if (int c = evfCheckMode(bits, wait)) return c;
    std::lock_guard g(kernelMutex());
    auto e = find<EventFlag>(id);
    if (!e) return SCE_KERNEL_ERROR_UNKNOWN_EVFID;
    if (!evfMet(e->pattern, bits, wait)) {
        if (outBits) *outBits = e->pattern;
        return SCE_KERNEL_ERROR_EVF_COND;
    }
    evfTake(*e, bits, wait, outBits);
    return 0;
}

int sceKernelWaitEventFlag(SceUID id, SceUInt bits, SceUInt wait, SceUInt* outBits, SceUInt* timeout) {
    return waitEvf(id, bits, wait, outBits, timeout, false, "sceKernelWaitEventFlag");
}

int sceKernelWaitEventFlagCB(SceUID id, SceUInt bits, SceUInt wait, SceUInt* outBits, SceUInt* timeout) {
    return waitEvf(id, bits, wait, outBits, timeout, true, "sceKernelWaitEventFlagCB");
}

int sceKernelReferEventFlagStatus(SceUID id, SceKernelEventFlagInfo* info) {
    if (int c = enter("sceKernelReferEventFlagStatus", hexKey(id))) return c;
    if (!info) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    std::lock_guard g(kernelMutex());
    auto e = find<EventFlag>(id);
    if (!e) return SCE_KERNEL_ERROR_UNKNOWN_EVFID;
    char name[32] = {0};
    std::strncpy(name, e->name.c_str(), sizeof name - 1);
    put(info, offsetof(SceKernelEventFlagInfo, name), name);
    put(info, offsetof(SceKernelEventFlagInfo, attr), e->attr);
    put(info, offsetof(SceKernelEventFlagInfo, initPattern), e->init);
    put(info, offsetof(SceKernelEventFlagInfo, currentPattern), e->pattern);
    put(info, offsetof(SceKernelEventFlagInfo, numWaitThreads), e->waiters);
    return 0;
}

SceUID sceKernelCreateMbx(const char* name, SceUInt attr, SceKernelMbxOptParam*) {
    if (int c = enter("sceKernelCreateMbx", name ? name : "")) return c;
    if (!name) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    if (attr & ~0x5FFu) return SCE_KERNEL_ERROR_ILLEGAL_ATTR;
    Mbx b;
    b.name = nameOf(name);
    b.attr = attr;
    return create(std::move(b));
}

int sceKernelDeleteMbx(SceUID id) {
    if (int c = enter("sceKernelDeleteMbx", hexKey(id))) return c;
    return destroy<Mbx>(id, SCE_KERNEL_ERROR_UNKNOWN_MBXID);
}

// Null is refused, so a received message is never null.
int sceKernelSendMbx(SceUID id, void* message) {
    if (int c = enter("sceKernelSendMbx", hexKey(id))) return c;
    if (!message) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    {
        std::lock_guard g(kernelMutex());
        auto b = find<Mbx>(id);
        if (!b) return SCE_KERNEL_ERROR_UNKNOWN_MBXID;
        // Without the priority attribute messages are received in the order sent.
        auto at = b->messages.end();
        if (b->attr & SCE_KERNEL_MBA_MSPRI) {
            // In this mode the message must begin with a SceKernelMsgPacket, whose priority is
            // read here and again on later sends while it is queued.
            auto prio = static_cast<SceKernelMsgPacket*>(message)->msgPriority;
            // Lower numbers come first and equal ones keep their sending order: priority 3 sent to
            // a box holding 1, 3, 5 lands between 3 and 5.
            at = b->messages.begin();
            while (at != b->messages.end() && static_cast<SceKernelMsgPacket*>(*at)->msgPriority <= prio) ++at;
        }
        b->messages.insert(at, message);
        kernelNotify();
    }
    return 0;
}

int sceKernelReceiveMbx(SceUID id, void** msg, SceUInt* timeout) {
    return receiveMbx(id, msg, timeout, false, "sceKernelReceiveMbx");
}

int sceKernelReceiveMbxCB(SceUID id, void** msg, SceUInt* timeout) {
    return receiveMbx(id, msg, timeout, true, "sceKernelReceiveMbxCB");
}

// Returns MBOX_NOMSG at once when the box is empty and leaves the caller's pointer as it was.
int sceKernelPollMbx(SceUID id, void** msg) {
    if (int c = enter("sceKernelPollMbx", hexKey(id))) return c;
    if (!msg) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    std::lock_guard g(kernelMutex());
    auto b = find<Mbx>(id);
    if (!b) return SCE_KERNEL_ERROR_UNKNOWN_MBXID;
    if (b->messages.empty()) return SCE_KERNEL_ERROR_MBOX_NOMSG;
    *msg = b->messages.front();
    b->messages.pop_front();
    return 0;
}

int sceKernelReferMbxStatus(SceUID id, SceKernelMbxInfo* info) {
    if (int c = enter("sceKernelReferMbxStatus", hexKey(id))) return c;
    if (!info) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    std::lock_guard g(kernelMutex());
    auto b = find<Mbx>(id);
    if (!b) return SCE_KERNEL_ERROR_UNKNOWN_MBXID;
    char name[32] = {0};
    std::strncpy(name, b->name.c_str(), sizeof name - 1);
    put(info, offsetof(SceKernelMbxInfo, name), name);
    put(info, offsetof(SceKernelMbxInfo, attr), b->attr);
    put(info, offsetof(SceKernelMbxInfo, numWaitThreads), b->waiters);
    put(info, offsetof(SceKernelMbxInfo, numMessages), static_cast<int>(b->messages.size()));
    // Only looks at the next message, which stays queued; null when there is none.
    void* first = b->messages.empty() ? nullptr : b->messages.front();
    put(info, offsetof(SceKernelMbxInfo, firstMessage), first);
    return 0;
}

}  // extern "C"
