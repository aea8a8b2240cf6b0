#include "rk/rkim3d.h"
#include "rk/rkframe.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine_internal.h"
#include "raster_span_internal.h"

namespace {

struct Batch {
    // Room for the largest batch, kept: a transform writes its vertices
    // without clearing them first.
    std::vector<rkdraw::Vertex> room = std::vector<rkdraw::Vertex>(rkIM3DMAXVERTICES);
    size_t count = 0;
    // The vertices an open replay kept, when the transform gave those
    // (not copied into room); null: room's.
    const rkdraw::Vertex* kept = nullptr;
    float keptKey = 0.0f;  // their depthKey
    bool textured = false;
    bool open = false;
};

Batch& batch() {
    static Batch b;
    return b;
}

void attributes(const RkIm3DVertex& in, rkdraw::Vertex& out) {
    out.u = in.u;
    out.v = in.v;
    out.color = in.color;
}

#if RKDRAW_SPANS
// One row (the four entries m, each in every lane) of four points at once.
RKDRAW_AVX2 inline __m128 row4(const __m256d m[4], __m256d x, __m256d y, __m256d z) {
    const __m256d xy = _mm256_add_pd(_mm256_mul_pd(m[0], x), _mm256_mul_pd(m[1], y));
    return _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(xy, _mm256_mul_pd(m[2], z)), m[3]));
}

// Four points at a time, one per lane (AVX2), with the operations of one
// row at a time. Reads 16 bytes from each point's x, so the last point is
// left to the caller; returns the first point not done.
RKDRAW_AVX2 int transformWide(const rkinternal::VertexTransform& t, const RkIm3DVertex* in, int count,
                              rkdraw::Vertex* out) {
    __m256d m[5][4];  // rows x, y, z, w, eye
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) m[r][c] = _mm256_set1_pd(t.clip[r][c]);
        m[4][c] = _mm256_set1_pd(t.eye[c]);
    }
    static_assert(offsetof(rkdraw::Vertex, w) == offsetof(rkdraw::Vertex, x) + 3 * sizeof(float));
    static_assert(offsetof(RkIm3DVertex, color) == 8 && offsetof(rkdraw::Vertex, color) == 28);
    int i = 0;
    for (; i + 4 < count; i += 4) {
        // x y z (and the next point's u) of each, turned into x, y, z of all four.
        const __m128 p0 = _mm_loadu_ps(&in[i].x), p1 = _mm_loadu_ps(&in[i + 1].x);
        const __m128 p2 = _mm_loadu_ps(&in[i + 2].x), p3 = _mm_loadu_ps(&in[i + 3].x);
        const __m128 xy01 = _mm_unpacklo_ps(p0, p1), xy23 = _mm_unpacklo_ps(p2, p3);
        const __m128 z01 = _mm_unpackhi_ps(p0, p1), z23 = _mm_unpackhi_ps(p2, p3);
        const __m256d x = _mm256_cvtps_pd(_mm_movelh_ps(xy01, xy23)), y = _mm256_cvtps_pd(_mm_movehl_ps(xy23, xy01));
        const __m256d z = _mm256_cvtps_pd(_mm_movelh_ps(z01, z23));
        const __m128 cx = row4(m[0], x, y, z), cy = row4(m[1], x, y, z), cz = row4(m[2], x, y, z);
        const __m128 cw = row4(m[3], x, y, z), e = row4(m[4], x, y, z);
        // Back to one point per register: x y z w.
        const __m128 xy0 = _mm_unpacklo_ps(cx, cy), zw0 = _mm_unpacklo_ps(cz, cw);
        const __m128 xy2 = _mm_unpackhi_ps(cx, cy), zw2 = _mm_unpackhi_ps(cz, cw);
        _mm_storeu_ps(&out[i].x, _mm_movelh_ps(xy0, zw0));
        _mm_storeu_ps(&out[i + 1].x, _mm_movehl_ps(zw0, xy0));
        _mm_storeu_ps(&out[i + 2].x, _mm_movelh_ps(xy2, zw2));
        _mm_storeu_ps(&out[i + 3].x, _mm_movehl_ps(zw2, xy2));
        // eyeZ u v colour in one store: u v colour moved up a lane.
        const __m128 eyes[4] = {e, _mm_shuffle_ps(e, e, 1), _mm_movehl_ps(e, e), _mm_shuffle_ps(e, e, 3)};
        for (int k = 0; k < 4; ++k) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&in[i + k]));
            _mm_storeu_ps(&out[i + k].eyeZ, _mm_blend_ps(_mm_castsi128_ps(_mm_slli_si128(a, 4)), eyes[k], 1));
        }
    }
    return i;
}

RKDRAW_AVX512 inline __m256 row8(const __m512d m[4], __m512d x, __m512d y, __m512d z) {
    const __m512d xy = _mm512_add_pd(_mm512_mul_pd(m[0], x), _mm512_mul_pd(m[1], y));
    return _mm512_maskz_cvtpd_ps(0xFF, _mm512_add_pd(_mm512_add_pd(xy, _mm512_mul_pd(m[2], z)), m[3]));
}

