// 2D toolkit: path records, building, queries and flattening.
#include "toolkit2d/tk2dpath.h"

#include <cmath>
#include <cstring>

#include "toolkit2d/tk2dglobals.h"
#include "toolkit2d/tk2dpath_internal.h"

using namespace tk2d;

namespace {

// These two values are read when _tk2dPathOpen creates the free list, so a change made after that
// has no effect on the list already in use.
RkInt32 pathEntriesPerBlock = 32;
RkInt32 pathBlocksInAdvance = 1;

constexpr RkUInt32 kHint = (tk2dPLUGINID);
// Length of a control arm as a fraction of the radius, for a cubic that approximates a quarter
// circle. A radius of 10 puts the control point about 5.52 from the end of the arc.
constexpr RkReal kCircle = 0.55228478f;
// The same arm measured from the corner, 1 - kCircle. For a radius of 10 the control point lies
// about 4.48 from the corner, which is again 5.52 from the start of the arc.
constexpr RkReal kRoundCorner = 0.44771522f;

}  // namespace

// ---------------------------------------------------------------- node helpers

RkInt32 tk2d::_tk2dSubPathGetNumNodes(Tk2dPath* subpath) {
    // A negative count marks the editable form, with the nodes in a growing list. Zero or more
    // means a plain array of that many nodes. Code that has to accept both forms goes through this
    // function and _tk2dSubPathGetNodes.
    if (subpath->count < 0) return rk::_rkSListGetNumEntries(subpath->nodes.list);
    return subpath->count;
}

// The pointer leads straight into the sub-path's storage. Fetch it again after an append, as
// tk2dSubPathClose does, because a growing list may move its entries.
Tk2dPathNode* tk2d::_tk2dSubPathGetNodes(Tk2dPath* subpath) {
    if (subpath->count < 0) return static_cast<Tk2dPathNode*>(rk::_rkSListGetArray(subpath->nodes.list));
    return subpath->nodes.array;
}

// Joins two unit normals into one offset that keeps both adjoining edges at full width. The
// divisor equals 1 + a.b, so the result grows as the corner sharpens. For a = (1,0) and b = (0,1),
// s is (1,1), den is 1 and the mitre is (1,1), of length 1.41.
RkV2d tk2dMiter(RkV2d a, RkV2d b) {
    RkV2d s = {a.x + b.x, a.y + b.y};
    RkReal den = a.x * s.x + a.y * s.y;
    if (den > 1e-9f) {
        // Infinite input can pass the test on den and still give NaN here, hence the separate
        // check that the result is finite.
        RkV2d m = {s.x / den, s.y / den};
        if (std::isfinite(m.x) && std::isfinite(m.y)) return m;
    }
    // Opposite or zero-length segments have no miter: keep the incoming normal.
    if (a.x != 0.0f || a.y != 0.0f) return a;
    // Reached when a is zero, as after a zero-length segment: the outgoing normal is then the only
    // direction there is.
    return b;
}

// Needs the editable form. The node must not lie in this same list, since making the new entry may
// move the storage before the copy is made.
Tk2dPathNode* tk2dSubPathAppend(Tk2dPath* sub, const Tk2dPathNode* node) {
    auto* n = static_cast<Tk2dPathNode*>(rk::_rkSListGetNewEntry(sub->nodes.list, kHint));
    if (!n) return nullptr;
    *n = *node;
    return n;
}

// Adds a node with its segment's unit normal and the running length of the sub-path. From (0,0) to
// (3,4) the length is 5, the normal (0.8, -0.6), and distance grows by 5. With join set, the
// previous node's normal is mitred with the new one.
Tk2dPathNode* tk2dSubPathAppendSegment(Tk2dPath* sub, RkInt32 type, RkReal x, RkReal y, bool join) {
    RkInt32 count = rk::_rkSListGetNumEntries(sub->nodes.list);
    if (count == 0) {
        Tk2dPathNode move = {tk2dPATHNODEMOVE, x, y, 0.0f, 0.0f, 0.0f};
        return tk2dSubPathAppend(sub, &move);
    }
    // Taken by value, because the append below may move the list and leave a pointer to the old
    // entry dangling.
    Tk2dPathNode p = *static_cast<Tk2dPathNode*>(rk::_rkSListGetEntry(sub->nodes.list, count - 1));
    RkReal dx = x - p.x;
    RkReal dy = y - p.y;
    RkReal len = std::sqrt(dx * dx + dy * dy);
    Tk2dPathNode q = {type, x, y, 0.0f, 0.0f, p.distance + len};
    // A repeated point keeps a zero normal rather than dividing by zero. tk2dMiter then falls back
    // on whichever neighbour has a direction.
    if (len > 0.0f) {
        q.nx = dy / len;
        q.ny = -dx / len;
    }
    Tk2dPathNode* added = tk2dSubPathAppend(sub, &q);
    if (!added) return nullptr;
    if (join) {
        auto* prev = static_cast<Tk2dPathNode*>(rk::_rkSListGetEntry(sub->nodes.list, count - 1));
        RkV2d np = {prev->nx, prev->ny};
        RkV2d nq = {q.nx, q.ny};
        // The first node has no incoming segment, so it takes the new normal as it is.
        RkV2d m = (count - 1 == 0) ? nq : tk2dMiter(np, nq);
        prev->nx = m.x;
        prev->ny = m.y;
        added = static_cast<Tk2dPathNode*>(rk::_rkSListGetEntry(sub->nodes.list, count));
    }
    return added;
}

