// Toolkit object strings: read the payload, then draw the text once, in a
// font of the test fonts in host0: when the string names one. The string
// is checked by writing it back (fuzz_env.h): the seeds, made by the
// project's generators, are read as they stand. An input reaches its end
// when a glyph changed a pixel.
#include "fuzz_env.h"

namespace {

const fuzzenv::Format<Tk2dObject> kString = {
    "an object string", Tk2dObjectStringStreamRead,
    [](Tk2dObject* o, RkStream* s) { return Tk2dObjectStringStreamWrite(o, s) != nullptr; },
    [](Tk2dObject* o) { Tk2dObjectStringDestroy(o); }, rkCHUNKHEADERSIZE, false};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    bool asItStands = false;
    Tk2dObject* string = fuzzenv::readMemory(data, size, [&](RkStream* s) -> Tk2dObject* {
        Tk2dObject* read = s ? Tk2dObjectStringStreamRead(s) : nullptr;
        asItStands = read && fuzzenv::writesBack(kString, read, fuzzenv::readFrom(data, s, 0));
        return read;
    });
    if (!string) return 0;
    if (asItStands) fuzzenv::reached("a string read as it stands");
    if (fuzzenv::drawOnce([&] { Tk2dObjectStringRender(string, nullptr, nullptr); })) fuzzenv::reached("a glyph drawn");
    Tk2dObjectStringDestroy(string);
    return 0;
}
