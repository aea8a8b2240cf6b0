#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <string>
#include <thread>
#include <cstdint>
#include <vector>

#include "psp/Frame.h"
#include "pspcontrol/control.h"
#include "sce_display.h"
#include "sce_kernel.h"

namespace {

using namespace vantor;

class FrameClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame_setFakeFrameDuration(-1.0f);
        frame_setFrameMultiplier(1.0f);
        psp::control::stepClock(100); // time passes by reads of the clock
    }
    void TearDown() override
    {
        frame_setFakeFrameDuration(-1.0f);
        frame_setFrameMultiplier(1.0f);
        psp::control::setClockOffset(0);
        psp::control::freezeClock(false);
    }
};

// Runs first in this program: nothing has ended a frame yet.
TEST_F(FrameClock, StartsAtZero)
{
    EXPECT_EQ(frame_getFrame(), 0);
    EXPECT_EQ(frame_getLastFrameDuration(), 0.0f);
    EXPECT_EQ(frame_getLastFrameRealDuration(), 0.0f);
    EXPECT_EQ(frame_getLastFrameTime(), 0.0f);
    EXPECT_EQ(frame_getFrameMultiplier(), 1.0f);
    EXPECT_EQ(frame_getFakeFrameDuration(), -1.0f);
}

TEST_F(FrameClock, ForcedDurationTimesMultiplier)
{
    struct Case {
        float forced;
        float multiplier;
        bool zeroFlag;
        float expected;
    } cases[] = {
        {0.016f, 0.5f, false, 0.008f},
        {0.016f, 1.0f, false, 0.016f},
        {0.02f, 2.0f, true, 0.04f},  // the forced duration wins over the flag
        {0.0f, 3.0f, false, 0.0f},   // game time stands still
    };
    for (const Case& c : cases) {
        frame_setFakeFrameDuration(c.forced);
        frame_setFrameMultiplier(c.multiplier);
        if (c.zeroFlag) {
            frame_fakeCurrentFrame();
        }
        int frame = frame_getFrame();
        float before = frame_getLastFrameTime();
        frame_sleep(0.001f);
        frame_incrementFrame();
        EXPECT_EQ(frame_getFrame(), frame + 1);
        EXPECT_FLOAT_EQ(frame_getLastFrameDuration(), c.expected);
        EXPECT_NEAR(frame_getLastFrameTime() - before, c.expected, 1e-4f);
        EXPECT_GT(frame_getLastFrameRealDuration(), 0.0f);  // real time is still measured
    }
}

TEST_F(FrameClock, ZeroDurationFlagLastsOneFrame)
{
    frame_setFrameMultiplier(2.0f);
    frame_fakeCurrentFrame();
    frame_sleep(0.001f);
    frame_incrementFrame();
    EXPECT_EQ(frame_getLastFrameDuration(), 0.0f);

    frame_sleep(0.001f);
    frame_incrementFrame();
    EXPECT_NEAR(frame_getLastFrameDuration(), 2.0f * frame_getLastFrameRealDuration(), 1e-4f);
    EXPECT_GT(frame_getLastFrameDuration(), 0.0f);

    // The flag and a forced duration together: forced applies, flag cleared.
    frame_fakeCurrentFrame();
    frame_setFakeFrameDuration(0.01f);
    frame_incrementFrame();
    EXPECT_FLOAT_EQ(frame_getLastFrameDuration(), 0.02f);
    frame_setFakeFrameDuration(-1.0f);
    frame_sleep(0.001f);
    frame_incrementFrame();
    EXPECT_GT(frame_getLastFrameDuration(), 0.0f);
}

TEST_F(FrameClock, SleepOfNothingReturns)
{
    frame_sleep(0.0f);
    frame_sleep(-1.0f);
    float start = frame_time();
    frame_sleep(0.002f);
    EXPECT_GE(frame_time() - start, 0.002f - 1e-4f);
}

