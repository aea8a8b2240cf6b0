// Reel files: read a reel from a stream, then step its animations and
// messages for a few frames and draw it; an input reaches its end when the
// drawing changed a pixel.
#include "fuzz_env.h"
#include "toolkit2d/tk2dreel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    // A reel file: its chunk header, then the reel.
    Tk2dReel* reel = fuzzenv::readMemory(data, size, [](RkStream* s) -> Tk2dReel* {
        RkChunkHeaderInfo info;
        if (!s || !RkStreamReadChunkHeaderInfo(s, &info) || info.type != tk2dREELCHUNK) return nullptr;
        return Tk2dReelStreamRead(nullptr, s);
    });
    if (!reel) return 0;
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
