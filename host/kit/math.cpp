// Rendering kit: vectors and matrices (row vectors: p' = p * M).
#include "rk/rkmath.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

#include "engine_internal.h"

namespace {

constexpr RkUInt32 kIdentityFlags = rkMATRIXINTERNALIDENTITY | rkMATRIXTYPEORTHONORMAL;

inline RkV3d v3(RkReal x, RkReal y, RkReal z) { return RkV3d{x, y, z}; }

// v * upper 3x3 of m.
inline RkV3d xformVector(const RkV3d& v, const RkMatrix& m) {
    return v3(v.x * m.right.x + v.y * m.up.x + v.z * m.at.x,
              v.x * m.right.y + v.y * m.up.y + v.z * m.at.y,
              v.x * m.right.z + v.y * m.up.z + v.z * m.at.z);
}

inline RkV3d xformPoint(const RkV3d& v, const RkMatrix& m) {
    RkV3d r = xformVector(v, m);
    r.x += m.pos.x;
    r.y += m.pos.y;
    r.z += m.pos.z;
    return r;
}

inline RkV3d cross(const RkV3d& a, const RkV3d& b) {
    return v3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

inline RkReal length(const RkV3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// a then b, accumulated in double precision: x and y of a row in the two
// lanes of one register (SSE2), z beside them, each lane the scalar sums
// ((v.x right + v.y up) + v.z at) (+ pos) in that order, rounded alike.
inline __m128d pairOf(const RkV3d& v) { return _mm_setr_pd(v.x, v.y); }

// A matrix row (x y z) and the word after it (flags or padding) in one
// register, stored whole: what reads the row whole then gets it straight
// from the store, which a row written in pieces would hold up.
inline void storeRow(RkV3d& row, __m128 xyz, RkUInt32 word) {
    static_assert(sizeof(RkMatrix) == 64 && offsetof(RkMatrix, up) == 16 && offsetof(RkMatrix, at) == 32 &&
                  offsetof(RkMatrix, pos) == 48);
    const __m128 zw = _mm_unpackhi_ps(xyz, _mm_castsi128_ps(_mm_set1_epi32(int(word))));  // z word
    _mm_storeu_ps(reinterpret_cast<float*>(&row), _mm_shuffle_ps(xyz, zw, _MM_SHUFFLE(1, 0, 1, 0)));
}

// product() with the three lanes of a row in one register (AVX, chosen at
// run time): each lane the same sums in the same order.
#define RK_AVX __attribute__((target("avx")))

RK_AVX inline __m256d laneRow(const RkV3d& v) {
    const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    return _mm256_cvtps_pd(_mm_and_ps(_mm_loadu_ps(&v.x), xyz));
}

RK_AVX inline __m128 laneProduct(const RkV3d& v, __m256d r, __m256d u, __m256d at) {
    const __m256d x = _mm256_set1_pd(v.x), y = _mm256_set1_pd(v.y), z = _mm256_set1_pd(v.z);
    return _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, r), _mm256_mul_pd(y, u)), _mm256_mul_pd(z, at)));
}

RK_AVX inline __m128 lanePoint(const RkV3d& v, __m256d r, __m256d u, __m256d at, __m256d p) {
    const __m256d x = _mm256_set1_pd(v.x), y = _mm256_set1_pd(v.y), z = _mm256_set1_pd(v.z);
    const __m256d s = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(x, r), _mm256_mul_pd(y, u)), _mm256_mul_pd(z, at));
    return _mm256_cvtpd_ps(_mm256_add_pd(s, p));
}

RK_AVX RkMatrix productWide(const RkMatrix& a, const RkMatrix& b, RkUInt32 keep) {
    const __m256d r = laneRow(b.right), u = laneRow(b.up), at = laneRow(b.at), p = laneRow(b.pos);
    RkMatrix out;
    storeRow(out.right, laneProduct(a.right, r, u, at), (a.flags & b.flags & kIdentityFlags) | keep);
    storeRow(out.up, laneProduct(a.up, r, u, at), 0);
    storeRow(out.at, laneProduct(a.at, r, u, at), 0);
    storeRow(out.pos, lanePoint(a.pos, r, u, at, p), 0);
    return out;
}

