// The display: vertical-blank clock, frame buffer register, graphics memory.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "backend/video.h"
#include "pspcontrol/control.h"
#include "pspcontrol/control_display.h"
#include "internal.h"
#include "sce_display.h"
#include "sce_kernel.h"

namespace {

constexpr unsigned kVramSize = 2u * 1024 * 1024;
constexpr int kWidth = 480;
constexpr int kHeight = 272;
constexpr int kBufferWidth = 512;
constexpr double kFramePeriod = 1001.0 / 60000.0;  // 59.94 Hz

alignas(64) uint8_t g_vram[kVramSize];

struct FrameBuf {
    void* addr = nullptr;
    int width = 0;
    int format = 0;
};

struct Display {
    std::mutex mutex;
    FrameBuf shown;
    FrameBuf pending;
    bool hasPending = false;
    unsigned fastCount = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool handlerSet = false;
};

Display& display() {
    static Display d;
    return d;
}

bool fastClock() { return psp::host::setting("VANTOR_VBLANK", "realtime") == "fast"; }

unsigned realtimeCount(const Display& d) {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - d.start).count();
    return unsigned(s / kFramePeriod);
}

void onWindowClosed() { psp::host::interruptRun(SIGINT); }

int bytesPerPixel(int format) { return format == SCE_DISPLAY_PIXEL_RGBA8888 ? 4 : 2; }

uint32_t expand(uint32_t v, int bits) { return (v << (8 - bits)) | (v >> (2 * bits - 8)); }

// Hands the frame at `fb` to the back end, as 480 x 272 RGBA words: a
// 32-bit frame as it lies in graphics memory, others converted.
void present(const FrameBuf& fb) {
    static std::mutex presentMutex;
    std::lock_guard<std::mutex> presentLock(presentMutex);
    // Converted frames alternate between two buffers: the back end reads
    // the last one shown until the next is presented.
    static std::vector<uint32_t> converted[2];
    static int next = 0;
    const uint32_t* pixels;
    int stride = kWidth;
    if (fb.addr && fb.format == SCE_DISPLAY_PIXEL_RGBA8888) {
        pixels = static_cast<const uint32_t*>(fb.addr);
        stride = fb.width;
    } else {
        std::vector<uint32_t>& out = converted[next];
        next ^= 1;
        out.resize(size_t(kWidth) * kHeight);
        if (fb.addr) {
            const uint8_t* base = static_cast<const uint8_t*>(fb.addr);
            for (int y = 0; y < kHeight; ++y) {
                uint32_t* row = out.data() + size_t(y) * kWidth;
                const uint16_t* src = reinterpret_cast<const uint16_t*>(base + size_t(y) * fb.width * 2);
                for (int x = 0; x < kWidth; ++x) {
                    uint32_t p = src[x], r, g, b;
                    if (fb.format == SCE_DISPLAY_PIXEL_RGB565) {
                        r = expand(p & 31, 5); g = expand((p >> 5) & 63, 6); b = expand((p >> 11) & 31, 5);
                    } else if (fb.format == SCE_DISPLAY_PIXEL_RGBA5551) {
                        r = expand(p & 31, 5); g = expand((p >> 5) & 31, 5); b = expand((p >> 10) & 31, 5);
                    } else {
                        r = (p & 15) * 17; g = ((p >> 4) & 15) * 17; b = ((p >> 8) & 15) * 17;
                    }
                    row[x] = r | g << 8 | b << 16 | 0xFF000000u;
                }
            }
        } else {
            std::fill(out.begin(), out.end(), 0xFF000000u);
        }
        pixels = out.data();
    }
    Display& d = display();
    if (!d.handlerSet) {
        d.handlerSet = true;
        backend::videoSetCloseHandler(onWindowClosed);
    }
    // The video settings, read again only when they were changed.
    static backend::VideoConfig config;
    static unsigned configGeneration = 0;
    if (const unsigned g = psp::host::settingsGeneration(); g != configGeneration) {
        configGeneration = g;
        config.mode = psp::host::setting("VANTOR_VIDEO", "");
        config.framesDir = psp::host::setting("VANTOR_FRAMES_DIR", "");
    }
    backend::videoPresent(config, pixels, kWidth, kHeight, stride);
    if (backend::videoWindowMissing()) psp::host::exitProcess(1);
}

