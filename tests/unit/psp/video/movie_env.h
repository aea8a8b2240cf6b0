// Helpers of the movie tests: the fixtures made by tools/make_psmf.py, a
// console with the host as data source and channel 2 captured.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "console_env.h"
#include "sound_env.h"
#include "psp/PspUmdManager.h"
#include "psp/PspVolatileMemManager.h"
#include "psp/audio/PspLibWaveAudio.h"
#include "pspcontrol/control.h"
#include "pspcontrol/control_audio.h"
#include "pspcontrol/control_ctrl.h"
#include "sce_kernel.h"

namespace movietest {

inline const std::string kFixtures = VANTOR_SOURCE_DIR "/tests/fixtures/movies/";

using soundtest::readFile;
using soundtest::TempDir;
using soundtest::toneFrequency;
using soundtest::wavSamples;

// Polls `done` until it holds or the deadline passes.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(20))
{
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs `body` on a thread created through the kernel. In game time the
// clock waits for such a thread whenever it runs, so what it does (after
// waitConsole) happens at a fixed point of a movie, however busy the machine.
class ConsoleThread {
public:
    explicit ConsoleThread(std::function<void()> body) : body_(std::move(body))
    {
        id_ = sceKernelCreateThread("test helper", entry, 0x20, 0x10000, 0, nullptr);
        ConsoleThread* self = this;
        EXPECT_EQ(sceKernelStartThread(id_, sizeof self, &self), 0);
    }
    ~ConsoleThread()
    {
        sceKernelWaitThreadEnd(id_, nullptr);
        sceKernelDeleteThread(id_);
    }

private:
    static int entry(SceSize, void* argument)
    {
        (*static_cast<ConsoleThread**>(argument))->body_();
        return 0;
    }
    std::function<void()> body_;
    SceUID id_ = -1;
};

// Polls `done` on a console thread, a millisecond of system time apart,
// until it holds or the (wall-clock) deadline passes.
inline bool waitConsole(const std::function<bool()>& done)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        sceKernelDelayThread(1000);
    }
    return true;
}

inline bool isRed(uint32_t pixel)
{
    int r = pixel & 0xFF, g = (pixel >> 8) & 0xFF, b = (pixel >> 16) & 0xFF;
    return r > 200 && g < 60 && b < 60;
}

// Host data source with the fixtures in host0:/movies, channel 2 into
// out/channel2.wav.
class MovieTest : public testsupport::ConsoleTest {
protected:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        std::filesystem::create_directories(dir / "host0");
        std::filesystem::create_directories(dir / "out");
        std::filesystem::copy(kFixtures, dir / "host0/movies");
        psp::control::setSetting("VANTOR_HOST0_DIR", dir / "host0");
        psp::control::setSetting("VANTOR_DISC0_DIR", dir / "nodisc");
        psp::control::setSetting("VANTOR_AUDIO", "wav:" + dir / "out");
        psp::control::setAudioRealtime(true);
        vantor::PspUmdManager::getInstance()->setIoMode(vantor::PspUmdManager::IO_MODE_HOST);
        vantor::PspUmdManager::getInstance()->init();
        vantor::PspLibWaveAudio::getInstance()->init();
    }
    void TearDown() override
    {
        psp::control::clearPad();
        vantor::PspLibWaveAudio::getInstance()->shutdown();
        ConsoleTest::TearDown();
    }
    std::string movie(const std::string& name) { return "host0:/movies/" + name; }
    std::vector<int16_t> channel2() { return wavSamples(dir / "out/channel2.wav"); }

    TempDir dir;
};

}  // namespace movietest