// Ends the sub-path on its start point and gives both ends one shared normal, so that a band drawn
// along it meets without a gap. An empty sub-path is left alone and not marked closed.
void tk2dSubPathClose(Tk2dPath* sub) {
    RkInt32 count = rk::_rkSListGetNumEntries(sub->nodes.list);
    if (count == 0) return;
    auto* nodes = static_cast<Tk2dPathNode*>(rk::_rkSListGetArray(sub->nodes.list));
    // The comparison is exact. A shape that already ended on its start coordinates gets no extra
    // segment, while a rectangle built from three lines gets its fourth side here.
    if (nodes[count - 1].x != nodes[0].x || nodes[count - 1].y != nodes[0].y) {
        RkReal x = nodes[0].x;
        RkReal y = nodes[0].y;
        if (!tk2dSubPathAppendSegment(sub, tk2dPATHNODELINE, x, y, true)) return;
        count++;
        nodes = static_cast<Tk2dPathNode*>(rk::_rkSListGetArray(sub->nodes.list));
    }
    RkV2d nf = {nodes[0].nx, nodes[0].ny};
    RkV2d nc = {nodes[count - 1].nx, nodes[count - 1].ny};
    // For a rectangle starting at its low corner, the first side has normal (0,-1) and the last
    // (-1,0). The mitre is (-1,-1), pointing diagonally out of the corner.
    RkV2d m = tk2dMiter(nf, nc);
    nodes[count - 1].nx = m.x;
    nodes[count - 1].ny = m.y;
    nodes[0].nx = m.x;
    nodes[0].ny = m.y;
    sub->closed = 1;
}

// Frees whichever storage the count says is in use and leaves an empty array form. The sub-path
// cannot be built on again until Tk2dPathLock gives it a list.
static void releaseNodes(Tk2dPath* sub) {
    if (sub->count < 0) {
        if (sub->nodes.list) rk::_rkSListDestroy(sub->nodes.list);
    } else if (sub->nodes.array) {
        RkFree(sub->nodes.array);
    }
    sub->nodes.array = nullptr;
    sub->count = 0;
}

// The nodes and the strip hang off the record, so they go first and the record returns to the free
// list last.
static void freeRecord(Tk2dPath* sub) {
    releaseNodes(sub);
    tk2dFillStripFree(sub);
    RkFreeListFree(tk2dGlobals.pathFreeList, sub);
}

static void destroyChain(Tk2dPath* sub) {
    while (sub) {
        // The link is read before the record is freed, since it lives inside that record.
        Tk2dPath* next = sub->next;
        freeRecord(sub);
        sub = next;
    }
}

// ---------------------------------------------------------------- creation

RkBool Tk2dPathSetFreeListCreateParams(RkInt32 entriesPerBlock, RkInt32 blocksInAdvance) {
    // Only stores the values. Call it before _tk2dPathOpen, which passes them on to the free list.
    pathEntriesPerBlock = entriesPerBlock;
    pathBlocksInAdvance = blocksInAdvance;
    return TRUE;
}

