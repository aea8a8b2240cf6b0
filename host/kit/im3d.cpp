#include "rk/rkim3d.h"

#include <algorithm>
#include <vector>

#include "engine_internal.h"
#include "raster_span_internal.h"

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

void attributes(const RkIm3DVertex& in, rkdraw::Vertex& out) {
    out.u = in.u;
    out.v = in.v;
    out.color = in.color;
}

#if RKDRAW_SPANS
// Clip x, y, z, w of p (x y z in the low lanes) from the columns c.
RKDRAW_AVX2 inline __m128 clipRows(const __m256d c[4], __m256d p) {
    const __m256d x = _mm256_permute4x64_pd(p, 0x00), y = _mm256_permute4x64_pd(p, 0x55);
    const __m256d z = _mm256_permute4x64_pd(p, 0xAA);
    const __m256d xy = _mm256_add_pd(_mm256_mul_pd(c[0], x), _mm256_mul_pd(c[1], y));
    return _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(xy, _mm256_mul_pd(c[2], z)), c[3]));
}

// Four rows per register, one point at a time; each point's eye distance in
// a pair of lanes. Reads 16 bytes from each point's x, so the last point is
// left to the caller.
RKDRAW_AVX2 int transformWide(const rkinternal::VertexTransform& t, const RkIm3DVertex* in, int count,
                              rkdraw::Vertex* out) {
    const __m256d c[4] = {_mm256_loadu_pd(t.cols[0]), _mm256_loadu_pd(t.cols[1]), _mm256_loadu_pd(t.cols[2]),
                          _mm256_loadu_pd(t.cols[3])};
    const __m256d e02 = _mm256_setr_pd(t.eye[0], t.eye[0], t.eye[2], t.eye[2]);
    const __m128d e1 = _mm_set1_pd(t.eye[1]), e3 = _mm_set1_pd(t.eye[3]);
    int i = 0;
    for (; i + 2 < count; i += 2) {
        // x y z and the next point's u.
        const __m256d pa = _mm256_cvtps_pd(_mm_loadu_ps(&in[i].x)), pb = _mm256_cvtps_pd(_mm_loadu_ps(&in[i + 1].x));
        static_assert(offsetof(rkdraw::Vertex, w) == offsetof(rkdraw::Vertex, x) + 3 * sizeof(float));
        _mm_storeu_ps(&out[i].x, clipRows(c, pa));
        _mm_storeu_ps(&out[i + 1].x, clipRows(c, pb));
        // Lanes xa xb za zb and ya yb.
        const __m256d xz = _mm256_mul_pd(_mm256_unpacklo_pd(pa, pb), e02);
        const __m128d y = _mm_mul_pd(_mm256_castpd256_pd128(_mm256_unpackhi_pd(pa, pb)), e1);
        const __m128d e = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm256_castpd256_pd128(xz), y), _mm256_extractf128_pd(xz, 1)), e3);
        const __m128 f = _mm_cvtpd_ps(e);
        // eyeZ u v colour in one store: u v colour moved up a lane.
        static_assert(offsetof(RkIm3DVertex, color) == 8 && offsetof(rkdraw::Vertex, color) == 28);
        const __m128 ta = _mm_castsi128_ps(_mm_slli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&in[i])), 4));
        const __m128 tb = _mm_castsi128_ps(_mm_slli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&in[i + 1])), 4));
        _mm_storeu_ps(&out[i].eyeZ, _mm_blend_ps(ta, f, 1));
        _mm_storeu_ps(&out[i + 1].eyeZ, _mm_blend_ps(tb, _mm_shuffle_ps(f, f, 1), 1));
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

void transformIm3D(const VertexTransform& t, const RkIm3DVertex* in, int count, rkdraw::Vertex* out, bool wide) {
    int i = 0;
#if RKDRAW_SPANS
    if (wide && rkdraw::span::wide::available()) i = transformWide(t, in, count, out);
#else
    (void)wide;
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
    const rkinternal::VertexTransform t = rkinternal::makeTransform(*u, matrix);
    rkinternal::transformIm3D(t, vertices, count, b.room.data(), true);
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
    // One index past the batch and nothing is drawn.
    if (count > 0 && greatestIndex(indices, count) >= b.count) return FALSE;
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
