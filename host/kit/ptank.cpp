/*
 * Keeps tanks of camera-facing particles, each tank an atomic with its own arrays of positions,
 * colours and texture coordinates, and draws them as textured quads. Creation registers a tank's
 * address in a locked set, and the public calls look the address up there before they touch a tank
 * field, so another kind of atomic gets null, zero or no effect. Callers fill the arrays through
 * Lock, choose how many particles are active and set the constants that stand in for absent
 * arrays. Rendering turns size, rotation, matrix and camera axes into four corner offsets shared
 * by the whole tank, drops a tank out of view, then tries the aligned-quad path and falls back to
 * batches or single quads.
 */
#include "rk/rkptank.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "engine_internal.h"
#include "geometry_internal.h"
#include "rk/rktexture.h"

namespace {

// Two opposite corners of a texture rectangle. The array is handed to the rasteriser as plain
// floats, so order and size (16 bytes) matter.
struct UV4 {
    RkReal u0, v0, u1, v1;
};

// The arrays get their size once, at creation, and only those asked for by flags exist. 0 <=
// active <= maxCount holds throughout, which keeps the drawing loops inside the arrays.
struct PTank : RkAtomic {
    RkUInt32 flags = 0;
    RkInt32 maxCount = 0;
    RkInt32 active = 0;
    RkInt32 locks = 0;
    std::vector<RkV3d> positions;
    std::vector<RkRGBA> colors;
    std::vector<UV4> uvs;
    RkV2d size{1.0f, 1.0f};
    RkRGBA color{255, 255, 255, 255};
    RkReal rotate = 0.0f;
    RkMatrix matrix{};
    RkTexCoords uv[2] = {{0.0f, 0.0f}, {1.0f, 1.0f}};
    bool vertexAlpha = false;
    RkMaterial* material = nullptr;
};

// Guards the set of addresses only, not the fields of the tanks in it.
std::mutex g_tanksLock;
std::unordered_set<const RkAtomic*>& tanks() {
    static std::unordered_set<const RkAtomic*> set;
    return set;
}

// Compares the address without reading through it, so any atomic pointer may be asked about.
bool isTank(const RkAtomic* a) {
    if (!a) return false;
    std::lock_guard<std::mutex> guard(g_tanksLock);
    return tanks().count(a) != 0;
}

// The downcast is valid only because the set holds nothing but addresses of PTank objects. The
// const_cast lets the const getters share this lookup.
PTank* tank(const RkAtomic* a) { return isTank(a) ? static_cast<PTank*>(const_cast<RkAtomic*>(a)) : nullptr; }

RkAtomic* renderTank(RkAtomic* a);

// Corners worked out at a time (0: one quad at a time, the reference).
int g_lanes = 8;

// Quads drawn at a time where they are not screen-aligned, and the room
// they are made in (kept: drawing allocates nothing). Tanks are drawn on
// one thread.
constexpr int kBatch = 256;
struct Room {
    std::vector<RkIm3DVertex> corners = std::vector<RkIm3DVertex>(4 * kBatch);
    std::vector<rkdraw::Vertex> quads = std::vector<rkdraw::Vertex>(4 * kBatch);
};
// Built at the first batch drawn and reused by every tank after that.
Room& room() {
    static Room r;
    return r;
}

// Red lands in the lowest byte: {1, 2, 3, 4} gives 0x04030201.
uint32_t packed(RkRGBA c) {
    return uint32_t(c.red) | uint32_t(c.green) << 8 | uint32_t(c.blue) << 16 | uint32_t(c.alpha) << 24;
}

// Channel by channel product over 255, rounded to nearest: 128 by 128 is (16384 + 127) / 255 = 64.
uint32_t modulate(RkRGBA c, RkRGBA m) {
    // By white: the colour itself ((c 255 + 127) / 255 is c).
    if ((m.red & m.green & m.blue & m.alpha) == 255) return packed(c);
    const RkUInt8 ch[4] = {c.red, c.green, c.blue, c.alpha};
    const RkUInt8 mch[4] = {m.red, m.green, m.blue, m.alpha};
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) out |= ((uint32_t(ch[k]) * mch[k] + 127) / 255) << (8 * k);
    return out;
}

