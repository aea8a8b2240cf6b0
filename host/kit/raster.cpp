// Rendering kit: raster records (storage only; drawing lives elsewhere).
#include "rk/rkraster.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine_internal.h"
#include "pixel_blocks.h"

namespace {
constexpr RkInt32 kMaxSide = 16384;
std::atomic<RkUInt32> g_serials{0};
}

RkRaster* RkRasterCreate(RkInt32 width, RkInt32 height, RkInt32 depth, RkInt32 flags) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
    RkRaster* raster = static_cast<RkRaster*>(RkCalloc(1, sizeof(RkRaster), 0));
    if (!raster) return nullptr;
    raster->width = width;
    raster->height = height;
    raster->depth = depth;
    raster->type = flags & rkRASTERTYPEMASK;
    raster->format = flags;
    rkinternal::newSerial(raster);
    raster->stride = width * 4;
    // Zeros: a fresh page is made when first written, a reused one cleared.
    raster->pixels = static_cast<RkUInt8*>(rkinternal::pixelsAlloc((size_t)height * (size_t)raster->stride, true));
    if (!raster->pixels) {
        RkFree(raster);
        return nullptr;
    }
    // A depth raster's clear is written row by row when drawing first needs
    // the row (or when its pixels are handed out); without the row flags it
    // is written at once.
    if (raster->type == rkRASTERTYPEZBUFFER) {
        raster->pendingRows = static_cast<float*>(RkMalloc((size_t)height * sizeof(float), 0));
        if (raster->pendingRows) std::fill_n(raster->pendingRows, height, -1.0f);
        if (raster->pendingRows && width <= rkdraw::kDepthSpansWidth)
            raster->heldSpans = RkMalloc((size_t)height * sizeof(rkdraw::DepthSpans), 0);
    } else {
        // A colour raster's clear is held back row by row alike; without
        // the row marks it is written at once.
        raster->heldRows = static_cast<RkUInt8*>(RkCalloc((size_t)height, 1, 0));
    }
    return raster;
}

RkBool RkRasterDestroy(RkRaster* raster) {
    if (!raster) return FALSE;
    if (raster->heldFrom || raster->opaqueRows || raster->cameraRaster) {
        rkinternal::PixelGuard hold(rkinternal::pixelLock);
        rkinternal::keepShownRows(raster);
        rkinternal::pixelsChange(raster);
        rkinternal::forgetHeldFrom(raster);
    }
    RkFree(raster->pendingRows);
    RkFree(raster->heldSpans);
    RkFree(raster->heldRows);
    RkFree(raster->heldFrom);
    RkFree(raster->opaqueRows);
    rkinternal::pixelsFree(raster->pixels);
    RkFree(raster);
    return TRUE;
}

RkInt32 RkRasterGetWidth(const RkRaster* raster) { return raster ? raster->width : 0; }
RkInt32 RkRasterGetHeight(const RkRaster* raster) { return raster ? raster->height : 0; }
RkInt32 RkRasterGetDepth(const RkRaster* raster) { return raster ? raster->depth : 0; }
RkInt32 RkRasterGetStride(const RkRaster* raster) { return raster ? raster->stride : 0; }
RkInt32 RkRasterGetType(const RkRaster* raster) { return raster ? raster->type : 0; }
RkInt32 RkRasterGetFormat(const RkRaster* raster) { return raster ? raster->format : 0; }
RkUInt8* RkRasterGetPixels(RkRaster* raster) {
    if (!raster) return nullptr;
    rkinternal::PixelGuard hold(rkinternal::pixelLock);
    // Anything may be written through them.
    if (raster->type == rkRASTERTYPEZBUFFER) raster->depthCeiling = HUGE_VALF;
    rkinternal::writePendingRows(raster);
    rkinternal::writePendingClear(raster);
    rkinternal::newSerial(raster);
    rkinternal::pixelsChange(raster);
    return raster->pixels;
}

namespace {

// A depth raster as the rasteriser's depth-only target, with its row marks.
rkdraw::Target depthTarget(RkRaster* raster) {
    rkdraw::Target t;
    t.depth = reinterpret_cast<float*>(raster->pixels);
    t.depthStride = raster->stride / 4;
    t.width = raster->width;
    t.height = raster->height;
    t.depthPending = raster->pendingRows;
    t.depthWidth = raster->width;
    t.depthSpans = static_cast<rkdraw::DepthSpans*>(raster->heldSpans);
    return t;
}

}  // namespace

