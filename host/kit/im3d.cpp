#include "rk/rkim3d.h"

#include <algorithm>
#include <vector>

#include "engine_internal.h"

namespace {

struct Batch {
    // Room for the largest batch, kept: a transform writes its vertices
    // without clearing them first.
    std::vector<rkdraw::Vertex> room = std::vector<rkdraw::Vertex>(rkIM3DMAXVERTICES);
    size_t count = 0;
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
    rkdraw::Vertex* const room = b.room.data();
    auto attributes = [&](RkInt32 i) {
        room[i].u = vertices[i].u;
        room[i].v = vertices[i].v;
        room[i].color = vertices[i].color;
    };
    const rkinternal::PairTransform pairs(t);
    RkInt32 i = 0;
    for (; i + 1 < count; i += 2) {
        pairs.apply(&vertices[i].x, &vertices[i + 1].x, room[i], room[i + 1]);
        attributes(i);
        attributes(i + 1);
    }
    if (i < count) {
        t.apply(vertices[i].x, vertices[i].y, vertices[i].z, room[i]);
        attributes(i);
    }
    b.count = size_t(count);
    b.textured = flags & rkIM3D_VERTEXUV;
    b.open = true;
    return vertices;
}

RkBool RkIm3DRenderIndexedPrimitive(RkPrimitiveType type, const RkUInt16* indices, RkInt32 count) {
    Batch& b = batch();
    const rkinternal::CameraUpdate* u = rkinternal::currentUpdate();
    if (!b.open || !u || !indices || count < 0) return FALSE;
    if (type != rkPRIMTYPETRILIST && type != rkPRIMTYPETRISTRIP) return FALSE;
    // One index past the batch and nothing is drawn: the greatest, taken
    // without a branch so that the loop runs in vector lanes.
    RkUInt16 greatest = 0;
    for (RkInt32 i = 0; i < count; ++i) greatest = std::max(greatest, indices[i]);
    if (count > 0 && greatest >= b.count) return FALSE;
    rkinternal::captureDraw(type, indices, count);
    const rkinternal::RenderStates& rs = rkinternal::renderStates();
    const rkdraw::State st = rkinternal::drawState(rs, b.textured ? rs.textureRaster : nullptr, rs.filter,
                                                   rs.addressU, rs.addressV);
    const rkdraw::Vertex* const v = b.room.data();
    if (type == rkPRIMTYPETRILIST) {
        rkdraw::drawTriangleList(u->target, st, u->nearZ, v, indices, count);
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
    b.count = 0;
    return TRUE;
}
