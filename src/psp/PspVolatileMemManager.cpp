/*
 * Shares the system's volatile memory among counted holders and hands out blocks from it. The
 * first lock takes the area from the kernel, alloc and allocAligned advance a cursor through it,
 * and the last unlock gives it back. On suspend or standby, the registered cancel callbacks are
 * run so that holders can let go. areaMutex covers the area and its blocks, cancelMutex the
 * callback list; where both are needed, areaMutex is taken first.
 */
#include "psp/PspVolatileMemManager.h"

#include <cstdint>

#include "psp/PspTarnelLog.h"
#include "sce_kernel.h"

namespace vantor {

PspVolatileMemManager::PspVolatileMemManager()
    : lockCount(0), verbose(false), base(nullptr), size(0), freeSize(0), cursor(nullptr)
{
    CallbackHandler::getInstance()->addPowerObserver(this);
}

unsigned int PspVolatileMemManager::getFreeSize() const
{
    std::lock_guard<std::mutex> area(areaMutex);
    return freeSize;
}

PspVolatileMemManager::~PspVolatileMemManager()
{
    // Gives the area back in one step, whatever the count.
    if (lockCount != 0) {
        doUnlock();
    }
    CallbackHandler::getInstance()->removePowerObserver(this);
}

// The argument must stay valid until the last holder unlocks, because an earlier unlock does not
// remove its callback.
void PspVolatileMemManager::lock(void (*cancel)(void*), void* argument)
{
    std::lock_guard<std::mutex> area(areaMutex);
    if (lockCount == 0) {
        // On failure the count stays 0 and the callback is not registered; the caller notices when
        // alloc returns null.
        if (!doLock()) {
            return;
        }
    }
    std::lock_guard<std::mutex> guard(cancelMutex);
    ++lockCount;
    if (cancel != nullptr) {
        cancelCallbacks.push_back(CancelCallback{cancel, argument});
    }
}

bool PspVolatileMemManager::doLock()
{
    CallbackHandler::getInstance()->waitPowerResume();

    void* area = nullptr;
    int areaSize = 0;
    int result = sceKernelVolatileMemTryLock(0, &area, &areaSize);
    if (result != 0) {
        TN_LOG_ERROR("Couldn't lock volatile memory at first try (err = 0x%X). Now infinite try :)",
                     static_cast<unsigned>(result));
        // Blocks until the area is free. areaMutex stays held meanwhile, so a second caller waits
        // there instead of starting its own attempt.
        result = sceKernelVolatileMemLock(0, &area, &areaSize);
        if (result < 0) {
            TN_LOG_ERROR("sceKernelVolatileMemLock() failed (err = 0x%X)", static_cast<unsigned>(result));
            return false;
        }
    }
    base = static_cast<char*>(area);
    size = static_cast<unsigned int>(areaSize);
    // Each new hold starts with an empty area, whatever the previous one had allocated.
    cursor = base;
    freeSize = size;
    if (verbose) {
        TN_LOG(1, "volatile memory locked: %u bytes", size);
    }
    return true;
}

void PspVolatileMemManager::unlock()
{
    std::lock_guard<std::mutex> area(areaMutex);
    int count = lockCount;
    if (count <= 0) {
        TN_LOG_ERROR("PspVolatileMemManager singleton thinks volatile mem is not locked!");
        return;
    }
    if (count == 1) {
        std::lock_guard<std::mutex> guard(cancelMutex);
        // If the kernel refuses, count and callbacks stay as they are and the hold remains usable.
        if (!doUnlock()) {
            return;
        }
        lockCount = 0;
        // The users of this hold are gone: their callbacks must not outlive it.
        cancelCallbacks.clear();
        return;
    }
    // With two holders the first unlock goes from 2 to 1 and the area stays locked.
    --lockCount;
}

bool PspVolatileMemManager::doUnlock()
{
    int result = sceKernelVolatileMemUnlock(0);
    if (result < 0) {
        TN_LOG_ERROR("sceKernelVolatileMemUnlock() failed (err = 0x%X)", static_cast<unsigned>(result));
        return false;
    }
    if (!allocatedBlocks.empty()) {
        TN_LOG_ERROR("*** Volatile memory unlocked while there were still UNFREED BLOCKS INSIDE!!! ***");
        // The records go with the area: pointers from this hold must not be used after it.
        allocatedBlocks.clear();
    }
    return true;
}

// Takes the next bytes at the cursor without any alignment: after a block of 10 bytes the next one
// starts at offset 10. Callers that need a boundary use allocAligned.
void* PspVolatileMemManager::alloc(unsigned int blockSize)
{
    std::lock_guard<std::mutex> area(areaMutex);
    if (lockCount == 0) {
        TN_LOG_ERROR("Tried to alloc from volatile memory while it's not locked.");
        return nullptr;
    }
    if (freeSize < blockSize) {
        TN_LOG_ERROR("alloc() failed (size = %d, freesize = %d)", static_cast<int>(blockSize),
                     static_cast<int>(freeSize));
        return nullptr;
    }
    void* result = cursor;
    allocatedBlocks.push_back(AllocatedBlock{result, blockSize});
    cursor += blockSize;
    freeSize -= blockSize;
    return result;
}

void* PspVolatileMemManager::allocAligned(int alignment, unsigned int blockSize)
{
    std::lock_guard<std::mutex> area(areaMutex);
    if (lockCount == 0) {
        TN_LOG_ERROR("Tried to alloc (aligned) from volatile memory while it's not locked.");
        return nullptr;
    }
    // The mask below works for powers of two alone: 16 & 15 is 0, while 12 & 11 is 8 and is
    // rejected.
    if (alignment <= 0 || (alignment & (alignment - 1)) != 0) {
        TN_LOG_ERROR("allocAligned(): alignment %d is not a power of two", alignment);
        return nullptr;
    }
    // Charges a full alignment on top of the size to cover the worst padding. The sum is 64-bit
    // because 0xFFFFFFF0 + 0x40 would wrap to 0x30 in 32 bits and pass the test.
    unsigned long long needed = static_cast<unsigned long long>(blockSize) + static_cast<unsigned>(alignment);
    if (freeSize < needed) {
        TN_LOG_ERROR("allocAligned() failed (size = %d, freesize = %d, alignment = %d)", static_cast<int>(blockSize),
                     static_cast<int>(freeSize), alignment);
        return nullptr;
    }
    uintptr_t mask = static_cast<uintptr_t>(alignment) - 1;
    // Rounds up to the boundary. With the cursor at address 10, alignment 16 and size 100, the
    // block starts at 16 and ends at 116, while the cursor moves by 116 to 126.
    char* result = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(cursor) + mask) & ~mask);
    allocatedBlocks.push_back(AllocatedBlock{result, blockSize});
    cursor += needed;
    freeSize -= static_cast<unsigned int>(needed);
    return result;
}

