// The display: vertical-blank clock, frame buffer register, graphics memory.
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "backend/video.h"
#include "pspcontrol/control.h"
#include "pspcontrol/control_display.h"
#include "psp_host.h"
#include "psp_internal.h"
#include "sce_display.h"
#include "sce_kernel.h"

namespace {

constexpr unsigned kVramSize = 2u * 1024 * 1024;
constexpr int kWidth = 480;
constexpr int kHeight = 272;
constexpr int kBufferWidth = 512;
// 59.94 Hz: vertical blank k comes at k * 1001000 / 60 microseconds of
// system time, rounded down.
constexpr std::uint64_t kPeriodNumerator = 1001000;
constexpr std::uint64_t kPeriodDenominator = 60;

// On its own large page where the system gives one: its first frames are
// written whole, and it is then made in one fault instead of one per 4 KiB.
alignas(kVramSize) uint8_t g_vram[kVramSize];

// Writes out what the kit's show left for later in graphics memory.
std::atomic<void (*)()> g_edramWriter{nullptr};

void writeEdram() {
    if (void (*writer)() = g_edramWriter.load(std::memory_order_acquire)) writer();
}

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
};

Display& display() {
    static Display d;
    return d;
}

// The blanks that have come by `us`: the last k with vblankAt(k) <= us.
// Whole periods are counted apart from the rest, so that nothing overflows
// over the clock's whole range.
std::uint64_t vcountAt(std::uint64_t us) {
    const std::uint64_t periods = us / kPeriodNumerator, rest = us % kPeriodNumerator;
    return periods * kPeriodDenominator + ((rest + 1) * kPeriodDenominator - 1) / kPeriodNumerator;
}

// The time of blank k, or the clock's last microsecond when it lies beyond.
std::uint64_t vblankAt(std::uint64_t count) {
    constexpr std::uint64_t kLast = ~std::uint64_t(0);
    const std::uint64_t periods = count / kPeriodDenominator, rest = count % kPeriodDenominator;
    if (periods > (kLast - kPeriodNumerator) / kPeriodNumerator) return kLast;
    return periods * kPeriodNumerator + rest * kPeriodNumerator / kPeriodDenominator;
}

void onWindowClosed() { psp::host::interruptRun(SIGINT); }

int bytesPerPixel(int format) { return format == SCE_DISPLAY_PIXEL_RGBA8888 ? 4 : 2; }

uint32_t expand(uint32_t v, int bits) { return (v << (8 - bits)) | (v >> (2 * bits - 8)); }

// What the presenter keeps from one frame to the next (under its mutex).
struct Presenter {
    std::mutex mutex;
    // Converted frames alternate between two buffers: the back end reads
    // the last one shown until the next is presented.
    std::vector<uint32_t> converted[2];
    int next = 0;
    backend::VideoConfig config;
    unsigned configGeneration = 0;
    bool handlerSet = false;
};

Presenter& presenter() {
    static Presenter p;
    return p;
}

// The window's close handler, and the video settings, read again only when
// they were changed. The presenter's mutex is held.
void refresh(Presenter& p) {
    if (!p.handlerSet) {
        p.handlerSet = true;
        backend::videoSetCloseHandler(onWindowClosed);
    }
    if (const unsigned g = psp::host::settingsGeneration(); g != p.configGeneration) {
        p.configGeneration = g;
        p.config.mode = psp::host::setting("VANTOR_VIDEO", "");
        p.config.framesDir = psp::host::folderSetting("VANTOR_FRAMES_DIR", "");
    }
}

// The presenter's one-time work, done when graphics memory is first asked
// for (the kit's start-up) rather than in the first shown frame: the window
// opens before the first frame is timed.
void prepare() {
#ifdef MADV_HUGEPAGE
    madvise(g_vram, kVramSize, MADV_HUGEPAGE);  // advisory
#endif
    Presenter& p = presenter();
    std::lock_guard<std::mutex> lock(p.mutex);
    refresh(p);
    backend::videoOpen(p.config);
    // Where the log reaches the terminal, a headless run says how to see its frames.
    if (backend::videoActiveMode() == "headless" && p.config.framesDir.empty() && (psp::host::gpiWord() & 0x40)) {
        static const char kNote[] =
            "vantor: headless, the shown frames are not kept: VANTOR_FRAMES_DIR=<folder> writes each there as "
            "PNG\n";
        psp::host::consoleWrite(kNote, sizeof kNote - 1);
    }
}