// Whether the tank's quads (corners p + offset[k] of its first n
// particles) lie wholly outside the view. The first particle's quad alone
// first: a tank on screen seldom is.
bool tankOutside(const PTank& t, int n, const RkV3d offset[4]) {
    // The box of the four offsets, which widens a box of particle centres into one of whole quads.
    RkV3d lo = offset[0], hi = offset[0];
    for (int k = 1; k < 4; ++k) {
        lo = RkV3d{std::min(lo.x, offset[k].x), std::min(lo.y, offset[k].y), std::min(lo.z, offset[k].z)};
        hi = RkV3d{std::max(hi.x, offset[k].x), std::max(hi.y, offset[k].y), std::max(hi.z, offset[k].z)};
    }
    // A corner's sum rounds the same way as the box's: it stays inside.
    auto box = [&](const RkV3d& low, const RkV3d& high) {
        const RkV3d a = {low.x + lo.x, low.y + lo.y, low.z + lo.z}, b = {high.x + hi.x, high.y + hi.y, high.z + hi.z};
        return RkIm3DBoxOutside(&a, &b, nullptr) != FALSE;
    };
    const RkV3d* p = t.positions.data();
    // Reads p[0], so n must be at least 1. If this one quad may be visible the tank cannot be
    // wholly outside, and the pass over all particles is saved.
    if (!box(p[0], p[0])) return false;
    // A particle with a coordinate not a number draws nothing: the box
    // leaves it out (p < low is false for it).
    RkV3d low = p[0], high = p[0];
    for (int i = 1; i < n; ++i) {
        low.x = p[i].x < low.x ? p[i].x : low.x;
        low.y = p[i].y < low.y ? p[i].y : low.y;
        low.z = p[i].z < low.z ? p[i].z : low.z;
        high.x = p[i].x > high.x ? p[i].x : high.x;
        high.y = p[i].y > high.y ? p[i].y : high.y;
        high.z = p[i].z > high.z ? p[i].z : high.z;
    }
    return box(low, high);
}