void PspVolatileMemManager::release(void* pointer)
{
    std::lock_guard<std::mutex> area(areaMutex);
    if (lockCount == 0) {
        TN_LOG_ERROR("Tried to release a block from volatile memory while it's not locked.");
        return;
    }
    for (auto it = allocatedBlocks.begin(); it != allocatedBlocks.end(); ++it) {
        if (it->pointer == pointer) {
            allocatedBlocks.erase(it);
            // Space comes back once no block is left: with blocks of 100 and 50, releasing the
            // first frees nothing and releasing the second resets the whole area.
            if (allocatedBlocks.empty()) {
                cursor = base;
                freeSize = size;
            }
            return;
        }
    }
    TN_LOG_ERROR("Tried to release a pointer not allocated in volatile memory (or already released)");
}

void PspVolatileMemManager::callCancelCallbacks()
{
    TN_LOG(1, "Calling volatile mem. cancel callbacks");
    std::list<CancelCallback> callbacks;
    {
        std::lock_guard<std::mutex> guard(cancelMutex);
        // Swapping the list out means a callback runs once, and runs without cancelMutex held, so
        // it can call unlock, which takes that mutex, without deadlock.
        callbacks.swap(cancelCallbacks);
    }
    for (const CancelCallback& callback : callbacks) {
        callback.function(callback.argument);
    }
}

void PspVolatileMemManager::onSuspend()
{
    if (lockCount != 0) {
        callCancelCallbacks();
    }
}

void PspVolatileMemManager::onStandBy()
{
    if (lockCount != 0) {
        callCancelCallbacks();
    }
}

// Registers no callback, so a holder that comes through here is not told about a suspend.
void lockPspVolatileMemory()
{
    PspVolatileMemManager::getInstance()->lock(nullptr, nullptr);
}

void unlockPspVolatileMemory()
{
    PspVolatileMemManager::getInstance()->unlock();
}

void* allocPspVolatileMemory(unsigned int size)
{
    return PspVolatileMemManager::getInstance()->alloc(size);
}

void* allocAlignedPspVolatileMemory(int alignment, unsigned int size)
{
    return PspVolatileMemManager::getInstance()->allocAligned(alignment, size);
}

void releasePspVolatileMemory(void* pointer)
{
    PspVolatileMemManager::getInstance()->release(pointer);
}

}  // namespace vantor
