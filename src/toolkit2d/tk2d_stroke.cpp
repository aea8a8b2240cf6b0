// 2D toolkit: stroking paths, immediately as strips and into shape geometry.
#include <cmath>

#include "toolkit2d/tk2ddraw_internal.h"

using namespace tk2d;

namespace {

// Fraction of the sub-path's length reached at a node; 0 on a path of no length.
RkReal alongPath(const Tk2dPathNode& node, RkReal length) {
    // Length is the distance stored at the last node, so t runs from 0 at the start to 1 at the
    // end. The test avoids dividing by zero when all the nodes coincide.
    return length > 0.0f ? node.distance / length : 0.0f;
}

// Colour and texture coordinates of the band's two sides at t.
void bandShades(const Tk2dBrush* brush, RkReal t, Tk2dShade* inner, Tk2dShade* outer) {
    _tk2dBrushInterpolate(brush, t, 1.0f, inner);  // c3 + t (c2 - c3)
    _tk2dBrushInterpolate(brush, t, 0.0f, outer);  // c0 + t (c1 - c0)
}

bool writesUV(const Tk2dBrush* brush) {
    return (brush->flags & tk2dBRUSHTEXTURED) || brush->texture;
}

// A brush without varying colour gives each vertex its one flat colour. Texture coordinates are
// written only for textured brushes; otherwise the buffer keeps its old ones.
void strokeVertex(RkIm3DVertex* v, RkReal x, RkReal y, RkReal z, const Tk2dShade& shade, const Tk2dBrush* brush) {
    v->x = x;
    v->y = y;
    v->z = z;
    v->color = (brush->flags & tk2dBRUSHCOLORVARY) ? tk2dPackShade(shade) : tk2dPackRGBA(brush->flat);
    if (writesUV(brush)) {
        v->u = shade.u;
        v->v = shade.v;
    }
}

// The band's two sides at a node, half-width h, inset e.
void bandPoints(const Tk2dPathNode& p, RkReal h, RkReal e, RkV2d band[2]) {
    // Side 0 lies against the normal and side 1 along it. The inset moves both sides against the
    // normal, so the width stays 2h: with h = 3 and e = 1 the offsets are -4 and +2. At corners
    // the normal is a longer mitre, which keeps the edges parallel to the segments.
    band[0] = RkV2d{p.x - p.nx * (h + e), p.y - p.ny * (h + e)};
    band[1] = RkV2d{p.x + p.nx * (h - e), p.y + p.ny * (h - e)};
}

// Draws one sub-path as a triangle strip with two vertices per node, in as many batches as the
// buffer requires.
void strokeSubPath(Tk2dPath* sub, Tk2dBrush* brush) {
    Tk2dGlobals& g = tk2dGlobals;
    const RkMatrix* matrix = _tk2dCTMGet();
    RkReal z = g.layerDepth;
    // Taken from the original sub-path, because flattening does not carry the inset over to the
    // scratch path.
    RkReal e = sub->inset;
    RkReal h = brush->halfWidth;
    Tk2dPath* flat = sub;
    if (!sub->flat) {
        flat = _tk2dSubPathFlatten(_tk2dScratchPath(), sub);
        if (!flat) return;
    }
    RkInt32 n = _tk2dSubPathGetNumNodes(flat);
    const Tk2dPathNode* nodes = _tk2dSubPathGetNodes(flat);
    // Set before the empty test, so even a sub-path without nodes leaves the brush's states
    // behind. Tk2dPathStrokeOutside repeats this effect.
    tk2dSetTextureStates(brush);
    if (n == 0) return;
    RkReal length = nodes[n - 1].distance;

    RkInt32 count = 0;
    for (RkInt32 i = 0; i < n; i++) {
        // When the buffer is full the strip is drawn and its last two vertices become the first
        // two of the next batch. Without them one segment would be missing between batches.
        // Vertices come in pairs, so the sides stay in step.
        if (count >= tk2dBATCHLIMIT) {
            tk2dDrawStrip(count, matrix, brush);
            g.vertexBuffer[0] = g.vertexBuffer[count - 2];
            g.vertexBuffer[1] = g.vertexBuffer[count - 1];
            count = 2;
        }
        const Tk2dPathNode& p = nodes[i];
        Tk2dShade inner, outer;
        bandShades(brush, alongPath(p, length), &inner, &outer);
        RkV2d band[2];
        bandPoints(p, h, e, band);
        strokeVertex(&g.vertexBuffer[count++], band[0].x, band[0].y, z, inner, brush);
        strokeVertex(&g.vertexBuffer[count++], band[1].x, band[1].y, z, outer, brush);
    }
    tk2dDrawStrip(count, matrix, brush);
}

}  // namespace

