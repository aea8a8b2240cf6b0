// 2D toolkit: the object base shared by scenes, shapes, pick regions and strings.
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "toolkit2d/tk2dobject.h"

using namespace tk2d;

// Looks after the record that the four object kinds share, with its transform, colours, depth and
// flags, and hands kind-specific work to the right functions. A record comes from a free list, has
// to be initialised before use, and is destructed by kind before its memory goes back. Setters of
// the local matrix raise a flag; the next push onto the transform stack sees it and rebuilds the
// kept LTM, or else reuses that one. When an object is copied through a stream its base record is
// read first, because the kind in it decides how the rest is read. Separate helpers save, tint and
// restore a brush's colours.
const RkRGBAReal tk2d::_tk2dColorMultUnity = {1.0f, 1.0f, 1.0f, 1.0f};
const RkRGBAReal tk2d::_tk2dColorOffsZero = {0.0f, 0.0f, 0.0f, 0.0f};

namespace {

constexpr RkUInt32 kHint = tk2dPLUGINID;

// blockSize and prealloc are read when the free list is created, so changing them later has no
// effect on an open list.
struct ObjectModule {
    RkFreeList* freeList;
    RkInt32 blockSize;
    RkInt32 prealloc;
};
ObjectModule gObjects = {nullptr, 32, 1};

// The flags are added on top of what RkMatrixSetIdentity leaves. Code that changes the matrix by
// hand afterwards must also drop the identity bit.
void setIdentity(RkMatrix* m) {
    RkMatrixSetIdentity(m);
    m->flags |= rkMATRIXINTERNALIDENTITY | rkMATRIXTYPEORTHONORMAL;
}

// Relies on the kinds being consecutive from scene to string. A new kind has to fall inside this
// range and be added to the switches below.
bool validKind(RkInt32 kind) { return kind >= tk2dOBJECTSCENE && kind <= tk2dOBJECTSTRING; }

}  // namespace

// ---------------------------------------------------------------- module

RkBool Tk2dObjectSetFreeListCreateParams(RkInt32 blockSize, RkInt32 preallocBlocks) {
    gObjects.blockSize = blockSize;
    gObjects.prealloc = preallocBlocks;
    return TRUE;
}

// Must succeed before objects are created, since _tk2dObjectCreate returns null without a free
// list.
RkBool tk2d::_tk2dObjectOpen() {
    gObjects.freeList = RkFreeListCreateAndPreallocateSpace(sizeof(Tk2dObject), gObjects.blockSize, 16,
                                                           gObjects.prealloc, nullptr, kHint);
    return gObjects.freeList ? TRUE : FALSE;
}

// Objects have to be destroyed before this, because their memory goes back to this list. Clearing
// the pointer makes later creates fail cleanly with null and a second close do nothing.
void tk2d::_tk2dObjectClose() {
    if (gObjects.freeList) RkFreeListDestroy(gObjects.freeList);
    gObjects.freeList = nullptr;
}

// ---------------------------------------------------------------- records

Tk2dObject* tk2d::_tk2dObjectCreate() {
    if (!gObjects.freeList) return nullptr;
    // The memory is not initialised here; _tk2dObjectInit has to run before the kind or flags are
    // read.
    return static_cast<Tk2dObject*>(RkFreeListAlloc(gObjects.freeList, kHint));
}

Tk2dObject* tk2d::_tk2dObjectInit(Tk2dObject* object, RkInt32 kind) {
    if (!object) return nullptr;
    // Clears the kind's own part as well as the base, so nothing is released here. A record that
    // still owns something must be destructed first.
    std::memset(object, 0, sizeof *object);
    object->kind = kind;
    object->depth = tk2dOBJECTDEFAULTDEPTH;
    setIdentity(&object->mtm);
    setIdentity(&object->ltm);
    object->colorMult = _tk2dColorMultUnity;
    object->colorOffset = _tk2dColorOffsZero;
    // The LTM set above is only a placeholder: the raised flag makes the first _tk2dObjectPushLTM
    // work it out.
    object->flags = tk2dOBJECTFLAGVISIBLE | tk2dOBJECTFLAGMTMCHANGED;
    return object;
}

