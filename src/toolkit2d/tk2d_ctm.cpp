// 2D toolkit: the transform stack and the matrices built from it.
#include "toolkit2d/tk2dglobals.h"

using namespace tk2d;

namespace {

// Grows the stack by one level holding a copy of the previous top.
bool pushLevel() {
    Tk2dGlobals& g = tk2dGlobals;
    if (g.top >= tk2dCTMDEPTH - 1) return false;
    RkMatrix*& slot = g.stack[g.top + 1];
    if (!slot) {
        slot = RkMatrixCreate();
        if (!slot) return false;
    }
    RkMatrixCopy(slot, g.stack[g.top]);
    g.top++;
    return true;
}

}  // namespace

RkBool Tk2dCTMPush() {
    return pushLevel() ? TRUE : FALSE;
}

RkBool Tk2dCTMPop() {
    Tk2dGlobals& g = tk2dGlobals;
    if (g.top <= 0) return FALSE;
    g.top--;
    _tk2dInvalidateCTM();
    return TRUE;
}

RkBool Tk2dCTMSetIdentity() {
    RkMatrixSetIdentity(tk2dGlobals.stack[tk2dGlobals.top]);
    _tk2dInvalidateCTM();
    return TRUE;
}

RkBool Tk2dCTMScale(RkReal x, RkReal y) {
    RkV3d v = {x, y, 1.0f};
    RkMatrixScale(tk2dGlobals.stack[tk2dGlobals.top], &v, rkCOMBINEPRECONCAT);
    _tk2dInvalidateCTM();
    return TRUE;
}

RkBool Tk2dCTMTranslate(RkReal x, RkReal y) {
    RkV3d v = {x, y, 0.0f};
    RkMatrixTranslate(tk2dGlobals.stack[tk2dGlobals.top], &v, rkCOMBINEPRECONCAT);
    _tk2dInvalidateCTM();
    return TRUE;
}

RkBool Tk2dCTMRotate(RkReal angle) {
    RkV3d axis = {0.0f, 0.0f, 1.0f};
    RkMatrixRotate(tk2dGlobals.stack[tk2dGlobals.top], &axis, angle, rkCOMBINEPRECONCAT);
    _tk2dInvalidateCTM();
    return TRUE;
}

RkBool tk2d::_tk2dCTMPush(const RkMatrix* matrix) {
    Tk2dGlobals& g = tk2dGlobals;
    _tk2dInvalidateCTM();
    if (!pushLevel()) return FALSE;
    if (matrix) RkMatrixMultiply(g.stack[g.top], matrix, g.stack[g.top - 1]);
    return TRUE;
}

RkBool tk2d::_tk2dCTMSet(const RkMatrix* matrix) {
    Tk2dGlobals& g = tk2dGlobals;
    _tk2dInvalidateCTM();
    if (!pushLevel()) return FALSE;
    if (matrix) RkMatrixCopy(g.stack[g.top], matrix);
    return TRUE;
}

RkMatrix* tk2d::_tk2dCTMGetDirect() {
    return tk2dGlobals.stack[tk2dGlobals.top];
}

RkMatrix* tk2d::_tk2dCTMGet() {
    Tk2dGlobals& g = tk2dGlobals;
    if (!g.ctmValid) {
        RkReal d = _tk2dEffectiveDepth();
        RkReal s = g.viewWidth < g.viewHeight ? g.viewWidth : g.viewHeight;
        RkV3d depth = {d, d, 1.0f};
        RkV3d unit = {-s, s, 1.0f};
        RkV3d corner = {g.viewWidth * d / 2.0f, -g.viewHeight * d / 2.0f, 0.0f};
        RkMatrixMultiply(&g.ctm, g.stack[g.top], &g.deviceMatrix);
        RkMatrixScale(&g.ctm, &depth, rkCOMBINEPOSTCONCAT);
        RkMatrixScale(&g.ctm, &unit, rkCOMBINEPOSTCONCAT);
        RkMatrixTranslate(&g.ctm, &corner, rkCOMBINEPOSTCONCAT);
        g.ctmInverseValid = FALSE;  // inverted when first asked for
        g.ctmValid = TRUE;
    }
    RkFrame* frame = g.camera ? RkCameraGetFrame(g.camera) : nullptr;
    if (frame) {
        RkMatrixMultiply(&g.drawMatrix, &g.ctm, RkFrameGetLTM(frame));
    } else {
        RkMatrixCopy(&g.drawMatrix, &g.ctm);
    }
    return &g.drawMatrix;
}

RkMatrix* tk2d::_tk2dCTMGetInverse() {
    Tk2dGlobals& g = tk2dGlobals;
    _tk2dCTMGet();
    if (!g.ctmInverseValid) {
        g.ctmInvertible = RkMatrixInvert(&g.ctmInverse, &g.ctm) ? TRUE : FALSE;
        g.ctmInverseValid = TRUE;
    }
    return g.ctmInvertible ? &g.ctmInverse : nullptr;
}

RkInt32 tk2d::_tk2dCTMGetWinding() {
    const RkMatrix* m = _tk2dCTMGet();
    RkReal det = m->right.x * m->up.y - m->right.y * m->up.x;
    return det < 0.0f ? 1 : 0;
}

RkV2d* RkV2dInvertTransform(RkV2d* point) {
    if (!point) return nullptr;
    RkMatrix inverse;
    if (!RkMatrixInvert(&inverse, _tk2dCTMGetDirect())) return point;
    RkV3d p = {point->x, point->y, 0.0f};
    RkV3dTransformPoint(&p, &p, &inverse);
    point->x = p.x;
    point->y = p.y;
    return point;
}

RkBool tk2d::_tk2dCTMOpen() {
    Tk2dGlobals& g = tk2dGlobals;
    g.top = 0;
    g.stack[0] = RkMatrixCreate();
    for (RkInt32 i = 1; i < tk2dCTMDEPTH; i++) g.stack[i] = nullptr;
    if (g.stack[0]) Tk2dCTMSetIdentity();
    Tk2dDeviceSetFlat(0.5f);
    Tk2dDeviceSetLayerDepth(1.0f);
    g.subdivisionLimit = 7;
    RkMatrixSetIdentity(&g.deviceMatrix);
    for (RkInt32 i = 0; i < 256; i++) g.indexTable[i] = static_cast<RkUInt16>(i);
    g.camera = nullptr;
    g.metric[0] = 0.0f;
    g.metric[1] = 0.0f;
    g.metric[2] = 1.0f;
    g.metric[3] = 1.0f;
    g.triScratch = nullptr;
    g.triScratchSize = 0;
    _tk2dInvalidateCTM();
    return g.stack[0] ? TRUE : FALSE;
}

RkBool tk2d::_tk2dCTMClose() {
    Tk2dGlobals& g = tk2dGlobals;
    for (RkInt32 i = 0; i < tk2dCTMDEPTH; i++) {
        if (g.stack[i]) RkMatrixDestroy(g.stack[i]);
        g.stack[i] = nullptr;
    }
    g.top = 0;
    RkFree(g.triScratch);
    g.triScratch = nullptr;
    g.triScratchSize = 0;
    return TRUE;
}