bool g_wideProducts = __builtin_cpu_supports("avx");

RkMatrix product(const RkMatrix& a, const RkMatrix& b, RkUInt32 keep = 0) {
    if (g_wideProducts) return productWide(a, b, keep);
    const __m128d rxy = pairOf(b.right), uxy = pairOf(b.up), axy = pairOf(b.at), pxy = pairOf(b.pos);
    const __m128d rz = _mm_set_sd(b.right.z), uz = _mm_set_sd(b.up.z), az = _mm_set_sd(b.at.z), pz = _mm_set_sd(b.pos.z);
    // x y z of the row in the first three lanes.
    auto row = [&](const RkV3d& v, bool point) {
        const __m128d x = _mm_set1_pd(v.x), y = _mm_set1_pd(v.y), z = _mm_set1_pd(v.z);
        __m128d xy = _mm_add_pd(_mm_add_pd(_mm_mul_pd(x, rxy), _mm_mul_pd(y, uxy)), _mm_mul_pd(z, axy));
        __m128d zz = _mm_add_sd(_mm_add_sd(_mm_mul_sd(x, rz), _mm_mul_sd(y, uz)), _mm_mul_sd(z, az));
        if (point) {
            xy = _mm_add_pd(xy, pxy);
            zz = _mm_add_sd(zz, pz);
        }
        return _mm_movelh_ps(_mm_cvtpd_ps(xy), _mm_cvtsd_ss(_mm_setzero_ps(), zz));
    };
    RkMatrix out;
    storeRow(out.right, row(a.right, false), (a.flags & b.flags & kIdentityFlags) | keep);
    storeRow(out.up, row(a.up, false), 0);
    storeRow(out.at, row(a.at, false), 0);
    storeRow(out.pos, row(a.pos, true), 0);
    return out;
}

RkMatrix identity() {
    RkMatrix m;
    const __m128 one = _mm_set_ss(1.0f);
    storeRow(m.right, one, kIdentityFlags);
    storeRow(m.up, _mm_shuffle_ps(one, one, _MM_SHUFFLE(1, 1, 0, 1)), 0);
    storeRow(m.at, _mm_shuffle_ps(one, one, _MM_SHUFFLE(1, 0, 1, 1)), 0);
    storeRow(m.pos, _mm_setzero_ps(), 0);
    return m;
}

RkMatrix* combine(RkMatrix* m, const RkMatrix& t, RkOpCombineType how) {
    RkUInt32 keep = m->flags & ~(kIdentityFlags);
    switch (how) {
    case rkCOMBINEREPLACE:
        *m = t;
        m->flags |= keep;
        break;
    case rkCOMBINEPRECONCAT: *m = product(t, *m, keep); break;
    case rkCOMBINEPOSTCONCAT: *m = product(*m, t, keep); break;
    default: return nullptr;
    }
    return m;
}

}  // namespace

// ---------------------------------------------------------------- vectors

RkV2d* RkV2dAssign(RkV2d* out, RkReal x, RkReal y) {
    if (!out) return nullptr;
    out->x = x;
    out->y = y;
    return out;
}

RkReal RkV2dLength(const RkV2d* in) { return in ? std::sqrt(in->x * in->x + in->y * in->y) : 0.0f; }

RkReal RkV2dNormalize(RkV2d* out, const RkV2d* in) {
    if (!out || !in) return 0.0f;
    RkReal len = RkV2dLength(in);
    if (len == 0.0f || !std::isfinite(len)) return 0.0f;
    RkReal x = in->x / len, y = in->y / len;
    out->x = x;
    out->y = y;
    return len;
}

