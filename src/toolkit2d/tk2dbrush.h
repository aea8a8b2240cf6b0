// 2D toolkit: brushes (corner colours, texture coordinates, texture, stroke width).
#pragma once

#include "rk/rk.h"

// Six reals: a colour (0..255 per channel) and a texture coordinate.
struct Tk2dShade {
    RkReal red;
    RkReal green;
    RkReal blue;
    RkReal alpha;
    RkReal u;
    RkReal v;
};

// Corners: c0/uv0 bottom-left, c1 bottom-right, c2 top-right, c3 top-left.
struct Tk2dBrush {
    // [0] c3, [1] c2 - c3, [2] c0, [3] c1 - c0
    Tk2dShade shade[4];
    RkRGBA flat;              // colour of shade[0], used when the colours do not vary
    RkUInt32 flags;
    RkTexture* texture;       // one reference held
    RkMaterial* material;     // cached for shape geometry; one reference held
    RkReal halfWidth;         // half the width of a stroke
    RkInt32 refCount;
};

enum {
    tk2dBRUSHCHUNK = 0x1A2,
    tk2dBRUSHCOLORVARY = 1,   // the four colours are not all equal
    tk2dBRUSHTEXTURED = 2,    // textured, or the texture coordinates vary
    tk2dBRUSHRECORDSIZE = 112,
};

Tk2dBrush* Tk2dBrushCreate();
RkBool Tk2dBrushDestroy(Tk2dBrush* brush);
Tk2dBrush* Tk2dBrushSetRGBA(Tk2dBrush* brush, const RkRGBA* c0, const RkRGBA* c1, const RkRGBA* c2,
                            const RkRGBA* c3);
Tk2dBrush* Tk2dBrushSetUV(Tk2dBrush* brush, const RkV2d* uv0, const RkV2d* uv1, const RkV2d* uv2,
                          const RkV2d* uv3);
Tk2dBrush* Tk2dBrushSetTexture(Tk2dBrush* brush, RkTexture* texture);
RkBool Tk2dBrushSetFreeListCreateParams(RkInt32 entriesPerBlock, RkInt32 blocksInAdvance);

namespace tk2d {
// Colour transform: the sources are RGBA quadruples for records 2, 3, 1 and 0
// (usually saved copies of the brush's own records). Each corner colour becomes
// colour * mult + offset, clamped to 0..255, and the difference records are rebuilt.
Tk2dBrush* _tk2dBrushTransformRGBARealDirect(Tk2dBrush* brush, const RkRGBAReal* colour2,
                                             const RkRGBAReal* colour3, const RkRGBAReal* colour1,
                                             const RkRGBAReal* colour0, const RkRGBAReal* mult,
                                             const RkRGBAReal* offset);
// Whether that transform, of the brush's own records, would leave every
// one of them and the flat colour as they are, to the bit: one colour on
// all corners within 0..255, mult 1 and offset 0.
bool _tk2dBrushTransformKeeps(const Tk2dBrush* brush, const RkRGBAReal* mult, const RkRGBAReal* offset);
}  // namespace tk2d

// Streams: the caller has found the 0x1A2 chunk.
Tk2dBrush* Tk2dBrushStreamRead(RkStream* stream);
namespace tk2d {
Tk2dBrush* _tk2dBrushStreamReadTo(Tk2dBrush* brush, RkStream* stream);
}  // namespace tk2d
const Tk2dBrush* Tk2dBrushStreamWrite(const Tk2dBrush* brush, RkStream* stream);
// Bytes the brush takes in a stream, its chunk header included.
RkInt32 Tk2dBrushStreamGetSize(const Tk2dBrush* brush);

namespace tk2d {
// Module
RkBool _tk2dBrushOpen();
RkBool _tk2dBrushClose();
}  // namespace tk2d

namespace tk2d {
// Colour of a brush at (tx, ty) of its painted box (0..1 each), per channel.
void _tk2dBrushInterpolate(const Tk2dBrush* brush, RkReal tx, RkReal ty, Tk2dShade* out);
}  // namespace tk2d
