// Game time (VANTOR_VBLANK=fast): the clock moves only while every console
// thread waits, to the earliest deadline; frames step it by one blank.
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "psp_test_env.h"
#include "pspcontrol/control_audio.h"
#include "sce_display.h"
#include "sce_wave.h"

namespace {

// Vertical blank k, in microseconds of system time.
std::uint64_t blankAt(std::uint64_t k) { return (k * 1001000 + 59) / 60; }

// A thread created through the kernel, running `body`.
class ConsoleThread {
public:
    ConsoleThread(const char* name, std::function<void()> body) : body_(std::move(body)) {
        id_ = sceKernelCreateThread(name, entry, 0x20, 0x10000, 0, nullptr);
        ConsoleThread* self = this;
        EXPECT_EQ(sceKernelStartThread(id_, sizeof self, &self), 0);
    }
    ~ConsoleThread() { join(); }
    void join() {
        if (id_ < 0) return;
        SceUInt deadline = 60000000;  // only against a hang
        EXPECT_GE(sceKernelWaitThreadEnd(id_, &deadline), 0);
        sceKernelDeleteThread(id_);
        id_ = -1;
    }

private:
    static int entry(SceSize, void* argument) {
        (*static_cast<ConsoleThread**>(argument))->body_();
        return 0;
    }
    std::function<void()> body_;
    SceUID id_ = -1;
};

class GameClock : public PspTest {
protected:
    void SetUp() override {
        PspTest::SetUp();
        psp::control::setSetting("VANTOR_VBLANK", "fast");
    }
};

TEST_F(GameClock, FramesStepItByOneBlankAndDelaysEndOnTheirDeadlines) {
    std::vector<std::uint64_t> frames, wakes;
    std::atomic<bool> stop{false};
    std::uint64_t first = 0;
    {
        ConsoleThread mixer("mixer", [&] {
            while (!stop) {
                sceKernelDelayThread(5000);
                wakes.push_back(sceKernelGetSystemTimeWide());
            }
        });
        ConsoleThread engine("engine", [&] {
            sceDisplayWaitVblankStart();
            first = sceDisplayGetVcount();
            for (int k = 1; k <= 30; ++k) {
                sceDisplayWaitVblankStart();
                frames.push_back(sceKernelGetSystemTimeWide());
                EXPECT_EQ(sceDisplayGetVcount(), first + k);
            }
            stop = true;
        });
    }
    ASSERT_EQ(frames.size(), 30u);
    for (int k = 1; k <= 30; ++k) EXPECT_EQ(frames[k - 1], blankAt(first + k)) << k;
    // Half a second of frames holds about a hundred 5 ms delays, each ended
    // exactly on its deadline.
    ASSERT_GE(wakes.size(), 99u);
    for (size_t i = 1; i < wakes.size(); ++i) EXPECT_EQ(wakes[i] - wakes[i - 1], 5000u) << i;
}

TEST_F(GameClock, StandsStillWhileAThreadThatDrawsFramesRuns) {
    std::atomic<bool> stop{false};
    ConsoleThread other("other", [&] {
        while (!stop) sceKernelDelayThread(1000);
    });
    std::uint64_t before = 0, after = 0, next = 0, blank = 0;
    ConsoleThread engine("engine", [&] {
        sceDisplayWaitVblankStart();
        before = sceKernelGetSystemTimeWide();
        blank = sceDisplayGetVcount();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a long frame
        after = sceKernelGetSystemTimeWide();
        sceDisplayWaitVblankStart();
        next = sceKernelGetSystemTimeWide();
        stop = true;
    });
    engine.join();
    EXPECT_EQ(after, before);
    EXPECT_EQ(before, blankAt(blank));
    EXPECT_EQ(next, blankAt(blank + 1));
}

// The engine waits for a thread that waits for its output to be heard: no
// frame is drawn meanwhile, so the clock goes on at the wall clock's pace.
TEST_F(GameClock, AWaitOnAThreadBlockedOnOutputEnds) {
    psp::control::setAudioRealtime(true);
    psp::control::setSetting("VANTOR_AUDIO", "wav:" + base.string());
    ASSERT_EQ(sceWaveInit(), 0);
    ASSERT_EQ(sceWaveAudioSetSample(1, 1024), 0);
    SceUID done = sceKernelCreateEventFlag("written", 0, 0, nullptr);
    std::uint64_t start = 0, end = 0;
    ConsoleThread engine("engine", [&] {
        sceDisplayWaitVblankStart();
        start = sceKernelGetSystemTimeWide();
        ConsoleThread writer("writer", [&] {
            std::vector<std::int16_t> block(2048, 1000);
            for (int i = 0; i < 20; ++i) EXPECT_EQ(sceWaveAudioWriteBlocking(1, 0x8000, 0x8000, block.data()), 1024);
            while (sceWaveAudioGetRestSample(1) > 0) sceKernelDelayThread(1000);
            sceKernelSetEventFlag(done, 1);
        });
        sceKernelWaitEventFlag(done, 1, SCE_KERNEL_EW_OR, nullptr, nullptr);
        end = sceKernelGetSystemTimeWide();
    });
    engine.join();
    // Twenty blocks of 1024 samples at 44100 a second, from the writer's start.
    EXPECT_NEAR(double(end - start), 20 * 1024 * 1e6 / 44100, 30.0);
    ASSERT_EQ(sceWaveExit(), 0);
    sceKernelDeleteEventFlag(done);
    // Channel 1's stream holds the twenty blocks without a gap.
    const std::string wav = read(base / "channel1.wav");
    ASSERT_GE(wav.size(), 44u + 20 * 1024 * 4);
    const std::string data = wav.substr(44);
    const size_t firstSound = data.find_first_not_of('\0');
    ASSERT_NE(firstSound, std::string::npos);
    EXPECT_EQ(data.find_last_not_of('\0') + 1 - firstSound, 20u * 1024 * 4);
}

// Each channel's capture runs from the library's start to its end: silence
// before and after the channel's blocks.
TEST_F(GameClock, ChannelCapturesRunToTheEnd) {
    psp::control::setAudioRealtime(true);
    psp::control::setSetting("VANTOR_AUDIO", "wav:" + base.string());
    const std::uint64_t start = sceKernelGetSystemTimeWide();
    ASSERT_EQ(sceWaveInit(), 0);
    ASSERT_EQ(sceWaveAudioSetSample(1, 1024), 0);
    ConsoleThread engine("engine", [&] {
        for (int k = 0; k < 10; ++k) sceDisplayWaitVblankStart();
        std::vector<std::int16_t> block(2048, 1000);
        EXPECT_EQ(sceWaveAudioWriteBlocking(1, 0x8000, 0x8000, block.data()), 1024);
        for (int k = 0; k < 60; ++k) sceDisplayWaitVblankStart();
    });
    engine.join();
    const std::uint64_t end = sceKernelGetSystemTimeWide();
    ASSERT_EQ(sceWaveExit(), 0);
    const std::string wav = read(base / "channel1.wav");
    ASSERT_GE(wav.size(), 44u);
    const std::uint64_t frames = end * 44100 / 1000000 - start * 44100 / 1000000;
    EXPECT_EQ(wav.size() - 44, frames * 4);
    EXPECT_EQ(std::count(wav.begin() + 44, wav.end(), '\0'), static_cast<long>((frames - 1024) * 4));
}

// A busy wait on the clock is a wait: the clock moves for it.
TEST_F(GameClock, AThreadPollingTheClockSeesItMove) {
    std::uint64_t start = 0, end = 0;
    ConsoleThread engine("engine", [&] {
        sceDisplayWaitVblankStart();
        start = sceKernelGetSystemTimeWide();
        const SceUInt32 from = sceKernelLibcClock();
        while (sceKernelLibcClock() - from < 5000) {
        }
        end = sceKernelGetSystemTimeWide();
    });
    engine.join();
    EXPECT_GE(end - start, 5000u);
    EXPECT_LE(end - start, 6000u);
}

// A console thread stuck outside the kernel (a host lock) holds game time
// only for a while: a delay elsewhere still ends.
TEST_F(GameClock, AThreadStuckOutsideTheKernelDoesNotStopItForEver) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ConsoleThread stuck("stuck", [released] { released.wait(); });
    std::atomic<bool> delayed{false};
    ConsoleThread sleeper("sleeper", [&] {
        sceKernelDelayThread(1000);
        delayed = true;
    });
    sleeper.join();
    EXPECT_TRUE(delayed);
    release.set_value();
}

}  // namespace