// Null means no tank or no camera update under way; a tank that is empty or out of view still
// returns itself.
RkAtomic* renderTank(RkAtomic* a) {
    const rkinternal::CameraUpdate* u = rkinternal::currentUpdate();
    PTank* t = tank(a);
    if (!t || !u) return nullptr;
    const int n = t->active;
    // Must come before tankOutside, which reads the first particle.
    if (n <= 0) return a;
    // No object matrix goes in: positions are taken as world coordinates, and the atomic's own
    // frame is not read here.
    const rkinternal::VertexTransform xf = rkinternal::makeTransform(*u, nullptr);
    // Camera right, up and back axes in world space: rows of the view.
    // Components below 1e-6 (rounding of a turned camera frame) count as 0,
    // so that the quads of an axis-aligned camera stay exactly aligned.
    auto clean = [](float c) { return std::fabs(c) < 1e-6f ? 0.0f : c; };
    auto row = [&](int r) {
        return RkV3d{clean(u->view.m[0 * 4 + r]), clean(u->view.m[1 * 4 + r]), clean(u->view.m[2 * 4 + r])};
    };
    const RkV3d axes[3] = {row(0), row(1), row(2)};
    // Corner offsets: rotated in the image plane, then by the constant matrix.
    const float hw = t->size.x * 0.5f, hh = t->size.y * 0.5f;
    // Order is upper left, lower left, lower right, upper right. The texture coordinates below and
    // the rasteriser's alignment test, which pairs corners (0, 1) and (2, 3) by x, depend on it.
    const float corner[4][2] = {{-hw, hh}, {-hw, -hh}, {hw, -hh}, {hw, hh}};
    // An angle of 0 gives exactly 1 and 0, so unrotated corners keep their exact values and can
    // stay aligned.
    const double c = std::cos(double(t->rotate)), s = std::sin(double(t->rotate));
    RkV3d offset[4];
    for (int k = 0; k < 4; ++k) {
        const float rx = float(corner[k][0] * c - corner[k][1] * s);
        const float ry = float(corner[k][0] * s + corner[k][1] * c);
        // Only the right and up rows count, as corners have no depth of their own. With the
        // identity, mx = rx, my = ry and mz = 0.
        const RkMatrix& m = t->matrix;
        const float mx = rx * m.right.x + ry * m.up.x;
        const float my = rx * m.right.y + ry * m.up.y;
        const float mz = rx * m.right.z + ry * m.up.z;
        offset[k] = RkV3d{mx * axes[0].x + my * axes[1].x + mz * axes[2].x,
                          mx * axes[0].y + my * axes[1].y + mz * axes[2].y,
                          mx * axes[0].z + my * axes[1].z + mz * axes[2].z};
    }

    // Done before the pixel lock is taken and any draw state is built.
    if (tankOutside(*t, n, offset)) return a;

    const RkRGBA mc = t->material->color;
    RkTexture* tex = t->material->texture;
    RkRaster* raster = tex ? RkTextureGetRaster(tex) : nullptr;
    // Without a texture the word splits into filter 0x01 and 1 for each of the two address modes.
    const RkUInt32 word = tex ? RkTextureGetFilterAddressing(tex) : 0x1101;
    // Held until return, over every drawing path below.
    rkinternal::PixelGuard hold(rkinternal::pixelLock);
    const rkdraw::Target& target = rkinternal::drawTarget();
    rkdraw::State st = rkinternal::drawState(rkinternal::renderStates(), raster, int(word & 0xFF),
                                             int((word >> 8) & 0xF), int((word >> 12) & 0xF));
    // The source then replaces the pixel unblended, though the rasteriser still skips pixels whose
    // alpha is 0.
    if (!t->vertexAlpha) {
        st.srcBlend = rkdraw::kBlendOne;
        st.dstBlend = rkdraw::kBlendZero;
    }
    // The same flags made the arrays at creation, so a set flag means the array is there to index.
    const bool perColor = t->flags & rkPTANKDFLAGCOLOR;
    const bool perUV = t->flags & rkPTANKDFLAGVTX2TEXCOORDS;
    const UV4 constantUV{t->uv[0].u, t->uv[0].v, t->uv[1].u, t->uv[1].v};
    if (g_lanes > 0) {
        // Screen-aligned quads around the particles, corners worked out together.
        rkdraw::PointQuads quads;
        // The arrays are passed as raw floats and bytes, which holds only while these structs have
        // no padding.
        static_assert(sizeof(RkV3d) == 12 && sizeof(RkRGBA) == 4 && sizeof(UV4) == 16);
        quads.points = reinterpret_cast<const float*>(t->positions.data());
        quads.colors = perColor ? reinterpret_cast<const uint8_t*>(t->colors.data()) : nullptr;
        // Colour and tint go separately, since the rasteriser multiplies them itself; a product
        // here would tint twice.
        quads.color = packed(t->color);
        quads.tint = packed(mc);
        quads.uvs = perUV ? reinterpret_cast<const float*>(t->uvs.data()) : nullptr;
        std::memcpy(quads.uv, &constantUV, sizeof quads.uv);
        for (int k = 0; k < 4; ++k) {
            quads.offset[k][0] = offset[k].x;
            quads.offset[k][1] = offset[k].y;
            quads.offset[k][2] = offset[k].z;
        }
        std::memcpy(quads.clip, xf.clip, sizeof quads.clip);
        std::memcpy(quads.eye, xf.eye, sizeof quads.eye);
        quads.count = n;
        // The quads keep the depth ceiling themselves where the kit keeps one.
        quads.ceiling = rkinternal::depthCeilingOf(*u);
        // False means nothing was drawn, for example when rotation leaves the quads unaligned, and
        // the general paths below take over.
        if (rkdraw::drawAlignedPointQuads(target, st, u->nearZ, quads, g_lanes)) {
            if (!quads.ceiling) rkinternal::depthCeiling(*u, st, rkinternal::kDepthsNotKnown);
            return a;
        }
    }
    // Each particle's quad: corners p + offset, texture coordinates and colour.
    const uint32_t constantColor = modulate(t->color, mc);
    auto corners = [&](int i, RkIm3DVertex* q) {
        const RkV3d& p = t->positions[size_t(i)];
        const uint32_t col = perColor ? modulate(t->colors[size_t(i)], mc) : constantColor;
        const UV4& uv = perUV ? t->uvs[size_t(i)] : constantUV;
        // Corner 0 gets (u0, v0), 1 (u0, v1), 2 (u1, v1) and 3 (u1, v0), matching the corner order
        // above.
        const float us[4] = {uv.u0, uv.u0, uv.u1, uv.u1};
        const float vs[4] = {uv.v0, uv.v1, uv.v1, uv.v0};
        for (int k = 0; k < 4; ++k) {
            q[k].x = p.x + offset[k].x;
            q[k].y = p.y + offset[k].y;
            q[k].z = p.z + offset[k].z;
            q[k].u = us[k];
            q[k].v = vs[k];
            q[k].color = col;
        }
    };
    // One quad at a time with no shared buffers, the plain path the others can be compared with.
    if (g_lanes == 0) {
        st = rkinternal::depthCeiling(*u, st, rkinternal::kDepthsNotKnown);
        for (int i = 0; i < n; ++i) {
            RkIm3DVertex q[4];
            corners(i, q);
            rkdraw::Vertex v[4];
            for (int k = 0; k < 4; ++k) {
                xf.applyPlain(q[k].x, q[k].y, q[k].z, v[k]);
                v[k].u = q[k].u;
                v[k].v = q[k].v;
                v[k].color = q[k].color;
            }
            rkdraw::drawQuad(target, st, u->nearZ, v[0], v[1], v[2], v[3]);
        }
        return a;
    }
    // Otherwise in batches: the corners transformed together, then the
    // quads through the list set-up, each as drawQuad draws it.
    Room& r = room();
    // 600 particles go as batches of 256, 256 and 88, in order, so later particles still draw over
    // earlier ones.
    for (int first = 0; first < n; first += kBatch) {
        const int count = std::min(kBatch, n - first);
        for (int i = 0; i < count; ++i) corners(first + i, &r.corners[size_t(4 * i)]);
        rkinternal::transformIm3D(xf, r.corners.data(), 4 * count, r.quads.data(), g_lanes);
        // A batch at one distance writes one depth, the inverse of that distance.
        const float e = r.quads[0].eyeZ;
        bool one = true;
        // A NaN distance equals nothing, itself included, so such a batch counts as depths not
        // known.
        for (int i = 1; i < 4 * count; ++i) one &= r.quads[size_t(i)].eyeZ == e;
        // Starts from st each time, so one batch's ceiling result does not carry into the next. A
        // shared eyeZ of 4 passes 0.25.
        const rkdraw::State batch = rkinternal::depthCeiling(*u, st, one ? 1.0f / e : rkinternal::kDepthsNotKnown);
        rkdraw::drawQuadList(target, batch, u->nearZ, r.quads.data(), count);
    }
    return a;
}

}  // namespace

