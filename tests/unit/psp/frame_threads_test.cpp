// The frame clock read on several threads at once, on the wall clock:
// a reading another thread made just before the last is no wrap.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "psp/Frame.h"
#include "pspcontrol/control.h"

namespace {

TEST(FrameClockThreads, ReadingsOnSeveralThreadsNeverJump)
{
    psp::control::setSetting("VANTOR_VBLANK", "realtime");
    const float start = vantor::frame_time();
    std::atomic<int> jumps{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            float last = vantor::frame_time();
            for (int n = 0; n < 50000; ++n) {
                const float now = vantor::frame_time();
                if (now < last || now - last > 1.0f) ++jumps;
                last = now;
            }
        });
    }
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(jumps.load(), 0);
    EXPECT_LT(vantor::frame_time() - start, 60.0f);
    psp::control::clearSettings();
}

}  // namespace
