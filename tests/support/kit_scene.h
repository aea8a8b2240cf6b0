// The kit opened with 480 x 272 colour and depth rasters and a camera placed
// like the main camera, for tests and benchmarks that draw without the
// engine. Header only: the benchmarks use it without the test support.
#pragma once

#include "rk/rk.h"

struct KitScene {
    RkRaster* raster = nullptr;
    RkRaster* zRaster = nullptr;
    RkCamera* camera = nullptr;
    RkFrame* frame = nullptr;

    // Starts the kit and makes the rasters and the camera; false when any
    // step fails.
    bool open()
    {
        RkEngineOpenParams params{nullptr};
        if (!RkEngineInit(nullptr, 0, 1024) || !RkEngineOpen(&params) || !RkEngineStart()) {
            return false;
        }
        raster = RkRasterCreate(480, 272, 32, rkRASTERTYPECAMERA);
        zRaster = RkRasterCreate(480, 272, 32, rkRASTERTYPEZBUFFER);
        camera = RkCameraCreate();
        frame = RkFrameCreate();
        if (raster == nullptr || zRaster == nullptr || camera == nullptr || frame == nullptr) {
            return false;
        }
        RkCameraSetRaster(camera, raster);
        RkCameraSetZRaster(camera, zRaster);
        RkV2d window{1.0f, 0.56666666f};
        RkCameraSetViewWindow(camera, &window);
        RkV3d yAxis{0, 1, 0}, pos{240, 136, 240};
        RkFrameSetIdentity(frame);
        RkFrameRotate(frame, &yAxis, 180.0f, rkCOMBINEPOSTCONCAT);
        RkFrameTranslate(frame, &pos, rkCOMBINEPOSTCONCAT);
        RkCameraSetFrame(camera, frame);
        RkCameraSetNearClipPlane(camera, 0.05f);
        RkCameraSetFarClipPlane(camera, 10000.0f);
        return true;
    }

    // Clears colour (to clear) and depth and begins the camera's update.
    bool begin(RkRGBA clear = {0, 0, 0, 0})
    {
        return RkCameraClear(camera, &clear, rkCAMERACLEARIMAGE | rkCAMERACLEARZ) && RkCameraBeginUpdate(camera);
    }

    // Destroys what open made and stops the kit.
    void close()
    {
        RkCameraDestroy(camera);
        RkFrameDestroy(frame);
        RkRasterDestroy(raster);
        RkRasterDestroy(zRaster);
        camera = nullptr;
        frame = nullptr;
        raster = zRaster = nullptr;
        RkEngineStop();
        RkEngineClose();
        RkEngineTerm();
    }
};
