// The Reel player: the time step, end looping, nested nodes, update and rendering.
#include <fstream>
#include <iterator>

#include "reel_env.h"

using namespace tk2d;

using namespace reeltest;

namespace {

// Frames at the given times (nothing keyed).
std::vector<Frame> frames(const std::vector<RkReal>& times) {
    std::vector<Frame> out;
    for (RkReal t : times) out.push_back({t, {}});
    return out;
}

// Each test builds its own reel. TearDown destroys whatever reel still points to, so a test that
// destroys one itself must assign a new reel or null afterwards.
class PlayTest : public ReelTest {
protected:
    Tk2dReel* reel = nullptr;

    void TearDown() override {
        if (reel) Tk2dReelDestroy(reel);
        ReelTest::TearDown();
    }

    // Message list i holds one foreign message carrying i.
    std::vector<CelSpec> markedCels(int n) {
        std::vector<CelSpec> cels;
        for (int i = 0; i < n; i++) {
            Tk2dMessage m = msg(tk2dMESSAGEFOREIGN, -1, i);
            RkInt32 list = -1;
            Tk2dReelAddMessageList(reel, &m, 1, &list);
            cels.push_back({list});
        }
        return cels;
    }

    // (marker, frame of node 0 when it was handled) for every marker handled.
    std::vector<std::pair<RkInt32, RkInt32>> markers() {
        std::vector<std::pair<RkInt32, RkInt32>> out;
        for (const Seen& s : seen()) {
            if (s.message.type == tk2dMESSAGEFOREIGN) out.push_back({s.message.param1, s.frame});
        }
        return out;
    }

    Tk2dAnim* anim(RkInt32 node) { return Tk2dReelGetAnimationsByIndex(reel, node); }
    RkInt32 frameOf(RkInt32 node) { return Tk2dAnimGetPrevFrameIndex(anim(node)); }
    RkInt32 flags(RkInt32 node) { return _tk2dReelGetNode(reel, node)->flags; }
};

using Markers = std::vector<std::pair<RkInt32, RkInt32>>;

}  // namespace

