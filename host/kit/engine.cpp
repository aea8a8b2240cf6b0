/*
 * Takes the engine through its life cycle and makes buffer pages resident ahead of use. One shared
 * Engine holds the phase, and each call checks it first, returning FALSE with nothing changed when
 * it comes out of order. The way up is init, open, start; stop, close and term each undo one step.
 * Starting creates the default texture dictionary and enables the display, and stopping writes out
 * pending frames before it takes these down.
 */
#include "rk/rkengine.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "engine_internal.h"
#include "rk/rkdriver.h"
#include "rk/rkframe.h"
#include "rk/rktexture.h"
#include "sce_display.h"

namespace {

enum class Phase { Off, Initialised, Opened, Started };

struct Engine {
    Phase phase = Phase::Off;
    void* display = nullptr;
    RkTexDictionary* defaultDictionary = nullptr;
};

// Built on the first call, so it does not depend on the order in which globals are initialised.
Engine& engine() {
    static Engine e;
    return e;
}

}  // namespace

namespace rkinternal {
bool engineStarted() { return engine().phase == Phase::Started; }
bool displayEnabled() { return g_pspGfx.displayEnabled != 0; }

bool populatePages(void* p, size_t n) {
#ifdef MADV_POPULATE_WRITE
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    // Start rounds up and end rounds down, leaving only whole pages. With 4096-byte pages, p =
    // 0x1800 and n = 0x3000 give 0x2000 to 0x4000, two pages.
    const uintptr_t start = (uintptr_t(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(p) + n) & ~(page - 1);
    return p && end > start && madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) == 0;
#else
    (void)p;
    (void)n;
    return false;
#endif
}

void touchPages(void* p, size_t n) {
    if (!p || !n) return;
    auto* bytes = static_cast<volatile uint8_t*>(p);
    // The whole pages inside made at once, or else each by its touch; the
    // pages at the two ends are touched either way.
    if (!populatePages(p, n))
        for (size_t k = 0; k < n; k += 4096) bytes[k] = bytes[k];
    bytes[0] = bytes[0];
    bytes[n - 1] = bytes[n - 1];
}
}  // namespace rkinternal

RkBool RkEngineInit(const RkMemoryFunctions* memoryFunctions, RkUInt32, RkUInt32) {
    if (memoryFunctions || engine().phase != Phase::Off) return FALSE;
    engine().phase = Phase::Initialised;
    return TRUE;
}

RkBool RkEngineOpen(const RkEngineOpenParams* params) {
    Engine& e = engine();
    if (!params || e.phase != Phase::Initialised) return FALSE;
    e.display = params->displayID;
    e.phase = Phase::Opened;
    return TRUE;
}

RkBool RkEngineStart() {
    Engine& e = engine();
    if (e.phase != Phase::Opened) return FALSE;
    e.defaultDictionary = RkTexDictionaryCreate();
    // A dictionary that could not be created does not stop the start: the current one is then left
    // as it was.
    if (e.defaultDictionary) RkTexDictionarySetCurrent(e.defaultDictionary);
    rkinternal::resetRenderStates();
    rkinternal::registerShownWriter();
    // Graphics memory asked for: the display gets ready (a window opens)
    // before the first frame. Its pages are made when first written.
    (void)sceGeEdramGetAddr();
    g_pspGfx.displayEnabled = 1;
    e.phase = Phase::Started;
    RkNextChange();
    return TRUE;
}

RkBool RkEngineStop() {
    Engine& e = engine();
    if (e.phase != Phase::Started) return FALSE;
    // What was shown stays in graphics memory, whatever is freed now.
    rkinternal::writeShownFrames();
    // Comes after the write above: until then pending frames may still read rows from the kept
    // buffers.
    rkinternal::dropSpareRows();
    g_pspGfx.displayEnabled = 0;
    if (e.defaultDictionary) {
        // A current dictionary set by someone else stays; only our own is unset, so that it does
        // not dangle once destroyed.
        if (RkTexDictionaryGetCurrent() == e.defaultDictionary) RkTexDictionarySetCurrent(nullptr);
        RkTexDictionaryDestroy(e.defaultDictionary);
        e.defaultDictionary = nullptr;
    }
    rkinternal::resetRenderStates();
    // Back to Opened with the display kept, so RkEngineStart may follow again without a new open.
    e.phase = Phase::Opened;
    RkNextChange();
    return TRUE;
}

RkBool RkEngineClose() {
    Engine& e = engine();
    if (e.phase != Phase::Opened) return FALSE;
    e.display = nullptr;
    e.phase = Phase::Initialised;
    return TRUE;
}

RkBool RkEngineTerm() {
    Engine& e = engine();
    if (e.phase != Phase::Initialised) return FALSE;
    e.phase = Phase::Off;
    return TRUE;
}

RkBool RkEngineIsStarted() { return rkinternal::engineStarted() ? TRUE : FALSE; }

RkBool RkWorldPluginAttach() { return TRUE; }
RkBool RkPTankPluginAttach() { return TRUE; }
