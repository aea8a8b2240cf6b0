// Test environment for Reel animations: an open toolkit and animation module on
// a camera placed as the engine's main camera, reels built through the API, a
// recording message handler, memory streams and the generated reel files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bytes.h"
#include "rk/rk.h"
#include "tk2d_env.h"
#include "toolkit2d/tk2dreel.h"

namespace reeltest {

using testsupport::Bytes;
using testsupport::chunk;
using testsupport::f32;
using testsupport::le32;
using testsupport::operator+;

using tk2denv::openRead;
using tk2denv::writeBytes;

// Reads a whole 0x1B1 chunk (header included) as the graphics layer does.
inline Tk2dReel* readReelChunk(const Bytes& bytes) {
    RkMemory mem;
    RkStream* stream = openRead(bytes, &mem);
    if (!stream) return nullptr;
    Tk2dReel* reel = nullptr;
    RkChunkHeaderInfo info;
    if (RkStreamReadChunkHeaderInfo(stream, &info) && info.type == tk2dREELCHUNK) {
        reel = Tk2dReelStreamRead(nullptr, stream);
    }
    RkStreamClose(stream, nullptr);
    return reel;
}

inline Bytes writeReel(Tk2dReel* reel) {
    return writeBytes([&](RkStream* s) { EXPECT_NE(Tk2dReelStreamWrite(reel, s), nullptr); });
}

// Where two byte strings first differ (the shorter length when one is a prefix).
inline size_t firstDiff(const Bytes& a, const Bytes& b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++) {
        if (a[i] != b[i]) return i;
    }
    return n;
}

