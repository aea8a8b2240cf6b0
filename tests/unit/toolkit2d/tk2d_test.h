// Test helpers for the 2D toolkit: a camera placed as the engine's main camera,
// pixel probes, Im3D captures, memory streams and a chunk byte builder.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "rk/rk.h"
#include "rk/rkcapture.h"
#include "tk2d_env.h"
#include "toolkit2d/tk2d.h"

namespace tk2dtest {

using testsupport::Bytes;
using testsupport::chunk;
using testsupport::f32;
using testsupport::le32;

using tk2denv::Batch;
using tk2denv::openRead;
using tk2denv::sameRGBA;
using tk2denv::unpack;
using tk2denv::writeBytes;

class Tk2dTest : public tk2denv::CameraTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openCamera());
        ASSERT_TRUE(Tk2dOpen(camera));
        ASSERT_TRUE(Tk2dDeviceSetMetric(0, 0, 480, 272));
    }

    void TearDown() override {
        Tk2dClose();
        for (size_t i = 0; i < extraCameras.size(); i++) {
            RkCameraDestroy(extraCameras[i]);
            RkFrameDestroy(extraFrames[i]);
        }
        closeCamera();
    }

    RkCamera* extraCamera(RkCameraProjection projection) {
        RkFrame* f = nullptr;
        RkCamera* cam = makeCamera(projection, &f);
        extraCameras.push_back(cam);
        extraFrames.push_back(f);
        return cam;
    }

    void begin() { ASSERT_NE(RkCameraBeginUpdate(camera), nullptr); }
    void end() { RkCameraEndUpdate(camera); }

    // Runs draw() inside a camera update while the kit records, and returns the draws.
    template <typename F>
    std::vector<Batch> capture(F draw) {
        begin();
        RkIm3DCaptureBegin();
        draw();
        RkIm3DCaptureEnd();
        end();
        return tk2denv::capturedBatches();
    }

private:
    std::vector<RkCamera*> extraCameras;
    std::vector<RkFrame*> extraFrames;
};

}  // namespace tk2dtest