// transformWide eight points at a time (AVX-512), points k and k + 4 in
// the two halves of each 8-float register. The eye distance and the
// attributes go through memory and general registers: the vector units are
// the busy ones. Returns the first point not done.
RKDRAW_AVX512 int transformWider(const rkinternal::VertexTransform& t, const RkIm3DVertex* in, int count,
                                 rkdraw::Vertex* out) {
    __m512d m[5][4];
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) m[r][c] = _mm512_set1_pd(t.clip[r][c]);
        m[4][c] = _mm512_set1_pd(t.eye[c]);
    }
    int i = 0;
    for (; i + 8 < count; i += 8) {
        const RkIm3DVertex* p = in + i;
        __m256 q[4];
        for (int k = 0; k < 4; ++k)
            q[k] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(&p[k].x)), _mm_loadu_ps(&p[k + 4].x), 1);
        const __m256 xy01 = _mm256_unpacklo_ps(q[0], q[1]), xy23 = _mm256_unpacklo_ps(q[2], q[3]);
        const __m256 z01 = _mm256_unpackhi_ps(q[0], q[1]), z23 = _mm256_unpackhi_ps(q[2], q[3]);
        // The point order 0 1 2 3 | 4 5 6 7 (the masked forms: no undefined upper lanes).
        const __m512d x = _mm512_maskz_cvtps_pd(0xFF, _mm256_shuffle_ps(xy01, xy23, 0x44));
        const __m512d y = _mm512_maskz_cvtps_pd(0xFF, _mm256_shuffle_ps(xy01, xy23, 0xEE));
        const __m512d z = _mm512_maskz_cvtps_pd(0xFF, _mm256_shuffle_ps(z01, z23, 0x44));
        const __m256 cx = row8(m[0], x, y, z), cy = row8(m[1], x, y, z), cz = row8(m[2], x, y, z);
        const __m256 cw = row8(m[3], x, y, z);
        alignas(32) float eyes[8];
        _mm256_store_ps(eyes, row8(m[4], x, y, z));
        // x y z w of points k | k + 4.
        const __m256 xy0 = _mm256_unpacklo_ps(cx, cy), zw0 = _mm256_unpacklo_ps(cz, cw);
        const __m256 xy2 = _mm256_unpackhi_ps(cx, cy), zw2 = _mm256_unpackhi_ps(cz, cw);
        const __m256 o[4] = {_mm256_shuffle_ps(xy0, zw0, 0x44), _mm256_shuffle_ps(xy0, zw0, 0xEE),
                             _mm256_shuffle_ps(xy2, zw2, 0x44), _mm256_shuffle_ps(xy2, zw2, 0xEE)};
        for (int k = 0; k < 4; ++k) {
            _mm_storeu_ps(&out[i + k].x, _mm256_castps256_ps128(o[k]));
            _mm_storeu_ps(&out[i + k + 4].x, _mm256_extractf128_ps(o[k], 1));
        }
        for (int k = 0; k < 8; ++k) {
            uint64_t uv;
            std::memcpy(&uv, &p[k].u, 8);
            std::memcpy(&out[i + k].u, &uv, 8);
            out[i + k].color = p[k].color;
            out[i + k].eyeZ = eyes[k];
        }
    }
    return i;
}
#endif

// The greatest of n > 0 indices: four running maxima of eight lanes, so
// that no one chain of dependent steps runs the whole list.
RkUInt16 greatestIndex(const RkUInt16* indices, RkInt32 n) {
    RkUInt16 greatest = 0;
    RkInt32 i = 0;
#if RKDRAW_SPANS
    // max(a, b) of unsigned 16-bit lanes as (a - b, saturated) + b.
    auto max16 = [](__m128i a, __m128i b) { return _mm_add_epi16(_mm_subs_epu16(a, b), b); };
    __m128i m[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (; i + 32 <= n; i += 32)
        for (int k = 0; k < 4; ++k)
            m[k] = max16(m[k], _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + i + 8 * k)));
    alignas(16) RkUInt16 lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), max16(max16(m[0], m[1]), max16(m[2], m[3])));
    for (RkUInt16 l : lanes) greatest = std::max(greatest, l);
#endif
    for (; i < n; ++i) greatest = std::max(greatest, indices[i]);
    return greatest;
}

}  // namespace

namespace rkinternal {

float depthKey(const rkdraw::Vertex* v, size_t count) {
    // A batch at one distance writes one depth, the inverse of that distance.
    float key = 1.0f / v[0].eyeZ;
    for (size_t i = 1; i < count; ++i)
        if (v[i].eyeZ != v[0].eyeZ) key = kDepthsNotKnown;
    return key;
}

void transformIm3D(const VertexTransform& t, const RkIm3DVertex* in, int count, rkdraw::Vertex* out, int lanes) {
    int i = 0;
#if RKDRAW_SPANS
    // Each does its points while more than its width are left: a few
    // points are not worth setting them up.
    if (lanes >= 8 && count > 8 && rkdraw::span::wider::available()) i = transformWider(t, in, count, out);
    if (lanes >= 4 && count - i > 4 && rkdraw::span::wide::available()) i += transformWide(t, in + i, count - i, out + i);
#else
    (void)lanes;
#endif
    const PairTransform pairs(t);
    for (; i + 1 < count; i += 2) {
        pairs.apply(&in[i].x, &in[i + 1].x, out[i], out[i + 1]);
        attributes(in[i], out[i]);
        attributes(in[i + 1], out[i + 1]);
    }
    if (i < count) {
        t.apply(in[i].x, in[i].y, in[i].z, out[i]);
        attributes(in[i], out[i]);
    }
}

}  // namespace rkinternal