inline Bytes fixture(const std::string& name) {
    std::ifstream in(std::string(VANTOR_SOURCE_DIR "/tests/fixtures/reels/") + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline RkMatrix translation(RkReal x, RkReal y) {
    RkMatrix m;
    RkMatrixSetIdentity(&m);
    m.pos = {x, y, 0.0f};
    return m;
}

// One key frame of a test time line.
struct Key {
    RkInt32 object;
    RkInt32 parts;          // tk2dKEYFRAME* bits
    RkReal x = 0, y = 0;    // matrix: a translation
    RkInt32 visible = 1, depth = 666;
    RkRGBAReal colour = {0, 0, 0, 0};  // offset (1.0 = 255) or multiplier
};

struct Frame {
    RkReal time;
    std::vector<Key> keys;
};

// A packed key-frame list for the scene's children.
inline Tk2dKeyFrameList* makeList(Tk2dAnimProps* props, const Frame& frame) {
    Tk2dKeyFrameList* list = Tk2dKeyFrameListCreate(props);
    for (const Key& k : frame.keys) {
        Tk2dAnimObjectUpdate* u = Tk2dKeyFrameListGetUpdate(list, k.object);
        if (!u) continue;
        if (k.parts & tk2dKEYFRAMEMATRIX) {
            RkMatrix m = translation(k.x, k.y);
            Tk2dAnimObjectUpdateSetTransform(u, &m);
        }
        if (k.parts & tk2dKEYFRAMECOLOROFFS) {
            // The editable form keeps offsets at 1/255 of the packed form.
            const RkReal s = 1.0f / 255.0f;
            RkRGBAReal o = {k.colour.red * s, k.colour.green * s, k.colour.blue * s, k.colour.alpha * s};
            Tk2dAnimObjectUpdateSetColorOffs(u, &o);
        }
        if (k.parts & tk2dKEYFRAMECOLORMULT) Tk2dAnimObjectUpdateSetColorMult(u, &k.colour);
        if (k.parts & tk2dKEYFRAMESHOW) {
            Tk2dShowBlock show = {k.visible, k.depth, {0, 0}};
            Tk2dAnimObjectUpdateSetShow(u, &show);
        }
    }
    Tk2dKeyFrameListUnlock(list, props);
    list->time = frame.time;
    return list;
}

inline Tk2dAnim* makeAnim(Tk2dAnimProps* props, const std::vector<Frame>& frames) {
    Tk2dAnim* anim = Tk2dAnimCreate();
    for (const Frame& f : frames) Tk2dAnimAddKeyFrameList(anim, makeList(props, f), f.time);
    return anim;
}

// Cel of a test node: frame label, buttons and an actions list.
struct CelSpec {
    RkInt32 actions = -1;
    std::vector<RkInt32> buttons = {};
    RkInt32 label = -1;
};

// Appends a node animating `scene` (which must be the node's scene in the reel).
inline RkInt32 addNode(Tk2dReel* reel, RkInt32 parent, RkInt32 object, const std::vector<Frame>& frames,
                       const std::vector<CelSpec>& cels = {}) {
    Tk2dObject* scene = nullptr;
    if (parent < 0 && object < 0) {
        scene = Tk2dReelGetScene(reel);
    } else {
        Tk2dObject* parentScene = Tk2dReelGetAnimSceneByIndex(reel, parent);
        scene = parentScene ? Tk2dSceneGetChildByIndex(parentScene, object) : nullptr;
    }
    Tk2dAnimProps* props = Tk2dAnimPropsCreate(scene);
    Tk2dAnim* anim = makeAnim(props, frames);
    Tk2dCelList* list = Tk2dCelListCreate();
    for (size_t i = 0; i < frames.size(); i++) {
        CelSpec spec = i < cels.size() ? cels[i] : CelSpec{};
        Tk2dCel* cel = Tk2dCelCreate(reel, nullptr, static_cast<RkInt32>(i), spec.actions);
        cel->label = spec.label;
        for (RkInt32 b : spec.buttons) Tk2dCelAddButtonIndex(cel, b, nullptr);
        Tk2dCelListAddCel(list, cel, nullptr);
        Tk2dCelDestroy(cel);
    }
    RkInt32 index = -1;
    EXPECT_NE(Tk2dReelAddAnimations(reel, parent, object, anim, props, list, &index), nullptr);
    Tk2dAnimDestroy(anim, props);
    Tk2dAnimPropsDestroy(props);
    Tk2dCelListDestroy(list);
    return index;
}

// Unlocks a scene tree built in the editable form, innermost scenes first.
inline Tk2dObject* finishScene(Tk2dObject* scene) {
    for (RkInt32 i = 0; i < Tk2dSceneGetChildCount(scene); i++) {
        Tk2dObject* child = Tk2dSceneGetChildByIndex(scene, i);
        if (Tk2dObjectIsScene(child)) finishScene(child);
    }
    return Tk2dSceneUnlock(scene);
}

// Puts every node on its first frame, as the stream reader does.
inline void firstFrames(Tk2dReel* reel) {
    for (RkInt32 i = 0; i < Tk2dReelGetAnimationCount(reel); i++) {
        Tk2dAnim* anim = Tk2dReelGetAnimationsByIndex(reel, i);
        Tk2dAnimProps* props = Tk2dReelGetAnimPropsByIndex(reel, i);
        Tk2dAnimReset(anim, props);
        Tk2dAnimAddDeltaFrameIndex(anim, props, 1);
    }
}

// Every message the recording handler saw, with the target node's frame.
struct Seen {
    Tk2dMessage message;
    RkInt32 frame;
};

inline std::vector<Seen>& seen() {
    static std::vector<Seen> log;
    return log;
}

// Records the message, then runs the default handler.
inline Tk2dMessage* recordingHandler(Tk2dReel* reel, Tk2dMessage* m) {
    Tk2dAnim* anim = Tk2dReelGetAnimationsByIndex(reel, m->index);
    seen().push_back({*m, anim ? Tk2dAnimGetPrevFrameIndex(anim) : -2});
    return Tk2dMessageHandlerDefaultCallBack(reel, m);
}

inline Tk2dMessage msg(RkInt32 type, RkInt32 index = -1, RkInt32 p1 = 0, RkInt32 p2 = 0) {
    return Tk2dMessage{type, index, p1, p2};
}

class ReelTest : public tk2denv::CameraTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openCamera());
        ASSERT_TRUE(Tk2dOpen(camera));
        ASSERT_TRUE(Tk2dDeviceSetCamera(camera));
        ASSERT_TRUE(Tk2dAnimOpen());
        seen().clear();
    }

    void TearDown() override {
        Tk2dAnimSetOnEndReachedCallBack(nullptr);
        Tk2dAnimClose();
        Tk2dClose();
        closeCamera();
    }

    // A reel whose scene has `children` child scenes, each holding `grandChildren` scenes.
    Tk2dReel* reelWithScenes(RkInt32 children, RkInt32 grandChildren = 0) {
        Tk2dReel* reel = Tk2dReelCreate();
        Tk2dObject* root = Tk2dSceneCreate();
        for (RkInt32 i = 0; i < children; i++) {
            Tk2dObject* child = Tk2dSceneGetNewChildScene(root);
            for (RkInt32 j = 0; j < grandChildren; j++) Tk2dSceneGetNewChildScene(child);
        }
        Tk2dReelSetScene(reel, finishScene(root));
        return reel;
    }
};

}  // namespace reeltest
