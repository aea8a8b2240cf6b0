// Rendering kit: recording of immediate-mode draws, for tests.
#pragma once

#include "rk/rkcore.h"
#include "rk/rkim3d.h"
#include "rk/rkmath.h"

struct RkRaster;

// One RkIm3DRenderIndexedPrimitive call.
struct RkIm3DCapture {
    const RkIm3DVertex* vertices;  // as given to RkIm3DTransform (a copy)
    RkInt32 numVertices;
    RkMatrix matrix;               // identity when null was given
    RkBool hadMatrix;
    RkUInt32 flags;
    RkPrimitiveType type;
    const RkUInt16* indices;       // a copy
    RkInt32 numIndices;
    RkRaster* textureRaster;       // render states 1, 2 and 9 at the call
    RkInt32 textureAddress;
    RkInt32 textureFilter;
};

// Starts recording (forgetting earlier records).
void RkIm3DCaptureBegin();
// Stops recording; the records stay readable until the next Begin.
void RkIm3DCaptureEnd();
RkInt32 RkIm3DCaptureGetCount();
const RkIm3DCapture* RkIm3DCaptureGet(RkInt32 index);
