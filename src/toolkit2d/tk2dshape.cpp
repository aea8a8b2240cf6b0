// 2D toolkit: shapes (filled and stroked paths) and their shared reps.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "toolkit2d/tk2ddraw_internal.h"
#include "toolkit2d/tk2dobject.h"
#include "toolkit2d/tk2dpath_internal.h"

using namespace tk2d;

namespace {

constexpr RkUInt32 kHint = tk2dPLUGINID;
// Bit set in the tag that precedes a node in the stream when the node has both a path and a brush.
// A tag without it stands alone: no flags, path or brush follow, and the reader leaves that entry
// zeroed.
constexpr RkInt32 kNodeHasPath = 4;
constexpr RkUInt32 kGeometryFlags = 0x6f;

// Null for an empty list. The loops over the result run up to ShapeRepGetNodeCount, which is 0
// then, so the null is not read through.
Tk2dShapeNode* repNodes(Tk2dShapeRep* rep) {
    return static_cast<Tk2dShapeNode*>(rk::_rkSListGetNumEntries(rep->nodes) > 0 ? rk::_rkSListGetArray(rep->nodes)
                                                                              : nullptr);
}

// Copies the material colours as they stand at the time of the call. _tk2dShapeRenderChild
// overwrites the colours in the materials, so it needs this separate copy as its starting point on
// each draw. A null result means no materials or no memory, and the render then leaves the
// material colours alone.
RkRGBA* createColorCache(RkGeometry* geometry) {
    RkInt32 n = geometry ? RkGeometryGetNumMaterials(geometry) : 0;
    if (n <= 0) return nullptr;
    auto* cache = static_cast<RkRGBA*>(RkMalloc(sizeof(RkRGBA) * n, kHint));
    if (!cache) return nullptr;
    for (RkInt32 i = 0; i < n; i++) {
        const RkRGBA* c = RkMaterialGetColor(RkGeometryGetMaterial(geometry, i));
        cache[i] = c ? *c : RkRGBA{255, 255, 255, 255};
    }
    return cache;
}

// The frame is taken off the atomic before it is destroyed, so the atomic does not point at a dead
// frame. Destroying the frame here is right because attachAtomic and _tk2dShapeCopy make one frame
// per atomic. The geometry is left alone, since the rep owns it and other shapes may show it.
void releaseAtomic(Tk2dShapeData& d) {
    if (d.atomic) {
        RkFrame* frame = RkAtomicGetFrame(d.atomic);
        RkAtomicSetFrame(d.atomic, nullptr);
        if (frame) RkFrameDestroy(frame);
        RkAtomicDestroy(d.atomic);
        d.atomic = nullptr;
    }
    RkFree(d.colorCache);
    d.colorCache = nullptr;
}

// Atomic showing the rep's geometry through a frame of its own.
bool attachAtomic(Tk2dObject* shape) {
    Tk2dShapeData& d = shape->data.shape;
    RkGeometry* geometry = d.rep ? d.rep->geometry : nullptr;
    // A rep without geometry is not a failure: the shape simply gets no atomic, and
    // _tk2dShapeRenderChild then draws its paths directly.
    if (!geometry) return true;
    RkFrame* frame = RkFrameCreate();
    RkAtomic* atomic = frame ? RkAtomicCreate() : nullptr;
    // One test covers both failures: without a frame no atomic is asked for, and without an atomic
    // the frame made just before is given back.
    if (!atomic) {
        if (frame) RkFrameDestroy(frame);
        return false;
    }
    // Only a starting place. _tk2dShapeRenderChild replaces the frame's matrix with the current
    // one before each draw.
    if (Tk2dDeviceGetCamera()) RkFrameTransform(frame, _tk2dCTMGet(), rkCOMBINEREPLACE);
    RkAtomicSetFrame(atomic, frame);
    RkAtomicSetGeometry(atomic, geometry, 0);
    d.atomic = atomic;
    d.colorCache = createColorCache(geometry);
    return true;
}

// The shape's colour multiplier and offset combined with those passed down
// (the offset in units of 0 to 1).
void combineColours(const Tk2dObject* shape, const RkRGBAReal* multiplier, const RkRGBAReal* offset,
                    RkRGBAReal* m, RkRGBAReal* o) {
    // A colour c goes through the shape first and the parent second: (c * sm + so) * multiplier +
    // offset * 255. Multiplied out, that gives the product of the multipliers in m, and in o the
    // shape's own offset scaled by the parent's multiplier plus the parent's offset. The shape's
    // offset is already in units of 0 to 255. With so 10, multiplier 1 and offset 0.1, o is 10 +
    // 25.5 = 35.5.
    const RkRGBAReal& sm = shape->colorMult;
    const RkRGBAReal& so = shape->colorOffset;
    *m = {sm.red * multiplier->red, sm.green * multiplier->green, sm.blue * multiplier->blue,
          sm.alpha * multiplier->alpha};
    *o = {so.red * multiplier->red + offset->red * 255.0f, so.green * multiplier->green + offset->green * 255.0f,
          so.blue * multiplier->blue + offset->blue * 255.0f, so.alpha * multiplier->alpha + offset->alpha * 255.0f};
}

// The range is tested before the cast because converting a float outside the range of the byte
// type is undefined in C++. Fractions are cut off, not rounded: 135.5 gives 135.
RkUInt8 clampByte(RkReal v) {
    if (!(v > 0.0f)) return 0;  // NaN too
    if (v >= 255.0f) return 255;
    return static_cast<RkUInt8>(v);
}

// Flat copies of the sub-paths of one node, linked into a ring.
struct MeshEntry {
    // Both ends stay null until a node yields a usable sub-path, so a null first marks a node that
    // adds nothing to the geometry.
    Tk2dPath* first;
    Tk2dPath* last;
    RkInt32 flags;
    Tk2dBrush* brush;
};

void destroyCopies(MeshEntry& entry) {
    Tk2dPath* sub = entry.first;
    while (sub) {
        // The link is read before it is cut, and the walk stops at entry.last, so it ends for a
        // ring as well as for an open list. With next cleared and tail pointing at itself, each
        // copy is a path of one sub-path when it reaches Tk2dPathDestroy, which therefore cannot
        // run on into copies still to be handled here.
        Tk2dPath* next = sub == entry.last ? nullptr : sub->next;
        sub->next = nullptr;
        sub->tail = sub;
        if (sub->count >= 0 && sub->nodes.array) {
            // A borrowed node array stays with its sub-path.
            sub->nodes.array = nullptr;
            sub->count = 0;
        }
        Tk2dPathDestroy(sub);
        sub = next;
    }
    entry.first = entry.last = nullptr;
}

// A flat copy of one sub-path: flattened when curved, else borrowing its nodes.
Tk2dPath* flatCopy(Tk2dPath* src) {
    Tk2dPath* copy = Tk2dPathCreate();
    if (!copy) return nullptr;
    if (src->flat) {
        Tk2dPathUnlock(copy);
        // The copy points into the source's own node array, so it must not outlive the source and
        // its nodes must not be freed through it. destroyCopies drops this pointer before it
        // destroys the copy.
        copy->nodes.array = _tk2dSubPathGetNodes(src);
        copy->count = _tk2dSubPathGetNumNodes(src);
        copy->closed = src->closed;
        copy->flat = 1;
    } else {
        _tk2dSubPathFlatten(copy, src);
    }
    // Set in both cases, since neither branch above carries the inset over.
    copy->inset = src->inset;
    return copy;
}

}  // namespace

