/*
 * Keeps atomics, each pairing a geometry it holds a reference to with a frame it merely points at,
 * and draws them in software. Rendering goes through the atomic's callback; the default one
 * transforms the geometry's vertices with the current camera's matrices and the frame's world
 * matrix, then rasterizes its triangles into the camera's target. It therefore has to run between
 * a camera's begin and end of update.
 */
#include "engine_internal.h"
#include "geometry_internal.h"
#include "rk/rktexture.h"

RkAtomic* RkAtomicCreate() { return new RkAtomic(); }

RkBool RkAtomicDestroy(RkAtomic* a) {
    if (!a) return FALSE;
    if (a->geometry) RkGeometryDestroy(a->geometry);
    delete a;
    return TRUE;
}

RkAtomic* RkAtomicSetGeometry(RkAtomic* a, RkGeometry* g, RkUInt32) {
    if (!a) return nullptr;
    // The new reference is taken before the old one is given up, so setting the geometry already
    // held cannot release it in between.
    if (g) RkGeometryAddRef(g);
    if (a->geometry) RkGeometryDestroy(a->geometry);
    a->geometry = g;
    return a;
}

RkGeometry* RkAtomicGetGeometry(const RkAtomic* a) { return a ? a->geometry : nullptr; }

RkAtomic* RkAtomicSetFrame(RkAtomic* a, RkFrame* f) {
    if (!a) return nullptr;
    // No reference is taken, and destroying the atomic leaves the frame alone.
    a->frame = f;
    return a;
}

RkFrame* RkAtomicGetFrame(const RkAtomic* a) { return a ? a->frame : nullptr; }

RkAtomic* RkAtomicClone(RkAtomic* a) {
    if (!a) return nullptr;
    auto* c = new RkAtomic(*a);
    // The copied pointer needs its own reference, since each atomic gives one up when destroyed.
    if (c->geometry) RkGeometryAddRef(c->geometry);
    return c;
}

RkAtomic* RkAtomicSetRenderCallBack(RkAtomic* a, RkAtomicCallBackRender cb) {
    if (!a) return nullptr;
    a->render = cb ? cb : RkAtomicDefaultRenderCallBack;
    return a;
}

RkAtomicCallBackRender RkAtomicGetRenderCallBack(const RkAtomic* a) { return a ? a->render : nullptr; }

RkAtomic* RkAtomicRender(RkAtomic* a) {
    if (!a || !a->render) return nullptr;
    return a->render(a);
}

RkAtomic* RkAtomicDefaultRenderCallBack(RkAtomic* a) {
    const rkinternal::CameraUpdate* u = rkinternal::currentUpdate();
    if (!a || !u) return nullptr;
    RkGeometry* g = a->geometry;
    // Nothing to draw still counts as success; null means no atomic or no camera update.
    if (!g || g->triangles.empty()) return a;
    const RkMatrix* world = a->frame ? RkFrameGetLTM(a->frame) : nullptr;
    // Copied by value: makeTransform returns storage that its next call overwrites.
    const rkinternal::VertexTransform t = rkinternal::makeTransform(*u, world);
    const bool prelit = g->flags & rkGEOMETRYPRELIT;
    const bool textured = g->flags & rkGEOMETRYTEXTURED;
    const bool modulate = g->flags & rkGEOMETRYMODULATEMATERIALCOLOR;
    const size_t nv = g->morph.vertices.size();
    std::vector<rkdraw::Vertex> base(nv);
    for (size_t i = 0; i < nv; ++i) {
        const RkV3d& p = g->morph.vertices[i];
        t.apply(p.x, p.y, p.z, base[i]);
        base[i].u = textured ? g->texCoords[i].u : 0.0f;
        base[i].v = textured ? g->texCoords[i].v : 0.0f;
    }
    const rkinternal::RenderStates& rs = rkinternal::renderStates();
    // Taken before drawTarget, which may write out a shown frame or move the raster to another
    // buffer, and held until the last triangle.
    rkinternal::PixelGuard hold(rkinternal::pixelLock);
    const rkdraw::Target& target = rkinternal::drawTarget();
    // Triangles are drawn grouped by material, in triangle order within one.
    const int groups = int(g->materials.size());
    // Pass -1 draws triangles with matIndex -1, white and untextured; an index matching no pass is
    // not drawn.
    for (int m = -1; m < groups; ++m) {
        RkMaterial* mat = m >= 0 ? g->materials[size_t(m)] : nullptr;
        RkRGBA mc = mat && modulate ? mat->color : RkRGBA{255, 255, 255, 255};
        RkTexture* tex = mat && textured ? mat->texture : nullptr;
        RkRaster* raster = tex ? RkTextureGetRaster(tex) : nullptr;
        // Without a texture, 0x1101 splits below into 1, 1 and 1.
        const RkUInt32 word = tex ? RkTextureGetFilterAddressing(tex) : 0x1101;
        const rkdraw::State st = rkinternal::depthCeiling(
            *u, rkinternal::drawState(rs, raster, int(word & 0xFF), int((word >> 8) & 0xF), int((word >> 12) & 0xF)),
            rkinternal::kDepthsNotKnown);
        for (const RkTriangle& tri : g->triangles) {
            if (tri.matIndex != m) continue;
            rkdraw::Vertex v[3];
            bool ok = true;
            for (int k = 0; k < 3 && ok; ++k) {
                const size_t idx = tri.vertIndex[k];
                // One index past the vertices drops the whole triangle.
                if (idx >= nv) {
                    ok = false;
                    break;
                }
                v[k] = base[idx];
                const RkRGBA pc = prelit ? g->prelit[idx] : RkRGBA{255, 255, 255, 255};
                const RkUInt8 ch[4] = {pc.red, pc.green, pc.blue, pc.alpha};
                const RkUInt8 mch[4] = {mc.red, mc.green, mc.blue, mc.alpha};
                uint32_t col = 0;
                // Rounded product per channel, red in the lowest byte: 255 leaves the other factor
                // unchanged, 128 with 128 gives 16511 / 255 = 64.
                for (int c = 0; c < 4; ++c) col |= ((uint32_t(ch[c]) * mch[c] + 127) / 255) << (8 * c);
                v[k].color = col;
            }
            if (ok) rkdraw::drawTriangle(target, st, u->nearZ, v[0], v[1], v[2]);
        }
    }
    return a;
}
