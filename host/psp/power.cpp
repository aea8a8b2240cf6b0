// Power: callback slots, the power lock and suspend/stand-by/resume events,
// which wait for the lock count to reach 0.
#include <array>

#include "pspcontrol/control.h"
#include "psp/psp_internal.h"
#include "sce_power.h"
#include "sce_umd.h"

namespace psp::host {
namespace {

// Keeps the registered power callbacks, the lock count and a queue of power events in one shared
// state under the kernel lock. queuePowerEvent appends an event and pump delivers from the front;
// a suspend or stand-by event that meets a held lock stops the queue, and the unlock that brings
// the count to 0 runs pump again. The suspended flag changes when an event is delivered, not when
// it is queued.
constexpr int kSlots = 16;
constexpr int kHoldingBits = SCE_POWER_CALLBACKARG_SUSPENDING | SCE_POWER_CALLBACKARG_STANDINGBY;

struct Power {
    // A slot is free at 0 and taken while it holds a positive callback id.
    std::array<SceUID, kSlots> slots{};
    int lockCount = 0;
    std::uint64_t ticks = 0;
    bool suspended = false;
    std::deque<std::pair<int, std::uint64_t>> queue;  // events not yet delivered
};

Power& power() {  // kernel lock
    // Never destroyed, so threads still running at exit can go on using it.
    static Power* p = new Power;
    return *p;
}

// Delivers the queued events, in order, as far as the lock allows.
void pump() {
    auto& p = power();
    while (!p.queue.empty()) {
        auto [arg, ticket] = p.queue.front();
        // A held event also holds back what came after it: with the count at 1 and a suspend then
        // a resume queued, neither goes out, and the unlock to 0 delivers both in that order.
        if ((arg & kHoldingBits) && p.lockCount > 0) break;
        // arg and ticket are copies, so they outlive the popped entry.
        p.queue.pop_front();
        if (arg & kHoldingBits) p.suspended = true;
        if (arg & SCE_POWER_CALLBACKARG_RESUMING) p.suspended = false;
        deliver(powerCallbacks(), arg, ticket);
        if (arg & SCE_POWER_CALLBACKARG_RESUMING) {
            // After a resume the drive mounts the disc again.
            unsigned s = umdState();
            if (s & SCE_UMD_READY) {
                deliver(umdCallbacks(), SCE_UMD_MEDIA_IN, ticket);
                deliver(umdCallbacks(), static_cast<int>(s), ticket);
            }
        }
        ticketDone(ticket);
    }
}

}  // namespace

bool isSuspended() { return power().suspended; }

std::vector<SceUID> powerCallbacks() {
    std::vector<SceUID> out;
    for (SceUID id : power().slots)
        if (id > 0) out.push_back(id);
    return out;
}

std::uint64_t queuePowerEvent(int arg) {
    std::uint64_t t;
    {
        std::lock_guard g(kernelMutex());
        t = newTicket();
        power().queue.emplace_back(arg, t);
        // With the lock held the event may still be queued on return; its ticket then stays open
        // until a later pump.
        pump();
        kernelNotify();
    }
    return t;
}

void resetPower() {
    {
        std::lock_guard g(kernelMutex());
        auto& p = power();
        p.lockCount = 0;
        p.ticks = 0;
        p.suspended = false;
        // These events are never delivered, so their tickets are closed here; otherwise they would
        // stay open.
        for (auto& [arg, t] : p.queue) ticketDone(t);
        p.queue.clear();
        kernelNotify();
    }
}

}  // namespace psp::host

using namespace psp::host;

extern "C" {

int scePowerRegisterCallback(int slot, SceUID cbid) {
    if (int c = enter("scePowerRegisterCallback", hexKey(cbid))) return c;
    if (slot < -1 || slot >= kSlots) return SCE_POWER_ERROR_BAD_SLOT;
    std::lock_guard g(kernelMutex());
    if (!findCallback(cbid)) return SCE_KERNEL_ERROR_UNKNOWN_CBID;
    auto& slots = power().slots;
    // With slots 0 and 1 taken, -1 gives slot 2, while asking for slot 1 by number gives NO_SLOT.
    if (slot == -1) {
        for (int i = 0; i < kSlots; ++i)
            if (slots[i] <= 0) {
                slot = i;
                break;
            }
        if (slot == -1) return SCE_POWER_ERROR_NO_SLOT;
    } else if (slots[slot] > 0) {
        return SCE_POWER_ERROR_NO_SLOT;
    }
    slots[slot] = cbid;
    return slot;
}

int scePowerUnregisterCallback(int slot) {
    if (int c = enter("scePowerUnregisterCallback")) return c;
    if (slot < 0 || slot >= kSlots) return SCE_POWER_ERROR_BAD_SLOT;
    std::lock_guard g(kernelMutex());
    auto& s = power().slots[slot];
    if (s <= 0) return SCE_POWER_ERROR_BAD_SLOT;
    s = 0;
    return 0;
}

int sceKernelPowerLock(int type) {
    if (int c = enter("sceKernelPowerLock")) return c;
    if (type != 0) return SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT;
    std::lock_guard g(kernelMutex());
    ++power().lockCount;
    return 0;
}

int sceKernelPowerUnlock(int type) {
    if (int c = enter("sceKernelPowerUnlock")) return c;
    if (type != 0) return SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT;
    {
        std::lock_guard g(kernelMutex());
        auto& p = power();
        if (p.lockCount == 0) return SCE_KERNEL_ERROR_ILLEGAL_COUNT;
        // Only the step from 1 to 0 can release a held event.
        if (--p.lockCount == 0) pump();
        kernelNotify();
    }
    return 0;
}

int sceKernelPowerTick(int type) {
    (void)type;
    if (int c = enter("sceKernelPowerTick")) return c;
    std::lock_guard g(kernelMutex());
    ++power().ticks;
    return 0;
}

}  // extern "C"

namespace psp::control {

// Takes the kernel lock itself, as the two below do: the caller must not hold it.
int powerLockCount() {
    std::lock_guard g(psp::host::kernelMutex());
    return psp::host::power().lockCount;
}

std::uint64_t powerTicks() {
    std::lock_guard g(psp::host::kernelMutex());
    return psp::host::power().ticks;
}

bool suspended() {
    std::lock_guard g(psp::host::kernelMutex());
    return psp::host::power().suspended;
}

}  // namespace psp::control
