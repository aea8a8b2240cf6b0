// Animation records alone: chunks read one after the other, a scene (the
// properties: the objects the animations move), an animation, or a
// key-frame list alone (played as an animation of one entry). Each record
// is checked by writing it back (fuzz_env.h): the seeds, made by the
// project's generators, are read as they stand. Each animation is played
// for a few steps and walked by index and time.
#include "fuzz_env.h"
#include "toolkit2d/tk2danim.h"

namespace {

void play(Tk2dAnim* anim, Tk2dAnimProps* props, const char* stage) {
    fuzzenv::reached(stage);
    Tk2dAnimReset(anim, props);
    for (int step = 0; step < 4; ++step) {
        Tk2dAnimAddDeltaTime(anim, props, 0.3f);
        Tk2dAnimTimeUpdate(anim, props);
    }
    Tk2dAnimGotoKeyFrameListByIndex(anim, props, Tk2dAnimGetNumberOfKeyFrames(anim) - 1);
    Tk2dAnimGotoKeyFrameListByTime(anim, props, 0.5f);
    Tk2dAnimAddDeltaFrameIndex(anim, props, 2);
    Tk2dAnimTimeUpdate(anim, props);
    Tk2dAnimDestroy(anim, props);
}

// A scene of three empty child scenes, for animations before any scene.
Tk2dAnimProps* fixedProps() {
    static Tk2dAnimProps* props = [] {
        Tk2dObject* scene = Tk2dSceneCreate();
        for (int i = 0; i < 3; ++i) Tk2dSceneUnlock(Tk2dSceneGetNewChildScene(scene));
        return Tk2dAnimPropsCreate(Tk2dSceneUnlock(scene));
    }();
    return props;
}

const fuzzenv::Format<Tk2dObject> kScene = {
    "a scene", Tk2dSceneStreamRead, [](Tk2dObject* o, RkStream* s) { return Tk2dSceneStreamWrite(o, s) != nullptr; },
    [](Tk2dObject* o) { Tk2dSceneDestroy(o); }, rkCHUNKHEADERSIZE, false};
const fuzzenv::Format<Tk2dKeyFrameList> kKeyFrames = {
    "a key-frame list", Tk2dKeyFrameListStreamRead,
    [](Tk2dKeyFrameList* l, RkStream* s) { return Tk2dKeyFrameListStreamWrite(l, s) != nullptr; },
    [](Tk2dKeyFrameList* l) { Tk2dKeyFrameListDestroy(l); }, rkCHUNKHEADERSIZE, false};

// An animation moves the objects of `props`.
fuzzenv::Format<Tk2dAnim> animations(Tk2dAnimProps* props) {
    return {"an animation", [props](RkStream* s) { return Tk2dAnimStreamRead(s, props); },
            [props](Tk2dAnim* a, RkStream* s) { return Tk2dAnimStreamWrite(a, s, props) != nullptr; },
            [props](Tk2dAnim* a) { Tk2dAnimDestroy(a, props); }, rkCHUNKHEADERSIZE, false};
}

void dropProps(Tk2dAnimProps* props) {
    if (!props) return;
    Tk2dObject* scene = props->scene;
    Tk2dAnimPropsDestroy(props);
    Tk2dSceneDestroy(scene);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    fixedProps();
    fuzzenv::readMemory(data, size, [&](RkStream* s) {
        if (!s) return 0;
        Tk2dAnimProps* props = nullptr;
        RkChunkHeaderInfo info;
        for (int chunks = 0; chunks < 8 && RkStreamReadChunkHeaderInfo(s, &info); ++chunks) {
            Tk2dAnimProps* moved = props ? props : fixedProps();
            const RkUInt32 at = RkStreamTell(s);
            if (info.type == tk2dSCENECHUNK) {
                if (Tk2dObject* scene = Tk2dSceneStreamRead(s)) {
                    if (fuzzenv::writesBack(kScene, scene, fuzzenv::readFrom(data, s, at)))
                        fuzzenv::reached("a scene read as it stands");
                    dropProps(props);
                    props = Tk2dAnimPropsCreate(scene);
                    if (!props) Tk2dSceneDestroy(scene);
                }
            } else if (info.type == tk2dANIMCHUNK) {
                if (Tk2dAnim* anim = Tk2dAnimStreamRead(s, moved)) {
                    if (fuzzenv::writesBack(animations(moved), anim, fuzzenv::readFrom(data, s, at)))
                        fuzzenv::reached("an animation read as it stands");
                    play(anim, moved, "an animation read");
                }
            } else if (info.type == tk2dKEYFRAMELISTCHUNK) {
                if (Tk2dKeyFrameList* list = Tk2dKeyFrameListStreamRead(s)) {
                    if (fuzzenv::writesBack(kKeyFrames, list, fuzzenv::readFrom(data, s, at)))
                        fuzzenv::reached("a key-frame list read as it stands");
                    Tk2dAnim* anim = Tk2dAnimCreate();
                    if (anim && Tk2dAnimAddKeyFrameList(anim, list, 0.0f)) {
                        play(anim, moved, "a key-frame list read");
                    } else {
                        Tk2dKeyFrameListDestroy(list);
                        if (anim) Tk2dAnimDestroy(anim, moved);
                    }
                }
            } else if (!RkStreamSkip(s, info.length)) {
                break;
            }
        }
        dropProps(props);
        return 0;
    });
    return 0;
}
