// Development-kit switches, kernel console, FPU control word, clocks, cache
// and DMA, and the exit path.
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "pspcontrol/control.h"
#include "psp/psp_internal.h"
#include "psp_host.h"

namespace psp::host {
namespace {

// Answers the console's general I/O, printf, FPU word, clock, cache, copy and exit calls from
// process-wide state instead of hardware. The extern "C" calls read and write a few atomics, and
// the psp::control functions at the end let the host inspect or steer the same values. Printed
// text goes through consoleWrite, to stderr or, while capture is on, into a buffer under a mutex.
// The exit calls end in exitProcess, which runs the registered flush hooks once.
constexpr SceUInt kDefaultGpi = 0x40;
constexpr SceUInt kInitialFcr31 = 0x00000F80;

std::atomic<SceUInt> gpoValue{0};
std::atomic<SceUInt> fcr31Value{kInitialFcr31};
std::atomic<std::uint32_t> clockOffset{0};
std::atomic<bool> clockFrozen{false};
std::atomic<std::uint64_t> frozenUs{0};
std::atomic<std::uint32_t> clockStep{0};

struct Console {
    std::mutex m;
    bool capturing = false;
    std::string captured;
};

Console& console() {
    // Never deleted, so a consoleWrite made during static destruction still finds a live mutex and
    // buffer.
    static Console* c = new Console;
    return *c;
}

constexpr int kMaxFlush = 16;
std::atomic<void (*)(void)> flushHooks[kMaxFlush];
std::atomic<int> flushCount{0};

}  // namespace

void consoleWrite(const char* text, std::size_t length) {
    auto& c = console();
    std::lock_guard g(c.m);
    if (c.capturing) {
        c.captured.append(text, length);
        return;
    }
    while (length > 0) {
        // write may take fewer bytes than asked, so the loop sends the remainder; a result of 0 or
        // an error ends it and the rest is dropped.
        ssize_t n = ::write(2, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

SceUInt gpiWord() {
    std::string v = setting("VANTOR_GPI");
    if (v.empty()) return kDefaultGpi;
    char* end = nullptr;
    // Base 0 accepts decimal, hex and octal: 64, 0x40 and 0100 give the same word.
    unsigned long w = std::strtoul(v.c_str(), &end, 0);
    if (end == v.c_str()) return kDefaultGpi;
    return static_cast<SceUInt>(w);
}

void exitProcess(int status) {
    static std::atomic<bool> exiting{false};
    if (!exiting.exchange(true)) {
        int n = flushCount.load();
        // The count can pass kMaxFlush for a moment during a failed registration, hence the second
        // bound; a slot counted but not yet filled reads as null and is skipped.
        for (int i = 0; i < n && i < kMaxFlush; ++i)
            if (auto f = flushHooks[i].load()) f();
        std::fflush(nullptr);
    }
    // _exit runs no atexit handlers or static destructors, so the flush above is what saves
    // buffered output. The mask turns -1 into 255.
    _exit(status & 0xFF);
}

void resetMisc() {
    gpoValue = 0;
    fcr31Value = kInitialFcr31;
    clockOffset = 0;
    clockFrozen = false;
    clockStep = 0;
    auto& c = console();
    std::lock_guard g(c.m);
    c.capturing = false;
    c.captured.clear();
}

}  // namespace psp::host

using namespace psp::host;

extern "C" {

SceUInt sceKernelGetGPI(void) {
    enter("sceKernelGetGPI");
    return gpiWord();
}

void sceKernelSetGPO(SceUInt value) {
    enter("sceKernelSetGPO", hexKey(value));
    gpoValue = value;
}

int sceKernelPrintf(const char* format, ...) {
    if (int c = enter("sceKernelPrintf")) return c;
    if (!format) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    char small[1024];
    va_list ap;
    va_start(ap, format);
    va_list again;
    // vsnprintf uses up ap, so a second pass over long output needs its own copy. At 1023
    // characters the text still fits with its terminator; at 1024 it takes the heap path with 1025
    // bytes.
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0) {
        va_end(again);
        return SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        consoleWrite(small, static_cast<std::size_t>(n));
    } else {
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, again);
        consoleWrite(big.data(), static_cast<std::size_t>(n));
    }
    va_end(again);
    return n;
}

SceUInt sceFpuGetFCR31(void) {
    enter("sceFpuGetFCR31");
    return fcr31Value;
}

SceUInt sceFpuSetFCR31(SceUInt value) {
    enter("sceFpuSetFCR31", hexKey(value));
    return fcr31Value.exchange(value);
}

SceUInt32 sceKernelLibcClock(void) {
    std::uint32_t us;
    if (clockFrozen.load()) {
        const std::uint32_t step = clockStep.load();
        // fetch_add returns the value before the addition, so step is added again: with a base of
        // 1000 and a step of 10, calls return 1010, 1020 and so on, before the offset.
        us = static_cast<std::uint32_t>(frozenUs.fetch_add(step) + step);
    } else {
        us = polledClock();
    }
    return us + clockOffset.load();
}

SceUInt64 sceKernelGetSystemTimeWide(void) { return systemTimeUs(); }
SceUInt32 sceKernelGetSystemTimeLow(void) { return static_cast<SceUInt32>(systemTimeUs()); }

int sceKernelDcacheWritebackInvalidateAll(void) {
    enter("sceKernelDcacheWritebackInvalidateAll");
    return 0;
}

int sceKernelDcacheWritebackAll(void) {
    enter("sceKernelDcacheWritebackAll");
    return 0;
}

int sceKernelDcacheWritebackInvalidateRange(const void*, SceSize) {
    enter("sceKernelDcacheWritebackInvalidateRange");
    return 0;
}

int sceDmacMemcpy(void* dst, const void* src, SceSize size) {
    if (int c = enter("sceDmacMemcpy")) return c;
    if (size && (!dst || !src)) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    beforeEdramAccess(src, size);
    beforeEdramAccess(dst, size);
    std::memmove(dst, src, size);
    return 0;
}

void sceKernelExitGame(void) {
    enter("sceKernelExitGame");
    exitProcess(0);
}

void sceKernelExitGameWithStatus(int status) {
    enter("sceKernelExitGameWithStatus");
    exitProcess(status);
}

int pspHostRegisterExitFlush(void (*flush)(void)) {
    if (!flush) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    int i = flushCount.fetch_add(1);
    if (i >= kMaxFlush) {
        flushCount.fetch_sub(1);
        return SCE_KERNEL_ERROR_NO_MEMORY;
    }
    flushHooks[i] = flush;
    return 0;
}

}  // extern "C"

namespace psp::control {

unsigned gpo() { return psp::host::gpoValue; }
std::uint32_t fcr31() { return psp::host::fcr31Value; }
void setClockOffset(std::uint32_t offsetUs) { psp::host::clockOffset = offsetUs; }

void stepClock(std::uint32_t stepUs) {
    // A clock already frozen goes on from its present value. The flag is set last so that a reader
    // of a newly frozen clock finds the base and step in place.
    if (!psp::host::clockFrozen) psp::host::frozenUs = psp::host::systemTimeUs();
    psp::host::clockStep = stepUs;
    psp::host::clockFrozen = true;
}
void freezeClock(bool frozen) {
    if (frozen) psp::host::frozenUs = psp::host::systemTimeUs();
    psp::host::clockStep = 0;
    psp::host::clockFrozen = frozen;
}

void captureConsole(bool on) {
    auto& c = psp::host::console();
    std::lock_guard g(c.m);
    c.capturing = on;
}

std::string takeConsole() {
    auto& c = psp::host::console();
    std::lock_guard g(c.m);
    std::string out;
    out.swap(c.captured);
    return out;
}

}  // namespace psp::control