RkV3d* RkV3dAssign(RkV3d* out, RkReal x, RkReal y, RkReal z) {
    if (!out) return nullptr;
    *out = v3(x, y, z);
    return out;
}

RkV3d* RkV3dAdd(RkV3d* out, const RkV3d* a, const RkV3d* b) {
    if (!out || !a || !b) return nullptr;
    *out = v3(a->x + b->x, a->y + b->y, a->z + b->z);
    return out;
}

RkV3d* RkV3dSub(RkV3d* out, const RkV3d* a, const RkV3d* b) {
    if (!out || !a || !b) return nullptr;
    *out = v3(a->x - b->x, a->y - b->y, a->z - b->z);
    return out;
}

RkV3d* RkV3dScale(RkV3d* out, const RkV3d* in, RkReal scale) {
    if (!out || !in) return nullptr;
    *out = v3(in->x * scale, in->y * scale, in->z * scale);
    return out;
}

RkReal RkV3dDotProduct(const RkV3d* a, const RkV3d* b) {
    if (!a || !b) return 0.0f;
    return a->x * b->x + a->y * b->y + a->z * b->z;
}

RkV3d* RkV3dCrossProduct(RkV3d* out, const RkV3d* a, const RkV3d* b) {
    if (!out || !a || !b) return nullptr;
    *out = cross(*a, *b);
    return out;
}

RkReal RkV3dLength(const RkV3d* in) { return in ? length(*in) : 0.0f; }

RkReal RkV3dNormalize(RkV3d* out, const RkV3d* in) {
    if (!out || !in) return 0.0f;
    RkReal len = length(*in);
    if (len == 0.0f || !std::isfinite(len)) return 0.0f;
    *out = v3(in->x / len, in->y / len, in->z / len);
    return len;
}

RkV3d* RkV3dTransformPoint(RkV3d* out, const RkV3d* in, const RkMatrix* m) {
    if (!out || !in || !m) return nullptr;
    *out = xformPoint(*in, *m);
    return out;
}

RkV3d* RkV3dTransformPoints(RkV3d* out, const RkV3d* in, RkInt32 count, const RkMatrix* m) {
    if (!out || !in || !m || count < 0) return nullptr;
    for (RkInt32 i = 0; i < count; ++i) out[i] = xformPoint(in[i], *m);
    return out;
}

RkV3d* RkV3dTransformVector(RkV3d* out, const RkV3d* in, const RkMatrix* m) {
    if (!out || !in || !m) return nullptr;
    *out = xformVector(*in, *m);
    return out;
}

RkV3d* RkV3dTransformVectors(RkV3d* out, const RkV3d* in, RkInt32 count, const RkMatrix* m) {
    if (!out || !in || !m || count < 0) return nullptr;
    for (RkInt32 i = 0; i < count; ++i) out[i] = xformVector(in[i], *m);
    return out;
}

// ---------------------------------------------------------------- matrices

RkMatrix* RkMatrixCreate() {
    RkMatrix* m = static_cast<RkMatrix*>(std::malloc(sizeof(RkMatrix)));
    if (m) *m = identity();
    return m;
}

RkBool RkMatrixDestroy(RkMatrix* m) {
    if (!m) return FALSE;
    std::free(m);
    return TRUE;
}

RkMatrix* RkMatrixSetIdentity(RkMatrix* m) {
    if (!m) return nullptr;
    *m = identity();
    return m;
}

RkMatrix* RkMatrixCopy(RkMatrix* dst, const RkMatrix* src) {
    if (!dst || !src) return nullptr;
    // Row by row, as rows are written.
    if (dst != src) *dst = *src;
    return dst;
}

namespace rkinternal {

bool setWideProducts(bool on) {
    const bool was = g_wideProducts;
    g_wideProducts = on && __builtin_cpu_supports("avx");
    return was;
}

}  // namespace rkinternal