// ---------------------------------------------------------------- reps

Tk2dShapeRep* tk2d::_tk2dShapeRepCreate(RkInt32 nodeCount) {
    // The new rep starts with one reference, which belongs to the caller. On failure nothing is
    // left allocated.
    auto* rep = static_cast<Tk2dShapeRep*>(RkMalloc(sizeof(Tk2dShapeRep), kHint));
    if (!rep) return nullptr;
    rep->refCount = 1;
    rep->geometry = nullptr;
    rep->nodes = rk::_rkSListCreate(sizeof(Tk2dShapeNode), kHint);
    if (rep->nodes && nodeCount > 0) {
        void* entries = rk::_rkSListGetNewEntries(rep->nodes, nodeCount, kHint);
        if (entries) {
            // Zeroed entries have null paths and brushes, so a rep whose nodes were only partly
            // filled in can still be passed to _tk2dShapeRepDestroy.
            std::memset(entries, 0, sizeof(Tk2dShapeNode) * nodeCount);
        } else {
            // Clearing the list pointer sends this failure through the same exit as a list that
            // could not be created, where the rep itself is freed.
            rk::_rkSListDestroy(rep->nodes);
            rep->nodes = nullptr;
        }
    }
    if (!rep->nodes) {
        RkFree(rep);
        return nullptr;
    }
    return rep;
}

// Accepts null and hands it back, so a holder can take its reference in the same expression that
// stores the pointer.
Tk2dShapeRep* tk2d::_tk2dShapeRepAddRef(Tk2dShapeRep* rep) {
    if (rep) rep->refCount++;
    return rep;
}

RkBool tk2d::_tk2dShapeRepDestroy(Tk2dShapeRep* rep) {
    if (!rep) return FALSE;
    // Returns FALSE while other holders remain and TRUE when this call freed the rep. After either
    // result the caller must treat its own pointer as given up.
    if (--rep->refCount > 0) return FALSE;
    Tk2dShapeNode* nodes = repNodes(rep);
    RkInt32 n = ShapeRepGetNodeCount(rep);
    for (RkInt32 i = 0; i < n; i++) {
        // The rep owns its paths outright. For the brush this gives back the reference that
        // Tk2dShapeAddNode took, or the one a brush read from a stream was created with.
        if (nodes[i].path) Tk2dPathDestroy(nodes[i].path);
        if (nodes[i].brush) Tk2dBrushDestroy(nodes[i].brush);
    }
    rk::_rkSListDestroy(rep->nodes);
    if (rep->geometry) RkGeometryDestroy(rep->geometry);
    RkFree(rep);
    return TRUE;
}