RkIm3DVertex* RkIm3DTransform(RkIm3DVertex* vertices, RkInt32 count, const RkMatrix* matrix,
                              RkUInt32 flags) {
    Batch& b = batch();
    const rkinternal::CameraUpdate* u = rkinternal::currentUpdate();
    if (!u || !vertices || count <= 0 || count > rkIM3DMAXVERTICES) {
        b.open = false;
        return nullptr;
    }
    rkinternal::captureRecord(vertices, count, matrix, flags);
    b.kept = rkinternal::replayTransform(*u, vertices, count, matrix, b.keptKey);
    if (!b.kept) {
        const rkinternal::VertexTransform& t = rkinternal::makeTransform(*u, matrix);
        rkinternal::transformIm3D(t, vertices, count, b.room.data(), 8);
    }
    b.count = size_t(count);
    b.textured = flags & rkIM3D_VERTEXUV;
    b.open = true;
    return vertices;
}

RkBool RkIm3DTransformAgain(RkInt32 count, const RkMatrix* matrix, RkUInt32 flags) {
    Batch& b = batch();
    const rkinternal::CameraUpdate* u = rkinternal::currentUpdate();
    if (!u || count <= 0 || count > rkIM3DMAXVERTICES || rkinternal::capturing()) return FALSE;
    const rkdraw::Vertex* kept = rkinternal::replayTransform(*u, nullptr, count, matrix, b.keptKey);
    if (!kept) return FALSE;
    b.kept = kept;
    b.count = size_t(count);
    b.textured = flags & rkIM3D_VERTEXUV;
    b.open = true;
    return TRUE;
}

namespace {

// 0, 1, 2, ...: the indices of a strip of the vertices in order.
const RkUInt16* inOrder() {
    static const auto table = [] {
        std::vector<RkUInt16> t(rkIM3DMAXVERTICES);
        for (size_t i = 0; i < t.size(); ++i) t[i] = RkUInt16(i);
        return t;
    }();
    return table.data();
}

// The state of a draw of the `count` vertices v with the render states,
// textured or not, and its depth ceiling; the target taken. Pixel lock held.
rkdraw::State drawStateOf(const rkinternal::CameraUpdate& u, const rkdraw::Vertex* v, size_t count, bool textured,
                          const float* known = nullptr) {
    const rkinternal::RenderStates& rs = rkinternal::renderStates();
    const float key = known ? *known : rkinternal::depthKey(v, count);
    rkdraw::State st = rkinternal::drawState(rs, textured ? rs.textureRaster : nullptr, rs.filter, rs.addressU,
                                             rs.addressV);
    rkinternal::applyDepthCeiling(u, st, key);
    return st;
}

// Strips of up to this many vertices are drawn by RkIm3DDrawStrip itself.
constexpr RkInt32 kFewVertices = 16;

}  // namespace

RkBool RkIm3DRenderIndexedPrimitive(RkPrimitiveType type, const RkUInt16* indices, RkInt32 count) {
    Batch& b = batch();
    const rkinternal::CameraUpdate* u = rkinternal::currentUpdate();
    if (!b.open || !u || !indices || count < 0) return FALSE;
    if (type != rkPRIMTYPETRILIST && type != rkPRIMTYPETRISTRIP) return FALSE;
    // One index past the batch and nothing is drawn.
    if (count > 0 && greatestIndex(indices, count) >= b.count) return FALSE;
    rkinternal::captureDraw(type, indices, count);
    const rkinternal::RenderStates& rs = rkinternal::renderStates();
    const rkdraw::Vertex* const v = b.kept ? b.kept : b.room.data();
    rkinternal::PixelGuard hold(rkinternal::pixelLock);
    const rkdraw::Target& target = rkinternal::drawTarget();
    const rkdraw::State st = drawStateOf(*u, v, b.count, b.textured, b.kept ? &b.keptKey : nullptr);
    // A draw as last time, with the state it would be drawn with, blends
    // what it computed then.
    if (rkinternal::replayDraw(target, st, u->nearZ, b.textured ? rs.textureRaster : nullptr, type, v,
                               int(b.count), indices, count))
        return TRUE;
    if (type == rkPRIMTYPETRILIST) rkdraw::drawTriangleList(target, st, u->nearZ, v, indices, count);
    else rkdraw::drawTriangleStrip(target, st, u->nearZ, v, indices, count);
    return TRUE;
}

namespace {

// RkIm3DDrawStrip's own draw of a few vertices through `t` (the transform
// makeTransform gives for the strip's matrix): each vertex through the
// transform one at a time (the same bits), the strip drawn in order.
void transformFew(const rkinternal::VertexTransform& t, const RkIm3DVertex* vertices, RkInt32 count,
                  rkdraw::Vertex* v) {
    for (RkInt32 i = 0; i < count; ++i) {
        t.apply(vertices[i].x, vertices[i].y, vertices[i].z, v[i]);
        attributes(vertices[i], v[i]);
    }
}

// `used`: where the state it drew with is given; `transformed`: where the
// vertices are transformed (room for count).
RkBool drawFew(const rkinternal::CameraUpdate& u, const rkinternal::VertexTransform& t, const RkIm3DVertex* vertices,
               RkInt32 count, RkUInt32 flags, rkdraw::State* used = nullptr, rkdraw::Vertex* transformed = nullptr) {
    rkdraw::Vertex own[kFewVertices];
    rkdraw::Vertex* const v = transformed ? transformed : own;
    transformFew(t, vertices, count, v);
    rkinternal::PixelGuard hold(rkinternal::pixelLock);
    const rkdraw::Target& target = rkinternal::drawTarget();
    const rkdraw::State st = drawStateOf(u, v, size_t(count), flags & rkIM3D_VERTEXUV);
    if (used) *used = st;
    rkdraw::drawTriangleStrip(target, st, u.nearZ, v, inOrder(), count);
    return TRUE;
}

// Whether RkIm3DDrawStrip draws the strip itself (else through the batch).
bool drawsFew(const rkinternal::CameraUpdate* u, const RkIm3DVertex* vertices, RkInt32 count) {
    return u && vertices && count > 0 && count <= kFewVertices && !rkinternal::capturing() &&
           !rkinternal::replayOpen();
}

}  // namespace

