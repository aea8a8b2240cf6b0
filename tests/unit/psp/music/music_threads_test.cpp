// The music thread against the engine and callback threads: a new track
// right after a stop from the callback thread never runs beside the old one;
// a disc open or read that waits for the disc ends when the disc is back, at
// a stop and at a quit request.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "sound_env.h"
#include "psp/CallbackHandler.h"
#include "psp/PspUmdManager.h"
#include "psp/audio/PspLibWaveAudio.h"
#include "psp/music/DvdUmdIo.h"
#include "psp/music/PspBackgroundMusicController.h"
#include "sce_io.h"
#include "sce_umd.h"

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

// With the disc out, an open or a read of the music waits for it without
// trying again meanwhile, and ends as soon as the disc is back, the layer is
// ended (a stop) or the system asks the game to quit.
TEST_F(SoundTest, DiscWaitsEndWhenTheDiscIsBackAtAStopAndAtAQuit)
{
    using namespace std::chrono_literals;
    std::filesystem::create_directories(dir / "disc0/PSP_GAME/USRDIR");
    writeFile(dir / "disc0/PSP_GAME/USRDIR/t.bin", std::vector<uint8_t>(100, 7));
    psp::control::setSetting("VANTOR_DISC0_DIR", dir / "disc0");
    ASSERT_EQ(sceUmdActivate(SCE_UMD_MODE_POWERON, "disc0:"), 0);
    const char* path = "disc0:/PSP_GAME/USRDIR/t.bin";

    enum class End { DiscBack, Stop, Quit };
    struct Case {
        const char* name;
        bool read;
        End end;
    } cases[] = {
        {"open, disc back", false, End::DiscBack},
        {"read, disc back", true, End::DiscBack},
        {"open, stop", false, End::Stop},
        {"read, stop", true, End::Stop},
        {"open, quit", false, End::Quit},
        {"read, quit", true, End::Quit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(vantor::DvdUmdIoInit(), 0);
        SceUID fd = sceIoOpen(path, SCE_O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(psp::control::wait(psp::control::injectEvent("umd-out")));
        psp::control::resetCallCounts();
        std::vector<uint8_t> buffer(100);
        auto result = std::async(std::launch::async, [&] {
            return c.read ? vantor::DvdUmdRetryRead(fd, buffer.data(), 100)
                          : vantor::DvdUmdRetryOpen(path, SCE_O_RDONLY, 0);
        });
        EXPECT_EQ(result.wait_for(200ms), std::future_status::timeout);
        EXPECT_LE(psp::control::callCount(c.read ? "sceIoRead" : "sceIoOpen"), 1u);  // no retry while out
        switch (c.end) {
            case End::DiscBack: ASSERT_TRUE(psp::control::wait(psp::control::injectEvent("umd-in"))); break;
            case End::Stop: vantor::DvdUmdIoTerm(); break;
            case End::Quit: vantor::CallbackHandler::exitFunction(1, 0, nullptr); break;
        }
        // The deadline only catches a wait that never ends.
        bool ended = result.wait_for(10s) == std::future_status::ready;
        EXPECT_TRUE(ended);
        if (!ended) {
            psp::control::injectEvent("umd-in");  // lets the thread go before the next case
        }
        int got = result.get();
        if (c.end == End::DiscBack) {
            EXPECT_GE(got, 0);
            if (c.read) {
                EXPECT_EQ(got, 100);
            }
        } else {
            EXPECT_LT(got, 0);
        }
        if (c.end == End::Quit) {
            vantor::CallbackHandler::setInstance(new vantor::CallbackHandler());
        }
        vantor::DvdUmdIoTerm();
        psp::control::wait(psp::control::injectEvent("umd-in"));
        sceIoClose(fd);
        if (!c.read && got >= 0) {
            sceIoClose(got);
        }
    }
}

}  // namespace
