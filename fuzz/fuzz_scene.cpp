// Toolkit scenes: read a scene chunk payload, then draw it once. The scene
// is checked against the model of its layout (fuzz_tk2d.h): read when the
// bytes hold a whole scene, every object's base, kind and kind data as
// they say, each scene's drawing order by depth, shapes of one pool index
// sharing one rep held by them alone; the reader stands where the record
// ends; what the writer writes of it, read by the model, says the same.
// The scene is drawn once and the draw checked against the model
// (fuzz_draw.h: which objects draw, in which order, with which matrices).
// An input reaches its end when the drawing changed a pixel. About 1,000 inputs a second: a child count (up to
// 65,536) reserves and clears that many records before they are read.
#include "fuzz_draw.h"
#include "fuzz_env.h"

namespace {

void check(const char* where, Tk2dObject* scene, fuzzstream::Stream& bytes, fuzztk2d::Scene& want) {
    const bool whole = fuzztk2d::scene(bytes, want, fuzzenv::env());
    if (whole != (scene != nullptr))
        fuzzenv::fail("%s: %s", where, scene ? "read from bytes of no whole scene" : "not read from a whole scene");
    if (scene) fuzztk2d::checkScene(where, scene, want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    RkTexDictionarySetCurrent(nullptr);
    RkImageSetPath("");
    bool asItStands = false;
    fuzzstream::Stream model{data, size};
    fuzztk2d::Scene want;
    Tk2dObject* scene = fuzzenv::readMemory(data, size, [&](RkStream* s) -> Tk2dObject* {
        Tk2dObject* read = s ? Tk2dSceneStreamRead(s) : nullptr;
        check("the scene", read, model, want);
        if (s && RkStreamTell(s) != model.at)
            fuzzenv::fail("the scene's reader stands at byte %u, its bytes end at %zu", RkStreamTell(s), model.at);
        if (!read) return nullptr;
        auto write = [&](RkStream* out) { return Tk2dSceneStreamWrite(read, out) != nullptr; };
        auto written = [&](std::string_view bytes) {
            fuzzstream::Stream back = fuzzenv::modelStream(bytes);
            fuzztk2d::Scene again;
            check("the scene written back", read, back, again);
        };
        asItStands = fuzzenv::writtenBack("a scene", write, rkCHUNKHEADERSIZE, fuzzenv::readFrom(data, s, 0), written);
        return read;
    });
    if (!scene) return 0;
    if (asItStands) fuzzenv::reached("a scene read as it stands");
    if (fuzzdraw::checkDraw("the scene drawn", scene, want.root, [&] { Tk2dSceneRender(scene); }))
        fuzzenv::reached("a child drawn");
    Tk2dSceneDestroy(scene);
    return 0;
}