RkBool RkIm3DDrawStrip(const RkIm3DVertex* vertices, RkInt32 count, const RkMatrix* matrix, RkUInt32 flags) {
    const rkinternal::CameraUpdate* u = rkinternal::currentUpdate();
    if (!drawsFew(u, vertices, count)) {
        // The transform only reads the vertices.
        if (!RkIm3DTransform(const_cast<RkIm3DVertex*>(vertices), count, matrix, flags)) return FALSE;
        const RkBool drawn = RkIm3DRenderIndexedPrimitive(rkPRIMTYPETRISTRIP, inOrder(), count);
        RkIm3DEnd();
        return drawn;
    }
    // What the three calls do, without the batch.
    RkIm3DEnd();
    return drawFew(*u, rkinternal::makeTransform(*u, matrix), vertices, count, flags);
}

RkBool RkIm3DEnd() {
    Batch& b = batch();
    b.open = false;
    b.count = 0;
    b.kept = nullptr;
    return TRUE;
}

void rkinternal::batchOwnVertices() {
    Batch& b = batch();
    if (!b.kept) return;
    std::memcpy(b.room.data(), b.kept, sizeof *b.kept * b.count);
    b.kept = nullptr;
}

namespace {

std::atomic<bool> g_culling{true};
// Pixels beyond an edge of the target that a box must keep clear of: far
// more than the rounding of the vertices' clip coordinates and of their
// 1/16-pixel snapping.
constexpr double kCullMargin = 2.0;
// Whether RkIm3DDrawStripInBox makes the strip's transform once for the
// test and the draw.
std::atomic<bool> sharedTransform{true};

}  // namespace

namespace {

// Whether RkIm3DBoxOutside may answer TRUE for the box: culling on, a
// camera update with a target in progress, nothing captured, a box.
bool boxTestable(const rkinternal::CameraUpdate* u, const RkV3d* low, const RkV3d* high) {
    if (!g_culling.load(std::memory_order_relaxed) || !u || !low || !high || rkinternal::capturing()) return false;
    if (!(low->x <= high->x && low->y <= high->y && low->z <= high->z)) return false;  // NaN too
    return u->target.width > 0 && u->target.height > 0;
}

// RkIm3DBoxOutside's answer for a testable box, `t` the transform
// makeTransform gives for its matrix.
bool boxOutside(const rkinternal::CameraUpdate& u, const rkinternal::VertexTransform& t, const RkV3d* low,
                const RkV3d* high) {
    // Beyond an edge: x / w past 1 + margin on the screen's scale (w > 0;
    // the rasteriser clips the rest away), for every corner. A half-space of
    // clip space holds the corners' hull, and clipping only cuts it.
    const double mx = 1.0 + kCullMargin * 2.0 / u.target.width;
    const double my = 1.0 + kCullMargin * 2.0 / u.target.height;
    const double nz = u.nearZ;
    bool left = true, right = true, below = true, above = true, behind = true;
    const int depths = low->z == high->z ? 1 : 2;
    for (int k = 0; k < 4 * depths; ++k) {
        const double p[3] = {(k & 1) ? high->x : low->x, (k & 2) ? high->y : low->y, (k & 4) ? high->z : low->z};
        double c[4];
        for (int r = 0; r < 4; ++r) c[r] = t.clip[r][0] * p[0] + t.clip[r][1] * p[1] + t.clip[r][2] * p[2] + t.clip[r][3];
        const double e = t.eye[0] * p[0] + t.eye[1] * p[1] + t.eye[2] * p[2] + t.eye[3];
        if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[3]) || !std::isfinite(e)) return false;
        left = left && c[0] < -mx * c[3];
        right = right && c[0] > mx * c[3];
        below = below && c[1] < -my * c[3];
        above = above && c[1] > my * c[3];
        // Nearer than the near plane by more than the rounding of a distance.
        behind = behind && e < nz && nz - e > 1e-5 * (std::fabs(e) + std::fabs(nz));
        // A corner inside every bound: the rest cannot change the answer.
        if (!(left || right || below || above || behind)) return false;
    }
    return true;
}

