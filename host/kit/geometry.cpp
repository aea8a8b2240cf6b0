/*
 * Builds reference-counted triangle meshes with one colour, texture coordinate and position per
 * vertex. Creation sizes the arrays, and the accessors return pointers straight into them for
 * callers to fill, or null when there is nothing to point at. Triangles refer to materials by
 * index into a list in the geometry, which grows as materials are assigned. The list and each
 * triangle hold separate references, and destruction gives both back. A bounding sphere is
 * calculated on request and kept only if the caller then sets it.
 */
#include <algorithm>
#include <cmath>

#include "geometry_internal.h"

RkGeometry* RkGeometryCreate(RkInt32 numVertices, RkInt32 numTriangles, RkUInt32 flags) {
    // Triangles store 16-bit vertex indices, which reach 65535, so 65536 vertices is the most they
    // can address.
    if (numVertices < 0 || numTriangles < 0 || numVertices > 65536) return nullptr;
    auto* g = new RkGeometry();
    g->flags = flags;
    g->triangles.assign(size_t(numTriangles), RkTriangle{{0, 0, 0}, -1});
    g->prelit.assign(size_t(numVertices), RkRGBA{255, 255, 255, 255});
    g->texCoords.assign(size_t(numVertices), RkTexCoords{0, 0});
    g->morph.vertices.assign(size_t(numVertices), RkV3d{0, 0, 0});
    return g;
}

RkBool RkGeometryDestroy(RkGeometry* g) {
    if (!g) return FALSE;
    // Only the last reference frees the geometry; earlier calls just count down and still return
    // TRUE.
    if (--g->refCount > 0) return TRUE;
    // Triangle references go first, while the list can still resolve their indices. A material
    // used by three triangles is released four times, the last time for the list.
    for (RkTriangle& t : g->triangles)
        if (t.matIndex >= 0) RkMaterialDestroy(g->materials[size_t(t.matIndex)]);
    for (RkMaterial* m : g->materials) RkMaterialDestroy(m);
    delete g;
    return TRUE;
}

RkGeometry* RkGeometryAddRef(RkGeometry* g) {
    if (g) ++g->refCount;
    return g;
}

RkGeometry* RkGeometryUnlock(RkGeometry* g) { return g; }
RkUInt32 RkGeometryGetFlags(const RkGeometry* g) { return g ? g->flags : 0; }
RkInt32 RkGeometryGetNumVertices(const RkGeometry* g) { return g ? RkInt32(g->prelit.size()) : 0; }
RkInt32 RkGeometryGetNumTriangles(const RkGeometry* g) { return g ? RkInt32(g->triangles.size()) : 0; }
RkTriangle* RkGeometryGetTriangles(RkGeometry* g) {
    return g && !g->triangles.empty() ? g->triangles.data() : nullptr;
}
RkRGBA* RkGeometryGetPreLightColors(RkGeometry* g) {
    return g && !g->prelit.empty() ? g->prelit.data() : nullptr;
}
RkTexCoords* RkGeometryGetVertexTexCoords(RkGeometry* g, RkInt32 set) {
    // Texture coordinate sets count from 1, and there is one.
    return g && set == 1 && !g->texCoords.empty() ? g->texCoords.data() : nullptr;
}
RkMorphTarget* RkGeometryGetMorphTarget(RkGeometry* g, RkInt32 index) {
    return g && index == 0 ? &g->morph : nullptr;
}
RkV3d* RkMorphTargetGetVertices(RkMorphTarget* t) {
    return t && !t->vertices.empty() ? t->vertices.data() : nullptr;
}

RkSphere* RkMorphTargetCalcBoundingSphere(const RkMorphTarget* t, RkSphere* s) {
    if (!t || !s) return nullptr;
    if (t->vertices.empty()) {
        *s = RkSphere{{0, 0, 0}, 0};
        return s;
    }
    RkV3d lo = t->vertices[0], hi = lo;
    for (const RkV3d& v : t->vertices) {
        lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
        hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
    }
    // Centre of the bounding box, so the sphere encloses all vertices but need not be the
    // smallest. For (0,0,0), (4,0,0) and (0,2,0) the centre is (2,1,0) and the radius is the root
    // of 5, about 2.24.
    RkV3d c{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
    float r2 = 0;
    for (const RkV3d& v : t->vertices) {
        float dx = v.x - c.x, dy = v.y - c.y, dz = v.z - c.z;
        // Compares squared distances, leaving a single square root for the end.
        r2 = std::max(r2, dx * dx + dy * dy + dz * dz);
    }
    *s = RkSphere{c, std::sqrt(r2)};
    return s;
}

RkMorphTarget* RkMorphTargetSetBoundingSphere(RkMorphTarget* t, const RkSphere* s) {
    if (!t || !s) return nullptr;
    t->sphere = *s;
    return t;
}

const RkSphere* RkMorphTargetGetBoundingSphere(const RkMorphTarget* t) { return t ? &t->sphere : nullptr; }

RkTriangle* RkGeometryTriangleSetVertexIndices(const RkGeometry*, RkTriangle* t, RkUInt16 a, RkUInt16 b,
                                               RkUInt16 c) {
    if (!t) return nullptr;
    t->vertIndex[0] = a;
    t->vertIndex[1] = b;
    t->vertIndex[2] = c;
    return t;
}

RkTriangle* RkGeometryTriangleSetMaterial(RkGeometry* g, RkTriangle* t, RkMaterial* m) {
    if (!g || !t) return nullptr;
    RkInt16 index = -1;
    if (m) {
        auto it = std::find(g->materials.begin(), g->materials.end(), m);
        if (it == g->materials.end()) {
            // matIndex is a signed 16-bit value with -1 for no material, so the list stops at
            // 32767 entries. A refusal leaves the triangle as it was.
            if (g->materials.size() >= 0x7FFF) return nullptr;
            g->materials.push_back(RkMaterialAddRef(m));
            // push_back may move the storage, which makes the earlier iterator invalid.
            it = g->materials.end() - 1;
        }
        index = RkInt16(it - g->materials.begin());
        RkMaterialAddRef(m);
    }
    // The old material is released after the new one is referenced, so assigning the same material
    // again leaves its count unchanged. The old entry stays in the list, which keeps other
    // triangles' indices valid.
    if (t->matIndex >= 0) RkMaterialDestroy(g->materials[size_t(t->matIndex)]);
    t->matIndex = index;
    return t;
}

RkInt32 RkGeometryGetNumMaterials(const RkGeometry* g) { return g ? RkInt32(g->materials.size()) : 0; }

RkMaterial* RkGeometryGetMaterial(const RkGeometry* g, RkInt32 i) {
    if (!g || i < 0 || size_t(i) >= g->materials.size()) return nullptr;
    return g->materials[size_t(i)];
}

RkTriStripMeshCallBack RkMeshGetTriStripMethod(void** data) {
    // There is no strip method to report, so the caller's data pointer is cleared as well.
    if (data) *data = nullptr;
    return nullptr;
}