// Sub-paths are stroked one by one, so no band joins the end of one to the start of the next.
// Without a brush or a vertex buffer nothing is drawn, but the path is still returned.
Tk2dPath* Tk2dPathStroke(Tk2dPath* path, Tk2dBrush* brush) {
    if (!path) return nullptr;
    if (!brush || !tk2dGlobals.vertexBuffer) return path;
    for (Tk2dPath* sub = path; sub; sub = sub->next) strokeSubPath(sub, brush);
    return path;
}

// TRUE means the whole stroke falls outside the view and its side effects on render state have
// been applied, so drawing can be skipped. FALSE also covers missing arguments and cases that
// cannot be decided.
RkBool Tk2dPathStrokeOutside(Tk2dPath* path, Tk2dBrush* brush) {
    Tk2dGlobals& g = tk2dGlobals;
    if (!path || !brush || !g.vertexBuffer) return FALSE;
    const RkMatrix* matrix = _tk2dCTMGet();
    const RkReal z = g.layerDepth, h = brush->halfWidth;
    // The box of every band side the stroke draws; the first one alone
    // first: a path on screen is seldom wholly outside.
    RkV3d low = {0.0f, 0.0f, z}, high = low;
    bool any = false, textured = false;
    for (Tk2dPath* sub = path; sub; sub = sub->next) {
        // Same choice as in strokeSubPath, so the points tested are those that would be drawn.
        Tk2dPath* flat = sub->flat ? sub : _tk2dSubPathFlatten(_tk2dScratchPath(), sub);
        if (!flat) continue;
        textured = true;
        RkInt32 n = _tk2dSubPathGetNumNodes(flat);
        const Tk2dPathNode* nodes = _tk2dSubPathGetNodes(flat);
        for (RkInt32 i = 0; i < n; i++) {
            RkV2d band[2];
            bandPoints(nodes[i], h, sub->inset, band);
            for (const RkV2d& b : band) {
                // Comparisons with NaN are false and would spoil the box, so such a path is left
                // to the normal drawing route.
                if (!std::isfinite(b.x) || !std::isfinite(b.y)) return FALSE;
                // Until any is set, both corners take the first point, so the zeros they started
                // with never enter the box.
                low = RkV3d{any && low.x <= b.x ? low.x : b.x, any && low.y <= b.y ? low.y : b.y, z};
                high = RkV3d{any && high.x >= b.x ? high.x : b.x, any && high.y >= b.y ? high.y : b.y, z};
                if (!any && !RkIm3DBoxOutside(&low, &high, matrix)) return FALSE;
                any = true;
            }
        }
    }
    if (!any || !RkIm3DBoxOutside(&low, &high, matrix)) return FALSE;
    // What the stroke leaves behind: the brush's texture states, no batch open.
    if (textured) tk2dSetTextureStates(brush);
    RkIm3DEnd();
    return TRUE;
}

