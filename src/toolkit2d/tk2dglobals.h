// 2D toolkit: global state, opening and closing, the device and the transform stack.
#pragma once

#include "rk/rk.h"

struct Tk2dPath;
struct Tk2dTriOutput {
    RkInt32 count;      // indices written
    RkUInt32* indices;  // array being filled
};

enum {
    tk2dPLUGINID = 0x190,
    tk2dCTMDEPTH = 32,
    tk2dVERTEXBUFFERSIZE = 256,
    tk2dBATCHLIMIT = 254,
    tk2dSTREAMVERSION = 0x37002,
    tk2dSTREAMBUILD = 0x65,
};

struct Tk2dGlobals {
    RkUInt16 indexTable[256];             // entry i holds i: index list of every strip

    RkFreeList* brushFreeList;
    RkIm3DVertex* vertexBuffer;           // tk2dVERTEXBUFFERSIZE vertices

    RkFreeList* pathFreeList;
    Tk2dPath* scratchPath;

    RkFreeList* triVertFreeList;
    RkFreeList* triPolyFreeList;
    Tk2dTriOutput triOutput;

    RkMatrix deviceMatrix;                // metric mapping
    RkMatrix* stack[tk2dCTMDEPTH];
    RkInt32 top;

    RkReal viewWidth;                     // W: twice the view window's x
    RkReal viewHeight;                    // H: twice the view window's y
    RkReal rasterWidth;
    RkReal rasterHeight;

    RkMatrix ctm;                         // M: 2D space to camera space
    RkMatrix ctmInverse;
    RkMatrix drawMatrix;                  // 2D space to world, last built
    RkBool ctmValid;
    RkBool ctmInverseValid;               // ctmInverse and ctmInvertible are of the current M
    RkBool ctmInvertible;                 // M could be inverted

    RkUInt32 pipelineFlags;
    RkReal layerDepth;
    RkReal flatness;
    RkReal tolerance;                     // squared flattening tolerance
    RkBool toleranceValid;
    RkInt32 subdivisionLimit;

    RkReal metric[4];                     // x, y, w, h as last set
    RkCamera* camera;

    RkUInt32* triScratch;                 // triangle index scratch
    RkInt32 triScratchSize;
};

extern Tk2dGlobals tk2dGlobals;

// ---------------------------------------------------------------- open, close, device
RkBool Tk2dOpen(RkCamera* camera);
RkBool Tk2dClose();
RkBool Tk2dDeviceSetCamera(RkCamera* camera);
RkCamera* Tk2dDeviceGetCamera();
RkBool Tk2dDeviceSetMetric(RkReal x, RkReal y, RkReal w, RkReal h);
RkBool Tk2dDeviceGetMetric(RkReal* x, RkReal* y, RkReal* w, RkReal* h);
RkBool Tk2dDeviceGetStep(RkV2d* xstep, RkV2d* ystep, RkV2d* origin);
RkBool Tk2dDeviceSetLayerDepth(RkReal depth);
RkBool Tk2dDeviceSetFlat(RkReal flat);
RkBool Tk2dSetPipelineFlags(RkUInt32 flags);
RkBool Tk2dDeviceGetClippath(Tk2dPath* path);
RkBool Tk2dVisible(RkReal x, RkReal y, RkReal w, RkReal h);

namespace tk2d {
// Effective depth: 1 under a parallel camera, else the layer depth.
RkReal _tk2dEffectiveDepth();
// Squared flattening tolerance in the current 2D space (recomputed when stale).
RkReal _tk2dGetTolerance();
// Marks M, its inverse and the tolerance stale.
void _tk2dInvalidateCTM();
// Called after each change of the stack's top level, the device matrix,
// the view's size or the device's camera (Tk2dTransformChanges).
void _tk2dTransformChanged();
}  // namespace tk2d

// A number of the stack's top level, the device matrix, the view's size and
// the device's camera: it changes with every change of them (not of the
// layer depth). The camera's frame has its own (RkFrameChanges).
uint64_t Tk2dTransformChanges();

// ---------------------------------------------------------------- transform stack
RkBool Tk2dCTMPush();
RkBool Tk2dCTMPop();
RkBool Tk2dCTMSetIdentity();
RkBool Tk2dCTMScale(RkReal x, RkReal y);
RkBool Tk2dCTMTranslate(RkReal x, RkReal y);
RkBool Tk2dCTMRotate(RkReal angle);

namespace tk2d {
RkBool _tk2dCTMPush(const RkMatrix* matrix);
RkBool _tk2dCTMSet(const RkMatrix* matrix);
const RkMatrix* _tk2dCTMGetDirect();
// The drawing matrix: M (made again when stale) times the camera's LTM.
RkMatrix* _tk2dCTMGet();
// On (the default): M and the drawing matrix, made from what they were last
// made from but a position, have only their position rows worked out; off:
// every product made whole, the plain way the other is checked against.
void _tk2dCTMReuseRows(RkBool on);
// On (the default): _tk2dCTMDrawKept takes the position rows of a level
// pushed with a matrix from what it worked out before for the matrix's x
// and its y, where the stages keep the axes apart; off: works them out.
void _tk2dCTMByAxis(RkBool on);
// What a push of `matrix` (null: a copy of `level`, as _tk2dCTMSet), then
// _tk2dCTMGet and a pop give: `draw` the drawing matrix, `level` the level
// pushed (the matrix times the level under it), the stack and M as the pop
// leaves them. Only when every product was made before from the rows it is
// made of now, so that position rows alone are worked out; else FALSE and
// nothing changed. `level` null: not wanted (only with a matrix).
RkBool _tk2dCTMDrawKept(const RkMatrix* matrix, RkMatrix* level, RkMatrix* draw);
RkMatrix* _tk2dCTMGetInverse();
RkInt32 _tk2dCTMGetWinding();
}  // namespace tk2d
RkV2d* RkV2dInvertTransform(RkV2d* point);

namespace tk2d {
RkBool _tk2dCTMOpen();
RkBool _tk2dCTMClose();
}  // namespace tk2d
