// The movie player run on the fixtures: frames on the display, the sound on
// channel 2, skip buttons, suspend and quit, and the broken files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include "movie_env.h"
#include "psp/CallbackHandler.h"
#include "pspcontrol/control_display.h"
#include "pspcontrol/control_mpeg.h"
#include "psp/video/VantorPyVideoPsp.h"
#include "sce_ctrl.h"
#include "sce_display.h"
#include "sce_errors.h"
#include "sce_power.h"

using namespace movietest;
using Clock = std::chrono::steady_clock;

namespace {

class PlayerTest : public MovieTest {
protected:
    void SetUp() override
    {
        MovieTest::SetUp();
        useClock("fast");
        vantor::setVideoVolume(1.0f);
    }
    // The output library takes the clock's mode when it starts.
    void useClock(const char* mode)
    {
        psp::control::setSetting("VANTOR_VBLANK", mode);
        vantor::PspLibWaveAudio::getInstance()->shutdown();
        vantor::PspLibWaveAudio::getInstance()->init();
    }
    // Plays the movie; false when it did not return within the deadline
    // (a hang: a loaded machine may take several seconds).
    bool play(const std::string& name, std::chrono::seconds deadline = std::chrono::seconds(60))
    {
        auto done = std::async(std::launch::async, [&] { vantor::playVideo(movie(name).c_str(), false); });
        if (done.wait_for(deadline) == std::future_status::ready) return true;
        pspvideo::g_cancelVideoFlag = true;  // let the thread end before the test does
        done.wait();
        return false;
    }
    // Everything a movie set up is gone again.
    void expectTornDown()
    {
        EXPECT_EQ(psp::control::mpegInstances(), 0);
        EXPECT_EQ(vantor::PspVolatileMemManager::getInstance()->getLockCount(), 0);
        EXPECT_EQ(pspvideo::soundThread, -1);
        EXPECT_FALSE(psp::control::volatileMemHeld());
    }
    static bool has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }
};

TEST_F(PlayerTest, PlaysTheRedMovieInRealTimeWithItsTone)
{
    useClock("realtime");
    psp::control::setSetting("VANTOR_FRAMES_DIR", dir / "frames");
    auto start = Clock::now();
    ASSERT_TRUE(play("red.pmf"));
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(seconds, 1.7);
    size_t pngs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "frames")) pngs += entry.is_regular_file();
    // At most the sixty pictures; how many the sync drops (those more than
    // two display frames behind the sound queued on channel 2) depends on
    // how fast this machine writes the PNG files.
    EXPECT_GE(pngs, 1u);
    EXPECT_LE(pngs, 62u);
    psp::control::Frame shown = psp::control::shownFrame();
    ASSERT_EQ(shown.width, 480);
    for (auto [x, y] : {std::pair{0, 0}, {479, 0}, {240, 136}, {0, 271}, {479, 271}}) {
        EXPECT_TRUE(isRed(shown.at(x, y))) << std::hex << shown.at(x, y);
    }
    // Every sound unit but the first, as FFmpeg decodes the movie's frames.
    std::vector<int16_t> sound = channel2();
    std::vector<int16_t> reference = soundtest::ffmpegDecode(kFixtures + "red.at3");
    ASSERT_EQ(sound.size() + 2048 * 2, reference.size());
    for (size_t i = 0; i < sound.size(); ++i) {
        ASSERT_NEAR(sound[i], reference[2048 * 2 + i], 1) << i;
    }
    EXPECT_NEAR(toneFrequency(sound), 430.66, 1.0);
    std::string log = psp::control::takeConsole();
    for (const char* line : {"Preparing to play video host0:/movies/red.pmf (loop = 0)", "Memory consumed by video:",
                             "Playing video host0:/movies/red.pmf (loop = 0)", "video: going to MODE_DECODE_END",
                             "video: going to MODE_TERM", "video terminated.", "sound count = "}) {
        EXPECT_TRUE(has(log, line)) << line << "\n" << log;
    }
    expectTornDown();
}

