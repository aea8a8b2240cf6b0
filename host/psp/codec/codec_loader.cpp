// The ATRAC3plus and movie calls of the host: each opens the codec library
// on first use (a game without music or movies never maps FFmpeg's
// libraries) and goes on in it.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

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

// The library beside the executable (an installed or moved vantor), else
// the one in the build folder.
std::string besideExecutable()
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return {};
    std::string path(self, size_t(length));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string built = VANTOR_CODEC_LIBRARY;
    return path.substr(0, slash + 1) + built.substr(built.rfind('/') + 1);
}

Library load()
{
    Library library;
    const std::string beside = besideExecutable();
    void* handle = nullptr;
    if (!beside.empty() && access(beside.c_str(), F_OK) == 0) handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char* tried = handle ? beside.c_str() : VANTOR_CODEC_LIBRARY;
    if (handle == nullptr) handle = dlopen(VANTOR_CODEC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto* open = handle ? reinterpret_cast<decltype(&vantorCodecOpen)>(dlsym(handle, "vantorCodecOpen")) : nullptr;
    if (open == nullptr) {
        std::fprintf(stderr, "vantor: cannot open the codec library %s: %s\n", tried, dlerror());
        return library;
    }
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

}  // namespace psp::control