// Makes a path of one empty sub-path, ready for building. Fails if the module is not open, as the
// records come from its free list.
Tk2dPath* Tk2dPathCreate() {
    if (!tk2dGlobals.pathFreeList) return nullptr;
    auto* path = static_cast<Tk2dPath*>(RkFreeListAlloc(tk2dGlobals.pathFreeList, kHint));
    if (!path) return nullptr;
    path->nodes.array = nullptr;
    path->count = 0;
    path->closed = 0;
    // A path counts as flat until Tk2dPathCurveto adds a curve.
    path->flat = 1;
    path->inset = 0.0f;
    path->next = nullptr;
    path->tail = path;
    path->strip = nullptr;
    // Tk2dPathLock reads count, next and the array pointer, so these must be set by now. If it
    // fails, no nodes are held yet and just the record has to be given back.
    if (!Tk2dPathLock(path)) {
        RkFreeListFree(tk2dGlobals.pathFreeList, path);
        return nullptr;
    }
    return path;
}

// Turns array sub-paths into editable lists, in place. The walk stops at the first sub-path that
// is already editable. If memory runs out part way, the sub-paths before that point stay converted
// and the rest keep their arrays.
Tk2dPath* Tk2dPathLock(Tk2dPath* path) {
    if (!path) return nullptr;
    for (Tk2dPath* sub = path; sub && sub->count >= 0; sub = sub->next) {
        rk::_rkSList* list = rk::_rkSListCreate(sizeof(Tk2dPathNode), kHint);
        if (!list) return nullptr;
        if (sub->count > 0) {
            void* dst = rk::_rkSListGetNewEntries(list, sub->count, kHint);
            if (!dst) {
                rk::_rkSListDestroy(list);
                return nullptr;
            }
            std::memcpy(dst, sub->nodes.array, sizeof(Tk2dPathNode) * sub->count);
        }
        // The old array is released only after its nodes are in the new list, so a failure above
        // loses nothing.
        if (sub->nodes.array) RkFree(sub->nodes.array);
        sub->nodes.list = list;
        sub->count = -1;
    }
    return path;
}

// The reverse of Tk2dPathLock: it fixes the nodes in arrays and stops at the first sub-path
// already in that form.
Tk2dPath* Tk2dPathUnlock(Tk2dPath* path) {
    for (Tk2dPath* sub = path; sub && sub->count < 0; sub = sub->next) {
        // The count is taken while the list still holds the nodes; the list is not touched after
        // its conversion.
        RkInt32 n = rk::_rkSListGetNumEntries(sub->nodes.list);
        auto* array = static_cast<Tk2dPathNode*>(rk::_rkSListToArray(sub->nodes.list));
        sub->nodes.array = array;
        // Without an array the count becomes 0, so later loops never index a null pointer.
        sub->count = array ? n : 0;
    }
    return path;
}

// Frees this record and all that follow it, so pass the head of the chain. A null path gives
// FALSE.
RkBool Tk2dPathDestroy(Tk2dPath* path) {
    if (!path) return FALSE;
    destroyChain(path);
    return TRUE;
}

// Frees the later sub-paths but keeps the head and its storage form: an editable path can be built
// on again at once. The head's inset and strip are left as they were.
Tk2dPath* Tk2dPathEmpty(Tk2dPath* path) {
    if (!path) return nullptr;
    destroyChain(path->next);
    if (path->count < 0) {
        rk::_rkSListEmpty(path->nodes.list);
    } else {
        releaseNodes(path);
    }
    path->closed = 0;
    path->flat = 1;
    path->next = nullptr;
    path->tail = path;
    return path;
}

// Differs from Tk2dPathEmpty in that the head ends in the array form, whatever it was before. The
// stream reader relies on this to store its own array. The record itself is not freed.
Tk2dPath* tk2dPathDestruct(Tk2dPath* path) {
    if (!path) return nullptr;
    destroyChain(path->next);
    releaseNodes(path);
    path->next = nullptr;
    path->tail = path;
    return path;
}

// Replaces dst's nodes (editable) by copies of src's.
static bool copySubPath(Tk2dPath* dst, Tk2dPath* src) {
    // The source may be in either form, but the destination must hold a list.
    rk::_rkSListEmpty(dst->nodes.list);
    RkInt32 n = _tk2dSubPathGetNumNodes(src);
    if (n > 0) {
        void* entries = rk::_rkSListGetNewEntries(dst->nodes.list, n, kHint);
        if (!entries) return false;
        std::memcpy(entries, _tk2dSubPathGetNodes(src), sizeof(Tk2dPathNode) * n);
    }
    // Sets the closed mark but never clears it. Tk2dPathCopy starts from emptied or new records,
    // and Tk2dPathFlatten assigns the mark itself afterwards.
    if (src->closed) dst->closed = 1;
    dst->flat = src->flat;
    return true;
}

