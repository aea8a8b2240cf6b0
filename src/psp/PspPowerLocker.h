#pragma once

#include <atomic>

#include "psp/LockObject.h"

namespace vantor {

// Counted guard that keeps the console from suspending: the first holder
// takes the system power lock, the last one releases it.
class PowerLocker {
public:
    PowerLocker();
    ~PowerLocker();

    static void lock();
    static void unlock();

    // Holders right now.
    static int getLockedCounter() { return lockedCounter.load(); }

    static std::atomic<LockObject*> lockObject;
    static std::atomic<int> lockedCounter;

private:
    PowerLocker(const PowerLocker&) = delete;
    PowerLocker& operator=(const PowerLocker&) = delete;

    static LockObject* mutex();
};

}  // namespace vantor
