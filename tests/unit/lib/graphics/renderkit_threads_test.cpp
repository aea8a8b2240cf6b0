// Flips on other threads (the part of vantor.flip run without the
// interpreter lock) while the kit stops and starts, while swap effects come
// and go, two at once, and while the main thread clears and draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "console_env.h"
#include "lib/graphics/RenderKit.h"
#include "psp/graphics/PspRenderKitFXNegative.h"
#include "psp/graphics/PspRenderKitFXScaleBounce.h"
#include "psp/rk_override/callbacks_entries.h"
#include "pspcontrol/control_display.h"
#include "rk/rkdriver.h"
#include "rk/rkim3d.h"
#include "toolkit2d/tk2dobject.h"

namespace {

class FlipThreads : public testsupport::ConsoleTest {
protected:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        vantor::installRkDriverOverride();
        kit().init();
    }
    void TearDown() override
    {
        stopFlipping();
        kit().shutdown();
        RkPspSetDriver(nullptr);
        ConsoleTest::TearDown();
    }
    static vantor::RenderKit& kit() { return vantor::RenderKit::getInstance(); }
    // Two threads show frames until stopFlipping.
    void startFlipping()
    {
        for (int i = 0; i < 2; ++i) {
            flippers.emplace_back([this] {
                while (!stop) {
                    kit().showFrame();
                    ++flips;
                }
            });
        }
    }
    void stopFlipping()
    {
        stop = true;
        for (std::thread& t : flippers) t.join();
        flippers.clear();
    }
    // Until the threads showed `count` more frames (false at the deadline).
    bool flipsGoOn(int count)
    {
        const int until = flips + count;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (flips < until) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }
    std::atomic<bool> stop{false};
    std::atomic<int> flips{0};
    std::vector<std::thread> flippers;
};

TEST_F(FlipThreads, StopAndStartWaitForTheShowInProgress)
{
    startFlipping();
    for (int round = 0; round < 100; ++round) {
        kit().shutdown();
        kit().init();
        ASSERT_TRUE(flipsGoOn(1)) << round;
    }
    stopFlipping();
    // Two flips at once never showed the buffer being drawn.
    EXPECT_NE(g_pspGfx.drawOffset, g_pspGfx.displayOffset);
    EXPECT_TRUE(kit().showFrame());
}

TEST_F(FlipThreads, AnEffectTakenOutIsNoLongerRunning)
{
    startFlipping();
    for (int round = 0; round < 100; ++round) {
        std::unique_ptr<vantor::RenderKitFX> fx;
        if (round % 2) {
            fx = std::make_unique<vantor::PspRenderKitFXScaleBounce>(0.5f, 2.0f, 30.0f);
        } else {
            fx = std::make_unique<vantor::PspRenderKitFXNegative>();
        }
        fx->apply();
        ASSERT_TRUE(flipsGoOn(2)) << round;
        fx->unapply();
    }
    stopFlipping();
    EXPECT_EQ(getSwapBufferCallback(), nullptr);
}

// The whole screen one colour: a clear to it, or a quad over all of it.
void clearTo(RkCamera* camera, RkUInt8 red)
{
    const RkRGBA colour{red, 0, 0, 255};
    ASSERT_TRUE(RkCameraClear(camera, &colour, rkCAMERACLEARIMAGE | rkCAMERACLEARZ));
}

void coverWith(RkUInt8 green)
{
    RkIm3DVertex v[4] = {};
    const float corners[4][2] = {{0, 0}, {480, 0}, {480, 272}, {0, 272}};
    for (int i = 0; i < 4; ++i) {
        v[i].x = corners[i][0];
        v[i].y = corners[i][1];
        v[i].color = uint32_t(green) << 8 | 0xFF000000u;
    }
    const RkUInt16 indices[6] = {0, 1, 2, 0, 2, 3};
    ASSERT_TRUE(RkIm3DTransform(v, 4, nullptr, 0));
    ASSERT_TRUE(RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, indices, 6));
    RkIm3DEnd();
}

