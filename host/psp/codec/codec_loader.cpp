// The ATRAC3plus and movie calls of the host: each opens the codec library
// on first use (a game without music or movies never maps FFmpeg's
// libraries) and goes on in it.
#include <atomic>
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

std::atomic<bool> g_tried{false};

// Opened once, by whichever thread asks first; kept until the process ends.
const Library& open()
{
    static const Library library = load();
    g_tried.store(true, std::memory_order_release);
    return library;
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
    if (!g_tried.load(std::memory_order_acquire)) return 0;
    const Library& l = open();
    return l.open ? l.entries.mpegInstances() : 0;
}

int atracDemuxerOpens()
{
    if (!g_tried.load(std::memory_order_acquire)) return 0;
    const Library& l = open();
    return l.open ? l.entries.atracDemuxerOpens() : 0;
}

void setAtracPlainLoops(bool plain)
{
    const Library& l = open();
    if (l.open) l.entries.setAtracPlainLoops(plain);
}

}  // namespace psp::control
