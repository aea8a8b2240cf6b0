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
#include "psp/PspUmdManager.h"
#include "psp/PspVolatileMemManager.h"
#include "psp/audio/PspLibWaveAudio.h"
#include "pspcontrol/control.h"
#include "pspcontrol/control_audio.h"
#include "pspcontrol/control_ctrl.h"

namespace movietest {

inline const std::string kFixtures = VANTOR_SOURCE_DIR "/tests/fixtures/movies/";

inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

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

// Signed 16-bit stereo samples of a WAV written by the wav driver.
inline std::vector<int16_t> wavSamples(const std::string& path)
{
    std::vector<uint8_t> bytes = readFile(path);
    std::vector<int16_t> s;
    for (size_t i = 44; i + 1 < bytes.size(); i += 2) s.push_back(int16_t(bytes[i] | bytes[i + 1] << 8));
    return s;
}

// Frequency of the left channel from its rising zero crossings, over the
// part that is not silent.
inline double toneFrequency(const std::vector<int16_t>& stereo)
{
    size_t first = 0, last = 0, rises = 0;
    for (size_t i = 2; i + 1 < stereo.size(); i += 2) {
        if (stereo[i - 2] < 0 && stereo[i] >= 0) {
            if (rises == 0) first = i / 2;
            last = i / 2;
            ++rises;
        }
    }
    return rises < 2 ? 0.0 : double(rises - 1) * 44100.0 / double(last - first);
}

inline bool isRed(uint32_t pixel)
{
    int r = pixel & 0xFF, g = (pixel >> 8) & 0xFF, b = (pixel >> 16) & 0xFF;
    return r > 200 && g < 60 && b < 60;
}

class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/vantor_movie_XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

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
