// 2D toolkit: filling paths, immediately as strips and into shape geometry.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "toolkit2d/tk2ddraw_internal.h"
#include "toolkit2d/tk2dpath_internal.h"

using namespace tk2d;

namespace {

// Bounds of a sub-path, used to turn a position into brush coordinates. With minX 10 and maxX 30,
// x = 15 gives 0.25. A box without width or height gives 0 instead of dividing by zero. Nothing is
// clamped, so a point outside the box gives a value below 0 or above 1.
struct Box {
    RkReal minX, minY, maxX, maxY;

    RkReal tx(RkReal x) const { return maxX > minX ? (x - minX) / (maxX - minX) : 0.0f; }
    RkReal ty(RkReal y) const { return maxY > minY ? (y - minY) / (maxY - minY) : 0.0f; }
};

Box nodeBox(Tk2dPath* sub) {
    RkInt32 n = _tk2dSubPathGetNumNodes(sub);
    const Tk2dPathNode* nodes = _tk2dSubPathGetNodes(sub);
    if (n == 0) return Box{0.0f, 0.0f, 0.0f, 0.0f};
    // Starting from the first node, not from zero, keeps the origin out of the box when the path
    // lies elsewhere.
    RkReal box[4] = {nodes[0].x, nodes[0].y, nodes[0].x, nodes[0].y};
    _tk2dFlatSubPathExtendBBox(sub, box);
    return Box{box[0], box[1], box[2], box[3]};
}

// Moves the node against its normal by the inset, then asks the brush for the shade at the moved
// position. The box comes from the nodes before the inset, so the shading stays tied to the
// original outline.
void fillVertex(RkIm3DVertex* v, const Tk2dPathNode& node, RkReal inset, RkReal z, const Box& box,
                const Tk2dBrush* brush) {
    RkReal x = node.x - node.nx * inset;
    RkReal y = node.y - node.ny * inset;
    Tk2dShade shade;
    _tk2dBrushInterpolate(brush, box.tx(x), box.ty(y), &shade);
    v->x = x;
    v->y = y;
    v->z = z;
    v->u = shade.u;
    v->v = shade.v;
    // A flat brush takes its colour from `flat`, though its texture coordinates still come from
    // the interpolated shade.
    v->color = (brush->flags & tk2dBRUSHCOLORVARY) ? tk2dPackShade(shade) : tk2dPackRGBA(brush->flat);
}

// Bounds both arrays of the kept strip, so a sub-path with more nodes must not be stored there.
constexpr RkInt32 kCachedNodes = 8;

// The strip of n > 1 nodes takes them alternately from the end and the
// start: n-1, 0, n-2, 1, ...; two nodes make three vertices.
RkInt32 stripLength(RkInt32 n) { return n == 2 ? 3 : n; }

// Zigzags across the outline from both ends towards the middle. Five nodes give 4, 0, 3, 1, 2; two
// nodes give 1, 0, 0, a triangle without area.
RkInt32 stripNode(RkInt32 n, RkInt32 k) {
    if (n == 2) return k == 0 ? 1 : 0;
    return (k % 2 == 0) ? n - 1 - k / 2 : k / 2;
}

}  // namespace

// The strip of a small flat sub-path, kept by the sub-path with everything
// it was made from: the sub-path filled again with the same nodes, inset,
// layer depth and brush colours and texture coordinates gets the same
// vertices without its box and brush being worked out again.
struct Tk2dFillStrip {
    // Zero marks a strip that has not been filled yet; it cannot match a sub-path of two or more
    // nodes.
    RkInt32 n = 0;
    Tk2dPathNode nodes[kCachedNodes];
    RkReal inset = 0.0f, z = 0.0f;
    Tk2dShade shade[4];
    RkRGBA flat;
    RkUInt32 flags = 0;
    RkInt32 count = 0;
    RkIm3DVertex vertices[kCachedNodes + 1];

