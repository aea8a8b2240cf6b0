// Generated reels driven and drawn through the kit as the graphics layer does.
#include "reel_env.h"

using namespace reeltest;

namespace {

// Loads generated reels and checks the pixels they draw and the messages their buttons send. A
// test reads its fixture into reel, which TearDown destroys, then drives it with update(): time
// first, animations second, messages last. render() draws the reel between the camera's begin and
// end, and red() samples the result, so pixel checks have to follow a render().
class RenderTest : public ReelTest {
protected:
    Tk2dReel* reel = nullptr;

    void TearDown() override {
        if (reel) Tk2dReelDestroy(reel);
        ReelTest::TearDown();
    }

    // One update of the frame contract.
    void update(RkReal delta) {
        Tk2dReelAddDeltaTime(reel, delta);
        Tk2dReelUpdateAnimations(reel);
        Tk2dReelProcessMessages(reel);
    }

    // One render of the frame contract on a cleared frame.
    void render() {
        clear();
        // A failed ASSERT leaves only render(), so the calling test still goes on to its pixel
        // checks.
        ASSERT_NE(RkCameraBeginUpdate(camera), nullptr);
        Tk2dDeviceSetLayerDepth(1.0f);
        Tk2dObjectMTMChanged(Tk2dReelGetScene(reel));
        Tk2dCTMPush();
        EXPECT_EQ(Tk2dReelRender(reel), reel);
        Tk2dCTMPop();
        RkCameraEndUpdate(camera);
    }

    // The match is exact, so a blended edge pixel does not count as red; alpha is ignored.
    bool red(int x, int y) {
        RkRGBA p = pixel(x, y);
        return p.red == 255 && p.green == 0 && p.blue == 0;
    }
};

}  // namespace

TEST_F(RenderTest, RedRectangleMovesToItsSecondKeyFrame) {
    ASSERT_TRUE(Tk2dDeviceSetMetric(0, 0, 480, 272));
    reel = readReelChunk(fixture("red_rect.reel"));
    ASSERT_NE(reel, nullptr);
    const RkReal* box = Tk2dReelGetBBox(reel);
    EXPECT_EQ(box[2], 480.0f);
    EXPECT_EQ(box[3], 272.0f);
    ASSERT_NE(Tk2dSceneUpdateLTM(Tk2dReelGetScene(reel)), nullptr);

    update(0.5f);
    render();
    EXPECT_TRUE(red(120, 120));
    EXPECT_FALSE(red(320, 120));

    update(0.5f);
    render();
    EXPECT_TRUE(red(320, 120)) << "one second in";
    // Points near two corners of the moved square: 302 and 337 lie inside it, while 345 is past
    // its right edge.
    EXPECT_TRUE(red(302, 102));
    EXPECT_TRUE(red(337, 137));
    EXPECT_FALSE(red(120, 120));
    EXPECT_FALSE(red(345, 120));
}

TEST_F(RenderTest, ButtonFixtureFollowsThePointer) {
    reel = readReelChunk(fixture("button.reel"));
    ASSERT_NE(reel, nullptr);
    // Pixels of the fixture become the unit space of the pointer.
    Tk2dObject* root = Tk2dReelGetScene(reel);
    Tk2dObjectMTMScale(root, 1.0f / 272.0f, 1.0f / 272.0f);
    ASSERT_NE(Tk2dSceneUpdateLTM(root), nullptr);
    Tk2dReelSetMessageHandler(reel, recordingHandler);
    // A step of zero time applies the first frame without moving the reel on.
    update(0.0f);
    Tk2dObject* knob = Tk2dSceneGetChildByIndex(root, 0);
    // One digit for each of the children 1 to 3, so "100" means that only child 1 is visible.
    auto shown = [&] {
        std::string s;
        for (int i = 1; i <= 3; i++) s += Tk2dObjectIsVisible(Tk2dSceneGetChildByIndex(knob, i)) ? '1' : '0';
        return s;
    };
    EXPECT_EQ(shown(), "100");
    // Posts one message, handles it at once and returns param1 of the foreign messages that came
    // out, in order. Clearing seen() first keeps the messages of earlier steps out of the result.
    auto run = [&](Tk2dMessage m) {
        seen().clear();
        Tk2dReelPostMessages(reel, &m, 1);
        Tk2dReelProcessMessages(reel);
        std::vector<RkInt32> bits;
        for (const Seen& s : seen()) {
            if (s.message.type == tk2dMESSAGEFOREIGN) bits.push_back(s.message.param1);
        }
        return bits;
    };
    // (240, 120) from the bottom is inside the 80 x 40 area at (200, 100).
    EXPECT_EQ(run(msg(tk2dMESSAGEMOUSEMOVETO, -1, 240, 272 - 120)), std::vector<RkInt32>{0x10});
    EXPECT_EQ(shown(), "001");
    EXPECT_EQ(run(msg(tk2dMESSAGEMOUSEBUTTONSTATE, -1, 1)), std::vector<RkInt32>{0x40});
    EXPECT_EQ(shown(), "010");
    EXPECT_EQ(run(msg(tk2dMESSAGEMOUSEBUTTONSTATE, -1, 0)), std::vector<RkInt32>{0x80});
    // x = 100 is left of the area, which spans 200 to 280, so the pointer leaves the button.
    EXPECT_EQ(run(msg(tk2dMESSAGEMOUSEMOVETO, -1, 100, 272 - 120)), std::vector<RkInt32>{0x20});
    EXPECT_EQ(shown(), "100");
}
