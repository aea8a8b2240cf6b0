// Fonts: a metrics file read by name (its page pictures are the test
// fonts' pages in host0:), and a font chunk read from a stream.
#include "fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    fuzzenv::writeHostFile("fuzz.met", data, size);
    if (Tk2dFont* font = Tk2dFontRead("fuzz")) {
        if (tk2d::_tk2dFontGetCharacterSetCount(font) > 0) fuzzenv::reached();
        Tk2dFontDestroy(font);
    }
    fuzzenv::readMemory(data, size, [](RkStream* s) {
        if (s) {
            if (Tk2dFont* font = Tk2dFontStreamRead(s)) {
                fuzzenv::reached();
                Tk2dFontDestroy(font);
            }
        }
        return 0;
    });
    return 0;
}