// A sleep waits on the clock: in real time a thread that sleeps half a
// second reaches the end with almost no processor time spent, and in game
// time the clock stands at the sleep's end.
TEST_F(FrameClock, SleepWaitsWithoutTheProcessor)
{
    psp::control::freezeClock(false);
    for (const char* mode : {"realtime", "fast"}) {
        SCOPED_TRACE(mode);
        psp::control::setSetting("VANTOR_VBLANK", mode);
        float start = 0, end = 0;
        double cpu = -1;
        std::thread sleeper([&] {
            timespec before{}, after{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
            start = frame_time();
            frame_sleep(0.5f);
            end = frame_time();
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
            cpu = double(after.tv_sec - before.tv_sec) + double(after.tv_nsec - before.tv_nsec) * 1e-9;
        });
        sleeper.join();
        EXPECT_GE(end - start, 0.5f - 1e-4f);
        EXPECT_LT(cpu, 0.05);  // a spin spends all the processor it gets for half a second
        if (std::string(mode) == "fast") {
            EXPECT_LT(end - start, 0.5f + 1e-4f);  // the clock jumps to the sleep's end
        }
    }
    psp::control::clearSetting("VANTOR_VBLANK");
}

// Runs `entry(argument)` on the engine's thread, whose waits the clock
// jumps to the end of in game time, until `done`. Waits on the wall clock,
// only against a hang (a deadline in game time would come first).
template <class Argument>
bool runOnEngineThread(SceKernelThreadEntry entry, Argument* argument, const std::atomic<bool>& done)
{
    const SceUID engine = sceKernelCreateThread("vantor", entry, 0x20, 0x10000, 0, nullptr);
    EXPECT_EQ(sceKernelStartThread(engine, sizeof argument, &argument), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!done) {
        return false;
    }
    SceUInt end = 1000000;
    EXPECT_GE(sceKernelWaitThreadEnd(engine, &end), 0);
    sceKernelDeleteThread(engine);
    return true;
}

// In game time, on the engine's thread: a sleep that would end past the
// clock's last time returns at once, a long one ends, its waits' wraps of
// the counter counted.
struct LongSleeps {
    float start = 0, refused = 0, slept = 0;
    std::atomic<bool> done{false};
};

int longSleeps(SceSize, void* argument)
{
    LongSleeps& r = **static_cast<LongSleeps**>(argument);
    r.start = frame_time();
    frame_sleep(frame_lastTime());
    frame_sleep(2.0f * frame_lastTime());
    r.refused = frame_time() - r.start;
    frame_sleep(1e7f);
    r.slept = frame_time() - r.start;
    r.done = true;
    return 0;
}

TEST_F(FrameClock, SleepsEndOrAreRefused)
{
    psp::control::freezeClock(false);
    psp::control::setSetting("VANTOR_VBLANK", "fast");
    LongSleeps result;
    ASSERT_TRUE(runOnEngineThread(longSleeps, &result, result.done));
    psp::control::clearSetting("VANTOR_VBLANK");
    EXPECT_FLOAT_EQ(frame_lastTime(), 9223372036854.775807f);
    EXPECT_EQ(result.refused, 0.0f);
    EXPECT_NEAR(result.slept, 1e7f, 1.0f);
}

// In game time, on the engine's thread: a sleep of any length the clock
// takes is one wait on the system's clock (two when its end falls between
// two float readings), across as many wraps of the counter as it spans, up
// to the clock's last time; the frames after it fall on the blanks after
// its end (vertical blank k at k x 1001000 / 60 us: past 2^64 / 60 us the
// product takes more than 64 bits).
struct SleptThenFlipped {
    float length = 0, start = 0, end = 0;
    std::uint64_t waits = 0;
    std::vector<std::uint64_t> frames;       // the clock after each
    std::vector<unsigned> vcounts;
    std::vector<std::uint32_t> counters;
    std::vector<float> times;
};

struct LongSleepRun {
    std::vector<SleptThenFlipped> sleeps;
    std::atomic<bool> done{false};
};

int sleepThenFlip(SceSize, void* argument)
{
    LongSleepRun& run = **static_cast<LongSleepRun**>(argument);
    for (SleptThenFlipped& s : run.sleeps) {
        const std::uint64_t waits = psp::control::callCount("sceKernelDelaySysClockThread");
        s.start = frame_time();
        frame_sleep(s.length);
        s.end = frame_time();
        s.waits = psp::control::callCount("sceKernelDelaySysClockThread") - waits;
        s.frames.push_back(sceKernelGetSystemTimeWide());
        for (int k = 0; k < 3; ++k) {
            sceDisplayWaitVblankStart();
            s.frames.push_back(sceKernelGetSystemTimeWide());
            s.vcounts.push_back(sceDisplayGetVcount());
            s.counters.push_back(sceKernelLibcClock());
            s.times.push_back(frame_time());
        }
    }
    run.done = true;
    return 0;
}

TEST_F(FrameClock, ALongSleepIsOneWaitAndFramesFollowIt)
{
    using Wide = unsigned __int128;
    const auto blank = [](Wide k) { return k * 1001000 / 60; };
    const auto vcount = [](Wide us) { return ((us + 1) * 60 - 1) / 1001000; };
    psp::control::freezeClock(false);
    psp::control::setSetting("VANTOR_VBLANK", "fast");
    LongSleepRun run;
    // Past a wrap of the counter; past 2^64 / 60 us; to 9.2e12 s, near the
    // clock's last time (2^63 us, about 9.223e12 s).
    for (float length : {1e10f, 3.1e11f, 8.88e12f}) {
        run.sleeps.emplace_back().length = length;
    }
    ASSERT_TRUE(runOnEngineThread(sleepThenFlip, &run, run.done));
    psp::control::clearSetting("VANTOR_VBLANK");
    for (const SleptThenFlipped& s : run.sleeps) {
        SCOPED_TRACE(s.length);
        // Ends at its float end, within one step of the float there.
        const float due = s.start + s.length;
        EXPECT_GE(s.end, due);
        EXPECT_LE(s.end, std::nextafter(due, INFINITY));
        EXPECT_LE(s.waits, 2u);
        ASSERT_EQ(s.frames.size(), 4u);
        const Wide first = vcount(s.frames[0]) + 1;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(Wide(s.frames[k + 1]), blank(first + k)) << k;
            EXPECT_EQ(s.vcounts[k], static_cast<unsigned>(first + k)) << k;
            EXPECT_EQ(s.counters[k], static_cast<std::uint32_t>(s.frames[k + 1])) << k;
            EXPECT_GE(s.times[k], k > 0 ? s.times[k - 1] : s.end) << k;
        }
    }
    EXPECT_GE(run.sleeps.back().frames.back(), std::uint64_t(9.2e18));
}

