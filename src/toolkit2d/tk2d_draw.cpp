// 2D toolkit: helpers shared by fills and strokes.
#include <cstdint>

#include "toolkit2d/tk2ddraw_internal.h"

// Turns a brush or texture into render states and draw flags, sends strips to the immediate-mode
// renderer, and packs colours for vertices and materials. The brush forms pass their texture on to
// the texture forms, so both set state and draw in the same way. Setting states and drawing are
// separate steps: states come first, and the draw must name the same texture, since its flags ask
// for texture coordinates only when there is one.
void tk2dSetTextureStates(const Tk2dBrush* brush) { tk2dSetTextureStatesOf(brush->texture); }

void tk2dSetTextureStatesOf(RkTexture* texture) {
    if (texture) {
        RkUInt32 filter = RkTextureGetFilterAddressing(texture) & rkTEXTUREFILTERMODEMASK;
        RkUInt32 address = static_cast<RkUInt32>(RkTextureGetAddressing(texture));
        RkRenderStateSet(rkRENDERSTATETEXTURERASTER, RkTextureGetRaster(texture));
        RkRenderStateSet(rkRENDERSTATETEXTUREFILTER, reinterpret_cast<void*>(static_cast<uintptr_t>(filter)));
        RkRenderStateSet(rkRENDERSTATETEXTUREADDRESS, reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
    } else {
        RkRenderStateSet(rkRENDERSTATETEXTURERASTER, nullptr);
    }
}

void tk2dDrawStrip(RkInt32 count, const RkMatrix* matrix, const Tk2dBrush* brush) {
    tk2dDrawStripOf(count, matrix, brush->texture);
}

void tk2dDrawStripOf(RkInt32 count, const RkMatrix* matrix, const RkTexture* texture) {
    tk2dDrawStripFrom(tk2dGlobals.vertexBuffer, count, matrix, texture);
}

RkUInt32 tk2dStripFlags(const RkTexture* texture) {
    return tk2dGlobals.pipelineFlags | (texture ? RkUInt32(rkIM3D_VERTEXUV) : 0u);
}

void tk2dDrawStripFrom(const RkIm3DVertex* vertices, RkInt32 count, const RkMatrix* matrix, const RkTexture* texture) {
    RkIm3DDrawStrip(vertices, count, matrix, tk2dStripFlags(texture));
}

// Wraps instead of clamping: 256.0 gives 0 and -1.0 gives 255. The range test comes first because
// converting a float outside the integer's range is undefined; NaN fails it too and gives 0.
RkUInt32 tk2dLowByte(RkReal value) {
    if (!(value > -2147483648.0f && value < 2147483648.0f)) return 0;
    return static_cast<RkUInt32>(static_cast<RkInt32>(value)) & 0xFFu;
}

RkUInt8 tk2dClampByte(RkReal value) {
    // Written as a negation so that NaN also ends up as 0.
    if (!(value > 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    return static_cast<RkUInt8>(static_cast<RkInt32>(value));
}

RkUInt32 tk2dPackShade(const Tk2dShade& s) {
    return tk2dLowByte(s.red) | (tk2dLowByte(s.green) << 8) | (tk2dLowByte(s.blue) << 16) |
           (tk2dLowByte(s.alpha) << 24);
}

RkUInt32 tk2dPackRGBA(const RkRGBA& c) {
    return RkUInt32(c.red) | (RkUInt32(c.green) << 8) | (RkUInt32(c.blue) << 16) | (RkUInt32(c.alpha) << 24);
}

// The caller gets a reference of its own and must release it with RkMaterialDestroy; null means
// that no material could be created.
RkMaterial* tk2dBrushAcquireMaterial(Tk2dBrush* brush) {
    if (!brush->material) {
        RkMaterial* material = RkMaterialCreate();
        if (!material) return nullptr;
        if (brush->texture) RkMaterialSetTexture(material, brush->texture);
        const RkRGBA white = {255, 255, 255, 255};
        // With varying colours the vertices carry the colour, so the material stays white.
        RkMaterialSetColor(material, (brush->flags & tk2dBRUSHCOLORVARY) ? &white : &brush->flat);
        // This first reference is the brush's own.
        brush->material = material;
    }
    RkMaterialAddRef(brush->material);
    return brush->material;
}
