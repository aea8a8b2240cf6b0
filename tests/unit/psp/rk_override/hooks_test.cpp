// The driver's buffer swap and matrix upload with their hooks, and the effect
// manager that connects effects to them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit_driver_env.h"
#include "lib/graphics/RenderKitFXManager.h"
#include "psp/PspVolatileMemManager.h"
#include "pspcontrol/control.h"
#include "pspcontrol/control_display.h"
#include "psp/graphics/PspRenderKitFXNegative.h"

namespace {

// What the hooks saw. They are plain functions without a user pointer, so they report through the
// one global instance, and order keeps the sequence in which they ran.
struct Calls {
    std::vector<std::string> order;
    std::uint32_t* pixels = nullptr;
    std::uint32_t args[3] = {};
    void* vramBase = nullptr;
    std::uint32_t displayOffset = 0;
    int views = 0, projections = 0;
};
Calls calls;

void onSwap(std::uint32_t* pixels, std::uint32_t stride, std::uint32_t width, std::uint32_t height) {
    calls.order.push_back("swap");
    calls.pixels = pixels;
    calls.args[0] = stride, calls.args[1] = width, calls.args[2] = height;
    // With a stride of 512, column 500 lies right of the 480 visible ones. It never shows in the
    // picture, but tells whether whole rows come back from the buffer the hook worked on.
    pixels[10 * stride + 500] = 0x12345678;  // padding
    pixels[20 * stride + 30] = 0xFF00FF00;   // visible
}
void onDisplay(void* vramBase, std::uint32_t offset, std::uint32_t, std::uint32_t) {
    calls.order.push_back("display");
    calls.vramBase = vramBase;
    calls.displayOffset = offset;
}
void onView(ScePspFMatrix4&) { ++calls.views; }
// Halves the picture's width.
void onProjection(ScePspFMatrix4& m) {
    ++calls.projections;
    // Works in place, so a matrix that was already halved would give itself away: 0.25 at the
    // second update and 0.125 at the third.
    m.x.x *= 0.5f;
}

class Driver : public testsupport::KitDriverTest {
protected:
    void SetUp() override {
        // A fresh record for each test, or the counts and the order would carry over from the one
        // before.
        calls = Calls{};
        KitDriverTest::SetUp();
    }
};

TEST_F(Driver, SwapWithoutHooksShowsTheFrameAndExchangesTheBuffers) {
    const unsigned before = g_pspGfx.displayOffset;
    const auto shown = psp::control::shownFrameCount();
    ASSERT_TRUE(RkCameraShowRaster(camera, nullptr, 1));
    // The two buffers lie at offsets 0 and 0x88000, which is 512 * 272 * 4 = 557056 bytes, one
    // frame of 32-bit pixels. A swap shows the buffer just drawn and draws into the one shown
    // before.
    EXPECT_EQ(g_pspGfx.displayOffset, before == 0 ? 0x88000u : 0u);
    EXPECT_EQ(g_pspGfx.drawOffset, before);
    EXPECT_EQ(psp::control::shownFrameCount(), shown + 1);
    // The mask leaves out the alpha byte. Red sits in the lowest byte, so 0x0000FF is a red pixel.
    EXPECT_EQ(psp::control::shownFrame().at(7, 9) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(Driver, DisabledDisplayExchangesOffsetsAndRunsNoHook) {
    setSwapBufferCallback(onSwap);
    setDisplaySetFrameBufferCallback(onDisplay);
    g_pspGfx.displayEnabled = 0;
    const unsigned before = g_pspGfx.displayOffset;
    const auto shown = psp::control::shownFrameCount();
    RkCameraShowRaster(camera, nullptr, 1);
    // Switched back before the checks, because g_pspGfx is global and also serves the tests that
    // follow.
    g_pspGfx.displayEnabled = 1;
    EXPECT_NE(g_pspGfx.displayOffset, before);
    EXPECT_TRUE(calls.order.empty());
    EXPECT_EQ(psp::control::shownFrameCount(), shown);
}

TEST_F(Driver, SwapHookWorksOnACopyThatIsShownThenTheDisplayHookRuns) {
    setSwapBufferCallback(onSwap);
    setDisplaySetFrameBufferCallback(onDisplay);
    ASSERT_TRUE(RkCameraShowRaster(camera, nullptr, 1));
    ASSERT_EQ(calls.order, (std::vector<std::string>{"swap", "display"}));
    EXPECT_EQ(calls.args[0], 512u);
    EXPECT_EQ(calls.args[1], 480u);
    EXPECT_EQ(calls.args[2], 272u);
    // The hook may count on a 64-byte aligned buffer, and it is not the display buffer itself.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(calls.pixels) % 64, 0u);
    EXPECT_NE(calls.pixels, displayBuffer());
    EXPECT_EQ(calls.vramBase, sceGeEdramGetAddr());
    // Equal to the offset after the exchange, so the display hook is told of the buffer that goes
    // on show, not of the previous one.
    EXPECT_EQ(calls.displayOffset, g_pspGfx.displayOffset);
    // The hook wrote to its work buffer, yet the padding word is found in the display buffer: the
    // copy back covers the full stride.
    EXPECT_EQ(displayBuffer()[10 * 512 + 500], 0x12345678u);
    EXPECT_EQ(psp::control::shownFrame().at(30, 20) & 0xFFFFFF, 0x00FF00u);
    // The copy is the frame's, not the drawing's: the next frame starts clean.
    EXPECT_EQ(reinterpret_cast<std::uint32_t*>(RkRasterGetPixels(raster) + 20 * raster->stride)[30], 0xFF0000FFu);
    // The work buffer lives in volatile memory, and the swap must let go of its hold before it
    // returns.
    EXPECT_FALSE(psp::control::volatileMemHeld());
}

TEST_F(Driver, WhatAnEffectWroteIsGoneWhenItsBufferIsDrawnAgain) {
    setSwapBufferCallback(onSwap);
    ASSERT_TRUE(RkCameraShowRaster(camera, nullptr, 1));
    // Remembers the buffer that carries the effect's marks, to recognise it when it comes round
    // again.
    std::uint32_t* const touched = displayBuffer();
    ASSERT_EQ(touched[10 * 512 + 500], 0x12345678u);
    setSwapBufferCallback(nullptr);
    fill(0xFF00FF00);
    // The first swap shows the other buffer, the second brings the touched one back after it has
    // been drawn anew.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(RkCameraShowRaster(camera, nullptr, 1));
    ASSERT_EQ(displayBuffer(), touched);
    // Looks at whole rows of 512. Columns 480 to 511 must be 0, where row 10 had 0x12345678 at
    // column 500.
    for (int y = 0; y < 272; ++y)
        for (int x = 0; x < 512; ++x)
            ASSERT_EQ(touched[y * 512 + x], x < 480 ? 0xFF00FF00u : 0u) << x << "," << y;
    EXPECT_EQ(psp::control::shownFrame().at(30, 20), 0xFF00FF00u);
}

TEST_F(Driver, WorkBufferShortageLogsSkipsTheHookAndStillShows) {
    setSwapBufferCallback(onSwap);
    vantor::lockPspVolatileMemory();
    // Leaves 0x40000 = 262144 bytes of the 4 MiB, less than the 557056 that a frame needs, so the
    // swap cannot get its work buffer.
    void* hog = vantor::allocPspVolatileMemory(4 * 1024 * 1024 - 0x40000);
    ASSERT_NE(hog, nullptr);
    const auto shown = psp::control::shownFrameCount();
    ASSERT_TRUE(RkCameraShowRaster(camera, nullptr, 1));
    EXPECT_TRUE(calls.order.empty());
    EXPECT_EQ(psp::control::shownFrameCount(), shown + 1);
    EXPECT_EQ(psp::control::shownFrame().at(30, 20) & 0xFFFFFF, 0x0000FFu);
    // The one lock left is the test's own. The swap has to give its hold back on the failing path
    // too.
    EXPECT_EQ(vantor::PspVolatileMemManager::getInstance()->getLockCount(), 1);
    vantor::releasePspVolatileMemory(hog);
    vantor::unlockPspVolatileMemory();
    EXPECT_NE(psp::control::takeConsole().find("TARNEL ERROR: RkPspDLSwapBuffers: Couldn't allocate RK work buffer!"),
              std::string::npos);
}

TEST_F(Driver, MatrixHooksRunAtEveryCameraUpdateOnFreshMatrices) {
    setViewMatrixCallback(onView);
    setProjectionMatrixCallback(onProjection);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(RkCameraBeginUpdate(camera));
        RkCameraEndUpdate(camera);
        // Never accumulates: each update starts from the camera's projection.
        EXPECT_FLOAT_EQ(g_ActiveMatrix[rkPSPMATRIXPROJECTION]->x.x, 0.5f);
        EXPECT_EQ(g_UpdateFlags, 0u);
    }
    EXPECT_EQ(calls.views, 3);
    EXPECT_EQ(calls.projections, 3);
}

// ---- the effect manager ----

class Manager : public Driver {
protected:
    void SetUp() override {
        Driver::SetUp();
        manager = vantor::RenderKitFXManager::getInstance();
        manager->init();
    }
    void TearDown() override {
        // The manager is a singleton, while the effects are locals of the test bodies and already
        // gone here, so the slot must not keep a pointer to one.
        manager->setSwapBufferFx(nullptr);
        manager->shutdown();
        // Done here because a failed ASSERT leaves the test body early, and a frozen clock would
        // then last into the next test.
        psp::control::freezeClock(false);
        Driver::TearDown();
    }
    vantor::RenderKitFXManager* manager = nullptr;
};

TEST_F(Manager, InitInstallsTheMatrixAndDisplayHooksShutdownRemovesAll) {
    // The swap hook comes with an effect in its slot, not with init.
    EXPECT_EQ(getSwapBufferCallback(), nullptr);
    EXPECT_NE(getViewMatrixCallback(), nullptr);
    EXPECT_NE(getProjectionMatrixCallback(), nullptr);
    EXPECT_NE(getDisplaySetFrameBufferCallback(), nullptr);
    // TearDown calls shutdown once more, so a repeated call has to be harmless.
    manager->shutdown();
    EXPECT_EQ(getViewMatrixCallback(), nullptr);
    EXPECT_EQ(getProjectionMatrixCallback(), nullptr);
    EXPECT_EQ(getDisplaySetFrameBufferCallback(), nullptr);
}

// A projection effect that halves the picture's width.
class Halve : public vantor::RenderKitFX {
public:
    Halve() : RenderKitFX(60.0f) {}
    void apply() override {}
    void process(void* data) override {
        ++runs;
        // The same class goes into the view slot and the projection slot; both hand over a matrix
        // as data.
        static_cast<ScePspFMatrix4*>(data)->x.x *= 0.5f;
    }
    int runs = 0;
};

// Updates while no matrix effect is set leave the upload out; an effect
// set, or a hook put in from outside, runs at every update after, and the
// camera's own matrices come back when it goes.
TEST_F(Manager, MatrixEffectsRunAtEveryUpdateAfterUpdatesWithout) {
    const auto update = [this] {
        EXPECT_TRUE(RkCameraBeginUpdate(camera));
        RkCameraEndUpdate(camera);
        return g_ActiveMatrix[rkPSPMATRIXPROJECTION]->x.x;
    };
    // The camera's own value, taken while no effect is set, is the measure for the rest of the
    // test.
    const float own = update();
    EXPECT_EQ(update(), own);
    Halve halve;
    for (bool view : {false, true}) {
        halve.runs = 0;
        view ? manager->setViewMatrixFx(&halve) : manager->setProjectionMatrixFx(&halve);
        for (int i = 0; i < 3; ++i) update();
        EXPECT_EQ(halve.runs, 3);
        view ? manager->setViewMatrixFx(nullptr) : manager->setProjectionMatrixFx(nullptr);
        // The first update after the removal must already restore the camera's matrix, although
        // updates without an effect skip the upload. The second shows that it stays so.
        EXPECT_EQ(update(), own);
        EXPECT_EQ(update(), own);
    }
    EXPECT_EQ(update(), own);
    // Put in past the manager, directly after updates that skipped the upload, so the driver has
    // to notice the new hook by itself.
    setProjectionMatrixCallback(onProjection);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(update(), 0.5f * own);
        EXPECT_EQ(calls.projections, i);
    }
}

// A display effect that keeps a word of the buffer about to be shown.
class Peek : public vantor::RenderKitFX {
public:
    Peek() : RenderKitFX(60.0f) {}
    void apply() override {}
    void process(void* data) override {
        const auto* p = static_cast<vantor::DisplayBufferParams*>(data);
        // Row 3, column 3: word 3 * 512 + 3 = 1539 from the start of the buffer to be shown.
        seen = reinterpret_cast<const std::uint32_t*>(static_cast<std::uint8_t*>(p->vramBase) + p->displayOffset)[3 * 512 + 3];
    }
    std::uint32_t seen = 0;
};

// A shown clear, written into graphics memory no sooner than something looks
// at it, is there when the display effect reads it.
TEST_F(Manager, DisplayEffectReadsTheShownClear) {
    Peek peek;
    manager->setDisplaySetFrameBufferFx(&peek);
    // seen starts at 0 but holds 0xFF0000FF by the last round, so a stale value would be noticed
    // there as well.
    for (std::uint32_t colour : {0xFF00FF00u, 0xFF0000FFu, 0u}) {
        // Red is the lowest byte: 0xFF00FF00 splits into 0, 255, 0, 255, an opaque green.
        const RkRGBA c = {RkUInt8(colour), RkUInt8(colour >> 8), RkUInt8(colour >> 16), RkUInt8(colour >> 24)};
        ASSERT_TRUE(RkCameraClear(camera, &c, rkCAMERACLEARIMAGE));
        ASSERT_TRUE(RkCameraShowRaster(camera, nullptr, 1));
        EXPECT_EQ(peek.seen, colour);
    }
    manager->setDisplaySetFrameBufferFx(nullptr);
}

TEST_F(Manager, OneSwapEffectRunsAndUnapplyEmptiesTheSlotWhoeverHoldsIt) {
    vantor::PspRenderKitFXNegative a, b;
    a.apply();
    EXPECT_NE(getSwapBufferCallback(), nullptr);
    // There is one slot, so b takes the place of a instead of joining it.
    b.apply();
    EXPECT_EQ(manager->getSwapBufferFx(), &b);
    ASSERT_TRUE(RkCameraShowRaster(camera, nullptr, 1));
    // Inverted once, not twice.
    EXPECT_EQ(psp::control::shownFrame().at(3, 3) & 0xFFFFFF, 0xFFFF00u);
    // The slot holds b by now, yet the unapply of a empties it. Code that switches effects
    // therefore has to unapply the old one before it applies the new one.
    a.unapply();
    EXPECT_EQ(manager->getSwapBufferFx(), nullptr);
    EXPECT_EQ(getSwapBufferCallback(), nullptr);
    ASSERT_TRUE(RkCameraShowRaster(camera, nullptr, 1));
    EXPECT_EQ(psp::control::shownFrame().at(3, 3) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(Manager, TimeScaleCountsNominalFramesOfRealTime) {
    psp::control::freezeClock(true);
    psp::control::setClockOffset(1000000);
    vantor::PspRenderKitFXNegative fx;
    // The first call has no earlier reading to measure from and gives 1.
    EXPECT_EQ(fx.getTimeScale(), 1.0f);
    psp::control::setClockOffset(1000000 + 66667);
    // The clock is a float of seconds: a few microseconds of rounding.
    EXPECT_NEAR(fx.getTimeScale(), 2.0f, 0.05f);
    // The clock stood still since the last call, and each call measures from the one before. A
    // second call within a frame would thus see almost no time.
    EXPECT_NEAR(fx.getTimeScale(), 0.0f, 0.05f);
}

}  // namespace
