/*
 * Counts holders under one mutex, whether they use a scoped object or the static calls, so that
 * overlapping holds cost one system lock and one unlock.
 */
#include "psp/PspPowerLocker.h"

#include <mutex>

#include "psp/PspTarnelLog.h"
#include "sce_power.h"

namespace vantor {

std::atomic<LockObject*> PowerLocker::lockObject{nullptr};
std::atomic<int> PowerLocker::lockedCounter{0};

LockObject* PowerLocker::mutex()
{
    // Threads racing for the first lock must end up with the same mutex, so call_once creates it.
    static std::once_flag created;
    std::call_once(created, [] {
        LockObject* object = PlatformFactory::createMutex("TN PowerLocker Mutex");
        object->create();
        lockObject = object;
    });
    return lockObject;
}

PowerLocker::PowerLocker()
{
    lock();
}

PowerLocker::~PowerLocker()
{
    unlock();
}

void PowerLocker::lock()
{
    Lock guard(mutex());
    if (lockedCounter == 0) {
        sceKernelPowerLock(0);
    }
    ++lockedCounter;
}

void PowerLocker::unlock()
{
    Lock guard(mutex());
    if (lockedCounter <= 0) {
        TN_LOG_ERROR("power lock released more often than taken; the count stays 0");
        return;
    }
    if (--lockedCounter == 0) {
        sceKernelPowerUnlock(0);
    }
}

}  // namespace vantor
