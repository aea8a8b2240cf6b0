// 2D toolkit: triangulation of closed flattened sub-paths by recursive cuts
// along diagonals.
#include "toolkit2d/tk2dglobals.h"
#include "toolkit2d/tk2dpath.h"

using namespace tk2d;

namespace {

// Splits a closed outline into triangles and writes them as index triples into the caller's array.
// The entry point copies the nodes into a point array and builds a circular vertex list over it; a
// recursive step then cuts the ring in two along a diagonal until rings of three remain. Vertex
// and polygon records come from two free lists in tk2dGlobals, which must be opened first. The
// output cursor is global too, so one outline is handled at a time. Outlines are expected
// counter-clockwise with y up.
RkInt32 vertEntriesPerBlock = 32;
RkInt32 vertBlocksInAdvance = 1;
RkInt32 polyEntriesPerBlock = 32;
RkInt32 polyBlocksInAdvance = 1;

struct TriVert {
    TriVert* next;
    RkInt32 index;  // position in the polygon's point array
};

struct TriPoly {
    TriVert* ref;             // reference vertex; its successor starts the ring
    Tk2dTriOutput* output;
    RkInt32 numVerts;
    RkV2d* points;            // shared by every polygon cut from one outline
};

TriVert* newVert(RkInt32 index) {
    auto* v = static_cast<TriVert*>(RkFreeListAlloc(tk2dGlobals.triVertFreeList, tk2dPLUGINID));
    if (v) {
        v->next = nullptr;
        v->index = index;
    }
    return v;
}

// Needs a closed ring, since the walk ends on meeting ref again. Clearing the pointer turns a
// second call into a no-op.
void freeRing(TriPoly* poly) {
    if (!poly->ref) return;
    TriVert* v = poly->ref->next;
    while (v != poly->ref) {
        TriVert* next = v->next;
        RkFreeListFree(tk2dGlobals.triVertFreeList, v);
        v = next;
    }
    RkFreeListFree(tk2dGlobals.triVertFreeList, poly->ref);
    poly->ref = nullptr;
}

// Signed distance of p from the directed line a->b: positive on its left (y up).
RkReal lineDistance(const RkV2d& p, const RkV2d& a, const RkV2d& b) {
    // The normal points to the right of a->b, and unit length makes the result a true distance.
    // For a=(0,0), b=(1,0) it is (0,-1), so p=(0,2) gives (0-2)*(-1) = 2.
    RkV2d u = {b.y - a.y, a.x - b.x};
    RkV2dNormalize(&u, &u);
    return (a.x - p.x) * u.x + (a.y - p.y) * u.y;
}

// Needs a, b, c counter-clockwise. The strict comparisons leave out points on an edge or on a
// corner.
bool inside(const RkV2d& p, const RkV2d& a, const RkV2d& b, const RkV2d& c) {
    return lineDistance(p, a, b) > 0.0f && lineDistance(p, b, c) > 0.0f && lineDistance(p, c, a) > 0.0f;
}

RkInt32 ringSize(TriVert* from, TriVert* to) {
    RkInt32 n = 1;
    for (TriVert* v = from; v != to; v = v->next) n++;
    return n;
}

// Cuts poly between a and b: poly keeps a..b, the new polygon gets b..a.
TriPoly* cut(TriPoly* poly, TriVert* a, TriVert* b) {
    auto* other = static_cast<TriPoly*>(RkFreeListAlloc(tk2dGlobals.triPolyFreeList, tk2dPLUGINID));
    if (!other) return nullptr;
    // Both ends of the cut belong to both halves, so each is duplicated. The copies are obtained
    // before any link changes, so a failed allocation leaves poly whole.
    TriVert* bCopy = newVert(b->index);
    TriVert* aCopy = newVert(a->index);
    if (!bCopy || !aCopy) {
        if (bCopy) RkFreeListFree(tk2dGlobals.triVertFreeList, bCopy);
        if (aCopy) RkFreeListFree(tk2dGlobals.triVertFreeList, aCopy);
        RkFreeListFree(tk2dGlobals.triPolyFreeList, other);
        return nullptr;
    }
    // The links run one way, so each predecessor is found by walking round from the other end.
    TriVert* beforeB = a;
    while (beforeB->next != b) beforeB = beforeB->next;
    TriVert* beforeA = b;
    while (beforeA->next != a) beforeA = beforeA->next;

    // Ring 3,0,1,2 cut with a=3 and b=1 becomes 3,0,1' and 1,2,3', where the marked vertices are
    // the copies.
    beforeB->next = bCopy;
    bCopy->next = a;
    beforeA->next = aCopy;
    aCopy->next = b;

    // With the copies as reference vertices, a starts one ring and b the other. The two sizes add
    // up to the old size plus two.
    poly->ref = bCopy;
    poly->numVerts = ringSize(a, bCopy);
    other->ref = aCopy;
    other->numVerts = ringSize(b, aCopy);
    other->output = poly->output;
    other->points = poly->points;
    return other;
}

// The array must have room: an outline of n vertices yields at most n - 2 triangles, so 3 * (n -
// 2) entries are enough.
void emit(Tk2dTriOutput* out, RkInt32 a, RkInt32 b, RkInt32 c) {
    out->indices[out->count++] = static_cast<RkUInt32>(a);
    out->indices[out->count++] = static_cast<RkUInt32>(b);
    out->indices[out->count++] = static_cast<RkUInt32>(c);
}

// For a counter-clockwise square 0,1,2,3 with ref at 3, the ear 3,0,1 is cut off. The other ring
// is handled first and emits 3,1,2; poly then emits 1,3,0.
void triangulate(TriPoly* poly) {
    if (poly->numVerts < 3) return;
    const RkV2d* pts = poly->points;
    if (poly->numVerts == 3) {
        TriVert* u = poly->ref;
        emit(poly->output, u->index, u->next->index, u->next->next->index);
        return;
    }
    // A convex vertex V with its neighbours U and W.
    TriVert* start = poly->ref;
    TriVert* u = start;
    bool found = false;
    do {
        TriVert* v = u->next;
        TriVert* w = v->next;
        if (lineDistance(pts[w->index], pts[u->index], pts[v->index]) > 0.0f) {
            found = true;
            break;
        }
        u = v;
    } while (u != start);
    // No left turn anywhere, as in a clockwise square: this polygon adds no triangles.
    if (!found) return;
    poly->ref = u;
    TriVert* v = u->next;
    TriVert* w = v->next;

    // The vertex inside the ear farthest from the diagonal W->U.
    TriVert* intruder = nullptr;
    RkReal farthest = 0.0f;
    // Starts past W and stops at U, so the ear's own corners are not tested.
    for (TriVert* x = w->next; x != u; x = x->next) {
        const RkV2d& p = pts[x->index];
        if (!inside(p, pts[u->index], pts[v->index], pts[w->index])) continue;
        RkReal d = lineDistance(p, pts[w->index], pts[u->index]);
        if (!intruder || d > farthest) {
            intruder = x;
            farthest = d;
        }
    }

    // With an empty ear, U-W is a clear diagonal and poly keeps just U, V, W. Otherwise the cut
    // runs from V to the intruder: as it lies farthest from W->U, no edge of a simple outline can
    // pass between it and V.
    TriPoly* other = intruder ? cut(poly, v, intruder) : cut(poly, u, w);
    if (!other) return;
    triangulate(other);
    triangulate(poly);
    // The points are not released with other, because poly and the callers still use the same
    // array.
    freeRing(other);
    RkFreeListFree(tk2dGlobals.triPolyFreeList, other);
}

}  // namespace