// 0 selects single quads, 8 or more allows eight points at a time and 4 to 7 four; 1 to 3 skip the
// aligned path and go in batches.
void rkinternal::setTankLanes(int lanes) { g_lanes = lanes; }

// 0 never uses the tables, 1 uses them where a batch is large enough to pay, 2 always tries them.
void RkPTankSetPointTables(RkInt32 mode) { rkdraw::setPointTables(mode); }

RkAtomic* RkPTankAtomicCreate(RkInt32 maxParticles, RkUInt32 dataFlags, RkUInt32) {
    if (maxParticles < 0) return nullptr;
    PTank* t = new (std::nothrow) PTank();
    if (!t) return nullptr;
    try {
        // At least one slot even for a maximum of 0, so an empty array always means its flag was
        // not given, which Lock relies on.
        const size_t slots = size_t(maxParticles > 0 ? maxParticles : 1);
        t->flags = dataFlags | rkPTANKDFLAGPOSITION;
        t->maxCount = maxParticles;
        t->positions.assign(slots, RkV3d{0.0f, 0.0f, 0.0f});
        if (dataFlags & rkPTANKDFLAGCOLOR) t->colors.assign(slots, t->color);
        if (dataFlags & rkPTANKDFLAGVTX2TEXCOORDS) t->uvs.assign(slots, UV4{0.0f, 0.0f, 1.0f, 1.0f});
        t->material = RkMaterialCreate();
        // Joins the allocation failures, so a single handler undoes a half-made tank.
        if (!t->material) throw std::bad_alloc();
        std::lock_guard<std::mutex> guard(g_tanksLock);
        // Last in the try block: a failure at any point leaves no address of a deleted tank in the
        // set.
        tanks().insert(t);
    } catch (const std::bad_alloc&) {
        if (t->material) RkMaterialDestroy(t->material);
        delete t;
        return nullptr;
    }
    RkMatrixSetIdentity(&t->matrix);
    t->render = renderTank;
    return t;
}