// Replaces the whole of dst, which must be editable, by a node-for-node copy of src. On failure
// dst may hold part of the copy.
Tk2dPath* Tk2dPathCopy(Tk2dPath* dst, Tk2dPath* src) {
    if (!dst || !src || dst->count >= 0) return nullptr;
    Tk2dPathEmpty(dst);
    if (!copySubPath(dst, src)) return nullptr;
    Tk2dPath* last = dst;
    for (Tk2dPath* s = src->next; s; s = s->next) {
        Tk2dPath* copy = Tk2dPathCreate();
        if (!copy) return nullptr;
        // Linked before its nodes are copied, so that destroying dst after a failure frees this
        // record too.
        last->next = copy;
        last = copy;
        if (!copySubPath(copy, s)) return nullptr;
    }
    return dst;
}

// The result needs as many sub-paths and nodes as its source, because Tk2dPathMorph overwrites
// nodes and adds none. A copy provides them, and unlocking it fixes them in arrays.
Tk2dPath* Tk2dPathCreateMorphResultPath(Tk2dPath* path) {
    if (!path) return nullptr;
    Tk2dPath* result = Tk2dPathCreate();
    if (!result) return nullptr;
    if (!Tk2dPathCopy(result, path)) {
        Tk2dPathDestroy(result);
        return nullptr;
    }
    return Tk2dPathUnlock(result);
}

// ---------------------------------------------------------------- building

// Building needs the editable form.
static bool editable(Tk2dPath* path) {
    // Building appends at the tail, so that is the sub-path whose form matters.
    return path && path->tail && path->tail->count < 0;
}

// Starts a new sub-path, unless the tail is still empty, as it is on a new path; then the tail
// itself takes the move.
Tk2dPath* Tk2dPathMoveto(Tk2dPath* path, RkReal x, RkReal y) {
    if (!editable(path)) return nullptr;
    Tk2dPath* tail = path->tail;
    if (rk::_rkSListGetNumEntries(tail->nodes.list) != 0) {
        Tk2dPath* sub = Tk2dPathCreate();
        if (!sub) return nullptr;
        sub->next = tail->next;
        tail->next = sub;
        // Only the head's tail is updated, so building calls must be given the head of the chain.
        path->tail = sub;
        tail = sub;
    }
    Tk2dPathNode move = {tk2dPATHNODEMOVE, x, y, 0.0f, 0.0f, 0.0f};
    return tk2dSubPathAppend(tail, &move) ? path : nullptr;
}

Tk2dPath* Tk2dPathLineto(Tk2dPath* path, RkReal x, RkReal y) {
    if (!editable(path)) return nullptr;
    // On an empty sub-path the line has no start: it becomes the move.
    return tk2dSubPathAppendSegment(path->tail, tk2dPATHNODELINE, x, y, true) ? path : nullptr;
}

static RkV2d lastPoint(Tk2dPath* path) {
    Tk2dPath* tail = path->tail;
    RkInt32 n = rk::_rkSListGetNumEntries(tail->nodes.list);
    // With no node yet, relative coordinates count from the origin: a first relative line by (5,5)
    // becomes a move to (5,5).
    if (n == 0) return RkV2d{0.0f, 0.0f};
    auto* last = static_cast<Tk2dPathNode*>(rk::_rkSListGetEntry(tail->nodes.list, n - 1));
    return RkV2d{last->x, last->y};
}

Tk2dPath* Tk2dPathRLineto(Tk2dPath* path, RkReal dx, RkReal dy) {
    if (!editable(path)) return nullptr;
    RkV2d p = lastPoint(path);
    return Tk2dPathLineto(path, p.x + dx, p.y + dy);
}

// Stores the curve as three nodes: two control points and the end. The start is whatever node came
// before, which is why _tk2dSubPathFlatten looks one node back.
Tk2dPath* Tk2dPathCurveto(Tk2dPath* path, RkReal x1, RkReal y1, RkReal x2, RkReal y2, RkReal x3,
                          RkReal y3) {
    if (!editable(path)) return nullptr;
    Tk2dPath* tail = path->tail;
    if (rk::_rkSListGetNumEntries(tail->nodes.list) == 0) {
        // No start point: the curve only moves to its end.
        return Tk2dPathMoveto(path, x3, y3);
    }
    // Joined, because the curve leaves its start towards the first control point. The next two are
    // not joined: control points are not corners, and the end keeps the normal of its own tangent.
    if (!tk2dSubPathAppendSegment(tail, tk2dPATHNODECURVE, x1, y1, true)) return nullptr;
    if (!tk2dSubPathAppendSegment(tail, tk2dPATHNODECURVE, x2, y2, false)) return nullptr;
    if (!tk2dSubPathAppendSegment(tail, tk2dPATHNODECURVE, x3, y3, false)) return nullptr;
    // Tells drawing and the box query to flatten this sub-path first.
    tail->flat = 0;
    return path;
}

