// The volatile memory area: 4 MiB, 64-byte aligned, lent to one holder at a
// time and not lent while the console is suspended.
#include "pspcontrol/control.h"
#include "psp/psp_internal.h"

namespace psp::host {
namespace {

constexpr int kVolatileSize = 4 << 20;
alignas(64) unsigned char area[kVolatileSize];

struct Volatile {
    bool held = false;
};

// The state is created on first use and never deleted, so it stays valid for calls made while
// static objects are being destroyed at exit.
Volatile& vol() {  // kernel lock
    static Volatile* v = new Volatile;
    return *v;
}

// Takes the area without testing whether it is free, so the caller must have checked that under
// the same lock. Either output may be null and is then skipped; the size given is 4 << 20 =
// 4194304 bytes.
int take(void** ptr, int* size) {  // kernel lock
    vol().held = true;
    if (ptr) *ptr = area;
    if (size) *size = kVolatileSize;
    return 0;
}

}  // namespace

bool volatileHeld() {
    std::lock_guard g(kernelMutex());
    return vol().held;
}

void resetVolatileMem() {
    {
        // The hold is dropped whoever has it, and the notify lets a thread waiting in
        // sceKernelVolatileMemLock test its condition again.
        std::lock_guard g(kernelMutex());
        vol().held = false;
        kernelNotify();
    }
}

}  // namespace psp::host

using namespace psp::host;

extern "C" {

int sceKernelVolatileMemTryLock(int unk, void** ptr, int* size) {
    if (int c = enter("sceKernelVolatileMemTryLock")) return c;
    if (unk != 0) return SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT;
    std::lock_guard g(kernelMutex());
    // A held area and a suspended console give the same busy error at once, where the Lock variant
    // waits.
    if (vol().held || isSuspended()) return SCE_KERNEL_ERROR_BUSY;
    return take(ptr, size);
}

int sceKernelVolatileMemLock(int unk, void** ptr, int* size) {
    if (int c = enter("sceKernelVolatileMemLock")) return c;
    if (unk != 0) return SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT;
    KLock lock(kernelMutex());
    currentThreadLocked();
    Deadline forever(nullptr);
    kernelWait(lock, forever, false, [] { return !vol().held && !isSuspended(); });
    return take(ptr, size);
}

int sceKernelVolatileMemUnlock(int unk) {
    if (int c = enter("sceKernelVolatileMemUnlock")) return c;
    if (unk != 0) return SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT;
    {
        std::lock_guard g(kernelMutex());
        // No owner is recorded: an unlock from any thread ends the hold, and one with nothing held
        // is refused.
        if (!vol().held) return SCE_KERNEL_ERROR_ILLEGAL_PERM;
        vol().held = false;
        kernelNotify();
    }
    return 0;
}

}  // extern "C"

bool psp::control::volatileMemHeld() { return psp::host::volatileHeld(); }