// Releases what the kind owns but keeps the record's memory, so the record can be initialised
// again. An unknown kind gives FALSE.
RkBool tk2d::_tk2dObjectDestruct(Tk2dObject* object) {
    if (!object) return FALSE;
    switch (object->kind) {
        case tk2dOBJECTSCENE: return _tk2dSceneDestruct(object);
        case tk2dOBJECTSHAPE: return _tk2dShapeDestruct(object);
        case tk2dOBJECTPICKREGION: return _tk2dPickRegionDestruct(object);
        case tk2dOBJECTSTRING: return _tk2dObjectStringDestruct(object);
        default: return FALSE;
    }
}

RkBool tk2d::_tk2dObjectDestroy(Tk2dObject* object) {
    if (!object) return FALSE;
    RkBool result = _tk2dObjectDestruct(object);
    // The record is freed whatever the destruct returned; the result only reports how that went.
    RkFreeListFree(gObjects.freeList, object);
    return result;
}

// Moves an object by copying its bytes, so whatever it owned now belongs to destination. The
// source must then go through _tk2dObjectDestroyAfterRealloc, and the two records must not
// overlap.
Tk2dObject* tk2d::_tk2dObjectRealloc(Tk2dObject* destination, const Tk2dObject* source) {
    std::memcpy(destination, source, sizeof *destination);
    return destination;
}

// Frees the record without a destruct, because after the move its contents are owned by the copy;
// _tk2dObjectDestroy here would release them under it.
RkBool tk2d::_tk2dObjectDestroyAfterRealloc(Tk2dObject* object) {
    if (!object) return FALSE;
    RkFreeListFree(gObjects.freeList, object);
    return TRUE;
}

// ---------------------------------------------------------------- base operations

RkInt32 Tk2dObjectGetObjectType(const Tk2dObject* object) { return object->kind; }
RkBool Tk2dObjectIsScene(const Tk2dObject* object) { return object->kind == tk2dOBJECTSCENE; }
RkBool Tk2dObjectIsShape(const Tk2dObject* object) { return object->kind == tk2dOBJECTSHAPE; }
RkBool Tk2dObjectIsPickRegion(const Tk2dObject* object) { return object->kind == tk2dOBJECTPICKREGION; }
RkBool Tk2dObjectIsObjectString(const Tk2dObject* object) { return object->kind == tk2dOBJECTSTRING; }

Tk2dObject* Tk2dObjectSetVisible(Tk2dObject* object, RkInt32 visible) {
    // Exactly 1 shows the object; other values, non-zero ones included, hide it.
    if (visible == 1) {
        object->flags |= tk2dOBJECTFLAGVISIBLE;
    } else {
        object->flags &= ~tk2dOBJECTFLAGVISIBLE;
    }
    return object;
}

// Returns the flag bit itself, so test it for non-zero and do not compare it with TRUE.
RkInt32 Tk2dObjectIsVisible(const Tk2dObject* object) { return object->flags & tk2dOBJECTFLAGVISIBLE; }
RkInt32 Tk2dObjectGetDepth(const Tk2dObject* object) { return object->depth; }

Tk2dObject* Tk2dObjectSetDepth(Tk2dObject* object, RkInt32 depth) {
    object->depth = depth;
    return object;
}

// Writing through this pointer does not raise the changed flag. Call Tk2dObjectMTMChanged
// afterwards, or the next push goes on using the old LTM.
RkMatrix* Tk2dObjectGetMTM(Tk2dObject* object) { return &object->mtm; }

Tk2dObject* Tk2dObjectSetMTM(Tk2dObject* object, const RkMatrix* matrix) {
    RkMatrixCopy(&object->mtm, matrix);
    object->flags |= tk2dOBJECTFLAGMTMCHANGED;
    return object;
}

// Takes the stack's current top level as the object's local matrix.
Tk2dObject* Tk2dObjectApplyCTM(Tk2dObject* object) { return Tk2dObjectSetMTM(object, _tk2dCTMGetDirect()); }