RkBool RkPTankAtomicDestroy(RkAtomic* a) {
    PTank* t = tank(a);
    if (!t) return FALSE;
    {
        // Unregistered before anything is freed, so later lookups of this address fail instead of
        // reaching freed memory. The inner scope releases the lock before the destroy calls.
        std::lock_guard<std::mutex> guard(g_tanksLock);
        tanks().erase(a);
    }
    if (t->geometry) RkGeometryDestroy(t->geometry);
    RkMaterialDestroy(t->material);
    delete t;
    return TRUE;
}

RkBool RkPTankAtomicIsPTank(const RkAtomic* a) { return isTank(a) ? TRUE : FALSE; }

RkBool RkPTankAtomicLock(RkAtomic* a, RkPTankLockStruct* record, RkUInt32 dataFlag, RkUInt32) {
    PTank* t = tank(a);
    // Cleared before any check, so a failed lock leaves a null pointer and stride 0 rather than
    // old values.
    if (record) *record = RkPTankLockStruct{nullptr, 0};
    if (!t || !record) return FALSE;
    // Takes exactly one flag per call; a combination matches no case and fails. The stride is the
    // byte distance between elements: 12, 4 or 16.
    switch (dataFlag) {
    case rkPTANKDFLAGPOSITION:
        *record = {reinterpret_cast<RkUInt8*>(t->positions.data()), RkInt32(sizeof(RkV3d))};
        break;
    case rkPTANKDFLAGCOLOR:
        if (t->colors.empty()) return FALSE;
        *record = {reinterpret_cast<RkUInt8*>(t->colors.data()), RkInt32(sizeof(RkRGBA))};
        break;
    case rkPTANKDFLAGVTX2TEXCOORDS:
        if (t->uvs.empty()) return FALSE;
        *record = {reinterpret_cast<RkUInt8*>(t->uvs.data()), RkInt32(sizeof(UV4))};
        break;
    default:
        return FALSE;
    }
    // Counts successful locks only. It guards nothing: the arrays are never resized, so the
    // pointer stays good until the tank is destroyed.
    t->locks += 1;
    return TRUE;
}