// Writes the band into an existing geometry, from the ring's first sub-path up to ring itself,
// starting at the given bases and moving them on. Nodes are used as they stand, so curves must be
// flattened beforehand.
Tk2dPath* tk2d::_tk2dPathStrokeCreateGeometry(Tk2dPath* ring, Tk2dBrush* brush, RkGeometry* geometry,
                                        RkInt32* vertexBase, RkInt32* triangleBase) {
    if (!ring || !brush || !geometry || !vertexBase || !triangleBase) return nullptr;
    Tk2dPath* first = tk2dRingFirst(ring);

    RkInt32 numVertices = 0;
    RkInt32 numTriangles = 0;
    for (Tk2dPath* sub = first;; sub = sub->next) {
        RkInt32 n = _tk2dSubPathGetNumNodes(sub);
        // Two vertices per node and two triangles per segment: 5 nodes need 10 vertices and 8
        // triangles. A single node has no segment and adds no triangles.
        numVertices += 2 * n;
        if (n > 1) numTriangles += 2 * n - 2;
        if (sub == ring || !sub->next) break;
    }
    // Checked before anything is written, so a geometry that is too small stays unchanged and the
    // bases do not move.
    if (*vertexBase + numVertices > RkGeometryGetNumVertices(geometry) ||
        *triangleBase + numTriangles > RkGeometryGetNumTriangles(geometry)) {
        return nullptr;
    }
    // The hold taken here is given up at the end of the function; no return lies in between once
    // it has succeeded.
    RkMaterial* material = tk2dBrushAcquireMaterial(brush);
    if (!material) return nullptr;

    if (numVertices > 0 && numTriangles > 0) {
        RkV3d* positions = RkMorphTargetGetVertices(RkGeometryGetMorphTarget(geometry, 0));
        RkRGBA* prelit = RkGeometryGetPreLightColors(geometry);
        RkTexCoords* uvs = RkGeometryGetVertexTexCoords(geometry, 1);
        RkTriangle* triangles = RkGeometryGetTriangles(geometry);
        RkReal z = tk2dGlobals.layerDepth;
        RkReal h = brush->halfWidth;
        // Local copies advance through the sub-paths, while the caller's values change only on
        // success.
        RkInt32 base = *vertexBase;
        RkInt32 tri = *triangleBase;
        for (Tk2dPath* sub = first;; sub = sub->next) {
            RkInt32 n = _tk2dSubPathGetNumNodes(sub);
            const Tk2dPathNode* nodes = _tk2dSubPathGetNodes(sub);
            RkReal e = sub->inset;
            RkReal length = n > 0 ? nodes[n - 1].distance : 0.0f;
            for (RkInt32 i = 0; i < n; i++) {
                const Tk2dPathNode& p = nodes[i];
                Tk2dShade side[2];
                bandShades(brush, alongPath(p, length), &side[0], &side[1]);
                // The same offsets as in bandPoints, with the layer depth added as z.
                const RkV3d pos[2] = {{p.x - p.nx * (h + e), p.y - p.ny * (h + e), z},
                                      {p.x + p.nx * (h - e), p.y + p.ny * (h - e), z}};
                for (int s = 0; s < 2; s++) {
                    // Even offsets from base are side 0 and odd ones side 1; the triangle indices
                    // below depend on this layout.
                    RkInt32 v = base + 2 * i + s;
                    if (positions) positions[v] = pos[s];
                    if (prelit) {
                        if (brush->flags & tk2dBRUSHCOLORVARY) {
                            prelit[v] = RkRGBA{tk2dClampByte(side[s].red), tk2dClampByte(side[s].green),
                                               tk2dClampByte(side[s].blue), tk2dClampByte(side[s].alpha)};
                        } else {
                            prelit[v] = RkRGBA{255, 255, 255, 255};
                        }
                    }
                    if (uvs && writesUV(brush)) uvs[v] = RkTexCoords{side[s].u, side[s].v};
                }
            }
            for (RkInt32 i = 0; i + 1 < n; i++) {
                // With base 0, the first segment gives triangles (0,1,2) and (1,3,2), which split
                // the quad and wind the same way. Indices are 16 bits wide, so vertex numbers must
                // stay below 65536.
                RkUInt16 a = static_cast<RkUInt16>(base + 2 * i);
                RkGeometryTriangleSetVertexIndices(geometry, &triangles[tri], a, a + 1, a + 2);
                RkGeometryTriangleSetMaterial(geometry, &triangles[tri++], material);
                RkGeometryTriangleSetVertexIndices(geometry, &triangles[tri], a + 1, a + 3, a + 2);
                RkGeometryTriangleSetMaterial(geometry, &triangles[tri++], material);
            }
            // Moves past this sub-path's vertices, so no triangle links it to the next one.
            base += 2 * n;
            if (sub == ring || !sub->next) break;
        }
    }

    RkMaterialDestroy(material);
    *vertexBase += numVertices;
    *triangleBase += numTriangles;
    return ring;
}
