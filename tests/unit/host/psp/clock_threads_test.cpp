// Game time (VANTOR_VBLANK=fast): the clock moves only while every console
// thread waits, to the earliest deadline; frames step it by one blank.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "psp/psp_internal.h"
#include "psp_host.h"
#include "psp_test_env.h"
#include "pspcontrol/control_audio.h"
#include "sce_display.h"
#include "sce_wave.h"

namespace {

// Vertical blank k, in microseconds of system time.
std::uint64_t blankAt(std::uint64_t k) { return k * 1001000 / 60; }

// The calling thread's processor time, in microseconds.
std::uint64_t cpuUs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000 + std::uint64_t(ts.tv_nsec) / 1000;
}

// A thread created through the kernel, running `body`.
class ConsoleThread {
public:
    ConsoleThread(const char* name, std::function<void()> body, int priority = 0x20) : body_(std::move(body)) {
        id_ = sceKernelCreateThread(name, entry, priority, 0x10000, 0, nullptr);
        ConsoleThread* self = this;
        EXPECT_EQ(sceKernelStartThread(id_, sizeof self, &self), 0);
    }
    ~ConsoleThread() { join(); }
    SceUID id() const { return id_; }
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

// A wait whose deadline has come, on the wall clock's pace, while a frame
// is still being drawn sleeps until the frame is done.
TEST_F(GameClock, AWaitSleepsWhileALongFrameIsDrawn) {
    std::atomic<bool> stop{false};
    // The delay that lasted longest (the one the frame held) and the
    // processor time it used; a wait that spun would use much of the frame.
    std::chrono::steady_clock::duration longest{};
    std::uint64_t spent = 0;
    ConsoleThread other("other", [&] {
        while (!stop) {
            const auto wall = std::chrono::steady_clock::now();
            const std::uint64_t cpu = cpuUs();
            sceKernelDelayThread(1000);
            const std::uint64_t used = cpuUs() - cpu;
            if (const auto lasted = std::chrono::steady_clock::now() - wall; lasted > longest) {
                longest = lasted;
                spent = used;
            }
        }
    });
    ConsoleThread engine("engine", [&] {
        sceDisplayWaitVblankStart();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // a long frame
        sceDisplayWaitVblankStart();
        stop = true;
    });
    engine.join();
    other.join();
    ASSERT_GE(longest, std::chrono::milliseconds(1000));
    EXPECT_LT(spent, 100000u);
}

int blockedWhenSet(void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; }

// A wait with no time-out, as a join's. A watchdog ends it after a minute,
// only against a hang, and takes the wait's lock only to end it (a thread
// the clock does not see, holding it, would hold the wait).
class UntimedWait {
public:
    UntimedWait()
        : watchdog_([this] {
              std::unique_lock w(watchMutex_);
              if (!watchChanged_.wait_for(w, std::chrono::seconds(60), [this] { return over_; })) {
                  std::lock_guard g(mutex_);
                  late_ = true;
                  done_ = true;
                  changed_.notify_all();
              }
          }) {}
    ~UntimedWait() {
        {
            std::lock_guard w(watchMutex_);
            over_ = true;
        }
        watchChanged_.notify_all();
        watchdog_.join();
    }
    void set() {
        std::lock_guard g(mutex_);
        done_ = true;
        changed_.notify_all();
    }
    // False when the watchdog ended it.
    bool wait() {
        std::unique_lock l(mutex_);
        changed_.wait(l, [this] { return done_; });
        return !late_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool late_ = false;
    std::mutex watchMutex_;
    std::condition_variable watchChanged_;
    bool over_ = false;
    std::thread watchdog_;
};

// A thread that draws frames and is blocked in its interpreter (here a host
// wait it says it is blocked in) lets the clock move for another thread's
// frames and delays; while it runs, said blocked or not, time stands still.
TEST_F(GameClock, AThreadBlockedInItsInterpreterDoesNotHoldIt) {
    std::atomic<bool> blocked{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::uint64_t before = 0, after = 0;
    std::atomic<std::uint64_t> spinStart{0}, spinEnd{0};
    ConsoleThread engine("engine", [&] {
        pspHostSetBlockedProbe(blockedWhenSet, &blocked);
        sceDisplayWaitVblankStart();
        // Said blocked, but using the processor: it runs.
        blocked = true;
        spinStart = sceKernelGetSystemTimeWide();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < until) {
        }
        spinEnd = sceKernelGetSystemTimeWide();
        // Blocked (as in a join) until the other thread is done.
        EXPECT_EQ(released.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        blocked = false;
        pspHostSetBlockedProbe(nullptr, nullptr);
    });
    std::thread script([&] {
        // Waits for the spin to be over before it asks for time.
        while (!spinEnd) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        before = sceKernelGetSystemTimeWide();
        for (int i = 0; i < 3; ++i) sceDisplayWaitVblankStart();
        sceKernelDelayThread(20000);
        after = sceKernelGetSystemTimeWide();
        release.set_value();
    });
    std::atomic<bool> stop{false};
    ConsoleThread mixer("mixer", [&] {
        while (!stop) sceKernelDelayThread(5000);
    });
    engine.join();
    stop = true;
    script.join();
    EXPECT_EQ(spinEnd.load(), spinStart.load());
    EXPECT_GE(after - before, 2 * 16683u + 20000u);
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

// A channel's capture after a sleep longer than a WAV file holds: the block
// before it, then silence up to the file's limit (one line says so); the
// write after the sleep returns once heard, as every write does.
TEST_F(GameClock, ACaptureAfterALongSleepStopsAtTheFilesLimit) {
    psp::control::setAudioRealtime(true);
    psp::control::setSetting("VANTOR_AUDIO", "wav:" + base.string());
    ASSERT_EQ(sceWaveInit(), 0);
    ASSERT_EQ(sceWaveAudioSetSample(1, 1024), 0);
    std::vector<std::int16_t> block(2048, 1000);
    int after = 0;
    std::atomic<bool> done{false};
    testing::internal::CaptureStderr();
    ConsoleThread engine("engine", [&] {
        sceDisplayWaitVblankStart();
        EXPECT_EQ(sceWaveAudioWriteBlocking(1, 0x8000, 0x8000, block.data()), 1024);
        const std::uint64_t us = 100000000000ull * 1000000;  // 1e11 s
        SceKernelSysClock delay{static_cast<SceUInt32>(us), static_cast<SceUInt32>(us >> 32)};
        EXPECT_EQ(sceKernelDelaySysClockThread(&delay), 0);
        after = sceWaveAudioWriteBlocking(1, 0x8000, 0x8000, block.data());
        sceDisplayWaitVblankStart();
        done = true;
    });
    // The join's deadline is in game time, which the sleep passes: it waits
    // for the thread's end first (on the wall clock, only against a hang).
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    engine.join();
    ASSERT_EQ(sceWaveExit(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(after, 1024);
    EXPECT_NE(err.find("channel1.wav (a WAV file holds 4 GiB): its capture stops at"), std::string::npos) << err;
    constexpr std::uint32_t kData = (0xFFFFFFFFu - 36) / 4 * 4;
    EXPECT_EQ(fs::file_size(base / "channel1.wav"), std::uintmax_t(44) + kData);
    // The header, then the first blank's silence, the block and silence.
    std::ifstream in(base / "channel1.wav", std::ios::binary);
    std::string head(44, '\0');
    std::vector<std::int16_t> samples(32768);
    in.read(head.data(), 44);
    in.read(reinterpret_cast<char*>(samples.data()), 65536);
    std::uint32_t riff = 0, data = 0;
    std::memcpy(&riff, head.data() + 4, 4);
    std::memcpy(&data, head.data() + 40, 4);
    EXPECT_EQ(riff, 36 + kData);
    EXPECT_EQ(data, kData);
    const auto first = std::find(samples.begin(), samples.end(), 1000);
    ASSERT_GE(samples.end() - first, 2048);
    EXPECT_EQ(std::count(first, first + 2048, 1000), 2048);
    EXPECT_EQ(std::count(samples.begin(), samples.end(), 0), 32768 - 2048);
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

// The 1,000th read in a row that finds the clock unchanged waits until it
// has moved on by a millisecond, however long the reads take: a count, not
// a time. A thread that sleeps on the host between its reads (as the
// interpreter's own sleep says) waits already at its 4th read in a quarter
// millisecond, until the clock has moved on by a millisecond past the wall
// time since its first read.
TEST_F(GameClock, AThreadPollingAnUnchangedClockWaitsForIt) {
    using Wall = std::chrono::steady_clock;
    const struct {
        int pauseUs;
        bool onHost;
        size_t reads;
    } cases[] = {{0, false, 1001}, {100, false, 1001}, {100, true, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pauseUs << " us " << (c.onHost ? "on the host" : "unsaid"));
        std::vector<SceUInt32> reads;
        std::vector<Wall::time_point> after;
        ConsoleThread engine("engine", [&] {
            sceDisplayWaitVblankStart();
            do {
                if (c.onHost) pspHostSleepsOnHost();
                if (c.pauseUs) std::this_thread::sleep_for(std::chrono::microseconds(c.pauseUs));
                reads.push_back(sceKernelLibcClock());
                after.push_back(Wall::now());
            } while (reads.back() == reads.front());
        });
        engine.join();
        ASSERT_EQ(reads.size(), c.reads);
        const std::uint64_t moved = reads.back() - reads.front();
        if (!c.onHost) {
            EXPECT_EQ(moved, 1000u);
        } else {
            const auto polled = std::chrono::duration_cast<std::chrono::microseconds>(after[c.reads - 2] - after[0]);
            EXPECT_GE(moved, 1000u + std::uint64_t(polled.count()));
        }
    }
}

// A script thread that works holds the clock for 2 s of wall time at most:
// a delay of the engine's ends while it still works, not before.
TEST_F(GameClock, AScriptThreadHoldsItForTwoSecondsAtMost) {
    std::atomic<bool> delayed{false};
    std::chrono::steady_clock::duration held{};
    pspHostScriptThreadStarting(1);
    std::thread script([&] {
        const auto start = std::chrono::steady_clock::now();
        pspHostScriptThreadRuns();
        const auto deadline = start + std::chrono::seconds(60);  // only against a hang
        while (!delayed && std::chrono::steady_clock::now() < deadline) {
        }
        held = std::chrono::steady_clock::now() - start;
    });
    ConsoleThread engine("engine", [&] {
        sceDisplayWaitVblankStart();
        sceKernelDelayThread(1000);
        delayed = true;
    });
    engine.join();
    script.join();
    EXPECT_TRUE(delayed);
    EXPECT_GE(held, std::chrono::seconds(2));
}

// The wait of a thread that polls the clock is made without what the thread
// holds: the hooks let it go before the wait and take it back after.
int g_token;
std::atomic<int> g_released{0}, g_retaken{0};

TEST_F(GameClock, AThreadPollingTheClockWaitsWithoutWhatItHolds) {
    g_released = g_retaken = 0;
    pspHostSetWaitHooks(
        []() -> void* {
            ++g_released;
            return &g_token;
        },
        [](void* held) {
            if (held == &g_token) ++g_retaken;
        });
    ConsoleThread poller("poller", [] {
        const SceUInt32 from = sceKernelLibcClock();
        while (sceKernelLibcClock() == from) {
        }
    });
    poller.join();
    pspHostSetWaitHooks(nullptr, nullptr);
    EXPECT_GE(g_released.load(), 1);
    EXPECT_EQ(g_retaken.load(), g_released.load());
}

// A console thread that runs holds game time however long it takes, as on a
// slow machine: another thread's frame waits for it.
TEST_F(GameClock, AThreadThatRunsHoldsItHoweverLong) {
    std::uint64_t before = 0, after = 0;
    ConsoleThread worker("worker", [&] {
        before = sceKernelGetSystemTimeWide();
        const std::uint64_t from = cpuUs();
        while (cpuUs() - from < 2500000) {  // longer than a thread stuck in a host lock is waited for
        }
        after = sceKernelGetSystemTimeWide();
    });
    ConsoleThread engine("engine", [] { sceDisplayWaitVblankStart(); });
    worker.join();
    engine.join();
    EXPECT_EQ(after, before);
}

// A thread blocked in its interpreter waits on a script thread that runs
// (as on the holder of the interpreter's lock): game time stands still until
// the script thread sleeps too.
TEST_F(GameClock, AThreadBlockedInItsInterpreterWaitsOnAScriptThreadThatRuns) {
    std::atomic<bool> blocked{false}, spinning{true}, endedWhileSpinning{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    pspHostScriptThreadStarting(1);
    std::thread script([&] {
        pspHostScriptThreadRuns();
        while (!blocked) {
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until) {
        }
        spinning = false;
        released.wait();
    });
    ConsoleThread engine("engine", [&] {
        pspHostSetBlockedProbe(blockedWhenSet, &blocked);
        sceDisplayWaitVblankStart();
        // Blocked (as in a join) until a delay of another thread has ended.
        blocked = true;
        ConsoleThread sleeper("sleeper", [&] {
            sceKernelDelayThread(1000);
            endedWhileSpinning = spinning.load();
            release.set_value();
        });
        EXPECT_EQ(released.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        blocked = false;
        pspHostSetBlockedProbe(nullptr, nullptr);
    });
    engine.join();
    script.join();
    EXPECT_FALSE(endedWhileSpinning);
}

// A wait for the end of the current time returns once the other threads
// woken at that time have done their work and wait again, before the clock
// moves on.
TEST_F(GameClock, AWaitForTheInstantsEndComesAfterTheOtherThreadsOfIt) {
    std::atomic<bool> worked{false};
    std::atomic<bool> workedFirst{false};
    std::uint64_t woke = 0, after = 0;
    ConsoleThread worker("worker", [&] {
        ConsoleThread waiter("waiter", [&] {
            sceDisplayWaitVblankStart();
            woke = sceKernelGetSystemTimeWide();
            pspHostWaitInstantDone();
            workedFirst = worked.load();
            after = sceKernelGetSystemTimeWide();
        });
        // Both wake at the same blank; this one works a while at it.
        sceDisplayWaitVblankStart();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        worked = true;
        sceDisplayWaitVblankStart();
    });
    worker.join();
    EXPECT_TRUE(workedFirst);
    EXPECT_EQ(after, woke);
}

// Threads woken at one time that wait for its end (the mixer and the music)
// are let go one at a time by their priorities, then in the order they were
// made, whichever gets there first.
TEST_F(GameClock, WaitsForTheInstantsEndEndInTheThreadsOrder) {
    struct Row {
        const char* name;
        int firstPriority, secondPriority;
        bool firstComesLate;
        const char* order;
    };
    const Row rows[] = {
        {"same priority, the first made there first", 0x20, 0x20, false, "ab"},
        {"same priority, the first made there last", 0x20, 0x20, true, "ab"},
        {"the second made of higher priority, there last", 0x20, 0x10, false, "ba"},
        {"the first made of higher priority, there last", 0x10, 0x20, true, "ab"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::mutex m;
        std::string order;
        std::uint64_t times[2] = {};
        auto body = [&](char name, bool late, std::uint64_t* at) {
            return [&, name, late, at] {
                sceKernelDelayThread(1000);
                // Working on the host meanwhile, the late one holds the clock.
                if (late) std::this_thread::sleep_for(std::chrono::milliseconds(30));
                pspHostWaitInstantDone();
                std::lock_guard g(m);
                order += name;
                *at = sceKernelGetSystemTimeWide();
            };
        };
        // Made by a thread of the game, which holds the clock meanwhile: both
        // delays begin at one time.
        ConsoleThread maker("maker", [&] {
            ConsoleThread first("first", body('a', row.firstComesLate, &times[0]), row.firstPriority);
            ConsoleThread second("second", body('b', !row.firstComesLate, &times[1]), row.secondPriority);
            first.join();
            second.join();
        });
        maker.join();
        EXPECT_EQ(order, row.order);
        EXPECT_EQ(times[0], times[1]);
    }
}

// The engine waits while every other thread waits too: in a delay of its
// own, or blocked in its interpreter for script threads that delay on the
// console's clock, started and waited for one after the other. In the
// kernel, or on a lock or a condition with no time-out (as a join does),
// game time moves at once to each delay's end; in a sleep of the
// interpreter's own (as Python's time.sleep), at the wall clock's pace.
struct ScriptWaitRow {
    const char* name;
    enum { Delay, Lock, OwnSleep } wait;
    std::vector<SceUInt> delays;
};

TEST_F(GameClock, WaitsForDelaysWhileEveryThreadWaits) {
    const ScriptWaitRow rows[] = {
        {"its own delays, 0.1 s and 1 s", ScriptWaitRow::Delay, {100000, 1000000}},
        {"a lock, one delay of 0.1 s", ScriptWaitRow::Lock, {100000}},
        {"a lock, one delay of 1 s", ScriptWaitRow::Lock, {1000000}},
        {"a lock, five delays of 0.05 s", ScriptWaitRow::Lock, {50000, 50000, 50000, 50000, 50000}},
        {"a sleep of its own, one delay of 0.05 s", ScriptWaitRow::OwnSleep, {50000}},
    };
    for (const ScriptWaitRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::atomic<bool> blocked{false};
        std::uint64_t waited = 0, paced = 0;
        ConsoleThread engine("engine", [&] {
            pspHostSetBlockedProbe(blockedWhenSet, &blocked);
            sceDisplayWaitVblankStart();
            const std::uint64_t start = sceKernelGetSystemTimeWide();
            const std::uint64_t pacedBefore = psp::control::pacedClockMoves();
            for (const SceUInt delay : row.delays) {
                if (row.wait == ScriptWaitRow::Delay) {
                    sceKernelDelayThread(delay);
                    continue;
                }
                UntimedWait ended;
                std::atomic<bool> over{false};
                pspHostScriptThreadStarting(1);
                std::thread script([&] {
                    pspHostScriptThreadRuns();
                    sceKernelDelayThread(delay);
                    over = true;
                    ended.set();
                });
                blocked = true;
                if (row.wait == ScriptWaitRow::OwnSleep) {
                    while (!over) {
                        timespec nap{0, 1000000};
                        nanosleep(&nap, nullptr);
                    }
                } else {
                    EXPECT_TRUE(ended.wait());
                }
                blocked = false;
                script.join();
            }
            waited = sceKernelGetSystemTimeWide() - start;
            paced = psp::control::pacedClockMoves() - pacedBefore;
            pspHostSetBlockedProbe(nullptr, nullptr);
        });
        engine.join();
        std::uint64_t delays = 0;
        for (const SceUInt delay : row.delays) delays += delay;
        if (row.wait == ScriptWaitRow::OwnSleep) {
            EXPECT_GE(waited, delays);
            EXPECT_GT(paced, 0u);
        } else {
            EXPECT_EQ(waited, delays);
            EXPECT_EQ(paced, 0u);
        }
    }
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

// A stand-in for the interpreter's lock, whose bytes the clock is told: a
// thread waits its turn for it as the interpreter's threads do, on a
// condition 5 ms at a time, until the lock is handed to it.
class InterpreterLockStandIn {
public:
    InterpreterLockStandIn() { pspHostSetInterpreterLock(this, this + 1); }
    ~InterpreterLockStandIn() { pspHostSetInterpreterLock(nullptr, nullptr); }
    void await() {
        std::unique_lock l(mutex_);
        while (!handed_) changed_.wait_for(l, std::chrono::milliseconds(5));
    }
    void hand() {
        {
            std::lock_guard g(mutex_);
            handed_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool handed_ = false;
};

// The interpreter's lock handed over: one thread of the interpreter let it
// go and waits on the other with no time-out (as for a value from a queue),
// the other sleeps on the lock, yet to run. That is work: game time stands
// still, though a thread's delays (a sound's mixer) would move it, for as
// long as the hand-over lasts, up to 2 s; one that lasts longer is taken for
// a lock held where the clock does not see, and the delays end.
TEST_F(GameClock, AThreadBeingHandedTheInterpreterLockHoldsIt) {
    const struct {
        const char* name;
        bool engineTakes;  // else a script thread takes the lock
        bool handed;       // after 300 ms; else once the clock has moved
    } rows[] = {
        {"a script thread takes it", false, true},
        {"the engine takes it", true, true},
        {"a script thread never takes it", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        InterpreterLockStandIn lock;
        std::atomic<bool> engineBlocked{false}, scriptBlocked{false}, stop{false};
        std::atomic<int> taker{0}, other{0};
        UntimedWait answered;
        // The taker answers once it has the lock; the other waits for that.
        auto turn = [&](bool takes) {
            (takes ? taker : other) = static_cast<int>(gettid());
            if (takes) {
                lock.await();
                answered.set();
            } else {
                EXPECT_TRUE(answered.wait());
            }
        };
        ConsoleThread mixer("mixer", [&] {
            while (!stop) sceKernelDelayThread(1000);
        });
        pspHostScriptThreadStarting(1);
        std::thread script([&] {
            pspHostScriptThreadRuns();
            pspHostSetBlockedProbe(blockedWhenSet, &scriptBlocked);
            scriptBlocked = true;
            turn(!row.engineTakes);
            scriptBlocked = false;
        });
        ConsoleThread engine("engine", [&] {
            pspHostSetBlockedProbe(blockedWhenSet, &engineBlocked);
            sceDisplayWaitVblankStart();
            engineBlocked = true;
            turn(row.engineTakes);
            engineBlocked = false;
            pspHostSetBlockedProbe(nullptr, nullptr);
        });
        const bool asleep = eventually([&] {
            return taker != 0 && other != 0 && psp::control::clockSeesThread(taker) == "the interpreter lock" &&
                   psp::control::clockSeesThread(other) == "untimed";
        });
        EXPECT_TRUE(asleep);
        const std::uint64_t from = sceKernelGetSystemTimeWide();
        const std::uint64_t pacedFrom = psp::control::pacedClockMoves();
        std::uint64_t to = from;
        if (row.handed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            to = sceKernelGetSystemTimeWide();
        } else {
            EXPECT_TRUE(eventually([&] { return sceKernelGetSystemTimeWide() > from; }));
            // Still asleep on the lock (it wakes each 5 ms to look, as the
            // interpreter's own wait does: one look may find it running).
            EXPECT_TRUE(eventually([&] { return psp::control::clockSeesThread(taker) == "the interpreter lock"; }));
        }
        const std::uint64_t paced = psp::control::pacedClockMoves() - pacedFrom;
        lock.hand();
        engine.join();
        script.join();
        stop = true;
        mixer.join();
        if (asleep && row.handed) {
            EXPECT_EQ(to, from);
            EXPECT_EQ(paced, 0u);
        }
    }
}

}  // namespace

// A thread's own time while it lags, the clock's in step.
bool inStep() { return sceKernelGetSystemTimeWide() == psp::host::clockTimeUs(); }

void loadDone() {
    std::lock_guard g(psp::host::kernelMutex());
    psp::host::loadAsideDone();
}

// A thread that stands aside while it loads a library lets the frames flip;
// then it lags from the load's start: its delays end at once, on their
// deadlines, while the clock stands still, until one ends past the clock.
TEST_F(GameClock, AThreadAsideLetsFramesFlipThenCatchesUp) {
    std::atomic<int> flipped{0};
    std::atomic<bool> aside{false};
    std::vector<std::uint64_t> wakes;
    std::uint64_t started = 0, afterLoad = 0, clockAfterLoad = 0;
    ConsoleThread engine("engine", [&] {
        // The frames flip from the load's start on.
        EXPECT_TRUE(eventually([&] { return aside.load(); }));
        for (int k = 0; k < 40; ++k) {
            sceDisplayWaitVblankStart();
            ++flipped;
        }
    });
    ConsoleThread music("music", [&] {
        started = sceKernelGetSystemTimeWide();
        EXPECT_TRUE(psp::host::loadAside());
        aside = true;
        EXPECT_TRUE(eventually([&] { return flipped >= 10; }));  // the load
        loadDone();
        afterLoad = sceKernelGetSystemTimeWide();
        clockAfterLoad = psp::host::clockTimeUs();
        do {
            sceKernelDelayThread(5000);
            wakes.push_back(sceKernelGetSystemTimeWide());
        } while (!inStep());
    });
    music.join();
    EXPECT_EQ(afterLoad, started);
    EXPECT_GE(clockAfterLoad, started + 10 * 16683);
    ASSERT_FALSE(wakes.empty());
    for (size_t i = 0; i < wakes.size(); ++i) EXPECT_EQ(wakes[i], started + 5000 * (i + 1)) << i;
    // The last wait is the first whose deadline the clock had not reached.
    EXPECT_LE(wakes.back() - 5000, clockAfterLoad);
    EXPECT_GT(wakes.back(), clockAfterLoad);
}

// A thread awaited while it stands aside holds the clock, though another
// thread's delays would move it, until it is in step again.
TEST_F(GameClock, AnAwaitedThreadHoldsTheClockUntilItIsInStep) {
    std::atomic<bool> stop{false}, awaiting{false};
    std::uint64_t awaitedAt = 0, back = 0, inStepAt = 0;
    ConsoleThread mixer("mixer", [&] {
        while (!stop) sceKernelDelayThread(5000);
    });
    ConsoleThread music("music", [&] {
        EXPECT_TRUE(psp::host::loadAside());
        EXPECT_TRUE(eventually([&] { return awaiting.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the rest of the load
        loadDone();
        while (!inStep()) sceKernelDelayThread(5000);
        inStepAt = sceKernelGetSystemTimeWide();
        while (!stop) sceKernelDelayThread(5000);
    });
    ConsoleThread engine("engine", [&] {
        for (int k = 0; k < 3; ++k) sceDisplayWaitVblankStart();
        awaitedAt = sceKernelGetSystemTimeWide();
        awaiting = true;
        EXPECT_EQ(pspHostAwaitThread(music.id()), 0);
        back = sceKernelGetSystemTimeWide();
        EXPECT_EQ(pspHostAwaitThread(music.id()), 0);  // in step: at once
        EXPECT_EQ(sceKernelGetSystemTimeWide(), back);
        stop = true;
    });
    engine.join();
    music.join();
    EXPECT_EQ(back, awaitedAt);
    EXPECT_GT(inStepAt, awaitedAt);  // its first wait past the clock
}

// A thread awaited before its load (in step then: the await ends at once)
// no longer stands aside: while the awaiting thread waits for its end, the
// load holds the clock, though another thread's delays would move it.
TEST_F(GameClock, AThreadAwaitedBeforeItsLoadLoadsInStep) {
    SceUID ended = sceKernelCreateEventFlag("ended", 0, 0, nullptr);
    std::atomic<bool> stop{false}, awaited{false};
    std::uint64_t awaitedAt = 0, loadedAt = 0, endedAt = 0;
    ConsoleThread mixer("mixer", [&] {
        while (!stop) sceKernelDelayThread(5000);
    });
    ConsoleThread music("music", [&] {
        EXPECT_TRUE(eventually([&] { return awaited.load(); }));
        EXPECT_FALSE(psp::host::loadAside());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the load
        loadDone();
        loadedAt = psp::host::clockTimeUs();
        EXPECT_TRUE(inStep());
        sceKernelSetEventFlag(ended, 1);
    });
    ConsoleThread engine("engine", [&] {
        sceDisplayWaitVblankStart();
        awaitedAt = sceKernelGetSystemTimeWide();
        EXPECT_EQ(pspHostAwaitThread(music.id()), 0);
        EXPECT_EQ(sceKernelGetSystemTimeWide(), awaitedAt);
        awaited = true;
        EXPECT_EQ(sceKernelWaitEventFlag(ended, 1, SCE_KERNEL_EW_OR, nullptr, nullptr), 0);
        endedAt = sceKernelGetSystemTimeWide();
        stop = true;
    });
    engine.join();
    music.join();
    sceKernelDeleteEventFlag(ended);
    EXPECT_EQ(loadedAt, awaitedAt);
    EXPECT_EQ(endedAt, awaitedAt);
}

// A lagging thread's instant is over at once, and a wait for a kernel mutex
// another thread holds keeps its lag.
TEST_F(GameClock, ALaggingThreadsInstantAndLockWaitsKeepItsTime) {
    SceUID mutex = sceKernelCreateMutex("held", 0, 0, nullptr);
    std::atomic<bool> aside{false}, locked{false};
    std::uint64_t started = 0, afterInstant = 0, afterLock = 0, afterDelay = 0;
    ConsoleThread music("music", [&] {
        started = sceKernelGetSystemTimeWide();
        EXPECT_TRUE(psp::host::loadAside());
        aside = true;
        EXPECT_TRUE(eventually([&] { return locked.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loadDone();
        EXPECT_FALSE(inStep());
        pspHostWaitInstantDone();
        afterInstant = sceKernelGetSystemTimeWide();
        EXPECT_EQ(sceKernelLockMutex(mutex, 1, nullptr), 0);
        afterLock = sceKernelGetSystemTimeWide();
        sceKernelUnlockMutex(mutex, 1);
        sceKernelDelayThread(1000);
        afterDelay = sceKernelGetSystemTimeWide();
    });
    ConsoleThread holder("holder", [&] {
        EXPECT_TRUE(eventually([&] { return aside.load(); }));
        EXPECT_EQ(sceKernelLockMutex(mutex, 1, nullptr), 0);
        sceKernelDelayThread(100000);  // the clock moves past the music's start
        locked = true;
        sceKernelDelayThread(100000);  // the music thread waits for the lock meanwhile
        sceKernelUnlockMutex(mutex, 1);
    });
    music.join();
    holder.join();
    sceKernelDeleteMutex(mutex);
    EXPECT_EQ(afterInstant, started);
    EXPECT_EQ(afterLock, started);
    EXPECT_EQ(afterDelay, started + 1000);
}

bool g_loaded = false;  // kernel lock

bool loaded() { return g_loaded; }

// A thread that waits for another's load sees the loader again: the clock
// stands still until the load is done, though delays would move it.
TEST_F(GameClock, AWaitForAnotherThreadsLoadHoldsTheClock) {
    g_loaded = false;
    std::atomic<bool> stop{false}, waiting{false};
    std::uint64_t waitFrom = 0, waitTo = 0;
    ConsoleThread mixer("mixer", [&] {
        while (!stop) sceKernelDelayThread(5000);
    });
    ConsoleThread loader("loader", [&] {
        EXPECT_TRUE(psp::host::loadAside());
        EXPECT_TRUE(eventually([&] { return waiting.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard g(psp::host::kernelMutex());
        psp::host::loadAsideDone();
        g_loaded = true;
        psp::host::kernelNotify();
    });
    ConsoleThread other("other", [&] {
        sceKernelDelayThread(20000);
        waitFrom = sceKernelGetSystemTimeWide();
        psp::host::KLock lock(psp::host::kernelMutex());
        waiting = true;
        psp::host::waitForLoad(lock, loaded);
        lock.unlock();
        waitTo = sceKernelGetSystemTimeWide();
        stop = true;
    });
    other.join();
    EXPECT_EQ(waitTo, waitFrom);
}