namespace rkinternal {

void newSerial(RkRaster* raster) { raster->serial = ++g_serials; }

void clearDepthRaster(RkRaster* raster) {
    raster->depthCeiling = 0.0f;
    if (raster->pendingRows) std::fill_n(raster->pendingRows, raster->height, 0.0f);
    else rkdraw::clearDepth(depthTarget(raster));
}

void writePendingRows(RkRaster* raster) { rkdraw::writeHeldDepths(depthTarget(raster)); }

rkdraw::Target colorTarget(RkRaster* raster) {
    rkdraw::Target t;
    t.color = reinterpret_cast<uint32_t*>(raster->pixels);
    t.colorStride = raster->stride / 4;
    t.width = raster->width;
    t.height = raster->height;
    return t;
}

void fillColorRaster(RkRaster* raster, uint32_t rgba) { rkdraw::clearColor(colorTarget(raster), rgba); }

namespace {

// The rasters of cameras, whose held rows may hold a texture's texels.
std::vector<RkRaster*>& holders() {
    static std::vector<RkRaster*> rasters;
    return rasters;
}

// Whether any held row of the raster holds texels rather than its colour.
bool holdsTexels(const RkRaster* raster) {
    if (!raster->heldOwner) return false;
    for (RkInt32 y = 0; y < raster->height; ++y)
        if (raster->heldFrom[y]) return true;
    return false;
}

// The held rows' texels forgotten: the rows hold their colour again, or
// are no longer held.
void dropHeldTexels(RkRaster* raster) {
    if (!raster->heldOwner) return;
    raster->heldOwner = nullptr;
    std::fill_n(raster->heldFrom, raster->height, nullptr);
}

}  // namespace

bool holdClear(RkRaster* raster, uint32_t rgba) {
    if (!raster->heldRows) return false;
    dropHeldTexels(raster);
    raster->clearPending = TRUE;
    raster->clearColor = rgba;
    std::memset(raster->heldRows, 1, size_t(raster->height));
    raster->heldCount = raster->height;
    return true;
}

void dropHeldClear(RkRaster* raster) {
    if (raster->heldCount > 0) std::memset(raster->heldRows, 0, size_t(raster->height));
    raster->heldCount = 0;
    raster->clearPending = FALSE;
    dropHeldTexels(raster);
}

void holdInTarget(RkRaster* raster, rkdraw::Target& target) {
    if (!raster->clearPending || raster->heldCount <= 0) return;
    target.colorHeld = raster->heldRows;
    target.colorHeldCount = &raster->heldCount;
    target.heldColor = raster->clearColor;
    if (raster->heldFrom) {
        static_assert(sizeof(RkUInt32) == sizeof(uint32_t));
        target.colorFrom = reinterpret_cast<const uint32_t**>(raster->heldFrom);
        target.heldOwner = &raster->heldOwner;
    }
}

void givenToCamera(RkRaster* raster) {
    if (raster->cameraRaster) return;
    // From now on drawn into: no row of another raster holds its pixels.
    pixelsChange(raster);
    raster->cameraRaster = TRUE;
    if (!raster->heldRows) return;
    raster->heldFrom = static_cast<const RkUInt32**>(RkCalloc(size_t(raster->height), sizeof(void*), 0));
    if (raster->heldFrom) holders().push_back(raster);
}

void writePendingClear(RkRaster* raster) {
    if (!raster->clearPending) return;
    shownRowsChange(raster);
    if (raster->heldCount == raster->height && !holdsTexels(raster)) {
        fillColorRaster(raster, raster->clearColor);
    } else if (raster->heldCount > 0) {
        rkdraw::Target t = colorTarget(raster);
        holdInTarget(raster, t);
        rkdraw::writeHeldColors(t);
    }
    dropHeldClear(raster);
}

void pixelsChange(RkRaster* raster) {
    writeShownFrom(raster);
    shownRowsChange(raster);
    if (raster->opaqueRows) std::memset(raster->opaqueRows, 0, size_t(raster->height));
    for (RkRaster* holder : holders())
        if (holder->heldOwner == raster) writePendingClear(holder);
}

void forgetHeldFrom(RkRaster* raster) {
    if (!raster->heldFrom) return;
    dropHeldTexels(raster);
    std::erase(holders(), raster);
}

}  // namespace rkinternal