RkMatrix* Tk2dObjectGetLTM(Tk2dObject* object) { return &object->ltm; }

Tk2dObject* Tk2dObjectMTMChanged(Tk2dObject* object) {
    object->flags |= tk2dOBJECTFLAGMTMCHANGED;
    return object;
}

Tk2dObject* Tk2dObjectMTMSetIdentity(Tk2dObject* object) {
    setIdentity(&object->mtm);
    object->flags |= tk2dOBJECTFLAGMTMCHANGED;
    return object;
}

Tk2dObject* Tk2dObjectMTMTranslate(Tk2dObject* object, RkReal x, RkReal y) {
    RkV3d v = {x, y, 0.0f};
    // Preconcatenation moves along the object's own axes: with x scaled by 2 and the position at
    // 10, a translation of 5 ends at 10 + 5 * 2 = 20.
    RkMatrixTranslate(&object->mtm, &v, rkCOMBINEPRECONCAT);
    object->flags |= tk2dOBJECTFLAGMTMCHANGED;
    return object;
}

void Tk2dMatrixSetTranslation(RkMatrix* matrix, RkReal x, RkReal y) {
    // Which NaN a product passes on is the compiler's choice: those go
    // through the product itself.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        setIdentity(matrix);
        RkV3d v = {x, y, 0.0f};
        RkMatrixTranslate(matrix, &v, rkCOMBINEPRECONCAT);
        return;
    }
    // The product's entries ((x a + y b) + 0 c) + d with a, b, c, d of the
    // identity: x + 0 and y + 0 (a zero of either sign made +0), then +0;
    // the other rows the identity's, the flags those the product keeps, the
    // padding 0. Each row with its word in one store, as the kit writes
    // them: what compares the rows next reads them whole.
    RkMatrix& m = *matrix;
    // The stores below address the matrix as 16 floats, with up at index 4 and pos at 12, so a
    // change of layout has to stop the build.
    static_assert(sizeof(RkMatrix) == 64 && offsetof(RkMatrix, up) == 16 && offsetof(RkMatrix, pos) == 48);
#if defined(__SSE2__)
    auto* rows = reinterpret_cast<float*>(&m);
    // 0x3F800000 is the bit pattern of 1.0f; integers are used so that the flag word can share the
    // store. For (5, -2) the rows become 1 0 0, 0 1 0, 0 0 1 and 5 -2 0, each followed by its
    // fourth word.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows), _mm_setr_epi32(0x3F800000, 0, 0, rkMATRIXTYPEORTHONORMAL));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + 4), _mm_setr_epi32(0, 0x3F800000, 0, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + 8), _mm_setr_epi32(0, 0, 0x3F800000, 0));
    _mm_storeu_ps(rows + 12, _mm_setr_ps(x + 0.0f, y + 0.0f, 0.0f, 0.0f));
#else
    setIdentity(&m);
    m.pos = RkV3d{x + 0.0f, y + 0.0f, 0.0f};
    // Assigned and not added, to drop the identity bit that setIdentity raised, since the matrix
    // now carries a position.
    m.flags = rkMATRIXTYPEORTHONORMAL;
#endif
}

void Tk2dMatrixSetIdentity(RkMatrix* matrix) { setIdentity(matrix); }

Tk2dObject* Tk2dObjectMTMSetTranslation(Tk2dObject* object, RkReal x, RkReal y) {
    Tk2dMatrixSetTranslation(&object->mtm, x, y);
    object->flags |= tk2dOBJECTFLAGMTMCHANGED;
    return object;
}

Tk2dObject* Tk2dObjectMTMScale(Tk2dObject* object, RkReal x, RkReal y) {
    // A z factor of 1 leaves the depth axis as it is.
    RkV3d v = {x, y, 1.0f};
    RkMatrixScale(&object->mtm, &v, rkCOMBINEPRECONCAT);
    object->flags |= tk2dOBJECTFLAGMTMCHANGED;
    return object;
}

