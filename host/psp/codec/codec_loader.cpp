// The ATRAC3plus and movie calls of the host: each opens the codec library
// on first use (a game without music or movies never maps FFmpeg's
// libraries) and goes on in it.
//
// In game time a thread that draws no frames (the music thread) opens it
// aside: the clock goes on without it meanwhile, and it lags afterwards
// (clock.cpp), so the game's frames do not wait for the machine's disk.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "backend/library.h"
#include "psp/codec/codec_library_internal.h"
#include "psp/psp_internal.h"
#include "pspcontrol/control_mpeg.h"

namespace {

int enterHook(const char* function, std::string_view key) { return psp::host::enter(function, key); }

std::string hexKeyHook(unsigned value) { return psp::host::hexKey(value); }

const psp::codec::Host kHost = {&enterHook, &hexKeyHook};

struct Library {
    bool open = false;
    psp::codec::Entries entries{};
};

Library load()
{
    Library library;
    auto* open = reinterpret_cast<decltype(&vantorCodecOpen)>(
        backend::openLibraryEntry(VANTOR_CODEC_LIBRARY, "vantorCodecOpen", "codec"));
    if (open == nullptr) return library;
    open(&kHost, &library.entries);
    library.open = true;
    return library;
}

enum State { kUnopened, kOpening, kOpen };
std::atomic<int> g_state{kUnopened};
Library g_library;  // written once, before g_state turns kOpen

bool opened() { return g_state.load(std::memory_order_acquire) == kOpen; }

// The tests' hold on the opening: it waits while held (a minute at most).
struct Hold {
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
};

Hold& hold()
{
    static Hold* h = new Hold;
    return *h;
}

void waitWhileHeld()
{
    Hold& h = hold();
    std::unique_lock lock(h.mutex);
    h.released.wait_for(lock, std::chrono::minutes(1), [&h] { return !h.held; });
}

// Opened once, by whichever thread asks first; kept until the process ends.
// Another thread that asks meanwhile waits for it.
const Library& open()
{
    if (opened()) return g_library;
    {
        psp::host::KLock lock(psp::host::kernelMutex());
        if (g_state.load() == kOpening) {
            psp::host::waitForLoad(lock, opened);
        }
        if (g_state.load() == kOpen) return g_library;
        g_state = kOpening;
    }
    const bool aside = psp::host::loadAside();
    waitWhileHeld();
    Library library = load();
    psp::host::KLock lock(psp::host::kernelMutex());
    if (aside) psp::host::loadAsideDone();
    g_library = library;
    g_state.store(kOpen, std::memory_order_release);
    psp::host::kernelNotify();
    return g_library;
}

}  // namespace

extern "C" {

#define VANTOR_CODEC_FORWARD(result, name, parameters, arguments, fallback) \
    result name parameters                                                  \
    {                                                                       \
        const Library& l = open();                                          \
        return l.open ? l.entries.name arguments : fallback;                \
    }
VANTOR_CODEC_ENTRIES(VANTOR_CODEC_FORWARD)
#undef VANTOR_CODEC_FORWARD

}  // extern "C"

namespace psp::control {

int mpegInstances()
{
    // Counting decoders opens no library.
    if (g_state.load(std::memory_order_acquire) == kUnopened) return 0;
    const Library& l = open();
    return l.open ? l.entries.mpegInstances() : 0;
}

int atracDemuxerOpens()
{
    if (g_state.load(std::memory_order_acquire) == kUnopened) return 0;
    const Library& l = open();
    return l.open ? l.entries.atracDemuxerOpens() : 0;
}

void setAtracPlainLoops(bool plain)
{
    const Library& l = open();
    if (l.open) l.entries.setAtracPlainLoops(plain);
}

void openCodec() { open(); }

bool codecOpen() { return opened(); }

void holdCodecOpening(bool held)
{
    Hold& h = hold();
    {
        std::lock_guard lock(h.mutex);
        h.held = held;
    }
    h.released.notify_all();
}

}  // namespace psp::control