RkInt32 ShapeRepGetNodeCount(const Tk2dShapeRep* rep) { return rep && rep->nodes ? rk::_rkSListGetNumEntries(rep->nodes) : 0; }

// Works in two passes because the geometry's size must be known when it is created. The first
// makes flat copies of the usable sub-paths and adds up vertices and triangles; the second has the
// fill and stroke helpers write into the geometry, moving the two base indices on from node to
// node. The copies are destroyed on success and failure alike. Null means that nothing could be
// built, and callers store it as a rep without geometry.
RkGeometry* ShapeRepCreateGeometry(Tk2dShapeRep* rep, const RkChar* name) {
    RkInt32 n = ShapeRepGetNodeCount(rep);
    Tk2dShapeNode* nodes = repNodes(rep);
    MeshEntry* meshes = n > 0 ? static_cast<MeshEntry*>(RkCalloc(n, sizeof(MeshEntry), kHint)) : nullptr;
    if (n > 0 && !meshes) return nullptr;
    RkInt32 vertices = 0, triangles = 0;
    bool ok = true;
    for (RkInt32 i = 0; ok && i < n; i++) {
        MeshEntry& m = meshes[i];
        m.flags = nodes[i].flags;
        m.brush = nodes[i].brush;
        if (!nodes[i].path || !nodes[i].brush) continue;
        bool fill = (nodes[i].flags & 1) != 0;
        for (Tk2dPath* sub = nodes[i].path; sub; sub = sub->next) {
            // An open sub-path has no inside to fill, so a filled node skips it; a stroked node
            // takes open and closed ones.
            if (fill && !sub->closed) continue;
            Tk2dPath* copy = flatCopy(sub);
            if (!copy) {
                ok = false;
                break;
            }
            RkInt32 count = _tk2dSubPathGetNumNodes(copy);
            // Too few nodes to give a triangle: nothing to add.
            if ((fill && count < 3) || (!fill && count < 1)) {
                Tk2dPath* lone = copy;
                // A throwaway entry holding one copy lets destroyCopies release it with the same
                // care for borrowed nodes as the linked ones.
                MeshEntry tmp = {lone, lone, 0, nullptr};
                destroyCopies(tmp);
                continue;
            }
            if (fill) {
                vertices += count;
                triangles += count - 3;
            } else {
                // A stroke has two vertices per node and two triangles per step between nodes: 4
                // nodes give 8 vertices and 3 * 2 = 6 triangles.
                vertices += 2 * count;
                triangles += 2 * count - 2;
            }
            if (m.last) {
                m.last->next = copy;
            } else {
                m.first = copy;
            }
            m.last = copy;
        }
    }
    RkGeometry* geometry = nullptr;
    // Skipped when a copy failed, so a geometry is not built from some of the sub-paths, and when
    // no sub-path counted.
    if (ok && (vertices > 0 || triangles > 0)) geometry = RkGeometryCreate(vertices, triangles, kGeometryFlags);
    if (geometry) {
        RkInt32 vertexBase = 0, triangleBase = 0;
        for (RkInt32 i = 0; i < n; i++) {
            MeshEntry& m = meshes[i];
            if (!m.first) continue;
            m.last->next = m.first;  // ring: the last one leads to the first
            if (m.flags & 1) {
                char node[96];
                // The label names the node by its index in the rep. snprintf cuts a long name to
                // fit the buffer and still terminates it.
                if (name) std::snprintf(node, sizeof node, "%s, node %d", name, static_cast<int>(i));
                _tk2dPathFillCreateGeometry(m.last, m.brush, geometry, &vertexBase, &triangleBase,
                                            name ? node : nullptr);
            } else {
                _tk2dPathStrokeCreateGeometry(m.last, m.brush, geometry, &vertexBase, &triangleBase);
            }
            // The ring is opened again once the helper is done with it, leaving the copies as the
            // plain list they were.
            m.last->next = nullptr;
        }
        // The sphere can be worked out only now, after the helpers have written the vertices it is
        // calculated from.
        RkMorphTarget* target = RkGeometryGetMorphTarget(geometry, 0);
        if (target) {
            RkSphere sphere;
            RkMorphTargetCalcBoundingSphere(target, &sphere);
            RkMorphTargetSetBoundingSphere(target, &sphere);
        }
        RkGeometryUnlock(geometry);
    }
    // Runs when a copy failed too: nodes not reached have null ends from RkCalloc, and
    // destroyCopies does nothing for them.
    for (RkInt32 i = 0; i < n; i++) destroyCopies(meshes[i]);
    RkFree(meshes);
    return geometry;
}

