// Toolkit object strings: read the payload, then draw the text once.
#include "fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    Tk2dObject* string =
        fuzzenv::readMemory(data, size, [](RkStream* s) { return s ? Tk2dObjectStringStreamRead(s) : nullptr; });
    if (!string) return 0;
    fuzzenv::drawOnce([&] { Tk2dObjectStringRender(string, nullptr, nullptr); });
    Tk2dObjectStringDestroy(string);
    return 0;
}
