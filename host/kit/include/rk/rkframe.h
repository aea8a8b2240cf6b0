// Rendering kit: frames (a modelling matrix; no hierarchy).
#pragma once

#include "rk/rkmath.h"

struct RkFrame {
    RkMatrix modelling;  // callers may write it directly
    RkMatrix ltm;        // world matrix, recomputed on read
};

RkFrame* RkFrameCreate();
RkBool RkFrameDestroy(RkFrame* frame);
RkFrame* RkFrameSetIdentity(RkFrame* frame);
RkFrame* RkFrameRotate(RkFrame* frame, const RkV3d* axis, RkReal angleDegrees, RkOpCombineType combine);
RkFrame* RkFrameTranslate(RkFrame* frame, const RkV3d* v, RkOpCombineType combine);
RkFrame* RkFrameScale(RkFrame* frame, const RkV3d* v, RkOpCombineType combine);
RkFrame* RkFrameTransform(RkFrame* frame, const RkMatrix* m, RkOpCombineType combine);
// The modelling matrix (live; writes count).
RkMatrix* RkFrameGetMatrix(RkFrame* frame);
// Brings the world matrix up to date.
RkFrame* RkFrameUpdateObjects(RkFrame* frame);
// The world matrix, recomputed from the modelling matrix.
RkMatrix* RkFrameGetLTM(RkFrame* frame);