Tk2dPath* Tk2dPathRCurveto(Tk2dPath* path, RkReal x1, RkReal y1, RkReal x2, RkReal y2, RkReal x3,
                           RkReal y3) {
    if (!editable(path)) return nullptr;
    // All three points are relative to this one start point, not to each other, so it is read once
    // before anything is appended.
    RkV2d p = lastPoint(path);
    return Tk2dPathCurveto(path, p.x + x1, p.y + y1, p.x + x2, p.y + y2, p.x + x3, p.y + y3);
}

Tk2dPath* Tk2dPathClose(Tk2dPath* path) {
    if (!editable(path)) return nullptr;
    tk2dSubPathClose(path->tail);
    return path;
}

// The move also rejects a path that is not editable. With positive w and h, this order of corners
// makes the normals point away from the inside.
Tk2dPath* Tk2dPathRect(Tk2dPath* path, RkReal x, RkReal y, RkReal w, RkReal h) {
    if (!Tk2dPathMoveto(path, x, y)) return nullptr;
    Tk2dPathLineto(path, x + w, y);
    Tk2dPathLineto(path, x + w, y + h);
    Tk2dPathLineto(path, x, y + h);
    return Tk2dPathClose(path);
}

Tk2dPath* Tk2dPathRoundRect(Tk2dPath* path, RkReal x, RkReal y, RkReal w, RkReal h, RkReal radius) {
    // Without a radius the arcs would shrink to points, so the plain rectangle is built instead.
    if (radius <= 0.0f) return Tk2dPathRect(path, x, y, w, h);
    RkReal r = radius;
    RkReal k = r * kRoundCorner;
    RkReal right = x + w;
    RkReal top = y + h;
    if (!Tk2dPathMoveto(path, x + r, y)) return nullptr;
    // A straight edge is added only if the two arcs leave room for one. With w = 20 and a radius
    // of 10 the arcs meet in the middle, and a line here would have no length.
    if (2.0f * r < w) Tk2dPathLineto(path, right - r, y);
    Tk2dPathCurveto(path, right - k, y, right, y + k, right, y + r);
    if (2.0f * r < h) Tk2dPathLineto(path, right, top - r);
    Tk2dPathCurveto(path, right, top - k, right - k, top, right - r, top);
    if (2.0f * r < w) Tk2dPathLineto(path, x + r, top);
    Tk2dPathCurveto(path, x + k, top, x, top - k, x, top - r);
    if (2.0f * r < h) Tk2dPathLineto(path, x, y + r);
    // Ends on the very coordinates of the opening move, so closing adds no segment.
    Tk2dPathCurveto(path, x, y + k, x + k, y, x + r, y);
    return Tk2dPathClose(path);
}

// Four quarter curves, starting at the middle of the side at y and running the same way round as
// Tk2dPathRect. For w = 20 the horizontal arm kx is about 5.52.
Tk2dPath* Tk2dPathOval(Tk2dPath* path, RkReal x, RkReal y, RkReal w, RkReal h) {
    RkReal rx = w / 2.0f;
    RkReal ry = h / 2.0f;
    RkReal cx = x + rx;
    RkReal cy = y + ry;
    RkReal kx = rx * kCircle;
    RkReal ky = ry * kCircle;
    if (!Tk2dPathMoveto(path, cx, y)) return nullptr;
    Tk2dPathCurveto(path, cx + kx, y, x + w, cy - ky, x + w, cy);
    Tk2dPathCurveto(path, x + w, cy + ky, cx + kx, y + h, cx, y + h);
    Tk2dPathCurveto(path, cx - kx, y + h, x, cy + ky, x, cy);
    Tk2dPathCurveto(path, x, cy - ky, cx - kx, y, cx, y);
    return Tk2dPathClose(path);
}

// ---------------------------------------------------------------- queries

