/*
 * Holds one shared set of render states and turns it into the state block that the rkdraw drawing
 * code takes. Callers change and query the set one state at a time through untyped pointers; a
 * rejected value leaves the set as it was. Drawing code passes a state set and a raster to
 * drawState, which wraps the raster's pixels as a texture and adds a separate atomic switch for
 * plain loops. That switch lies outside the set, so resetting the states does not change it.
 */
#include <atomic>
#include <cstdint>

#include "engine_internal.h"
#include "rk/rkrenderstate.h"

namespace {

std::atomic<bool> g_plainLoops{false};  // RkRenderStateSetPlainLoops

}  // namespace

namespace rkinternal {

RenderStates& renderStates() {
    static RenderStates states;
    return states;
}

void resetRenderStates() { renderStates() = RenderStates(); }

// Yields a default-constructed texture for a null raster, one without pixels, or a Z buffer, so
// callers need no check of their own.
rkdraw::Texture textureOf(RkRaster* raster) {
    rkdraw::Texture t;
    if (!raster || !raster->pixels || (raster->type & rkRASTERTYPEMASK) == rkRASTERTYPEZBUFFER) return t;
    // Has to come before the pixel pointer is handed out, or the texture would show what was there
    // before the clear.
    writePendingClear(raster);
    t.pixels = reinterpret_cast<const uint32_t*>(raster->pixels);
    t.width = raster->width;
    t.height = raster->height;
    // The raster's stride is in bytes and the texture's in 32-bit pixels: 1024 bytes become 256.
    t.stride = raster->stride / 4;
    // A texture no camera draws into may be held by the rows it covers.
    if (!raster->cameraRaster) {
        // One zeroed byte per row, allocated on first use and kept on the raster. If the
        // allocation fails, the texture still works but has neither row flags nor an owner.
        if (!raster->opaqueRows) raster->opaqueRows = static_cast<RkUInt8*>(RkCalloc(size_t(raster->height), 1, 0));
        t.opaqueRows = raster->opaqueRows;
        t.owner = t.opaqueRows ? raster : nullptr;
    }
    return t;
}

// Filter and addressing come from the arguments, not from rs; depth, blend and cull settings come
// from rs.
rkdraw::State drawState(const RenderStates& rs, RkRaster* texture, int filter, int addressU,
                        int addressV) {
    rkdraw::State s;
    s.texture = textureOf(texture);
    // Mip-mapped filters fall back to their base filter.
    s.filter = (filter == 2 || filter == 5 || filter == 6) ? rkdraw::kFilterLinear : rkdraw::kFilterNearest;
    // Anything outside 1 to 4, including 0, becomes 1.
    s.addressU = (addressU >= 1 && addressU <= 4) ? addressU : 1;
    s.addressV = (addressV >= 1 && addressV <= 4) ? addressV : 1;
    s.depthTest = rs.depthTest;
    s.depthWrite = rs.depthWrite;
    s.srcBlend = rs.srcBlend;
    s.dstBlend = rs.dstBlend;
    s.cull = rs.cull;
    s.scalar = g_plainLoops.load(std::memory_order_relaxed);
    return s;
}

}  // namespace rkinternal

using rkinternal::renderStates;

// The value is an integer carried in the pointer itself, except for the texture raster, where it
// is a real pointer.
RkBool RkRenderStateSet(RkRenderState state, void* value) {
    auto& rs = renderStates();
    const intptr_t v = reinterpret_cast<intptr_t>(value);
    switch (state) {
    case rkRENDERSTATETEXTURERASTER:
        rs.textureRaster = static_cast<RkRaster*>(value);
        return TRUE;
    case rkRENDERSTATETEXTUREADDRESS:
        if (v < 0 || v > 4) return FALSE;
        // Zero is accepted here and stored as 1 for both axes; the per-axis states below refuse
        // it.
        rs.addressU = rs.addressV = v == 0 ? 1 : int(v);
        return TRUE;
    case rkRENDERSTATETEXTUREADDRESSU:
    case rkRENDERSTATETEXTUREADDRESSV:
        if (v < 1 || v > 4) return FALSE;
        (state == rkRENDERSTATETEXTUREADDRESSU ? rs.addressU : rs.addressV) = int(v);
        return TRUE;
    case rkRENDERSTATEZTESTENABLE:
        rs.depthTest = v != 0;
        return TRUE;
    case rkRENDERSTATEZWRITEENABLE:
        rs.depthWrite = v != 0;
        return TRUE;
    case rkRENDERSTATETEXTUREFILTER:
        if (v < 1 || v > 6) return FALSE;
        rs.filter = int(v);
        return TRUE;
    case rkRENDERSTATESRCBLEND:
    case rkRENDERSTATEDESTBLEND:
        if (v < 1 || v > 11) return FALSE;
        (state == rkRENDERSTATESRCBLEND ? rs.srcBlend : rs.dstBlend) = int(v);
        return TRUE;
    case rkRENDERSTATECULLMODE:
        if (v < 1 || v > 3) return FALSE;
        rs.cull = int(v);
        return TRUE;
    default:
        return FALSE;
    }
}

// Here value points to the caller's variable: an RkRaster* for the texture raster, an RkInt32 for
// the rest. It is left untouched when the state is unknown.
RkBool RkRenderStateGet(RkRenderState state, void* value) {
    if (!value) return FALSE;
    const auto& rs = renderStates();
    if (state == rkRENDERSTATETEXTURERASTER) {
        *static_cast<RkRaster**>(value) = rs.textureRaster;
        return TRUE;
    }
    RkInt32 out;
    switch (state) {
    // One number cannot describe two different modes, so U = 1 with V = 3 reads back as 0.
    case rkRENDERSTATETEXTUREADDRESS: out = rs.addressU == rs.addressV ? rs.addressU : 0; break;
    case rkRENDERSTATETEXTUREADDRESSU: out = rs.addressU; break;
    case rkRENDERSTATETEXTUREADDRESSV: out = rs.addressV; break;
    case rkRENDERSTATEZTESTENABLE: out = rs.depthTest; break;
    case rkRENDERSTATEZWRITEENABLE: out = rs.depthWrite; break;
    case rkRENDERSTATETEXTUREFILTER: out = rs.filter; break;
    case rkRENDERSTATESRCBLEND: out = rs.srcBlend; break;
    case rkRENDERSTATEDESTBLEND: out = rs.dstBlend; break;
    case rkRENDERSTATECULLMODE: out = rs.cull; break;
    default: return FALSE;
    }
    *static_cast<RkInt32*>(value) = out;
    return TRUE;
}

void RkRenderStateSetPlainLoops(RkBool on) { g_plainLoops.store(on != FALSE, std::memory_order_relaxed); }