TEST_F(PlayerTest, ASlowMachineDoesNotLengthenTheMovieInGameTime)
{
    // play() calls from a thread the kernel did not create, as a script's
    // thread is. Alone, and beside a console thread that waits for frames
    // through the movie's first half second (as a game's main thread does)
    // with its set-up and each picture's decoding held up on the wall clock
    // (as on a busy machine; the set-up longer than a thread may run before
    // the clock takes it for stuck), the movie lasts as many blanks of game
    // time.
    auto lasts = [&](bool beside) {
        sceDisplayWaitVblankStart();
        const unsigned start = sceDisplayGetVcount();
        {
            ConsoleThread frames([beside] {
                // Busy, so game time stands still until the movie is set up.
                ASSERT_TRUE(waitUntil([] { return psp::control::mpegInstances() > 0; }));
                for (int blank = 0; beside && blank < 30; ++blank) sceDisplayWaitVblankStart();
            });
            EXPECT_TRUE(play("red.pmf"));
        }
        return sceDisplayGetVcount() - start;
    };
    const unsigned alone = lasts(false);
    psp::control::slowDown("sceMpegQueryStreamSize", std::chrono::milliseconds(2500));
    psp::control::slowDown("sceMpegAvcDecode", std::chrono::milliseconds(20));
    EXPECT_EQ(lasts(true), alone);
    EXPECT_GE(alone, 120u);
}

TEST_F(PlayerTest, SkipButtonsEndTheMovieOthersDoNot)
{
    // The buttons come from a pad script at a vertical-blank count; in game
    // time the movie's frames and blanks do not depend on the machine.
    auto pressAt = [&](unsigned vcount, unsigned buttons) {
        const std::string script = dir / ("pad" + std::to_string(buttons));
        std::ofstream(script) << vcount << " " << buttons << "\n";
        psp::control::setSetting("VANTOR_PAD", script);
    };
    for (unsigned button : {SCE_CTRL_START, SCE_CTRL_SELECT, SCE_CTRL_CROSS}) {
        const uint64_t base = psp::control::shownFrameCount();
        const unsigned pressed = sceDisplayGetVcount() + 40;
        pressAt(pressed, button);
        ASSERT_TRUE(play("red.pmf"));
        const unsigned ended = sceDisplayGetVcount();
        psp::control::setSetting("VANTOR_PAD", "");
        // The next pass ends it; the sound still queued then plays out.
        EXPECT_GE(ended, pressed) << button;
        EXPECT_LE(ended - pressed, 20u) << button;
        EXPECT_GE(psp::control::shownFrameCount() - base, 10u) << button;
        EXPECT_LE(psp::control::shownFrameCount() - base, 25u) << button;
        EXPECT_EQ(pspvideo::playInfo, 10);
        EXPECT_TRUE(has(psp::control::takeConsole(), "playMovie: video terminated.")) << button;
        expectTornDown();
    }
    const uint64_t base = psp::control::shownFrameCount();
    pressAt(sceDisplayGetVcount(), SCE_CTRL_CIRCLE | SCE_CTRL_TRIANGLE | SCE_CTRL_UP);
    ASSERT_TRUE(play("red.pmf"));
    psp::control::setSetting("VANTOR_PAD", "");
    EXPECT_GE(psp::control::shownFrameCount() - base, 50u);
    EXPECT_EQ(pspvideo::playInfo, 0);
}

TEST_F(PlayerTest, SuspendCancelsAndWaitsForTheResume)
{
    auto* handler = vantor::CallbackHandler::getInstance();
    const uint64_t base = psp::control::shownFrameCount();
    uint64_t atSuspend = 0;
    bool returned = false;
    {
        ConsoleThread system([&] {
            ASSERT_TRUE(waitConsole([&] { return psp::control::shownFrameCount() >= base + 10; }));
            atSuspend = psp::control::shownFrameCount();
            vantor::CallbackHandler::powerFunction(1, SCE_POWER_CALLBACKARG_SUSPENDING, handler);
            // The player gives the memory back, then waits for the resume.
            ASSERT_TRUE(waitConsole([] { return vantor::PspVolatileMemManager::getInstance()->getLockCount() == 0; }));
            vantor::CallbackHandler::powerFunction(1, SCE_POWER_CALLBACKARG_RESUMING, handler);
        });
        returned = play("red.pmf");
    }
    ASSERT_TRUE(returned);
    EXPECT_GE(atSuspend, base + 10);
    EXPECT_LE(psp::control::shownFrameCount() - atSuspend, 2u);
    EXPECT_TRUE(has(psp::control::takeConsole(), "video terminated."));
    expectTornDown();
}

TEST_F(PlayerTest, QuitStopsTheMovie)
{
    const uint64_t base = psp::control::shownFrameCount();
    uint64_t atQuit = 0;
    {
        ConsoleThread system([&] {
            ASSERT_TRUE(waitConsole([&] { return psp::control::shownFrameCount() >= base + 10; }));
            atQuit = psp::control::shownFrameCount();
            vantor::CallbackHandler::exitFunction(1, 0, nullptr);
        });
        ASSERT_TRUE(play("red.pmf"));
    }
    EXPECT_GE(atQuit, base + 10);
    EXPECT_LE(psp::control::shownFrameCount() - atQuit, 2u);
    EXPECT_TRUE(has(psp::control::takeConsole(), "video terminated."));
    expectTornDown();
    vantor::CallbackHandler::destroyInstance();  // the quit request stays for the handler's life
}