// ---- strip rectangles by axis ----
//
// A strip of four vertices (or five, the first three a triangle of no
// area, as a closed path's) drawn through transforms whose columns 0 .. 2
// stay (makeTransform made none whole since) differs from draw to draw in
// column 3 alone. Its rectangle's set-up then reads:
// - inputs that must match the kept draw's: the vertices, their flags,
//   the render states, target size and near plane, and the z, w and
//   distance the vertices come to (keepAgreedEntries, sameSetUp);
// - from x alone (column 3's x entry, giving the vertices' clip x, and the
//   equalities and order of those x): the covered columns, and the texture
//   start and step along them;
// - from y alone (its y entry, and the equalities and order of the clip
//   y): the covered rows, and the texture start and step along them.
// So where the set-up filled the strip as one rectangle, x's part is kept
// by its entry's bits, y's by its own, each while its axis's equalities
// and order are those kept first: a draw whose two entries are both kept
// (or worked out from its sides where not: workedOutSpan) fills that
// rectangle straight.
std::atomic<bool> g_rectsByAxis{true};
// Off: an axis's span not kept sends the strip through its set-up (the
// spans it gives kept); on (the default): worked out from the entry.
std::atomic<bool> g_spansWorkedOut{true};

struct AxisSpan {
    uint64_t key = 0;  // the column's entry, as bits
    uint32_t made = 0;
    int64_t first = 0, last = 0;  // covered pixels
    double t0 = 0, dt = 0;        // texture coordinate at the first centre, per pixel
};
constexpr int kSpanBits = 11;
// Kept by pairs: the newest of a pair's keys first.
struct AxisSpans {
    AxisSpan entry[1 << kSpanBits];
    static uint32_t pair(uint64_t key) { return uint32_t((key * 0x9E3779B97F4A7C15ull) >> (64 - kSpanBits)) & ~1u; }
    const AxisSpan* at(uint64_t key) const { return &entry[pair(key)]; }  // the pair's first
    const AxisSpan* find(uint64_t key, uint32_t made) const {
        const AxisSpan* e = &entry[pair(key)];
        if (e[0].made == made && e[0].key == key) return e;
        return e[1].made == made && e[1].key == key ? e + 1 : nullptr;
    }
    const AxisSpan* keep(uint64_t key, uint32_t made, int64_t first, int64_t last, double t0, double dt) {
        AxisSpan* e = &entry[pair(key)];
        if (!(e[0].made == made && e[0].key == key)) e[1] = e[0];
        e[0] = AxisSpan{key, made, first, last, t0, dt};
        return e;
    }
};

constexpr RkInt32 kStripRectVertices = 5;

// Along one axis, the two sides of the rectangle a strip filled alone,
// where each side's vertices have one clip coordinate and one sum before
// column 3 is added: the sums (the side of lesser coordinate first), its
// corners' texture coordinate along the axis, and whether the first side's
// window position is the lesser. `two` false: the vertices lie otherwise.
struct StripSides {
    bool two = false;
    double sum[2] = {};
    float t[2] = {};
    bool firstLess = false;
};

// What the kept spans' draws shared.
struct StripRects {
    bool kept = false;  // false: nothing kept
    uint32_t made = 0;  // counts the keepings anew (entries of others are stale)
    unsigned transforms = 0;
    RkInt32 count = 0;
    RkIm3DVertex vertices[kStripRectVertices] = {};
    RkUInt32 flags = 0;
    // Per vertex, its z, w and distance before column 3 is added (as the
    // transform adds them up), and what they came to.
    double depthSums[3][kStripRectVertices] = {};
    float depths[3][kStripRectVertices] = {};
    // Their clip x and y likewise, before column 3 is added; the sides
    // they make along each and the corners' w.
    double clipSums[2][kStripRectVertices] = {};
    StripSides sides[2];
    float cornerW = 0;
    float nearZ = 0;
    int width = 0, height = 0;
    rkdraw::State st;
    uint32_t color = 0;
    float key = 0;       // the rectangle's depth key
    float drawKey = 0;   // the draw's (of all its vertices)
    uint32_t xOrder = 0, yOrder = 0;
    // Column 3's depth entries last found to give the depths kept (as
    // bits), for the keeping `agreedMade` (0: none).
    uint64_t agreed[3] = {};
    uint32_t agreedMade = 0;
    AxisSpans x, y;
};
// No lock, as for the rest of an update's drawing state (batch(), the
// update itself): only drawing calls inside a camera update and the test
// switch RkIm3DRectsByAxis touch it, and the kit draws on one thread at a
// time (threads that draw take turns, handed round by the interpreter's
// lock or the caller's own, which orders what one wrote before the next
// reads it). What it holds is used only for a draw whose every input
// matches (above): spans of other keepings (`made`), of transforms made
// whole since, or of other vertices or targets are never taken.
StripRects g_stripRects;

uint64_t bitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Everything but the depth test and write (which the depth ceiling sets
// per draw and the set-up does not read).
bool sameSetUp(const rkdraw::State& a, const rkdraw::State& b) {
    return a.texture == b.texture && a.filter == b.filter && a.addressU == b.addressU && a.addressV == b.addressV &&
           a.srcBlend == b.srcBlend && a.dstBlend == b.dstBlend && a.cull == b.cull && a.scalar == b.scalar &&
           a.narrow == b.narrow && a.noWider == b.noWider;
}

// The equalities of the vertices' clip coordinates c (of count), pair by
// pair, and the order of the rectangle's corners' window positions p.
uint32_t cornerOrder(const float* c, int count, const int64_t p[4]) {
    uint32_t bits = 0;
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j) bits = bits << 1 | uint32_t(c[i] == c[j]);
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) bits = bits << 2 | uint32_t(p[i] < p[j]) << 1 | uint32_t(p[i] > p[j]);
    return bits;
}