// Returns subpath on success and failure alike; the triangle count is what tells them apart.
Tk2dPath* tk2d::_tk2dPathTriangulate(Tk2dPath* subpath, RkInt32* triangleCount, RkUInt32* indices) {
    if (triangleCount) *triangleCount = 0;
    if (!subpath || !indices || !tk2dGlobals.triVertFreeList || !tk2dGlobals.triPolyFreeList) {
        return subpath;
    }
    RkInt32 n = _tk2dSubPathGetNumNodes(subpath) - 1;  // the last node repeats the first
    if (n < 3) return subpath;
    const Tk2dPathNode* nodes = _tk2dSubPathGetNodes(subpath);

    auto* poly = static_cast<TriPoly*>(RkFreeListAlloc(tk2dGlobals.triPolyFreeList, tk2dPLUGINID));
    if (!poly) return subpath;
    poly->ref = nullptr;
    poly->numVerts = 0;
    poly->output = &tk2dGlobals.triOutput;
    poly->points = static_cast<RkV2d*>(RkMalloc(sizeof(RkV2d) * static_cast<size_t>(n), tk2dPLUGINID));
    bool ok = poly->points != nullptr;
    TriVert* first = nullptr;
    TriVert* last = nullptr;
    for (RkInt32 i = 0; ok && i < n; i++) {
        poly->points[i] = RkV2d{nodes[i].x, nodes[i].y};
        TriVert* v = newVert(i);
        if (!v) {
            ok = false;
            break;
        }
        if (last) {
            last->next = v;
        } else {
            first = v;
        }
        last = v;
        poly->numVerts++;
    }
    // Also closes a ring cut short by a failed allocation, because freeRing needs a loop to walk.
    // With ref on the last vertex, index 0 starts the ring.
    if (last) {
        last->next = first;
        poly->ref = last;
    }

    if (ok) {
        tk2dGlobals.triOutput.count = 0;
        tk2dGlobals.triOutput.indices = indices;
        triangulate(poly);
        if (triangleCount) *triangleCount = tk2dGlobals.triOutput.count / 3;
    }
    freeRing(poly);
    RkFree(poly->points);
    RkFreeListFree(tk2dGlobals.triPolyFreeList, poly);
    return subpath;
}

