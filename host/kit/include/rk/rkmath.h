// Rendering kit: vectors and matrices.
//
// Matrices use row vectors: p' = x*right + y*up + z*at + pos.
// Angles are in degrees, right-handed.
#pragma once

#include "rk/rkcore.h"

struct RkV2d {
    RkReal x;
    RkReal y;
};

struct RkV3d {
    RkReal x;
    RkReal y;
    RkReal z;
};

// 64 bytes: right, flags word, up, pad, at, pad, pos, pad.
struct RkMatrix {
    RkV3d right;
    RkUInt32 flags;
    RkV3d up;
    RkUInt32 pad1;
    RkV3d at;
    RkUInt32 pad2;
    RkV3d pos;
    RkUInt32 pad3;
};
static_assert(sizeof(RkMatrix) == 64, "RkMatrix layout");

// Matrix flags.
enum RkMatrixType : RkUInt32 {
    rkMATRIXTYPENORMAL = 0x00000001,
    rkMATRIXTYPEORTHOGONAL = 0x00000002,
    rkMATRIXTYPEORTHONORMAL = 0x00000003,
    rkMATRIXTYPEMASK = 0x00000003,
    rkMATRIXINTERNALIDENTITY = 0x00020000,
};

// How a new transform combines with a matrix's current one.
enum RkOpCombineType {
    rkCOMBINEREPLACE = 0,     // the matrix becomes the transform
    rkCOMBINEPRECONCAT = 1,   // the transform acts first, then the old matrix
    rkCOMBINEPOSTCONCAT = 2,  // the old matrix acts first, then the transform
};

// ---------------------------------------------------------------- vectors
RkV2d* RkV2dAssign(RkV2d* out, RkReal x, RkReal y);
RkReal RkV2dLength(const RkV2d* in);
// Returns the length; a zero vector gives 0 and leaves `out` unchanged.
RkReal RkV2dNormalize(RkV2d* out, const RkV2d* in);

RkV3d* RkV3dAssign(RkV3d* out, RkReal x, RkReal y, RkReal z);
RkV3d* RkV3dAdd(RkV3d* out, const RkV3d* a, const RkV3d* b);
RkV3d* RkV3dSub(RkV3d* out, const RkV3d* a, const RkV3d* b);
RkV3d* RkV3dScale(RkV3d* out, const RkV3d* in, RkReal scale);
RkReal RkV3dDotProduct(const RkV3d* a, const RkV3d* b);
RkV3d* RkV3dCrossProduct(RkV3d* out, const RkV3d* a, const RkV3d* b);
RkReal RkV3dLength(const RkV3d* in);
// Returns the length; a zero vector gives 0 and leaves `out` unchanged.
RkReal RkV3dNormalize(RkV3d* out, const RkV3d* in);
// out may equal in. Null arguments give null.
RkV3d* RkV3dTransformPoint(RkV3d* out, const RkV3d* in, const RkMatrix* m);
RkV3d* RkV3dTransformPoints(RkV3d* out, const RkV3d* in, RkInt32 count, const RkMatrix* m);
// Ignores the translation.
RkV3d* RkV3dTransformVector(RkV3d* out, const RkV3d* in, const RkMatrix* m);
RkV3d* RkV3dTransformVectors(RkV3d* out, const RkV3d* in, RkInt32 count, const RkMatrix* m);

// ---------------------------------------------------------------- matrices
// A new identity matrix (flags 0x20003); release with RkMatrixDestroy.
RkMatrix* RkMatrixCreate();
RkBool RkMatrixDestroy(RkMatrix* m);
RkMatrix* RkMatrixSetIdentity(RkMatrix* m);
RkMatrix* RkMatrixCopy(RkMatrix* dst, const RkMatrix* src);
// out = a then b (a acts first). out may alias a or b.
RkMatrix* RkMatrixMultiply(RkMatrix* out, const RkMatrix* a, const RkMatrix* b);
// General affine inverse; null when the matrix is singular.
RkMatrix* RkMatrixInvert(RkMatrix* out, const RkMatrix* in);
RkMatrix* RkMatrixRotate(RkMatrix* m, const RkV3d* axis, RkReal angleDegrees, RkOpCombineType combine);
RkMatrix* RkMatrixScale(RkMatrix* m, const RkV3d* scale, RkOpCombineType combine);
RkMatrix* RkMatrixTranslate(RkMatrix* m, const RkV3d* translation, RkOpCombineType combine);
RkMatrix* RkMatrixTransform(RkMatrix* m, const RkMatrix* transform, RkOpCombineType combine);
// Makes right, up and at unit length and mutually perpendicular (at kept as the
// primary direction); flags become orthonormal. out may equal in.
RkMatrix* RkMatrixOrthoNormalize(RkMatrix* out, const RkMatrix* in);
// Marks the matrix as changed: drops the identity and orthonormal flags.
RkMatrix* RkMatrixUpdate(RkMatrix* m);
RkBool RkMatrixIsIdentity(const RkMatrix* m, RkReal tolerance);

inline RkV3d* RkMatrixGetRight(RkMatrix* m) { return &m->right; }
inline RkV3d* RkMatrixGetUp(RkMatrix* m) { return &m->up; }
inline RkV3d* RkMatrixGetAt(RkMatrix* m) { return &m->at; }
inline RkV3d* RkMatrixGetPos(RkMatrix* m) { return &m->pos; }