// Whether the strip drew the one rectangle alone: four vertices, the
// rectangle of the first two triangles; five, the first triangle of no
// area (left out), the rectangle of the next two.
bool drewRectAlone(const rkdraw::Vertex* v, int count, const rkdraw::StripRectFill& fill) {
    auto same = [](const rkdraw::Vertex& p, const rkdraw::Vertex& q) { return p.x == q.x && p.y == q.y && p.w == q.w; };
    static constexpr int kFour[4] = {0, 1, 3, 2}, kFive[4] = {2, 1, 3, 4};
    const int* ring = count == 4 ? kFour : kFive;
    if (count == 5 && !(same(v[0], v[1]) || same(v[1], v[2]) || same(v[0], v[2]))) return false;
    for (int k = 0; k < 4; ++k)
        if (fill.corner[k] != &v[ring[k]]) return false;
    return true;
}

// Column 3's z, w and distance entries.
void depthEntries(const rkinternal::VertexTransform& t, double out[3]) {
    out[0] = t.clip[2][3];
    out[1] = t.clip[3][3];
    out[2] = t.eye[3];
}

// Keeps the draw's column 3 depth entries in k.agreed where the draw shares
// what the kept spans' draws shared (their state aside): its vertices' z, w
// and distance as the transform adds them up. True then; false, nothing
// kept, where it does not.
bool keepAgreedEntries(StripRects& k, const rkinternal::CameraUpdate& u, const rkinternal::VertexTransform& t,
                       const RkIm3DVertex* vertices, RkInt32 count, RkUInt32 flags) {
    if (!k.kept || count != k.count || rkinternal::transformsMadeWhole() != k.transforms || flags != k.flags ||
        std::memcmp(vertices, k.vertices, sizeof *vertices * size_t(count)) != 0 ||
        bitsOf(u.nearZ) != bitsOf(k.nearZ) || u.target.width != k.width || u.target.height != k.height)
        return false;
    double entries[3];
    depthEntries(t, entries);
    // Entries found to give the kept depths before give them again.
    const uint64_t e0 = bitsOf(entries[0]), e1 = bitsOf(entries[1]), e2 = bitsOf(entries[2]);
    if (k.agreedMade == k.made && ((e0 ^ k.agreed[0]) | (e1 ^ k.agreed[1]) | (e2 ^ k.agreed[2])) == 0)
        return true;
    uint32_t differ = 0;
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < count; ++i) differ |= bitsOf(float(k.depthSums[r][i] + entries[r])) ^ bitsOf(k.depths[r][i]);
    if (differ != 0) return false;
    k.agreed[0] = e0;
    k.agreed[1] = e1;
    k.agreed[2] = e2;
    k.agreedMade = k.made;
    return true;
}

// The sides along `axis` of the rectangle `fill` that the strip of the
// kept vertices (drawn as v) filled alone.
StripSides stripSides(const StripRects& k, int axis, const rkdraw::Vertex* v, const rkdraw::StripRectFill& fill) {
    auto along = [axis](const rkdraw::Vertex& p) { return axis ? p.y : p.x; };
    float least = along(v[0]), most = least;
    for (int i = 1; i < k.count; ++i) {
        least = std::min(least, along(v[i]));
        most = std::max(most, along(v[i]));
    }
    StripSides s;
    if (!(least < most)) return s;
    bool seen[2] = {false, false};
    for (int i = 0; i < k.count; ++i) {
        const int side = along(v[i]) == least ? 0 : along(v[i]) == most ? 1 : -1;
        if (side < 0 || (seen[side] && bitsOf(k.clipSums[axis][i]) != bitsOf(s.sum[side]))) return StripSides{};
        s.sum[side] = k.clipSums[axis][i];
        seen[side] = true;
    }
    int64_t P[2] = {};
    for (int n = 0; n < 4; ++n) {
        const int side = along(*fill.corner[n]) == least ? 0 : 1;
        s.t[side] = axis ? fill.corner[n]->v : fill.corner[n]->u;
        P[side] = axis ? fill.Y[n] : fill.X[n];
    }
    s.firstLess = P[0] < P[1];
    s.two = true;
    return s;
}

