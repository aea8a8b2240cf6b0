// Animations and key-frame lists: moving in time, interpolation, packing and the pools.
#include <cmath>

#include "reel_env.h"

using namespace tk2d;

using namespace reeltest;

namespace {

struct EndCall {
    Tk2dAnim* anim;
    RkReal overshoot;
};

// The static list outlives a single test, so the fixture's SetUp empties it.
std::vector<EndCall>& endCalls() {
    static std::vector<EndCall> calls;
    return calls;
}

Tk2dAnim* spyEnd(Tk2dAnim* anim, Tk2dAnimProps* /*props*/, RkReal overshoot) {
    endCalls().push_back({anim, overshoot});
    return anim;
}

// Holds a scene with three children and the properties made from it. A test fills in anim, and
// TearDown destroys it.
class AnimTest : public ReelTest {
protected:
    Tk2dObject* scene = nullptr;
    Tk2dAnimProps* props = nullptr;
    Tk2dAnim* anim = nullptr;

    void SetUp() override {
        ReelTest::SetUp();
        scene = Tk2dSceneCreate();
        for (int i = 0; i < 3; i++) Tk2dSceneGetNewChildScene(scene);
        finishScene(scene);
        props = Tk2dAnimPropsCreate(scene);
        endCalls().clear();
    }

    void TearDown() override {
        // The animation goes first because destroying it takes the properties, and those were made
        // from the scene.
        if (anim) Tk2dAnimDestroy(anim, props);
        Tk2dAnimPropsDestroy(props);
        Tk2dSceneDestroy(scene);
        ReelTest::TearDown();
    }

    Tk2dObject* child(int i) { return Tk2dSceneGetChildByIndex(scene, i); }

    // Entries at the given times; entry i moves child 0 to x = 10 i.
    void build(const std::vector<RkReal>& times) {
        std::vector<Frame> frames;
        for (size_t i = 0; i < times.size(); i++) {
            frames.push_back({times[i], {{0, tk2dKEYFRAMEMATRIX, 10.0f * static_cast<RkReal>(i)}}});
        }
        anim = makeAnim(props, frames);
        Tk2dAnimReset(anim, props);
        // After the reset and one step the animation stands on list 0, with previous index 0 and
        // time 0. The tests count on that starting point.
        Tk2dAnimAddDeltaFrameIndex(anim, props, 1);
    }

    // Reading has a side effect: the update writes pending values to the scene first. Calls that
    // ignore the result are there for that effect.
    RkReal x0() {
        Tk2dAnimTimeUpdate(anim, props);
        return Tk2dObjectGetMTM(child(0))->pos.x;
    }
};

}  // namespace

TEST_F(AnimTest, GotoByTimeClampsAndReportsOvershoot) {
    build({0.0f, 1.0f, 2.0f});
    // The setter takes no animation, so the callback is not tied to the one under test.
    Tk2dAnimSetOnEndReachedCallBack(spyEnd);
    x0();  // writes the first list's values: nothing is pending any more
    ASSERT_EQ(_tk2dAnimPropsGetUpdate(props, 0)->pending, 0);
    ASSERT_NE(Tk2dAnimGotoKeyFrameListByTime(anim, props, 0.0f), nullptr);
    EXPECT_TRUE(endCalls().empty()) << "the same time makes no call";
    EXPECT_EQ(_tk2dAnimPropsGetUpdate(props, 0)->pending, 0) << "the same time passes no list";
    EXPECT_EQ(Tk2dAnimGetPrevFrameIndex(anim), 0);

    // The last list is at 2, so the time stops there and the rest, 5 - 2 = 3, is reported as
    // overshoot.
    Tk2dAnimGotoKeyFrameListByTime(anim, props, 5.0f);
    EXPECT_EQ(_tk2dAnimPropsGetUpdate(props, 0)->pending, 1) << "the lists passed are pending";
    EXPECT_FLOAT_EQ(x0(), 20.0f);
    EXPECT_FLOAT_EQ(Tk2dAnimGetCurrentTime(anim), 2.0f);
    EXPECT_EQ(Tk2dAnimGetPrevFrameIndex(anim), 2);
    // One past the last index, since the lists are 0 to 2.
    EXPECT_EQ(Tk2dAnimGetNextFrameIndex(anim), 3);
    ASSERT_EQ(endCalls().size(), 1u);
    EXPECT_FLOAT_EQ(endCalls()[0].overshoot, 3.0f);

    Tk2dAnimSetDeltaTimeScale(anim, 2.0f);
    // The time stops at 0 with -3 left over. Divided by the scale of 2 this gives -1.5, negative
    // because the start was passed rather than the end.
    Tk2dAnimGotoKeyFrameListByTime(anim, props, -3.0f);
    EXPECT_FLOAT_EQ(Tk2dAnimGetCurrentTime(anim), 0.0f);
    EXPECT_EQ(Tk2dAnimGetPrevFrameIndex(anim), 0);
    ASSERT_EQ(endCalls().size(), 2u);
    EXPECT_FLOAT_EQ(endCalls()[1].overshoot, -1.5f) << "overshoot in unscaled time";

    // Dividing by this scale would give infinity or NaN. The callback still runs, with 0.
    Tk2dAnimSetDeltaTimeScale(anim, 0.0f);
    Tk2dAnimGotoKeyFrameListByTime(anim, props, 9.0f);
    ASSERT_EQ(endCalls().size(), 3u);
    EXPECT_FLOAT_EQ(endCalls()[2].overshoot, 0.0f) << "a scale of 0 gives no overshoot";
    EXPECT_TRUE(std::isfinite(endCalls()[2].overshoot));
}

