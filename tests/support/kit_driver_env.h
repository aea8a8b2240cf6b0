// A fixture with the rendering kit started on the engine's own buffer swap
// and matrix upload, one 480 x 272 camera raster to show, and fresh host state.
#pragma once

#include <cstdint>

#include "console_env.h"
#include "psp/rk_override/callbacks_entries.h"
#include "rk/rkcamera.h"
#include "rk/rkdriver.h"
#include "rk/rkengine.h"
#include "rk/rkraster.h"
#include "sce_display.h"

namespace testsupport {

class KitDriverTest : public ConsoleTest {
protected:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        vantor::installRkDriverOverride();
        ASSERT_TRUE(RkEngineInit(nullptr, 0, 1024));
        RkEngineOpenParams params{nullptr};
        ASSERT_TRUE(RkEngineOpen(&params));
        ASSERT_TRUE(RkEngineStart());
        raster = RkRasterCreate(480, 272, 32, rkRASTERTYPECAMERA);
        camera = RkCameraCreate();
        RkCameraSetRaster(camera, raster);
        fill(0xFF0000FF);
    }
    void TearDown() override
    {
        setSwapBufferCallback(nullptr);
        setDisplaySetFrameBufferCallback(nullptr);
        setViewMatrixCallback(nullptr);
        setProjectionMatrixCallback(nullptr);
        RkCameraDestroy(camera);
        RkRasterDestroy(raster);
        RkEngineStop();
        RkEngineClose();
        RkEngineTerm();
        RkPspSetDriver(nullptr);
        ConsoleTest::TearDown();
    }
    // Paints the whole camera raster one colour (red lowest).
    void fill(std::uint32_t colour)
    {
        RkUInt8* pixels = RkRasterGetPixels(raster);
        for (int y = 0; y < 272; ++y)
            for (int x = 0; x < 480; ++x) reinterpret_cast<std::uint32_t*>(pixels + y * raster->stride)[x] = colour;
    }
    static std::uint32_t* displayBuffer()
    {
        return reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(sceGeEdramGetAddr()) +
                                                g_pspGfx.displayOffset);
    }
    RkRaster* raster = nullptr;
    RkCamera* camera = nullptr;
};

}  // namespace testsupport
