// Rendering kit: particle tanks.
//
// A particle tank is an atomic that draws many particles in one call: per
// active particle a quad of the constant size, centred on the particle's
// world position and parallel to the image plane, turned by the constant
// 2D rotation and then by the constant matrix about the view axis.
// Corners go top-left, bottom-left, bottom-right, top-right (counter-
// clockwise on the screen); the top-left corner gets (u0, v0), the
// bottom-right one (u1, v1). Colour = particle colour x texel x material
// colour; blended with the current blend states when vertex alpha is on,
// written as is otherwise; depth states are the current ones. The atomic's
// frame is not used: positions are world positions.
//
// Storage is allocated once at creation (at least one slot, also for a
// tank of 0 particles) and never moves: the records a lock returns stay
// valid, also after the unlock, for the tank's whole life. Locks are
// bookkeeping only: they never refuse and may overlap.
#pragma once

#include "rk/rkcore.h"
#include "rk/rkgeometry.h"
#include "rk/rkmath.h"

// Data flags of RkPTankAtomicCreate and RkPTankAtomicLock.
enum RkPTankDataFlags : RkUInt32 {
    rkPTANKDFLAGPOSITION = 0x00000001,        // RkV3d per particle, stride 12
    rkPTANKDFLAGCOLOR = 0x00000002,           // RkRGBA per particle, stride 4
    rkPTANKDFLAGVTX2TEXCOORDS = 0x00000080,   // u0, v0, u1, v1 per particle, stride 16
    rkPTANKDFLAGCNSMATRIX = 0x00008000,       // one matrix for all particles
    rkPTANKDFLAGCNSVTX2TEXCOORDS = 0x00080000,  // one (u0, v0), (u1, v1) pair for all
};

enum RkPTankLockFlags : RkUInt32 {
    rkPTANKLOCKWRITE = 0x40000000,
    rkPTANKLOCKREAD = 0x80000000,
};

struct RkPTankLockStruct {
    RkUInt8* data;   // first particle's record
    RkInt32 stride;  // bytes from one particle to the next
};

// A tank for maxParticles particles with the data the flags ask for
// (positions always exist); no particle is active, colours are the
// constant colour (opaque white), texture coordinates (0, 0, 1, 1), size
// (1, 1), rotation 0, matrix identity, vertex alpha off, a white material
// without texture. Null when maxParticles < 0 or memory runs out.
RkAtomic* RkPTankAtomicCreate(RkInt32 maxParticles, RkUInt32 dataFlags, RkUInt32 platformFlags);
// Frees the tank and its storage; tanks are destroyed only this way.
RkBool RkPTankAtomicDestroy(RkAtomic* tank);
// True when the atomic is a live particle tank.
RkBool RkPTankAtomicIsPTank(const RkAtomic* atomic);

// Fills *record for one kind of data (dataFlag one of position, colour,
// per-particle texture coordinates); false, with data null, when the tank
// has no such data or the atomic is not a tank.
RkBool RkPTankAtomicLock(RkAtomic* tank, RkPTankLockStruct* record, RkUInt32 dataFlag, RkUInt32 access);
void RkPTankAtomicUnlock(RkAtomic* tank);
// Number of locks taken and not yet released (for tests).
RkInt32 RkPTankAtomicGetLockDepth(const RkAtomic* tank);

RkUInt32 RkPTankAtomicGetDataFlags(const RkAtomic* tank);
RkInt32 RkPTankAtomicGetMaximumParticlesCount(const RkAtomic* tank);
// Clamped to 0 .. maximum.
void RkPTankAtomicSetActiveParticlesCount(RkAtomic* tank, RkInt32 count);
RkInt32 RkPTankAtomicGetActiveParticlesCount(const RkAtomic* tank);

void RkPTankAtomicSetConstantSize(RkAtomic* tank, const RkV2d* size);
const RkV2d* RkPTankAtomicGetConstantSize(const RkAtomic* tank);
// Colour of every particle of a tank without per-particle colours.
void RkPTankAtomicSetConstantColor(RkAtomic* tank, const RkRGBA* color);
const RkRGBA* RkPTankAtomicGetConstantColor(const RkAtomic* tank);
// Radians, counter-clockwise on the screen.
void RkPTankAtomicSetConstantRotate(RkAtomic* tank, RkReal radians);
RkReal RkPTankAtomicGetConstantRotate(const RkAtomic* tank);
// The matrix itself: change it in place (then RkMatrixUpdate it) or set it.
RkMatrix* RkPTankAtomicGetConstantMatrix(RkAtomic* tank);
void RkPTankAtomicSetConstantMatrix(RkAtomic* tank, const RkMatrix* matrix);
// Two entries: (u0, v0) and (u1, v1).
void RkPTankAtomicSetConstantVtx2TexCoords(RkAtomic* tank, const RkTexCoords* uv);
const RkTexCoords* RkPTankAtomicGetConstantVtx2TexCoords(const RkAtomic* tank);
void RkPTankAtomicSetVertexAlpha(RkAtomic* tank, RkBool enable);
RkBool RkPTankAtomicGetVertexAlpha(const RkAtomic* tank);
// The tank's own material (texture and colour); owned by the tank.
RkMaterial* RkPTankAtomicGetMaterial(const RkAtomic* tank);

// Draws the active particles as RkAtomicRender does (the tank's render
// callback); null outside a camera update.
RkAtomic* RkPTankAtomicRender(RkAtomic* tank);

// Where the points of screen-aligned tanks are set up from tables made for
// the camera: 2 at every count, 1 where a tank's points are many or the
// tables kept (the default), 0 never. The same pixels; for tests.
void RkPTankSetPointTables(RkInt32 mode);