// The sizes are read by the next _tk2dTriangulateOpen; lists already created are not changed.
RkBool Tk2dTriVertSetFreeListCreateParams(RkInt32 entriesPerBlock, RkInt32 blocksInAdvance) {
    vertEntriesPerBlock = entriesPerBlock;
    vertBlocksInAdvance = blocksInAdvance;
    return TRUE;
}

RkBool Tk2dTriPolySetFreeListCreateParams(RkInt32 entriesPerBlock, RkInt32 blocksInAdvance) {
    polyEntriesPerBlock = entriesPerBlock;
    polyBlocksInAdvance = blocksInAdvance;
    return TRUE;
}

RkBool tk2d::_tk2dTriangulateOpen() {
    tk2dGlobals.triVertFreeList = RkFreeListCreateAndPreallocateSpace(
        sizeof(TriVert), vertEntriesPerBlock, alignof(TriVert) > 4 ? alignof(TriVert) : 4, vertBlocksInAdvance, nullptr, tk2dPLUGINID);
    tk2dGlobals.triPolyFreeList = RkFreeListCreateAndPreallocateSpace(
        sizeof(TriPoly), polyEntriesPerBlock, alignof(TriPoly) > 4 ? alignof(TriPoly) : 4, polyBlocksInAdvance, nullptr, tk2dPLUGINID);
    tk2dGlobals.triOutput.count = 0;
    tk2dGlobals.triOutput.indices = nullptr;
    // When just one list could be created, it stays in place until _tk2dTriangulateClose, which
    // checks each pointer on its own.
    return tk2dGlobals.triVertFreeList && tk2dGlobals.triPolyFreeList ? TRUE : FALSE;
}

RkBool tk2d::_tk2dTriangulateClose() {
    if (tk2dGlobals.triVertFreeList) RkFreeListDestroy(tk2dGlobals.triVertFreeList);
    if (tk2dGlobals.triPolyFreeList) RkFreeListDestroy(tk2dGlobals.triPolyFreeList);
    tk2dGlobals.triVertFreeList = nullptr;
    tk2dGlobals.triPolyFreeList = nullptr;
    return TRUE;
}
