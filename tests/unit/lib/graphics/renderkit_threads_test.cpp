// Flips on other threads (the part of vantor.flip run without the
// interpreter lock) while the kit stops and starts, while swap effects come
// and go, and two at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "console_env.h"
#include "lib/graphics/RenderKit.h"
#include "psp/graphics/PspRenderKitFXNegative.h"
#include "psp/graphics/PspRenderKitFXScaleBounce.h"
#include "psp/rk_override/callbacks_entries.h"
#include "rk/rkdriver.h"

namespace {

class FlipThreads : public testsupport::ConsoleTest {
protected:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        vantor::installRkDriverOverride();
        kit().init();
    }
    void TearDown() override
    {
        stopFlipping();
        kit().shutdown();
        RkPspSetDriver(nullptr);
        ConsoleTest::TearDown();
    }
    static vantor::RenderKit& kit() { return vantor::RenderKit::getInstance(); }
    // Two threads show frames until stopFlipping.
    void startFlipping()
    {
        for (int i = 0; i < 2; ++i) {
            flippers.emplace_back([this] {
                while (!stop) {
                    kit().showFrame();
                    ++flips;
                }
            });
        }
    }
    void stopFlipping()
    {
        stop = true;
        for (std::thread& t : flippers) t.join();
        flippers.clear();
    }
    // Until the threads showed `count` more frames (false at the deadline).
    bool flipsGoOn(int count)
    {
        const int until = flips + count;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (flips < until) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }
    std::atomic<bool> stop{false};
    std::atomic<int> flips{0};
    std::vector<std::thread> flippers;
};

TEST_F(FlipThreads, StopAndStartWaitForTheShowInProgress)
{
    startFlipping();
    for (int round = 0; round < 100; ++round) {
        kit().shutdown();
        kit().init();
        ASSERT_TRUE(flipsGoOn(1)) << round;
    }
    stopFlipping();
    // Two flips at once never showed the buffer being drawn.
    EXPECT_NE(g_pspGfx.drawOffset, g_pspGfx.displayOffset);
    EXPECT_TRUE(kit().showFrame());
}

TEST_F(FlipThreads, AnEffectTakenOutIsNoLongerRunning)
{
    startFlipping();
    for (int round = 0; round < 100; ++round) {
        std::unique_ptr<vantor::RenderKitFX> fx;
        if (round % 2) {
            fx = std::make_unique<vantor::PspRenderKitFXScaleBounce>(0.5f, 2.0f, 30.0f);
        } else {
            fx = std::make_unique<vantor::PspRenderKitFXNegative>();
        }
        fx->apply();
        ASSERT_TRUE(flipsGoOn(2)) << round;
        fx->unapply();
    }
    stopFlipping();
    EXPECT_EQ(getSwapBufferCallback(), nullptr);
}

}  // namespace