// Reads what _tk2dShapeRepStreamWrite wrote: two integers, of which the second is the node count,
// then a tag per node and, for a full node, its flags, path and brush. The first integer is read
// to move past it and is not checked.
Tk2dShapeRep* tk2d::_tk2dShapeRepStreamRead(RkStream* stream, const RkChar* name) {
    RkInt32 head[2];
    if (!RkStreamReadInt32(stream, head, sizeof head)) return nullptr;
    RkInt32 k = head[1];
    // The count comes from the stream and sets the size of an allocation, so it is bounded before
    // it is used.
    if (k < 0 || k > tk2dSTREAMMAXREPNODES) return nullptr;
    Tk2dShapeRep* rep = _tk2dShapeRepCreate(k);
    if (!rep) return nullptr;
    Tk2dShapeNode* nodes = repNodes(rep);
    bool ok = true;
    for (RkInt32 i = 0; ok && i < k; i++) {
        RkInt32 tag;
        if (!RkStreamReadInt32(stream, &tag, sizeof tag)) {
            ok = false;
            break;
        }
        if (!(tag & kNodeHasPath)) continue;
        RkInt32 flags;
        if (!RkStreamReadInt32(stream, &flags, sizeof flags)) {
            ok = false;
            break;
        }
        nodes[i].flags = flags;
        Tk2dPath* path = RkStreamFindChunk(stream, tk2dPATHCHUNK, nullptr, nullptr) ? Tk2dPathCreate() : nullptr;
        if (path) Tk2dPathUnlock(path);
        if (!path || !_tk2dPathStreamReadTo(path, stream)) {
            if (path) Tk2dPathDestroy(path);
            ok = false;
            break;
        }
        // Stored before the brush is read, so that if the brush fails, destroying the rep also
        // destroys this path.
        nodes[i].path = path;
        Tk2dBrush* brush = RkStreamFindChunk(stream, tk2dBRUSHCHUNK, nullptr, nullptr) ? Tk2dBrushCreate() : nullptr;
        if (!brush || !_tk2dBrushStreamReadTo(brush, stream)) {
            if (brush) Tk2dBrushDestroy(brush);
            ok = false;
            break;
        }
        nodes[i].brush = brush;
    }
    if (!ok) {
        _tk2dShapeRepDestroy(rep);
        return nullptr;
    }
    // The geometry is not part of the stream and is built again from the paths. A null here does
    // not fail the read, since the rep can still be drawn from its paths.
    rep->geometry = ShapeRepCreateGeometry(rep, name);
    return rep;
}

// Must match _tk2dShapeRepStreamWrite field for field, because the result goes into chunk headers.
// Two nodes, one of them lacking a brush, give 8 for the head, 4 + 4 for the tags and 4 for the
// full node's flags: 20 bytes, plus that node's path and brush.
RkUInt32 tk2d::_tk2dShapeRepStreamGetSize(const Tk2dShapeRep* rep) {
    RkUInt32 size = 8;
    RkInt32 n = ShapeRepGetNodeCount(rep);
    Tk2dShapeNode* nodes = repNodes(const_cast<Tk2dShapeRep*>(rep));
    for (RkInt32 i = 0; i < n; i++) {
        size += 4;
        if (nodes[i].path && nodes[i].brush) {
            size += 4 + static_cast<RkUInt32>(Tk2dPathStreamGetSize(nodes[i].path)) +
                    static_cast<RkUInt32>(Tk2dBrushStreamGetSize(nodes[i].brush));
        }
    }
    return size;
}

Tk2dShapeRep* tk2d::_tk2dShapeRepStreamWrite(Tk2dShapeRep* rep, RkStream* stream) {
    RkInt32 n = ShapeRepGetNodeCount(rep);
    RkInt32 head[2] = {1, n};
    if (!RkStreamWriteInt32(stream, head, sizeof head)) return nullptr;
    Tk2dShapeNode* nodes = repNodes(rep);
    for (RkInt32 i = 0; i < n; i++) {
        // A node with just a path or just a brush is written as an empty tag, so it keeps its
        // place in the numbering but loses the part it had.
        bool full = nodes[i].path && nodes[i].brush;
        RkInt32 tag = full ? kNodeHasPath : 0;
        if (!RkStreamWriteInt32(stream, &tag, sizeof tag)) return nullptr;
        if (!full) continue;
        if (!RkStreamWriteInt32(stream, &nodes[i].flags, sizeof nodes[i].flags) ||
            !Tk2dPathStreamWrite(nodes[i].path, stream) || !Tk2dBrushStreamWrite(nodes[i].brush, stream)) {
            return nullptr;
        }
    }
    return rep;
}

// ---------------------------------------------------------------- shapes

RkBool tk2d::_tk2dShapeInit(Tk2dObject* shape, RkInt32 nodeCount, Tk2dShapeRep* rep) {
    Tk2dShapeData& d = shape->data.shape;
    if (rep) {
        // With a rep given, nodeCount is ignored and the shape shares that rep under a reference
        // of its own. Otherwise it gets a new rep and holds its first reference.
        d.rep = _tk2dShapeRepAddRef(rep);
    } else {
        d.rep = _tk2dShapeRepCreate(nodeCount);
        if (!d.rep) return FALSE;
    }
    d.colorCache = nullptr;
    d.atomic = nullptr;
    // A new shape starts locked, with no atomic, and draws from its paths until Tk2dShapeUnlock
    // builds the geometry.
    shape->flags |= tk2dOBJECTFLAGLOCK;
    return TRUE;
}