RkMatrix* RkMatrixMultiply(RkMatrix* out, const RkMatrix* a, const RkMatrix* b) {
    if (!out || !a || !b) return nullptr;
    *out = product(*a, *b);
    return out;
}

RkMatrix* RkMatrixInvert(RkMatrix* out, const RkMatrix* in) {
    if (!out || !in) return nullptr;
    const double a = in->right.x, b = in->right.y, c = in->right.z;
    const double d = in->up.x, e = in->up.y, f = in->up.z;
    const double g = in->at.x, h = in->at.y, i = in->at.z;
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    if (det == 0.0 || !std::isfinite(det)) return nullptr;
    const double s = 1.0 / det;
    RkMatrix r;
    std::memset(&r, 0, sizeof r);
    // Inverse of the 3x3 (rows right, up, at) as the adjugate over the determinant.
    r.right = v3((RkReal)(A * s), (RkReal)(-(b * i - c * h) * s), (RkReal)((b * f - c * e) * s));
    r.up = v3((RkReal)(B * s), (RkReal)((a * i - c * g) * s), (RkReal)(-(a * f - c * d) * s));
    r.at = v3((RkReal)(C * s), (RkReal)(-(a * h - b * g) * s), (RkReal)((a * e - b * d) * s));
    const double px = in->pos.x, py = in->pos.y, pz = in->pos.z;
    r.pos = v3((RkReal)-(px * r.right.x + py * r.up.x + pz * r.at.x),
               (RkReal)-(px * r.right.y + py * r.up.y + pz * r.at.y),
               (RkReal)-(px * r.right.z + py * r.up.z + pz * r.at.z));
    r.flags = in->flags;
    *out = r;
    return out;
}

RkMatrix* RkMatrixRotate(RkMatrix* m, const RkV3d* axis, RkReal angleDegrees, RkOpCombineType how) {
    if (!m || !axis) return nullptr;
    RkV3d k;
    if (RkV3dNormalize(&k, axis) == 0.0f) return nullptr;
    const double rad = (double)angleDegrees * (M_PI / 180.0);
    const double c = std::cos(rad), s = std::sin(rad), t = 1.0 - c;
    RkMatrix r = identity();
    // Row n is the image of basis vector n: v cos + (k x v) sin + k (k.v)(1 - cos).
    r.right = v3((RkReal)(t * k.x * k.x + c), (RkReal)(t * k.x * k.y + s * k.z), (RkReal)(t * k.x * k.z - s * k.y));
    r.up = v3((RkReal)(t * k.x * k.y - s * k.z), (RkReal)(t * k.y * k.y + c), (RkReal)(t * k.y * k.z + s * k.x));
    r.at = v3((RkReal)(t * k.x * k.z + s * k.y), (RkReal)(t * k.y * k.z - s * k.x), (RkReal)(t * k.z * k.z + c));
    r.flags = rkMATRIXTYPEORTHONORMAL;
    return combine(m, r, how);
}

RkMatrix* RkMatrixScale(RkMatrix* m, const RkV3d* scale, RkOpCombineType how) {
    if (!m || !scale) return nullptr;
    RkMatrix r = identity();
    r.right.x = scale->x;
    r.up.y = scale->y;
    r.at.z = scale->z;
    r.flags = 0;
    return combine(m, r, how);
}

RkMatrix* RkMatrixTranslate(RkMatrix* m, const RkV3d* translation, RkOpCombineType how) {
    if (!m || !translation) return nullptr;
    RkMatrix r = identity();
    r.pos = *translation;
    r.flags = rkMATRIXTYPEORTHONORMAL;
    return combine(m, r, how);
}

RkMatrix* RkMatrixTransform(RkMatrix* m, const RkMatrix* transform, RkOpCombineType how) {
    if (!m || !transform) return nullptr;
    RkMatrix t = *transform;
    return combine(m, t, how);
}

