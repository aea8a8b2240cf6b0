#include "rk/rkim3d.h"

#include <vector>

#include "engine_internal.h"

namespace {

struct Batch {
    std::vector<rkdraw::Vertex> vertices;
    bool textured = false;
    bool open = false;
};

Batch& batch() {
    static Batch b;
    return b;
}

}  // namespace

RkIm3DVertex* RkIm3DTransform(RkIm3DVertex* vertices, RkInt32 count, const RkMatrix* matrix,
                              RkUInt32 flags) {
    Batch& b = batch();
    const rkinternal::CameraUpdate* u = rkinternal::currentUpdate();
    if (!u || !vertices || count <= 0 || count > rkIM3DMAXVERTICES) {
        b.open = false;
        return nullptr;
    }
    rkinternal::captureRecord(vertices, count, matrix, flags);
    const rkinternal::VertexTransform t = rkinternal::makeTransform(*u, matrix);
    b.vertices.resize(size_t(count));
    for (RkInt32 i = 0; i < count; ++i) {
        const RkIm3DVertex& in = vertices[i];
        rkdraw::Vertex& out = b.vertices[size_t(i)];
        t.apply(in.x, in.y, in.z, out);
        out.u = in.u;
        out.v = in.v;
        out.color = in.color;
    }
    b.textured = flags & rkIM3D_VERTEXUV;
    b.open = true;
    return vertices;
}

RkBool RkIm3DRenderIndexedPrimitive(RkPrimitiveType type, const RkUInt16* indices, RkInt32 count) {
    Batch& b = batch();
    const rkinternal::CameraUpdate* u = rkinternal::currentUpdate();
    if (!b.open || !u || !indices || count < 0) return FALSE;
    if (type != rkPRIMTYPETRILIST && type != rkPRIMTYPETRISTRIP) return FALSE;
    const size_t n = b.vertices.size();
    for (RkInt32 i = 0; i < count; ++i)
        if (indices[i] >= n) return FALSE;
    rkinternal::captureDraw(type, indices, count);
    const rkinternal::RenderStates& rs = rkinternal::renderStates();
    const rkdraw::State st = rkinternal::drawState(rs, b.textured ? rs.textureRaster : nullptr, rs.filter,
                                                   rs.addressU, rs.addressV);
    const auto& v = b.vertices;
    if (type == rkPRIMTYPETRILIST) {
        for (RkInt32 i = 0; i + 2 < count;) {
            const RkUInt16* t = indices + i;
            // Two triangles (a, b, c) (a, c, d) make a quad.
            if (i + 5 < count && t[3] == t[0] && t[4] == t[2]) {
                rkdraw::drawQuad(u->target, st, u->nearZ, v[t[0]], v[t[1]], v[t[2]], v[t[5]]);
                i += 6;
            } else {
                rkdraw::drawTriangle(u->target, st, u->nearZ, v[t[0]], v[t[1]], v[t[2]]);
                i += 3;
            }
        }
    } else {
        for (RkInt32 i = 0; i + 2 < count; ++i) {
            // Every second triangle of a strip is turned round to keep the winding.
            if (i & 1)
                rkdraw::drawTriangle(u->target, st, u->nearZ, v[indices[i + 1]], v[indices[i]], v[indices[i + 2]]);
            else
                rkdraw::drawTriangle(u->target, st, u->nearZ, v[indices[i]], v[indices[i + 1]], v[indices[i + 2]]);
        }
    }
    return TRUE;
}

RkBool RkIm3DEnd() {
    Batch& b = batch();
    b.open = false;
    b.vertices.clear();
    return TRUE;
}