TEST_F(AnimTest, KeyTimesOutOfOrderEndTheGoto) {
    // The times go up and then down, so a search that compares neighbours could swing back and
    // forth without stopping. The two middle gotos have no check of their own: they just have to
    // return.
    build({0.0f, 2.0f, 1.0f, 0.5f});
    Tk2dAnimGotoKeyFrameListByTime(anim, props, 1.5f);
    Tk2dAnimGotoKeyFrameListByTime(anim, props, 0.25f);
    Tk2dAnimGotoKeyFrameListByTime(anim, props, 10.0f);
    // Compared with the getter's answer, so the test does not fix which of the unordered times
    // counts as the final one.
    EXPECT_FLOAT_EQ(Tk2dAnimGetCurrentTime(anim), Tk2dAnimGetFinalKeyFrameListTime(anim));
    Tk2dAnimGotoKeyFrameListByTime(anim, props, -1.0f);
    EXPECT_FLOAT_EQ(Tk2dAnimGetCurrentTime(anim), 0.0f);
}

TEST_F(AnimTest, EmptyAnimationMovesWithoutReadingEntries) {
    anim = Tk2dAnimCreate();
    EXPECT_NE(Tk2dAnimGotoKeyFrameListByTime(anim, props, 1.0f), nullptr);
    EXPECT_NE(Tk2dAnimReset(anim, props), nullptr);
    EXPECT_NE(Tk2dAnimGotoKeyFrameListByIndex(anim, props, 2), nullptr);
    // Moving an empty animation succeeds, but an update has nothing to write and returns null. The
    // indices stay at -1 and 0 even after the goto to index 2.
    EXPECT_EQ(Tk2dAnimTimeUpdate(anim, props), nullptr);
    EXPECT_EQ(Tk2dAnimGetPrevFrameIndex(anim), -1);
    EXPECT_EQ(Tk2dAnimGetNextFrameIndex(anim), 0);
}

TEST_F(AnimTest, InterpolationBlendsBetweenKeyFrames) {
    build({0.0f, 1.0f});
    EXPECT_FLOAT_EQ(x0(), 0.0f);
    Tk2dAnimSetInterpolate(anim, TRUE);
    // Halfway between x = 0 and x = 10, so 5.
    Tk2dAnimAddDeltaTime(anim, props, 0.5f);
    EXPECT_FLOAT_EQ(x0(), 5.0f);
    Tk2dAnimSetInterpolate(anim, FALSE);
    // The time is now 0.75. Interpolation would give 7.5, but no key frame has been reached, so
    // the 5 written earlier stays. The next quarter reaches the list at 1 and writes 10.
    Tk2dAnimAddDeltaTime(anim, props, 0.25f);
    EXPECT_FLOAT_EQ(x0(), 5.0f) << "without interpolation nothing is written between key frames";
    Tk2dAnimAddDeltaTime(anim, props, 0.25f);
    EXPECT_FLOAT_EQ(x0(), 10.0f);
}