Tk2dObject* Tk2dShapeCreate() {
    Tk2dObject* shape = _tk2dObjectInit(_tk2dObjectCreate(), tk2dOBJECTSHAPE);
    if (!shape) return nullptr;
    if (!_tk2dShapeInit(shape, 0, nullptr)) {
        _tk2dObjectDestroy(shape);
        return nullptr;
    }
    return shape;
}

// The path passes to the rep, which destroys it later, while the brush is shared by counting a
// reference, so the caller still has its own to give back. The node goes into the rep, so other
// shapes sharing that rep get it too. Geometry already built does not change until Tk2dShapeUnlock
// is called.
Tk2dObject* Tk2dShapeAddNode(Tk2dObject* shape, RkInt32 flags, Tk2dPath* path, Tk2dBrush* brush) {
    if (!shape || !shape->data.shape.rep) return nullptr;
    auto* node = static_cast<Tk2dShapeNode*>(rk::_rkSListGetNewEntry(shape->data.shape.rep->nodes, kHint));
    if (!node) return nullptr;
    node->flags = flags;
    node->path = path;
    node->brush = brush;
    if (brush) brush->refCount++;
    return shape;
}

RkInt32 Tk2dShapeGetNodeCount(const Tk2dObject* shape) { return ShapeRepGetNodeCount(shape->data.shape.rep); }

RkBool Tk2dShapeDestroy(Tk2dObject* shape) {
    if (!shape) return FALSE;
    return _tk2dObjectDestroy(shape);
}

// Clears what it releases, so a second call, as after a failed stream read, finds no rep and no
// atomic to release again.
RkBool tk2d::_tk2dShapeDestruct(Tk2dObject* shape) {
    Tk2dShapeData& d = shape->data.shape;
    if (d.rep) _tk2dShapeRepDestroy(d.rep);
    d.rep = nullptr;
    releaseAtomic(d);
    return TRUE;
}

Tk2dObject* Tk2dShapeUnlock(Tk2dObject* shape) {
    if (!shape) return nullptr;
    Tk2dShapeData& d = shape->data.shape;
    if (!d.rep) return nullptr;
    // The atomic goes first, because it shows the geometry that is destroyed next.
    releaseAtomic(d);
    if (d.rep->geometry) {
        RkGeometryDestroy(d.rep->geometry);
        d.rep->geometry = nullptr;
    }
    d.rep->geometry = ShapeRepCreateGeometry(d.rep);
    // If this fails the new geometry stays with the rep, but the shape has no atomic and its lock
    // flag is left as it was.
    if (!attachAtomic(shape)) return nullptr;
    shape->flags &= ~tk2dOBJECTFLAGLOCK;
    return shape;
}

// Drops this shape's atomic and colour cache and leaves the rep's geometry in place for other
// shapes that share it. The next draw goes through the paths.
Tk2dObject* Tk2dShapeLock(Tk2dObject* shape) {
    if (!shape) return nullptr;
    releaseAtomic(shape->data.shape);
    shape->flags |= tk2dOBJECTFLAGLOCK;
    return shape;
}

void Tk2dShapePrefetch(const Tk2dObject* shape) {
    if (shape && shape->data.shape.rep) tk2dPrefetch(shape->data.shape.rep, sizeof(Tk2dShapeRep));
}

Tk2dObject* Tk2dShapeRender(Tk2dObject* shape) {
    return _tk2dShapeRenderChild(shape, &_tk2dColorMultUnity, &_tk2dColorOffsZero);
}