Tk2dObject* Tk2dObjectMTMRotate(Tk2dObject* object, RkReal degrees) {
    // Turning about z keeps the object in the 2D plane.
    RkV3d axis = {0.0f, 0.0f, 1.0f};
    RkMatrixRotate(&object->mtm, &axis, degrees, rkCOMBINEPRECONCAT);
    object->flags |= tk2dOBJECTFLAGMTMCHANGED;
    return object;
}

// Writing through this pointer does not raise tk2dOBJECTFLAGCOLORCHANGED, which
// Tk2dObjectSetColorMultiplier does.
RkRGBAReal* Tk2dObjectGetColorMultiplier(Tk2dObject* object) { return &object->colorMult; }

Tk2dObject* Tk2dObjectSetColorMultiplier(Tk2dObject* object, const RkRGBAReal* multiplier) {
    object->colorMult = *multiplier;
    object->flags |= tk2dOBJECTFLAGCOLORCHANGED;
    return object;
}

Tk2dObject* Tk2dObjectSetColorOffset(Tk2dObject* object, const RkRGBAReal* offset) {
    // Offsets are kept on a scale of 255 while multipliers stay as given: an offset of 0.5 is
    // stored as 127.5. Code that reads the field directly has to expect this scale.
    object->colorOffset = {offset->red * 255.0f, offset->green * 255.0f, offset->blue * 255.0f,
                           offset->alpha * 255.0f};
    object->flags |= tk2dOBJECTFLAGCOLORCHANGED;
    return object;
}

const RkRGBAReal* Tk2dObjectGetColorOffset(const Tk2dObject* object) {
    // One static result serves all objects and the next call overwrites it, so copy the value
    // before asking for another.
    static RkRGBAReal offset;
    const RkReal k = 1.0f / 255.0f;
    offset = {object->colorOffset.red * k, object->colorOffset.green * k, object->colorOffset.blue * k,
              object->colorOffset.alpha * k};
    return &offset;
}

// On success the stack has one more level, holding the object's LTM, and the caller has to pop it.
// recomputed tells the caller that the LTM is new.
RkBool tk2d::_tk2dObjectPushLTM(Tk2dObject* object, RkBool* recomputed) {
    if (recomputed) *recomputed = FALSE;
    if (object->flags & tk2dOBJECTFLAGMTMCHANGED) {
        // A failed push leaves the flag raised, so the LTM is tried again next time.
        if (!_tk2dCTMPush(&object->mtm)) return FALSE;
        RkMatrixCopy(&object->ltm, _tk2dCTMGetDirect());
        object->flags &= ~tk2dOBJECTFLAGMTMCHANGED;
        if (recomputed) *recomputed = TRUE;
        return TRUE;
    }
    // The kept LTM already includes the levels that were under it when it was made, so it replaces
    // the top and is not multiplied in. The stack below is not compared: when a parent's transform
    // changes, the object's flag must be raised too.
    return _tk2dCTMSet(&object->ltm);
}

// ---------------------------------------------------------------- dispatch by kind

Tk2dObject* tk2d::_tk2dObjectRender(Tk2dObject* object, const RkRGBAReal* multiplier, const RkRGBAReal* offset) {
    // The kind picks the function, and a kind outside the four gives null, which reads as a failed
    // render.
    switch (object->kind) {
        case tk2dOBJECTSCENE: return _tk2dSceneRenderChild(object, multiplier, offset);
        case tk2dOBJECTSHAPE: return _tk2dShapeRenderChild(object, multiplier, offset);
        case tk2dOBJECTPICKREGION: return _tk2dPickRegionRender(object, multiplier, offset);
        case tk2dOBJECTSTRING: return Tk2dObjectStringRender(object, multiplier, offset);
        default: return nullptr;
    }
}

