#pragma once

#include <atomic>
#include <list>
#include <mutex>
#include <vector>

#include "psp/PspCallbackThread.h"
#include "psp/Singleton.h"

namespace vantor {

// The program's hold on the console's volatile memory area: nested locks, a
// bump allocator over the area, and cancel callbacks that tell the users to
// give the area up when the console suspends.
class PspVolatileMemManager : public tn::util::Singleton<PspVolatileMemManager>, public PspPowerObserver {
public:
    struct AllocatedBlock {
        void* pointer;
        unsigned int size;
    };

    struct CancelCallback {
        void (*function)(void*);
        void* argument;
    };

    PspVolatileMemManager();
    ~PspVolatileMemManager() override;

    void lock(void (*cancel)(void*), void* argument);
    void unlock();
    void* alloc(unsigned int size);
    void* allocAligned(int alignment, unsigned int size);
    void release(void* pointer);
    unsigned int getFreeSize() const;

    void onSuspend() override;
    void onStandBy() override;

    int getLockCount() const { return lockCount.load(); }
    void* getBase() const { return base; }
    void* getCursor() const { return cursor; }

private:
    PspVolatileMemManager(const PspVolatileMemManager&) = delete;
    PspVolatileMemManager& operator=(const PspVolatileMemManager&) = delete;

    bool doLock();
    bool doUnlock();
    void callCancelCallbacks();

    // Guards the hold and the area: a flip's frame copy may take its block
    // while a movie on another thread sets up or tears down.
    mutable std::mutex areaMutex;
    std::atomic<int> lockCount;
    bool verbose;
    char* base;
    unsigned int size;
    unsigned int freeSize;
    char* cursor;
    std::vector<AllocatedBlock> allocatedBlocks;
    // Guards the lock count's transitions and the cancel callbacks, which the
    // callback thread reads on suspend.
    std::mutex cancelMutex;
    std::list<CancelCallback> cancelCallbacks;
};

void lockPspVolatileMemory();
void unlockPspVolatileMemory();
void* allocPspVolatileMemory(unsigned int size);
void* allocAlignedPspVolatileMemory(int alignment, unsigned int size);
void releasePspVolatileMemory(void* pointer);

}  // namespace vantor
