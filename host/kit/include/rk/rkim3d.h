// Rendering kit: immediate-mode drawing with the current camera.
#pragma once

#include "rk/rkcore.h"
#include "rk/rkmath.h"

// 36 bytes, in this order.
struct RkIm3DVertex {
    RkReal u, v;
    RkUInt32 color;          // red in the lowest byte
    RkReal nx, ny, nz;       // never read
    RkReal x, y, z;
};
static_assert(sizeof(RkIm3DVertex) == 36, "RkIm3DVertex layout");

enum RkIm3DTransformFlags {
    rkIM3D_VERTEXUV = 0x1,   // textured with the texture raster state
};

enum RkPrimitiveType {
    rkPRIMTYPENAPRIMTYPE = 0,
    rkPRIMTYPETRILIST = 3,
    rkPRIMTYPETRISTRIP = 4,
};

enum { rkIM3DMAXVERTICES = 1024 };

// Transforms the vertices by `matrix` (null: identity) and the current
// camera. Null when no camera update is in progress, count <= 0 or the
// batch is larger than rkIM3DMAXVERTICES.
RkIm3DVertex* RkIm3DTransform(RkIm3DVertex* vertices, RkInt32 count, const RkMatrix* matrix,
                              RkUInt32 flags);
// RkIm3DTransform of the vertices given to the same transform of the open
// RkIm3DReplay scope in the replay's last scope, which the caller knows to
// be those it would give now, without reading them: TRUE when the replay
// holds what they gave under `matrix` and the camera as it is now; FALSE,
// with nothing done, otherwise (the caller transforms them itself).
RkBool RkIm3DTransformAgain(RkInt32 count, const RkMatrix* matrix, RkUInt32 flags);
// Draws now with the current render states; indices refer to the vertices
// of the last transform.
RkBool RkIm3DRenderIndexedPrimitive(RkPrimitiveType type, const RkUInt16* indices, RkInt32 count);
RkBool RkIm3DEnd();
// The strip of `count` vertices in their order, transformed by `matrix`
// (null: identity) and drawn as RkIm3DTransform, RkIm3DRenderIndexedPrimitive
// of a triangle strip and RkIm3DEnd draw it, with what a batch of a few
// vertices needs done alone. False where those fail; no batch is open after.
RkBool RkIm3DDrawStrip(const RkIm3DVertex* vertices, RkInt32 count, const RkMatrix* matrix, RkUInt32 flags);

// Whether every pixel of the current camera's target stays as it is when
// anything inside the box from `low` to `high` (in the space
// RkIm3DTransform takes with `matrix`) is drawn: TRUE only when the box,
// through `matrix` and the camera's view and projection as they are now,
// lies wholly beyond one edge of the target by a margin, or behind the
// near plane. FALSE when it may not, or no camera update is in progress.
RkBool RkIm3DBoxOutside(const RkV3d* low, const RkV3d* high, const RkMatrix* matrix);
// For tests: FALSE makes RkIm3DBoxOutside answer FALSE (everything drawn),
// and RkIm3DKeepView keep nothing (FALSE).
void RkIm3DSetCulling(RkBool on);

// What RkIm3DBoxOutside reads besides its arguments: the update's view,
// projection, target size and near plane, and whether it tests boxes at all.
struct RkIm3DView {
    RkReal view[16], projection[16];
    RkReal nearZ;
    RkInt32 width, height, testing;
};
// Keeps the view as it is now in `kept`: TRUE when `kept` held it already
// (boxes tested: a box's answer from then holds now), FALSE when it is
// written there now, or boxes are not tested (`testing` 0, nothing kept).
RkBool RkIm3DKeepView(RkIm3DView* kept);
// RkIm3DDrawStrip of the strip unless RkIm3DBoxOutside answers TRUE for the
// box from `low` to `high` (which holds the vertices); FALSE when nothing
// was drawn. No batch is open after.
RkBool RkIm3DDrawStripInBox(const RkIm3DVertex* vertices, RkInt32 count, const RkMatrix* matrix, RkUInt32 flags,
                            const RkV3d* low, const RkV3d* high);
// For tests: FALSE makes RkIm3DDrawStripInBox call the two functions (the
// default works out the matrix's transform once for both).
void RkIm3DShareStripTransform(RkBool on);
// For tests: FALSE draws every strip of RkIm3DDrawStripInBox through its
// set-up; TRUE (the default) fills a screen-aligned textured rectangle of
// four vertices from the columns and rows its x and y gave before.
void RkIm3DRectsByAxis(RkBool on);
