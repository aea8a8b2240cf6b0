/*
 * Wraps the console kernel's mutexes, semaphores and event flags in objects that hold a kernel id.
 * An id above 0 means the kernel object exists, so create() has to succeed before the object is
 * used, and release() or the destructor deletes it. Kernel failures are logged, not returned or
 * thrown; pollEvent reports them as false. PlatformFactory hands out mutexes that still have to be
 * created.
 */
#include "psp/LockObject.h"

#include "psp/PspTarnelLog.h"
#include "sce_kernel.h"

namespace vantor {

// ---- PspMutex ----

PspMutex::PspMutex(const std::string& name, bool createNow, bool verbose)
    : name(name), id(-1), verbose(verbose)
{
    if (createNow) {
        create();
    }
}

PspMutex::~PspMutex()
{
    // Tested here because release() logs an error for a mutex that was never created.
    if (id > 0) {
        release();
    }
}

// Makes the mutex unlocked (count 0). Waiting threads are served by priority, and the owner may
// lock it again, needing one unlock() for each lock().
void PspMutex::create()
{
    int result = sceKernelCreateMutex(name.c_str(), SCE_KERNEL_MUTEX_ATTR_TH_PRI | SCE_KERNEL_MUTEX_ATTR_RECURSIVE,
                                      0, nullptr);
    // On failure this holds the error code, which is negative; the other methods then treat the
    // mutex as not created.
    id = result;
    if (result <= 0) {
        TN_LOG_ERROR("sceKernelCreateMutex() failed for mutex '%s' (error=0x%X)", name.c_str(),
                     static_cast<unsigned>(result));
    }
}

void PspMutex::release()
{
    int current = id;
    if (current > 0) {
        if (sceKernelDeleteMutex(current) < 0) {
            TN_LOG_ERROR("sceKernelDeleteMutex() failed for mutex '%s'", name.c_str());
        }
        // Reset even when the delete failed, so the same id is not deleted twice.
        id = -1;
    } else {
        TN_LOG_ERROR("tried to release() mutex '%s', which has not been created", name.c_str());
    }
}

// Tries without waiting first, which lets a verbose mutex log that another thread holds it, and
// only then blocks.
void PspMutex::lock()
{
    int current = id;
    if (current <= 0) {
        TN_LOG_ERROR("tried to lock() mutex '%s', which has not been created", name.c_str());
        return;
    }
    int result = sceKernelTryLockMutex(current, 1);
    if (result == 0) {
        return;
    }
    // Only this code means waiting will help; other errors are logged below and the call returns
    // without the mutex.
    if (result == SCE_KERNEL_ERROR_MUTEX_LOCKED) {
        if (verbose) {
            TN_LOG(1, "Failed to own mutex '%s'", name.c_str());
        }
        // The null timeout means the wait has no limit.
        result = sceKernelLockMutex(current, 1, nullptr);
        if (result < 0) {
            TN_LOG_ERROR("sceKernelLockMutex() failed for mutex '%s' (error=0x%X)", name.c_str(),
                         static_cast<unsigned>(result));
        }
        return;
    }
    TN_LOG_ERROR("sceKernelTryLockMutex() failed for mutex '%s' (error=0x%X)", name.c_str(),
                 static_cast<unsigned>(result));
}

// Gives back one count. After nested locks the mutex stays owned until the last of them is undone.
void PspMutex::unlock()
{
    int current = id;
    if (current <= 0) {
        TN_LOG_ERROR("tried to unlock() mutex '%s', which has not been created", name.c_str());
        return;
    }
    int result = sceKernelUnlockMutex(current, 1);
    if (result < 0) {
        TN_LOG_ERROR("sceKernelUnlockMutex() failed for mutex '%s' (error=0x%X)", name.c_str(),
                     static_cast<unsigned>(result));
    }
}

// ---- PspSemaphore ----

PspSemaphore::PspSemaphore(const std::string& name) : name(name), id(-1) {}

PspSemaphore::~PspSemaphore()
{
    if (id > 0) {
        release();
    }
}

// Starts full, at 1024 of at most 1024, with waiters served in order of arrival. Each lock() takes
// one, so 1024 may be held at once and the next caller waits.
void PspSemaphore::create()
{
    id = sceKernelCreateSema(name.c_str(), SCE_KERNEL_SA_THFIFO, 1024, 1024, nullptr);
    if (id <= 0) {
        TN_LOG_ERROR("sceKernelCreateSema() for semaphore '%s' failed (error=0x%X)", name.c_str(),
                     static_cast<unsigned>(id));
    }
}

void PspSemaphore::release()
{
    if (id > 0) {
        if (sceKernelDeleteSema(id) < 0) {
            TN_LOG_ERROR("sceKernelDeleteSema() failed for semaphore '%s'", name.c_str());
        }
        // Cleared whatever the delete returned, so a later lock() or unlock() logs an error and
        // does not use the old id.
        id = -1;
    } else {
        TN_LOG_ERROR("tried to release() semaphore '%s', which has not been created", name.c_str());
    }
}

// Takes one count and waits without limit when none is left. The semaphore has no owner, so a
// thread that calls this twice takes two.
void PspSemaphore::lock()
{
    if (id <= 0) {
        TN_LOG_ERROR("tried to lock() semaphore '%s', which has not been created", name.c_str());
        return;
    }
    int result = sceKernelWaitSema(id, 1, nullptr);
    if (result < 0) {
        TN_LOG_ERROR("sceKernelWaitSema() failed for sema '%s' (error=0x%X)", name.c_str(),
                     static_cast<unsigned>(result));
    }
}

void PspSemaphore::unlock()
{
    if (id <= 0) {
        TN_LOG_ERROR("tried to unlock() semaphore '%s', which has not been created", name.c_str());
        return;
    }
    // A signal above the maximum of 1024 is refused by the kernel and logged, so an unlock() needs
    // a lock() before it.
    int result = sceKernelSignalSema(id, 1);
    if (result < 0) {
        TN_LOG_ERROR("sceKernelSignalSema() failed for sema '%s' (error=0x%X)", name.c_str(),
                     static_cast<unsigned>(result));
    }
}

// ---- PspEventFlag ----

PspEventFlag::PspEventFlag(const std::string& name) : name(name), id(-1) {}

PspEventFlag::~PspEventFlag()
{
    // No test needed here: unlike the other two classes, this release() returns quietly when there
    // is no id.
    release();
}

// Starts with no bits set and allows several threads to wait on the flag at once. A failure leaves
// the id at -1, not at the error code.
void PspEventFlag::create()
{
    int result = sceKernelCreateEventFlag(name.c_str(), SCE_KERNEL_EA_MULTI, 0, nullptr);
    if (result <= 0) {
        TN_LOG_ERROR("sceKernelCreateEventFlag() failed for event flag '%s' (error = 0x%X)", name.c_str(),
                     static_cast<unsigned>(result));
        id = -1;
        return;
    }
    id = result;
}

void PspEventFlag::release()
{
    if (id <= 0) {
        return;
    }
    int result = sceKernelDeleteEventFlag(id);
    if (result < 0) {
        TN_LOG_ERROR("sceKernelDeleteEventFlag() failed for event flag '%s' (error = 0x%X)", name.c_str(),
                     static_cast<unsigned>(result));
    }
    id = -1;
}

// Adds the bits to those already set and wakes the threads whose wait is now met. They stay set
// until clearEvent().
void PspEventFlag::signalEvent(int bits)
{
    int result = sceKernelSetEventFlag(id, static_cast<SceUInt>(bits));
    if (result < 0) {
        TN_LOG_ERROR("sceKernelSetEventFlag() failed for event flag '%s' (error = 0x%X)", name.c_str(),
                     static_cast<unsigned>(result));
    }
}

void PspEventFlag::clearEvent(int bits)
{
    // The kernel call keeps the bits it is given and clears the rest, hence the inversion:
    // clearing 0x5 passes 0xFFFFFFFA.
    int result = sceKernelClearEventFlag(id, ~static_cast<SceUInt>(bits));
    if (result < 0) {
        TN_LOG_ERROR("sceKernelClearEventFlag() failed for event flag '%s' (error = 0x%X)", name.c_str(),
                     static_cast<unsigned>(result));
    }
}

// Waits without limit until all the bits are set together: with 0x3 asked and 0x1 set, it goes on
// until 0x2 is set too. The bits are not cleared on return.
void PspEventFlag::waitEvent(int bits)
{
    int result = sceKernelWaitEventFlag(id, static_cast<SceUInt>(bits), SCE_KERNEL_EW_AND, nullptr, nullptr);
    if (result < 0) {
        TN_LOG_ERROR("sceKernelWaitEventFlag() failed for event flag '%s' (error = 0x%X)", name.c_str(),
                     static_cast<unsigned>(result));
    }
}

bool PspEventFlag::pollEvent(int bits)
{
    int result = sceKernelPollEventFlag(id, static_cast<SceUInt>(bits), SCE_KERNEL_EW_AND, nullptr);
    // The ordinary answer when the bits are not all set yet, so it is not logged as an error.
    if (result == SCE_KERNEL_ERROR_EVF_COND) {
        return false;
    }
    if (result < 0) {
        TN_LOG_ERROR("sceKernelPollEventFlag() failed for event flag '%s' (error = 0x%X)", name.c_str(),
                     static_cast<unsigned>(result));
        return false;
    }
    return true;
}

// ---- PlatformFactory ----

LockObject* PlatformFactory::createMutex(const std::string& name)
{
    // Not created yet: the caller must call create() before the first lock(), and owns the object.
    // The last argument turns on the log line for a contended lock.
    return new PspMutex(name, false, true);
}

}  // namespace vantor
