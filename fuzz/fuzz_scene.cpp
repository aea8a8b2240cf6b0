// Toolkit scenes: read a scene chunk payload, then draw it once; an input
// reaches its end when the drawing changed a pixel. About 1,000 inputs a
// second: a child count (up to 65,536) reserves and clears that many
// records before they are read.
#include "fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    Tk2dObject* scene = fuzzenv::readMemory(data, size, [](RkStream* s) { return s ? Tk2dSceneStreamRead(s) : nullptr; });
    if (!scene) return 0;
    if (fuzzenv::drawOnce([&] { Tk2dSceneRender(scene); })) fuzzenv::reached("a child drawn");
    Tk2dSceneDestroy(scene);
    return 0;
}