    // Compares bytes, not values: 0.0 and -0.0 differ, which merely costs a rebuild. The node
    // count is tested first, so the node comparison stays inside the array. Matrix and texture are
    // left out of the key because the vertices are stored untransformed and hold only texture
    // coordinates; both are supplied again at the draw. Any new input to fillVertex must be added
    // here and where the strip is stored.
    bool made(RkInt32 nodeCount, const Tk2dPathNode* nodeArray, RkReal in, RkReal depth,
              const Tk2dBrush* brush) const {
        return n == nodeCount && std::memcmp(nodes, nodeArray, sizeof(Tk2dPathNode) * size_t(n)) == 0 &&
               std::memcmp(&inset, &in, sizeof in) == 0 && std::memcmp(&z, &depth, sizeof depth) == 0 &&
               std::memcmp(shade, brush->shade, sizeof shade) == 0 && std::memcmp(&flat, &brush->flat, sizeof flat) == 0 &&
               flags == brush->flags;
    }
};

void tk2dFillStripFree(Tk2dPath* sub) {
    delete sub->strip;
    // Cleared so that a later fill makes a new strip instead of using the freed one.
    sub->strip = nullptr;
}

// Looks for a kept strip without building or drawing anything. A result of 0 means there is no
// match and leaves `*vertices` untouched. The returned pointer still belongs to the sub-path: it
// dies with tk2dFillStripFree, and the next fill may overwrite what it points to.
RkInt32 tk2dFillStripKept(Tk2dPath* sub, const Tk2dBrush* brush, RkReal z, const RkIm3DVertex** vertices) {
    const Tk2dFillStrip* kept = sub->strip;
    if (!kept || !sub->flat || sub->count < 0 || kept->count <= 0 ||
        !kept->made(_tk2dSubPathGetNumNodes(sub), _tk2dSubPathGetNodes(sub), sub->inset, z, brush)) {
        return 0;
    }
    *vertices = kept->vertices;
    return kept->count;
}

// Writes the vertices fillSubPath would produce into the caller's array, without drawing them or
// keeping them on the sub-path. A strip longer than `room` or the batch limit is refused with 0,
// not split, so the caller needs another way to fill it.
RkInt32 tk2dFillStripMake(Tk2dPath* sub, const Tk2dBrush* brush, RkReal z, RkIm3DVertex* vertices, RkInt32 room) {
    if (!sub->flat || !sub->closed || sub->count < 0) return 0;
    const RkInt32 n = _tk2dSubPathGetNumNodes(sub);
    if (n < 2 || stripLength(n) > room || stripLength(n) > tk2dBATCHLIMIT) return 0;
    const Tk2dPathNode* nodes = _tk2dSubPathGetNodes(sub);
    const Box box = nodeBox(sub);
    for (RkInt32 k = 0; k < stripLength(n); ++k) fillVertex(&vertices[k], nodes[stripNode(n, k)], sub->inset, z, box, brush);
    return stripLength(n);
}

void Tk2dPathPrefetch(const Tk2dPath* path) {
    if (!path) return;
    // Touches the memory that the comparison in `made` reads, for this sub-path alone and not for
    // those after it in the list.
    if (path->strip) tk2dPrefetch(path->strip, sizeof(Tk2dFillStrip));
    if (path->count > 0) tk2dPrefetch(path->nodes.array, sizeof(Tk2dPathNode) * size_t(path->count));
}

