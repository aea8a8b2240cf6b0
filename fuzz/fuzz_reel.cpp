// Reel files: read a reel from a stream, then step its animations and
// messages for a few frames and draw it. The reel is checked by writing it
// back (fuzz_env.h): the seeds, made by the project's generators, are read
// as they stand. An input reaches its end when the drawing changed a
// pixel.
#include "fuzz_env.h"
#include "toolkit2d/tk2dreel.h"

namespace {

const fuzzenv::Format<Tk2dReel> kReel = {
    "a reel", [](RkStream* s) { return Tk2dReelStreamRead(nullptr, s); },
    [](Tk2dReel* r, RkStream* s) { return Tk2dReelStreamWrite(r, s) != nullptr; },
    [](Tk2dReel* r) { Tk2dReelDestroy(r); }, rkCHUNKHEADERSIZE, false};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    // A reel file: its chunk header, then the reel.
    bool asItStands = false;
    Tk2dReel* reel = fuzzenv::readMemory(data, size, [&](RkStream* s) -> Tk2dReel* {
        RkChunkHeaderInfo info;
        if (!s || !RkStreamReadChunkHeaderInfo(s, &info) || info.type != tk2dREELCHUNK) return nullptr;
        const RkUInt32 at = RkStreamTell(s);
        Tk2dReel* read = Tk2dReelStreamRead(nullptr, s);
        asItStands = read && fuzzenv::writesBack(kReel, read, fuzzenv::readFrom(data, s, at));
        return read;
    });
    if (!reel) return 0;
    if (asItStands) fuzzenv::reached("a reel read as it stands");
    bool drawn = fuzzenv::drawOnce([&] {
        for (int frame = 0; frame < 4; ++frame) {
            Tk2dReelAddDeltaTime(reel, 1.0f / 60.0f);
            Tk2dReelUpdateAnimations(reel);
            Tk2dReelProcessMessages(reel);
        }
        Tk2dReelRender(reel);
    });
    if (drawn) fuzzenv::reached("a reel drawn");
    Tk2dReelDestroy(reel);
    return 0;
}
