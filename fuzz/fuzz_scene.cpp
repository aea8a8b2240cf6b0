// Toolkit scenes: read a scene chunk payload, then draw it once. The scene
// is checked by writing it back (fuzz_env.h): the seeds, made by the
// project's generators, are read as they stand. An input reaches its end
// when the drawing changed a pixel. About 1,000 inputs a second: a child
// count (up to 65,536) reserves and clears that many records before they
// are read.
#include "fuzz_env.h"

namespace {

const fuzzenv::Format<Tk2dObject> kScene = {
    "a scene", Tk2dSceneStreamRead, [](Tk2dObject* o, RkStream* s) { return Tk2dSceneStreamWrite(o, s) != nullptr; },
    [](Tk2dObject* o) { Tk2dSceneDestroy(o); }, rkCHUNKHEADERSIZE, false};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    bool asItStands = false;
    Tk2dObject* scene = fuzzenv::readMemory(data, size, [&](RkStream* s) -> Tk2dObject* {
        Tk2dObject* read = s ? Tk2dSceneStreamRead(s) : nullptr;
        asItStands = read && fuzzenv::writesBack(kScene, read, fuzzenv::readFrom(data, s, 0));
        return read;
    });
    if (!scene) return 0;
    if (asItStands) fuzzenv::reached("a scene read as it stands");
    if (fuzzenv::drawOnce([&] { Tk2dSceneRender(scene); })) fuzzenv::reached("a child drawn");
    Tk2dSceneDestroy(scene);
    return 0;
}