TEST_F(PlayerTest, AStalledStartStillHearsTheButtonsAndTheQuit)
{
    // Every fill of the ring adds nothing, as with a disc that stays
    // unreadable: nothing is ever shown, but START and a quit end the movie.
    for (bool quit : {false, true}) {
        psp::control::inject("sceMpegRingbufferPut", SCE_UMD_ERROR_NOT_READY, -1);
        uint64_t base = psp::control::shownFrameCount();
        uint64_t puts = psp::control::callCount("sceMpegRingbufferPut");
        std::thread user([&] {
            ASSERT_TRUE(waitUntil([&] { return psp::control::callCount("sceMpegRingbufferPut") >= puts + 20; }));
            if (quit) {
                vantor::CallbackHandler::exitFunction(1, 0, nullptr);
            } else {
                psp::control::setPad(SCE_CTRL_START);
            }
        });
        ASSERT_TRUE(play("red.pmf")) << quit;
        user.join();
        psp::control::clearInjections();
        psp::control::clearPad();
        EXPECT_EQ(psp::control::shownFrameCount(), base) << quit;
        EXPECT_TRUE(has(psp::control::takeConsole(), "video terminated.")) << quit;
        expectTornDown();
    }
    vantor::CallbackHandler::destroyInstance();  // the quit request stays for the handler's life
}

TEST_F(PlayerTest, BrokenAndShortMoviesReturnWithTheirLogLines)
{
    psp::control::setAudioRealtime(false);
    struct Case {
        const char* file;
        std::vector<const char*> lines;
    } cases[] = {
        {"missing.pmf", {"file->fd = 0x80010002", "doPlayVideo: fatal error : strFileOpen()"}},
        {"badmagic.pmf",
         {"readHeader: fatal error : sceMpegQueryStreamOffset()", "doPlayVideo: fatal error : readHeader"}},
        {"truncated.pmf", {"video: the file ends here (1024 bytes of a partial packet dropped)",
                           "playMovie: video: input ended after", "playMovie: video: going to MODE_TERM",
                           "playMovie: video terminated."}},
        {"oversized.pmf", {"video: the file ends here (0 bytes",
                           "playMovie: video: input ended after 38912 of 169984 bytes",
                           "playMovie: video: going to MODE_TERM", "playMovie: video terminated."}},
        {"red_short.pmf", {"video: going to MODE_DECODE_END", "video: going to MODE_TERM", "video terminated."}},
        {"silent.pmf", {"video: going to MODE_DECODE_END", "video: going to MODE_TERM", "video terminated."}},
        // A sound of three units (the first never played) ends before the
        // rings fill; a sound that yields no unit plays as 2 s of silence.
        {"red_brief_sound.pmf", {"video: going to MODE_TERM", "video terminated.", "sound count = 2\n"}},
        {"red_norate.pmf", {"video: going to MODE_TERM", "video terminated.", "sound count = 43\n"}},
        {"red_mp2_reserved.pmf", {"video: going to MODE_TERM", "video terminated.", "sound count = 43\n"}},
        {"red_mp2_24k.pmf", {"video: going to MODE_TERM", "video terminated.", "sound count = 43\n"}},
    };
    for (const Case& c : cases) {
        uint64_t base = psp::control::shownFrameCount();
        ASSERT_TRUE(play(c.file)) << c.file;
        std::string log = psp::control::takeConsole();
        for (const char* line : c.lines) EXPECT_TRUE(has(log, line)) << c.file << ": " << line << "\n" << log;
        expectTornDown();
        if (std::string(c.file) == "red_short.pmf") {
            EXPECT_GE(psp::control::shownFrameCount() - base, 1u);
            EXPECT_LE(psp::control::shownFrameCount() - base, 3u);
            EXPECT_TRUE(isRed(psp::control::shownFrame().at(240, 136)));
        }
    }
}

TEST(VideoVolume, IsClampedToZeroToOne)
{
    struct Case {
        float in;
        float stored;
    } cases[] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {0.5f, 0.5f}, {0.0f, 0.0f}, {1.0f, 1.0f},
                 {std::numeric_limits<float>::infinity(), 1.0f}, {std::nanf(""), 0.0f}};
    for (const Case& c : cases) {
        vantor::setVideoVolume(c.in);
        EXPECT_EQ(vantor::getVideoVolume(), c.stored) << c.in;
    }
    vantor::setVideoVolume(1.0f);
}

}  // namespace
