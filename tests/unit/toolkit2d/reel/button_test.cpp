// Reel buttons: the pointer, the transition table, action slots and buttons by label.
#include "reel_env.h"

using namespace tk2d;

using namespace reeltest;

namespace {

// One bit serves three uses: it declares a transition in a button's flags, names it in a message
// by label, and comes back as the parameter of the foreign message that the transition's list
// posts.
constexpr RkInt32 kEnter = 0x10, kLeave = 0x20, kPress = 0x40, kRelease = 0x80;

class ButtonTest : public ReelTest {
protected:
    Tk2dReel* reel = nullptr;
    RkInt32 lists[4] = {-1, -1, -1, -1};

    // Root child 0 is the button scene: child 0 the hit area (one pick region
    // over x, y in [0.5, 0.75] of the unit space), then up, down and over
    // images. Button 0 (label 0) declares enter, leave, press and release; the
    // list of each runs a foreign message carrying the transition bit.
    void SetUp() override {
        ReelTest::SetUp();
        reel = Tk2dReelCreate();
        Tk2dObject* root = Tk2dSceneCreate();
        Tk2dObject* button = Tk2dSceneGetNewChildScene(root);
        Tk2dObject* hit = Tk2dSceneGetNewChildScene(button);
        Tk2dObject* region = Tk2dSceneGetNewChildPickRegion(hit);
        Tk2dPathRect(Tk2dPickRegionGetPath(region), 0.5f, 0.5f, 0.25f, 0.25f);
        for (int i = 0; i < 3; i++) Tk2dSceneGetNewChildScene(button);
        Tk2dReelSetScene(reel, finishScene(root));
        Tk2dSceneUpdateLTM(root);
        Tk2dReelAddStringLabel(reel, 3, "play", 0, nullptr);
        RkInt32 bits[4] = {kEnter, kLeave, kPress, kRelease};
        for (int i = 0; i < 4; i++) {
            Tk2dMessage m = msg(tk2dMESSAGEFOREIGN, -1, bits[i]);
            Tk2dReelAddMessageList(reel, &m, 1, &lists[i]);
        }
        // Slots are counted over the declared transitions in order of their bits. All four are
        // declared here, so slot i belongs to bits[i]; the slots left over hold -1.
        RkInt32 actions[tk2dBUTTONSLOTS];
        for (RkInt32& a : actions) a = -1;
        for (int i = 0; i < 4; i++) actions[i] = lists[i];
        RkInt32 flags = tk2dBUTTONACTIVE | tk2dBUTTONHASUP | tk2dBUTTONHASDOWN | tk2dBUTTONHASOVER | kEnter |
                        kLeave | kPress | kRelease;
        ASSERT_NE(Tk2dReelAddButton(reel, 0, 0, flags, actions, nullptr), nullptr);
        addNode(reel, -1, -1, {{0.0f, {}}}, {CelSpec{-1, {0}}});
        firstFrames(reel);
        _tk2dReelResetNodeButtons(reel, 0);
        // Set last, so messages handled during the set-up do not reach the recorder.
        Tk2dReelSetMessageHandler(reel, recordingHandler);
    }

    void TearDown() override {
        Tk2dReelDestroy(reel);
        ReelTest::TearDown();
    }

    // Index 0 is the hit area, so up, down and over are 1, 2 and 3.
    Tk2dObject* image(int i) {
        return Tk2dSceneGetChildByIndex(Tk2dSceneGetChildByIndex(Tk2dReelGetScene(reel), 0), i);
    }

    // Visibility of up, down, over as a string such as "100".
    std::string images() {
        std::string s;
        for (int i = 1; i <= 3; i++) s += Tk2dObjectIsVisible(image(i)) ? '1' : '0';
        return s;
    }

    // Sends the messages to node 0, runs the pass and returns the transition bits that ran.
    std::vector<RkInt32> send(std::vector<Tk2dMessage> run) {
        seen().clear();
        // EXPECT rather than ASSERT, because a fatal check cannot be used in a function that
        // returns a value.
        EXPECT_NE(_tk2dReelPostMessagesTo(reel, run.data(), static_cast<RkInt32>(run.size()), 0), nullptr);
        EXPECT_NE(Tk2dReelProcessMessages(reel), nullptr);
        std::vector<RkInt32> bits;
        for (const Seen& s : seen()) {
            // The filter keeps the messages posted by the action lists, in the order they ran. The
            // button's state is not reset between calls, so a test builds on its earlier sends.
            if (s.message.type == tk2dMESSAGEFOREIGN) bits.push_back(s.message.param1);
        }
        return bits;
    }
};

// Pixel positions (origin top left) inside and outside the hit area.
const Tk2dMessage kMoveIn = msg(tk2dMESSAGEMOUSEMOVETO, -1, 170, 100);
const Tk2dMessage kMoveOut = msg(tk2dMESSAGEMOUSEMOVETO, -1, 10, 10);

}  // namespace

TEST_F(ButtonTest, PointerMovesShowImagesAndRunTransitions) {
    EXPECT_EQ(images(), "100") << "buttons start on the up image";
    EXPECT_EQ(send({kMoveIn}), std::vector<RkInt32>{kEnter});
    EXPECT_EQ(images(), "001");
    EXPECT_EQ(Tk2dReelGetButtonByIndex(reel, 0)->state, tk2dBUTTONSTATEINSIDE);
    EXPECT_EQ(send({kMoveIn}), std::vector<RkInt32>{}) << "staying inside runs nothing";
    EXPECT_EQ(send({kMoveOut}), std::vector<RkInt32>{kLeave});
    EXPECT_EQ(images(), "100");
    EXPECT_EQ(Tk2dReelGetButtonByIndex(reel, 0)->state, 0);
}

