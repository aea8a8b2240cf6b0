// Rendering kit: frames. No hierarchy: the world matrix is the modelling matrix.
#include "rk/rkframe.h"

#include <cstdlib>
#include <cstring>

RkFrame* RkFrameCreate() {
    RkFrame* frame = static_cast<RkFrame*>(std::malloc(sizeof(RkFrame)));
    if (!frame) return nullptr;
    RkMatrixSetIdentity(&frame->modelling);
    RkMatrixSetIdentity(&frame->ltm);
    return frame;
}

RkBool RkFrameDestroy(RkFrame* frame) {
    if (!frame) return FALSE;
    std::free(frame);
    return TRUE;
}

RkFrame* RkFrameSetIdentity(RkFrame* frame) {
    if (!frame) return nullptr;
    RkMatrixSetIdentity(&frame->modelling);
    return frame;
}

RkFrame* RkFrameRotate(RkFrame* frame, const RkV3d* axis, RkReal angle, RkOpCombineType combine) {
    if (!frame || !RkMatrixRotate(&frame->modelling, axis, angle, combine)) return nullptr;
    return frame;
}

RkFrame* RkFrameTranslate(RkFrame* frame, const RkV3d* v, RkOpCombineType combine) {
    if (!frame || !RkMatrixTranslate(&frame->modelling, v, combine)) return nullptr;
    return frame;
}

RkFrame* RkFrameScale(RkFrame* frame, const RkV3d* v, RkOpCombineType combine) {
    if (!frame || !RkMatrixScale(&frame->modelling, v, combine)) return nullptr;
    return frame;
}

RkFrame* RkFrameTransform(RkFrame* frame, const RkMatrix* m, RkOpCombineType combine) {
    if (!frame || !RkMatrixTransform(&frame->modelling, m, combine)) return nullptr;
    return frame;
}

RkMatrix* RkFrameGetMatrix(RkFrame* frame) { return frame ? &frame->modelling : nullptr; }

RkFrame* RkFrameUpdateObjects(RkFrame* frame) {
    if (!frame) return nullptr;
    std::memcpy(&frame->ltm, &frame->modelling, sizeof(RkMatrix));
    return frame;
}

RkMatrix* RkFrameGetLTM(RkFrame* frame) {
    if (!frame) return nullptr;
    RkFrameUpdateObjects(frame);
    return &frame->ltm;
}