// Draws in one of two ways. Without an atomic, each node is filled or stroked directly with its
// brush recoloured for the moment; with one, the material colours are set and the atomic rendered.
// Both place the shape by pushing its matrix, and both pop what they pushed. The colours passed in
// are those of the parent, unity and zero for a root.
Tk2dObject* tk2d::_tk2dShapeRenderChild(Tk2dObject* shape, const RkRGBAReal* multiplier, const RkRGBAReal* offset) {
    if (!shape) return nullptr;
    if (!(shape->flags & tk2dOBJECTFLAGVISIBLE)) return shape;
    Tk2dShapeData& d = shape->data.shape;
    RkRGBAReal m, o;
    combineColours(shape, multiplier, offset, &m, &o);
    if (!d.atomic) {
        if (!_tk2dObjectPushLTM(shape, nullptr)) return shape;
        RkInt32 n = ShapeRepGetNodeCount(d.rep);
        Tk2dShapeNode* nodes = d.rep ? repNodes(d.rep) : nullptr;
        for (RkInt32 i = 0; i < n; i++) {
            Tk2dShapeNode& node = nodes[i];
            if (!node.path || !node.brush) continue;
            // Colours the shape's transform leaves as they are are not
            // transformed and put back.
            const bool keeps = _tk2dBrushTransformKeeps(node.brush, &m, &o);
            Tk2dBrushColours saved;
            if (!keeps) {
                // Brushes can be shared between nodes and shapes, so the change lasts for this one
                // draw. The saved colours are also the source of the new ones, which keeps
                // repeated draws from adding up.
                _tk2dBrushSaveColours(node.brush, &saved);
                _tk2dBrushApplyColours(node.brush, &saved, &m, &o);
            }
            if (node.flags & 1) {
                Tk2dPathFill(node.path, node.brush);
            } else {
                Tk2dPathStroke(node.path, node.brush);
            }
            if (!keeps) _tk2dBrushRestoreColours(node.brush, &saved);
        }
        Tk2dCTMPop();
        return shape;
    }
    RkGeometry* geometry = RkAtomicGetGeometry(d.atomic);
    RkInt32 materials = geometry && d.colorCache ? RkGeometryGetNumMaterials(geometry) : 0;
    for (RkInt32 i = 0; i < materials; i++) {
        // Worked out from the cache on each draw, since shapes sharing the rep share its materials
        // and the last one drawn has left its colours there. With a cached red of 200, m 0.5 and o
        // 35.5, the material gets 100 + 35.5, cut to 135.
        const RkRGBA& c = d.colorCache[i];
        RkRGBA colour = {clampByte(c.red * m.red + o.red), clampByte(c.green * m.green + o.green),
                         clampByte(c.blue * m.blue + o.blue), clampByte(c.alpha * m.alpha + o.alpha)};
        RkMaterialSetColor(RkGeometryGetMaterial(geometry, i), &colour);
    }
    shape->flags &= ~tk2dOBJECTFLAGCOLORCHANGED;
    if (!_tk2dObjectPushLTM(shape, nullptr)) return shape;
    RkFrameTransform(RkAtomicGetFrame(d.atomic), _tk2dCTMGet(), rkCOMBINEREPLACE);
    RkAtomicRender(d.atomic);
    Tk2dCTMPop();
    return shape;
}

// ---------------------------------------------------------------- kept strips

