// Shared parts of the 2D toolkit test environments: memory streams, Im3D
// captures, colour helpers and a fixture holding the rasters and a camera
// placed as the engine's main camera.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bytes.h"
#include "rk/rk.h"
#include "rk/rkcapture.h"

namespace tk2denv {

using testsupport::Bytes;

// A readable memory stream over a byte vector (which must outlive it).
inline RkStream* openRead(const Bytes& bytes, RkMemory* mem) {
    mem->start = const_cast<uint8_t*>(bytes.data());
    mem->length = static_cast<RkUInt32>(bytes.size());
    return RkStreamOpen(rkSTREAMMEMORY, rkSTREAMREAD, mem);
}

// Runs write(stream) on a memory write stream and returns the bytes written.
template <typename F>
Bytes writeBytes(F write) {
    RkMemory mem = {nullptr, 0};
    RkStream* stream = RkStreamOpen(rkSTREAMMEMORY, rkSTREAMWRITE, &mem);
    EXPECT_NE(stream, nullptr);
    if (!stream) return {};
    write(stream);
    RkMemory out = {nullptr, 0};
    RkStreamClose(stream, &out);
    Bytes bytes(out.start, out.start + out.length);
    RkFree(out.start);
    return bytes;
}

// One Im3D draw as recorded by the kit.
struct Batch {
    std::vector<RkIm3DVertex> vertices;
    std::vector<RkUInt16> indices;
    RkPrimitiveType type;
    RkUInt32 flags;
    RkRaster* raster;
    RkInt32 address;
    RkInt32 filter;
};

// The draws the kit recorded in its last capture.
inline std::vector<Batch> capturedBatches() {
    std::vector<Batch> out;
    for (RkInt32 i = 0; i < RkIm3DCaptureGetCount(); i++) {
        const RkIm3DCapture* c = RkIm3DCaptureGet(i);
        Batch b;
        b.vertices.assign(c->vertices, c->vertices + c->numVertices);
        b.indices.assign(c->indices, c->indices + c->numIndices);
        b.type = c->type;
        b.flags = c->flags;
        b.raster = c->textureRaster;
        b.address = c->textureAddress;
        b.filter = c->textureFilter;
        out.push_back(b);
    }
    return out;
}

inline bool sameRGBA(RkRGBA a, RkRGBA b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

inline RkRGBA unpack(RkUInt32 c) {
    return RkRGBA{static_cast<RkUInt8>(c), static_cast<RkUInt8>(c >> 8), static_cast<RkUInt8>(c >> 16),
                  static_cast<RkUInt8>(c >> 24)};
}

// 480 x 272 colour and depth rasters and a main camera on them, on a kit
// started once per process.
class CameraTest : public ::testing::Test {
protected:
    RkRaster* raster = nullptr;
    RkRaster* zRaster = nullptr;
    RkFrame* frame = nullptr;
    RkCamera* camera = nullptr;

    // Starts the kit when needed, then makes the rasters and the main camera.
    void openCamera() {
        if (!RkEngineIsStarted()) {
            RkEngineOpenParams params = {nullptr};
            ASSERT_TRUE(RkEngineInit(nullptr, 0, 1024));
            ASSERT_TRUE(RkEngineOpen(&params));
            ASSERT_TRUE(RkEngineStart());
        }
        raster = RkRasterCreate(480, 272, 32, rkRASTERTYPECAMERA);
        zRaster = RkRasterCreate(480, 272, 32, rkRASTERTYPEZBUFFER);
        camera = makeCamera(rkPERSPECTIVE, &frame);
    }

    void closeCamera() {
        RkCameraDestroy(camera);
        RkFrameDestroy(frame);
        RkRasterDestroy(raster);
        RkRasterDestroy(zRaster);
    }

    // A camera sharing the rasters, at (240, 136, 240) turned half a turn about y.
    RkCamera* makeCamera(RkCameraProjection projection, RkFrame** frameOut) {
        RkCamera* cam = RkCameraCreate();
        RkCameraSetRaster(cam, raster);
        RkCameraSetZRaster(cam, zRaster);
        RkFrame* f = RkFrameCreate();
        RkV3d yAxis = {0, 1, 0};
        RkV3d pos = {240, 136, 240};
        RkFrameRotate(f, &yAxis, 180.0f, rkCOMBINEPOSTCONCAT);
        RkFrameTranslate(f, &pos, rkCOMBINEPOSTCONCAT);
        RkCameraSetFrame(cam, f);
        RkV2d window = {1.0f, 0.56666666f};
        RkCameraSetViewWindow(cam, &window);
        RkCameraSetNearClipPlane(cam, 0.05f);
        RkCameraSetFarClipPlane(cam, 10000.0f);
        RkCameraSetProjection(cam, projection);
        *frameOut = f;
        return cam;
    }

    void clear() {
        RkRGBA black = {0, 0, 0, 0};
        RkCameraClear(camera, &black, rkCAMERACLEARIMAGE | rkCAMERACLEARZ);
    }

    // The pixel of the device point (x, y): column x, row 271 - y.
    RkRGBA pixel(int x, int y) const {
        const uint8_t* p = RkRasterGetPixels(raster) + (271 - y) * raster->stride + x * 4;
        return RkRGBA{p[0], p[1], p[2], p[3]};
    }
};

}  // namespace tk2denv