namespace {

// The vector scaled by a power of two to a largest component of 0.5 to 1
// (exactly: its direction keeps every bit), so that the squares of a tiny
// or huge one neither underflow nor overflow.
RkV3d unitScaled(const RkV3d& v, int* scaledBy = nullptr) {
    const RkReal most = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
    int exponent = 0;
    if (most != 0.0f && std::isfinite(most)) std::frexp(most, &exponent);
    if (scaledBy) *scaledBy = exponent;
    return v3(std::ldexp(v.x, -exponent), std::ldexp(v.y, -exponent), std::ldexp(v.z, -exponent));
}

// v made unit into out, its length returned: v is scaled as above first, so
// that a tiny one (its squares below the smallest float) comes out of unit
// length too; where no square underflows the bits are those of the plain
// normalisation.
RkReal normalizeScaled(RkV3d* out, const RkV3d& v) {
    int exponent;
    const RkV3d scaled = unitScaled(v, &exponent);
    return std::ldexp(RkV3dNormalize(out, &scaled), exponent);
}

}  // namespace

RkMatrix* RkMatrixOrthoNormalize(RkMatrix* out, const RkMatrix* in) {
    if (!out || !in) return nullptr;
    RkMatrix r = *in;
    const RkV3d inRight = unitScaled(in->right), inUp = unitScaled(in->up), inAt = unitScaled(in->at);
    RkV3d at = v3(0, 0, 1), right = v3(1, 0, 0), up;
    if (RkV3dNormalize(&at, &inAt) == 0.0f) {
        // No usable at: derive it from right and up.
        RkV3d c = cross(inRight, inUp);
        if (normalizeScaled(&at, c) == 0.0f) at = v3(0, 0, 1);
    }
    // v taken across at and made unit; false when little of it lies across
    // at (what is left is rounding, of no direction).
    auto across = [&at](const RkV3d& v, RkV3d* out) {
        const RkReal d = RkV3dDotProduct(&v, &at);
        const RkV3d p = v3(v.x - d * at.x, v.y - d * at.y, v.z - d * at.z);
        return normalizeScaled(out, p) > 1e-3f * length(v);
    };
    // Right from an axis well away from at.
    auto fromAxis = [&] {
        RkV3d helper = std::fabs(at.x) < 0.9f ? v3(1, 0, 0) : v3(0, 1, 0);
        RkV3d h = cross(helper, at);
        RkV3dNormalize(&right, &h);
    };
    RkV3d c = cross(inUp, at);
    const RkReal made = normalizeScaled(&right, c);
    // A short cross product or projection points where its rounding takes
    // it: it is taken across at once more.
    bool again = made != 0.0f && made < 0.25f;
    if (made == 0.0f) {
        // up is parallel to at: keep right's direction as far as possible.
        again = across(inRight, &right);
        if (!again) fromAxis();
    }
    if (again && !across(right, &right)) fromAxis();
    up = cross(at, right);
    r.right = right;
    r.up = up;
    r.at = at;
    r.flags = (in->flags & ~(RkUInt32)rkMATRIXINTERNALIDENTITY) | rkMATRIXTYPEORTHONORMAL;
    *out = r;
    return out;
}

RkMatrix* RkMatrixUpdate(RkMatrix* m) {
    if (!m) return nullptr;
    m->flags &= ~(kIdentityFlags);
    return m;
}

RkBool RkMatrixIsIdentity(const RkMatrix* m, RkReal tolerance) {
    if (!m) return FALSE;
    const RkMatrix id = identity();
    const RkReal* a[4] = {&m->right.x, &m->up.x, &m->at.x, &m->pos.x};
    const RkReal* b[4] = {&id.right.x, &id.up.x, &id.at.x, &id.pos.x};
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 3; ++col)
            if (std::fabs(a[row][col] - b[row][col]) > tolerance) return FALSE;
    return TRUE;
}
