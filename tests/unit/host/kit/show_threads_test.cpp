// A show on one thread beside a clear on another: the clear may hand the
// raster another buffer while a frame shown before still reads the old one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kit_scene.h"
#include "pspcontrol/control_display.h"
#include "rk/rkim3d.h"

namespace {

constexpr uint32_t kGreen = 0xFF00FF00u;

// A green band over rows 100 to 171 of the screen, drawn into the raster.
void drawBand(KitScene& scene)
{
    ASSERT_TRUE(scene.begin());
    RkIm3DVertex v[4] = {};
    const float corners[4][2] = {{0, 100}, {480, 100}, {480, 172}, {0, 172}};
    for (int i = 0; i < 4; ++i) {
        v[i].x = corners[i][0];
        v[i].y = corners[i][1];
        v[i].color = kGreen;
    }
    const RkUInt16 indices[6] = {0, 1, 2, 0, 2, 3};
    ASSERT_TRUE(RkIm3DTransform(v, 4, nullptr, 0));
    ASSERT_TRUE(RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRILIST, indices, 6));
    RkIm3DEnd();
    RkCameraEndUpdate(scene.camera);
}

// The show looks at the raster's buffer only under the pixel lock. The
// clear's thread tells the showing thread that it is done through a relaxed
// flag, which orders nothing: a look outside the lock is a race the thread
// sanitizer reports every time.
TEST(ShowThreads, AShowAfterAClearOnAnotherThreadTakesTheRastersNewBuffer)
{
    KitScene scene;
    ASSERT_TRUE(scene.open());
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        drawBand(scene);
        // Pending: the frame's band rows are read from the raster's buffer.
        ASSERT_TRUE(RkCameraShowRaster(scene.camera, nullptr, 0));
        RkUInt8* before = scene.raster->pixels;
        std::atomic<bool> cleared{false};
        std::thread clearer([&] {
            const RkRGBA black{0, 0, 0, 255};
            EXPECT_TRUE(RkCameraClear(scene.camera, &black, rkCAMERACLEARIMAGE));
            cleared.store(true, std::memory_order_relaxed);
        });
        // The deadline only catches a clear that never ends.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!cleared.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        const bool shown = RkCameraShowRaster(scene.camera, nullptr, 0) != nullptr;
        clearer.join();
        ASSERT_TRUE(shown);
        // The clear gave the raster another buffer; the frame shows it.
        EXPECT_NE(scene.raster->pixels, before);
        const psp::control::Frame f = psp::control::shownFrame();
        EXPECT_EQ(f.at(10, 136), 0xFF000000u);
        EXPECT_EQ(f.at(10, 10), 0xFF000000u);
    }
    scene.close();
}

}  // namespace