RkReal* tk2d::_tk2dFlatSubPathExtendBBox(Tk2dPath* subpath, RkReal* box) {
    RkInt32 n = _tk2dSubPathGetNumNodes(subpath);
    const Tk2dPathNode* nodes = _tk2dSubPathGetNodes(subpath);
    for (RkInt32 i = 0; i < n; i++) {
        // The box is held as low x, low y, high x, high y. Testing the high side only when the low
        // test fails is right only if the box came in with low <= high.
        if (nodes[i].x < box[0]) {
            box[0] = nodes[i].x;
        } else if (nodes[i].x > box[2]) {
            box[2] = nodes[i].x;
        }
        if (nodes[i].y < box[1]) {
            box[1] = nodes[i].y;
        } else if (nodes[i].y > box[3]) {
            box[3] = nodes[i].y;
        }
    }
    return box;
}

// Curved sub-paths are measured by their flattened lines, since control points may lie well
// outside the curve. Insets and brush width are not counted. A path without nodes gives a box of
// zeros.
Tk2dPath* Tk2dPathGetBBox(Tk2dPath* path, Tk2dBBox* bbox) {
    if (!path || !bbox) return nullptr;
    RkReal box[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    bool started = false;
    for (Tk2dPath* sub = path; sub; sub = sub->next) {
        Tk2dPath* flat = sub;
        if (!sub->flat) {
            // This uses the shared scratch path, so flat is valid only until the next pass of the
            // loop.
            flat = _tk2dSubPathFlatten(_tk2dScratchPath(), sub);
            if (!flat) continue;
        }
        if (_tk2dSubPathGetNumNodes(flat) == 0) continue;
        // The first node found seeds the box. Starting from zeros would pull in the origin: x from
        // 5 to 9 would give a width of 9 instead of 4.
        if (!started) {
            const Tk2dPathNode* first = _tk2dSubPathGetNodes(flat);
            box[0] = box[2] = first->x;
            box[1] = box[3] = first->y;
            started = true;
        }
        _tk2dFlatSubPathExtendBBox(flat, box);
    }
    bbox->x = box[0];
    bbox->y = box[1];
    bbox->w = box[2] - box[0];
    bbox->h = box[3] - box[1];
    return path;
}

Tk2dPath* Tk2dPathInset(Tk2dPath* path, RkReal inset) {
    // The value is only stored here; the nodes stay put and the stroke functions shift the band
    // when they draw.
    for (Tk2dPath* sub = path; sub; sub = sub->next) sub->inset = inset;
    return path;
}

// Replaces curves by lines in place. Sub-paths already flat or in array form are passed over, so
// unlock a path after this, not before.
Tk2dPath* Tk2dPathFlatten(Tk2dPath* path) {
    for (Tk2dPath* sub = path; sub; sub = sub->next) {
        if (sub->flat || sub->count >= 0) continue;
        Tk2dPath* scratch = _tk2dSubPathFlatten(_tk2dScratchPath(), sub);
        if (!scratch) return nullptr;
        if (!copySubPath(sub, scratch)) return nullptr;
        // Assigned outright, because copySubPath can set the mark but not clear it.
        sub->closed = scratch->closed;
        sub->flat = 1;
    }
    return path;
}

// Blends two paths node by node into an existing result, up to the shortest of the three in nodes
// and in sub-paths. Between x = 10 and x = 20, an alpha of 0.25 gives 12.5.
Tk2dPath* Tk2dPathMorph(Tk2dPath* result, Tk2dPath* source, Tk2dPath* destination, RkReal alpha) {
    Tk2dPath* r = result;
    Tk2dPath* s = source;
    Tk2dPath* d = destination;
    for (; r && s && d; r = r->next, s = s->next, d = d->next) {
        RkInt32 n = _tk2dSubPathGetNumNodes(r);
        if (_tk2dSubPathGetNumNodes(s) < n) n = _tk2dSubPathGetNumNodes(s);
        if (_tk2dSubPathGetNumNodes(d) < n) n = _tk2dSubPathGetNumNodes(d);
        Tk2dPathNode* rn = _tk2dSubPathGetNodes(r);
        const Tk2dPathNode* sn = _tk2dSubPathGetNodes(s);
        const Tk2dPathNode* dn = _tk2dSubPathGetNodes(d);
        for (RkInt32 i = 0; i < n; i++) {
            // The two ends are copied whole, so they are free of rounding and carry the node type.
            // A blend in between leaves the result's own type as it was.
            if (alpha == 1.0f) {
                rn[i] = dn[i];
            } else if (alpha == 0.0f) {
                rn[i] = sn[i];
            } else {
                rn[i].x = sn[i].x + (dn[i].x - sn[i].x) * alpha;
                rn[i].y = sn[i].y + (dn[i].y - sn[i].y) * alpha;
                // Blended normals are not scaled back to unit length or mitred anew.
                rn[i].nx = sn[i].nx + (dn[i].nx - sn[i].nx) * alpha;
                rn[i].ny = sn[i].ny + (dn[i].ny - sn[i].ny) * alpha;
                rn[i].distance = sn[i].distance + (dn[i].distance - sn[i].distance) * alpha;
            }
        }
    }
    return result;
}

// Counts the edges crossed by a level ray from the point towards larger x; an odd number means
// inside. Only the first sub-path is tested, its nodes are taken as straight corners, and no edge
// from last to first is implied.
RkBool RkV2dIsInPath(const RkV2d* point, Tk2dPath* path) {
    if (!point || !path) return FALSE;
    RkInt32 n = _tk2dSubPathGetNumNodes(path);
    const Tk2dPathNode* nodes = _tk2dSubPathGetNodes(path);
    bool inside = false;
    for (RkInt32 i = 0; i + 1 < n; i++) {
        const Tk2dPathNode& a = nodes[i];
        const Tk2dPathNode& b = nodes[i + 1];
        RkReal ymin = a.y < b.y ? a.y : b.y;
        RkReal ymax = a.y < b.y ? b.y : a.y;
        RkReal xmax = a.x < b.x ? b.x : a.x;
        // The range leaves out the lower end and includes the upper one, so a corner shared by two
        // rising edges counts once. With edges from y 0 to 5 and from 5 to 10, a point at y = 5
        // meets only the first.
        if (point->y > ymin && point->y <= ymax && point->x <= xmax && a.y != b.y) {
            // For the edge (0,0) to (10,10) and the point (3,4), the crossing is at x = 4, to the
            // right of the point, so inside flips.
            if (a.x == b.x || point->x <= (point->y - a.y) * (b.x - a.x) / (b.y - a.y) + a.x) {
                inside = !inside;
            }
        }
    }
    return inside ? TRUE : FALSE;
}

// Drops sub-paths of a single node, which have no segment, and keeps empty ones. The head itself
// may be freed, so use the returned pointer, which is null if nothing is left.
Tk2dPath* tk2d::_tk2dPathOptimize(Tk2dPath* path) {
    Tk2dPath* first = nullptr;
    Tk2dPath* last = nullptr;
    Tk2dPath* sub = path;
    while (sub) {
        Tk2dPath* next = sub->next;
        if (_tk2dSubPathGetNumNodes(sub) == 1) {
            freeRecord(sub);
        } else {
            if (last) {
                last->next = sub;
            } else {
                first = sub;
            }
            last = sub;
            sub->next = nullptr;
        }
        sub = next;
    }
    // Every remaining record gets the same tail here, not just the head as in building.
    for (Tk2dPath* s = first; s; s = s->next) s->tail = last;
    return first;
}

// ---------------------------------------------------------------- flattening

Tk2dPath* tk2d::_tk2dScratchPath() {
    // One scratch path serves the whole toolkit. Each call empties it, so an earlier flattened
    // result is lost and must be used or copied first.
    return Tk2dPathEmpty(tk2dGlobals.scratchPath);
}

namespace {

// Appends lines to dst and remembers any failure in ok, so the recursion needs no return values.
struct Flattener {
    Tk2dPath* dst;
    RkReal tolerance;
    bool ok = true;

    void line(RkReal x, RkReal y) {
        if (!tk2dSubPathAppendSegment(dst, tk2dPATHNODELINE, x, y, true)) ok = false;
    }

    // Halves the curve until both control points lie close enough to the chord, or depth runs out.
    // A depth of 3 yields at most 8 lines.
    void curve(RkV2d p0, RkV2d p1, RkV2d p2, RkV2d p3, RkInt32 depth) {
        if (depth <= 0) {
            line(p3.x, p3.y);
            return;
        }
        RkV2d d = {p3.x - p0.x, p3.y - p0.y};
        RkV2d a = {p1.x - p0.x, p1.y - p0.y};
        RkV2d b = {p2.x - p0.x, p2.y - p0.y};
        RkReal dd = d.x * d.x + d.y * d.y;
        RkReal ad = a.x * d.x + a.y * d.y;
        RkReal bd = b.x * d.x + b.y * d.y;
        // Compares each control point's squared distance from the chord's line with tolerance,
        // multiplied through by dd to avoid a division. For d = (10,0) and a = (3,1) it asks (10 -
        // tolerance) * 100 < 900, true once tolerance exceeds 1. If start and end coincide, both
        // sides are 0 and the curve is split further.
        if ((a.x * a.x + a.y * a.y - tolerance) * dd < ad * ad &&
            (b.x * b.x + b.y * b.y - tolerance) * dd < bd * bd) {
            line(p3.x, p3.y);
            return;
        }
        // Repeated midpoints split the cubic into two that trace the same curve, meeting at m, its
        // point at the middle parameter.
        RkV2d q01 = {(p0.x + p1.x) * 0.5f, (p0.y + p1.y) * 0.5f};
        RkV2d q12 = {(p1.x + p2.x) * 0.5f, (p1.y + p2.y) * 0.5f};
        RkV2d q23 = {(p2.x + p3.x) * 0.5f, (p2.y + p3.y) * 0.5f};
        RkV2d r0 = {(q01.x + q12.x) * 0.5f, (q01.y + q12.y) * 0.5f};
        RkV2d r1 = {(q12.x + q23.x) * 0.5f, (q12.y + q23.y) * 0.5f};
        RkV2d m = {(r0.x + r1.x) * 0.5f, (r0.y + r1.y) * 0.5f};
        // The half nearer the start goes first, since lines are appended in path order.
        curve(p0, q01, r0, m, depth - 1);
        curve(m, r1, q23, p3, depth - 1);
    }
};

}  // namespace

// Appends src to dst as lines, recomputing normals and distances on the way. The destination must
// be editable, and callers pass the freshly emptied scratch path.
Tk2dPath* tk2d::_tk2dSubPathFlatten(Tk2dPath* dst, Tk2dPath* src) {
    if (!dst || !src || dst->count >= 0) return nullptr;
    Flattener f{dst, _tk2dGetTolerance()};
    RkInt32 n = _tk2dSubPathGetNumNodes(src);
    const Tk2dPathNode* nodes = _tk2dSubPathGetNodes(src);
    for (RkInt32 i = 0; i < n && f.ok;) {
        const Tk2dPathNode& node = nodes[i];
        bool hasStart = rk::_rkSListGetNumEntries(dst->nodes.list) > 0;
        // A full curve needs the node before it and two after it; i then skips all three of its
        // nodes.
        if (node.type == tk2dPATHNODECURVE && i > 0 && i + 2 < n) {
            RkV2d p0 = {nodes[i - 1].x, nodes[i - 1].y};
            f.curve(p0, RkV2d{node.x, node.y}, RkV2d{nodes[i + 1].x, nodes[i + 1].y},
                    RkV2d{nodes[i + 2].x, nodes[i + 2].y}, tk2dGlobals.subdivisionLimit);
            i += 3;
        } else if ((node.type == tk2dPATHNODELINE || node.type == tk2dPATHNODECURVE) && hasStart) {
            // A curve cut short by the end of the sub-path becomes lines.
            f.line(node.x, node.y);
            i++;
        } else {
            // A starting node is copied as it stands. Its old normal is replaced when the first
            // line is appended.
            if (!tk2dSubPathAppend(dst, &node)) f.ok = false;
            i++;
        }
    }
    if (!f.ok) return nullptr;
    // Closing comes last, so that the shared end normal is made from the flattened segments and
    // not from the control points.
    if (src->closed) tk2dSubPathClose(dst);
    return dst;
}

// ---------------------------------------------------------------- module

RkBool tk2d::_tk2dPathOpen() {
    tk2dGlobals.pathFreeList = RkFreeListCreateAndPreallocateSpace(
        sizeof(Tk2dPath), pathEntriesPerBlock, alignof(Tk2dPath) > 4 ? alignof(Tk2dPath) : 4, pathBlocksInAdvance, nullptr, kHint);
    // The free list must exist first, as the scratch path's record comes out of it.
    tk2dGlobals.scratchPath = Tk2dPathCreate();
    return tk2dGlobals.pathFreeList && tk2dGlobals.scratchPath ? TRUE : FALSE;
}

RkBool tk2d::_tk2dPathClose() {
    // The scratch record must go back before its free list is destroyed.
    if (tk2dGlobals.scratchPath) Tk2dPathDestroy(tk2dGlobals.scratchPath);
    tk2dGlobals.scratchPath = nullptr;
    if (tk2dGlobals.pathFreeList) RkFreeListDestroy(tk2dGlobals.pathFreeList);
    tk2dGlobals.pathFreeList = nullptr;
    return TRUE;
}