namespace {

// Lets drawKept ask for the drawing matrix without a push. When FALSE it goes through push and pop
// each time.
RkBool placeKept = TRUE;

// Gives the bit pattern, so depths are compared exactly: 0 and -0 differ, and a NaN equals the
// same NaN.
RkUInt32 realBits(RkReal v) {
    RkUInt32 b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Checks the depth and the shape's colours and nothing else. A change to the path, the brush or
// the node list is not noticed here, so whoever makes one must call Tk2dShapeStripReset.
bool stripFits(const Tk2dObject* shape, const Tk2dShapeStrip* strip) {
    return strip->count > 0 && realBits(tk2dGlobals.layerDepth) == strip->layerDepth &&
           std::memcmp(&shape->colorMult, &strip->colorMult, sizeof strip->colorMult) == 0 &&
           std::memcmp(&shape->colorOffset, &strip->colorOffset, sizeof strip->colorOffset) == 0;
}

// The strip of a shape of one filled node of one flat sub-path whose brush
// its colours leave as it is, its vertices from fill(path, brush, z, room
// in strip->vertices), which gives how many (0: none), and their box;
// else nothing kept.
template <class Fill>
void keepStripFrom(const Tk2dObject* shape, Tk2dShapeStrip* strip, Fill fill) {
    const Tk2dShapeData& d = shape->data.shape;
    if (d.atomic || ShapeRepGetNodeCount(d.rep) != 1) return;
    const Tk2dShapeNode& node = repNodes(d.rep)[0];
    Tk2dPath* path = node.path;
    // Each condition rules out a case that one strip of untouched vertices cannot stand for: a
    // stroke, an incomplete node, several sub-paths, an open one, or a curve still to be
    // flattened.
    if (!(node.flags & 1) || !path || !node.brush || path->next || !path->closed || !path->flat) return;
    // The colours as the plain draw combined them with the root's.
    RkRGBAReal m, o;
    combineColours(shape, &_tk2dColorMultUnity, &_tk2dColorOffsZero, &m, &o);
    if (!_tk2dBrushTransformKeeps(node.brush, &m, &o)) return;
    RkInt32 count = fill(path, node.brush, tk2dGlobals.layerDepth);
    // Nothing in the strip's description has been written yet, so leaving here keeps the count of
    // 0 the callers set beforehand.
    if (count <= 0 || count > tk2dSHAPESTRIPVERTICES) return;
    strip->layerDepth = realBits(tk2dGlobals.layerDepth);
    strip->colorMult = shape->colorMult;
    strip->colorOffset = shape->colorOffset;
    strip->texture = node.brush->texture;
    strip->count = count;
    const RkIm3DVertex* v = strip->vertices;
    // The first vertex gives both corners their start, which is valid because count is at least 1
    // by now.
    RkV3d low = {v[0].x, v[0].y, v[0].z}, high = low;
    for (RkInt32 i = 1; i < count; i++) {
        low = RkV3d{std::min(low.x, v[i].x), std::min(low.y, v[i].y), std::min(low.z, v[i].z)};
        high = RkV3d{std::max(high.x, v[i].x), std::max(high.y, v[i].y), std::max(high.z, v[i].z)};
    }
    strip->low = low;
    strip->high = high;
}

// After a plain draw: the strip it drew.
void keepStrip(const Tk2dObject* shape, Tk2dShapeStrip* strip) {
    keepStripFrom(shape, strip, [strip](Tk2dPath* path, const Tk2dBrush* brush, RkReal z) {
        const RkIm3DVertex* vertices = nullptr;
        RkInt32 count = tk2dFillStripKept(path, brush, z, &vertices);
        // A strip too long for the room is not copied, but its count is still returned, and
        // keepStripFrom rejects it by the same limit.
        if (count > 0 && count <= tk2dSHAPESTRIPVERTICES)
            std::memcpy(strip->vertices, vertices, sizeof(RkIm3DVertex) * size_t(count));
        return count;
    });
}

// The kept strip drawn through `matrix`; nothing but the end of the batch
// when it lies wholly outside the view.
void drawStrip(const Tk2dShapeStrip* strip, const RkMatrix* matrix) {
    RkIm3DDrawStripInBox(strip->vertices, strip->count, matrix, tk2dStripFlags(strip->texture), &strip->low,
                         &strip->high);
}

// The kept strip drawn as the plain draw draws its shape: the shape's LTM
// (pushed as its flags say), or, with no shape, the MTM `mtm` of a shape
// marked changed.
void drawKept(Tk2dObject* shape, const RkMatrix* mtm, const Tk2dShapeStrip* strip) {
    RkMatrix draw;
    const RkMatrix* moved = !shape ? mtm : (shape->flags & tk2dOBJECTFLAGMTMCHANGED) ? &shape->mtm : nullptr;
    // The shape's own matrix is passed only when it is marked changed; otherwise null says that
    // the shape's stored LTM stands. The changed flag is cleared on success alone, as the push
    // below still needs to see it if this way is refused.
    if (placeKept && _tk2dCTMDrawKept(moved, shape ? &shape->ltm : nullptr, &draw)) {
        if (shape) shape->flags &= ~tk2dOBJECTFLAGMTMCHANGED;
        tk2dSetTextureStatesOf(strip->texture);
        drawStrip(strip, &draw);
        return;
    }
    if (shape ? !_tk2dObjectPushLTM(shape, nullptr) : !_tk2dCTMPush(mtm)) return;
    tk2dSetTextureStatesOf(strip->texture);
    drawStrip(strip, _tk2dCTMGet());
    Tk2dCTMPop();
}

}  // namespace

void Tk2dShapeSetPlaceKept(RkBool on) { placeKept = on; }

void Tk2dShapeSetPlaceByAxis(RkBool on) { _tk2dCTMByAxis(on); }

// An empty count is what marks a strip as unusable, so the vertices need not be cleared.
void Tk2dShapeStripReset(Tk2dShapeStrip* strip) {
    if (strip) strip->count = 0;
}

Tk2dObject* Tk2dShapeRenderKept(Tk2dObject* shape, Tk2dShapeStrip* strip) {
    if (!shape) return nullptr;
    if (!(shape->flags & tk2dOBJECTFLAGVISIBLE)) return shape;
    Tk2dGlobals& g = tk2dGlobals;
    // The plain draw has to come before keepStrip, which fetches the strip that draw produced. The
    // count is zeroed in between, so a shape that does not qualify leaves the strip empty and is
    // drawn plainly next time as well.
    if (shape->data.shape.atomic || !g.vertexBuffer || !stripFits(shape, strip)) {
        Tk2dShapeRender(shape);
        strip->count = 0;
        keepStrip(shape, strip);
        return shape;
    }
    // What the plain draw does for such a shape, in its order: the LTM, the
    // drawing matrix, the texture states, the kept strip drawn (from where it is kept).
    drawKept(shape, nullptr, strip);
    return shape;
}

// Fills the strip without drawing the shape. FALSE leaves it empty, for a hidden shape as for one
// that does not qualify.
RkBool Tk2dShapeStripMake(Tk2dObject* shape, Tk2dShapeStrip* strip) {
    strip->count = 0;
    if (!shape || !(shape->flags & tk2dOBJECTFLAGVISIBLE) || !tk2dGlobals.vertexBuffer) return FALSE;
    keepStripFrom(shape, strip, [strip](Tk2dPath* path, const Tk2dBrush* brush, RkReal z) {
        return tk2dFillStripMake(path, brush, z, strip->vertices, tk2dSHAPESTRIPVERTICES);
    });
    return strip->count > 0;
}

// There is no shape here to compare colours with, so the strip is drawn in the colours it was made
// with. Just the depth is checked, and on FALSE nothing has been drawn.
RkBool Tk2dShapeStripRenderAt(const Tk2dShapeStrip* strip, const RkMatrix* mtm) {
    if (!strip || strip->count <= 0 || !mtm || !tk2dGlobals.vertexBuffer ||
        strip->layerDepth != realBits(tk2dGlobals.layerDepth))
        return FALSE;
    drawKept(nullptr, mtm, strip);
    return TRUE;
}

// ---------------------------------------------------------------- streams

Tk2dObject* tk2d::_tk2dShapeStreamReadTo(Tk2dObject* shape, RkStream* stream, Tk2dSceneResourcePool* pool) {
    Tk2dShapeData& d = shape->data.shape;
    // Overwrites the fields without releasing them, so the shape must hold no rep or atomic when
    // this is called.
    std::memset(&d, 0, sizeof d);
    Tk2dShapeRep* rep = nullptr;
    if (pool) {
        RkInt32 index;
        if (!RkStreamReadInt32(stream, &index, sizeof index)) return nullptr;
        // The index comes from the stream and is checked before it picks a rep from the pool. The
        // shape then takes its own reference beside the pool's.
        if (index < 0 || index >= pool->count) return nullptr;
        rep = _tk2dShapeRepAddRef(pool->reps[index]);
    } else {
        rep = _tk2dShapeRepStreamRead(stream);
        if (!rep) return nullptr;
    }
    d.rep = rep;
    if (!attachAtomic(shape)) {
        _tk2dShapeDestruct(shape);
        return nullptr;
    }
    return shape;
}

// With a pool the rep is stored elsewhere and the shape adds just the 4 bytes of its index;
// without one the whole rep is counted.
RkUInt32 tk2d::_tk2dShapeStreamGetSize(Tk2dObject* shape, Tk2dSceneResourcePool* pool) {
    RkUInt32 size = _tk2dObjectBaseStreamGetSize(shape);
    if (pool) return size + 4;
    return size + _tk2dShapeRepStreamGetSize(shape->data.shape.rep);
}

Tk2dObject* tk2d::_tk2dShapeStreamWrite(Tk2dObject* shape, RkStream* stream, Tk2dSceneResourcePool* pool) {
    if (!shape->data.shape.rep || !_tk2dObjectBaseStreamWrite(shape, stream)) return nullptr;
    if (pool) {
        // A rep that is not in the pool fails the write, since a reader would have no valid index
        // to look up.
        RkInt32 index = _tk2dSceneResourcePoolFindShapeRep(pool, shape->data.shape.rep);
        if (index < 0 || !RkStreamWriteInt32(stream, &index, sizeof index)) return nullptr;
        return shape;
    }
    return _tk2dShapeRepStreamWrite(shape->data.shape.rep, stream) ? shape : nullptr;
}

Tk2dObject* Tk2dShapeStreamRead(RkStream* stream) {
    if (!stream) return nullptr;
    Tk2dObject* shape = _tk2dObjectInit(_tk2dObjectCreate(), tk2dOBJECTSHAPE);
    if (!shape) return nullptr;
    if (!_tk2dObjectBaseStreamReadTo(shape, stream) || shape->kind != tk2dOBJECTSHAPE ||
        !_tk2dShapeStreamReadTo(shape, stream, nullptr)) {
        // The base data can carry another kind, which is one of the reasons for landing here. The
        // kind is put back so that the object is destroyed as the shape it was set up as.
        shape->kind = tk2dOBJECTSHAPE;
        _tk2dObjectDestroy(shape);
        return nullptr;
    }
    return shape;
}

RkUInt32 Tk2dShapeStreamGetSize(Tk2dObject* shape) { return shape ? _tk2dShapeStreamGetSize(shape, nullptr) : 0; }

Tk2dObject* Tk2dShapeStreamWrite(Tk2dObject* shape, RkStream* stream) {
    if (!shape || !stream) return nullptr;
    // The header states the size before the body is written, so the size functions must agree with
    // the writers to the byte.
    if (!rk::_rkStreamWriteVersionedChunkHeader(stream, tk2dSHAPECHUNK, static_cast<RkInt32>(Tk2dShapeStreamGetSize(shape)),
                                            tk2dSTREAMVERSION, tk2dSTREAMBUILD)) {
        return nullptr;
    }
    return _tk2dShapeStreamWrite(shape, stream, nullptr);
}

Tk2dObject* tk2d::_tk2dShapeCopy(Tk2dObject* destination, Tk2dObject* source) {
    _tk2dObjectRealloc(destination, source);
    Tk2dShapeData& d = destination->data.shape;
    // Source and destination share one rep, and each gives back a reference when it is destructed.
    _tk2dShapeRepAddRef(d.rep);
    // Cleared before anything can fail, so that the destruct on the error path releases nothing
    // that belongs to the source.
    d.atomic = nullptr;
    d.colorCache = nullptr;
    if (source->data.shape.atomic) {
        RkAtomic* clone = RkAtomicClone(source->data.shape.atomic);
        RkFrame* frame = clone ? RkFrameCreate() : nullptr;
        if (!frame) {
            if (clone) RkAtomicDestroy(clone);
            _tk2dShapeDestruct(destination);
            return nullptr;
        }
        // The clone gets a frame of its own, starting at the source's matrix, because
        // releaseAtomic destroys the frame along with the atomic.
        RkFrameTransform(frame, RkFrameGetMatrix(RkAtomicGetFrame(source->data.shape.atomic)), rkCOMBINEREPLACE);
        RkAtomicSetFrame(clone, frame);
        d.atomic = clone;
        d.colorCache = createColorCache(RkAtomicGetGeometry(clone));
    }
    return destination;
}