namespace {

Tk2dFillStrip* stripOf(Tk2dPath* sub) {
    // A failed allocation gives null, and the fill then goes on without keeping its strip.
    if (!sub->strip) sub->strip = new (std::nothrow) Tk2dFillStrip;
    return sub->strip;
}

// Fills one closed sub-path: flattens it if it has curves, reuses the kept strip when its inputs
// match, and otherwise builds the strip in the shared vertex buffer, drawing whenever a batch is
// full.
void fillSubPath(Tk2dPath* sub, Tk2dBrush* brush) {
    Tk2dGlobals& g = tk2dGlobals;
    const RkMatrix* matrix = _tk2dCTMGet();
    RkReal z = g.layerDepth;
    RkReal inset = sub->inset;
    Tk2dPath* flat = sub;
    if (!sub->flat) {
        // The flattened copy lives in the shared scratch path, so its nodes must be used up before
        // anything else flattens into it. The inset was read from the original sub-path above.
        flat = _tk2dSubPathFlatten(_tk2dScratchPath(), sub);
        if (!flat) return;
    }
    RkInt32 n = _tk2dSubPathGetNumNodes(flat);
    const Tk2dPathNode* nodes = _tk2dSubPathGetNodes(flat);
    // Curved sub-paths are not kept, because the nodes to compare would exist only after
    // flattening.
    Tk2dFillStrip* cached = sub->flat && n <= kCachedNodes ? stripOf(sub) : nullptr;
    if (cached && n >= 2 && cached->made(n, nodes, inset, z, brush)) {
        tk2dSetTextureStates(brush);
        // tk2dDrawStrip reads from the shared buffer, so the kept vertices are copied there first.
        std::memcpy(g.vertexBuffer, cached->vertices, sizeof(RkIm3DVertex) * size_t(cached->count));
        tk2dDrawStrip(cached->count, matrix, brush);
        return;
    }
    Box box = nodeBox(flat);
    tk2dSetTextureStates(brush);
    if (n < 2) return;

    RkInt32 total = stripLength(n);
    const auto orderAt = [n](RkInt32 k) { return stripNode(n, k); };
    RkInt32 count = 0;
    // Vertices are added in pairs, so `count` is even whenever a batch may be drawn; an odd strip
    // gets its single last vertex in the final round.
    for (RkInt32 k = 0; k < total; k += 2) {
        if (count >= tk2dBATCHLIMIT) {
            tk2dDrawStrip(count, matrix, brush);
            // A strip triangle needs the two vertices before it, so the last two open the next
            // batch. At a count of 100, vertices 98 and 99 become 0 and 1. Without them a gap
            // would appear between the batches; as the count is even, the winding order carries on
            // too.
            g.vertexBuffer[0] = g.vertexBuffer[count - 2];
            g.vertexBuffer[1] = g.vertexBuffer[count - 1];
            count = 2;
        }
        fillVertex(&g.vertexBuffer[count++], nodes[orderAt(k)], inset, z, box, brush);
        if (k + 1 < total) fillVertex(&g.vertexBuffer[count++], nodes[orderAt(k + 1)], inset, z, box, brush);
    }
    // The key and the vertices are stored together, so a later match in `made` vouches for what is
    // in `vertices`.
    if (cached && count > 0) {
        cached->n = n;
        std::memcpy(cached->nodes, nodes, sizeof(Tk2dPathNode) * size_t(n));
        cached->inset = inset;
        cached->z = z;
        std::memcpy(cached->shade, brush->shade, sizeof cached->shade);
        cached->flat = brush->flat;
        cached->flags = brush->flags;
        cached->count = count;
        std::memcpy(cached->vertices, g.vertexBuffer, sizeof(RkIm3DVertex) * size_t(count));
    }
    if (count > 0) tk2dDrawStrip(count, matrix, brush);
}

// Twice the signed area of the polygon through the given nodes of `nodes`
// (positive: counter-clockwise, y up).
double twiceArea(const Tk2dPathNode* nodes, const RkUInt32* order, RkInt32 count) {
    double sum = 0.0;
    for (RkInt32 i = 0; i < count; i++) {
        const Tk2dPathNode& a = nodes[order ? order[i] : i];
        const Tk2dPathNode& b = nodes[order ? order[(i + 1) % count] : (i + 1) % count];
        sum += double(a.x) * double(b.y) - double(b.x) * double(a.y);
    }
    return sum;
}

// Why a filled sub-path of n nodes whose `made` triangles are `indices`
// does not draw as its outline says; null when it does. The fill takes the
// last node for the first and cuts the corners counter-clockwise: its
// triangles then cover the outline's area exactly, none of them turned.
const char* outlineFault(const Tk2dPathNode* nodes, RkInt32 n, RkInt32 made, const RkUInt32* indices) {
    if (nodes[n - 1].x != nodes[0].x || nodes[n - 1].y != nodes[0].y) {
        return "does not end on its first node, so its last corner is left out";
    }
    RkInt32 corners = n - 1;
    if (corners < 3) return "has fewer than three corners";
    if (corners == 3) return nullptr;  // one triangle, either way round
    double area = twiceArea(nodes, nullptr, corners);
    if (area < 0.0) return "runs clockwise (y up)";
    double covered = 0.0;
    for (RkInt32 t = 0; t < made; t++) covered += std::fabs(twiceArea(nodes, indices + 3 * t, 3));
    // Both sums are twice an area, so they compare directly. For a 2 by 2 square both should be 8,
    // and a difference up to 0.0008 passes as rounding. The negated test also reports NaN.
    if (!(std::fabs(covered - area) <= 1e-4 * area)) return "crosses or touches itself";
    return nullptr;
}

// One message naming a sub-path (the `index`th of its ring) that does not
// fill as its outline says.
void reportOutline(const RkChar* name, RkInt32 index, const Tk2dPathNode* nodes, RkInt32 n, RkInt32 made,
                   const RkUInt32* indices) {
    const char* fault = outlineFault(nodes, n, made, indices);
    if (!fault) return;
    char text[400];
    char where[48] = "";
    // The first sub-path goes unnumbered, so a simple path is named by `name` alone.
    if (index > 0) std::snprintf(where, sizeof where, ", sub-path %d", static_cast<int>(index));
    std::snprintf(text, sizeof text,
                  "%s%s: the filled outline of %d nodes from (%g, %g) %s; triangles drawn: %d; an outline runs "
                  "counter-clockwise (y up) and ends on its first node",
                  name, where, static_cast<int>(n), double(nodes[0].x), double(nodes[0].y), fault,
                  static_cast<int>(made));
    RkDebugSendMessage(rkDEBUGMESSAGE, "tk2d", text);
}

}  // namespace

