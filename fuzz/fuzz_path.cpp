// Toolkit paths and brushes read from streams: a path chunk's payload,
// then a brush chunk's payload. Each is checked by writing it back
// (fuzz_env.h): what is written reads and writes back the same, and the
// seeds, made by the project's generators, are read as they stand. The
// path, filled with the brush, is drawn. An input reaches the readers'
// ends when each is read as it stands, and when the fill drew a pixel.
#include "fuzz_env.h"
#include "toolkit2d/tk2dbrush.h"
#include "toolkit2d/tk2dpath.h"

namespace {

const fuzzenv::Format<Tk2dPath> kPath = {"a path", Tk2dPathStreamRead,
                                          [](Tk2dPath* p, RkStream* s) { return Tk2dPathStreamWrite(p, s) != nullptr; },
                                          [](Tk2dPath* p) { Tk2dPathDestroy(p); }, rkCHUNKHEADERSIZE};
const fuzzenv::Format<Tk2dBrush> kBrush = {"a brush", Tk2dBrushStreamRead,
                                            [](Tk2dBrush* b, RkStream* s) { return Tk2dBrushStreamWrite(b, s) != nullptr; },
                                            [](Tk2dBrush* b) { Tk2dBrushDestroy(b); }, rkCHUNKHEADERSIZE};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    fuzzenv::readMemory(data, size, [&](RkStream* s) {
        if (!s) return 0;
        Tk2dPath* path = Tk2dPathStreamRead(s);
        if (path) {
            fuzzenv::reached("a path read");
            if (fuzzenv::writesBack(kPath, path, fuzzenv::readFrom(data, s, 0))) fuzzenv::reached("a path read as it stands");
        }
        const RkUInt32 at = RkStreamTell(s);
        if (Tk2dBrush* brush = Tk2dBrushStreamRead(s)) {
            fuzzenv::reached("a brush read");
            if (fuzzenv::writesBack(kBrush, brush, fuzzenv::readFrom(data, s, at)))
                fuzzenv::reached("a brush read as it stands");
            if (path && fuzzenv::drawOnce([&] { Tk2dPathFill(path, brush); })) fuzzenv::reached("a path filled");
            Tk2dBrushDestroy(brush);
        }
        if (path) Tk2dPathDestroy(path);
        return 0;
    });
    return 0;
}