// After a plain draw of the strip that filled `fill` alone, with state st
// and the vertices v: its spans kept.
void keepSpans(const rkinternal::CameraUpdate& u, const rkinternal::VertexTransform& t, const RkIm3DVertex* vertices,
               RkInt32 count, RkUInt32 flags, const rkdraw::State& st, const rkdraw::Vertex* v,
               const rkdraw::StripRectFill& fill) {
    StripRects& k = g_stripRects;
    float xs[kStripRectVertices], ys[kStripRectVertices];
    for (int i = 0; i < count; ++i) {
        xs[i] = v[i].x;
        ys[i] = v[i].y;
    }
    const uint32_t xOrder = cornerOrder(xs, count, fill.X), yOrder = cornerOrder(ys, count, fill.Y);
    if (!(keepAgreedEntries(k, u, t, vertices, count, flags) && sameSetUp(st, k.st) && fill.color == k.color &&
          bitsOf(fill.key) == bitsOf(k.key))) {
        if (++k.made == 0) {
            k.x = AxisSpans{};
            k.y = AxisSpans{};
            k.made = 1;
        }
        k.kept = true;
        k.transforms = rkinternal::transformsMadeWhole();
        k.count = count;
        std::memcpy(k.vertices, vertices, sizeof *vertices * size_t(count));
        k.flags = flags;
        // The sums as VertexTransform::apply makes them, before column 3.
        const double rows[3][3] = {{t.clip[2][0], t.clip[2][1], t.clip[2][2]},
                                   {t.clip[3][0], t.clip[3][1], t.clip[3][2]},
                                   {t.eye[0], t.eye[1], t.eye[2]}};
        for (int i = 0; i < count; ++i) {
            const double x = vertices[i].x, y = vertices[i].y, z = vertices[i].z;
            for (int r = 0; r < 3; ++r) k.depthSums[r][i] = (rows[r][0] * x + rows[r][1] * y) + rows[r][2] * z;
            for (int r = 0; r < 2; ++r) k.clipSums[r][i] = (t.clip[r][0] * x + t.clip[r][1] * y) + t.clip[r][2] * z;
            k.depths[0][i] = v[i].z;
            k.depths[1][i] = v[i].w;
            k.depths[2][i] = v[i].eyeZ;
        }
        k.nearZ = u.nearZ;
        k.width = u.target.width;
        k.height = u.target.height;
        k.st = st;
        k.color = fill.color;
        k.key = fill.key;
        k.drawKey = rkinternal::depthKey(v, size_t(count));
        k.xOrder = xOrder;
        k.yOrder = yOrder;
        for (int axis = 0; axis < 2; ++axis) k.sides[axis] = stripSides(k, axis, v, fill);
        k.cornerW = fill.corner[0]->w;
        // Kept only where the sums give what the draw gave.
        if (!keepAgreedEntries(k, u, t, vertices, count, flags)) {
            k.kept = false;
            return;
        }
    }
    if (xOrder == k.xOrder) k.x.keep(bitsOf(t.clip[0][3]), k.made, fill.i0, fill.i1, fill.u0, fill.du);
    if (yOrder == k.yOrder) k.y.keep(bitsOf(t.clip[1][3]), k.made, fill.j0, fill.j1, fill.v0, fill.dv);
}

// The plain draw of the strip, its spans kept where it filled one
// rectangle alone.
RkBool drawFewKeeping(const rkinternal::CameraUpdate& u, const rkinternal::VertexTransform& t,
                      const RkIm3DVertex* vertices, RkInt32 count, RkUInt32 flags) {
    rkdraw::StripRectFill fill;
    int fills = 0;
    rkdraw::State st;
    rkdraw::Vertex v[kStripRectVertices];
    rkdraw::recordStripRects(&fill, &fills);
    drawFew(u, t, vertices, count, flags, &st, v);
    rkdraw::recordStripRects(nullptr, nullptr);
    if (fills == 1 && drewRectAlone(v, count, fill)) keepSpans(u, t, vertices, count, flags, st, v, fill);
    return TRUE;
}

// The span along an axis (x: 0, y: 1) of a strip that shares what the kept
// spans' draws shared, worked out from its column 3 entry as the set-up
// works it out and kept, or null where it would not fill the rectangle so.
// Each side's clip coordinate is its kept sum and the entry, added as the
// transform adds them; where the sides keep the order of their
// coordinates and of their window positions, every choice of the set-up
// but this axis's own (its guard band, covered pixels and texture
// coordinates: stripRectAxis) is the one made when the spans were kept.
const AxisSpan* workedOutSpan(StripRects& k, const rkdraw::Target& target, int axis, double entry) {
    const StripSides& sides = k.sides[axis];
    if (!sides.two || !g_spansWorkedOut.load(std::memory_order_relaxed)) return nullptr;
    const float c[2] = {float(sides.sum[0] + entry), float(sides.sum[1] + entry)};
    rkdraw::StripRectAxis span;
    if (!(c[0] < c[1]) || !rkdraw::stripRectAxis(target, k.st, axis, c, k.cornerW, sides.t, span) ||
        (span.P[0] < span.P[1]) != sides.firstLess)
        return nullptr;
    return (axis ? k.y : k.x).keep(bitsOf(entry), k.made, span.first, span.last, span.t0, span.dt);
}

// The strip's column and row spans, both kept for the draw (or worked out
// from what was kept), or null.
bool keptSpans(const rkinternal::CameraUpdate& u, const rkinternal::VertexTransform& t,
               const RkIm3DVertex* vertices, RkInt32 count, RkUInt32 flags, const AxisSpan*& x, const AxisSpan*& y) {
    StripRects& k = g_stripRects;
    // The entries' lines asked for while the draw is compared with the
    // kept one: a place not met lately is not in the cache. None while
    // nothing is kept (a strip that is no rectangle, as a turned one).
    if (k.kept)
        for (const AxisSpan* e : {k.x.at(bitsOf(t.clip[0][3])), k.y.at(bitsOf(t.clip[1][3]))}) {
            __builtin_prefetch(e);
            __builtin_prefetch(e + 1);
        }
    if (!keepAgreedEntries(k, u, t, vertices, count, flags)) return false;
    x = k.x.find(bitsOf(t.clip[0][3]), k.made);
    if (!x) x = workedOutSpan(k, u.target, 0, t.clip[0][3]);
    if (!x) return false;
    y = k.y.find(bitsOf(t.clip[1][3]), k.made);
    if (!y) y = workedOutSpan(k, u.target, 1, t.clip[1][3]);
    return y != nullptr;
}

