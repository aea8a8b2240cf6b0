// Toolkit object strings: read the payload, then draw the text once, in a
// font of the test fonts in host0: when the string names one; an input
// reaches its end when a glyph changed a pixel.
#include "fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    Tk2dObject* string =
        fuzzenv::readMemory(data, size, [](RkStream* s) { return s ? Tk2dObjectStringStreamRead(s) : nullptr; });
    if (!string) return 0;
    if (fuzzenv::drawOnce([&] { Tk2dObjectStringRender(string, nullptr, nullptr); })) fuzzenv::reached("a glyph drawn");
    Tk2dObjectStringDestroy(string);
    return 0;
}