TEST_F(ButtonTest, PointerButtonPressAndRelease) {
    send({kMoveIn});
    // A parameter other than 0 means pressed, and 0 means released.
    EXPECT_EQ(send({msg(tk2dMESSAGEMOUSEBUTTONSTATE, -1, 1)}), std::vector<RkInt32>{kPress});
    EXPECT_EQ(images(), "010");
    EXPECT_EQ(Tk2dReelGetButtonByIndex(reel, 0)->state, tk2dBUTTONSTATEINSIDE | tk2dBUTTONSTATEDOWN);
    EXPECT_EQ(reel->pointerButton, 1);
    EXPECT_EQ(send({msg(tk2dMESSAGEMOUSEBUTTONSTATE, -1, 0)}), std::vector<RkInt32>{kRelease});
    EXPECT_EQ(images(), "001");
    // Pressed outside, then dragged in and out: transitions 0x200/0x800 and 0x100/0x1000 are not declared.
    send({kMoveOut, msg(tk2dMESSAGEMOUSEBUTTONSTATE, -1, 5)});
    // The pointer comes in with its button held. The down image appears although no list runs:
    // images follow the state, whether or not the transition is declared.
    EXPECT_EQ(send({kMoveIn}), std::vector<RkInt32>{});
    EXPECT_EQ(images(), "010");
    // Leaving shows the up image again even though the pointer's button is still down.
    EXPECT_EQ(send({kMoveOut}), std::vector<RkInt32>{});
    EXPECT_EQ(images(), "100");
}

TEST_F(ButtonTest, ButtonByLabelPostsWhatThePointerPosts) {
    std::vector<RkInt32> byPointer = send({kMoveIn});
    std::vector<RkInt32> byLabel = send({msg(tk2dMESSAGEBUTTONBYLABEL, -1, 0, kEnter)});
    EXPECT_EQ(byLabel, byPointer);
    // The button has not been pressed, yet its release list runs: a message by label does not
    // depend on the pointer.
    EXPECT_EQ(send({msg(tk2dMESSAGEBUTTONBYLABEL, -1, 0, kRelease)}), std::vector<RkInt32>{kRelease});
    EXPECT_EQ(send({msg(tk2dMESSAGEBUTTONBYLABEL, -1, 3, kRelease)}), std::vector<RkInt32>{}) << "no such label";
    EXPECT_EQ(send({msg(tk2dMESSAGEBUTTONBYLABEL, -1, 0, 0x2000)}), std::vector<RkInt32>{}) << "undeclared";
    // Posted by hand because send() expects the pass to succeed, and this one returns null.
    Tk2dMessage stop = msg(tk2dMESSAGEBUTTONBYLABEL, -1, -1, kEnter);
    _tk2dReelPostMessagesTo(reel, &stop, 1, 0);
    EXPECT_EQ(Tk2dReelProcessMessages(reel), nullptr) << "a negative label stops the pass";
}

TEST_F(ButtonTest, BadButtonDataIsSkipped) {
    Tk2dButton* button = Tk2dReelGetButtonByIndex(reel, 0);
    // The root has a single child, index 0, so 1 is the first index past the end. In each case the
    // pass itself must still succeed.
    for (RkInt32 object : {-1, 1, 42}) {
        button->object = object;
        EXPECT_EQ(send({kMoveIn, kMoveOut}), std::vector<RkInt32>{}) << object;
    }
    button->object = 0;
    // Slot 0 is enter, and it now names a list that does not exist. The button still changes to
    // inside, which is why moving out afterwards runs leave.
    button->actions[0] = 77;
    EXPECT_EQ(send({kMoveIn}), std::vector<RkInt32>{}) << "a missing list posts nothing";
    // The cel now also names a button 12 that the reel does not have. It must be passed over
    // without stopping button 0.
    Tk2dCelAddButtonIndex(Tk2dCelListGetCel(Tk2dReelGetCelListByIndex(reel, 0), 0), 12, nullptr);
    EXPECT_EQ(send({kMoveOut}), std::vector<RkInt32>{kLeave});
    button->flags &= ~tk2dBUTTONACTIVE;
    EXPECT_EQ(send({kMoveIn}), std::vector<RkInt32>{}) << "inactive buttons are skipped";
}

TEST(ButtonSlot, ActionSlotCountsDeclaredTransitions) {
    const RkInt32 flags = 0x10 | 0x40 | 0x80;
    // The slot is the number of declared transitions below the one asked for. Of 0x10, 0x40 and
    // 0x80, one lies below 0x40, so its slot is 1; the undeclared 0x20 takes no place.
    EXPECT_EQ(_tk2dButtonGetActionSlot(flags, 0x10), 0);
    EXPECT_EQ(_tk2dButtonGetActionSlot(flags, 0x40), 1);
    EXPECT_EQ(_tk2dButtonGetActionSlot(flags, 0x80), 2);
    // Two bits are asked for at once, with slots 0 and 1, and the higher one decides the answer.
    EXPECT_EQ(_tk2dButtonGetActionSlot(0x100 | 0x1000, 0x1100), 1);
    EXPECT_EQ(_tk2dButtonGetActionSlot(flags, 0), -1);
}
