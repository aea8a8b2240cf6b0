// The controller is set from a test thread while another samples it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pspcontrol/control_ctrl.h"
#include "sce_ctrl.h"

namespace {

TEST(AppCtrlThreads, SetWhileSampling)
{
    sceCtrlSetSamplingMode(SCE_CTRL_MODE_ANALOG);
    std::atomic<bool> done{false};
    std::thread writer([&done] {
        for (int i = 0; i < 2000; ++i) {
            psp::control::setPad(i & 1 ? SCE_CTRL_CROSS : SCE_CTRL_CIRCLE, i & 1 ? 0 : 255, 128);
        }
        done = true;
    });
    int samples = 0;
    while (!done || samples == 0) {
        SceCtrlData data{};
        ASSERT_EQ(sceCtrlPeekBufferPositive(&data, 1), 1);
        // Every sample is one whole state, never a mix of two.
        if (data.buttons == SCE_CTRL_CROSS) {
            EXPECT_EQ(data.lx, 0);
        } else if (data.buttons == SCE_CTRL_CIRCLE) {
            EXPECT_EQ(data.lx, 255);
        } else {
            EXPECT_EQ(data.buttons, 0u);
        }
        ++samples;
    }
    writer.join();
    psp::control::clearPad();
}

}  // namespace