// The strip drawn from its kept spans, as the plain draw draws it.
RkBool drawSpans(const rkinternal::CameraUpdate& u, const rkinternal::VertexTransform& t,
                 const RkIm3DVertex* vertices, RkInt32 count, RkUInt32 flags, const AxisSpan& x, const AxisSpan& y) {
    const StripRects& k = g_stripRects;
    rkinternal::PixelGuard hold(rkinternal::pixelLock);
    const rkdraw::Target& target = rkinternal::drawTarget();
    // The vertices' distances are the kept ones: so is their depth key.
    const rkdraw::State st = drawStateOf(u, nullptr, size_t(count), flags & rkIM3D_VERTEXUV, &k.drawKey);
    const rkdraw::StripRectFill fill{x.first, x.last, y.first, y.last, x.t0, x.dt, y.t0, y.dt, k.color, k.key,
                                     {}, {}, {}};
    if (sameSetUp(st, k.st) && rkdraw::fillStripRectAgain(target, st, fill)) return TRUE;
    // Other render states: drawn plainly, under the lock held.
    rkdraw::Vertex v[kStripRectVertices];
    transformFew(t, vertices, count, v);
    rkdraw::drawTriangleStrip(target, st, u.nearZ, v, inOrder(), count);
    return TRUE;
}

}  // namespace

bool rkinternal::boxesTested() { return g_culling.load(std::memory_order_relaxed) && !capturing(); }

RkBool RkIm3DKeepView(RkIm3DView* kept) {
    static_assert(sizeof(RkIm3DView) == 36 * 4, "RkIm3DView has no padding");
    if (!kept) return FALSE;
    const rkinternal::CameraUpdate* u = rkinternal::currentUpdate();
    const bool testing = g_culling.load(std::memory_order_relaxed) && u && !rkinternal::capturing();
    if (!testing) {
        kept->testing = 0;
        return FALSE;
    }
    static_assert(sizeof kept->view == sizeof u->view && sizeof kept->projection == sizeof u->projection);
    // Compared in words in place (a call to the library's compare costs
    // more than these few words).
    auto differ = [](const void* a, const void* b, size_t n) {
        uint32_t bits = 0;
        for (size_t i = 0; i < n; i += 4) {
            uint32_t x, y;
            std::memcpy(&x, static_cast<const unsigned char*>(a) + i, 4);
            std::memcpy(&y, static_cast<const unsigned char*>(b) + i, 4);
            bits |= x ^ y;
        }
        return bits;
    };
    if (kept->testing && kept->width == u->target.width && kept->height == u->target.height &&
        !(differ(&kept->nearZ, &u->nearZ, sizeof u->nearZ) | differ(kept->view, &u->view, sizeof u->view) |
          differ(kept->projection, &u->projection, sizeof u->projection)))
        return TRUE;
    std::memcpy(kept->view, &u->view, sizeof u->view);
    std::memcpy(kept->projection, &u->projection, sizeof u->projection);
    kept->nearZ = u->nearZ;
    kept->width = u->target.width;
    kept->height = u->target.height;
    kept->testing = 1;
    return FALSE;
}

RkBool RkIm3DBoxOutside(const RkV3d* low, const RkV3d* high, const RkMatrix* matrix) {
    const rkinternal::CameraUpdate* u = rkinternal::currentUpdate();
    if (!boxTestable(u, low, high)) return FALSE;
    return boxOutside(*u, rkinternal::makeTransform(*u, matrix), low, high) ? TRUE : FALSE;
}

RkBool RkIm3DDrawStripInBox(const RkIm3DVertex* vertices, RkInt32 count, const RkMatrix* matrix, RkUInt32 flags,
                            const RkV3d* low, const RkV3d* high) {
    const rkinternal::CameraUpdate* u = rkinternal::currentUpdate();
    if (!drawsFew(u, vertices, count) || !sharedTransform.load(std::memory_order_relaxed)) {
        if (RkIm3DBoxOutside(low, high, matrix)) {
            RkIm3DEnd();
            return FALSE;
        }
        return RkIm3DDrawStrip(vertices, count, matrix, flags);
    }
    // The two calls with the one transform both would make.
    RkIm3DEnd();
    const rkinternal::VertexTransform& t = rkinternal::makeTransform(*u, matrix);
    const bool spans = (count == 4 || count == kStripRectVertices) && (flags & rkIM3D_VERTEXUV) &&
                       g_rectsByAxis.load(std::memory_order_relaxed);
    const AxisSpan *x = nullptr, *y = nullptr;
    // Kept spans are pixels of the target the plain draw covers here (a
    // fill keeps none of nothing): the box is not outside.
    if (spans && keptSpans(*u, t, vertices, count, flags, x, y))
        return drawSpans(*u, t, vertices, count, flags, *x, *y);
    if (boxTestable(u, low, high) && boxOutside(*u, t, low, high)) return FALSE;
    if (spans) return drawFewKeeping(*u, t, vertices, count, flags);
    return drawFew(*u, t, vertices, count, flags);
}

void RkIm3DShareStripTransform(RkBool on) { sharedTransform.store(on != FALSE, std::memory_order_relaxed); }

void RkIm3DRectsByAxis(RkBool on) {
    g_rectsByAxis.store(on != FALSE, std::memory_order_relaxed);
    g_stripRects.kept = false;
}

void RkIm3DSpansWorkedOut(RkBool on) {
    g_spansWorkedOut.store(on != FALSE, std::memory_order_relaxed);
    g_stripRects.kept = false;
}

void RkIm3DSetCulling(RkBool on) {
    g_culling.store(on != FALSE, std::memory_order_relaxed);
    RkNextChange();
}
