// A swap effect on the engine thread while the callback thread suspends and
// resumes the console: the swap's hold on volatile memory meets the power
// callbacks and the volatile memory's cancel list.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "kit_driver_env.h"
#include "lib/graphics/RenderKitFXManager.h"
#include "life_env.h"
#include "psp/CallbackHandler.h"
#include "psp/PspVolatileMemManager.h"
#include "psp/graphics/PspRenderKitFXNegative.h"
#include "pspcontrol/control_display.h"
#include "sce_power.h"

namespace {

using lifetest::eventually;

class SwapAcrossPower : public testsupport::KitDriverTest {
protected:
    void SetUp() override
    {
        KitDriverTest::SetUp();
        // One handler thread for the whole process, as in the engine.
        static std::once_flag started;
        std::call_once(started, [] {
            vantor::CallbackHandler::getInstance()->start();
            ASSERT_TRUE(eventually([] { return psp::control::callCount("sceUmdRegisterUMDCallBack") > 0; }));
        });
        vantor::RenderKitFXManager::getInstance()->init();
    }
    void TearDown() override
    {
        if (psp::control::suspended()) {
            EXPECT_TRUE(psp::control::wait(psp::control::injectPower(SCE_POWER_CALLBACKARG_RESUMING)));
        }
        vantor::RenderKitFXManager::getInstance()->shutdown();
        KitDriverTest::TearDown();
    }
};

TEST_F(SwapAcrossPower, EveryShownFrameIsInvertedAndTheAreaIsGivenBack)
{
    vantor::PspRenderKitFXNegative negative;
    negative.apply();
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0}, wrong{0};
    std::thread engine([&] {
        while (!stop) {
            if (!RkCameraShowRaster(camera, nullptr, 0)) {
                ++wrong;
                break;
            }
            if ((psp::control::shownFrame().pixels[3 * 480 + 3] & 0xFFFFFF) != 0xFFFF00) ++wrong;
            ++frames;
        }
    });
    for (int round = 0; round < 10; ++round) {
        EXPECT_TRUE(psp::control::wait(psp::control::injectPower(SCE_POWER_CALLBACKARG_SUSPENDING)));
        EXPECT_TRUE(psp::control::wait(psp::control::injectPower(SCE_POWER_CALLBACKARG_RESUMING)));
        const int seen = frames.load();
        // The engine goes on showing frames once the console is back.
        EXPECT_TRUE(eventually([&] { return frames.load() >= seen + 2; }));
    }
    stop = true;
    engine.join();
    negative.unapply();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(vantor::PspVolatileMemManager::getInstance()->getLockCount(), 0);
    EXPECT_FALSE(psp::control::volatileMemHeld());
}

}  // namespace
