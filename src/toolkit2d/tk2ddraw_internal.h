// 2D toolkit: helpers shared by fills and strokes.
#pragma once

#include "toolkit2d/tk2dbrush.h"
#include "toolkit2d/tk2dglobals.h"
#include "toolkit2d/tk2dpath.h"

// Texture raster, filter and common address mode of the brush's texture, or
// no raster for an untextured brush.
void tk2dSetTextureStates(const Tk2dBrush* brush);
// The same for a brush's texture (null: untextured).
void tk2dSetTextureStatesOf(RkTexture* texture);
// Draws the first count vertices of the shared buffer as one strip.
void tk2dDrawStrip(RkInt32 count, const RkMatrix* matrix, const Tk2dBrush* brush);
// The same for a brush of that texture (null: untextured).
void tk2dDrawStripOf(RkInt32 count, const RkMatrix* matrix, const RkTexture* texture);
// The same for count vertices of anywhere else.
void tk2dDrawStripFrom(const RkIm3DVertex* vertices, RkInt32 count, const RkMatrix* matrix, const RkTexture* texture);
// The flags the strips of a texture (or none) are drawn with.
RkUInt32 tk2dStripFlags(const RkTexture* texture);
// A channel truncated to an integer, its low 8 bits.
RkUInt32 tk2dLowByte(RkReal value);
// A channel truncated to an integer byte, clamped to 0..255.
RkUInt8 tk2dClampByte(RkReal value);
RkUInt32 tk2dPackShade(const Tk2dShade& shade);
RkUInt32 tk2dPackRGBA(const RkRGBA& colour);
// The brush's cached material (created on first use) with one more reference
// for the caller; null when none can be made.
RkMaterial* tk2dBrushAcquireMaterial(Tk2dBrush* brush);
// The first sub-path of a ring whose last one is `ring`.
inline Tk2dPath* tk2dRingFirst(Tk2dPath* ring) {
    return ring->next ? ring->next : ring;
}