void RkPTankAtomicUnlock(RkAtomic* a) {
    // Extra unlocks stop at 0.
    if (PTank* t = tank(a); t && t->locks > 0) t->locks -= 1;
}

RkInt32 RkPTankAtomicGetLockDepth(const RkAtomic* a) {
    const PTank* t = tank(a);
    return t ? t->locks : 0;
}

RkUInt32 RkPTankAtomicGetDataFlags(const RkAtomic* a) {
    const PTank* t = tank(a);
    return t ? t->flags : 0;
}

RkInt32 RkPTankAtomicGetMaximumParticlesCount(const RkAtomic* a) {
    const PTank* t = tank(a);
    return t ? t->maxCount : 0;
}

void RkPTankAtomicSetActiveParticlesCount(RkAtomic* a, RkInt32 count) {
    // With a maximum of 100, -5 becomes 0 and 250 becomes 100. Newly active particles show
    // whatever their slots already hold.
    if (PTank* t = tank(a)) t->active = count < 0 ? 0 : (count > t->maxCount ? t->maxCount : count);
}

RkInt32 RkPTankAtomicGetActiveParticlesCount(const RkAtomic* a) {
    const PTank* t = tank(a);
    return t ? t->active : 0;
}

void RkPTankAtomicSetConstantSize(RkAtomic* a, const RkV2d* size) {
    if (PTank* t = tank(a); t && size) t->size = *size;
}

// Points into the tank, so it follows later changes and ends with the tank.
const RkV2d* RkPTankAtomicGetConstantSize(const RkAtomic* a) {
    const PTank* t = tank(a);
    return t ? &t->size : nullptr;
}

void RkPTankAtomicSetConstantColor(RkAtomic* a, const RkRGBA* color) {
    if (PTank* t = tank(a); t && color) t->color = *color;
}

const RkRGBA* RkPTankAtomicGetConstantColor(const RkAtomic* a) {
    const PTank* t = tank(a);
    return t ? &t->color : nullptr;
}

void RkPTankAtomicSetConstantRotate(RkAtomic* a, RkReal radians) {
    if (PTank* t = tank(a)) t->rotate = radians;
}

RkReal RkPTankAtomicGetConstantRotate(const RkAtomic* a) {
    const PTank* t = tank(a);
    return t ? t->rotate : 0.0f;
}

// Writable in place: changes made through it take effect at the next render.
RkMatrix* RkPTankAtomicGetConstantMatrix(RkAtomic* a) {
    PTank* t = tank(a);
    return t ? &t->matrix : nullptr;
}

void RkPTankAtomicSetConstantMatrix(RkAtomic* a, const RkMatrix* matrix) {
    if (PTank* t = tank(a); t && matrix) t->matrix = *matrix;
}

// Reads two entries, the first and the opposite corner of the texture rectangle.
void RkPTankAtomicSetConstantVtx2TexCoords(RkAtomic* a, const RkTexCoords* uv) {
    if (PTank* t = tank(a); t && uv) {
        t->uv[0] = uv[0];
        t->uv[1] = uv[1];
    }
}

const RkTexCoords* RkPTankAtomicGetConstantVtx2TexCoords(const RkAtomic* a) {
    const PTank* t = tank(a);
    return t ? t->uv : nullptr;
}

void RkPTankAtomicSetVertexAlpha(RkAtomic* a, RkBool enable) {
    if (PTank* t = tank(a)) t->vertexAlpha = enable != FALSE;
}

RkBool RkPTankAtomicGetVertexAlpha(const RkAtomic* a) {
    const PTank* t = tank(a);
    return t && t->vertexAlpha ? TRUE : FALSE;
}

RkMaterial* RkPTankAtomicGetMaterial(const RkAtomic* a) {
    const PTank* t = tank(a);
    return t ? t->material : nullptr;
}

RkAtomic* RkPTankAtomicRender(RkAtomic* a) { return isTank(a) ? RkAtomicRender(a) : nullptr; }
