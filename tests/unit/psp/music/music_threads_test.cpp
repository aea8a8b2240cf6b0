// The music thread against the engine and callback threads: a new track
// right after a stop from the callback thread never runs beside the old one.
#include <atomic>
#include <filesystem>
#include <thread>

#include "sound_env.h"
#include "psp/CallbackHandler.h"
#include "psp/PspUmdManager.h"
#include "psp/audio/PspLibWaveAudio.h"
#include "psp/music/PspBackgroundMusicController.h"
#include "sce_io.h"

using namespace soundtest;
using vantor::PspBackgroundMusicController;

namespace {

int runningMusicThreads()
{
    int n = 0;
    for (const auto& t : psp::control::threads()) {
        n += t.name == "vantor::BackgroundMusic::thread" && t.state == psp::control::ThreadRecord::State::Running;
    }
    return n;
}

TEST_F(SoundTest, PlayRightAfterAStopNeverRunsTwoMusicThreads)
{
    psp::control::setAudioRealtime(true);
    std::filesystem::create_directories(dir / "ms0");
    psp::control::setSetting("VANTOR_MS0_DIR", dir / "ms0");
    psp::control::setSetting("VANTOR_HOST0_DIR", dir.path());
    ASSERT_FALSE(makeAtrac3plus(dir / "ms0/a.at3", "--seconds 1").empty());
    vantor::PspUmdManager::getInstance()->setIoMode(vantor::PspUmdManager::IO_MODE_HOST);
    vantor::PspUmdManager::getInstance()->init();
    vantor::PspLibWaveAudio::getInstance()->init();
    PspBackgroundMusicController& music = PspBackgroundMusicController::getInstance();
    music.init();

    std::atomic<int> worst{0};
    for (int round = 0; round < 20; ++round) {
        music.play("ms0:/a.at3", 1.0f, 1.0f);
        std::thread stick([] { vantor::CallbackHandler::msFunction(0, SCE_MS_CB_EJECTED, nullptr); });
        music.play("ms0:/a.at3", 0.5f, 0.5f);
        worst = std::max(worst.load(), runningMusicThreads());
        stick.join();
        float left = 0, right = 0;
        music.getVolume(left, right);
        EXPECT_FLOAT_EQ(left, 0.5f);
    }
    EXPECT_LE(worst.load(), 1);
    music.shutdown();
    EXPECT_EQ(runningMusicThreads(), 0);
    vantor::PspLibWaveAudio::getInstance()->shutdown();
}

}  // namespace
