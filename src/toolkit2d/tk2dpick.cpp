// 2D toolkit: pick regions, outlines tested for hits and never drawn.
#include <cstring>

#include "toolkit2d/tk2dobject.h"

using namespace tk2d;

// Keeps an outline in a 2D object and answers whether a point lies inside it. The object owns the
// path and a cached inverse of its ltm; the render pass refreshes that inverse and draws nothing,
// and the hit test maps the point through it into the path's own coordinates. Hit tests therefore
// go by the matrix of the latest update, or by the identity before the first one. Streams hold the
// object base first and the path after it.
Tk2dObject* tk2d::_tk2dPickRegionInit(Tk2dObject* region) {
    Tk2dPickRegionData& d = region->data.pick;
    d.path = Tk2dPathCreate();
    if (!d.path) return nullptr;
    RkMatrixSetIdentity(&d.inverseLTM);
    region->flags &= ~tk2dOBJECTFLAGLOCK;
    return region;
}

Tk2dObject* Tk2dPickRegionCreate() {
    Tk2dObject* region = _tk2dObjectInit(_tk2dObjectCreate(), tk2dOBJECTPICKREGION);
    if (!region) return nullptr;
    if (!_tk2dPickRegionInit(region)) {
        _tk2dObjectDestroy(region);
        return nullptr;
    }
    return region;
}

// The path stays the region's property and goes when the region is destructed. region must not be
// null.
Tk2dPath* Tk2dPickRegionGetPath(Tk2dObject* region) { return region->data.pick.path; }

RkBool Tk2dPickRegionDestroy(Tk2dObject* region) {
    if (!region) return FALSE;
    return _tk2dObjectDestroy(region);
}

// Nulling the path lets a second call pass over it, which matters because a failed stream read
// destructs the region before its caller destroys the object.
RkBool tk2d::_tk2dPickRegionDestruct(Tk2dObject* region) {
    Tk2dPickRegionData& d = region->data.pick;
    if (d.path) Tk2dPathDestroy(d.path);
    d.path = nullptr;
    return TRUE;
}

RkBool Tk2dPickRegionIsPointIn(Tk2dObject* region, const RkV2d* point) {
    if (!region || !point || !(region->flags & tk2dOBJECTFLAGVISIBLE)) return FALSE;
    Tk2dPickRegionData& d = region->data.pick;
    if (!d.path) return FALSE;
    RkV3d p = {point->x, point->y, 0.0f};
    RkV3d local;
    // With an ltm that moves by (10, 5), the point (12, 6) is tested as (2, 1).
    RkV3dTransformPoint(&local, &p, &d.inverseLTM);
    RkV2d q = {local.x, local.y};
    return RkV2dIsInPath(&q, d.path);
}

Tk2dObject* tk2d::_tk2dPickRegionUpdate(Tk2dObject* region, RkBool always) {
    RkBool recomputed = FALSE;
    if (!_tk2dObjectPushLTM(region, &recomputed)) return region;
    if (recomputed || always) {
        RkMatrix inverse;
        // A matrix that cannot be inverted, such as one with a zero scale, leaves the previous
        // inverse in use.
        if (RkMatrixInvert(&inverse, &region->ltm)) region->data.pick.inverseLTM = inverse;
    }
    Tk2dCTMPop();
    return region;
}

Tk2dObject* tk2d::_tk2dPickRegionRender(Tk2dObject* region, const RkRGBAReal* /*multiplier*/,
                                  const RkRGBAReal* /*offset*/) {
    if (!region) return nullptr;
    if (!(region->flags & tk2dOBJECTFLAGVISIBLE)) return region;
    return _tk2dPickRegionUpdate(region, FALSE);
}

// ---------------------------------------------------------------- streams

Tk2dObject* tk2d::_tk2dPickRegionStreamReadTo(Tk2dObject* region, RkStream* stream) {
    // Clears whatever the data held without freeing it, so the region must not own a path yet.
    std::memset(&region->data.pick, 0, sizeof region->data.pick);
    if (!_tk2dPickRegionInit(region)) return nullptr;
    if (!RkStreamFindChunk(stream, tk2dPATHCHUNK, nullptr, nullptr) ||
        !_tk2dPathStreamReadTo(region->data.pick.path, stream)) {
        _tk2dPickRegionDestruct(region);
        return nullptr;
    }
    return region;
}

// Starts at the base data, so the caller has already read past the chunk header that the writer
// puts in front.
Tk2dObject* Tk2dPickRegionStreamRead(RkStream* stream) {
    if (!stream) return nullptr;
    Tk2dObject* region = _tk2dObjectInit(_tk2dObjectCreate(), tk2dOBJECTPICKREGION);
    if (!region) return nullptr;
    if (!_tk2dObjectBaseStreamReadTo(region, stream) || region->kind != tk2dOBJECTPICKREGION ||
        !_tk2dPickRegionStreamReadTo(region, stream)) {
        // Reading the base can leave another kind in the object; putting it back makes the destroy
        // treat the data as a pick region's.
        region->kind = tk2dOBJECTPICKREGION;
        _tk2dObjectDestroy(region);
        return nullptr;
    }
    return region;
}

// Counts what follows the region's own chunk header, which makes it the length to write into that
// header.
RkUInt32 tk2d::_tk2dPickRegionStreamGetSize(Tk2dObject* region) {
    return _tk2dObjectBaseStreamGetSize(region) + static_cast<RkUInt32>(Tk2dPathStreamGetSize(region->data.pick.path));
}

RkUInt32 Tk2dPickRegionStreamGetSize(Tk2dObject* region) { return region ? _tk2dPickRegionStreamGetSize(region) : 0; }

Tk2dObject* tk2d::_tk2dPickRegionStreamWrite(Tk2dObject* region, RkStream* stream) {
    if (!region->data.pick.path || !_tk2dObjectBaseStreamWrite(region, stream) ||
        !Tk2dPathStreamWrite(region->data.pick.path, stream)) {
        return nullptr;
    }
    return region;
}

Tk2dObject* Tk2dPickRegionStreamWrite(Tk2dObject* region, RkStream* stream) {
    if (!region || !stream) return nullptr;
    if (!rk::_rkStreamWriteVersionedChunkHeader(stream, tk2dPICKREGIONCHUNK,
                                            static_cast<RkInt32>(Tk2dPickRegionStreamGetSize(region)),
                                            tk2dSTREAMVERSION, tk2dSTREAMBUILD)) {
        return nullptr;
    }
    return _tk2dPickRegionStreamWrite(region, stream);
}