TEST_F(FrameClock, ResetFrameCountStartsGameTimeAtTheClock)
{
    frame_incrementFrame();
    frame_resetFrameCount();
    EXPECT_EQ(frame_getFrame(), 0);
    EXPECT_NEAR(frame_getLastFrameTime(), frame_time(), 0.01f);
}

TEST_F(FrameClock, CounterWrapKeepsTimeGrowing)
{
    // Direct: 296 us before the wrap, then 200 us after it.
    float before = frame_time_check_overflow(0xFFFFFFFFul - 295ul);
    float after = frame_time_check_overflow(200ul);
    EXPECT_GT(after, before);
    EXPECT_LT(after - before, 0.002f);

    // Through the system counter, put 296 us before its wrap.
    std::uint32_t now = sceKernelLibcClock();
    psp::control::setClockOffset(static_cast<std::uint32_t>(0u - 296u - now));
    float t0 = frame_time();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    while (std::chrono::steady_clock::now() < until) {
    }
    float t1 = frame_time();
    EXPECT_GT(t1, t0);
    EXPECT_LT(t1 - t0, 0.5f);
}

// Readings fed one after the other: the times they give, from the first's.
TEST_F(FrameClock, OnlyADropPastTheTopIsAWrap)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> counters;
        std::vector<float> seconds;
    } cases[] = {
        {"forward", {0xF0000000u, 0xF0000000u + 250000u}, {0.0f, 0.25f}},
        {"past the top", {0xFFFFFFFFu - 295u, 200u}, {0.0f, 0.000496f}},
        // Read on another thread just before the last: no wrap, and the
        // next reading goes on from the last.
        {"a little before the last", {0xF0000000u + 500000u, 0xF0000000u, 0xF0000000u + 600000u},
         {0.0f, -0.5f, 0.1f}},
        {"two seconds back", {0xF0000000u, 0xF0000000u - 2000000u}, {0.0f, 4292.967296f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float first = frame_time_check_overflow(c.counters[0]);
        for (size_t i = 1; i < c.counters.size(); ++i) {
            EXPECT_NEAR(frame_time_check_overflow(c.counters[i]) - first, c.seconds[i], 0.004f) << i;
        }
    }
}

// The machine has been up for 2630 s, but the console's clock counts from
// start-up: frame durations keep the float's full precision (counted from
// the machine's boot they would be multiples of 244 us).
TEST_F(FrameClock, KeepsFullPrecisionAfterALongMachineUptime)
{
    psp::control::freezeClock(false);
    psp::control::setMachineUptime(2630ull * 1000000);
    EXPECT_GE(psp::control::machineUptime(), 2630ull * 1000000);
    EXPECT_LT(sceKernelGetSystemTimeWide(), 2630ull * 1000000);
    psp::control::stepClock(16683);  // one read a frame: each frame lasts 16683 us
    frame_incrementFrame();
    for (int i = 0; i < 10; ++i) {
        frame_incrementFrame();
        EXPECT_NEAR(frame_getLastFrameDuration(), 0.016683f, 1e-6f) << i;
    }
}

// Game time: every frame lasts one blank, 1/59.94 s.
TEST_F(FrameClock, InGameTimeEveryFrameLastsOneBlank)
{
    psp::control::freezeClock(false);
    psp::control::setMachineUptime(2630ull * 1000000);
    psp::control::setSetting("VANTOR_VBLANK", "fast");
    sceDisplayWaitVblankStart();
    frame_incrementFrame();
    for (int i = 0; i < 120; ++i) {
        sceDisplayWaitVblankStart();
        frame_incrementFrame();
        EXPECT_NEAR(frame_getLastFrameDuration(), 1001.0f / 60000.0f, 2e-6f) << i;
    }
    psp::control::clearSettings();
}

TEST_F(FrameClock, FrameRateLineCountsGameTimeWindows)
{
    psp::control::setSetting("VANTOR_GPI", "0x40");
    psp::control::captureConsole(true);
    // Game time gathered while the line is off counts for the first line.
    frame_setFakeFrameDuration(0.6f);
    frame_incrementFrame();
    psp::control::takeConsole();

    frame_setFakeFrameDuration(0.125f);
    frame_toggleShowFps();
    frame_incrementFrame();
    EXPECT_NE(psp::control::takeConsole().find("frame_incrementFrame: fps : '"), std::string::npos);

    // A window ends once more than half a second of game time has passed:
    // 5 frames of 0.125 s give 8 frames a second.
    for (int i = 0; i < 4; ++i) {
        frame_incrementFrame();
    }
    EXPECT_EQ(psp::control::takeConsole(), "");
    frame_incrementFrame();
    EXPECT_EQ(psp::control::takeConsole(), "frame_incrementFrame: fps : '8.000000'\n");

    // While game time stands still no line comes.
    frame_setFakeFrameDuration(0.0f);
    for (int i = 0; i < 20; ++i) {
        frame_incrementFrame();
    }
    EXPECT_EQ(psp::control::takeConsole(), "");

    frame_toggleShowFps();
    psp::control::captureConsole(false);
    psp::control::clearSettings();
}

}  // namespace