Tk2dObject* tk2d::_tk2dObjectStreamReadTo(Tk2dObject* object, RkStream* stream, Tk2dSceneResourcePool* pool) {
    // The kind must already be set, so _tk2dObjectBaseStreamReadTo comes first. Only scenes and
    // shapes use the resource pool.
    switch (object->kind) {
        case tk2dOBJECTSCENE: return _tk2dSceneStreamReadTo(object, stream, pool);
        case tk2dOBJECTSHAPE: return _tk2dShapeStreamReadTo(object, stream, pool);
        case tk2dOBJECTPICKREGION: return _tk2dPickRegionStreamReadTo(object, stream);
        case tk2dOBJECTSTRING: return _tk2dObjectStringStreamReadTo(object, stream);
        default: return nullptr;
    }
}

Tk2dObject* tk2d::_tk2dObjectStreamWrite(Tk2dObject* object, RkStream* stream, Tk2dSceneResourcePool* pool) {
    switch (object->kind) {
        case tk2dOBJECTSCENE: return _tk2dSceneStreamWrite(object, stream, pool);
        case tk2dOBJECTSHAPE: return _tk2dShapeStreamWrite(object, stream, pool);
        case tk2dOBJECTPICKREGION: return _tk2dPickRegionStreamWrite(object, stream);
        case tk2dOBJECTSTRING: return _tk2dObjectStringStreamWrite(object, stream);
        default: return nullptr;
    }
}

RkUInt32 tk2d::_tk2dObjectStreamGetSize(Tk2dObject* object, Tk2dSceneResourcePool* pool) {
    switch (object->kind) {
        case tk2dOBJECTSCENE: return _tk2dSceneStreamGetSize(object, pool);
        case tk2dOBJECTSHAPE: return _tk2dShapeStreamGetSize(object, pool);
        case tk2dOBJECTPICKREGION: return _tk2dPickRegionStreamGetSize(object);
        case tk2dOBJECTSTRING: return _tk2dObjectStringStreamGetSize(object);
        default: return 0;
    }
}

Tk2dObject* Tk2dObjectCopy(Tk2dObject* destination, Tk2dObject* source) {
    if (!source) return nullptr;
    if (destination == source) return destination;
    // Checked before the destination is touched, so a source of unknown kind leaves it intact.
    if (!validKind(source->kind)) return nullptr;
    bool fresh = destination == nullptr;
    if (fresh) {
        destination = _tk2dObjectCreate();
        if (!destination) return nullptr;
    } else {
        _tk2dObjectDestruct(destination);
    }
    // Clears pointers left from the old contents, so that a copy failing halfway is not destructed
    // with stale ones.
    _tk2dObjectInit(destination, 0);
    Tk2dObject* result = nullptr;
    if (source->kind == tk2dOBJECTSCENE) {
        result = _tk2dSceneCopy(destination, source);
    } else if (source->kind == tk2dOBJECTSHAPE) {
        result = _tk2dShapeCopy(destination, source);
    } else {
        // Pick regions and strings are copied by writing them to a memory stream and reading that
        // back.
        RkMemory memory = {nullptr, 0};
        RkStream* out = RkStreamOpen(rkSTREAMMEMORY, rkSTREAMWRITE, &memory);
        bool written = out && _tk2dObjectStreamWrite(source, out, nullptr);
        // Closing with &memory hands over the written buffer, so it must come before the read
        // stream is opened. The buffer is then this function's to free.
        if (out) RkStreamClose(out, &memory);
        if (written) {
            if (RkStream* in = RkStreamOpen(rkSTREAMMEMORY, rkSTREAMREAD, &memory)) {
                // The base record sets the destination's kind, which the dispatch in
                // _tk2dObjectStreamReadTo needs; the comparison makes sure it is the source's.
                if (_tk2dObjectBaseStreamReadTo(destination, in) && destination->kind == source->kind) {
                    result = _tk2dObjectStreamReadTo(destination, in, nullptr);
                }
                RkStreamClose(in, nullptr);
            }
        }
        RkFree(memory.start);
    }
    if (!result) {
        // After a failure the caller's own record stays allocated but is empty, its former
        // contents gone; a fresh one goes back to the free list.
        _tk2dObjectDestruct(destination);
        _tk2dObjectInit(destination, 0);
        if (fresh) RkFreeListFree(gObjects.freeList, destination);
        return nullptr;
    }
    return destination;
}

