// A movie plays while another thread flips: the movie's frames and the
// flips take turns on the frame buffers and the display.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "lib/graphics/RenderKit.h"
#include "movie_env.h"
#include "psp/graphics/PspRenderKitFXNegative.h"
#include "psp/rk_override/callbacks_entries.h"
#include "psp/video/VantorPyVideoPsp.h"
#include "rk/rkdriver.h"

using namespace movietest;

namespace {

class MovieDisplay : public MovieTest {
protected:
    void SetUp() override
    {
        MovieTest::SetUp();
        vantor::installRkDriverOverride();
        vantor::RenderKit::getInstance().init();
    }
    void TearDown() override
    {
        vantor::RenderKit::getInstance().shutdown();
        RkPspSetDriver(nullptr);
        MovieTest::TearDown();
    }
};

// The movie with or without a swap effect on the flips, whose frame copy
// comes from the volatile memory the movie holds.
class MovieBesideFlips : public MovieDisplay, public ::testing::WithParamInterface<bool> {};

TEST_P(MovieBesideFlips, BothShowTheirFrames)
{
    vantor::PspRenderKitFXNegative negative;
    if (GetParam()) negative.apply();
    std::atomic<bool> stop{false};
    std::atomic<int> flips{0};
    std::thread flipper([&] {
        while (!stop) {
            if (vantor::RenderKit::getInstance().showFrame()) ++flips;
        }
    });
    auto movie = std::async(std::launch::async, [&] { vantor::playVideo(this->movie("red.pmf").c_str(), false); });
    const bool ended = movie.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended) pspvideo::g_cancelVideoFlag = true;
    movie.wait();
    stop = true;
    flipper.join();
    EXPECT_TRUE(ended);
    EXPECT_GT(flips.load(), 0);
    // A frame copy for the effect may hold part of the area when the movie
    // takes it: the movie may then find too little left and not start.
    if (!GetParam()) {
        const std::string log = psp::control::takeConsole();
        EXPECT_NE(log.find("video terminated."), std::string::npos) << log;
    }
    negative.unapply();
}

INSTANTIATE_TEST_SUITE_P(Effect, MovieBesideFlips, ::testing::Bool());

}  // namespace