int waitVblank(bool callbacks) {
    Display& d = display();
    if (fastClock()) {
        std::lock_guard<std::mutex> lock(d.mutex);
        ++d.fastCount;
    } else {
        const unsigned next = realtimeCount(d) + 1;
        const auto at = d.start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(next * kFramePeriod));
        std::this_thread::sleep_until(at);
    }
    FrameBuf fb;
    bool show = false;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.hasPending) {
            d.shown = d.pending;
            d.hasPending = false;
            fb = d.shown;
            show = true;
        }
    }
    if (show) present(fb);
    backend::videoPump();
    if (callbacks) sceKernelCheckCallback();
    return 0;
}

}  // namespace

extern "C" {

int sceDisplayWaitVblankStart(void) {
    if (int rc = psp::host::enter("sceDisplayWaitVblankStart")) return rc;
    return waitVblank(false);
}

int sceDisplayWaitVblankStartCB(void) {
    if (int rc = psp::host::enter("sceDisplayWaitVblankStartCB")) return rc;
    return waitVblank(true);
}

int sceDisplayWaitVblank(void) {
    if (int rc = psp::host::enter("sceDisplayWaitVblank")) return rc;
    return waitVblank(false);
}

int sceDisplayWaitVblankCB(void) {
    if (int rc = psp::host::enter("sceDisplayWaitVblankCB")) return rc;
    return waitVblank(true);
}

unsigned int sceDisplayGetVcount(void) {
    psp::host::enter("sceDisplayGetVcount");
    Display& d = display();
    std::lock_guard<std::mutex> lock(d.mutex);
    return fastClock() ? d.fastCount : d.fastCount + realtimeCount(d);
}

float sceDisplayGetFramePerSec(void) {
    psp::host::enter("sceDisplayGetFramePerSec");
    return 59.94005994f;
}

int sceDisplaySetFrameBuf(void* topaddr, int bufferwidth, int pixelformat, int sync) {
    if (int rc = psp::host::enter("sceDisplaySetFrameBuf")) return rc;
    if (sync != SCE_DISPLAY_UPDATETIMING_NEXTHSYNC && sync != SCE_DISPLAY_UPDATETIMING_NEXTVSYNC)
        return SCE_DISPLAY_ERROR_ARGUMENT;
    FrameBuf fb;
    if (topaddr) {
        if (pixelformat < SCE_DISPLAY_PIXEL_RGB565 || pixelformat > SCE_DISPLAY_PIXEL_RGBA8888 ||
            bufferwidth != kBufferWidth)
            return SCE_DISPLAY_ERROR_ARGUMENT;
        const auto* p = static_cast<const uint8_t*>(topaddr);
        const size_t need = size_t(kBufferWidth) * (kHeight - 1) * bytesPerPixel(pixelformat) +
                            size_t(kWidth) * bytesPerPixel(pixelformat);
        if (p < g_vram || p > g_vram + kVramSize || size_t(g_vram + kVramSize - p) < need)
            return SCE_DISPLAY_ERROR_POINTER;
        fb = FrameBuf{topaddr, bufferwidth, pixelformat};
    }
    Display& d = display();
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (sync == SCE_DISPLAY_UPDATETIMING_NEXTVSYNC) {
            d.pending = fb;
            d.hasPending = true;
            return 0;
        }
        d.shown = fb;
        d.hasPending = false;
    }
    present(fb);
    return 0;
}

int sceDisplayGetFrameBuf(void** topaddr, int* bufferwidth, int* pixelformat, int sync) {
    psp::host::enter("sceDisplayGetFrameBuf");
    Display& d = display();
    std::lock_guard<std::mutex> lock(d.mutex);
    const FrameBuf& fb = (sync == SCE_DISPLAY_UPDATETIMING_NEXTVSYNC && d.hasPending) ? d.pending : d.shown;
    if (topaddr) *topaddr = fb.addr;
    if (bufferwidth) *bufferwidth = fb.width;
    if (pixelformat) *pixelformat = fb.format;
    return 0;
}

void* sceGeEdramGetAddr(void) { return g_vram; }

unsigned int sceGeEdramGetSize(void) { return kVramSize; }

int sceGeDrawSync(int) {
    if (int rc = psp::host::enter("sceGeDrawSync")) return rc;
    return 0;
}

}  // extern "C"

namespace psp::control {

Frame shownFrame() {
    backend::ShownFrame s = backend::videoShownFrame();
    Frame f;
    f.width = s.width;
    f.height = s.height;
    f.pixels = std::move(s.pixels);
    f.serial = s.serial;
    return f;
}

std::uint64_t shownFrameCount() { return backend::videoFrameCount(); }

}  // namespace psp::control