TEST_F(AnimTest, SteppingAndGotoByIndex) {
    build({0.0f, 1.0f, 2.0f, 3.0f});
    Tk2dAnimGotoKeyFrameListByIndex(anim, props, 2);
    EXPECT_EQ(Tk2dAnimGetPrevFrameIndex(anim), 2);
    EXPECT_FLOAT_EQ(x0(), 20.0f);
    Tk2dAnimAddDeltaFrameIndex(anim, props, -1);
    EXPECT_EQ(Tk2dAnimGetPrevFrameIndex(anim), 1);
    EXPECT_EQ(Tk2dAnimGetNextFrameIndex(anim), 2);
    // Two gotos with no update between them: the values pending from the first must be replaced by
    // those of the second, or x would not return to 0.
    Tk2dAnimGotoKeyFrameListByIndex(anim, props, 3);
    Tk2dAnimGotoKeyFrameListByIndex(anim, props, 0);
    EXPECT_EQ(Tk2dAnimGetPrevFrameIndex(anim), 0);
    EXPECT_FLOAT_EQ(Tk2dAnimGetCurrentTime(anim), 0.0f);
    EXPECT_FLOAT_EQ(x0(), 0.0f);
}

TEST_F(AnimTest, ShowMorphAndColourUpdates) {
    // Gives the child the depth that the show key will ask for, so the update brings visibility as
    // its one real change.
    Tk2dObjectSetDepth(child(1), 5);
    RkRGBAReal offset = {0.5f, 0.0f, 1.0f, 0.0f};
    Key show = {1, tk2dKEYFRAMESHOW};
    show.visible = 0;
    show.depth = 5;
    Key colour = {2, tk2dKEYFRAMECOLOROFFS};
    colour.colour = offset;
    anim = makeAnim(props, {{0.0f, {show, colour}}});
    // A morph part names two directory objects and changes none.
    Tk2dKeyFrameList* list = Tk2dAnimGetKeyFrameListByIndex(anim, 0);
    // The list is packed at this point. It must be locked before its updates can be edited, and
    // unlocked to pack it again.
    ASSERT_NE(Tk2dKeyFrameListLock(list, props), nullptr);
    RkInt32 extra[2] = {7, 8};
    // Update 0 already carries the show key for child 1, so one update holds both parts.
    Tk2dAnimObjectUpdateSetMorph(Tk2dKeyFrameListGetUpdate(list, 0), child(1), child(2), extra);
    ASSERT_NE(Tk2dKeyFrameListUnlock(list, props), nullptr);
    Tk2dAnimReset(anim, props);
    RkMatrix before = *Tk2dObjectGetMTM(child(0));
    // Cleared right before the update, so that a mark left by the set-up is not mistaken for one
    // made by it.
    scene->data.scene.depthDirty = 0;
    ASSERT_NE(Tk2dAnimTimeUpdate(anim, props), nullptr);
    EXPECT_FALSE(Tk2dObjectIsVisible(child(1)));
    EXPECT_EQ(scene->data.scene.depthDirty, 0) << "an unchanged depth leaves the depth order";
    // Key colours run from 0 to 1 and the object's offset from 0 to 255: 0.5 * 255 = 127.5.
    EXPECT_FLOAT_EQ(child(2)->colorOffset.red, 127.5f);
    EXPECT_FLOAT_EQ(child(2)->colorOffset.blue, 255.0f);
    EXPECT_EQ(std::memcmp(&before, Tk2dObjectGetMTM(child(0)), sizeof before), 0);
    // The morph part stays in the properties' update, where a caller can read the two objects and
    // the extra values.
    Tk2dAnimObjectUpdate* u = _tk2dAnimPropsGetUpdate(props, 0);
    EXPECT_EQ(u->morphSource, child(1));
    EXPECT_EQ(u->morphTarget, child(2));
    EXPECT_EQ(u->morphExtra[1], 8);
}