// Hands the frame at `fb` to the back end, as 480 x 272 RGBA words: a
// 32-bit frame as it lies in graphics memory (no copy), others converted.
void present(const FrameBuf& fb) {
    Presenter& p = presenter();
    // A frame saved or shown in a window is read now: written out first,
    // outside the presenter's lock. Otherwise only a reader of the shown
    // frame reads it, and writes it out then.
    bool readNow;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        refresh(p);
        backend::videoOpen(p.config);
        readNow = !p.config.framesDir.empty() || backend::videoWindowOpen();
    }
    if (readNow) writeEdram();
    std::lock_guard<std::mutex> lock(p.mutex);
    const uint32_t* pixels;
    int stride = kWidth;
    if (fb.addr && fb.format == SCE_DISPLAY_PIXEL_RGBA8888) {
        pixels = static_cast<const uint32_t*>(fb.addr);
        stride = fb.width;
    } else {
        std::vector<uint32_t>& out = p.converted[p.next];
        p.next ^= 1;
        out.resize(size_t(kWidth) * kHeight);
        if (fb.addr) {
            const uint8_t* base = static_cast<const uint8_t*>(fb.addr);
            for (int y = 0; y < kHeight; ++y) {
                uint32_t* row = out.data() + size_t(y) * kWidth;
                const uint16_t* src = reinterpret_cast<const uint16_t*>(base + size_t(y) * fb.width * 2);
                for (int x = 0; x < kWidth; ++x) {
                    uint32_t v = src[x], r, g, b;
                    if (fb.format == SCE_DISPLAY_PIXEL_RGB565) {
                        r = expand(v & 31, 5); g = expand((v >> 5) & 63, 6); b = expand((v >> 11) & 31, 5);
                    } else if (fb.format == SCE_DISPLAY_PIXEL_RGBA5551) {
                        r = expand(v & 31, 5); g = expand((v >> 5) & 31, 5); b = expand((v >> 10) & 31, 5);
                    } else {
                        r = (v & 15) * 17; g = ((v >> 4) & 15) * 17; b = ((v >> 8) & 15) * 17;
                    }
                    row[x] = r | g << 8 | b << 16 | 0xFF000000u;
                }
            }
        } else {
            std::fill(out.begin(), out.end(), 0xFF000000u);
        }
        pixels = out.data();
    }
    backend::videoPresent(p.config, pixels, kWidth, kHeight, stride);
    if (backend::videoWindowMissing()) psp::host::exitProcess(1);
}

int waitVblank(bool callbacks) {
    Display& d = display();
    {
        psp::host::KLock lock(psp::host::kernelMutex());
        psp::host::waitUntil(lock, vblankAt(vcountAt(psp::host::systemTimeUs()) + 1), true);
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
    return static_cast<unsigned>(vcountAt(psp::host::systemTimeUs()));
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
    writeEdram();
    Display& d = display();
    std::lock_guard<std::mutex> lock(d.mutex);
    const FrameBuf& fb = (sync == SCE_DISPLAY_UPDATETIMING_NEXTVSYNC && d.hasPending) ? d.pending : d.shown;
    if (topaddr) *topaddr = fb.addr;
    if (bufferwidth) *bufferwidth = fb.width;
    if (pixelformat) *pixelformat = fb.format;
    return 0;
}

void* sceGeEdramGetAddr(void) {
    void* base = pspHostEdramBase();
    writeEdram();
    return base;
}

void* pspHostEdramBase(void) {
    static const bool prepared = (prepare(), true);
    (void)prepared;
    return g_vram;
}

void pspHostSetEdramWriter(void (*writer)(void)) { g_edramWriter.store(writer, std::memory_order_release); }

unsigned int sceGeEdramGetSize(void) { return kVramSize; }

int sceGeDrawSync(int) {
    if (int rc = psp::host::enter("sceGeDrawSync")) return rc;
    return 0;
}

}  // extern "C"

namespace psp::control {

Frame shownFrame() {
    writeEdram();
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

namespace psp::host {

std::uint64_t blanksSoFar() { return vcountAt(systemTimeUs()); }

void beforeEdramAccess(const void* p, std::size_t n) {
    const auto at = reinterpret_cast<std::uintptr_t>(p), base = reinterpret_cast<std::uintptr_t>(g_vram);
    if (n && at < base + kVramSize && at + n > base) writeEdram();
}

}  // namespace psp::host
