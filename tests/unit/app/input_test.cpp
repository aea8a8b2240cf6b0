// Key states and axes of the input manager, driven through the controller.
#include <gtest/gtest.h>

#include <vector>

#include "lib/input/InputManager.h"
#include "lib/input/VantorInput.h"
#include "psp/Frame.h"
#include "pspcontrol/control.h"
#include "pspcontrol/control_ctrl.h"
#include "sce_ctrl.h"

namespace {

using vantor::InputManager;
using vantor::VantorInput;

// Both input objects are singletons, so keys, settings and pad values would pass from one test to
// the next without this setup and teardown.
class AppInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        VantorInput::getInstance()->initInput();
        VantorInput::getInstance()->setUseAnalogForDigital(true);
        input = InputManager::getInstance();
        for (auto& key : input->keyStates) {
            key.second = InputManager::KeyState();
        }
        psp::control::setPad(0);
    }
    void TearDown() override
    {
        psp::control::clearPad();
        // The frame duration is shared too; the 1/60 and one second frames of the autorepeat test
        // must not reach later tests.
        vantor::frame_setFakeFrameDuration(-1.0f);
    }

    // One frame with the given buttons; the key's three answers.
    std::vector<int> frame(unsigned buttons, long key)
    {
        // The pad is set before update samples it, and the frame counter moves on so that each
        // call counts as a new frame.
        psp::control::setPad(buttons);
        vantor::frame_incrementFrame();
        EXPECT_TRUE(input->update());
        return {input->isKeyInState(key, InputManager::PRESSED), input->isKeyInState(key, InputManager::WENT_DOWN),
                input->isKeyInState(key, InputManager::WENT_UP)};
    }

    InputManager* input = nullptr;
};

TEST_F(AppInput, ThirteenKeyStatesSharedByName)
{
    EXPECT_EQ(input->keyStates.size(), 13u);
    // Equal pointers mean that both names share one state: autoRepeat set through ACTION also
    // holds for BUTTON_CROSS.
    EXPECT_EQ(input->getKey(input->ACTION), input->getKey(input->BUTTON_CROSS));
    EXPECT_EQ(input->getKey(input->QUIT_APPLICATION), input->getKey(input->UNLOCK_ALL_KEY));
}

TEST_F(AppInput, PressHoldRelease)
{
    const long cross = input->BUTTON_CROSS;
    // want lists PRESSED, WENT_DOWN and WENT_UP. The last step adds a second button while cross
    // stays held, which must not count as a new press of cross.
    struct Step {
        unsigned buttons;
        std::vector<int> want;
    };
    // Held one frame, released, held again across a one-frame release.
    const Step steps[] = {
        {0x4000, {1, 1, 0}}, {0, {0, 0, 1}}, {0, {0, 0, 0}},        {0x4000, {1, 1, 0}},
        {0x4000, {1, 0, 0}}, {0, {0, 0, 1}}, {0x4000, {1, 1, 0}}, {0x4000 | 0x10, {1, 0, 0}},
    };
    int n = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(frame(s.buttons, cross), s.want) << "frame " << n;
        ++n;
    }
}

TEST_F(AppInput, AutorepeatAtSixtyFramesPerSecond)
{
    vantor::frame_setFakeFrameDuration(1.0f / 60.0f);
    input->getKey(input->ACTION)->autoRepeat = true;
    std::vector<int> downs;
    for (int update = 1; update <= 80; ++update) {
        if (frame(0x4000, input->ACTION)[1]) {
            downs.push_back(update);
        }
    }
    // The press counts at update 1, the first repeat comes 29 updates later (about 0.48 s), and
    // the others follow every 12 updates (0.2 s).
    EXPECT_EQ(downs, (std::vector<int>{1, 30, 42, 54, 66, 78}));
    // A long frame drops whole periods instead of repeating them.
    vantor::frame_setFakeFrameDuration(1.0f);
    // A one second frame spans five repeat periods of 0.2 s, yet it gives one press and leaves
    // less than one period on the timer.
    EXPECT_EQ(frame(0x4000, input->ACTION)[1], 1);
    EXPECT_LT(input->getKey(input->ACTION)->timer, input->autoRepeatRate);
    EXPECT_EQ(frame(0, input->ACTION), (std::vector<int>{0, 0, 1}));
    // The release clears the timer, so the time held does not count towards the next press.
    EXPECT_EQ(input->getKey(input->ACTION)->timer, 0.0f);
    input->getKey(input->ACTION)->autoRepeat = false;
}

TEST_F(AppInput, AxesAndStickDirections)
{
    struct Case {
        unsigned buttons;
        int lx, ly;
        float x, y;
        bool up, down, left, right;
    };
    // The expected values follow (v - 127) / 128, squared with the sign kept, and y is turned so
    // that up is positive. For lx 204 that is 77 / 128 = 0.6015625, or about 0.36 squared: enough
    // to move the axis but not to count as a direction. With HOLD set, even a full deflection
    // reads as zero.
    const Case cases[] = {
        {0, 128, 128, 0.0f, 0.0f, false, false, false, false},
        {0, 255, 128, 1.0f, 0.0f, false, false, false, true},
        {0, 0, 128, -0.9921875f * 0.9921875f, 0.0f, false, false, true, false},
        {0, 128, 0, 0.0f, 0.9921875f * 0.9921875f, true, false, false, false},
        {0, 128, 255, 0.0f, -1.0f, false, true, false, false},
        {0, 204, 128, 0.6015625f * 0.6015625f, 0.0f, false, false, false, false},
        {0, 190, 128, 0.0f, 0.0f, false, false, false, false},  // 0.49: dead zone
        {SCE_CTRL_HOLD, 255, 0, 0.0f, 0.0f, false, false, false, false},
    };
    for (const Case& c : cases) {
        psp::control::setPad(c.buttons, c.lx, c.ly);
        VantorInput* reader = VantorInput::getInstance();
        reader->update();
        // No axis can reach 9, so a getAxes that leaves its arguments alone fails even where zero
        // is expected.
        float x = 9.0f, y = 9.0f;
        reader->getAxes(x, y);
        EXPECT_FLOAT_EQ(x, c.x) << c.lx << "," << c.ly;
        EXPECT_FLOAT_EQ(y, c.y) << c.lx << "," << c.ly;
        EXPECT_EQ(reader->readKeyState(0x10), c.up);
        EXPECT_EQ(reader->readKeyState(0x40), c.down);
        EXPECT_EQ(reader->readKeyState(0x80), c.left);
        EXPECT_EQ(reader->readKeyState(0x20), c.right);
    }
    // Without analog-for-digital only the buttons count.
    psp::control::setPad(0x4000, 255, 128);
    VantorInput::getInstance()->setUseAnalogForDigital(false);
    VantorInput::getInstance()->update();
    EXPECT_FALSE(VantorInput::getInstance()->readKeyState(0x20));
    // Only 0x4000 is pressed; 0x8000 is not.
    EXPECT_TRUE(VantorInput::getInstance()->readKeyState(0x4000 | 0x8000)) << "any bit of a mask counts";
}

TEST_F(AppInput, StickUseTicksThePower)
{
    psp::control::setPad(0, 128, 128);
    auto before = psp::control::callCount("sceKernelPowerTick");
    VantorInput::getInstance()->update();
    EXPECT_EQ(psp::control::callCount("sceKernelPowerTick"), before);
    psp::control::setPad(0, 255, 0);
    VantorInput::getInstance()->update();
    // One update with both axes deflected adds two ticks, while the centred stick above adds none.
    EXPECT_EQ(psp::control::callCount("sceKernelPowerTick"), before + 2);
}

}  // namespace