TEST_F(AnimTest, LockUnlockKeepsOffsetsAndPacksOnlyPendingUpdates) {
    Key colour = {1, tk2dKEYFRAMECOLOROFFS | tk2dKEYFRAMEMATRIX, 3.0f, 4.0f};
    colour.colour = {0.25f, 0.5f, 0.75f, 1.0f};
    anim = makeAnim(props, {{0.0f, {colour}}});
    Tk2dKeyFrameList* list = Tk2dAnimGetKeyFrameListByIndex(anim, 0);
    // A record head, a matrix of 64 bytes, a colour of four floats and the end record: 112 bytes
    // in all. Parts the key does not declare take no room.
    EXPECT_EQ(_tk2dKeyFrameListPackedSize(list), 16u + 64u + 16u + 16u);
    // Locking the animation locks its lists, which is why a direct lock on the list then fails.
    ASSERT_NE(Tk2dAnimLock(anim, props), nullptr);
    EXPECT_EQ(list->locked, 1);
    EXPECT_EQ(Tk2dKeyFrameListLock(list, props), nullptr) << "already locked";
    ASSERT_NE(Tk2dAnimUnlock(anim, props), nullptr);
    Tk2dAnimReset(anim, props);
    Tk2dAnimTimeUpdate(anim, props);
    EXPECT_FLOAT_EQ(child(1)->colorOffset.red, 0.25f * 255.0f);
    EXPECT_FLOAT_EQ(child(1)->colorOffset.alpha, 255.0f);
    EXPECT_FLOAT_EQ(Tk2dObjectGetMTM(child(1))->pos.y, 4.0f);

    // A new list starts out locked, so it can be unlocked without a lock before it. It is not
    // added to the animation and has to be destroyed here.
    Tk2dKeyFrameList* empty = Tk2dKeyFrameListCreate(props);
    ASSERT_NE(Tk2dKeyFrameListUnlock(empty, props), nullptr);
    EXPECT_EQ(_tk2dKeyFrameListPackedSize(empty), 16u) << "only the end record";
    Tk2dKeyFrameListDestroy(empty);
}

TEST_F(AnimTest, RecordsNamingMissingObjectsAreSkipped) {
    anim = makeAnim(props, {{0.0f, {{0, tk2dKEYFRAMEMATRIX, 7.0f}}}});
    // Point the packed record at a child that does not exist.
    auto* head = static_cast<Tk2dKeyFrameHeader*>(Tk2dAnimGetKeyFrameListByIndex(anim, 0)->content);
    // The packed content begins with a record head, so this changes the first record in place. The
    // scene's children are 0 to 2. The update must still succeed and leave x at 0 instead of 7.
    head->object = 99;
    Tk2dAnimReset(anim, props);
    EXPECT_NE(Tk2dAnimTimeUpdate(anim, props), nullptr);
    EXPECT_FLOAT_EQ(Tk2dObjectGetMTM(child(0))->pos.x, 0.0f);
    head->object = -1;
    Tk2dAnimReset(anim, props);
    EXPECT_NE(Tk2dAnimTimeUpdate(anim, props), nullptr);
}

TEST_F(AnimTest, CopyKeepsTheTimeLine) {
    build({0.0f, 0.5f, 2.0f});
    Tk2dAnim* copy = Tk2dAnimCopy(anim, props);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(Tk2dAnimGetNumberOfKeyFrames(copy), 3);
    EXPECT_FLOAT_EQ(Tk2dAnimGetFinalKeyFrameListTime(copy), 2.0f);
    // The copy has a position of its own and needs its own reset and first step, though it shares
    // the properties with the original.
    Tk2dAnimReset(copy, props);
    Tk2dAnimAddDeltaFrameIndex(copy, props, 1);
    Tk2dAnimGotoKeyFrameListByIndex(copy, props, 1);
    Tk2dAnimTimeUpdate(copy, props);
    EXPECT_FLOAT_EQ(Tk2dObjectGetMTM(child(0))->pos.x, 10.0f);
    Tk2dAnimDestroy(copy, props);
}

TEST_F(ReelTest, AnimModuleOpensOnceAndReopensAfterClose) {
    ASSERT_TRUE(Tk2dAnimOpen());
    Tk2dReel* reel = Tk2dReelCreate();
    ASSERT_NE(reel, nullptr);
    EXPECT_EQ(_tk2dAnimPoolGetNumUsed(tk2dPOOLREEL), 1);
    Tk2dReelDestroy(reel);
    // Destroying a reel must give back its message queue as well as its own record.
    EXPECT_EQ(_tk2dAnimPoolGetNumUsed(tk2dPOOLREEL), 0);
    EXPECT_EQ(_tk2dAnimPoolGetNumUsed(tk2dPOOLMESSAGEQUEUE), 0);
    ASSERT_TRUE(Tk2dAnimClose());
    EXPECT_EQ(Tk2dReelCreate(), nullptr) << "no records without the pools";
    // Opening again also leaves the module open for the fixture's TearDown.
    ASSERT_TRUE(Tk2dAnimOpen());
    reel = Tk2dReelCreate();
    EXPECT_NE(reel, nullptr);
    Tk2dReelDestroy(reel);
}