TEST_F(PlayTest, StepOfTwoAndAHalfFramesRunsThreeSubStepsWithTwoPasses) {
    reel = reelWithScenes(1);
    addNode(reel, -1, -1, frames({0, 1, 2, 3, 4}), markedCels(5));
    // The node enters the step with its jumped flag still set, which is why frame 0's actions run
    // even though no boundary leads there. The step clears the flag.
    firstFrames(reel);
    Tk2dReelSetMessageHandler(reel, recordingHandler);
    // With frames one second apart, 2.5 s splits into 1 + 1 + 0.5. The first two parts end on a
    // boundary and run actions; the last one just moves the time.
    ASSERT_NE(Tk2dReelAddDeltaTime(reel, 2.5f), nullptr);
    // Frame 0's actions from the jump, then one pass after each crossing, each
    // while the node stands on the frame it reached.
    EXPECT_EQ(markers(), (Markers{{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_FLOAT_EQ(Tk2dAnimGetCurrentTime(anim(0)), 2.5f);
    EXPECT_EQ(flags(0) & tk2dNODEFRAMEJUMPED, 0);
}

TEST_F(PlayTest, TinyDeltasStoppedNodesAndSingleFramesDoNotAdvance) {
    reel = reelWithScenes(1);
    addNode(reel, -1, -1, frames({0, 1, 2}), markedCels(3));
    firstFrames(reel);
    Tk2dReelSetMessageHandler(reel, recordingHandler);
    // A step of 0.0001 s or a negative one is accepted but has no effect. The jump flag stays set,
    // so frame 0's actions are still owed, not lost.
    EXPECT_NE(Tk2dReelAddDeltaTime(reel, 0.0001f), nullptr);
    EXPECT_NE(Tk2dReelAddDeltaTime(reel, -1.0f), nullptr);
    EXPECT_FLOAT_EQ(Tk2dAnimGetCurrentTime(anim(0)), 0.0f);
    EXPECT_TRUE(seen().empty());
    EXPECT_NE(flags(0) & tk2dNODEFRAMEJUMPED, 0);
    _tk2dReelGetNode(reel, 0)->flags |= tk2dNODESTOPPED;
    EXPECT_NE(Tk2dReelAddDeltaTime(reel, 1.5f), nullptr);
    EXPECT_FLOAT_EQ(Tk2dAnimGetCurrentTime(anim(0)), 0.0f);
    EXPECT_TRUE(seen().empty());
    Tk2dReelDestroy(reel);

    reel = reelWithScenes(1);
    // With one key frame there is no interval to measure a step by, so even the actions of the
    // pending jump don't run.
    addNode(reel, -1, -1, frames({0}), markedCels(1));
    firstFrames(reel);
    Tk2dReelSetMessageHandler(reel, recordingHandler);
    EXPECT_NE(Tk2dReelAddDeltaTime(reel, 1.0f), nullptr);
    EXPECT_TRUE(seen().empty()) << "a lone entry gives no pacing node";
}

TEST_F(PlayTest, StopInTheLastFrameHoldsAndPlayLoopsAgain) {
    reel = reelWithScenes(1);
    Tk2dMessage stop = msg(tk2dMESSAGESTOP);
    RkInt32 list = -1;
    Tk2dReelAddMessageList(reel, &stop, 1, &list);
    addNode(reel, -1, -1, frames({0, 0.5f, 1.0f}), {CelSpec{}, CelSpec{}, CelSpec{list}});
    firstFrames(reel);
    // Ten steps of 0.25 s make 2.5 s, yet the animation is 1 s long. The fourth step reaches the
    // last frame, whose stop holds the node there, and the remaining six must not loop it.
    for (int i = 0; i < 10; i++) {
        ASSERT_NE(Tk2dReelAddDeltaTime(reel, 0.25f), nullptr);
        ASSERT_NE(Tk2dReelUpdateAnimations(reel), nullptr);
        ASSERT_NE(Tk2dReelProcessMessages(reel), nullptr);
    }
    EXPECT_EQ(frameOf(0), 2);
    EXPECT_FLOAT_EQ(Tk2dAnimGetCurrentTime(anim(0)), 1.0f);
    EXPECT_NE(flags(0) & tk2dNODESTOPPED, 0);

    // Play releases the node while it stands at its end, so the next step wraps to frame 0 and the
    // jump flag is set for that frame's actions.
    Tk2dMessage play = msg(tk2dMESSAGEPLAY, -1);
    _tk2dReelPostMessagesTo(reel, &play, 1, 0);
    Tk2dReelProcessMessages(reel);
    EXPECT_NE(Tk2dReelAddDeltaTime(reel, 0.25f), nullptr);
    EXPECT_EQ(frameOf(0), 0) << "a running node at its end restarts";
    EXPECT_NE(flags(0) & tk2dNODEFRAMEJUMPED, 0);
}

TEST_F(PlayTest, ParentRestartRestartsAndHidesNestedNodes) {
    reel = reelWithScenes(2, 1);
    Key show = {0, tk2dKEYFRAMESHOW};
    addNode(reel, -1, -1, {{0.0f, {show}}, {1.0f, {}}});
    // The nested animation lasts 1.5 s and the parent's only 1 s, so the nested node can't reach
    // its own end first and its restart must come from the parent.
    addNode(reel, 0, 0, frames({0, 0.25f, 0.5f, 0.75f, 1.5f}));
    Tk2dObject* nested = Tk2dSceneGetChildByIndex(Tk2dReelGetScene(reel), 0);
    Tk2dObjectSetVisible(nested, 0);
    firstFrames(reel);
    auto frame = [&] {
        ASSERT_NE(Tk2dReelAddDeltaTime(reel, 0.25f), nullptr);
        ASSERT_NE(Tk2dReelUpdateAnimations(reel), nullptr);
        ASSERT_NE(Tk2dReelProcessMessages(reel), nullptr);
    };
    // In the first round the nested object is hidden during the step, so its node gains no time,
    // and the update then shows it.
    frame();
    EXPECT_EQ(frameOf(1), 0) << "a hidden object pauses its animation";
    EXPECT_TRUE(Tk2dObjectIsVisible(nested)) << "shown by the parent's key frame";
    // These two rounds count for the nested node: 2 x 0.25 = 0.5 s, which is its frame 2. The
    // parent then stands at 0.75 s, so the next step takes it to its end at 1 s.
    frame();
    frame();
    EXPECT_EQ(frameOf(1), 2);
    EXPECT_NE(flags(1) & tk2dNODEVISIBLE, 0);
    ASSERT_NE(Tk2dReelAddDeltaTime(reel, 0.25f), nullptr);
    EXPECT_EQ(frameOf(0), 0) << "the parent reached its end and restarted";
    EXPECT_EQ(frameOf(1), 0);
    EXPECT_FLOAT_EQ(Tk2dAnimGetCurrentTime(anim(1)), 0.0f);
    EXPECT_NE(flags(1) & tk2dNODEFRAMEJUMPED, 0);
    EXPECT_FALSE(Tk2dObjectIsVisible(nested));
    Tk2dReelUpdateAnimations(reel);
    EXPECT_TRUE(Tk2dObjectIsVisible(nested)) << "until the parent's first key frame shows it again";
}

TEST_F(PlayTest, AStepCrossesAtMostOneLoopOfBoundariesAndNoFewerThanSixtyFour) {
    struct Case {
        int entries;  // key frames one second apart
        RkReal delta;
        int crossings;
        RkReal time;  // node 0's time afterwards
    };
    // In the last case 99 crossings lead to the final frame, the node restarts, and the 100th
    // crossing takes it to frame 1 at 1.0 s. The remaining 20.5 s are dropped. A fixed limit of 64
    // would end the third case too early, since its 80 crossings fit in one loop.
    for (const Case& c : {Case{5, 2.5f, 2, 2.5f},        // a loop is 4 boundaries: 16 loops fit in 64
                          Case{5, 66.5f, 64, 0.0f},      // 64 crossed, at the 16th restart; 2.5 s dropped
                          Case{100, 80.5f, 80, 80.5f},   // within one loop
                          Case{100, 120.5f, 100, 1.0f}}) {
        SCOPED_TRACE(testing::Message() << c.entries << " frames, step " << c.delta);
        seen().clear();
        reel = reelWithScenes(1);
        std::vector<RkReal> times;
        for (int i = 0; i < c.entries; i++) times.push_back(static_cast<RkReal>(i));
        addNode(reel, -1, -1, frames(times), markedCels(c.entries));
        firstFrames(reel);
        Tk2dReelSetMessageHandler(reel, recordingHandler);
        ASSERT_NE(Tk2dReelAddDeltaTime(reel, c.delta), nullptr);
        // Every boundary crossed reaches a frame after the first and handles its marker.
        int crossings = 0;
        // Marker 0 belongs to the first frame, which is reached by the initial jump or a restart,
        // so it isn't counted.
        for (auto [marker, frame] : markers()) crossings += marker != 0;
        EXPECT_EQ(crossings, c.crossings);
        EXPECT_FLOAT_EQ(Tk2dAnimGetCurrentTime(anim(0)), c.time);
        Tk2dReelDestroy(reel);
        // TearDown would otherwise destroy the last case's reel a second time.
        reel = nullptr;
    }
}

TEST_F(PlayTest, AbsurdlyShortFramesCostAtMostSixtyFourBoundariesAnUpdate) {
    // A reel that fuzzing found: node 0's second key frame comes 4.3e-22 s after
    // its first, so a step crosses a boundary every 4.3e-22 s.
    std::ifstream in(VANTOR_SOURCE_DIR "/fuzz/corpus/reel/fastframes.reel", std::ios::binary);
    reel = readReelChunk(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    ASSERT_NE(reel, nullptr);
    ASSERT_EQ(Tk2dAnimGetNumberOfKeyFrames(anim(0)), 3);
    RkReal frame = _tk2dAnimGetEntry(anim(0), 1)->time;
    ASSERT_GT(frame, 0.0f);
    ASSERT_LT(frame, 1e-20f);
    auto update = [&] {
        Tk2dReelAddDeltaTime(reel, 1.0f / 60.0f);
        Tk2dReelUpdateAnimations(reel);
        Tk2dReelProcessMessages(reel);
    };
    update();
    // Each boundary crossed moves the node on by one such frame.
    EXPECT_LE(Tk2dAnimGetCurrentTime(anim(0)), 64.5f * frame);
    EXPECT_EQ(frameOf(0), 1);
    // The first update's time was nearly all dropped at the limit, so these 60 updates of 1/60 s
    // supply the whole second measured below. The tolerance there covers the rounding of the sum.
    for (int i = 0; i < 60; i++) update();
    EXPECT_EQ(frameOf(0), 1);
    EXPECT_NEAR(Tk2dAnimGetCurrentTime(anim(0)), 1.0f, 1e-3f) << "the next frame is of sane length";
}

TEST_F(PlayTest, OutOfOrderKeyTimesAndEmptyAnimationsEndTheStep) {
    reel = reelWithScenes(1);
    // The frame from 2 to 1 has a length of -1 and the one from 1 to 1 has none. Which frame the
    // node lands on isn't checked, just that each step returns with success.
    addNode(reel, -1, -1, frames({0, 2, 1, 1}));
    firstFrames(reel);
    for (int i = 0; i < 8; i++) EXPECT_NE(Tk2dReelAddDeltaTime(reel, 0.75f), nullptr);
    Tk2dReelDestroy(reel);

    reel = reelWithScenes(1);
    addNode(reel, -1, -1, frames({0, 1}));
    addNode(reel, 0, 0, {});
    firstFrames(reel);
    EXPECT_EQ(Tk2dReelAddDeltaTime(reel, 0.5f), nullptr) << "a visible node without key frames";
    EXPECT_EQ(Tk2dReelUpdateAnimations(reel), nullptr);
}

TEST_F(PlayTest, ReelWithoutSceneRendersNothing) {
    reel = Tk2dReelCreate();
    ASSERT_NE(reel, nullptr);
    const RkReal* box = Tk2dReelGetBBox(reel);
    for (int i = 0; i < 4; i++) EXPECT_EQ(box[i], 0.0f);
    EXPECT_EQ(Tk2dReelGetScene(reel), nullptr);
    EXPECT_EQ(reel->currentNode, -1);
    EXPECT_EQ(reel->pointerX, 4294967296.0f);
    EXPECT_EQ(Tk2dReelAddDeltaTime(reel, 1.0f), reel);
    EXPECT_EQ(Tk2dReelUpdateAnimations(reel), reel);
    EXPECT_EQ(Tk2dReelProcessMessages(reel), reel);
    clear();
    ASSERT_NE(RkCameraBeginUpdate(camera), nullptr);
    EXPECT_EQ(Tk2dReelRender(reel), reel);
    RkCameraEndUpdate(camera);
    // Twelve points along one row, x = 0 to 440, are sampled for red only.
    for (int x = 0; x < 480; x += 40) EXPECT_EQ(pixel(x, 136).red, 0);
    Tk2dReelSetBBox(reel, 1, 2, 3, 4);
    EXPECT_EQ(Tk2dReelGetBBox(reel)[3], 4.0f);
}

TEST_F(PlayTest, NodesAndCels) {
    reel = reelWithScenes(3, 1);
    addNode(reel, -1, -1, frames({0}));
    RkInt32 second = addNode(reel, 0, 2, frames({0}));
    EXPECT_EQ(Tk2dReelGetAnimSceneByIndex(reel, second), Tk2dSceneGetChildByIndex(Tk2dReelGetScene(reel), 2));
    // Node 0 is the root whatever its parent field holds, so a nonsense parent of 5 changes
    // nothing. The field is put back before the next check.
    _tk2dReelGetNode(reel, 0)->parent = 5;
    EXPECT_EQ(Tk2dReelGetAnimSceneByIndex(reel, 0), Tk2dReelGetScene(reel)) << "node 0 is the reel's scene";
    _tk2dReelGetNode(reel, 0)->parent = -1;
    _tk2dReelGetNode(reel, second)->parent = second;
    EXPECT_EQ(Tk2dReelGetAnimSceneByIndex(reel, second), nullptr) << "a parent must precede its child";
    _tk2dReelGetNode(reel, second)->parent = 0;
    RkInt32 bad = -1;
    // The root scene has objects 0 to 2, so 9 can't be found. Nodes 0 and 1 exist, which is why
    // the failed one gets index 2.
    EXPECT_EQ(Tk2dReelAddAnimations(reel, 0, 9, anim(0), nullptr, nullptr, &bad), nullptr);
    EXPECT_EQ(bad, 2) << "the failed node stays in the array";

    Tk2dCel* cel = Tk2dCelCreate(reel, nullptr, 4, 1);
    EXPECT_EQ(cel->label, -1);
    // Buttons keep the order they were added in. Slot 0 holds button 3 and slot 1 holds button 1,
    // which the display version lookups below depend on.
    for (RkInt32 b : {3, 1, 2}) Tk2dCelAddButtonIndex(cel, b, nullptr);
    Tk2dCelList* list = Tk2dCelListCreate();
    RkInt32 at = -1;
    Tk2dCelListAddCel(list, cel, &at);
    Tk2dCelList* copy = Tk2dCelListCopy(list);
    Tk2dCel* c = Tk2dCelListGetCel(copy, at);
    ASSERT_EQ(_tk2dCelGetButtonCount(c), 3);
    EXPECT_EQ(_tk2dCelGetButton(c, 0), 3);
    EXPECT_EQ(_tk2dCelGetButton(c, 2), 2);
    EXPECT_EQ(c->number, 4);
    RkInt32 out = -9;
    EXPECT_EQ(Tk2dCelListCelButtonGetDisplayVersion(reel, copy, 0, 0, &out), nullptr) << "no button 3";
    // These become buttons 0 and 1 of the reel. Slot 1 of the cel names button 1, so the lookup
    // yields 12.
    Tk2dReelAddButton(reel, 11, 0, 1, nullptr, nullptr);
    Tk2dReelAddButton(reel, 12, 0, 1, nullptr, nullptr);
    EXPECT_NE(Tk2dCelListCelButtonGetDisplayVersion(reel, copy, 0, 1, &out), nullptr);
    EXPECT_EQ(out, 12);
    // The cel is still the caller's after being added to the list, and the copy is separate from
    // its source, so all three are destroyed.
    Tk2dCelDestroy(cel);
    Tk2dCelListDestroy(list);
    Tk2dCelListDestroy(copy);
}

TEST_F(PlayTest, LockAndUnlockKeepTheReelPlaying) {
    reel = reelWithScenes(2, 1);
    Key show = {0, tk2dKEYFRAMESHOW};
    Key move = {0, tk2dKEYFRAMEMATRIX, 8.0f};
    addNode(reel, -1, -1, {{0.0f, {show}}, {1.0f, {move}}, {2.0f, {}}});
    addNode(reel, 0, 0, frames({0, 1}));
    // A node may copy another node's animation.
    RkInt32 third = -1;
    ASSERT_NE(Tk2dReelAddAnimations(reel, 0, 1, anim(1), nullptr, nullptr, &third), nullptr);
    EXPECT_EQ(Tk2dAnimGetNumberOfKeyFrames(anim(third)), 2);
    firstFrames(reel);
    ASSERT_EQ(Tk2dReelLock(reel), reel);
    EXPECT_NE(reel->flags & tk2dREELLOCKED, 0);
    EXPECT_EQ(Tk2dAnimGetKeyFrameListByIndex(anim(0), 0)->locked, 1);
    ASSERT_EQ(Tk2dReelUnlock(reel), reel);
    EXPECT_EQ(reel->flags & tk2dREELLOCKED, 0);
    EXPECT_EQ(Tk2dReelGetAnimSceneByIndex(reel, 1), Tk2dSceneGetChildByIndex(Tk2dReelGetScene(reel), 0));
    // One step of 1 s lands on frame 1, whose key moves object 0 to x = 8. Node 1 animates that
    // same object, so its scene's matrix shows whether keys and scene survived the round trip.
    ASSERT_NE(Tk2dReelAddDeltaTime(reel, 1.0f), nullptr);
    ASSERT_NE(Tk2dReelUpdateAnimations(reel), nullptr);
    EXPECT_FLOAT_EQ(Tk2dObjectGetMTM(Tk2dReelGetAnimSceneByIndex(reel, 1))->pos.x, 8.0f);
}
