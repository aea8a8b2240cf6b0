// Toolkit object strings: read the payload, then draw the text once, in a
// font of the test fonts in host0: when the string names one.
#include "fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    Tk2dObject* string =
        fuzzenv::readMemory(data, size, [](RkStream* s) { return s ? Tk2dObjectStringStreamRead(s) : nullptr; });
    if (!string) return 0;
    const RkChar* font = Tk2dObjectStringGetFont(string);
    if (font && Tk2dFontGetFont(font)) fuzzenv::reached();
    fuzzenv::drawOnce([&] { Tk2dObjectStringRender(string, nullptr, nullptr); });
    Tk2dObjectStringDestroy(string);
    return 0;
}