// The result does not tell whether anything was drawn: a path comes back unchanged even without a
// brush or vertex buffer, and null is returned only for a null path.
Tk2dPath* Tk2dPathFill(Tk2dPath* path, Tk2dBrush* brush) {
    if (!path) return nullptr;
    if (!brush || !tk2dGlobals.vertexBuffer) return path;
    for (Tk2dPath* sub = path; sub; sub = sub->next) {
        if (sub->closed) fillSubPath(sub, brush);
    }
    return path;
}

// Appends the filled ring to a geometry in two passes: the first counts and checks the room, the
// second writes vertices and triangles. Null means failure, with the geometry and both bases as
// they were. On success the bases move past the new data, so the next call can go on from there.
Tk2dPath* tk2d::_tk2dPathFillCreateGeometry(Tk2dPath* ring, Tk2dBrush* brush, RkGeometry* geometry,
                                      RkInt32* vertexBase, RkInt32* triangleBase, const RkChar* name) {
    if (!ring || !brush || !geometry || !vertexBase || !triangleBase) return nullptr;
    Tk2dGlobals& g = tk2dGlobals;
    Tk2dPath* first = tk2dRingFirst(ring);

    RkInt32 numVertices = 0;
    RkInt32 numTriangles = 0;
    RkInt32 maxTriangles = 0;
    for (Tk2dPath* sub = first;; sub = sub->next) {
        RkInt32 n = _tk2dSubPathGetNumNodes(sub);
        numVertices += n;
        // Sub-paths of fewer than four nodes hold no triangle.
        if (n > 3) {
            // The last node repeats the first, so n nodes make n - 1 corners and n - 3 triangles.
            // A closed square has five nodes and two triangles.
            numTriangles += n - 3;
            if (n - 3 > maxTriangles) maxTriangles = n - 3;
        }
        // The walk starts at the ring's first sub-path and ends with `ring` itself, or earlier if
        // the list runs out.
        if (sub == ring || !sub->next) break;
    }
    if (*vertexBase + numVertices > RkGeometryGetNumVertices(geometry) ||
        *triangleBase + numTriangles > RkGeometryGetNumTriangles(geometry)) {
        return nullptr;
    }

    // This reference is held while the triangles are set and must be released on every later way
    // out.
    RkMaterial* material = tk2dBrushAcquireMaterial(brush);
    if (!material) return nullptr;

    if (maxTriangles > 0) {
        if (g.triScratchSize < 3 * maxTriangles) {
            // The old contents are not needed, so the buffer is freed before the larger one is
            // requested. Setting the size to 0 in between makes the next call allocate again if
            // this request fails.
            RkFree(g.triScratch);
            g.triScratchSize = 0;
            g.triScratch = static_cast<RkUInt32*>(
                RkMalloc(sizeof(RkUInt32) * 3 * static_cast<size_t>(maxTriangles), tk2dPLUGINID));
            if (!g.triScratch) {
                RkMaterialDestroy(material);
                return nullptr;
            }
            g.triScratchSize = 3 * maxTriangles;
        }
        std::memset(g.triScratch, 0, sizeof(RkUInt32) * 3 * static_cast<size_t>(maxTriangles));
    }

    if (numVertices > 0 && numTriangles > 0) {
        RkV3d* positions = RkMorphTargetGetVertices(RkGeometryGetMorphTarget(geometry, 0));
        RkRGBA* prelit = RkGeometryGetPreLightColors(geometry);
        RkTexCoords* uvs = RkGeometryGetVertexTexCoords(geometry, 1);
        RkTriangle* triangles = RkGeometryGetTriangles(geometry);
        RkInt32 base = *vertexBase;
        RkInt32 tri = *triangleBase;
        RkInt32 index = 0;
        for (Tk2dPath* sub = first;; sub = sub->next, index++) {
            RkInt32 n = _tk2dSubPathGetNumNodes(sub);
            const Tk2dPathNode* nodes = _tk2dSubPathGetNodes(sub);
            Box box = nodeBox(sub);
            RkReal e = sub->inset;
            for (RkInt32 i = 0; i < n; i++) {
                RkReal x = nodes[i].x - nodes[i].nx * e;
                RkReal y = nodes[i].y - nodes[i].ny * e;
                Tk2dShade shade;
                _tk2dBrushInterpolate(brush, box.tx(x), box.ty(y), &shade);
                if (positions) positions[base + i] = RkV3d{x, y, g.layerDepth};
                if (prelit) {
                    if (brush->flags & tk2dBRUSHCOLORVARY) {
                        // Shades are clamped here, whereas the strip path packs them by their low
                        // byte: 300 becomes 255 here but 44 there.
                        prelit[base + i] = RkRGBA{tk2dClampByte(shade.red), tk2dClampByte(shade.green),
                                                  tk2dClampByte(shade.blue), tk2dClampByte(shade.alpha)};
                    } else {
                        // White, because a flat brush puts its colour in the material.
                        prelit[base + i] = RkRGBA{255, 255, 255, 255};
                    }
                }
                if (uvs && brush->texture) uvs[base + i] = RkTexCoords{shade.u, shade.v};
            }
            RkInt32 made = 0;
            if (n > 3) {
                _tk2dPathTriangulate(sub, &made, g.triScratch);
                // Runs over all n - 3 reserved triangles, not just those made, so none is left
                // unset. If seven nodes give three triangles instead of four, the fourth is
                // collapsed onto the sub-path's first vertex and covers nothing.
                for (RkInt32 t = 0; t < n - 3; t++, tri++) {
                    RkTriangle* triangle = &triangles[tri];
                    if (t < made) {
                        // Scratch indices count from the sub-path's own first node; `base` shifts
                        // them to its place in the geometry.
                        RkGeometryTriangleSetVertexIndices(geometry, triangle,
                                                           static_cast<RkUInt16>(base + g.triScratch[3 * t]),
                                                           static_cast<RkUInt16>(base + g.triScratch[3 * t + 1]),
                                                           static_cast<RkUInt16>(base + g.triScratch[3 * t + 2]));
                    } else {
                        RkUInt16 b = static_cast<RkUInt16>(base);
                        RkGeometryTriangleSetVertexIndices(geometry, triangle, b, b, b);
                    }
                    RkGeometryTriangleSetMaterial(geometry, triangle, material);
                }
            }
            // Must come before the next sub-path is triangulated, which overwrites the scratch
            // indices.
            if (name && n > 0) reportOutline(name, index, nodes, n, made, g.triScratch);
            base += n;
            if (sub == ring || !sub->next) break;
        }
    } else if (name) {
        // No sub-path of the ring holds a triangle: each says why.
        RkInt32 index = 0;
        for (Tk2dPath* sub = first;; sub = sub->next, index++) {
            RkInt32 n = _tk2dSubPathGetNumNodes(sub);
            // No index array is needed: with at most three nodes, outlineFault returns before it
            // reads one.
            if (n > 0) reportOutline(name, index, _tk2dSubPathGetNodes(sub), n, 0, nullptr);
            if (sub == ring || !sub->next) break;
        }
    }

    RkMaterialDestroy(material);
    *vertexBase += numVertices;
    *triangleBase += numTriangles;
    return ring;
}