// ---------------------------------------------------------------- base stream record

Tk2dObject* tk2d::_tk2dObjectBaseStreamReadTo(Tk2dObject* object, RkStream* stream) {
    RkInt32 ints[3];
    RkReal reals[8];
    if (!RkStreamReadInt32(stream, ints, sizeof ints) || !RkStreamReadReal(stream, reals, sizeof reals)) {
        return nullptr;
    }
    if (!RkStreamFindChunk(stream, rkID_MATRIX, nullptr, nullptr)) return nullptr;
    if (!RkMatrixStreamRead(stream, &object->mtm)) return nullptr;
    // Set only after the reads have succeeded. The first integer is not looked at.
    object->kind = ints[1];
    object->depth = ints[2];
    object->colorMult = {reals[0], reals[1], reals[2], reals[3]};
    object->colorOffset = {reals[4], reals[5], reals[6], reals[7]};
    // Flags and LTM are not in the record: an object read in starts visible, with its LTM to be
    // worked out at the next push.
    object->flags = tk2dOBJECTFLAGVISIBLE | tk2dOBJECTFLAGMTMCHANGED;
    return object;
}

Tk2dObject* tk2d::_tk2dObjectBaseStreamWrite(Tk2dObject* object, RkStream* stream) {
    // Order and sizes must match _tk2dObjectBaseStreamReadTo. The colour offset goes out on its
    // stored scale of 255, so reading it back needs no conversion.
    RkInt32 ints[3] = {1, object->kind, object->depth};
    RkReal reals[8] = {object->colorMult.red,    object->colorMult.green,   object->colorMult.blue,
                       object->colorMult.alpha,  object->colorOffset.red,   object->colorOffset.green,
                       object->colorOffset.blue, object->colorOffset.alpha};
    if (!RkStreamWriteInt32(stream, ints, sizeof ints) || !RkStreamWriteReal(stream, reals, sizeof reals)) {
        return nullptr;
    }
    if (!RkMatrixStreamWrite(&object->mtm, stream)) return nullptr;
    return object;
}

RkUInt32 tk2d::_tk2dObjectBaseStreamGetSize(const Tk2dObject* object) {
    // The header is counted separately from the matrix data, matching the chunk that the reader
    // looks for. The record size constant has to follow the integer and real arrays above.
    return static_cast<RkUInt32>(tk2dOBJECTBASERECORDSIZE) + static_cast<RkUInt32>(rkCHUNKHEADERSIZE) +
           RkMatrixStreamGetSize(&object->mtm);
}

// ---------------------------------------------------------------- brush colours

void tk2d::_tk2dBrushSaveColours(const Tk2dBrush* brush, Tk2dBrushColours* saved) {
    // Copies just the colour components and flat; anything else in a shade is neither saved nor
    // restored.
    for (int i = 0; i < 4; i++) {
        const Tk2dShade& s = brush->shade[i];
        saved->record[i] = {s.red, s.green, s.blue, s.alpha};
    }
    saved->flat = brush->flat;
}

void tk2d::_tk2dBrushRestoreColours(Tk2dBrush* brush, const Tk2dBrushColours* saved) {
    for (int i = 0; i < 4; i++) {
        Tk2dShade& s = brush->shade[i];
        s.red = saved->record[i].red;
        s.green = saved->record[i].green;
        s.blue = saved->record[i].blue;
        s.alpha = saved->record[i].alpha;
    }
    brush->flat = saved->flat;
}

void tk2d::_tk2dBrushApplyColours(Tk2dBrush* brush, const Tk2dBrushColours* saved, const RkRGBAReal* mult,
                            const RkRGBAReal* offset) {
    // Starts from the saved colours and not from the brush's present ones, so repeated calls do
    // not build up: a multiplier of 0.5 applied twice still gives half, not a quarter. The records
    // are passed in the order 2, 3, 1, 0, not by index.
    _tk2dBrushTransformRGBARealDirect(brush, &saved->record[2], &saved->record[3], &saved->record[1],
                                      &saved->record[0], mult, offset);
}
