// Toolkit paths and brushes read from streams.
#include "fuzz_env.h"
#include "toolkit2d/tk2dbrush.h"
#include "toolkit2d/tk2dpath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    fuzzenv::readMemory(data, size, [](RkStream* s) {
        if (!s) return 0;
        if (Tk2dPath* path = Tk2dPathStreamRead(s)) {
            fuzzenv::reached("a path read");
            Tk2dPathDestroy(path);
        }
        if (Tk2dBrush* brush = Tk2dBrushStreamRead(s)) {
            fuzzenv::reached("a brush read");
            Tk2dBrushDestroy(brush);
        }
        return 0;
    });
    return 0;
}
