// Toolkit scenes: read a scene chunk payload, then draw it once. The scene
// is checked against the model of its layout (fuzz_tk2d.h): read when the
// bytes hold a whole scene, every object's base, kind and kind data as
// they say, each scene's drawing order by depth, shapes of one pool index
// sharing one rep held by them alone; the reader stands where the record
// ends; what the writer writes of it, read by the model, says the same.
// The messages the reader sends name the filled outlines of the reps
// that do not fill as they say, each for its reason, and none that does
// (fuzz_outline.h); the geometry of a rep a shape keeps holds the
// triangles they say were drawn.
// The scene is drawn once and the draw checked against the model
// (fuzz_draw.h: which objects draw, in which order, with which matrices).
// An input reaches its end when the drawing changed a pixel. About 1,000 inputs a second: a child count (up to
// 65,536) reserves and clears that many records before they are read.
#include "fuzz_draw.h"
#include "fuzz_env.h"
#include "fuzz_outline.h"

namespace {

// Returns the reps the scene's shapes keep, by pool index.
std::map<int32_t, Tk2dShapeRep*> check(const char* where, Tk2dObject* scene, fuzzstream::Stream& bytes,
                                       fuzztk2d::Scene& want) {
    const bool whole = fuzztk2d::scene(bytes, want, fuzzenv::env());
    if (whole != (scene != nullptr))
        fuzzenv::fail("%s: %s", where, scene ? "read from bytes of no whole scene" : "not read from a whole scene");
    if (!scene) return {};
    return fuzztk2d::checkScene(where, scene, want);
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
        std::vector<std::string> sent;
        Tk2dObject* read = nullptr;
        if (s) {
            fuzzoutline::Messages kept;
            read = Tk2dSceneStreamRead(s);
            sent = kept.sent;
        }
        const auto reps = check("the scene", read, model, want);
        fuzzoutline::sayReached(fuzzoutline::checkMessages("the scene", sent, want.pool, reps));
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
