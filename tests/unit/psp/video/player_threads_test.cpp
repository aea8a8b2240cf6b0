// Two threads call the movie player at once: the movies play one after the
// other, each whole, and what the player set up is gone afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "movie_env.h"
#include "psp/PspVolatileMemManager.h"
#include "pspcontrol/control_display.h"
#include "pspcontrol/control_mpeg.h"
#include "psp/video/VantorPyVideoPsp.h"
#include "sce_display.h"

using namespace movietest;

namespace {

class PlayerThreads : public MovieTest {
protected:
    void SetUp() override
    {
        MovieTest::SetUp();
        psp::control::setSetting("VANTOR_VBLANK", "fast");
        vantor::PspLibWaveAudio::getInstance()->shutdown();
        vantor::PspLibWaveAudio::getInstance()->init();
    }
};

size_t count(const std::string& text, const std::string& line)
{
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

TEST_F(PlayerThreads, TwoCallsAtOncePlayOneAfterTheOther)
{
    const std::string path = movie("red.pmf");
    const uint64_t base = psp::control::shownFrameCount();
    // Both calls come from console threads that wait for frames, so game
    // time moves only while they wait and no picture is late.
    std::atomic<bool> firstDone{false}, secondDone{false};
    auto first = std::make_unique<ConsoleThread>([&] {
        sceDisplayWaitVblankStart();
        vantor::playVideo(path.c_str(), false);
        firstDone = true;
    });
    ASSERT_TRUE(waitUntil([] { return psp::control::mpegInstances() > 0; }));
    auto second = std::make_unique<ConsoleThread>([&] {
        sceDisplayWaitVblankStart();
        vantor::playVideo(path.c_str(), false);
        secondDone = true;
    });
    const bool ended = waitUntil([&] { return firstDone && secondDone; }, std::chrono::seconds(60));
    if (!ended) pspvideo::g_cancelVideoFlag = true;
    first.reset();
    second.reset();
    ASSERT_TRUE(ended);

    const std::string log = psp::control::takeConsole();
    EXPECT_EQ(count(log, "Playing video " + path), 2u) << log;
    EXPECT_EQ(count(log, "video terminated."), 2u) << log;
    EXPECT_EQ(count(log, "fatal error"), 0u) << log;
    // The second starts once the first has ended.
    const size_t secondStart = log.find("Preparing to play video", log.find("Preparing to play video") + 1);
    EXPECT_GT(secondStart, log.find("video terminated.")) << log;
    EXPECT_NE(secondStart, std::string::npos);
    // About sixty pictures each.
    EXPECT_GE(psp::control::shownFrameCount() - base, 110u);
    EXPECT_EQ(psp::control::mpegInstances(), 0);
    EXPECT_EQ(vantor::PspVolatileMemManager::getInstance()->getLockCount(), 0);
    EXPECT_EQ(pspvideo::soundThread, -1);
    EXPECT_FALSE(psp::control::volatileMemHeld());
}

}  // namespace
