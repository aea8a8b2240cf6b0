// 2D toolkit: brushes and their stream record.
#include "toolkit2d/tk2dbrush.h"

#include <cmath>
#include <cstring>

#include "toolkit2d/tk2dglobals.h"

using namespace tk2d;

namespace {

RkInt32 brushEntriesPerBlock = 8;
RkInt32 brushBlocksInAdvance = 1;

bool sameColour(const Tk2dShade& a, const Tk2dShade& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

bool zeroColour(const Tk2dShade& a) {
    return a.red == 0.0f && a.green == 0.0f && a.blue == 0.0f && a.alpha == 0.0f;
}

// Shades 0 and 2 hold the colour at the start of two opposite edges, shades 1 and 3 the difference
// along them. The colour is constant when both differences are zero and both starts agree, alpha
// included.
void updateColourVary(Tk2dBrush* brush) {
    const Tk2dShade* s = brush->shade;
    bool flat = zeroColour(s[1]) && zeroColour(s[3]) && sameColour(s[0], s[2]);
    if (flat) {
        brush->flags &= ~static_cast<RkUInt32>(tk2dBRUSHCOLORVARY);
    } else {
        brush->flags |= tk2dBRUSHCOLORVARY;
    }
}

// Truncates a channel to an integer byte; values outside 0..255 are clamped.
RkUInt8 truncByte(RkReal value) {
    // Written as a negation so that a value that is not a number also gives 0 and never reaches
    // the integer cast.
    if (!(value > 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    return static_cast<RkUInt8>(static_cast<RkInt32>(value));
}

// Takes the start of the first edge only, so with varying colours this is the colour of one
// corner.
void updateFlat(Tk2dBrush* brush) {
    brush->flat.red = truncByte(brush->shade[0].red);
    brush->flat.green = truncByte(brush->shade[0].green);
    brush->flat.blue = truncByte(brush->shade[0].blue);
    brush->flat.alpha = truncByte(brush->shade[0].alpha);
}

// Leaves u and v alone, so colours and texture coordinates can be set in either order.
void setColour(Tk2dShade* s, RkReal r, RkReal g, RkReal b, RkReal a) {
    s->red = r;
    s->green = g;
    s->blue = b;
    s->alpha = a;
}

// Keeps fractions, unlike truncByte. A negative zero comes out as +0, which
// _tk2dBrushTransformKeeps relies on when it compares bits.
RkReal clampChannel(RkReal value) {
    if (value > 255.0f) return 255.0f;
    if (value <= 0.0f) return 0.0f;
    return value;
}

bool isPowerOfTwo(RkInt32 n) {
    // n & (n - 1) clears the lowest set bit: 8 & 7 is 0, but 6 & 5 is 4. Zero would pass that
    // test, so it is excluded first.
    return n > 0 && (n & (n - 1)) == 0;
}

}  // namespace

// The values are read by _tk2dBrushOpen alone, so a change does nothing to a free list that
// already exists.
RkBool Tk2dBrushSetFreeListCreateParams(RkInt32 entriesPerBlock, RkInt32 blocksInAdvance) {
    brushEntriesPerBlock = entriesPerBlock;
    brushBlocksInAdvance = blocksInAdvance;
    return TRUE;
}

Tk2dBrush* Tk2dBrushCreate() {
    // There is no free list before _tk2dBrushOpen or after _tk2dBrushClose, and then no brush can
    // be made.
    if (!tk2dGlobals.brushFreeList) return nullptr;
    auto* brush = static_cast<Tk2dBrush*>(RkFreeListAlloc(tk2dGlobals.brushFreeList, tk2dPLUGINID));
    if (!brush) return nullptr;
    // Has to come before the setters: they change single bits of the flags, and
    // Tk2dBrushSetTexture releases whatever texture pointer it finds.
    std::memset(brush, 0, sizeof *brush);
    const RkRGBA white = {255, 255, 255, 255};
    const RkV2d zero = {0.0f, 0.0f};
    Tk2dBrushSetRGBA(brush, &white, &white, &white, &white);
    Tk2dBrushSetUV(brush, &zero, &zero, &zero, &zero);
    Tk2dBrushSetTexture(brush, nullptr);
    brush->halfWidth = 0.5f;
    brush->refCount = 1;
    return brush;
}

// Returns TRUE only when the last reference goes. With a count of 2, the first call leaves 1 and
// returns FALSE, and the second releases texture and material and gives the brush back.
RkBool Tk2dBrushDestroy(Tk2dBrush* brush) {
    if (!brush) return FALSE;
    if (--brush->refCount > 0) return FALSE;
    if (brush->texture) RkTextureDestroy(brush->texture);
    if (brush->material) RkMaterialDestroy(brush->material);
    brush->texture = nullptr;
    brush->material = nullptr;
    RkFreeListFree(tk2dGlobals.brushFreeList, brush);
    return TRUE;
}

Tk2dBrush* Tk2dBrushSetRGBA(Tk2dBrush* brush, const RkRGBA* c0, const RkRGBA* c1, const RkRGBA* c2,
                            const RkRGBA* c3) {
    if (!brush || !c0 || !c1 || !c2 || !c3) return nullptr;
    Tk2dShade* s = brush->shade;
    // The first edge runs from c3 to c2, the second from c0 to c1. With red 200 in c3 and 50 in
    // c2, shade 0 holds 200 and shade 1 holds -150.
    setColour(&s[0], c3->red, c3->green, c3->blue, c3->alpha);
    setColour(&s[1], RkReal(c2->red) - c3->red, RkReal(c2->green) - c3->green, RkReal(c2->blue) - c3->blue,
              RkReal(c2->alpha) - c3->alpha);
    setColour(&s[2], c0->red, c0->green, c0->blue, c0->alpha);
    setColour(&s[3], RkReal(c1->red) - c0->red, RkReal(c1->green) - c0->green, RkReal(c1->blue) - c0->blue,
              RkReal(c1->alpha) - c0->alpha);
    // The corner's bytes are already what updateFlat would work out from shade 0.
    brush->flat = *c3;
    updateColourVary(brush);
    return brush;
}

Tk2dBrush* Tk2dBrushSetUV(Tk2dBrush* brush, const RkV2d* uv0, const RkV2d* uv1, const RkV2d* uv2,
                          const RkV2d* uv3) {
    if (!brush || !uv0 || !uv1 || !uv2 || !uv3) return nullptr;
    Tk2dShade* s = brush->shade;
    s[0].u = uv3->x;
    s[0].v = uv3->y;
    s[1].u = uv2->x - uv3->x;
    s[1].v = uv2->y - uv3->y;
    s[2].u = uv0->x;
    s[2].v = uv0->y;
    s[3].u = uv1->x - uv0->x;
    s[3].v = uv1->y - uv0->y;
    // Decided by the differences along the edges alone. Tk2dBrushSetTexture writes the same flag,
    // so the later of the two calls settles it.
    if (s[1].u != 0.0f || s[1].v != 0.0f || s[3].u != 0.0f || s[3].v != 0.0f) {
        brush->flags |= tk2dBRUSHTEXTURED;
    } else {
        brush->flags &= ~static_cast<RkUInt32>(tk2dBRUSHTEXTURED);
    }
    return brush;
}

Tk2dBrush* Tk2dBrushSetTexture(Tk2dBrush* brush, RkTexture* texture) {
    if (!brush) return nullptr;
    if (texture) {
        brush->flags |= tk2dBRUSHTEXTURED;
        // The new reference is taken before the old one is released, so setting the texture the
        // brush already holds cannot free it in between.
        RkTextureAddRef(texture);
    } else {
        brush->flags &= ~static_cast<RkUInt32>(tk2dBRUSHTEXTURED);
    }
    if (brush->texture) RkTextureDestroy(brush->texture);
    brush->texture = texture;
    return brush;
}

// colour0 and colour2 are the edge starts, colour1 and colour3 the differences along them; mind
// that the parameters come in the order 2, 3, 1, 0. Every input is read before the brush is
// written, so they may point into its own shades.
Tk2dBrush* tk2d::_tk2dBrushTransformRGBARealDirect(Tk2dBrush* brush, const RkRGBAReal* colour2,
                                             const RkRGBAReal* colour3, const RkRGBAReal* colour1,
                                             const RkRGBAReal* colour0, const RkRGBAReal* mult,
                                             const RkRGBAReal* offset) {
    if (!brush || !colour0 || !colour1 || !colour2 || !colour3 || !mult || !offset) return nullptr;
    // The records hold origins and differences: transform the corners they
    // stand for, then rebuild the differences.
    const RkRGBAReal* src[4] = {colour0, colour1, colour2, colour3};
    RkReal corner[4][4];  // c3, c2, c0, c1
    const RkReal m[4] = {mult->red, mult->green, mult->blue, mult->alpha};
    const RkReal o[4] = {offset->red, offset->green, offset->blue, offset->alpha};
    for (int ch = 0; ch < 4; ch++) {
        // Indexing from red relies on red, green, blue and alpha lying side by side in that order.
        const RkReal* r0 = &src[0]->red;
        const RkReal* r1 = &src[1]->red;
        const RkReal* r2 = &src[2]->red;
        const RkReal* r3 = &src[3]->red;
        RkReal c3 = r0[ch];
        RkReal c2 = r0[ch] + r1[ch];
        RkReal c0 = r2[ch];
        RkReal c1 = r2[ch] + r3[ch];
        // Corners are clamped before the differences are taken. Start 200 and difference 50 with
        // factor 2 give 400 and 500, both clamped to 255, so the new difference is 0 and not 100.
        corner[0][ch] = clampChannel(c3 * m[ch] + o[ch]);
        corner[1][ch] = clampChannel(c2 * m[ch] + o[ch]);
        corner[2][ch] = clampChannel(c0 * m[ch] + o[ch]);
        corner[3][ch] = clampChannel(c1 * m[ch] + o[ch]);
    }
    Tk2dShade* s = brush->shade;
    setColour(&s[0], corner[0][0], corner[0][1], corner[0][2], corner[0][3]);
    setColour(&s[1], corner[1][0] - corner[0][0], corner[1][1] - corner[0][1], corner[1][2] - corner[0][2],
              corner[1][3] - corner[0][3]);
    setColour(&s[2], corner[2][0], corner[2][1], corner[2][2], corner[2][3]);
    setColour(&s[3], corner[3][0] - corner[2][0], corner[3][1] - corner[2][1], corner[3][2] - corner[2][2],
              corner[3][3] - corner[2][3]);
    updateFlat(brush);
    return brush;
}

// Tells whether transforming the brush's own colours would leave shades and flat colour the same
// to the bit, so that the work can be skipped. False can also mean just that the colours vary. The
// pointers must not be null.
bool tk2d::_tk2dBrushTransformKeeps(const Tk2dBrush* brush, const RkRGBAReal* mult, const RkRGBAReal* offset) {
    const RkReal m[4] = {mult->red, mult->green, mult->blue, mult->alpha};
    const RkReal o[4] = {offset->red, offset->green, offset->blue, offset->alpha};
    const Tk2dShade* s = brush->shade;
    const RkReal* c0 = &s[0].red;
    const RkReal* d1 = &s[1].red;
    const RkReal* c2 = &s[2].red;
    const RkReal* d3 = &s[3].red;
    // Compared as bits because -0 equals 0 as a number, yet the transform would store a different
    // word.
    auto bits = [](RkReal v) {
        RkUInt32 b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    const RkUInt8 flat[4] = {brush->flat.red, brush->flat.green, brush->flat.blue, brush->flat.alpha};
    for (int ch = 0; ch < 4; ch++) {
        if (m[ch] != 1.0f || bits(o[ch]) != 0) return false;
        // Differences of +0: the corners rebuilt are the origins; origins
        // of +0 or in (0, 255]: clamped to themselves.
        if (bits(d1[ch]) != 0 || bits(d3[ch]) != 0 || bits(c0[ch]) != bits(c2[ch])) return false;
        if (!(bits(c0[ch]) == 0 || (c0[ch] > 0.0f && c0[ch] <= 255.0f))) return false;
        // The transform also rewrites the flat colour, so that has to match already.
        if (flat[ch] != truncByte(c0[ch])) return false;
    }
    return true;
}

// Blends along both edges by tx, then between them by ty: 0 gives the c0 to c1 edge, 1 the c3 to
// c2 edge. With starts 0 and 200, differences 100 and -100, tx 0.5 and ty 0.25, lower is 50, upper
// 150 and the result 75. Values outside 0..1 extrapolate.
void tk2d::_tk2dBrushInterpolate(const Tk2dBrush* brush, RkReal tx, RkReal ty, Tk2dShade* out) {
    const RkReal* r0 = &brush->shade[0].red;
    const RkReal* r1 = &brush->shade[1].red;
    const RkReal* r2 = &brush->shade[2].red;
    const RkReal* r3 = &brush->shade[3].red;
    RkReal* o = &out->red;
    // Six reals per shade: the four colour channels and u, v.
    for (int i = 0; i < 6; i++) {
        RkReal lower = r2[i] + tx * r3[i];
        RkReal upper = r0[i] + tx * r1[i];
        o[i] = lower + (upper - lower) * ty;
    }
}

// ---------------------------------------------------------------- streams

Tk2dBrush* tk2d::_tk2dBrushStreamReadTo(Tk2dBrush* brush, RkStream* stream) {
    if (!brush || !stream) return nullptr;
    RkInt32 version;
    RkReal records[24];
    RkInt32 tail[3];  // flags, half-width, has texture
    // The stream must already stand behind the brush chunk's header. The order here has to stay
    // that of Tk2dBrushStreamWrite: version, 24 reals, then three words.
    if (!RkStreamReadInt32(stream, &version, sizeof version) ||
        !RkStreamReadReal(stream, records, sizeof records) || !RkStreamReadInt32(stream, tail, sizeof tail)) {
        return nullptr;
    }
    // Up to here the brush is untouched; a failure further down leaves it partly overwritten.
    if (version != 1) return nullptr;
    std::memcpy(brush->shade, records, sizeof records);
    updateFlat(brush);
    brush->flags = static_cast<RkUInt32>(tail[0]);
    // Runs after the stored flags are taken over, so the colour flag follows the shades just read
    // and not the stored bit.
    updateColourVary(brush);
    // The word was written as a real but read with the integers, so its bits are copied back
    // without a conversion.
    std::memcpy(&brush->halfWidth, &tail[1], sizeof brush->halfWidth);
    if (tail[2] != 0) {
        if (!RkStreamFindChunk(stream, rkID_TEXTURE, nullptr, nullptr)) return nullptr;
        RkTexture* texture = RkTextureStreamRead(stream);
        if (texture) {
            RkRaster* raster = RkTextureGetRaster(texture);
            // A raster with a side that is no power of two is clamped instead of repeated: for
            // 272, 272 & 271 is 256, not 0.
            if (raster && (!isPowerOfTwo(RkRasterGetWidth(raster)) || !isPowerOfTwo(RkRasterGetHeight(raster)))) {
                RkTextureSetAddressingU(texture, rkTEXTUREADDRESSCLAMP);
                RkTextureSetAddressingV(texture, rkTEXTUREADDRESSCLAMP);
            }
        }
        // The read's reference becomes the brush's.
        if (brush->texture) RkTextureDestroy(brush->texture);
        brush->texture = texture;
        brush->flags |= tk2dBRUSHTEXTURED;
    }
    return brush;
}

Tk2dBrush* Tk2dBrushStreamRead(RkStream* stream) {
    Tk2dBrush* brush = Tk2dBrushCreate();
    if (!brush) return nullptr;
    if (!_tk2dBrushStreamReadTo(brush, stream)) {
        // The new brush has one reference, so this gives it back along with anything it already
        // holds.
        Tk2dBrushDestroy(brush);
        return nullptr;
    }
    return brush;
}

RkInt32 Tk2dBrushStreamGetSize(const Tk2dBrush* brush) {
    if (!brush) return 0;
    RkInt32 size = static_cast<RkInt32>(rkCHUNKHEADERSIZE) + tk2dBRUSHRECORDSIZE;
    // The texture follows as a chunk of its own, so its header is counted as well.
    if (brush->texture) size += rkCHUNKHEADERSIZE + static_cast<RkInt32>(RkTextureStreamGetSize(brush->texture));
    return size;
}

const Tk2dBrush* Tk2dBrushStreamWrite(const Tk2dBrush* brush, RkStream* stream) {
    if (!brush || !stream) return nullptr;
    // The size counts the brush's own header, which the payload length in that header must not
    // include.
    RkInt32 payload = Tk2dBrushStreamGetSize(brush) - static_cast<RkInt32>(rkCHUNKHEADERSIZE);
    if (!rk::_rkStreamWriteVersionedChunkHeader(stream, tk2dBRUSHCHUNK, payload, tk2dSTREAMVERSION, tk2dSTREAMBUILD)) {
        return nullptr;
    }
    RkInt32 version = 1;
    RkReal records[24];
    std::memcpy(records, brush->shade, sizeof records);
    RkInt32 flags = static_cast<RkInt32>(brush->flags);
    RkInt32 hasTexture = brush->texture ? 1 : 0;
    // A failure part way leaves what was already written in the stream.
    if (!RkStreamWriteInt32(stream, &version, sizeof version) ||
        !RkStreamWriteReal(stream, records, sizeof records) || !RkStreamWriteInt32(stream, &flags, sizeof flags) ||
        !RkStreamWriteReal(stream, &brush->halfWidth, sizeof brush->halfWidth) ||
        !RkStreamWriteInt32(stream, &hasTexture, sizeof hasTexture)) {
        return nullptr;
    }
    if (brush->texture && !RkTextureStreamWrite(brush->texture, stream)) return nullptr;
    return brush;
}

// ---------------------------------------------------------------- module

RkBool tk2d::_tk2dBrushOpen() {
    tk2dGlobals.vertexBuffer = static_cast<RkIm3DVertex*>(
        RkCalloc(tk2dVERTEXBUFFERSIZE, sizeof(RkIm3DVertex), tk2dPLUGINID));
    tk2dGlobals.brushFreeList = RkFreeListCreateAndPreallocateSpace(
        sizeof(Tk2dBrush), brushEntriesPerBlock, 16, brushBlocksInAdvance, nullptr, tk2dPLUGINID);
    return TRUE;
}

// Brushes have to be destroyed before this, since Tk2dBrushDestroy hands their memory to the free
// list released here.
RkBool tk2d::_tk2dBrushClose() {
    if (tk2dGlobals.brushFreeList) RkFreeListDestroy(tk2dGlobals.brushFreeList);
    tk2dGlobals.brushFreeList = nullptr;
    RkFree(tk2dGlobals.vertexBuffer);
    tk2dGlobals.vertexBuffer = nullptr;
    return TRUE;
}