TEST_F(FlipThreads, AFrameShownWhileAnotherThreadDrawsIsWhole)
{
    // Every kit call below leaves the raster one colour: a frame shown
    // between them is one colour too, never half a clear or half a quad.
    std::atomic<int> mixed{0};
    flippers.emplace_back([this, &mixed] {
        while (!stop) {
            kit().showFrame();
            const psp::control::Frame f = psp::control::shownFrame();
            if (std::count(f.pixels.begin(), f.pixels.end(), f.pixels.at(0)) != std::ptrdiff_t(f.pixels.size())) {
                ++mixed;
            }
            ++flips;
        }
    });
    RkCamera* camera = kit().camera;
    for (int round = 0; round < 200; ++round) {
        clearTo(camera, RkUInt8(round));
        // The update writes the held-back clear, then the quad covers it.
        ASSERT_TRUE(RkCameraBeginUpdate(camera));
        coverWith(RkUInt8(round));
        RkCameraEndUpdate(camera);
        clearTo(camera, RkUInt8(255 - round));
        if (round % 10 == 0) {
            ASSERT_TRUE(flipsGoOn(1)) << round;
        }
    }
    stopFlipping();
    EXPECT_EQ(mixed, 0);
}

}  // namespace

namespace {

// A screen-sized rectangle of one filled node in a new shape, drawn from
// the strip `strip` keeps.
Tk2dObject* screenShape(Tk2dBrush*& brush)
{
    Tk2dPath* path = Tk2dPathCreate();
    Tk2dPathRect(path, 0, 0, 480, 272);
    Tk2dPathUnlock(path);
    brush = Tk2dBrushCreate();
    Tk2dObject* shape = Tk2dShapeCreate();
    Tk2dShapeAddNode(shape, 1, path, brush);
    return shape;
}

}  // namespace

TEST_F(FlipThreads, SpritesDrawnInTurnByTwoThreadsShowWhole)
{
    // Two threads take turns (as the interpreter lock hands them round):
    // each clears, then draws one shared sprite over all of the screen from
    // its kept strip, at the depth the clear left and tying with itself, now
    // and then in a new colour (the strip made again). The shows of another
    // thread see only whole screens of one colour.
    std::atomic<int> mixed{0};
    flippers.emplace_back([this, &mixed] {
        while (!stop) {
            kit().showFrame();
            const psp::control::Frame f = psp::control::shownFrame();
            if (std::count(f.pixels.begin(), f.pixels.end(), f.pixels.at(0)) != std::ptrdiff_t(f.pixels.size())) {
                ++mixed;
            }
            ++flips;
        }
    });
    Tk2dBrush* brush = nullptr;
    Tk2dObject* shape = screenShape(brush);
    Tk2dShapeStrip strip{};
    std::mutex turn;
    auto drawer = [&](int index) {
        for (int round = 0; round < 100; ++round) {
            std::lock_guard<std::mutex> hold(turn);
            RkCamera* camera = kit().camera;
            clearTo(camera, RkUInt8(round));
            ASSERT_TRUE(RkCameraBeginUpdate(camera));
            if (round % 10 == index) {
                const RkRGBA c{RkUInt8(index), RkUInt8(round), 200, 255};
                Tk2dBrushSetRGBA(brush, &c, &c, &c, &c);
                Tk2dShapeStripReset(&strip);
            }
            Tk2dDeviceSetLayerDepth(240.0f);
            for (int k = 0; k < 2; ++k) Tk2dShapeRenderKept(shape, &strip);
            RkCameraEndUpdate(camera);
        }
    };
    std::thread a(drawer, 0), b(drawer, 1);
    a.join();
    b.join();
    ASSERT_TRUE(flipsGoOn(1));
    stopFlipping();
    EXPECT_GT(strip.count, 0);
    EXPECT_EQ(mixed, 0);
    Tk2dShapeDestroy(shape);
    Tk2dBrushDestroy(brush);
}
