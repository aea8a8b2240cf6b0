#include "raster_draw_internal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "raster_span_internal.h"

namespace rkdraw {
namespace {

constexpr double kGuard = 16.0;  // guard band, in multiples of w
constexpr double kMinW = 1e-6;

struct ClipVert {
    double x, y, z, w, ez, u, v, c[4];
};

ClipVert toClip(const Vertex& s) {
    ClipVert o;
    o.x = s.x; o.y = s.y; o.z = s.z; o.w = s.w; o.ez = s.eyeZ; o.u = s.u; o.v = s.v;
    for (int k = 0; k < 4; ++k) o.c[k] = double((s.color >> (8 * k)) & 0xFF);
    return o;
}

ClipVert lerp(const ClipVert& a, const ClipVert& b, double t) {
    ClipVert o;
    o.x = a.x + (b.x - a.x) * t;
    o.y = a.y + (b.y - a.y) * t;
    o.z = a.z + (b.z - a.z) * t;
    o.w = a.w + (b.w - a.w) * t;
    o.ez = a.ez + (b.ez - a.ez) * t;
    o.u = a.u + (b.u - a.u) * t;
    o.v = a.v + (b.v - a.v) * t;
    for (int k = 0; k < 4; ++k) o.c[k] = a.c[k] + (b.c[k] - a.c[k]) * t;
    return o;
}

// Sutherland-Hodgman against one plane: keep dist >= 0.
template <class Dist>
int clipAgainst(const ClipVert* in, int n, ClipVert* out, Dist dist) {
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const ClipVert& a = in[i];
        const ClipVert& b = in[(i + 1) % n];
        double da = dist(a), db = dist(b);
        if (da >= 0) out[m++] = a;
        if ((da >= 0) != (db >= 0)) {
            double t = da / (da - db);
            out[m++] = lerp(a, b, t);
        }
    }
    return m;
}

// llround without the library call; |x| stays far below 2^62 here.
inline int64_t roundNearest(double x) { return x >= 0 ? int64_t(x + 0.5) : -int64_t(-x + 0.5); }

inline int addressIndex(int64_t i, int size, int mode) {
    if (uint64_t(i) < uint64_t(size)) return int(i);
    switch (mode) {
    case kAddressMirror: {
        int64_t p = 2 * int64_t(size);
        int64_t m = ((i % p) + p) % p;
        return int(m < size ? m : p - 1 - m);
    }
    case kAddressClamp:
        return i < 0 ? 0 : size - 1;
    case kAddressBorder:
        return -1;
    default: {
        int64_t m = i % size;
        return int(m < 0 ? m + size : m);
    }
    }
}

// Texture coordinate to 1/256 texel units (texel centres at +128).
__attribute__((always_inline)) inline int64_t quantise(double t, int size) {
    double s = t * size * 256.0 + 0.5;
    if (!(s > -1e12)) s = -1e12;  // also catches NaN
    if (s > 1e12) s = 1e12;
    int64_t i = int64_t(s);
    return i - (double(i) > s ? 1 : 0);
}

inline uint32_t texel(const Texture& t, int x, int y) {
    if (x < 0 || y < 0) return 0;
    return t.pixels[size_t(y) * t.stride + x];
}

// n words of value v: the C library's wide fill is vectorised for the
// machine it runs on, where a plain loop is held to the build's baseline.
// The address sanitizer does not look into wmemset: under it, the loop.
#if defined(__SANITIZE_ADDRESS__)
#define RKDRAW_CHECKED_FILL 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RKDRAW_CHECKED_FILL 1
#endif
#endif
inline void fillWords(uint32_t* p, size_t n, uint32_t v) {
#ifdef RKDRAW_CHECKED_FILL
    std::fill_n(p, n, v);
#else
    if constexpr (sizeof(wchar_t) == 4) std::wmemset(reinterpret_cast<wchar_t*>(p), wchar_t(v), n);
    else std::fill_n(p, n, v);
#endif
}

inline void fillDepths(float* z, size_t n, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    fillWords(reinterpret_cast<uint32_t*>(z), n, bits);
}

// The columns a held depth row marks, written with its key.
void writeMarked(const DepthSpans& spans, float* z) {
    for (int w = 0; w < 8; ++w)
        for (uint64_t b = spans.bits[w]; b != 0;) {
            // A run of marks from bit a to bit e - 1.
            const int a = __builtin_ctzll(b);
            const uint64_t through = b | ((uint64_t(1) << a) - 1);
            const int e = ~through == 0 ? 64 : __builtin_ctzll(~through);
            fillDepths(z + 64 * w + a, size_t(e - a), spans.key);
            b = e == 64 ? 0 : b & (~uint64_t(0) << e);
        }
}

__attribute__((noinline)) void writeHeldRow(const Target& tg, int64_t j, float* z) {
    const float held = tg.depthPending[j];
    if (held == kDepthSpansHeld) {
        const DepthSpans& spans = tg.depthSpans[j];
        if (spans.base >= 0) fillDepths(z, size_t(tg.depthWidth), spans.base);
        writeMarked(spans, z);
    } else {
        fillDepths(z, size_t(tg.depthWidth), held);
    }
    tg.depthPending[j] = -1.0f;
}

// Depth row j, written first if it only holds its depth.
__attribute__((always_inline)) inline float* depthRow(const Target& tg, int64_t j) {
    float* z = tg.depth + size_t(j) * tg.depthStride;
    if (tg.depthPending && tg.depthPending[j] >= 0) writeHeldRow(tg, j, z);
    return z;
}

// Whether depth row j only holds its depth and that depth is `key`, bit
// for bit: a draw at that key passes the test on every pixel of the row
// and writes what it holds, so the row can stay held and undrawn in depth.
// `pending`: the target's depthPending.
__attribute__((always_inline)) inline bool heldAtKey(const float* pending, int64_t j, float key) {
    if (!pending || !(pending[j] >= 0) || pending[j] == kDepthSpansHeld) return false;
    uint32_t a, b;
    std::memcpy(&a, &pending[j], 4);
    std::memcpy(&b, &key, 4);
    return a == b;
}

// Whether the spans of a held depth row are of `key`, bit for bit.
__attribute__((always_inline)) inline bool marksOf(const DepthSpans& spans, float key) {
    uint32_t a, b;
    std::memcpy(&a, &spans.key, 4);
    std::memcpy(&b, &key, 4);
    return a == b;
}

// markedRow for a row that does not hold marks of `key` yet.
__attribute__((noinline)) uint64_t* startMarks(const Target& tg, int64_t j, float key) {
    float& held = tg.depthPending[j];
    DepthSpans& spans = tg.depthSpans[j];
    if (held == kDepthSpansHeld) writeHeldRow(tg, j, tg.depth + size_t(j) * tg.depthStride);
    spans.base = held;
    spans.key = key;
    std::memset(spans.bits, 0, sizeof spans.bits);
    held = kDepthSpansHeld;
    return spans.bits;
}

// Depth row j held as spans of `key`, for a draw to mark its depths in:
// a row that holds another key is written first. Its bits.
__attribute__((always_inline)) inline uint64_t* markedRow(const Target& tg, int64_t j, float key) {
    DepthSpans& spans = tg.depthSpans[j];
    if (tg.depthPending[j] == kDepthSpansHeld && marksOf(spans, key)) return spans.bits;
    return startMarks(tg, j, key);
}

// Whether row j takes a draw's marks of `key` as it is, with no call: it
// holds marks of that key (`marks` their bits) or the depth `key` already
// (`marks` null); the row's depth read once.
__attribute__((always_inline)) inline bool marksReady(const Target& tg, int64_t j, float key, uint64_t*& marks) {
    const float held = tg.depthPending[j];
    uint32_t heldBits, keyBits;
    std::memcpy(&heldBits, &held, 4);
    std::memcpy(&keyBits, &key, 4);
    marks = nullptr;
    if (held == kDepthSpansHeld) {
        if (!marksOf(tg.depthSpans[j], key)) return false;
        marks = tg.depthSpans[j].bits;
        return true;
    }
    return held >= 0 && heldBits == keyBits;
}

// markedRow for a draw that heldAtKey would leave unmarked: null where row
// j holds the depth `key` already.
__attribute__((always_inline)) inline uint64_t* marksUnlessHeld(const Target& tg, int64_t j, float key) {
    uint64_t* marks;
    return marksReady(tg, j, key, marks) ? marks : startMarks(tg, j, key);
}

inline bool anyColorHeld(const Target& tg) { return tg.colorHeld && *tg.colorHeldCount > 0; }

// Held colour row j from column `from` on written (its colour, or the
// texels it holds), and no longer held.
inline void writeHeldColorPart(const Target& tg, int64_t j, int64_t from) {
    uint32_t* row = tg.color + size_t(j) * tg.colorStride;
    if (const uint32_t* texels = tg.colorFrom ? tg.colorFrom[j] : nullptr) {
        std::memcpy(row + from, texels + from, size_t(tg.width - from) * 4);
        tg.colorFrom[j] = nullptr;
    } else {
        fillWords(row + from, size_t(tg.width - from), tg.heldColor);
    }
    tg.colorHeld[j] = 0;
    --*tg.colorHeldCount;
}

// Colour row j, written and no longer held.
inline void writeHeldColorRow(const Target& tg, int64_t j) { writeHeldColorPart(tg, j, 0); }

// What the texels of row y of the texture are (kRowOpaque and the
// others), looked at once and noted with the texture.
__attribute__((noinline)) uint8_t lookAtRow(const Texture& t, int y) {
    const uint32_t* row = t.pixels + size_t(y) * t.stride;
    // Reductions of whole texels, which the compiler vectorises: the AND of
    // the alphas, their OR, and the OR of alpha + 1 with its lowest bit
    // dropped, zero only while every alpha is 0 or 255.
    uint32_t all = 0xFF000000u, any = 0, between = 0;
    for (int x = 0; x < t.width; ++x) {
        all &= row[x];
        any |= row[x];
        between |= (row[x] + 0x01000000u) & 0xFE000000u;
    }
    const uint8_t kind = all == 0xFF000000u ? kRowOpaque
                         : any >> 24 == 0   ? kRowClear
                         : between == 0     ? kRowClearOrOpaque
                                            : kRowBlended;
    t.opaqueRows[y] = kind;
    return kind;
}

__attribute__((always_inline)) inline uint8_t rowKind(const Texture& t, int y) {
    const uint8_t known = t.opaqueRows[y];
    return known != kRowUnknown ? known : lookAtRow(t, y);
}

// Whether every texel of row y of the texture is opaque.
__attribute__((always_inline)) inline bool opaqueRow(const Texture& t, int y) { return rowKind(t, y) == kRowOpaque; }

// Off: rows of clear and of clear and opaque texels blend as any other.
std::atomic<bool> clearOrOpaqueRows{true};
// Off: sprite rows and kept fragments that mark their depths go through the
// general loops, not their own.
std::atomic<bool> markedRowsLoop{true};

__attribute__((noinline)) void writeHeldColorRange(const Target& tg, int64_t j0, int64_t j1) {
    for (int64_t j = j0; j <= j1 && *tg.colorHeldCount > 0; ++j)
        if (tg.colorHeld[j]) writeHeldColorRow(tg, j);
}

// The held colour rows among j0 .. j1 written: drawing may read them.
__attribute__((always_inline)) inline void colorRows(const Target& tg, int64_t j0, int64_t j1) {
    if (anyColorHeld(tg)) writeHeldColorRange(tg, j0, j1);
}

inline uint32_t mul255(uint32_t a, uint32_t b) { return (a * b + 127) / 255; }

inline uint32_t modulate(uint32_t c, uint32_t t) {
    if (c == 0xFFFFFFFFu) return t;
    return mul255(c & 0xFF, t & 0xFF) | mul255((c >> 8) & 0xFF, (t >> 8) & 0xFF) << 8 |
           mul255((c >> 16) & 0xFF, (t >> 16) & 0xFF) << 16 | mul255(c >> 24, t >> 24) << 24;
}

inline uint32_t factor(int code, uint32_t s, uint32_t d, int shift) {
    uint32_t sa = s >> 24, da = d >> 24;
    switch (code) {
    case kBlendZero: return 0;
    case kBlendOne: return 255;
    case kBlendSrcColor: return (s >> shift) & 0xFF;
    case kBlendInvSrcColor: return 255 - ((s >> shift) & 0xFF);
    case kBlendSrcAlpha: return sa;
    case kBlendInvSrcAlpha: return 255 - sa;
    case kBlendDestAlpha: return da;
    case kBlendInvDestAlpha: return 255 - da;
    case kBlendDestColor: return (d >> shift) & 0xFF;
    case kBlendInvDestColor: return 255 - ((d >> shift) & 0xFF);
    case kBlendSrcAlphaSat: return shift == 24 ? 255 : std::min(sa, 255 - da);
    default: return 0;
    }
}

// out = src * Fs + dst * Fd per channel, alpha included, saturated.
inline uint32_t blendGeneric(const State& st, uint32_t s, uint32_t d) {
    uint32_t out = 0;
    for (int k = 0; k < 32; k += 8) {
        uint32_t fs = factor(st.srcBlend, s, d, k), fd = factor(st.dstBlend, s, d, k);
        uint32_t v = (((s >> k) & 0xFF) * fs + ((d >> k) & 0xFF) * fd + 127) / 255;
        out |= std::min<uint32_t>(v, 255) << k;
    }
    return out;
}

enum BlendKind { kBlendAlpha, kBlendAdditive, kBlendReplace, kBlendOther };

template <int Kind>
inline uint32_t blend(const State& st, uint32_t s, uint32_t d) {
    if constexpr (Kind == kBlendReplace) {
        return s;
    } else if constexpr (Kind == kBlendAlpha) {
        const uint32_t a = s >> 24;
        if (a == 255) return s;
        // Two channels per 32-bit word, 16 bits apart; lane values stay below 65408.
        const uint32_t ia = 255 - a;
        uint32_t rb = (s & 0x00FF00FFu) * a + (d & 0x00FF00FFu) * ia + 0x007F007Fu;
        uint32_t ga = ((s >> 8) & 0x00FF00FFu) * a + ((d >> 8) & 0x00FF00FFu) * ia + 0x007F007Fu;
        rb = ((rb + 0x00010001u + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
        ga = ((ga + 0x00010001u + ((ga >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
        return rb | (ga << 8);
    } else if constexpr (Kind == kBlendAdditive) {
        const uint32_t a = s >> 24;
        uint32_t out = 0;
        for (int k = 0; k < 32; k += 8)
            out |= std::min<uint32_t>(mul255((s >> k) & 0xFF, a) + ((d >> k) & 0xFF), 255) << k;
        return out;
    } else {
        return blendGeneric(st, s, d);
    }
}

// Two channels at once: lerp of (c0, c1) by f/256.
inline uint32_t lerpPixel(uint32_t c0, uint32_t c1, uint32_t f) {
    const uint32_t g = 256 - f;
    uint32_t rb = ((c0 & 0x00FF00FFu) * g + (c1 & 0x00FF00FFu) * f + 0x00800080u) >> 8;
    uint32_t ga = (((c0 >> 8) & 0x00FF00FFu) * g + ((c1 >> 8) & 0x00FF00FFu) * f + 0x00800080u) >> 8;
    return (rb & 0x00FF00FFu) | ((ga & 0x00FF00FFu) << 8);
}

// su, sv in 1/256 texel units, texel centres at +128.
template <bool Linear>
__attribute__((always_inline)) inline uint32_t sampleQ(const State& st, int64_t su, int64_t sv) {
    const Texture& t = st.texture;
    if constexpr (!Linear) {
        int x = addressIndex(su >> 8, t.width, st.addressU);
        int y = addressIndex(sv >> 8, t.height, st.addressV);
        return texel(t, x, y);
    }
    su -= 128;
    sv -= 128;
    const uint32_t fx = uint32_t(su & 255), fy = uint32_t(sv & 255);
    const int64_t ix = su >> 8, iy = sv >> 8;
    const int x0 = addressIndex(ix, t.width, st.addressU);
    const int y0 = addressIndex(iy, t.height, st.addressV);
    const uint32_t* r0 = y0 >= 0 ? t.pixels + size_t(y0) * t.stride : nullptr;
    if ((fx | fy) == 0) return r0 && x0 >= 0 ? r0[x0] : 0;
    const int x1 = addressIndex(ix + 1, t.width, st.addressU);
    const int y1 = addressIndex(iy + 1, t.height, st.addressV);
    const uint32_t* r1 = y1 >= 0 ? t.pixels + size_t(y1) * t.stride : nullptr;
    uint32_t c00 = 0, c10 = 0, c01 = 0, c11 = 0;
    if (r0) {
        if (x0 >= 0) c00 = r0[x0];
        if (x1 >= 0) c10 = r0[x1];
    }
    if (r1) {
        if (x0 >= 0) c01 = r1[x0];
        if (x1 >= 0) c11 = r1[x1];
    }
    return lerpPixel(lerpPixel(c00, c10, fx), lerpPixel(c01, c11, fx), fy);
}

template <bool Linear>
__attribute__((always_inline)) inline uint32_t sampleT(const State& st, double u, double v) {
    return sampleQ<Linear>(st, quantise(u, st.texture.width), quantise(v, st.texture.height));
}

inline uint32_t sampleAt(const State& st, double u, double v) {
    return st.filter == kFilterLinear ? sampleT<true>(st, u, v) : sampleT<false>(st, u, v);
}

struct ScreenVert {
    int64_t X, Y;   // 28.4 window position
    double q;       // 1/w
    double key;     // depth key 1/eyeZ
    double u, v, c[4];
};

inline int64_t floorDiv16(int64_t v) { return v >= 0 ? v / 16 : -((-v + 15) / 16); }
// Floor and ceiling of a / b for b > 0.
inline int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
inline int64_t ceilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

enum { kAttrU, kAttrV, kAttrR, kAttrG, kAttrB, kAttrA, kAttrQ, kAttrKey, kAttrCount };

// Everything the pixel loop needs about one triangle.
struct Setup {
    int64_t ax[3], ay[3], dx[3], dy[3], bias[3];
    int64_t i0, i1, j0, j1;
    double inv;
    double A[3][kAttrCount];
    double stepX[kAttrCount];
    uint32_t constRGBA;
    float keyConst;
};

// Texture coordinates of the affine path, stepped in fixed point: 1/256
// texel units with 16 more fractional bits.
inline int64_t fixedCoord(double t, int size) {
    double s = t * size * 256.0 + 0.5;
    if (!(s > -1e9)) s = -1e9;
    if (s > 1e9) s = 1e9;
    return roundNearest(s * 65536.0);
}

inline int64_t fixedStep(double dt, int size) {
    double s = dt * size * 256.0 * 65536.0;
    if (!(s > -1e15)) s = -1e15;
    if (s > 1e15) s = 1e15;
    return roundNearest(s);
}

// The covered columns of a triangle's rows. On row j edge k covers the
// columns i with E_k(i) = E_k(i0) - 16 dy_k (i - i0) + bias_k >= 0, and
// E_k(i0) grows by 16 dx_k from row to row. The plain form divides on every
// row; the stepped form keeps each floor((E_k(i0) + bias_k) / |16 dy_k|) as
// quotient and remainder and adds the per-row change: the same columns.
class RowSpans {
public:
    // Always in line, as next() is: a call from a caller's AVX code into
    // code built without it would stall on the registers' upper halves.
    __attribute__((always_inline)) RowSpans(const Setup& s, bool divide) : divide_(divide), i0_(s.i0), i1_(s.i1) {
        const int64_t py = s.j0 * 16 + 8, px0 = s.i0 * 16 + 8;
        for (int k = 0; k < 3; ++k) {
            E_[k] = s.dx[k] * (py - s.ay[k]) - s.dy[k] * (px0 - s.ax[k]);
            bias_[k] = s.bias[k];
            step_[k] = s.dy[k] * 16;
            dE_[k] = s.dx[k] * 16;
            div_[k] = s.dy[k] < 0 ? -s.dy[k] * 16 : s.dy[k] * 16;
            if (divide || div_[k] == 0) continue;
            const int64_t e = E_[k] + bias_[k], d = dE_[k];
            q_[k] = floorDiv(e, div_[k]);
            r_[k] = e - q_[k] * div_[k];
            dq_[k] = floorDiv(d, div_[k]);
            dr_[k] = d - dq_[k] * div_[k];
        }
    }

    // The columns [lo, hi] of the current row (false: none) and the edge
    // values at its first pixel; then moves to the next row. Worked out in
    // locals and stored at the end: the outputs could alias the members.
    __attribute__((always_inline)) bool next(int64_t& lo, int64_t& hi, int64_t E[3]) {
        int64_t l = i0_, h = i1_;
        for (int k = 0; k < 3; ++k) {
            const int64_t e = E_[k] + bias_[k], step = step_[k];
            if (step == 0) {
                if (e < 0) h = l - 1;
            } else if (divide_) {
                if (step > 0) h = std::min(h, i0_ + floorDiv(e, step));
                else l = std::max(l, i0_ + ceilDiv(-e, -step));
            } else {
                if (step > 0) h = std::min(h, i0_ + q_[k]);
                else l = std::max(l, i0_ - q_[k]);
            }
        }
        const bool any = l <= h;
        int64_t at[3];
        for (int k = 0; k < 3; ++k) {
            at[k] = E_[k] - step_[k] * (l - i0_);
            E_[k] += dE_[k];
            if (divide_ || div_[k] == 0) continue;
            q_[k] += dq_[k];
            r_[k] += dr_[k];
            // The carry without a branch: it follows no pattern.
            const bool carry = r_[k] >= div_[k];
            r_[k] -= carry ? div_[k] : 0;
            q_[k] += carry;
        }
        lo = l;
        hi = h;
        if (any)
            for (int k = 0; k < 3; ++k) E[k] = at[k];
        return any;
    }

#if RKDRAW_SPANS
    // Whether rows8() holds for `count` rows: its quotients come from
    // doubles (the dividends well below 2^53), its products from 32-bit
    // lanes (steps below 2^31).
    bool batches(int64_t count) const {
        for (int k = 0; k < 3; ++k)
            if (div_[k] >= int64_t(1) << 31 || div_[k] > (int64_t(1) << 40) / (count + 9)) return false;
        return true;
    }

    // (R + r) d for r = 0 .. 7.
    static RKDRAW_AVX512BW __attribute__((always_inline)) __m512i times(int64_t R, int64_t d) {
        return _mm512_add_epi64(_mm512_set1_epi64(R * d),
                                _mm512_mullo_epi64(_mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7), _mm512_set1_epi64(d)));
    }

    // What next() gives for the eight rows from row R >= 0 on (R rows after
    // the first, no row taken with next()), the stepped form only, where
    // batches() holds: their columns lo and hi and edge values E at lo, a
    // bit per row with columns. Row R's quotient and remainder are those of
    // R steps: q + R dq plus the carries, floor((rem + R dr) / div), found
    // by a multiply with the reciprocal and put right by one where it is
    // off. No row waits on another; in line, what does not depend on R
    // leaves the caller's loop.
    RKDRAW_AVX512BW __attribute__((always_inline)) unsigned rows8(int64_t R, __m512i& lo, __m512i& hi,
                                                                  __m512i E[3]) const {
        const __m512i i0 = _mm512_set1_epi64(i0_), zero = _mm512_setzero_si512(), one = _mm512_set1_epi64(1);
        __m512i l = i0, h = _mm512_set1_epi64(i1_);
        __mmask8 none = 0;
        for (int k = 0; k < 3; ++k) {
            E[k] = _mm512_add_epi64(_mm512_set1_epi64(E_[k]), times(R, dE_[k]));
            if (step_[k] == 0) {
                none |= _mm512_cmplt_epi64_mask(_mm512_add_epi64(E[k], _mm512_set1_epi64(bias_[k])), zero);
                continue;
            }
            // x >= 0 and div below 2^31: the products of 32-bit lanes. The
            // masked forms here and below: GCC 12 warns of the others'
            // undefined lanes.
            const __m512i div = _mm512_set1_epi64(div_[k]);
            const __m512i x = _mm512_add_epi64(_mm512_set1_epi64(r_[k]), times(R, dr_[k]));
            const __m512d reciprocal = _mm512_set1_pd(1.0 / double(div_[k]));
            __m512i c = _mm512_cvttpd_epi64(_mm512_mul_pd(_mm512_cvtepi64_pd(x), reciprocal));
            const __m512i rem = _mm512_sub_epi64(x, _mm512_maskz_mul_epu32(0xFF, c, div));
            c = _mm512_mask_sub_epi64(c, _mm512_cmplt_epi64_mask(rem, zero), c, one);
            c = _mm512_mask_add_epi64(c, _mm512_cmpge_epi64_mask(rem, div), c, one);
            const __m512i q = _mm512_add_epi64(_mm512_add_epi64(_mm512_set1_epi64(q_[k]), times(R, dq_[k])), c);
            if (step_[k] > 0) h = _mm512_maskz_min_epi64(0xFF, h, _mm512_add_epi64(i0, q));
            else l = _mm512_maskz_max_epi64(0xFF, l, _mm512_sub_epi64(i0, q));
        }
        // Columns from i0 times steps below 2^31: 32-bit signed products.
        const __m512i first = _mm512_sub_epi64(l, i0);
        for (int k = 0; k < 3; ++k)
            E[k] = _mm512_sub_epi64(E[k], _mm512_maskz_mul_epi32(0xFF, _mm512_set1_epi64(step_[k]), first));
        lo = l;
        hi = h;
        return unsigned(_mm512_cmple_epi64_mask(l, h) & ~none);
    }
#endif

private:
    const bool divide_;
    const int64_t i0_, i1_;
    int64_t E_[3], bias_[3], step_[3], dE_[3], div_[3], q_[3] = {}, r_[3] = {}, dq_[3] = {}, dr_[3] = {};
};

constexpr int kChunk = 128;

#if RKDRAW_SPANS

// The span kernels' width for st: 4 (narrow), else 8 or 16 as the
// processor has them and noWider allows.
inline int spanLanes(const State& st) { return span::lanes(st.narrow ? 4 : st.noWider ? 8 : 16); }

// Texels of one texture row, nearest: n pixels from SU (1/256 texel
// units with 16 more bits) stepped by dSU, on texture row `trow` (null: the
// border, all 0).
void nearestRow(const State& st, const uint32_t* trow, int64_t SU, int64_t dSU, int n, uint32_t* out) {
    const Texture& t = st.texture;
    if (!trow) {
        std::fill_n(out, n, 0u);
        return;
    }
    const int64_t first = SU >> 24, last = (SU + dSU * (n - 1)) >> 24;
    if (uint64_t(first) < uint64_t(t.width) && uint64_t(last) < uint64_t(t.width)) {
        // The whole span lies inside the texture row.
        if (dSU == int64_t(1) << 24) {
            std::memcpy(out, trow + first, size_t(n) * 4);
            return;
        }
        for (int k = 0; k < n; ++k, SU += dSU) out[k] = trow[SU >> 24];
        return;
    }
    for (int k = 0; k < n; ++k, SU += dSU) {
        const int x = addressIndex(SU >> 24, t.width, st.addressU);
        out[k] = x < 0 ? 0 : trow[x];
    }
}

// The same for bilinear filtering; n a multiple of 4 (the texels past the
// span are computed and ignored).
void linearRow(const State& st, int64_t SV, int64_t SU, int64_t dSU, int n, uint32_t* out) {
    const Texture& t = st.texture;
    const int64_t sv = (SV >> 16) - 128;
    const uint32_t fy = uint32_t(sv & 255);
    const int y0 = addressIndex(sv >> 8, t.height, st.addressV);
    const uint32_t* r0 = y0 >= 0 ? t.pixels + size_t(y0) * t.stride : nullptr;
    if (fy == 0 && ((SU >> 16) & 255) == 128 && (dSU & 0xFFFFFF) == 0) {
        // Every pixel on a texel centre (a whole number of texels a step):
        // weights of 0 give the first texel, the nearest one.
        nearestRow(st, r0, SU, dSU, n, out);
        return;
    }
    const int y1 = addressIndex((sv >> 8) + 1, t.height, st.addressV);
    const uint32_t* r1 = y1 >= 0 ? t.pixels + size_t(y1) * t.stride : nullptr;
    alignas(16) uint32_t c00[kChunk], c10[kChunk], c01[kChunk], c11[kChunk], fx[kChunk];
    const int64_t first = (SU >> 16) - 128, last = ((SU + dSU * (n - 1)) >> 16) - 128;
    const int64_t lo = std::min(first, last) >> 8, hi = std::max(first, last) >> 8;
    const bool inside = r0 && r1 && lo >= 0 && hi + 1 < t.width;
    for (int k = 0; k < n; ++k, SU += dSU) {
        const int64_t su = (SU >> 16) - 128, ix = su >> 8;
        fx[k] = uint32_t(su & 255);
        if (inside) {
            c00[k] = r0[ix];
            c10[k] = r0[ix + 1];
            c01[k] = r1[ix];
            c11[k] = r1[ix + 1];
            continue;
        }
        const int x0 = addressIndex(ix, t.width, st.addressU), x1 = addressIndex(ix + 1, t.width, st.addressU);
        c00[k] = r0 && x0 >= 0 ? r0[x0] : 0;
        c10[k] = r0 && x1 >= 0 ? r0[x1] : 0;
        c01[k] = r1 && x0 >= 0 ? r1[x0] : 0;
        c11[k] = r1 && x1 >= 0 ? r1[x1] : 0;
    }
    span::bilinear(out, c00, c10, c01, c11, fx, fy, n);
}

// Texels of n pixels from (SU, SV) stepped by (dSU, dSV), in the units of
// nearestRow: read straight from the texture where all of them lie inside
// it (the span is straight, so its ends tell), else through the address
// modes. The texels of sampleQ.
template <bool Linear>
void sampleSpan(const State& st, int64_t SU, int64_t SV, int64_t dSU, int64_t dSV, int n, uint32_t* out) {
    const Texture& t = st.texture;
    const int64_t eu = SU + dSU * (n - 1), ev = SV + dSV * (n - 1);
    if constexpr (!Linear) {
        if (uint64_t(SU >> 24) < uint64_t(t.width) && uint64_t(eu >> 24) < uint64_t(t.width) &&
            uint64_t(SV >> 24) < uint64_t(t.height) && uint64_t(ev >> 24) < uint64_t(t.height)) {
            for (int k = 0; k < n; ++k, SU += dSU, SV += dSV) out[k] = t.pixels[size_t(SV >> 24) * t.stride + (SU >> 24)];
            return;
        }
    } else {
        // Texel columns and rows ix, ix + 1 and iy, iy + 1 at both ends.
        auto inside = [](int64_t S, int size) { return uint64_t(((S >> 16) - 128) >> 8) < uint64_t(size - 1); };
        if (inside(SU, t.width) && inside(eu, t.width) && inside(SV, t.height) && inside(ev, t.height)) {
            for (int k = 0; k < n; ++k, SU += dSU, SV += dSV) {
                const int64_t su = (SU >> 16) - 128, sv = (SV >> 16) - 128;
                const uint32_t fx = uint32_t(su & 255), fy = uint32_t(sv & 255);
                const uint32_t* r0 = t.pixels + size_t(sv >> 8) * t.stride + (su >> 8);
                if ((fx | fy) == 0) {
                    out[k] = r0[0];
                    continue;
                }
                const uint32_t* r1 = r0 + t.stride;
                out[k] = lerpPixel(lerpPixel(r0[0], r0[1], fx), lerpPixel(r1[0], r1[1], fx), fy);
            }
            return;
        }
    }
    for (int k = 0; k < n; ++k, SU += dSU, SV += dSV) out[k] = sampleQ<Linear>(st, SU >> 16, SV >> 16);
}

// One row of a triangle of constant colour and depth in spans: the texels
// of up to kChunk pixels, then the colour, then depth and blend four
// pixels at a time. Same pixels as the per-pixel loop of fill().
template <int Op, int Filter>
void triangleRow(const Target& tg, const State& st, const Setup& s, int64_t j, int64_t lo, int64_t hi,
                 int64_t SU, int64_t SV, int64_t dSU, int64_t dSV) {
    uint32_t* crow = tg.color + size_t(j) * tg.colorStride;
    float* zrow = tg.depth ? depthRow(tg, j) : nullptr;
    const bool test = zrow && st.depthTest, write = zrow && st.depthWrite;
    alignas(16) uint32_t src[kChunk];
    if constexpr (Filter == 0) std::fill_n(src, std::min<int64_t>(kChunk, hi - lo + 1), s.constRGBA);
    for (int64_t i = lo; i <= hi; i += kChunk) {
        const int n = int(std::min<int64_t>(kChunk, hi - i + 1));
        if constexpr (Filter != 0) {
            if (dSV == 0) {
                // One texture row: its texels read from it directly.
                if constexpr (Filter == kFilterNearest) {
                    const int y = addressIndex(SV >> 24, st.texture.height, st.addressV);
                    nearestRow(st, y < 0 ? nullptr : st.texture.pixels + size_t(y) * st.texture.stride, SU, dSU, n, src);
                } else {
                    linearRow(st, SV, SU, dSU, (n + 3) & ~3, src);
                }
            } else {
                sampleSpan<Filter == kFilterLinear>(st, SU, SV, dSU, dSV, n, src);
            }
            SU += dSU * n;
            SV += dSV * n;
            if (s.constRGBA != 0xFFFFFFFFu) span::modulate(src, n, s.constRGBA);
        }
        float* z = zrow ? zrow + i : nullptr;
        const int lanes = spanLanes(st);
        if (test && write) span::over<Op, true, true>(crow + i, z, src, n, s.keyConst, lanes);
        else if (test) span::over<Op, true, false>(crow + i, z, src, n, s.keyConst, lanes);
        else if (write) span::over<Op, false, true>(crow + i, z, src, n, s.keyConst, lanes);
        else span::over<Op, false, false>(crow + i, z, src, n, s.keyConst, lanes);
    }
}

// The fixed-point texture coordinates fill() gives the pixel of edge values E.
__attribute__((always_inline)) inline void rowCoords(const Setup& s, const Texture& t, const int64_t E[3], int64_t& SU,
                                                     int64_t& SV) {
    const double l0 = double(E[0]) * s.inv, l1 = double(E[1]) * s.inv, l2 = double(E[2]) * s.inv;
    SU = fixedCoord(l0 * s.A[0][kAttrU] + l1 * s.A[1][kAttrU] + l2 * s.A[2][kAttrU], t.width);
    SV = fixedCoord(l0 * s.A[0][kAttrV] + l1 * s.A[1][kAttrV] + l2 * s.A[2][kAttrV], t.height);
}

// fill()'s row j, columns lo to hi, edge values E at lo.
using RowFill = void (*)(const Target&, const State&, const Setup&, int64_t j, int64_t lo, int64_t hi,
                         const int64_t E[3]);

// Whether the texels of n pixels from (SU, SV) stepped by (dSU, dSV) all
// lie inside t (the span is straight, so its ends tell), their indices
// y stride + x in 32 bits.
__attribute__((always_inline)) inline bool texelsInside(const Texture& t, bool small, int64_t SU, int64_t SV,
                                                        int64_t dSU, int64_t dSV, int n) {
    const int64_t eu = SU + dSU * (n - 1), ev = SV + dSV * (n - 1);
    return small && uint64_t(SU >> 24) < uint64_t(t.width) && uint64_t(eu >> 24) < uint64_t(t.width) &&
           uint64_t(SV >> 24) < uint64_t(t.height) && uint64_t(ev >> 24) < uint64_t(t.height);
}

__attribute__((always_inline)) inline bool smallTexture(const Texture& t) {
    return int64_t(t.height - 1) * t.stride + t.width <= INT32_MAX;
}

// The rows of an affine triangle of one colour and depth, nearest, eight
// pixels a step: a row whose texels all lie inside the texture reads them
// in the kernels' steps (gathered), tinted and blended there; other rows
// go to `other`, fill()'s own. The rows, texels and blends of fill().
template <int Op, bool Test, bool Write>
RKDRAW_AVX2 void texelRowsWide(const Target& tg, const State& st, const Setup& s, RowFill other) {
    const Texture& t = st.texture;
    const int64_t dSU = fixedStep(s.stepX[kAttrU], t.width), dSV = fixedStep(s.stepX[kAttrV], t.height);
    const bool tint = s.constRGBA != 0xFFFFFFFFu, small = smallTexture(t);
    const uint32_t color = s.constRGBA;
    const float key = s.keyConst;
    RowSpans rows(s, false);
    for (int64_t j = s.j0; j <= s.j1; ++j) {
        int64_t E[3] = {0, 0, 0}, lo, hi;
        if (!rows.next(lo, hi, E)) continue;
        int64_t SU, SV;
        rowCoords(s, t, E, SU, SV);
        const int n = int(hi - lo + 1);
        if (!texelsInside(t, small, SU, SV, dSU, dSV, n)) {
            other(tg, st, s, j, lo, hi, E);
            continue;
        }
        uint32_t* const d = tg.color + size_t(j) * tg.colorStride + lo;
        float* const zrow = tg.depth ? depthRow(tg, j) : nullptr;
        float* const z = Test || Write ? zrow + lo : nullptr;
        if (tint) span::wide::overTexels<Op, Test, Write, true>(d, z, t.pixels, t.stride, SU, dSU, SV, dSV, n, key, color);
        else span::wide::overTexels<Op, Test, Write, false>(d, z, t.pixels, t.stride, SU, dSU, SV, dSV, n, key, color);
    }
}

// fixedCoord of eight coordinates: the same operations on each lane.
RKDRAW_AVX512BW inline __m512i fixedCoords(__m512d t, int size) {
    __m512d s = _mm512_add_pd(_mm512_mul_pd(_mm512_mul_pd(t, _mm512_set1_pd(double(size))), _mm512_set1_pd(256.0)),
                              _mm512_set1_pd(0.5));
    // !(s > -1e9) (NaN too) and s > 1e9 clamped.
    s = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(s, _mm512_set1_pd(-1e9), _CMP_GT_OQ), _mm512_set1_pd(-1e9), s);
    s = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(s, _mm512_set1_pd(1e9), _CMP_GT_OQ), s, _mm512_set1_pd(1e9));
    // roundNearest: the negative ones as -trunc(-x + 0.5).
    const __m512d x = _mm512_mul_pd(s, _mm512_set1_pd(65536.0));
    const __mmask8 negative = _mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_LT_OQ);
    const __m512d a = _mm512_mask_sub_pd(x, negative, _mm512_setzero_pd(), x);
    const __m512i r = _mm512_cvttpd_epi64(_mm512_add_pd(a, _mm512_set1_pd(0.5)));
    return _mm512_mask_sub_epi64(r, negative, _mm512_setzero_si512(), r);
}

// Attribute a of eight pixels of barycentric weights l, as rowCoords sums it.
RKDRAW_AVX512BW inline __m512d attribute(const Setup& s, const __m512d l[3], int a) {
    return _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(l[0], _mm512_set1_pd(s.A[0][a])),
                                       _mm512_mul_pd(l[1], _mm512_set1_pd(s.A[1][a]))),
                         _mm512_mul_pd(l[2], _mm512_set1_pd(s.A[2][a])));
}

// Eight rows of a triangle from row j0 on: those with columns (any), their
// columns, edge values at lo and texture coordinates (rowCoords).
struct RowBatch {
    alignas(64) int64_t E[3][8], lo[8], hi[8], SU[8], SV[8];
    unsigned any;
};

RKDRAW_AVX512BW __attribute__((always_inline)) inline void rowBatch(const RowSpans& rows, const Setup& s,
                                                                     const Texture& t, int64_t j0, RowBatch& b) {
    __m512i lo, hi, e[3];
    b.any = rows.rows8(j0 - s.j0, lo, hi, e);
    if (s.j1 - j0 < 7) b.any &= (1u << (s.j1 - j0 + 1)) - 1;
    _mm512_store_si512(b.lo, lo);
    _mm512_store_si512(b.hi, hi);
    __m512d l[3];
    for (int k = 0; k < 3; ++k) {
        _mm512_store_si512(b.E[k], e[k]);
        l[k] = _mm512_mul_pd(_mm512_cvtepi64_pd(e[k]), _mm512_set1_pd(s.inv));
    }
    _mm512_store_si512(b.SU, fixedCoords(attribute(s, l, kAttrU), t.width));
    _mm512_store_si512(b.SV, fixedCoords(attribute(s, l, kAttrV), t.height));
}

// texelRowsWide sixteen pixels a step (a 1:1 texture row read straight),
// the rows in RowBatches, each worked out before the rows ahead of it are
// drawn: the drawing's branches do not hold it up. False: the triangle is
// too tall for RowSpans::rows8(), nothing drawn.
template <int Op, bool Test, bool Write>
RKDRAW_AVX512BW bool texelRowsWider(const Target& tg, const State& st, const Setup& s, RowFill other) {
    const Texture& t = st.texture;
    const int64_t dSU = fixedStep(s.stepX[kAttrU], t.width), dSV = fixedStep(s.stepX[kAttrV], t.height);
    const bool tint = s.constRGBA != 0xFFFFFFFFu, small = smallTexture(t);
    const bool straight = dSV == 0 && dSU == int64_t(1) << 24;
    const uint32_t color = s.constRGBA;
    const float key = s.keyConst;
    const span::wider::TexelSteps steps = span::wider::texelSteps(dSU, dSV);
    // Textures of at most 127 texels a side: their rows' coordinates in 32 bits.
    const bool little = small && t.width <= 127 && t.height <= 127;
    const span::wider::SmallSteps few = span::wider::smallSteps(dSU, dSV);
    const RowSpans rows(s, false);
    if (!rows.batches(s.j1 - s.j0 + 1)) return false;
    RowBatch batches[2];
    rowBatch(rows, s, t, s.j0, batches[0]);
    for (int64_t j0 = s.j0, at = 0; j0 <= s.j1; j0 += 8, at ^= 1) {
        if (j0 + 8 <= s.j1) rowBatch(rows, s, t, j0 + 8, batches[at ^ 1]);
        const RowBatch& b = batches[at];
        for (unsigned any = b.any; any != 0; any &= any - 1) {
            const int r = __builtin_ctz(any);
            const int64_t j = j0 + r, SU = b.SU[r], SV = b.SV[r];
            const int n = int(b.hi[r] - b.lo[r] + 1);
            if (!texelsInside(t, small, SU, SV, dSU, dSV, n)) {
                const int64_t e[3] = {b.E[0][r], b.E[1][r], b.E[2][r]};
                other(tg, st, s, j, b.lo[r], b.hi[r], e);
                continue;
            }
            uint32_t* const d = tg.color + size_t(j) * tg.colorStride + b.lo[r];
            float* const zrow = tg.depth ? depthRow(tg, j) : nullptr;
            float* const z = Test || Write ? zrow + b.lo[r] : nullptr;
            if (straight) {
                // One texture row, one texel a pixel: the row itself.
                const uint32_t* src = t.pixels + size_t(SV >> 24) * t.stride + (SU >> 24);
                if (tint) span::wider::over<Op, Test, Write, true>(d, z, src, n, key, color);
                else span::wider::over<Op, Test, Write>(d, z, src, n, key);
            } else if (little) {
                if (tint)
                    span::wider::overSmallTexels<Op, Test, Write, true>(d, z, t.pixels, t.stride, SU, SV, few, n, key,
                                                                        color);
                else
                    span::wider::overSmallTexels<Op, Test, Write, false>(d, z, t.pixels, t.stride, SU, SV, few, n, key,
                                                                         color);
            } else if (tint) {
                span::wider::overTexels<Op, Test, Write, true>(d, z, t.pixels, t.stride, SU, SV, steps, n, key, color);
            } else {
                span::wider::overTexels<Op, Test, Write, false>(d, z, t.pixels, t.stride, SU, SV, steps, n, key, color);
            }
        }
    }
    return true;
}

// texelRows at the widest kernels the state allows, 8 or 16 lanes; false
// at 4.
template <int Op>
bool texelRowsAt(const Target& tg, const State& st, const Setup& s, RowFill other) {
    const int lanes = spanLanes(st);
    if (lanes < 8) return false;
    const bool test = tg.depth && st.depthTest, write = tg.depth && st.depthWrite;
    auto run = [&]<bool Test, bool Write>() {
        if (lanes < 16 || !texelRowsWider<Op, Test, Write>(tg, st, s, other))
            texelRowsWide<Op, Test, Write>(tg, st, s, other);
    };
    if (test && write) run.template operator()<true, true>();
    else if (test) run.template operator()<true, false>();
    else if (write) run.template operator()<false, true>();
    else run.template operator()<false, false>();
    return true;
}

#endif  // RKDRAW_SPANS

// Rows of constant colour and depth go through the span kernels.
template <bool Textured, bool ConstColor, bool Persp, bool ConstKey, int Kind, int Filter>
constexpr bool kSpanRows = RKDRAW_SPANS && ConstColor && ConstKey && !Persp && (!Textured || Filter != 0) &&
                           (Kind == kBlendAlpha || Kind == kBlendAdditive || Kind == kBlendReplace);

// fill()'s row j, columns lo to hi, edge values E at lo.
template <bool Textured, bool ConstColor, bool Persp, bool ConstKey, int Kind, int Filter>
__attribute__((always_inline)) inline void fillRow(const Target& tg, const State& st, const Setup& s, int64_t j,
                                                   int64_t lo, int64_t hi, const int64_t E[3]) {
    constexpr bool kFixedUV = Textured && !Persp && Filter != 0;
    constexpr bool kSpans = kSpanRows<Textured, ConstColor, Persp, ConstKey, Kind, Filter>;
    const int64_t dSU = kFixedUV ? fixedStep(s.stepX[kAttrU], st.texture.width) : 0;
    const int64_t dSV = kFixedUV ? fixedStep(s.stepX[kAttrV], st.texture.height) : 0;
    int64_t i = lo;
    double at[kAttrCount];
    {
        const double l0 = double(E[0]) * s.inv, l1 = double(E[1]) * s.inv, l2 = double(E[2]) * s.inv;
        auto attr = [&](int a) { at[a] = l0 * s.A[0][a] + l1 * s.A[1][a] + l2 * s.A[2][a]; };
        if constexpr (Textured) {
            attr(kAttrU);
            attr(kAttrV);
        }
        if constexpr (!ConstColor)
            for (int c = 0; c < 4; ++c) attr(kAttrR + c);
        if constexpr (Persp) attr(kAttrQ);
        if constexpr (!ConstKey) attr(kAttrKey);
    }
    int64_t SU = 0, SV = 0;
    if constexpr (kFixedUV) {
        SU = fixedCoord(at[kAttrU], st.texture.width);
        SV = fixedCoord(at[kAttrV], st.texture.height);
    }
#if RKDRAW_SPANS
    if constexpr (kSpans) {
        // Spans narrower than four pixels gain nothing from the vector loop.
        if (!st.scalar && tg.color && hi - lo >= 3) {
            constexpr int kOp = Kind == kBlendAlpha ? span::kAlpha
                                : Kind == kBlendAdditive ? span::kAdditive : span::kReplace;
            triangleRow<kOp, Textured ? Filter : 0>(tg, st, s, j, lo, hi, SU, SV, dSU, dSV);
            return;
        }
    }
#endif
    uint32_t* crow = tg.color ? tg.color + size_t(j) * tg.colorStride : nullptr;
    float* zrow = tg.depth ? depthRow(tg, j) : nullptr;
    const bool test = zrow && st.depthTest, write = zrow && st.depthWrite;
    for (; i <= hi; ++i) {
        const float key = ConstKey ? s.keyConst : float(at[kAttrKey]);
        if (!(test && key < zrow[i])) {
            const double w = Persp ? 1.0 / at[kAttrQ] : 1.0;
            uint32_t col;
            if constexpr (ConstColor) {
                col = s.constRGBA;
            } else {
                col = 0;
                for (int c = 0; c < 4; ++c) {
                    double ch = at[kAttrR + c] * w + 0.5;
                    col |= uint32_t(ch <= 0 ? 0 : ch >= 255 ? 255 : int(ch)) << (8 * c);
                }
            }
            if constexpr (Textured) {
                uint32_t tx;
                if constexpr (kFixedUV) {
                    tx = sampleQ<Filter == kFilterLinear>(st, SU >> 16, SV >> 16);
                } else {
                    const double tu = at[kAttrU] * w, tv = at[kAttrV] * w;
                    if constexpr (Filter == kFilterNearest) tx = sampleT<false>(st, tu, tv);
                    else if constexpr (Filter == kFilterLinear) tx = sampleT<true>(st, tu, tv);
                    else tx = sampleAt(st, tu, tv);
                }
                col = modulate(col, tx);
            }
            if ((col >> 24) != 0) {
                if (write) zrow[i] = key;
                if (crow) crow[i] = blend<Kind>(st, col, crow[i]);
                else if (tg.fragments) tg.fragments->push_back({int32_t(i), int32_t(j), col, key});
            }
        }
        if constexpr (kFixedUV) {
            SU += dSU;
            SV += dSV;
        } else if constexpr (Textured) {
            at[kAttrU] += s.stepX[kAttrU];
            at[kAttrV] += s.stepX[kAttrV];
        }
        if constexpr (!ConstColor)
            for (int c = 0; c < 4; ++c) at[kAttrR + c] += s.stepX[kAttrR + c];
        if constexpr (Persp) at[kAttrQ] += s.stepX[kAttrQ];
        if constexpr (!ConstKey) at[kAttrKey] += s.stepX[kAttrKey];
    }
}

template <bool Textured, bool ConstColor, bool Persp, bool ConstKey, int Kind, int Filter>
__attribute__((noinline)) void fillRowOut(const Target& tg, const State& st, const Setup& s, int64_t j, int64_t lo,
                                          int64_t hi, const int64_t E[3]) {
    fillRow<Textured, ConstColor, Persp, ConstKey, Kind, Filter>(tg, st, s, j, lo, hi, E);
}

template <bool Textured, bool ConstColor, bool Persp, bool ConstKey, int Kind, int Filter = 0>
void fill(const Target& tg, const State& st, const Setup& s) {
#if RKDRAW_SPANS
    if constexpr (Textured && Filter == kFilterNearest && kSpanRows<Textured, ConstColor, Persp, ConstKey, Kind, Filter>) {
        // Nearest rows in the kernels' steps, the texels read there.
        constexpr int kOp = Kind == kBlendAlpha ? span::kAlpha : Kind == kBlendAdditive ? span::kAdditive : span::kReplace;
        if (!st.scalar && tg.color &&
            texelRowsAt<kOp>(tg, st, s, &fillRowOut<Textured, ConstColor, Persp, ConstKey, Kind, Filter>))
            return;
    }
#endif
    RowSpans rows(s, st.scalar);
    for (int64_t j = s.j0; j <= s.j1; ++j) {
        int64_t E[3] = {0, 0, 0}, lo, hi;
        if (rows.next(lo, hi, E)) fillRow<Textured, ConstColor, Persp, ConstKey, Kind, Filter>(tg, st, s, j, lo, hi, E);
    }
}

template <bool Textured, bool ConstColor, bool Persp, bool ConstKey>
void fillBlend(const Target& tg, const State& st, const Setup& s) {
    if constexpr (Textured) {
        // The common textured cases get a loop per filter.
        if (st.srcBlend == kBlendSrcAlpha && st.dstBlend == kBlendInvSrcAlpha) {
            if (st.filter == kFilterLinear) fill<true, ConstColor, Persp, ConstKey, kBlendAlpha, kFilterLinear>(tg, st, s);
            else fill<true, ConstColor, Persp, ConstKey, kBlendAlpha, kFilterNearest>(tg, st, s);
            return;
        }
    }
    if (st.srcBlend == kBlendSrcAlpha && st.dstBlend == kBlendInvSrcAlpha)
        fill<Textured, ConstColor, Persp, ConstKey, kBlendAlpha>(tg, st, s);
    else if (st.srcBlend == kBlendSrcAlpha && st.dstBlend == kBlendOne)
        fill<Textured, ConstColor, Persp, ConstKey, kBlendAdditive>(tg, st, s);
    else if (st.srcBlend == kBlendOne && st.dstBlend == kBlendZero)
        fill<Textured, ConstColor, Persp, ConstKey, kBlendReplace>(tg, st, s);
    else
        fill<Textured, ConstColor, Persp, ConstKey, kBlendOther>(tg, st, s);
}

template <bool Textured, bool ConstColor>
void fillPersp(const Target& tg, const State& st, const Setup& s, bool persp, bool constKey) {
    if (persp) {
        if (constKey) fillBlend<Textured, ConstColor, true, true>(tg, st, s);
        else fillBlend<Textured, ConstColor, true, false>(tg, st, s);
    } else {
        if (constKey) fillBlend<Textured, ConstColor, false, true>(tg, st, s);
        else fillBlend<Textured, ConstColor, false, false>(tg, st, s);
    }
}

int rasterTriangle(const Target& tg, const State& st, ScreenVert p0, ScreenVert p1, ScreenVert p2,
                   bool constW, bool constKey) {
    int64_t area = (p1.X - p0.X) * (p2.Y - p0.Y) - (p1.Y - p0.Y) * (p2.X - p0.X);
    if (area == 0) return 0;
    // area > 0: clockwise as seen on screen, a back face.
    if (st.cull == kCullBack && area > 0) return 0;
    if (st.cull == kCullFront && area < 0) return 0;
    if (area < 0) {
        std::swap(p1, p2);
        area = -area;
    }
    const ScreenVert* v[3] = {&p0, &p1, &p2};
    Setup s;
    int64_t minX = std::min({p0.X, p1.X, p2.X}), maxX = std::max({p0.X, p1.X, p2.X});
    int64_t minY = std::min({p0.Y, p1.Y, p2.Y}), maxY = std::max({p0.Y, p1.Y, p2.Y});
    s.i0 = std::max<int64_t>(floorDiv16(minX - 8 + 15), 0);
    s.j0 = std::max<int64_t>(floorDiv16(minY - 8 + 15), 0);
    s.i1 = std::min<int64_t>(floorDiv16(maxX - 8), tg.width - 1);
    s.j1 = std::min<int64_t>(floorDiv16(maxY - 8), tg.height - 1);
    if (s.i0 > s.i1 || s.j0 > s.j1) return 0;
    colorRows(tg, s.j0, s.j1);

    // Edge k is opposite vertex k: from v[k+1] to v[k+2]. Pixels on an edge
    // belong to the triangle only when it is a top or a left edge.
    for (int k = 0; k < 3; ++k) {
        const ScreenVert* a = v[(k + 1) % 3];
        const ScreenVert* b = v[(k + 2) % 3];
        s.ax[k] = a->X;
        s.ay[k] = a->Y;
        s.dx[k] = b->X - a->X;
        s.dy[k] = b->Y - a->Y;
        const bool topLeft = s.dy[k] < 0 || (s.dy[k] == 0 && s.dx[k] > 0);
        s.bias[k] = topLeft ? 0 : -1;
    }

    const bool textured = st.texture.pixels != nullptr && st.texture.width > 0 && st.texture.height > 0;
    bool constColor = true;
    for (int c = 0; c < 4; ++c)
        if (p0.c[c] != p1.c[c] || p0.c[c] != p2.c[c]) constColor = false;
    // With varying w the attributes are interpolated divided by w.
    for (int k = 0; k < 3; ++k) {
        const double q = constW ? 1.0 : v[k]->q;
        s.A[k][kAttrU] = v[k]->u * q;
        s.A[k][kAttrV] = v[k]->v * q;
        for (int c = 0; c < 4; ++c) s.A[k][kAttrR + c] = v[k]->c[c] * q;
        s.A[k][kAttrQ] = q;
        s.A[k][kAttrKey] = v[k]->key;
    }
    s.constRGBA = 0;
    if (constColor)
        for (int c = 0; c < 4; ++c)
            s.constRGBA |= uint32_t(std::clamp<long>(roundNearest(p0.c[c]), 0, 255)) << (8 * c);
    s.keyConst = float(p0.key);
    s.inv = 1.0 / double(area);
    const double sx[3] = {double(-s.dy[0] * 16) * s.inv, double(-s.dy[1] * 16) * s.inv,
                          double(-s.dy[2] * 16) * s.inv};
    bool need[kAttrCount];
    need[kAttrU] = need[kAttrV] = textured;
    need[kAttrR] = need[kAttrG] = need[kAttrB] = need[kAttrA] = !constColor;
    need[kAttrQ] = !constW;
    need[kAttrKey] = !constKey;
    for (int a = 0; a < kAttrCount; ++a)
        s.stepX[a] = need[a] ? sx[0] * s.A[0][a] + sx[1] * s.A[1][a] + sx[2] * s.A[2][a] : 0.0;
    const bool persp = !constW;
    if (textured) {
        if (constColor) fillPersp<true, true>(tg, st, s, persp, constKey);
        else fillPersp<true, false>(tg, st, s, persp, constKey);
    } else {
        if (constColor) fillPersp<false, true>(tg, st, s, persp, constKey);
        else fillPersp<false, false>(tg, st, s, persp, constKey);
    }
    return 1;
}

}  // namespace

uint32_t sample(const State& st, float u, float v) {
    const Texture& t = st.texture;
    if (!t.pixels || t.width <= 0 || t.height <= 0) return 0xFFFFFFFFu;
    return sampleAt(st, u, v);
}

int drawTriangle(const Target& tg, const State& st, float nearZ,
                 const Vertex& a, const Vertex& b, const Vertex& c) {
    if (tg.width <= 0 || tg.height <= 0) return 0;
    ClipVert bufA[12], bufB[12];
    bufA[0] = toClip(a);
    bufA[1] = toClip(b);
    bufA[2] = toClip(c);
    int n = 3;
    // A non-finite coordinate has no place on screen: the triangle is dropped
    // (huge finite ones are clipped below, never converted out of range).
    for (int k = 0; k < 3; ++k) {
        const ClipVert& p = bufA[k];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.w) || !std::isfinite(p.ez)) return 0;
    }
    const double nz = nearZ;
    auto run = [&](auto dist) {
        n = clipAgainst(bufA, n, bufB, dist);
        std::copy(bufB, bufB + n, bufA);
    };
    bool inside = true;
    for (int k = 0; k < 3 && inside; ++k) {
        const ClipVert& p = bufA[k];
        inside = p.ez >= nz && p.w >= kMinW && std::fabs(p.x) <= kGuard * p.w &&
                 std::fabs(p.y) <= kGuard * p.w;
    }
    if (!inside) {
        run([&](const ClipVert& p) { return p.ez - nz; });
        if (n >= 3) run([&](const ClipVert& p) { return p.w - kMinW; });
        if (n >= 3) run([&](const ClipVert& p) { return kGuard * p.w - p.x; });
        if (n >= 3) run([&](const ClipVert& p) { return kGuard * p.w + p.x; });
        if (n >= 3) run([&](const ClipVert& p) { return kGuard * p.w - p.y; });
        if (n >= 3) run([&](const ClipVert& p) { return kGuard * p.w + p.y; });
        if (n < 3) return 0;
    }

    bool constW = true, constKey = true;
    for (int k = 1; k < n; ++k) {
        if (bufA[k].w != bufA[0].w) constW = false;
        if (bufA[k].ez != bufA[0].ez) constKey = false;
    }
    ScreenVert sv[12];
    const double hw = 0.5 * tg.width, hh = 0.5 * tg.height;
    for (int k = 0; k < n; ++k) {
        const ClipVert& p = bufA[k];
        double q = 1.0 / p.w;
        double sx = (p.x * q + 1.0) * hw;
        double sy = (1.0 - p.y * q) * hh;
        // Clipping huge coordinates can overflow; such a triangle is dropped.
        if (!(std::fabs(sx) <= kGuard * hw * 2) || !(std::fabs(sy) <= kGuard * hh * 2)) return 0;
        sv[k].X = roundNearest(sx * 16.0);
        sv[k].Y = roundNearest(sy * 16.0);
        sv[k].q = q;
        sv[k].key = double(1.0f / float(p.ez));
        sv[k].u = p.u;
        sv[k].v = p.v;
        for (int ch = 0; ch < 4; ++ch) sv[k].c[ch] = p.c[ch];
    }
    int drawn = 0;
    for (int k = 1; k + 1 < n; ++k) drawn += rasterTriangle(tg, st, sv[0], sv[k], sv[k + 1], constW, constKey);
    return drawn;
}

namespace {

// A screen-aligned rectangle of constant depth and colour, whose texture
// coordinates follow its axes: filled without edge functions. Coverage is
// the same as for its two triangles: left and top edges in, right and
// bottom edges out.
struct Rect {
    int64_t i0, i1, j0, j1;    // covered pixels, inclusive
    double u0, du, v0, dv;      // at the first pixel centre, per pixel
    uint32_t color;
    float key;
};

template <bool Textured, int Kind, int Filter>
void fillRect(const Target& tg, const State& st, const Rect& r) {
    int64_t dSU = 0, dSV = 0, SU0 = 0, SV = 0;
    if constexpr (Textured) {
        dSU = fixedStep(r.du, st.texture.width);
        dSV = fixedStep(r.dv, st.texture.height);
        SU0 = fixedCoord(r.u0, st.texture.width);
        SV = fixedCoord(r.v0, st.texture.height);
    }
    if (tg.color) colorRows(tg, r.j0, r.j1);
    for (int64_t j = r.j0; j <= r.j1; ++j) {
        uint32_t* crow = tg.color ? tg.color + size_t(j) * tg.colorStride : nullptr;
        float* zrow = tg.depth ? depthRow(tg, j) : nullptr;
        const bool test = zrow && st.depthTest, write = zrow && st.depthWrite;
        int64_t SU = SU0;
        for (int64_t i = r.i0; i <= r.i1; ++i) {
            uint32_t col = r.color;
            if constexpr (Textured) {
                col = modulate(col, sampleQ<Filter == kFilterLinear>(st, SU >> 16, SV >> 16));
                SU += dSU;
            }
            if (test && r.key < zrow[i]) continue;
            if ((col >> 24) == 0) continue;
            if (write) zrow[i] = r.key;
            if (crow) crow[i] = blend<Kind>(st, col, crow[i]);
            else if (tg.fragments) tg.fragments->push_back({int32_t(i), int32_t(j), col, r.key});
        }
        if constexpr (Textured) SV += dSV;
    }
}

#if RKDRAW_SPANS

// One row of a rectangle in spans, columns i0 to i1 of row j: the texels
// of up to kChunk pixels from SU0 stepped by dSU on the texture row of SV
// (Filter 0: the colour alone, held in src), then the colour, then depth
// and blend `Lanes` pixels at a time (4: as spanLanes says). Sixteen at
// a time, a tint is applied in the blend's step and 1:1 rows read their
// texels from the texture tinted or not. Same pixels as fillRect's row.
template <int Op, int Filter, bool Test, bool Write, int Lanes>
struct RectRows {
    const Target& tg;
    const State& st;
    const uint32_t color;
    const float key;
    const bool tint;
    alignas(16) uint32_t src[kChunk];

    RectRows(const Target& target, const State& state, uint32_t c, float k, int64_t width)
        : tg(target), st(state), color(c), key(k), tint(c != 0xFFFFFFFFu) {
        if constexpr (Filter == 0) std::fill_n(src, std::min<int64_t>(kChunk, width), c);
    }

    // n texels from `first` of texture row trow are the source (tinted,
    // sixteen at a time), one per pixel.
    bool oneToOne(const uint32_t* trow, int64_t first, int64_t n, int64_t dSU) const {
        return (!tint || Lanes == 16) && trow && dSU == int64_t(1) << 24 && first >= 0 && first + n <= st.texture.width;
    }

    __attribute__((always_inline)) void row(int64_t j, int64_t i0, int64_t i1, int64_t SU0, int64_t dSU, int64_t SV) {
        uint32_t* crow = tg.color + size_t(j) * tg.colorStride;
        const uint32_t* trow = nullptr;
        [[maybe_unused]] int y = -1;
        if constexpr (Filter == kFilterNearest) {
            y = addressIndex(SV >> 24, st.texture.height, st.addressV);
            trow = y < 0 ? nullptr : st.texture.pixels + size_t(y) * st.texture.stride;
        }
        float* zrow = nullptr;
        if constexpr (Test || Write) {
            zrow = tg.depth + size_t(j) * tg.depthStride;
            // A row of marked columns is written first: it holds no one depth.
            if (tg.depthPending && tg.depthPending[j] == kDepthSpansHeld) depthRow(tg, j);
        }
        const bool depthHeld = (Test || Write) && tg.depthPending && tg.depthPending[j] >= 0;
        const bool colorHeld = anyColorHeld(tg) && tg.colorHeld[j];
        int64_t start = i0;  // pixels before it are drawn
        if (depthHeld || colorHeld) {
            // The row holds one depth or one colour it has not written. An
            // opaque 1:1 run from the row's start that passes the test is
            // copied first: the colour is then written only past it, and a
            // depth row it covers whole holds the quad's key; otherwise the
            // rows are written, the run's part with its depths. A colour row
            // it covers whole, from a texture row known opaque, is not
            // copied but holds those texels instead of its colour.
            const float held = depthHeld ? tg.depthPending[j] : 0.0f;
            const int64_t n = i1 - i0 + 1;
            int64_t done = 0;
            bool holds = false;
            if constexpr (Filter == kFilterNearest && Op != span::kAdditive) {
                const int64_t first = SU0 >> 24;
                const bool passes =
                    (!Test && !Write) || (depthHeld && (!Test || !(key < held)) && (!Write || key >= 0));
                const bool whole = (depthHeld && n == tg.depthWidth) || (colorHeld && n == tg.width);
                if (i0 == 0 && whole && passes && !tint && oneToOne(trow, first, n, dSU) && trow[first] >> 24 == 255) {
                    holds = colorHeld && n == tg.width && tg.colorFrom && st.texture.opaqueRows &&
                            st.texture.owner && (!*tg.heldOwner || *tg.heldOwner == st.texture.owner) &&
                            opaqueRow(st.texture, y);
                    if (holds) {
                        tg.colorFrom[j] = trow + first;
                        *tg.heldOwner = st.texture.owner;
                        done = n;
                    } else {
                        done = span::copyOpaqueIn<Lanes, false, false>(crow, nullptr, trow + first, int(n), key);
                    }
                }
            }
            if (depthHeld) {
                if (done == n && n == tg.depthWidth && key != kDepthSpansHeld) {
                    if (Write) tg.depthPending[j] = key;
                } else {
                    fillDepths(zrow, size_t(done), Write ? key : held);
                    fillDepths(zrow + done, size_t(tg.depthWidth - done), held);
                    tg.depthPending[j] = -1.0f;
                }
            }
            if (colorHeld && !holds) writeHeldColorPart(tg, j, done);
            start += done;
        }
        int64_t SU = SU0 + dSU * (start - i0);
        for (int64_t i = start; i <= i1; i += kChunk) {
            const int n = int(std::min<int64_t>(kChunk, i1 - i + 1));
            const uint32_t* sp = src;
            int done = 0;
            if constexpr (Filter == kFilterNearest) {
                const int64_t first = SU >> 24;
                if (oneToOne(trow, first, n, dSU)) {
                    // 1:1 inside the texture row: the texels are the source;
                    // a run of opaque ones that pass the depth test is a
                    // copy (the sixteen-pixel steps copy them as cheaply).
                    sp = trow + first;
                    if (Lanes != 16 && Op != span::kAdditive && sp[0] >> 24 == 255)
                        done = span::copyOpaqueIn<Lanes, Test, Write>(crow + i, zrow ? zrow + i : nullptr, sp, n, key);
                }
            }
            const int m = n - done;
            const int64_t SUm = SU + dSU * done;
            SU += dSU * n;
            if (m == 0) continue;
            if constexpr (Filter != 0) {
                if (sp == src) {
                    if constexpr (Filter == kFilterNearest) nearestRow(st, trow, SUm, dSU, m, src);
                    else linearRow(st, SV, SUm, dSU, (m + 3) & ~3, src);
                    if (tint && Lanes != 16) span::modulate(src, m, color);
                }
            }
            uint32_t* const d = crow + i + done;
            float* const z = zrow ? zrow + i + done : nullptr;
            const uint32_t* const s = sp + (sp == src ? 0 : done);
            if constexpr (Lanes == 16) {
                if (tint && Filter != 0) span::wider::over<Op, Test, Write, true>(d, z, s, m, key, color);
                else span::wider::over<Op, Test, Write>(d, z, s, m, key);
            } else if constexpr (Lanes == 8) {
                span::wide::over<Op, Test, Write>(d, z, s, m, key);
            } else {
                span::over<Op, Test, Write>(d, z, s, m, key, spanLanes(st));
            }
        }
    }
};

// The cache lines of n four-byte pixels from p, asked for ahead of use.
inline void prefetchRow(const void* p, int64_t n) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(63);
    const uintptr_t last = reinterpret_cast<uintptr_t>(p) + uintptr_t(4 * n - 1);
    for (uintptr_t line = first; line <= last; line += 64) _mm_prefetch(reinterpret_cast<const char*>(line), _MM_HINT_T0);
}

// One row of oneToOneRows: n texels s over d (depths z), tinted by
// r.color (sixteen at a time only). Mark: the depths marked in `marks`
// from column `col` on instead.
// ClearOrOpaque: the texels, untinted, each clear or opaque (alpha blends only).
template <int Op, bool Test, bool Write, int Lanes, bool Mark = false>
__attribute__((always_inline)) inline void oneToOneRow(uint32_t* d, float* z, const uint32_t* s, int n, const Rect& r,
                                                       bool clearOrOpaque, uint64_t* marks = nullptr, int col = 0) {
    if constexpr (Lanes == 16 && Op == span::kAlpha) {
        if (clearOrOpaque) {
            span::wider::overClearOrOpaque<Test, Write, Mark>(d, z, s, n, r.key, marks, col);
            return;
        }
    }
    if constexpr (Lanes == 16) {
        if (r.color != 0xFFFFFFFFu) span::wider::over<Op, Test, Write, true, Mark>(d, z, s, n, r.key, r.color, marks, col);
        else span::wider::over<Op, Test, Write, false, Mark>(d, z, s, n, r.key, 0xFFFFFFFFu, marks, col);
    } else {
        span::wide::over<Op, Test, Write, Mark>(d, z, s, n, r.key, marks, col);
    }
}

// oneToOneRows' rows for an untinted alpha blend that marks its depths
// (written, not tested) from a texture whose rows are classed: N the
// span's width when one of the unrolled ones (0: another), what stays the
// same from row to row worked out once, each row's depth read once. Each
// row's kernels are oneToOneRows', in line (flatten) whatever the level.
// The rows are drawn by an inner loop that calls nothing, its constants
// kept in registers; it stops at a row whose texel row's kind is not yet
// noted or whose marks are not yet started, which the outer loop does
// (calls), the row then drawn by the inner loop again.
template <int N>
RKDRAW_AVX512BW __attribute__((noinline, flatten)) void markedAlphaRows(const Target& tg, const Texture& t,
                                                                         const Rect& r, int64_t first, int64_t SV,
                                                                         int64_t dSV) {
    const int n = N > 0 ? N : int(r.i1 - r.i0 + 1);
    const int col = int(r.i0);
    const float key = r.key;
    const size_t colorStride = size_t(tg.colorStride), texelStride = size_t(t.stride);
    const uint32_t* const texels = t.pixels + first;
    const int64_t j1 = r.j1;
    int64_t j = r.j0;
    uint32_t* d = tg.color + size_t(j) * colorStride + r.i0;
    while (j <= j1) {
        const __m512 kv = _mm512_set1_ps(key);
        for (; j <= j1; ++j, SV += dSV, d += colorStride) {
            const int y = int(SV >> 24);
            const uint8_t kind = t.opaqueRows[y];
            if (kind == kRowClear) continue;
            uint64_t* marks;
            if (kind == kRowUnknown || !marksReady(tg, j, key, marks)) break;
            const uint32_t* const s = texels + size_t(y) * texelStride;
            if (kind == kRowBlended) {
                if (marks) span::wider::overRow<true, false, true, true>(d, nullptr, s, n, kv, marks, col);
                else span::wider::overRow<true, false, false, false>(d, nullptr, s, n, kv, nullptr, col);
            } else if (marks) {
                span::wider::overRow<false, false, true, true>(d, nullptr, s, n, kv, marks, col);
            } else {
                span::wider::overRow<false, false, false, false>(d, nullptr, s, n, kv, nullptr, col);
            }
        }
        if (j > j1) break;
        // Row j's kind noted and, unless clear, its marks started.
        if (rowKind(t, int(SV >> 24)) != kRowClear) marksUnlessHeld(tg, j, key);
    }
}

// Whether oneToOneRows may draw the rows of r, its texels aside: tinted
// only sixteen pixels at a time, and no row spanning a held depth or
// colour row from end to end (RectRows may keep those held).
template <bool Test, bool Write, int Lanes>
__attribute__((always_inline)) inline bool oneToOneTarget(const Target& tg, const Rect& r) {
    const int64_t n = r.i1 - r.i0 + 1;
    if (r.color != 0xFFFFFFFFu && Lanes != 16) return false;
    if ((Test || Write) && tg.depthPending && r.i0 == 0 && n == tg.depthWidth) return false;
    return !(anyColorHeld(tg) && r.i0 == 0 && n == tg.width);
}

// Whether oneToOneRows looks at what the texture rows of r are (untinted
// alpha blends sixteen pixels at a time, from a texture whose rows are
// classed): it then draws nothing of a clear one.
template <int Op, int Lanes>
__attribute__((always_inline)) inline bool rowKindsRead(const Texture& t, const Rect& r) {
    return Op == span::kAlpha && Lanes == 16 && r.color == 0xFFFFFFFFu && t.opaqueRows &&
           clearOrOpaqueRows.load(std::memory_order_relaxed);
}

// The rows of r (nearest, from SU0 and SV stepped by dSU and dSV) when
// every pixel reads its own texel one to one from inside the texture, as
// sprites drawn upright and unscaled do: each row one span of the eight-
// or sixteen-pixel kernels (tinted, sixteen at a time), without RectRows'
// per-chunk choices. The texels and blends of RectRows. False, and nothing
// drawn, for other rectangles and for rows that span a held depth row
// (RectRows may keep those held).
template <int Op, bool Test, bool Write, int Lanes>
__attribute__((always_inline)) inline bool oneToOneRows(const Target& tg, const State& st, const Rect& r,
                                                        int64_t SU0, int64_t dSU, int64_t SV, int64_t dSV) {
    const Texture& t = st.texture;
    const int64_t n = r.i1 - r.i0 + 1, first = SU0 >> 24;
    if (dSU != int64_t(1) << 24 || first < 0 || first + n > t.width || !oneToOneTarget<Test, Write, Lanes>(tg, r))
        return false;
    // v moves one way: the first and last rows bound the others.
    const int64_t y0 = SV >> 24, y1 = (SV + dSV * (r.j1 - r.j0)) >> 24;
    if (uint64_t(y0) >= uint64_t(t.height) || uint64_t(y1) >= uint64_t(t.height)) return false;
    if (anyColorHeld(tg)) writeHeldColorRange(tg, r.j0, r.j1);
    // The target rows a few ahead are asked for while these blend: a small
    // sprite's rows are too short for the processor to see them coming.
    constexpr int64_t kAhead = 6;
    const auto fetch = [&](int64_t j) {
        if (j > r.j1) return;
        prefetchRow(tg.color + size_t(j) * tg.colorStride + r.i0, n);
        if constexpr (Test || Write)
            if (Test || !tg.markDepths) prefetchRow(tg.depth + size_t(j) * tg.depthStride + r.i0, n);
    };
    for (int64_t j = r.j0; j < r.j0 + kAhead; ++j) fetch(j);
    // Untinted alpha blends look at what each texel row is: a clear one
    // draws nothing, one of clear and opaque texels copies.
    const bool kinds = rowKindsRead<Op, Lanes>(t, r);
    if constexpr (Op == span::kAlpha && Lanes == 16 && !Test && Write) {
        if (kinds && tg.markDepths && tg.depthPending && markedRowsLoop.load(std::memory_order_relaxed)) {
            switch (n) {
            case 16: markedAlphaRows<16>(tg, t, r, first, SV, dSV); break;
            case 32: markedAlphaRows<32>(tg, t, r, first, SV, dSV); break;
            case 48: markedAlphaRows<48>(tg, t, r, first, SV, dSV); break;
            case 64: markedAlphaRows<64>(tg, t, r, first, SV, dSV); break;
            default: markedAlphaRows<0>(tg, t, r, first, SV, dSV); break;
            }
            return true;
        }
    }
    for (int64_t j = r.j0; j <= r.j1; ++j, SV += dSV) {
        fetch(j + kAhead);
        uint32_t* const d = tg.color + size_t(j) * tg.colorStride + r.i0;
        const int y = int(SV >> 24);
        const uint32_t* const s = t.pixels + size_t(y) * t.stride + first;
        const uint8_t kind = kinds ? rowKind(t, y) : uint8_t(kRowBlended);
        if (kind == kRowClear) continue;
        const bool copies = kind != kRowBlended;
        if constexpr (Test || Write) {
            if (heldAtKey(tg.depthPending, j, r.key)) {
                oneToOneRow<Op, false, false, Lanes>(d, nullptr, s, int(n), r, copies);
                continue;
            }
        }
        if constexpr (!Test && Write) {
            // Untested depths are marked, written when a draw reads the row.
            if (tg.markDepths) {
                oneToOneRow<Op, false, true, Lanes, true>(d, nullptr, s, int(n), r, copies, markedRow(tg, j, r.key),
                                                          int(r.i0));
                continue;
            }
        }
        float* const z = Test || Write ? depthRow(tg, j) + r.i0 : nullptr;
        oneToOneRow<Op, Test, Write, Lanes>(d, z, s, int(n), r, copies);
    }
    return true;
}

// Texel k of each of `rows` rows from `pixels` (`stride` apart, width
// texels) at column columns[k] (< 0: the border, 0) for k = 0 .. n - 1,
// into the rows of out (n apart); rows whose kind (kinds, or null) is
// clear are left out. Sixteen at a time, up to 64 columns' indices held,
// the texels picked from one or two registers where the row fits them.
RKDRAW_AVX512BW void pickTexelRowsWide(const uint32_t* pixels, size_t stride, int width, int rows,
                                       const uint8_t* kinds, const int32_t* columns, int n, uint32_t* out) {
    using span::wider::stepLanes;
    const __mmask16 lowLanes = stepLanes(width), highLanes = width > 16 ? stepLanes(width - 16) : 0;
    for (int k0 = 0; k0 < n; k0 += 64) {
        const int blocks = (std::min(64, n - k0) + 15) / 16;
        __m512i at[4];
        __mmask16 lanes[4], inside[4];
        for (int b = 0; b < blocks; ++b) {
            lanes[b] = stepLanes(n - k0 - 16 * b);
            at[b] = _mm512_maskz_loadu_epi32(lanes[b], columns + k0 + 16 * b);
            inside[b] = _mm512_mask_cmpge_epi32_mask(lanes[b], at[b], _mm512_setzero_si512());
        }
        for (int y = 0; y < rows; ++y) {
            if (kinds && kinds[y] == kRowClear) continue;
            const uint32_t* const row = pixels + size_t(y) * stride;
            uint32_t* const to = out + size_t(y) * size_t(n) + k0;
            const __m512i low = _mm512_maskz_loadu_epi32(lowLanes, row);
            const __m512i high = width > 16 && width <= 32 ? _mm512_maskz_loadu_epi32(highLanes, row + 16) : low;
            for (int b = 0; b < blocks; ++b) {
                const __m512i texels =
                    width <= 16   ? _mm512_maskz_permutexvar_epi32(inside[b], at[b], low)
                    : width <= 32 ? _mm512_maskz_permutex2var_epi32(inside[b], low, at[b], high)
                                  : _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside[b], at[b], row, 4);
                _mm512_mask_storeu_epi32(to + 16 * b, lanes[b], texels);
            }
        }
    }
}

void pickTexelRows(const uint32_t* pixels, size_t stride, int width, int rows, const uint8_t* kinds,
                   const int32_t* columns, int n, uint32_t* out, bool wide) {
    if (wide) {
        pickTexelRowsWide(pixels, stride, width, rows, kinds, columns, n, out);
        return;
    }
    for (int y = 0; y < rows; ++y) {
        if (kinds && kinds[y] == kRowClear) continue;
        const uint32_t* const row = pixels + size_t(y) * stride;
        for (int k = 0; k < n; ++k) out[size_t(y) * size_t(n) + k] = columns[k] < 0 ? 0 : row[columns[k]];
    }
}

// What scaledRows picks its texels into, kept for the next draw.
struct ScaledPicture {
    std::vector<int32_t> columns;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> kinds;
};
thread_local ScaledPicture g_scaled;

// The rows of r (nearest, from SU0 and SV stepped by dSU and dSV) of a
// picture drawn at another scale, their texture rows inside the texture:
// the texels every row reads, the same columns of each texture row, are
// picked once from each texture row it reads into a picture of one texel
// a pixel (the texture's row kinds noted with its rows), which
// oneToOneRows draws. The texels and blends of RectRows. False, and
// nothing drawn, where oneToOneRows draws nothing.
template <int Op, bool Test, bool Write, int Lanes>
__attribute__((always_inline)) inline bool scaledRows(const Target& tg, const State& st, const Rect& r, int64_t SU0,
                                                      int64_t dSU, int64_t SV, int64_t dSV) {
    constexpr int64_t kMostTexels = int64_t(1) << 18;
    const Texture& t = st.texture;
    const int64_t n = r.i1 - r.i0 + 1;
    const int64_t y0 = SV >> 24, y1 = (SV + dSV * (r.j1 - r.j0)) >> 24;
    if (uint64_t(y0) >= uint64_t(t.height) || uint64_t(y1) >= uint64_t(t.height)) return false;
    const int64_t first = std::min(y0, y1), rows = std::max(y0, y1) - first + 1;
    if (rows * n > kMostTexels || !oneToOneTarget<Test, Write, Lanes>(tg, r)) return false;
    ScaledPicture& p = g_scaled;
    if (p.pixels.size() < size_t(rows * n)) p.pixels.resize(size_t(rows * n));
    if (p.columns.size() < size_t(n)) p.columns.resize(size_t(n));
    if (p.kinds.size() < size_t(rows)) p.kinds.resize(size_t(rows));
    // Columns move one way: where the first and last lie inside the
    // texture, all do.
    const bool inside =
        uint64_t(SU0 >> 24) < uint64_t(t.width) && uint64_t((SU0 + dSU * (n - 1)) >> 24) < uint64_t(t.width);
    int64_t SU = SU0;
    for (int64_t k = 0; k < n; ++k, SU += dSU)
        p.columns[size_t(k)] = inside ? int32_t(SU >> 24) : addressIndex(SU >> 24, t.width, st.addressU);
    if (t.opaqueRows)
        for (int64_t y = 0; y < rows; ++y) {
            const uint8_t kind = rowKind(t, int(first + y));
            // Border texels may stand among an opaque row's.
            p.kinds[size_t(y)] = kind == kRowOpaque ? uint8_t(kRowClearOrOpaque) : kind;
        }
    // Clear rows are not read where their kinds are.
    pickTexelRows(t.pixels + size_t(first) * t.stride, size_t(t.stride), t.width, int(rows),
                  rowKindsRead<Op, Lanes>(t, r) ? p.kinds.data() : nullptr, p.columns.data(), int(n), p.pixels.data(),
                  Lanes == 16);
    State scaled = st;
    scaled.texture = Texture{p.pixels.data(), int(n), int(rows), int(n), t.opaqueRows ? p.kinds.data() : nullptr,
                             nullptr};
    return oneToOneRows<Op, Test, Write, Lanes>(tg, scaled, r, 0, int64_t(1) << 24, SV - (first << 24), dSV);
}

// fillRect in spans: RectRows over the rectangle's rows. Same pixels as
// fillRect.
template <int Op, int Filter, bool Test, bool Write, int Lanes>
__attribute__((always_inline)) inline void fillRectRows(const Target& tg, const State& st, const Rect& r) {
    int64_t dSU = 0, dSV = 0, SU0 = 0, SV = 0;
    if constexpr (Filter != 0) {
        dSU = fixedStep(r.du, st.texture.width);
        dSV = fixedStep(r.dv, st.texture.height);
        SU0 = fixedCoord(r.u0, st.texture.width);
        SV = fixedCoord(r.v0, st.texture.height);
    }
    if constexpr (Filter == kFilterNearest && Lanes > 4) {
        if (oneToOneRows<Op, Test, Write, Lanes>(tg, st, r, SU0, dSU, SV, dSV)) return;
        if (dSU != int64_t(1) << 24 && scaledRows<Op, Test, Write, Lanes>(tg, st, r, SU0, dSU, SV, dSV)) return;
    }
    RectRows<Op, Filter, Test, Write, Lanes> rows(tg, st, r.color, r.key, r.i1 - r.i0 + 1);
    for (int64_t j = r.j0; j <= r.j1; ++j) {
        rows.row(j, r.i0, r.i1, SU0, dSU, SV);
        if constexpr (Filter != 0) SV += dSV;
    }
}

// The rows compiled for AVX2 and for AVX-512, where the eight- and
// sixteen-pixel kernels inline. Not for bilinear rows: their texel
// gathering runs slower so compiled.
template <int Op, int Filter, bool Test, bool Write>
RKDRAW_AVX2 void fillRectSpansWide(const Target& tg, const State& st, const Rect& r) {
    fillRectRows<Op, Filter, Test, Write, 8>(tg, st, r);
}

template <int Op, int Filter, bool Test, bool Write>
RKDRAW_AVX512BW void fillRectSpansWider(const Target& tg, const State& st, const Rect& r) {
    fillRectRows<Op, Filter, Test, Write, 16>(tg, st, r);
}

template <int Op, int Filter, bool Test, bool Write>
void fillRectSpans(const Target& tg, const State& st, const Rect& r) {
    const int lanes = Filter == kFilterLinear ? 4 : spanLanes(st);
    if (lanes == 16) fillRectSpansWider<Op, Filter, Test, Write>(tg, st, r);
    else if (lanes == 8) fillRectSpansWide<Op, Filter, Test, Write>(tg, st, r);
    else fillRectRows<Op, Filter, Test, Write, 4>(tg, st, r);
}

template <int Op, int Filter>
bool fillRectFast(const Target& tg, const State& st, const Rect& r) {
    // Spans narrower than four pixels gain nothing from the vector loop.
    if (st.scalar || !tg.color || r.i1 - r.i0 < 3) return false;
    const bool test = tg.depth && st.depthTest, write = tg.depth && st.depthWrite;
    if (test && write) fillRectSpans<Op, Filter, true, true>(tg, st, r);
    else if (test) fillRectSpans<Op, Filter, true, false>(tg, st, r);
    else if (write) fillRectSpans<Op, Filter, false, true>(tg, st, r);
    else fillRectSpans<Op, Filter, false, false>(tg, st, r);
    return true;
}

#else

template <int Op, int Filter>
bool fillRectFast(const Target&, const State&, const Rect&) { return false; }

#endif  // RKDRAW_SPANS

template <bool Textured, int Filter>
void fillRectBlend(const Target& tg, const State& st, const Rect& r) {
    constexpr int kSpanFilter = Textured ? Filter : 0;
    if (st.srcBlend == kBlendSrcAlpha && st.dstBlend == kBlendInvSrcAlpha) {
        if (!fillRectFast<span::kAlpha, kSpanFilter>(tg, st, r)) fillRect<Textured, kBlendAlpha, Filter>(tg, st, r);
    } else if (st.srcBlend == kBlendSrcAlpha && st.dstBlend == kBlendOne) {
        if (!fillRectFast<span::kAdditive, kSpanFilter>(tg, st, r))
            fillRect<Textured, kBlendAdditive, Filter>(tg, st, r);
    } else if (st.srcBlend == kBlendOne && st.dstBlend == kBlendZero) {
        if (!fillRectFast<span::kReplace, kSpanFilter>(tg, st, r))
            fillRect<Textured, kBlendReplace, Filter>(tg, st, r);
    } else {
        fillRect<Textured, kBlendOther, Filter>(tg, st, r);
    }
}

inline int64_t ceilDiv16(int64_t v) { return -floorDiv16(-v); }

// The first corners of least and greatest x and y.
struct Sides {
    int left, right, top, bottom;
};
inline Sides sides(const int64_t X[4], const int64_t Y[4]) {
    Sides e{0, 0, 0, 0};
    for (int k = 1; k < 4; ++k) {
        if (X[k] < X[e.left]) e.left = k;
        if (Y[k] < Y[e.top]) e.top = k;
        if (X[k] > X[e.right]) e.right = k;
        if (Y[k] > Y[e.bottom]) e.bottom = k;
    }
    return e;
}

// A texture coordinate along one axis of a rectangle, ta and tb at its
// corners of least and greatest window position pa and pb along it (1/16
// pixel): at the centre of the first covered pixel, and a pixel's step.
struct AxisCoords {
    double t0, dt;
};
inline AxisCoords axisCoords(double ta, double tb, int64_t pa, int64_t pb, int64_t first) {
    const double dt = (tb - ta) * 16.0 / double(pb - pa);
    return {ta + double(first * 16 + 8 - pa) / 16.0 * dt, dt};
}

// The texture coordinates of r, the rectangle of corners v at window
// positions X, Y in 1/16 pixel: u from the first corners of least and
// greatest x, v from those of least and greatest y.
void cornerCoords(Rect& r, const Vertex* const v[4], const int64_t X[4], const int64_t Y[4]) {
    const auto [left, right, top, bottom] = sides(X, Y);
    const AxisCoords u = axisCoords(v[left]->u, v[right]->u, X[left], X[right], r.i0);
    const AxisCoords t = axisCoords(v[top]->v, v[bottom]->v, Y[top], Y[bottom], r.j0);
    r.u0 = u.t0;
    r.du = u.dt;
    r.v0 = t.t0;
    r.dv = t.dt;
}

// The textured rectangle r, its coordinates set.
void fillTexturedRect(const Target& tg, const State& st, const Rect& r) {
    if (st.filter == kFilterLinear) fillRectBlend<true, kFilterLinear>(tg, st, r);
    else fillRectBlend<true, kFilterNearest>(tg, st, r);
}

// Fills r, the rectangle of corners v at window positions X, Y in 1/16
// pixel. Textured: u from the first corners of least and greatest x, v from
// those of least and greatest y.
void fillCornerRect(const Target& tg, const State& st, Rect& r, const Vertex* const v[4], const int64_t X[4],
                    const int64_t Y[4], bool textured) {
    r.u0 = r.du = r.v0 = r.dv = 0;
    if (!textured) {
        fillRectBlend<false, kFilterNearest>(tg, st, r);
        return;
    }
    cornerCoords(r, v, X, Y);
    fillTexturedRect(tg, st, r);
}

enum class Corners { kNot, kNone, kFill };

// The rectangle set-up: whether the quad of corners v (in order round it)
// is a screen-aligned rectangle of one depth and colour whose u follows x
// and v follows y (kNot: it is not), and then its covered pixels r (kNone:
// none, or culled) and the corners' window positions X, Y.
Corners rectangleSetUp(const Target& tg, const State& st, float nearZ, const Vertex* const v[4], Rect& r,
                       int64_t X[4], int64_t Y[4]) {
    const Vertex& a = *v[0];
    for (int k = 0; k < 4; ++k) {
        const Vertex& p = *v[k];
        if (p.w != a.w || p.eyeZ != a.eyeZ || p.color != a.color) return Corners::kNot;
        if (!(p.eyeZ >= nearZ) || !(p.w >= kMinW) || !(std::fabs(p.x) <= kGuard * p.w) ||
            !(std::fabs(p.y) <= kGuard * p.w))
            return Corners::kNot;
    }
    const double hw = 0.5 * tg.width, hh = 0.5 * tg.height;
    const double q = 1.0 / double(a.w);  // the four w are equal
    for (int k = 0; k < 4; ++k) {
        X[k] = roundNearest((double(v[k]->x) * q + 1.0) * hw * 16.0);
        Y[k] = roundNearest((1.0 - double(v[k]->y) * q) * hh * 16.0);
    }
    // Corners in order around the quad: sides alternate vertical and horizontal.
    const bool verticalFirst = X[0] == X[1] && Y[1] == Y[2] && X[2] == X[3] && Y[3] == Y[0];
    const bool horizontalFirst = Y[0] == Y[1] && X[1] == X[2] && Y[2] == Y[3] && X[3] == X[0];
    if (!verticalFirst && !horizontalFirst) return Corners::kNot;
    const bool textured = st.texture.pixels != nullptr && st.texture.width > 0 && st.texture.height > 0;
    // u must depend on x only and v on y only.
    for (int k = 0; k < 4 && textured; ++k) {
        const int n = (k + 1) % 4;
        const bool sameX = X[k] == X[n];
        if (sameX ? v[k]->u != v[n]->u : v[k]->v != v[n]->v) return Corners::kNot;
    }
    const int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    if (area == 0) return Corners::kNone;
    if (st.cull == kCullBack && area > 0) return Corners::kNone;
    if (st.cull == kCullFront && area < 0) return Corners::kNone;

    const auto [xl, xr] = std::minmax({X[0], X[1], X[2], X[3]});
    const auto [yt, yb] = std::minmax({Y[0], Y[1], Y[2], Y[3]});
    r.i0 = std::max<int64_t>(ceilDiv16(xl - 8), 0);
    r.i1 = std::min<int64_t>(ceilDiv16(xr - 8) - 1, tg.width - 1);
    r.j0 = std::max<int64_t>(ceilDiv16(yt - 8), 0);
    r.j1 = std::min<int64_t>(ceilDiv16(yb - 8) - 1, tg.height - 1);
    if (r.i0 > r.i1 || r.j0 > r.j1) return Corners::kNone;
    r.color = a.color;
    r.key = 1.0f / a.eyeZ;
    return Corners::kFill;
}

// The rectangle path, or false when the quad does not qualify.
bool rectangle(const Target& tg, const State& st, float nearZ, const Vertex* const v[4]) {
    Rect r;
    int64_t X[4], Y[4];
    const Corners c = rectangleSetUp(tg, st, nearZ, v, r, X, Y);
    if (c == Corners::kFill)
        fillCornerRect(tg, st, r, v, X, Y, st.texture.pixels != nullptr && st.texture.width > 0 && st.texture.height > 0);
    return c != Corners::kNot;
}

// The texture coordinates rasterTriangle gives the pixels of an affine
// triangle (window corners X, Y of corners p, one w), with the same
// operations in the same order: its edges and their fill rule, the
// fixed-point coordinates at a pixel and their steps along a row.
struct TriangleUV {
    int64_t ax[3], ay[3], dx[3], dy[3], bias[3];
    double inv, u[3], v[3];
    int64_t dSU, dSV;
    int width, height;

    TriangleUV(const State& st, const int64_t X[3], const int64_t Y[3], const Vertex* const p[3])
        : width(st.texture.width), height(st.texture.height) {
        int o[3] = {0, 1, 2};
        int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
        if (area < 0) {
            std::swap(o[1], o[2]);
            area = -area;
        }
        for (int k = 0; k < 3; ++k) {
            const int a = o[(k + 1) % 3], b = o[(k + 2) % 3];
            ax[k] = X[a];
            ay[k] = Y[a];
            dx[k] = X[b] - X[a];
            dy[k] = Y[b] - Y[a];
            bias[k] = dy[k] < 0 || (dy[k] == 0 && dx[k] > 0) ? 0 : -1;
            u[k] = p[o[k]]->u;
            v[k] = p[o[k]]->v;
        }
        inv = 1.0 / double(area);
        const double sx[3] = {double(-dy[0] * 16) * inv, double(-dy[1] * 16) * inv, double(-dy[2] * 16) * inv};
        dSU = fixedStep(sx[0] * u[0] + sx[1] * u[1] + sx[2] * u[2], width);
        dSV = fixedStep(sx[0] * v[0] + sx[1] * v[1] + sx[2] * v[2], height);
    }

    int64_t edge(int k, int64_t i, int64_t j) const {
        return dx[k] * (j * 16 + 8 - ay[k]) - dy[k] * (i * 16 + 8 - ax[k]);
    }

    // SU, SV of pixel (i, j).
    void at(int64_t i, int64_t j, int64_t& SU, int64_t& SV) const {
        const double l0 = double(edge(0, i, j)) * inv, l1 = double(edge(1, i, j)) * inv,
                     l2 = double(edge(2, i, j)) * inv;
        SU = fixedCoord(l0 * u[0] + l1 * u[1] + l2 * u[2], width);
        SV = fixedCoord(l0 * v[0] + l1 * v[1] + l2 * v[2], height);
    }

    // The edge that is neither vertical nor horizontal (-1: none).
    int slanted() const {
        for (int k = 0; k < 3; ++k)
            if (dx[k] != 0 && dy[k] != 0) return k;
        return -1;
    }
};

#if RKDRAW_SPANS

// The rows of rectangle r cut by a diagonal into the triangles `left` and
// `right` (edge d of `left`, which is on its left along every row): each
// part of a row takes its triangle's texture coordinates; parts whose
// coordinates run on from one to the other are one row.
template <int Op, int Filter, bool Test, bool Write, int Lanes>
__attribute__((always_inline)) inline void fillSplitRows(const Target& tg, const State& st, const Rect& r,
                                                         const TriangleUV& left, const TriangleUV& right, int d) {
    RectRows<Op, Filter, Test, Write, Lanes> rows(tg, st, r.color, r.key, r.i1 - r.i0 + 1);
    const int64_t step = left.dy[d] * 16;
    for (int64_t j = r.j0; j <= r.j1; ++j) {
        // The last column of the left triangle: as RowSpans finds it.
        const int64_t last = std::min(r.i1, r.i0 + floorDiv(left.edge(d, r.i0, j) + left.bias[d], step));
        int64_t SUl = 0, SVl = 0, SUr = 0, SVr = 0;
        if (last >= r.i0) left.at(r.i0, j, SUl, SVl);
        if (last < r.i1) right.at(std::max(last + 1, r.i0), j, SUr, SVr);
        if (last < r.i0) rows.row(j, r.i0, r.i1, SUr, right.dSU, SVr);
        else if (last >= r.i1) rows.row(j, r.i0, r.i1, SUl, left.dSU, SVl);
        else if (left.dSU == right.dSU && SVl == SVr && SUr == SUl + left.dSU * (last + 1 - r.i0))
            rows.row(j, r.i0, r.i1, SUl, left.dSU, SVl);
        else {
            rows.row(j, r.i0, last, SUl, left.dSU, SVl);
            rows.row(j, last + 1, r.i1, SUr, right.dSU, SVr);
        }
    }
}

template <int Filter, bool Test, bool Write>
RKDRAW_AVX2 void fillSplitRowsWide(const Target& tg, const State& st, const Rect& r, const TriangleUV& left,
                                   const TriangleUV& right, int d) {
    fillSplitRows<span::kAlpha, Filter, Test, Write, 8>(tg, st, r, left, right, d);
}

template <int Filter, bool Test, bool Write>
RKDRAW_AVX512BW void fillSplitRowsWider(const Target& tg, const State& st, const Rect& r, const TriangleUV& left,
                                        const TriangleUV& right, int d) {
    fillSplitRows<span::kAlpha, Filter, Test, Write, 16>(tg, st, r, left, right, d);
}

template <int Filter, bool Test, bool Write>
void fillSplitSpans(const Target& tg, const State& st, const Rect& r, const TriangleUV& left, const TriangleUV& right,
                    int d) {
    const int lanes = Filter == kFilterLinear ? 4 : spanLanes(st);
    if (lanes == 16) fillSplitRowsWider<Filter, Test, Write>(tg, st, r, left, right, d);
    else if (lanes == 8) fillSplitRowsWide<Filter, Test, Write>(tg, st, r, left, right, d);
    else fillSplitRows<span::kAlpha, Filter, Test, Write, 4>(tg, st, r, left, right, d);
}

template <int Filter>
void fillSplit(const Target& tg, const State& st, const Rect& r, const TriangleUV& left, const TriangleUV& right,
               int d) {
    const bool test = tg.depth && st.depthTest, write = tg.depth && st.depthWrite;
    if (test && write) fillSplitSpans<Filter, true, true>(tg, st, r, left, right, d);
    else if (test) fillSplitSpans<Filter, true, false>(tg, st, r, left, right, d);
    else if (write) fillSplitSpans<Filter, false, true>(tg, st, r, left, right, d);
    else fillSplitSpans<Filter, false, false>(tg, st, r, left, right, d);
}

// A textured strip rectangle (window corners X, Y in the order of
// stripRect's ring; triangles as stripRect takes them) whose triangles' rows
// would take the span rows: filled here, or false.
bool texturedStripRect(const Target& tg, const State& st, const Rect& r, const Vertex* const s[4], bool odd,
                       const int64_t X[4], const int64_t Y[4]) {
    // The rows fill() gives to triangleRow: alpha blending, four pixels or more.
    if (st.scalar || !tg.color || r.i1 - r.i0 < 3 || st.srcBlend != kBlendSrcAlpha || st.dstBlend != kBlendInvSrcAlpha)
        return false;
    // The window corners by strip index, and each triangle's corners.
    static constexpr int kRing[2][4] = {{0, 1, 3, 2}, {1, 0, 2, 3}};  // strip index to ring index
    static constexpr int kCorners[2][2][3] = {{{0, 1, 2}, {2, 1, 3}}, {{1, 0, 2}, {1, 2, 3}}};
    auto triangle = [&](const int (&c)[3]) {
        const int r0 = kRing[odd][c[0]], r1 = kRing[odd][c[1]], r2 = kRing[odd][c[2]];
        const int64_t Xt[3] = {X[r0], X[r1], X[r2]}, Yt[3] = {Y[r0], Y[r1], Y[r2]};
        const Vertex* const p[3] = {s[c[0]], s[c[1]], s[c[2]]};
        return TriangleUV(st, Xt, Yt, p);
    };
    const TriangleUV first = triangle(kCorners[odd][0]), second = triangle(kCorners[odd][1]);
    // The first triangle holds corner s0, on the rectangle's left side when s0 is left of s3.
    const bool firstLeft = X[kRing[odd][0]] < X[kRing[odd][3]];
    const TriangleUV& left = firstLeft ? first : second;
    const TriangleUV& right = firstLeft ? second : first;
    const int d = left.slanted();
    if (d < 0 || left.dy[d] <= 0 || left.dSV != 0 || right.dSV != 0) return false;
    colorRows(tg, r.j0, r.j1);
    if (st.filter == kFilterLinear) fillSplit<kFilterLinear>(tg, st, r, left, right, d);
    else fillSplit<kFilterNearest>(tg, st, r, left, right, d);
    return true;
}

#else

bool texturedStripRect(const Target&, const State&, const Rect&, const Vertex* const[4], bool, const int64_t[4],
                       const int64_t[4]) {
    return false;
}

#endif  // RKDRAW_SPANS

// Whether a texture coordinate that goes from t0 at window position p0 to
// t1 at p1 (1/16 pixel, p0 < p1) has, at the centre of every pixel from
// `first` on, an exact value on the fixed-point grid (1/2^24 texel) with
// small magnitudes: then the rectangle's coordinates (worked out across it)
// and its triangles' (from each row's edge values) both round to those
// exact values, their errors staying below 2^-8 of a grid step.
bool onGrid(float t0, float t1, int64_t p0, int64_t p1, int64_t first, int size) {
    // |t| size <= 2^16 bounds both roundings; then t size 2^24 is exact in a double.
    if (!(std::fabs(t0) * size <= 65536.0f) || !(std::fabs(t1) * size <= 65536.0f)) return false;
    const double a = double(t0) * size * 16777216.0, b = double(t1) * size * 16777216.0;
    // Whole numbers (|a|, |b| < 2^41) are those their truncations give back.
    const int64_t ia = int64_t(a), ib = int64_t(b);
    if (double(ia) != a || double(ib) != b) return false;
    // Per pixel the coordinate moves 16 (b - a) / (p1 - p0) grid steps; from
    // p0 to the first centre, (16 first + 8 - p0) (b - a) / (p1 - p0).
    // |d| <= 2^41: while |k| < 2^17 the products fit 64 bits, whose
    // remainders are the 128-bit ones'.
    const int64_t d = ib - ia, span = p1 - p0, k = 16 * first + 8 - p0;
    if (k > -(int64_t(1) << 17) && k < (int64_t(1) << 17)) {
        // A span of a power of two (a sprite of such a texture drawn 1:1)
        // divides what its low bits are clear in, without a division.
        if ((span & (span - 1)) == 0) return ((16 * d | k * d) & (span - 1)) == 0;
        return (16 * d) % span == 0 && (k * d) % span == 0;
    }
    return (16 * __int128(d)) % span == 0 && (__int128(k) * d) % span == 0;
}

// Whether a texture coordinate off the grid, going from a to b across the
// rectangle's covered pixels (n of them along its axis, `size` texels),
// picks each pixel the same texel, nearest, stepped from t0 at the first
// pixel by dt (as fillRect steps it) and as its triangles work it out.
// Both follow the same straight coordinate: the triangles round it to the
// fixed-point grid at the start of each row's part (or once a row, for v)
// and step it by their own rounded step, the rectangle rounds it once and
// steps it by its own. Each rounding is within half a grid step and a
// small share of one (the doubles' error, where |t| size <= 2^16), and
// each step drifts from the true one by as much, so the two stay within
// 2n + 2 grid steps of each other: a pixel whose coordinate lies farther
// from a texel's edge falls in the same texel either way.
bool sameTexels(double t0, double dt, int64_t n, float a, float b, int size) {
    if (!(std::fabs(a) * size <= 65536.0f) || !(std::fabs(b) * size <= 65536.0f)) return false;
    const int64_t first = fixedCoord(t0, size), step = fixedStep(dt, size), far = 2 * n + 2;
    constexpr int64_t kTexel = int64_t(1) << 24;
    int64_t near = 0;
    for (int64_t k = 0, at = first - far; k < n; ++k, at += step)
        near |= int64_t(((at & (kTexel - 1)) + 2 * far) >= kTexel);
    return near == 0;
}

// Whether a strip rectangle's texture coordinate along one axis (ta at pa,
// tb at pb; coordinates c over the covered pixels first to last, `size`
// texels) gives its triangles' texels stepped as the rectangle steps it:
// on the grid, or nearest and picking the texels the triangles pick.
bool axisTakesTexels(const State& st, float ta, float tb, int64_t pa, int64_t pb, int64_t first, int64_t last,
                     int size, const AxisCoords& c) {
    return onGrid(ta, tb, pa, pb, first, size) ||
           (st.filter == kFilterNearest && sameTexels(c.t0, c.dt, last - first + 1, ta, tb, size));
}

// Whether the textured strip rectangle r (corners v at window positions X,
// Y, alpha blended) gives its triangles' pixels filled with its own
// coordinates, which are then set: each axis's coordinates on the grid or,
// nearest, picking the texels the triangles pick.
bool rectTakesTexels(const State& st, Rect& r, const Vertex* const v[4], const int64_t X[4], const int64_t Y[4]) {
    const auto [left, right, top, bottom] = sides(X, Y);
    cornerCoords(r, v, X, Y);
    return axisTakesTexels(st, v[left]->u, v[right]->u, X[left], X[right], r.i0, r.i1, st.texture.width,
                           {r.u0, r.du}) &&
           axisTakesTexels(st, v[top]->v, v[bottom]->v, Y[top], Y[bottom], r.j0, r.j1, st.texture.height,
                           {r.v0, r.dv});
}

// Four vertices s of a strip, its triangles (s0 s1 s2) and (s2 s1 s3) or,
// odd, (s1 s0 s2) and (s1 s2 s3), that form a screen-aligned rectangle: the
// rectangle set-up with the pixels of the two triangles. False: the
// triangles are left to themselves.
bool stripRect(const Target& tg, const State& st, float nearZ, const Vertex* const s[4], bool odd) {
    // Round the rectangle the way its triangles wind: the cull mode sees them alike.
    const Vertex* const ring[4] = {odd ? s[1] : s[0], odd ? s[0] : s[1], odd ? s[2] : s[3], odd ? s[3] : s[2]};
    Rect r;
    int64_t X[4], Y[4];
    const Corners c = rectangleSetUp(tg, st, nearZ, ring, r, X, Y);
    if (c != Corners::kFill) return c == Corners::kNone;
    if (st.texture.pixels != nullptr && st.texture.width > 0 && st.texture.height > 0) {
        // Blended with alpha, the triangles take fixed-point coordinates;
        // where those lie on the grid the rectangle's are the same, and
        // nearest, elsewhere too where they pick the same texels.
        if (st.srcBlend == kBlendSrcAlpha && st.dstBlend == kBlendInvSrcAlpha && rectTakesTexels(st, r, ring, X, Y)) {
            fillTexturedRect(tg, st, r);
            return true;
        }
        return texturedStripRect(tg, st, r, s, odd, X, Y);
    }
    // One colour: the rectangle covers what its triangles cover.
    fillCornerRect(tg, st, r, ring, X, Y, false);
    return true;
}

#if defined(__SSE2__)

__attribute__((noinline)) void writeHeldRows(const Target& tg, int j0, int j1) {
    for (int j = j0; j <= j1; ++j) depthRow(tg, j);
}

// Up to three pixels a row of one colour, (i0, j0) to (i1, j1), more than
// one pixel: fillRect's loop with the per-quad choices made once.
template <int Kind>
__attribute__((noinline)) void fillSmallRows(const Target& tg, const State& st, bool test, bool write, int i0, int i1,
                                             int j0, int j1, uint32_t color, float key) {
    // Alpha 255 blends to the source itself.
    const bool opaque = Kind == kBlendReplace || (Kind == kBlendAlpha && (color >> 24) == 255);
    // Copies: the pixel stores could alias the target's fields.
    float* const depth = tg.depth;
    uint32_t* const frame = tg.color;
    const size_t depthStride = size_t(tg.depthStride), colorStride = size_t(tg.colorStride);
    if (depth && tg.depthPending && (test || write)) writeHeldRows(tg, j0, j1);
    if (frame) colorRows(tg, j0, j1);
    for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) {
            if (depth) {
                float& z = depth[size_t(j) * depthStride + i];
                if (test && key < z) continue;
                if (write) z = key;
            }
            if (frame) {
                uint32_t& c = frame[size_t(j) * colorStride + i];
                c = opaque ? color : blend<Kind>(st, color, c);
            }
        }
}

// fillSmallRows, with one pixel (the usual point) drawn in line.
template <int Kind>
__attribute__((always_inline)) inline void fillSmall(const Target& tg, const State& st, bool test, bool write, int i0,
                                                     int i1, int j0, int j1, uint32_t color, float key) {
    if (i0 != i1 || j0 != j1) {
        fillSmallRows<Kind>(tg, st, test, write, i0, i1, j0, j1, color, key);
        return;
    }
    // The depth before the colour, which no float store aliases.
    if (tg.depth) {
        if ((test || write) && tg.depthPending && tg.depthPending[j0] >= 0) writeHeldRows(tg, j0, j0);
        float& z = tg.depth[size_t(j0) * tg.depthStride + i0];
        if (test && key < z) return;
        if (write) z = key;
    }
    if (tg.color) {
        if (anyColorHeld(tg) && tg.colorHeld[j0]) writeHeldColorRow(tg, j0);
        uint32_t& c = tg.color[size_t(j0) * tg.colorStride + i0];
        const bool opaque = Kind == kBlendReplace || (Kind == kBlendAlpha && (color >> 24) == 255);
        c = opaque ? color : blend<Kind>(st, color, c);
    }
}

// One corner's window position (X, Y) in 1/16 pixel in the two low lanes,
// rounded as rectangle() does: (x q + 1) hw 16 and (1 - y q) hh 16 to
// nearest, halves away from zero. `guard` collects |x|, |y| <= g.
__attribute__((always_inline)) inline __m128i snapCorner(const Vertex& p, __m128d q, __m128d scale, __m128d g,
                                                         __m128d& guard) {
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d xy = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&p.x))));
    guard = _mm_and_pd(guard, _mm_cmple_pd(_mm_andnot_pd(sign, xy), g));
    // 1 + (-(y q)) is 1 - y q to the bit.
    const __m128d t = _mm_add_pd(_mm_xor_pd(_mm_mul_pd(xy, q), _mm_set_pd(-0.0, 0.0)), _mm_set1_pd(1.0));
    const __m128d s = _mm_mul_pd(_mm_mul_pd(t, scale), _mm_set1_pd(16.0));
    // s >= 0 ? trunc(s + 0.5) : -trunc(-s + 0.5), as trunc(s + copysign(0.5, s)).
    return _mm_cvttpd_epi32(_mm_add_pd(s, _mm_or_pd(_mm_and_pd(s, sign), _mm_set1_pd(0.5))));
}

inline __m128i selectGreater(__m128i gt, __m128i a, __m128i b) {
    return _mm_xor_si128(b, _mm_and_si128(_mm_xor_si128(a, b), gt));
}

// snapCorner for two corners, lanes x0 y0 x1 y1 (AVX2): X0 Y0 X1 Y1.
RKDRAW_AVX2 inline __m128i snapPair(const Vertex& a, const Vertex& b, __m256d q, __m256d scale, __m256d g,
                                   __m256d& guard) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m128 pair = _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&a.x))),
                                     reinterpret_cast<const __m64*>(&b.x));
    const __m256d xy = _mm256_cvtps_pd(pair);
    guard = _mm256_and_pd(guard, _mm256_cmp_pd(_mm256_andnot_pd(sign, xy), g, _CMP_LE_OQ));
    const __m256d t =
        _mm256_add_pd(_mm256_xor_pd(_mm256_mul_pd(xy, q), _mm256_setr_pd(0.0, -0.0, 0.0, -0.0)), _mm256_set1_pd(1.0));
    const __m256d s = _mm256_mul_pd(_mm256_mul_pd(t, scale), _mm256_set1_pd(16.0));
    return _mm256_cvttpd_epi32(_mm256_add_pd(s, _mm256_or_pd(_mm256_and_pd(s, sign), _mm256_set1_pd(0.5))));
}

// The four corners, two at a time: p01 holds X0 Y0 X1 Y1, p23 X2 Y2 X3 Y3.
// False: a corner lies outside the guard band.
RKDRAW_AVX2 inline bool snapCorners(const Vertex* const v[4], double q, double g, __m128d scale, __m128i& p01,
                                    __m128i& p23) {
    const __m256d q4 = _mm256_set1_pd(q), g4 = _mm256_set1_pd(g), scale4 = _mm256_setr_m128d(scale, scale);
    __m256d guard = _mm256_castsi256_pd(_mm256_set1_epi32(-1));
    p01 = snapPair(*v[0], *v[1], q4, scale4, g4, guard);
    p23 = snapPair(*v[2], *v[3], q4, scale4, g4, guard);
    return _mm256_movemask_pd(guard) == 15;
}

// rectangleFast's equal corner coordinates from p01 = X0 Y0 X1 Y1 and
// p23 = X2 Y2 X3 Y3 (SSSE3 byte shifts across two registers).
RKDRAW_AVX2 inline int cornerEquals(__m128i p01, __m128i p23) {
    const __m128i e01 = _mm_cmpeq_epi32(p01, _mm_alignr_epi8(p23, p01, 8));  // against X1 Y1 X2 Y2
    const __m128i e23 = _mm_cmpeq_epi32(p23, _mm_alignr_epi8(p01, p23, 8));  // against X3 Y3 X0 Y0
    return _mm_movemask_ps(_mm_castsi128_ps(e01)) | _mm_movemask_ps(_mm_castsi128_ps(e23)) << 4;
}

// The covered pixels between opposite corners p0 and p2 as rectangleFast
// works them out, with the minimum and maximum of SSE4.1.
RKDRAW_AVX2 inline void coveredPixels(__m128i p0, __m128i p2, __m128i limit, __m128i& first, __m128i& last) {
    const __m128i seven = _mm_set1_epi32(7);
    first = _mm_max_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_min_epi32(p0, p2), seven), 4), _mm_setzero_si128());
    last = _mm_min_epi32(_mm_sub_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_max_epi32(p0, p2), seven), 4), _mm_set1_epi32(1)),
                         limit);
}

// The rectangle of covered pixels i0 .. i1, j0 .. j1 and the corners'
// window positions X, Y from the low lanes of p0 .. p3.
inline void cornerRect(__m128i p0, __m128i p1, __m128i p2, __m128i p3, int i0, int i1, int j0, int j1, uint32_t color,
                       float key, Rect& r, int64_t X[4], int64_t Y[4]) {
    r.i0 = i0;
    r.j0 = j0;
    r.i1 = i1;
    r.j1 = j1;
    r.color = color;
    r.key = key;
    const __m128i p[4] = {p0, p1, p2, p3};
    for (int k = 0; k < 4; ++k) {
        X[k] = _mm_cvtsi128_si32(p[k]);
        Y[k] = _mm_cvtsi128_si32(_mm_shuffle_epi32(p[k], 0x55));
    }
}

// rectangleFast's fill of rectangles wider than fillSmall's, out of line:
// the per-quad loop stays small.
__attribute__((noinline)) void fillQuadRect(const Target& tg, const State& st, const Vertex* const v[4], __m128i p0,
                                            __m128i p1, __m128i p2, __m128i p3, int i0, int i1, int j0, int j1,
                                            uint32_t color, float key, bool textured) {
    Rect r;
    int64_t X[4], Y[4];
    cornerRect(p0, p1, p2, p3, i0, i1, j0, j1, color, key, r, X, Y);
    fillCornerRect(tg, st, r, v, X, Y, textured);
}

// rectangleFast's fill of a textured strip rectangle (corners v in
// stripRect's ring), as stripRect fills it where the rectangle's
// coordinates give its triangles' texels; elsewhere false, nothing drawn.
// Where fillStripRect keeps what it fills (recordStripRects).
thread_local StripRectFill* g_stripRecord = nullptr;
thread_local int* g_stripRecords = nullptr;

__attribute__((noinline)) bool fillStripRect(const Target& tg, const State& st, const Vertex* const v[4], __m128i p0,
                                             __m128i p1, __m128i p2, __m128i p3, int i0, int i1, int j0, int j1,
                                             uint32_t color, float key) {
    if (st.srcBlend != kBlendSrcAlpha || st.dstBlend != kBlendInvSrcAlpha) return false;
    Rect r;
    int64_t X[4], Y[4];
    cornerRect(p0, p1, p2, p3, i0, i1, j0, j1, color, key, r, X, Y);
    if (!rectTakesTexels(st, r, v, X, Y)) return false;
    fillTexturedRect(tg, st, r);
    if (g_stripRecord) {
        StripRectFill& f = *g_stripRecord;
        f = StripRectFill{r.i0, r.i1, r.j0, r.j1, r.u0, r.du, r.v0, r.dv, r.color, r.key, {}, {}, {}};
        for (int k = 0; k < 4; ++k) {
            f.corner[k] = v[k];
            f.X[k] = X[k];
            f.Y[k] = Y[k];
        }
        ++*g_stripRecords;
    }
    return true;
}

// What rectangleFast needs of the target and state, worked out once for
// many quads.
struct QuadContext {
    __m128d scale;   // half the target's width, height
    __m128i limit;   // last column, row
    bool textured;
    bool test, write;  // depth
    int kind;          // of the blend, for fillSmall
    // The last quad's w and eyeZ (as bits) and their reciprocals: runs of
    // quads at one depth divide once.
    mutable uint32_t wBits = 0, eyeZBits = 0;
    mutable double q = 1.0 / 0.0;
    mutable float key = 1.0f / 0.0f;

    double reciprocalW(float w) const {
        uint32_t bits;
        std::memcpy(&bits, &w, 4);
        if (bits != wBits) {
            wBits = bits;
            q = 1.0 / double(w);
        }
        return q;
    }

    float keyOf(float eyeZ) const {
        uint32_t bits;
        std::memcpy(&bits, &eyeZ, 4);
        if (bits != eyeZBits) {
            eyeZBits = bits;
            key = 1.0f / eyeZ;
        }
        return key;
    }

    __attribute__((always_inline)) QuadContext(const Target& tg, const State& st)
        : scale(_mm_set_pd(0.5 * tg.height, 0.5 * tg.width)),
          limit(_mm_setr_epi32(tg.width - 1, tg.height - 1, 0, 0)),
          textured(st.texture.pixels != nullptr && st.texture.width > 0 && st.texture.height > 0),
          test(tg.depth && st.depthTest),
          write(tg.depth && st.depthWrite),
          kind(st.srcBlend == kBlendSrcAlpha && st.dstBlend == kBlendInvSrcAlpha ? kBlendAlpha
               : st.srcBlend == kBlendSrcAlpha && st.dstBlend == kBlendOne      ? kBlendAdditive
               : st.srcBlend == kBlendOne && st.dstBlend == kBlendZero          ? kBlendReplace
                                                                                : kBlendOther) {}
    // Positions are snapped in 32 bits.
    static bool fits(const Target& tg) { return tg.width <= (1 << 20) && tg.height <= (1 << 20); }
};

// rectangle() with fewer instructions per quad (particles, points, glyphs):
// the same tests and roundings, corners compared two lanes at a time, small
// untextured rectangles filled here. The same quads qualify, the same pixels
// are drawn. Positions in 32 bits: targets up to 2^20 pixels a side. Wide:
// corners snapped two at a time (AVX2; the caller is compiled for it).
// Strip: stripRect's set-up of the ring v instead, false also for a
// textured rectangle fillStripRect leaves.
template <bool Wide, bool Strip = false>
__attribute__((always_inline)) inline bool rectangleFast(const Target& tg, const State& st, const QuadContext& k,
                                                         float nearZ, const Vertex* const v[4]) {
    const Vertex &a = *v[0], &b = *v[1], &c = *v[2], &d = *v[3];
    // Equal w, eyeZ and colour: then a's w and eyeZ stand for all four.
    bool sameDepth;
    if constexpr (Strip) {
        // A strip's vertices were just written, field by field: read so.
        sameDepth = (b.w == a.w) & (c.w == a.w) & (d.w == a.w) & (b.eyeZ == a.eyeZ) & (c.eyeZ == a.eyeZ) &
                    (d.eyeZ == a.eyeZ);
    } else {
        const __m128 wa = _mm_loadu_ps(&a.w);  // w, eyeZ, u, v
        const __m128 same = _mm_and_ps(
            _mm_and_ps(_mm_cmpeq_ps(_mm_loadu_ps(&b.w), wa), _mm_cmpeq_ps(_mm_loadu_ps(&c.w), wa)),
            _mm_cmpeq_ps(_mm_loadu_ps(&d.w), wa));
        sameDepth = (_mm_movemask_ps(same) & 3) == 3;
    }
    const bool sameColor = (a.color == b.color) & (a.color == c.color) & (a.color == d.color);
    if (!sameDepth || !sameColor || !(a.eyeZ >= nearZ) || !(a.w >= kMinW)) return false;
    // Corners in the two low lanes of p0 .. p3.
    __m128i p0, p1, p2, p3;
    if constexpr (Wide) {
        if (!snapCorners(v, k.reciprocalW(a.w), kGuard * a.w, k.scale, p0, p2)) return false;
        p1 = _mm_srli_si128(p0, 8);
        p3 = _mm_srli_si128(p2, 8);
    } else {
        const __m128d q = _mm_set1_pd(k.reciprocalW(a.w)), g = _mm_set1_pd(kGuard * a.w);
        const __m128d scale = k.scale;
        __m128d guard = _mm_castsi128_pd(_mm_set1_epi32(-1));
        p0 = snapCorner(a, q, scale, g, guard);
        p1 = snapCorner(b, q, scale, g, guard);
        p2 = snapCorner(c, q, scale, g, guard);
        p3 = snapCorner(d, q, scale, g, guard);
        if (_mm_movemask_pd(guard) != 3) return false;
    }
    // Bits: 0 X0=X1, 1 Y0=Y1, 2 X1=X2, 3 Y1=Y2, 4 X2=X3, 5 Y2=Y3, 6 X3=X0, 7 Y3=Y0.
    int eq;
    if constexpr (Wide) {
        eq = cornerEquals(p0, p2);
    } else {
        const __m128i e01 = _mm_cmpeq_epi32(_mm_unpacklo_epi64(p0, p1), _mm_unpacklo_epi64(p1, p2));
        const __m128i e23 = _mm_cmpeq_epi32(_mm_unpacklo_epi64(p2, p3), _mm_unpacklo_epi64(p3, p0));
        eq = _mm_movemask_ps(_mm_castsi128_ps(e01)) | _mm_movemask_ps(_mm_castsi128_ps(e23)) << 4;
    }
    // Sides alternate vertical and horizontal.
    if ((eq & 0x99) != 0x99 && (eq & 0x66) != 0x66) return false;
    const bool textured = k.textured;
    if (textured)
        for (int e = 0; e < 4; ++e) {
            const int n = (e + 1) & 3;
            if (eq >> (2 * e) & 1 ? v[e]->u != v[n]->u : v[e]->v != v[n]->v) return false;
        }
    // Corners 0 and 2 are opposite and hold both x and both y: the area is
    // 0 when they share one.
    if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(p0, p2))) & 3) return true;
    if (st.cull != kCullNone) {
        const int64_t X0 = _mm_cvtsi128_si32(p0), Y0 = _mm_cvtsi128_si32(_mm_shuffle_epi32(p0, 0x55));
        const int64_t X1 = _mm_cvtsi128_si32(p1), Y1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(p1, 0x55));
        const int64_t X2 = _mm_cvtsi128_si32(p2), Y2 = _mm_cvtsi128_si32(_mm_shuffle_epi32(p2, 0x55));
        const int64_t area = (X1 - X0) * (Y2 - Y0) - (Y1 - Y0) * (X2 - X0);
        if ((st.cull == kCullBack && area > 0) || (st.cull == kCullFront && area < 0)) return true;
    }
    // Covered pixels: from ceil((lo - 8) / 16) to ceil((hi - 8) / 16) - 1,
    // clamped to the target; lanes x, y.
    __m128i first, last;
    if constexpr (Wide) {
        coveredPixels(p0, p2, k.limit, first, last);
    } else {
        const __m128i gt = _mm_cmpgt_epi32(p0, p2);
        const __m128i lo = selectGreater(gt, p2, p0), hi = selectGreater(gt, p0, p2);
        const __m128i seven = _mm_set1_epi32(7);
        first = _mm_srai_epi32(_mm_add_epi32(lo, seven), 4);
        first = _mm_andnot_si128(_mm_srai_epi32(first, 31), first);
        last = _mm_sub_epi32(_mm_srai_epi32(_mm_add_epi32(hi, seven), 4), _mm_set1_epi32(1));
        last = selectGreater(_mm_cmpgt_epi32(last, k.limit), k.limit, last);
    }
    if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(first, last))) & 3) return true;
    const int i0 = _mm_cvtsi128_si32(first), j0 = _mm_cvtsi128_si32(_mm_shuffle_epi32(first, 0x55));
    const int i1 = _mm_cvtsi128_si32(last), j1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(last, 0x55));
    const uint32_t color = a.color;
    const float key = k.keyOf(a.eyeZ);
    // One colour of alpha 0 draws nothing.
    if (!textured && (color >> 24) == 0) return true;
    if (!textured && i1 - i0 < 3) {
        if (k.kind == kBlendAlpha) fillSmall<kBlendAlpha>(tg, st, k.test, k.write, i0, i1, j0, j1, color, key);
        else if (k.kind == kBlendAdditive) fillSmall<kBlendAdditive>(tg, st, k.test, k.write, i0, i1, j0, j1, color, key);
        else if (k.kind == kBlendReplace) fillSmall<kBlendReplace>(tg, st, k.test, k.write, i0, i1, j0, j1, color, key);
        else fillSmallRows<kBlendOther>(tg, st, k.test, k.write, i0, i1, j0, j1, color, key);
        return true;
    }
    if constexpr (Strip)
        if (textured) return fillStripRect(tg, st, v, p0, p1, p2, p3, i0, i1, j0, j1, color, key);
    fillQuadRect(tg, st, v, p0, p1, p2, p3, i0, i1, j0, j1, color, key, textured);
    return true;
}

#else

struct QuadContext {
    QuadContext(const Target&, const State&) {}
    static bool fits(const Target&) { return false; }
};

template <bool Wide, bool Strip = false>
inline bool rectangleFast(const Target&, const State&, const QuadContext&, float, const Vertex* const[4]) {
    return false;
}

#endif  // __SSE2__

// The quad (q0, q1, q2) + (q0, q2, q3): a rectangle or its two triangles.
// `k` null: the plain rectangle set-up.
template <bool Wide = false>
__attribute__((always_inline)) inline int quad(const Target& tg, const State& st, const QuadContext* k, float nearZ,
                                               const Vertex* const q[4]) {
    if (k ? rectangleFast<Wide>(tg, st, *k, nearZ, q) : rectangle(tg, st, nearZ, q)) return 1;
    return drawTriangle(tg, st, nearZ, *q[0], *q[1], *q[2]) + drawTriangle(tg, st, nearZ, *q[0], *q[2], *q[3]);
}

}  // namespace

void writeHeldDepths(const Target& tg) {
    if (!tg.depth || !tg.depthPending) return;
    for (int j = 0; j < tg.height; ++j) depthRow(tg, j);
}

void writeHeldColors(const Target& tg) {
    if (tg.color) colorRows(tg, 0, tg.height - 1);
}

int drawQuad(const Target& tg, const State& st, float nearZ, const Vertex& a, const Vertex& b, const Vertex& c,
             const Vertex& d) {
    if (tg.width <= 0 || tg.height <= 0) return 0;
    const Vertex* v[4] = {&a, &b, &c, &d};
    if (st.scalar || !QuadContext::fits(tg)) return quad(tg, st, nullptr, nearZ, v);
    const QuadContext k(tg, st);
    return quad(tg, st, &k, nearZ, v);
}

namespace {

// Whether the list is the plain run of quads 4n + (0 1 2 0 2 3), n from 0.
bool isQuadRun(const uint16_t* indices, int count) {
    static constexpr uint16_t kQuad[6] = {0, 1, 2, 0, 2, 3};
    // Indices past 65535 would be needed: a list that long is no run.
    if (count < 6 || count % 6 != 0 || count / 6 > 16384) return false;
    int i = 0;
#if defined(__SSE2__)
    // Four quads (24 indices) per step, against the pattern moved on by 16.
    alignas(16) uint16_t first[24];
    for (int k = 0; k < 24; ++k) first[k] = uint16_t(k / 6 * 4 + kQuad[k % 6]);
    __m128i p[3] = {_mm_load_si128(reinterpret_cast<const __m128i*>(first)),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(first + 8)),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(first + 16))};
    __m128i differ = _mm_setzero_si128();
    for (; i + 24 <= count; i += 24)
        for (int r = 0; r < 3; ++r) {
            differ = _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + i + 8 * r)), p[r]));
            p[r] = _mm_add_epi16(p[r], _mm_set1_epi16(16));
        }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) != 0xFFFF) return false;
#endif
    for (; i < count; ++i)
        if (indices[i] != i / 6 * 4 + kQuad[i % 6]) return false;
    return true;
}

// Fast: through rectangleFast (Wide: compiled for AVX2), else the plain
// set-up. Indices null: the plain run of count / 6 quads.
template <bool Wide, bool Fast>
__attribute__((always_inline)) inline int triangleList(const Target& tg, const State& st, float nearZ,
                                                       const Vertex* vertices, const uint16_t* indices, int count) {
    const QuadContext context(tg, st);
    const QuadContext* const k = Fast ? &context : nullptr;
    int drawn = 0;
    if (!indices || (Fast && isQuadRun(indices, count))) {
        // Quad n is vertices 4n .. 4n + 3: no index is read.
        for (const Vertex* v = vertices; v < vertices + count / 6 * 4; v += 4) {
            const Vertex* q[4] = {v, v + 1, v + 2, v + 3};
            drawn += quad<Wide>(tg, st, k, nearZ, q);
        }
        return drawn;
    }
    for (int i = 0; i + 2 < count;) {
        const uint16_t* t = indices + i;
        if (i + 5 < count && t[3] == t[0] && t[4] == t[2]) {
            const Vertex* q[4] = {vertices + t[0], vertices + t[1], vertices + t[2], vertices + t[5]};
            drawn += quad<Wide>(tg, st, k, nearZ, q);
            i += 6;
        } else {
            drawn += drawTriangle(tg, st, nearZ, vertices[t[0]], vertices[t[1]], vertices[t[2]]);
            i += 3;
        }
    }
    return drawn;
}

#if RKDRAW_SPANS
// The list compiled for AVX2.
RKDRAW_AVX2 int triangleListWide(const Target& tg, const State& st, float nearZ, const Vertex* vertices,
                                 const uint16_t* indices, int count) {
    return triangleList<true, true>(tg, st, nearZ, vertices, indices, count);
}
#endif

}  // namespace

int drawTriangleList(const Target& tg, const State& st, float nearZ, const Vertex* vertices, const uint16_t* indices,
                     int count) {
    if (tg.width <= 0 || tg.height <= 0) return 0;
    if (st.scalar || !QuadContext::fits(tg)) return triangleList<false, false>(tg, st, nearZ, vertices, indices, count);
#if RKDRAW_SPANS
    if (!st.narrow && span::wide::available()) return triangleListWide(tg, st, nearZ, vertices, indices, count);
#endif
    return triangleList<false, true>(tg, st, nearZ, vertices, indices, count);
}

int drawQuadList(const Target& tg, const State& st, float nearZ, const Vertex* vertices, int quads) {
    return quads > 0 ? drawTriangleList(tg, st, nearZ, vertices, nullptr, quads * 6) : 0;
}

namespace {

// Whether strips set their rectangles up through rectangleFast.
bool g_fastStrips = true;
bool g_marksGathered = true;  // setMarksGathered
int g_pointTables = 1;  // point tables: 0 never, 1 where they pay, 2 always
thread_local unsigned long g_tabledGroups = 0;
bool g_pointsTogether = true;  // setPointsTogether
thread_local unsigned long g_togetherGroups = 0;
bool g_pointStores = true;  // setPointStores
thread_local unsigned long g_storedGroups = 0;
bool g_pointsStraight = true;  // setPointsStraight
thread_local unsigned long g_straightGroups = 0;

// Fast: a rectangle of two triangles set up through rectangleFast (Wide:
// compiled for AVX2) where it takes it, else stripRect's plain set-up.
template <bool Wide, bool Fast>
__attribute__((always_inline)) inline int triangleStrip(const Target& tg, const State& st, float nearZ,
                                                        const Vertex* vertices, const uint16_t* indices, int count) {
    const QuadContext context(tg, st);
    int drawn = 0;
    for (int i = 0; i + 2 < count; ++i) {
        const Vertex &a = vertices[indices[i]], &b = vertices[indices[i + 1]], &c = vertices[indices[i + 2]];
        if (!st.scalar) {
            // Two corners at one place: a triangle of no area, which draws
            // nothing (the first of a closed path's strip).
            auto same = [](const Vertex& p, const Vertex& q) { return p.x == q.x && p.y == q.y && p.w == q.w; };
            if (same(a, b) || same(b, c) || same(a, c)) continue;
        }
        if (i + 3 < count && !st.scalar) {
            // Triangles i and i + 1 as one rectangle.
            const Vertex& d = vertices[indices[i + 3]];
            const Vertex* const s[4] = {&a, &b, &c, &d};
            const bool odd = i & 1;
            const Vertex* const ring[4] = {odd ? &b : &a, odd ? &a : &b, odd ? &c : &d, odd ? &d : &c};
            if ((Fast && rectangleFast<Wide, true>(tg, st, context, nearZ, ring)) || stripRect(tg, st, nearZ, s, odd)) {
                ++drawn;
                ++i;
                continue;
            }
        }
        // Every second triangle of a strip is turned round to keep the winding.
        drawn += i & 1 ? drawTriangle(tg, st, nearZ, b, a, c) : drawTriangle(tg, st, nearZ, a, b, c);
    }
    return drawn;
}

#if RKDRAW_SPANS
// The strip compiled for AVX2.
RKDRAW_AVX2 int triangleStripWide(const Target& tg, const State& st, float nearZ, const Vertex* vertices,
                                  const uint16_t* indices, int count) {
    return triangleStrip<true, true>(tg, st, nearZ, vertices, indices, count);
}
#endif

}  // namespace

void setFastStrips(bool on) { g_fastStrips = on; }

void recordStripRects(StripRectFill* into, int* count) {
#if defined(__SSE2__)
    g_stripRecord = into;
    g_stripRecords = count;
#else
    (void)into;
    (void)count;
#endif
}

bool fillStripRectAgain(const Target& tg, const State& st, const StripRectFill& f) {
#if defined(__SSE2__)
    // What drawTriangleStrip asks before it sets a rectangle up so.
    if (tg.width <= 0 || tg.height <= 0 || st.scalar || !g_fastStrips || !QuadContext::fits(tg)) return false;
    fillTexturedRect(tg, st, Rect{f.i0, f.i1, f.j0, f.j1, f.u0, f.du, f.v0, f.dv, f.color, f.key});
    return true;
#else
    (void)tg;
    (void)st;
    (void)f;
    return false;
#endif
}

bool stripRectAxis(const Target& tg, const State& st, int axis, const float c[2], float w, const float t[2],
                   StripRectAxis& out) {
    const double q = 1.0 / double(w), half = 0.5 * (axis ? tg.height : tg.width);
    for (int k = 0; k < 2; ++k) {
        if (!(std::fabs(c[k]) <= kGuard * w)) return false;
        out.P[k] = axis ? roundNearest((1.0 - double(c[k]) * q) * half * 16.0)
                        : roundNearest((double(c[k]) * q + 1.0) * half * 16.0);
    }
    if (out.P[0] == out.P[1]) return false;
    const int lo = out.P[0] < out.P[1] ? 0 : 1, hi = 1 - lo;
    out.first = std::max<int64_t>(ceilDiv16(out.P[lo] - 8), 0);
    out.last = std::min<int64_t>(ceilDiv16(out.P[hi] - 8) - 1, (axis ? tg.height : tg.width) - 1);
    if (out.first > out.last) return false;
    const AxisCoords coords = axisCoords(t[lo], t[hi], out.P[lo], out.P[hi], out.first);
    out.t0 = coords.t0;
    out.dt = coords.dt;
    return axisTakesTexels(st, t[lo], t[hi], out.P[lo], out.P[hi], out.first, out.last,
                           axis ? st.texture.height : st.texture.width, coords);
}

void setClearOrOpaqueRows(bool on) { clearOrOpaqueRows.store(on, std::memory_order_relaxed); }

void setMarkedRowsLoop(bool on) { markedRowsLoop.store(on, std::memory_order_relaxed); }

int drawTriangleStrip(const Target& tg, const State& st, float nearZ, const Vertex* vertices, const uint16_t* indices,
                      int count) {
    if (tg.width <= 0 || tg.height <= 0) return 0;
    if (st.scalar || !g_fastStrips || !QuadContext::fits(tg))
        return triangleStrip<false, false>(tg, st, nearZ, vertices, indices, count);
#if RKDRAW_SPANS
    if (!st.narrow && span::wide::available()) return triangleStripWide(tg, st, nearZ, vertices, indices, count);
#endif
    return triangleStrip<false, true>(tg, st, nearZ, vertices, indices, count);
}

void clearColor(const Target& tg, uint32_t rgba) {
    if (!tg.color) return;
    if (tg.colorStride == tg.width) {
        fillWords(tg.color, size_t(tg.width) * tg.height, rgba);
        return;
    }
    for (int j = 0; j < tg.height; ++j) fillWords(tg.color + size_t(j) * tg.colorStride, size_t(tg.width), rgba);
}

void clearDepth(const Target& tg) {
    if (!tg.depth) return;
    if (tg.depthStride == tg.width) {
        std::memset(tg.depth, 0, size_t(tg.width) * tg.height * sizeof(float));
        return;
    }
    for (int j = 0; j < tg.height; ++j)
        std::memset(tg.depth + size_t(j) * tg.depthStride, 0, size_t(tg.width) * sizeof(float));
}

namespace {

// The colour of point quad n.
struct PointColors {
    const uint8_t* colors;
    uint32_t tint, constant;

    explicit PointColors(const PointQuads& pq)
        : colors(pq.colors), tint(pq.tint), constant(modulate(pq.tint, pq.color)) {}

    uint32_t at(int n) const {
        if (!colors) return constant;
        uint32_t c;
        std::memcpy(&c, colors + 4 * size_t(n), 4);
        return tint == 0xFFFFFFFFu ? c : modulate(tint, c);
    }

    // Those of quads first .. first + count - 1 (count at most 8).
    void group(int first, int count, uint32_t out[8]) const {
        if (!colors) {
            std::fill_n(out, count, constant);
        } else if (tint == 0xFFFFFFFFu) {
            std::memcpy(out, colors + 4 * size_t(first), 4 * size_t(count));
        } else {
            for (int l = 0; l < count; ++l) out[l] = at(first + l);
        }
    }
};

// The four vertices of point quad n, each corner through the plain rows.
void pointVertices(const PointQuads& pq, int n, uint32_t color, Vertex v[4]) {
    const float* p = pq.points + 3 * size_t(n);
    const float* uv = pq.uvs ? pq.uvs + 4 * size_t(n) : pq.uv;
    for (int k = 0; k < 4; ++k) {
        const double x = p[0] + pq.offset[k][0], y = p[1] + pq.offset[k][1], z = p[2] + pq.offset[k][2];
        auto row = [&](const double* r) { return float(r[0] * x + r[1] * y + r[2] * z + r[3]); };
        v[k] = Vertex{row(pq.clip[0]), row(pq.clip[1]), row(pq.clip[2]), row(pq.clip[3]), row(pq.eye),
                      uv[k < 2 ? 0 : 2], uv[k == 0 || k == 3 ? 1 : 3], color};
    }
}

#if RKDRAW_SPANS

// What the rectangle set-up finds for a group of point quads, one lane a
// quad and one bit a lane.
struct PointGroup {
    alignas(32) int32_t X[4][8], Y[4][8];    // corners' window positions, 1/16 pixel
    alignas(32) int32_t first[2][8], last[2][8];  // covered columns [0] and rows [1]
    alignas(32) float key[8];
    alignas(32) int32_t at[2][8];     // of one covered pixel: its index in the colour [0] and depth [1] rows
    unsigned rect;    // screen-aligned rectangles of one w and eyeZ, in front, in the guard band
    unsigned none;    // of those, of no area or no covered pixel
    unsigned single;  // of those, of one covered pixel
    unsigned passes;  // keys not below the depth ceiling after the group: their tests pass
    bool oneKey;      // every lane's key is key[0] (set up through the tables)
};

// Whether the quads are aligned: each quad's corners share their clip x in
// pairs (0, 1) and (2, 3), their clip y in pairs (0, 3) and (1, 2), and w
// and eye in pairs (0, 1) and (2, 3). So it is when the x row takes no y,
// the y row no x and the w row no y, the eye row is the w row (a
// perspective camera's), and the offsets' x are equal in pairs (0, 1) and
// (2, 3), their y in pairs (0, 3) and (1, 2), their z all. A term of a zero
// factor adds a zero or, for an infinite or NaN coordinate, a NaN: left
// out, it changes no value but the sign of a zero result, which neither
// the guard band nor the snapping sees (a w or eye of zero fails the
// set-up), and an infinite or NaN coordinate still fails the guard band
// through the row whose factor for it is not zero. So the pairs decide as
// each corner would.
bool pointAligned(const PointQuads& pq) {
    const auto& m = pq.clip;
    const auto& o = pq.offset;
    bool aligned = m[0][1] == 0 && m[1][0] == 0 && m[3][1] == 0 && m[0][0] != 0 && m[1][1] != 0;
    for (int c = 0; c < 4; ++c) aligned = aligned && pq.eye[c] == m[3][c];
    return aligned && o[0][0] == o[1][0] && o[2][0] == o[3][0] && o[0][1] == o[3][1] && o[1][1] == o[2][1] &&
           o[0][2] == o[1][2] && o[0][2] == o[2][2] && o[0][2] == o[3][2];
}

// Aligned point quads four at a time (AVX2) and eight at a time (AVX-512),
// one point a lane: on every lane the operations of pointVertices and
// rectangleFast, once for each pair. PointSetUp4 and PointSetUp8 hold the
// constants of a batch in every lane: the offsets of corners 0 and 2 in x,
// 0 and 1 in y, and z; the rows' factors of x or y, of z, and the constant.
// The depth ceiling kept while a batch draws (`keep`): a group's tests are
// left out against the ceiling after all its own depths, as a lane may draw
// over an earlier one. `top`: the highest of the last group's keys.
struct PointCeiling {
    bool keep = false, test = false, write = false;
    float at = HUGE_VALF, top = HUGE_VALF;

    // Raised by a group's keys where it writes depths: a group of
    // rectangles writes each its key where it writes (its four corners at
    // one distance), any other quad depths not known. Rectangles' keys are
    // no NaN, so their highest raises it as they would one by one.
    void raise(unsigned rect, unsigned all) {
        if (write) at = rect == all ? std::max(at, top) : HUGE_VALF;
    }
};

struct PointSetUp4 {
    __m128 dx[2], dy[2], dz;
    __m256d x[3], y[3], w[3];
    __m256d halfWidth, halfHeight;
    __m128 nearZ;
    __m128i lastColumn, lastRow, colorStride, depthStride;
    // The last group's w and their reciprocals: runs of points at one w
    // divide once (a w of zero, equal to the other zero, fails the set-up).
    __m128 w0 = _mm_setzero_ps(), key = _mm_set1_ps(1.0f / 0.0f);
    __m256d q = _mm256_set1_pd(1.0 / 0.0);
    PointCeiling ceiling;

    RKDRAW_AVX2 PointSetUp4(const Target& tg, const PointQuads& pq, float nz) {
        const auto& o = pq.offset;
        dx[0] = _mm_set1_ps(o[0][0]);
        dx[1] = _mm_set1_ps(o[2][0]);
        dy[0] = _mm_set1_ps(o[0][1]);
        dy[1] = _mm_set1_ps(o[1][1]);
        dz = _mm_set1_ps(o[0][2]);
        for (int c = 0; c < 3; ++c) {
            x[c] = _mm256_set1_pd(pq.clip[0][c == 0 ? 0 : c + 1]);
            y[c] = _mm256_set1_pd(pq.clip[1][c == 0 ? 1 : c + 1]);
            w[c] = _mm256_set1_pd(pq.clip[3][c == 0 ? 0 : c + 1]);
        }
        halfWidth = _mm256_set1_pd(0.5 * tg.width);
        halfHeight = _mm256_set1_pd(0.5 * tg.height);
        nearZ = _mm_set1_ps(nz);
        lastColumn = _mm_set1_epi32(tg.width - 1);
        lastRow = _mm_set1_epi32(tg.height - 1);
        colorStride = _mm_set1_epi32(tg.colorStride);
        depthStride = _mm_set1_epi32(tg.depthStride);
    }
};

struct PointSetUp8 {
    __m256 dx[2], dy[2], dz;
    __m512 dxPair, dyPair;  // dx[0] in lanes 0 .. 7, dx[1] in 8 .. 15; dy likewise
    __m512d x[3], y[3], w[3];
    __m512d halfWidth, halfHeight;
    __m256 nearZ;
    __m256i lastColumn, lastRow, colorStride, depthStride;
    __m256 w0 = _mm256_setzero_ps(), key = _mm256_set1_ps(1.0f / 0.0f);
    __m512d q = _mm512_set1_pd(1.0 / 0.0);
    PointCeiling ceiling;

    RKDRAW_AVX512 PointSetUp8(const Target& tg, const PointQuads& pq, float nz) {
        const auto& o = pq.offset;
        dx[0] = _mm256_set1_ps(o[0][0]);
        dx[1] = _mm256_set1_ps(o[2][0]);
        dy[0] = _mm256_set1_ps(o[0][1]);
        dy[1] = _mm256_set1_ps(o[1][1]);
        dz = _mm256_set1_ps(o[0][2]);
        dxPair = _mm512_mask_blend_ps(0xFF00, _mm512_set1_ps(o[0][0]), _mm512_set1_ps(o[2][0]));
        dyPair = _mm512_mask_blend_ps(0xFF00, _mm512_set1_ps(o[0][1]), _mm512_set1_ps(o[1][1]));
        for (int c = 0; c < 3; ++c) {
            x[c] = _mm512_set1_pd(pq.clip[0][c == 0 ? 0 : c + 1]);
            y[c] = _mm512_set1_pd(pq.clip[1][c == 0 ? 1 : c + 1]);
            w[c] = _mm512_set1_pd(pq.clip[3][c == 0 ? 0 : c + 1]);
        }
        halfWidth = _mm512_set1_pd(0.5 * tg.width);
        halfHeight = _mm512_set1_pd(0.5 * tg.height);
        nearZ = _mm256_set1_ps(nz);
        lastColumn = _mm256_set1_epi32(tg.width - 1);
        lastRow = _mm256_set1_epi32(tg.height - 1);
        colorStride = _mm256_set1_epi32(tg.colorStride);
        depthStride = _mm256_set1_epi32(tg.depthStride);
    }
};

// (m0 t + m1 z) + m2, m1 z given, rounded to float.
RKDRAW_AVX2 inline __m128 pointRow4(const __m256d m[3], __m256d t, __m256d mz) {
    return _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(m[0], t), mz), m[2]));
}

// The masked forms: no undefined upper lanes.
RKDRAW_AVX512 inline __m256 pointRow8(const __m512d m[3], __m512d t, __m512d mz) {
    return _mm512_maskz_cvtpd_ps(0xFF, _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(m[0], t), mz), m[2]));
}

// (v q + 1) s 16, or, Minus, (1 - v q) s 16, to nearest with halves away
// from zero: trunc(t + copysign(0.5, t)).
template <bool Minus>
RKDRAW_AVX2 inline __m128i pointSnap4(__m128 v, __m256d q, __m256d s) {
    const __m256d one = _mm256_set1_pd(1.0), vq = _mm256_mul_pd(_mm256_cvtps_pd(v), q);
    const __m256d t = _mm256_mul_pd(_mm256_mul_pd(Minus ? _mm256_sub_pd(one, vq) : _mm256_add_pd(vq, one), s),
                                    _mm256_set1_pd(16.0));
    const __m256d half = _mm256_or_pd(_mm256_and_pd(t, _mm256_set1_pd(-0.0)), _mm256_set1_pd(0.5));
    return _mm256_cvttpd_epi32(_mm256_add_pd(t, half));
}

template <bool Minus>
RKDRAW_AVX512 inline __m256i pointSnap8(__m256 v, __m512d q, __m512d s) {
    const __m512d one = _mm512_set1_pd(1.0), vq = _mm512_mul_pd(_mm512_maskz_cvtps_pd(0xFF, v), q);
    const __m512d t = _mm512_mul_pd(_mm512_mul_pd(Minus ? _mm512_sub_pd(one, vq) : _mm512_add_pd(vq, one), s),
                                    _mm512_set1_pd(16.0));
    const __m512i sign = _mm512_and_epi64(_mm512_castpd_si512(t), _mm512_set1_epi64(INT64_MIN));
    const __m512d half = _mm512_castsi512_pd(_mm512_or_epi64(sign, _mm512_castpd_si512(_mm512_set1_pd(0.5))));
    return _mm512_maskz_cvttpd_epi32(0xFF, _mm512_add_pd(t, half));
}

// The corners' window positions, columns and rows from X[0], X[1] (corners
// 0 and 2) and Y[0], Y[1] (corners 0 and 1): covered from ceil((lo - 8) /
// 16) to ceil((hi - 8) / 16) - 1 within the target, none where the pair
// shares its position (no area).
RKDRAW_AVX2 inline void pointCover4(const PointSetUp4& s, const __m128i X[2], const __m128i Y[2], PointGroup& g) {
    const __m128i* const at[2] = {X, Y};
    const __m128i limit[2] = {s.lastColumn, s.lastRow};
    const __m128i seven = _mm_set1_epi32(7), one = _mm_set1_epi32(1);
    for (int k = 0; k < 4; ++k) {
        _mm_store_si128(reinterpret_cast<__m128i*>(g.X[k]), X[k / 2]);
        _mm_store_si128(reinterpret_cast<__m128i*>(g.Y[k]), Y[k == 1 || k == 2]);
    }
    g.none = 0;
    g.single = ~0u;
    for (int axis = 0; axis < 2; ++axis) {
        const __m128i* p = at[axis];
        const __m128i lo = _mm_min_epi32(p[0], p[1]), hi = _mm_max_epi32(p[0], p[1]);
        const __m128i first = _mm_max_epi32(_mm_srai_epi32(_mm_add_epi32(lo, seven), 4), _mm_setzero_si128());
        const __m128i last = _mm_min_epi32(_mm_sub_epi32(_mm_srai_epi32(_mm_add_epi32(hi, seven), 4), one), limit[axis]);
        _mm_store_si128(reinterpret_cast<__m128i*>(g.first[axis]), first);
        _mm_store_si128(reinterpret_cast<__m128i*>(g.last[axis]), last);
        g.none |= unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(first, last))));
        g.single &= unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(first, last))));
    }
    const __m128i i = _mm_load_si128(reinterpret_cast<const __m128i*>(g.first[0]));
    const __m128i j = _mm_load_si128(reinterpret_cast<const __m128i*>(g.first[1]));
    _mm_store_si128(reinterpret_cast<__m128i*>(g.at[0]), _mm_add_epi32(_mm_mullo_epi32(j, s.colorStride), i));
    _mm_store_si128(reinterpret_cast<__m128i*>(g.at[1]), _mm_add_epi32(_mm_mullo_epi32(j, s.depthStride), i));
}

RKDRAW_AVX512 inline void pointCover8(const PointSetUp8& s, const __m256i X[2], const __m256i Y[2], PointGroup& g) {
    const __m256i* const at[2] = {X, Y};
    const __m256i limit[2] = {s.lastColumn, s.lastRow};
    const __m256i seven = _mm256_set1_epi32(7), one = _mm256_set1_epi32(1);
    for (int k = 0; k < 4; ++k) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(g.X[k]), X[k / 2]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(g.Y[k]), Y[k == 1 || k == 2]);
    }
    g.none = 0;
    g.single = ~0u;
    for (int axis = 0; axis < 2; ++axis) {
        const __m256i* p = at[axis];
        const __m256i lo = _mm256_min_epi32(p[0], p[1]), hi = _mm256_max_epi32(p[0], p[1]);
        const __m256i first = _mm256_max_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo, seven), 4), _mm256_setzero_si256());
        const __m256i last =
            _mm256_min_epi32(_mm256_sub_epi32(_mm256_srai_epi32(_mm256_add_epi32(hi, seven), 4), one), limit[axis]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(g.first[axis]), first);
        _mm256_store_si256(reinterpret_cast<__m256i*>(g.last[axis]), last);
        g.none |= unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(first, last))));
        g.single &= unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(first, last))));
    }
    const __m256i i = _mm256_load_si256(reinterpret_cast<const __m256i*>(g.first[0]));
    const __m256i j = _mm256_load_si256(reinterpret_cast<const __m256i*>(g.first[1]));
    _mm256_store_si256(reinterpret_cast<__m256i*>(g.at[0]), _mm256_add_epi32(_mm256_mullo_epi32(j, s.colorStride), i));
    _mm256_store_si256(reinterpret_cast<__m256i*>(g.at[1]), _mm256_add_epi32(_mm256_mullo_epi32(j, s.depthStride), i));
}

// The quads of the four points at p (x y z, 12 bytes apart).
RKDRAW_AVX2 void pointGroup(PointSetUp4& s, const float* p, PointGroup& g) {
    // x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3 to x, y and z of each.
    const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4), c = _mm_loadu_ps(p + 8);
    const __m128 px = _mm_permute_ps(_mm_blend_ps(_mm_blend_ps(a, b, 0x4), c, 0x2), 0x6C);  // a0 c1 b2 a3
    const __m128 py = _mm_permute_ps(_mm_blend_ps(_mm_blend_ps(a, b, 0x9), c, 0x4), 0xB1);  // b0 a1 c2 b3
    const __m128 pz = _mm_permute_ps(_mm_blend_ps(_mm_blend_ps(a, b, 0x2), c, 0x9), 0xC6);  // c0 b1 a2 c3
    const __m256d z = _mm256_cvtps_pd(_mm_add_ps(pz, s.dz));
    const __m256d xz = _mm256_mul_pd(s.x[1], z), yz = _mm256_mul_pd(s.y[1], z), wz = _mm256_mul_pd(s.w[1], z);
    __m128 x[2], y[2], w[2];
    for (int i = 0; i < 2; ++i) {
        const __m256d cx = _mm256_cvtps_pd(_mm_add_ps(px, s.dx[i])), cy = _mm256_cvtps_pd(_mm_add_ps(py, s.dy[i]));
        x[i] = pointRow4(s.x, cx, xz);
        y[i] = pointRow4(s.y, cy, yz);
        w[i] = pointRow4(s.w, cx, wz);
    }
    const __m256d wd = _mm256_cvtps_pd(w[0]);
    unsigned rect = unsigned(_mm_movemask_ps(_mm_and_ps(_mm_cmp_ps(w[1], w[0], _CMP_EQ_OQ),
                                                        _mm_cmp_ps(w[0], s.nearZ, _CMP_GE_OQ)))) &
                    unsigned(_mm256_movemask_pd(_mm256_cmp_pd(wd, _mm256_set1_pd(kMinW), _CMP_GE_OQ)));
    if (_mm_movemask_ps(_mm_cmp_ps(w[0], s.w0, _CMP_EQ_OQ)) != 0xF) {
        s.w0 = w[0];
        s.q = _mm256_div_pd(_mm256_set1_pd(1.0), wd);
        s.key = _mm_div_ps(_mm_set1_ps(1.0f), w[0]);
        const __m128 h = _mm_max_ps(s.key, _mm_permute_ps(s.key, 0x4E));
        s.ceiling.top = _mm_cvtss_f32(_mm_max_ss(h, _mm_permute_ps(h, 0xB1)));
    }
    const __m256d q = s.q, band = _mm256_mul_pd(_mm256_set1_pd(kGuard), wd);
    const __m256d sign = _mm256_set1_pd(-0.0);
    __m128i X[2], Y[2];
    for (int i = 0; i < 2; ++i) {
        const __m256d in = _mm256_and_pd(
            _mm256_cmp_pd(_mm256_andnot_pd(sign, _mm256_cvtps_pd(x[i])), band, _CMP_LE_OQ),
            _mm256_cmp_pd(_mm256_andnot_pd(sign, _mm256_cvtps_pd(y[i])), band, _CMP_LE_OQ));
        rect &= unsigned(_mm256_movemask_pd(in));
        X[i] = pointSnap4<false>(x[i], q, s.halfWidth);
        Y[i] = pointSnap4<true>(y[i], q, s.halfHeight);
    }
    g.rect = rect;
    g.oneKey = false;
    pointCover4(s, X, Y, g);
    _mm_store_ps(g.key, s.key);
    g.passes = 0;
    if (s.ceiling.keep) {
        s.ceiling.raise(rect, 0xF);
        if (s.ceiling.test)
            g.passes = unsigned(_mm_movemask_ps(_mm_cmp_ps(s.key, _mm_set1_ps(s.ceiling.at), _CMP_GE_OQ)));
    }
}

RKDRAW_AVX512 inline __m256 pointLow8(__m512 v) {
    return _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xF, _mm512_castps_pd(v), 0));
}

// x, y and z of the eight points at p: lanes 3k, 3k + 1, 3k + 2 of 24 floats.
RKDRAW_AVX512 inline void pointLoad8(const float* p, __m256& px, __m256& py, __m256& pz) {
    const __m512 a = _mm512_loadu_ps(p), b = _mm512_maskz_loadu_ps(0xFF, p + 16);
    const __m512i at = _mm512_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m512i one32 = _mm512_set1_epi32(1);
    px = pointLow8(_mm512_permutex2var_ps(a, at, b));
    py = pointLow8(_mm512_permutex2var_ps(a, _mm512_add_epi32(at, one32), b));
    pz = pointLow8(_mm512_permutex2var_ps(a, _mm512_add_epi32(at, _mm512_add_epi32(one32, one32)), b));
}

// The quads of the eight points at p.
RKDRAW_AVX512 void pointGroup(PointSetUp8& s, const float* p, PointGroup& g) {
    __m256 px, py, pz;
    pointLoad8(p, px, py, pz);
    const __m512d z = _mm512_maskz_cvtps_pd(0xFF, _mm256_add_ps(pz, s.dz));
    const __m512d xz = _mm512_mul_pd(s.x[1], z), yz = _mm512_mul_pd(s.y[1], z), wz = _mm512_mul_pd(s.w[1], z);
    __m256 x[2], y[2], w[2];
    for (int i = 0; i < 2; ++i) {
        const __m512d cx = _mm512_maskz_cvtps_pd(0xFF, _mm256_add_ps(px, s.dx[i]));
        const __m512d cy = _mm512_maskz_cvtps_pd(0xFF, _mm256_add_ps(py, s.dy[i]));
        x[i] = pointRow8(s.x, cx, xz);
        y[i] = pointRow8(s.y, cy, yz);
        w[i] = pointRow8(s.w, cx, wz);
    }
    const __m512d wd = _mm512_maskz_cvtps_pd(0xFF, w[0]);
    __mmask8 rect = _mm512_cmp_pd_mask(wd, _mm512_set1_pd(kMinW), _CMP_GE_OQ);
    rect &= __mmask8(_mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(w[1], w[0], _CMP_EQ_OQ),
                                                      _mm256_cmp_ps(w[0], s.nearZ, _CMP_GE_OQ))));
    if (_mm256_movemask_ps(_mm256_cmp_ps(w[0], s.w0, _CMP_EQ_OQ)) != 0xFF) {
        s.w0 = w[0];
        s.q = _mm512_div_pd(_mm512_set1_pd(1.0), wd);
        s.key = _mm256_div_ps(_mm256_set1_ps(1.0f), w[0]);
        __m128 h = _mm_max_ps(_mm256_castps256_ps128(s.key), _mm256_extractf128_ps(s.key, 1));
        h = _mm_max_ps(h, _mm_permute_ps(h, 0x4E));
        s.ceiling.top = _mm_cvtss_f32(_mm_max_ss(h, _mm_permute_ps(h, 0xB1)));
    }
    const __m512d q = s.q, band = _mm512_mul_pd(_mm512_set1_pd(kGuard), wd);
    __m256i X[2], Y[2];
    for (int i = 0; i < 2; ++i) {
        rect &= _mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_maskz_cvtps_pd(0xFF, x[i])), band, _CMP_LE_OQ) &
                _mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_maskz_cvtps_pd(0xFF, y[i])), band, _CMP_LE_OQ);
        X[i] = pointSnap8<false>(x[i], q, s.halfWidth);
        Y[i] = pointSnap8<true>(y[i], q, s.halfHeight);
    }
    g.rect = rect;
    g.oneKey = false;
    pointCover8(s, X, Y, g);
    _mm256_store_ps(g.key, s.key);
    g.passes = 0;
    if (s.ceiling.keep) {
        s.ceiling.raise(rect, 0xFF);
        if (s.ceiling.test)
            g.passes = unsigned(_mm256_movemask_ps(_mm256_cmp_ps(s.key, _mm256_set1_ps(s.ceiling.at), _CMP_GE_OQ)));
    }
}

// Point tables. Where a group's points share their z and w takes no x,
// or so little that it rounds to one float over the corners taken (a
// perspective camera facing the points), w is one constant and each
// corner's covered column, (X + 7) >> 4 of its snapped position
// (its row likewise), is a function of the corner's one float coordinate
// c, monotonic on the guard band (every step of the set-up is). The
// tables hold, for an axis, a float line f = c a + b (fused) that follows
// it, and how far f strays from it at its steps, found by setting the
// steps' corners up exactly: wherever f keeps further than that from a
// whole number, floor(f) is the column (clamped to -1 .. n + 1, which
// leaves every quad's coverage as it is). Groups whose every quad is then
// known, of one pixel or none, take it; the others the set-up's arithmetic.
constexpr int kPointTablesPay = 16384;  // points of a batch that make tables
constexpr int kPointsTogetherPay = 128;  // points of a batch whose groups may draw together

// A corner's set-up along one axis, as pointGroup does it: the row
// ((r0 c + rz) + r3) rounded to float, rz being the z term; its guard band
// test; its snapped position (1/16 pixel) to the covered column's
// (X + 7) >> 4.
struct PointAxisSetUp {
    double r0, rz, r3, q, s, band;
    bool minus;  // rows counted downwards: (1 - v q) s 16
    // w's row ((w0 c + wz) + w3), w0 not 0 in x alone, and the w taken.
    double w0, wz, w3;
    float w;

    float row(float c) const { return float((r0 * double(c) + rz) + r3); }
    // In the guard band, at the w taken (an interval of c: w is monotonic).
    bool guard(float c) const {
        return std::fabs(double(row(c))) <= band && (w0 == 0.0 || float((w0 * double(c) + wz) + w3) == w);
    }
    int32_t cover(float c) const {
        const double vq = double(row(c)) * q;
        const double t = ((minus ? 1.0 - vq : vq + 1.0) * s) * 16.0;
        return (int32_t(t + std::copysign(0.5, t)) + 7) >> 4;
    }
};

// An axis of the tables: corners c in [lo, hi] (within the guard band)
// are known where floor(f) lies in (low, high) of its fraction.
struct PointAxisTable {
    float a = 0, b = 0, lo = 0, hi = 0, low = 0, high = 0;
};

// Floats in order as integers (-0 just below +0), and back.
int64_t floatOrder(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u & 0x80000000u ? -int64_t(u & 0x7FFFFFFFu) - 1 : int64_t(u);
}

float orderFloat(int64_t k) {
    const uint32_t u = k < 0 ? uint32_t(-(k + 1)) | 0x80000000u : uint32_t(k);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// The table of an axis of n pixels, or false where it cannot be made.
bool pointAxisTable(const PointAxisSetUp& x, int n, PointAxisTable& out) {
    if (!(x.r0 != 0.0) || !(x.q > 0.0) || !(x.s > 0.0) || !(x.s < 4.0e6)) return false;
    // Covered columns grow with c' = dir c; the line's slope has dir's sign.
    const float dir = (x.r0 > 0.0) != x.minus ? 1.0f : -1.0f;
    const double A = (x.minus ? -x.r0 : x.r0) * x.q * x.s;
    const double B = (x.minus ? 1.0 - (x.rz + x.r3) * x.q : (x.rz + x.r3) * x.q + 1.0) * x.s + 0.46875;
    const float a = float(A), b = float(B);
    if (!std::isfinite(a) || a == 0.0f || !std::isfinite(b)) return false;
    auto at = [&](int64_t k) { return dir * orderFloat(k); };
    auto f = [&](int64_t k) { return double(std::fma(at(k), a, b)); };
    auto guess = [&](double column) { return floatOrder(dir * float((column - B) / A)); };
    // The guard band from the view's middle out: [first, last] in order.
    const int64_t middle = guess(0.5 * n), bottom = floatOrder(-3.4028235e38f), top = floatOrder(3.4028235e38f);
    if (middle < bottom || middle > top || !x.guard(at(middle))) return false;
    int64_t lo = bottom, hi = middle;
    if (x.guard(at(lo))) hi = lo;
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        (x.guard(at(mid)) ? hi : lo) = mid;
    }
    const int64_t first = hi;
    lo = middle;
    hi = top;
    if (x.guard(at(hi))) lo = hi;
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        (x.guard(at(mid)) ? lo : hi) = mid;
    }
    const int64_t last = lo;
    if (!(x.cover(at(first)) <= -1 && x.cover(at(last)) >= n + 1)) return false;
    // Each step k (from column k - 1 to k): corners lo below it and hi at
    // or above it; f strays at most this far from k there.
    double stray = 0.0;
    for (int k = 0; k <= n + 1; ++k) {
        const int64_t g = std::clamp(guess(k), first, last);
        for (int64_t m = 2;; m *= 4) {
            lo = std::max(first, g - m);
            hi = std::min(last, g + m);
            if (x.cover(at(lo)) < k && x.cover(at(hi)) >= k) break;
        }
        stray = std::max({stray, f(hi - 1) - k, k - f(lo + 1)});
    }
    if (!(stray < 0.25)) return false;
    out.a = a;
    out.b = b;
    out.lo = dir > 0 ? orderFloat(first) : -orderFloat(last);
    out.hi = dir > 0 ? orderFloat(last) : -orderFloat(first);
    out.low = std::nextafter(float(stray), 1.0f);
    out.high = std::nextafter(float(1.0 - stray), 0.0f);
    return true;
}

// The tables of a batch, kept while its camera, z and target stay.
struct PointTables {
    double key[13] = {};
    bool on = false;
    uint32_t z = 0;
    float w = 0;
    PointAxisTable axis[2];
};

// The tables for the batch's points at z (plus the offsets' z) or none:
// made where `make` (the batch is worth it), else only when kept.
const PointTables* pointTables(const Target& tg, const PointQuads& pq, float nearZ, float z, bool make) {
    thread_local PointTables kept;
    const auto& m = pq.clip;
    if (g_pointTables == 0 || !std::isfinite(z)) return nullptr;
    uint32_t zBits;
    std::memcpy(&zBits, &z, 4);
    const double key[13] = {m[0][0], m[0][2], m[0][3], m[1][1], m[1][2], m[1][3], m[3][0], m[3][2], m[3][3],
                            double(zBits), double(tg.width), double(tg.height), double(nearZ)};
    if (std::memcmp(key, kept.key, sizeof key) == 0) return kept.on ? &kept : nullptr;
    if (!make && g_pointTables != 2) return nullptr;
    std::memcpy(kept.key, key, sizeof key);
    kept.z = zBits;
    // w as pointGroup finds it at x = 0: where w takes no x, at any finite
    // x (0 x adds a zero).
    const double wz = m[3][2] * double(z);
    kept.w = float((m[3][0] * 0.0 + wz) + m[3][3]);
    const double w = kept.w;
    kept.on = w >= kMinW && kept.w >= nearZ;
    if (kept.on) {
        const PointAxisSetUp x{m[0][0],   m[0][2] * double(z), m[0][3], 1.0 / w, 0.5 * tg.width, kGuard * w, false,
                               m[3][0],   wz,                  m[3][3], kept.w};
        const PointAxisSetUp y{m[1][1], m[1][2] * double(z), m[1][3], 1.0 / w, 0.5 * tg.height, kGuard * w, true,
                               0.0,     wz,                  m[3][3], kept.w};
        kept.on = pointAxisTable(x, tg.width, kept.axis[0]) && pointAxisTable(y, tg.height, kept.axis[1]);
    }
    return kept.on ? &kept : nullptr;
}

// The tables in every lane.
struct PointTablesWide {
    __m256i z;
    __m256 w, key;
    __m512d q;
    float top;
    __m512 a[2], b[2], lo[2], hi[2], low[2], high[2], end[2];
    __m512i beyond[2];  // n + 1
    __m256i last[2];

    RKDRAW_AVX512 PointTablesWide(const Target& tg, const PointTables& t) {
        z = _mm256_set1_epi32(int(t.z));
        w = _mm256_set1_ps(t.w);
        q = _mm512_set1_pd(1.0 / double(t.w));
        top = 1.0f / t.w;
        key = _mm256_set1_ps(top);
        for (int i = 0; i < 2; ++i) {
            const PointAxisTable& x = t.axis[i];
            a[i] = _mm512_set1_ps(x.a);
            b[i] = _mm512_set1_ps(x.b);
            lo[i] = _mm512_set1_ps(x.lo);
            hi[i] = _mm512_set1_ps(x.hi);
            low[i] = _mm512_set1_ps(x.low);
            high[i] = _mm512_set1_ps(x.high);
            end[i] = _mm512_set1_ps(float(i ? tg.height : tg.width) + 1.5f);
            last[i] = _mm256_set1_epi32((i ? tg.height : tg.width) - 1);
            beyond[i] = _mm512_set1_epi32((i ? tg.height : tg.width) + 1);
        }
    }
};

// The set-up's last w, its reciprocals and top as a group set up through
// the tables leaves them.
RKDRAW_AVX512 inline void pointTakeTables(PointSetUp8& s, const PointTablesWide& t) {
    if (_mm256_movemask_ps(_mm256_cmp_ps(t.w, s.w0, _CMP_EQ_OQ)) != 0xFF) {
        s.w0 = t.w;
        s.q = t.q;
        s.key = t.key;
        s.ceiling.top = t.top;
    }
}

// The covered columns [0] and rows [1] of the eight points at p through
// the tables, with the lanes of none and of one pixel; false where a quad
// is not known or wider than a pixel. Both axes are worked out before the
// one test, the tests of a lane side by side: a corner is known where it
// lies in the guard band and its f keeps off a whole number, or lies past
// the view's edges (below -0.5 or above n + 1.5, its column -1 or n + 1 as
// the clamped line's).
__attribute__((always_inline)) RKDRAW_AVX512 inline bool pointCoverTabled(const PointSetUp8& s, const PointTablesWide& t,
                                                                          const float* p, __m256i first[2],
                                                                          __m256i last[2], unsigned& none,
                                                                          unsigned& single) {
    // x and y of the eight points in lanes 0 .. 7 and again in 8 .. 15, z in 0 .. 7.
    const __m512 a = _mm512_loadu_ps(p), b = _mm512_maskz_loadu_ps(0xFF, p + 16);
    const __m512i ax = _mm512_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21, 0, 3, 6, 9, 12, 15, 18, 21);
    const __m512i one32 = _mm512_set1_epi32(1);
    const __m512i ay = _mm512_add_epi32(ax, one32), az = _mm512_add_epi32(ay, one32);
    const __m256i z = _mm256_castps_si256(_mm256_add_ps(pointLow8(_mm512_permutex2var_ps(a, az, b)), s.dz));
    // Corners 0 and 2 in x, 0 and 1 in y: eight lanes each.
    const __m512 c[2] = {_mm512_add_ps(_mm512_permutex2var_ps(a, ax, b), s.dxPair),
                         _mm512_add_ps(_mm512_permutex2var_ps(a, ay, b), s.dyPair)};
    __mmask16 known = 0xFFFF;
    __m512i cover[2];
    for (int i = 0; i < 2; ++i) {
        const __m512 f = _mm512_fmadd_ps(c[i], t.a[i], t.b[i]);
        const __m512 whole = _mm512_maskz_roundscale_ps(0xFFFF, f, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m512 fraction = _mm512_sub_ps(f, whole);
        const __mmask16 band = _mm512_kand(_mm512_cmp_ps_mask(c[i], t.lo[i], _CMP_GE_OQ),
                                           _mm512_cmp_ps_mask(c[i], t.hi[i], _CMP_LE_OQ));
        const __mmask16 apart = _mm512_kand(_mm512_cmp_ps_mask(fraction, t.low[i], _CMP_GT_OQ),
                                            _mm512_cmp_ps_mask(fraction, t.high[i], _CMP_LT_OQ));
        const __mmask16 past = _mm512_kor(_mm512_cmp_ps_mask(f, _mm512_set1_ps(-0.5f), _CMP_LT_OQ),
                                          _mm512_cmp_ps_mask(f, t.end[i], _CMP_GT_OQ));
        known = _mm512_kand(known, _mm512_kand(band, _mm512_kor(apart, past)));
        cover[i] = _mm512_maskz_cvttps_epi32(0xFFFF, whole);
    }
    if (!_mm512_kortestc(known, known) ||
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(z, t.z))) != 0xFF)
        return false;
    none = 0;
    single = 0xFF;
    for (int i = 0; i < 2; ++i) {
        // Columns -1 .. n + 1, as the line clamped to -0.5 .. n + 1.5 gives them.
        const __m512i clamped = _mm512_max_epi32(_mm512_min_epi32(cover[i], t.beyond[i]), _mm512_set1_epi32(-1));
        const __m256i c0 = _mm512_castsi512_si256(clamped), c1 = _mm512_maskz_extracti64x4_epi64(0xF, clamped, 1);
        first[i] = _mm256_max_epi32(_mm256_min_epi32(c0, c1), _mm256_setzero_si256());
        last[i] = _mm256_min_epi32(_mm256_sub_epi32(_mm256_max_epi32(c0, c1), _mm256_set1_epi32(1)), t.last[i]);
        none |= unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(first[i], last[i]))));
        single &= unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(first[i], last[i]))));
    }
    // A wider quad needs its corners.
    return (none | single) == 0xFF;
}

// pointGroup through the tables, where every quad of the group is known
// and of one pixel or none; false, nothing changed, where not.
RKDRAW_AVX512 bool pointGroupTabled(PointSetUp8& s, const PointTablesWide& t, const float* p, PointGroup& g) {
    __m256i first[2], last[2];
    unsigned none, single;
    if (!pointCoverTabled(s, t, p, first, last, none, single)) return false;
    pointTakeTables(s, t);
    g.rect = 0xFF;
    g.none = none;
    g.single = single;
    g.oneKey = true;
    for (int i = 0; i < 2; ++i) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(g.first[i]), first[i]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(g.last[i]), last[i]);
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(g.at[0]),
                       _mm256_add_epi32(_mm256_mullo_epi32(first[1], s.colorStride), first[0]));
    _mm256_store_si256(reinterpret_cast<__m256i*>(g.at[1]),
                       _mm256_add_epi32(_mm256_mullo_epi32(first[1], s.depthStride), first[0]));
    _mm256_store_ps(g.key, s.key);
    g.passes = 0;
    if (s.ceiling.keep) {
        s.ceiling.raise(0xFF, 0xFF);
        if (s.ceiling.test)
            g.passes = unsigned(_mm256_movemask_ps(_mm256_cmp_ps(s.key, _mm256_set1_ps(s.ceiling.at), _CMP_GE_OQ)));
    }
    ++g_tabledGroups;
    return true;
}

// Lane l of g, point n, as rectangleFast draws its quad: a rectangle, or
// through quad() when it is none.
template <int Kind>
__attribute__((noinline)) void pointQuad(const Target& tg, const State& st, const QuadContext& k, float nearZ,
                                         const PointQuads& pq, const PointGroup& g, int l, int n, uint32_t color,
                                         bool passes) {
    Vertex v[4];
    const Vertex* const q[4] = {&v[0], &v[1], &v[2], &v[3]};
    if (!(g.rect >> l & 1)) {
        pointVertices(pq, n, color, v);
        quad(tg, st, &k, nearZ, q);
        return;
    }
    int64_t X[4], Y[4];
    for (int c = 0; c < 4; ++c) {
        X[c] = g.X[c][l];
        Y[c] = g.Y[c][l];
    }
    if (k.textured) {
        // u must follow x and v follow y.
        const float* uv = pq.uvs ? pq.uvs + 4 * size_t(n) : pq.uv;
        const float us[4] = {uv[0], uv[0], uv[2], uv[2]}, vs[4] = {uv[1], uv[3], uv[3], uv[1]};
        for (int e = 0; e < 4; ++e) {
            const int m = (e + 1) & 3;
            if (X[e] == X[m] ? us[e] != us[m] : vs[e] != vs[m]) {
                pointVertices(pq, n, color, v);
                quad(tg, st, &k, nearZ, q);
                return;
            }
        }
        for (int c = 0; c < 4; ++c) {
            v[c].u = us[c];
            v[c].v = vs[c];
        }
    }
    if (g.none >> l & 1) return;
    if (st.cull != kCullNone) {
        const int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
        if ((st.cull == kCullBack && area > 0) || (st.cull == kCullFront && area < 0)) return;
    }
    Rect r;
    r.i0 = g.first[0][l];
    r.j0 = g.first[1][l];
    r.i1 = g.last[0][l];
    r.j1 = g.last[1][l];
    r.color = color;
    r.key = g.key[l];
    const bool test = k.test && !passes;
    if (!k.textured) {
        if ((color >> 24) == 0) return;
        if (r.i1 - r.i0 < 3) {
            const int i0 = int(r.i0), i1 = int(r.i1), j0 = int(r.j0), j1 = int(r.j1);
            if constexpr (Kind == kBlendOther) fillSmallRows<Kind>(tg, st, test, k.write, i0, i1, j0, j1, color, r.key);
            else fillSmall<Kind>(tg, st, test, k.write, i0, i1, j0, j1, color, r.key);
            return;
        }
    }
    if (test == st.depthTest) {
        fillCornerRect(tg, st, r, q, X, Y, k.textured);
        return;
    }
    State untested = st;
    untested.depthTest = false;
    fillCornerRect(tg, untested, r, q, X, Y, k.textured);
}

// The quad of lane l of g, point n of the colour given: an untextured
// rectangle of one pixel (`single`) filled here as fillSmall fills it,
// another through pointQuad. `passes`: a rectangle leaves out its depth
// test (it passes).
template <int Kind>
__attribute__((noinline)) void pointFill(const Target& tg, const State& st, const QuadContext& k, float nearZ,
                                         const PointQuads& pq, const PointGroup& g, int l, int n, uint32_t color,
                                         bool single, bool passes) {
    if (!single) {
        pointQuad<Kind>(tg, st, k, nearZ, pq, g, l, n, color, passes);
        return;
    }
    // Copies: the pixel stores could alias the target's fields.
    float* const depth = tg.depth;
    uint32_t* const frame = tg.color;
    const float* const pending = tg.depthPending;
    const bool test = k.test, write = k.write, held = depth && pending && (test || write);
    if ((color >> 24) == 0) return;
    if (const int j = g.first[1][l]; depth && !(held && heldAtKey(pending, j, g.key[l]))) {
        if (held && pending[j] >= 0) writeHeldRows(tg, j, j);
        float& z = depth[g.at[1][l]];
        const float key = g.key[l];
        if (test && !passes && key < z) return;
        if (write) z = key;
    }
    if (frame) {
        if (const int j = g.first[1][l]; anyColorHeld(tg) && tg.colorHeld[j]) writeHeldColorRow(tg, j);
        uint32_t& c = frame[g.at[0][l]];
        const bool opaque = Kind == kBlendReplace || (Kind == kBlendAlpha && (color >> 24) == 255);
        c = opaque ? color : blend<Kind>(st, color, c);
    }
}

// What pointFills reads of the target and the context, read once a batch
// (the pixel stores could alias the target's fields).
struct PointPixels {
    float* depth;
    uint32_t* frame;
    const float* pending;  // held depth rows, where the depths are tested or written
    const uint8_t* colorHeld;
    const int* colorHeldCount;
    bool test, write;
    bool small;  // one-pixel rectangles are filled in pointFills: untextured, not culled
    bool sameRows;  // a pixel's colour and depth at one index (at[0] == at[1])

    PointPixels(const Target& tg, const State& st, const QuadContext& k)
        : depth(tg.depth),
          frame(tg.color),
          pending(tg.depth && (k.test || k.write) ? tg.depthPending : nullptr),
          colorHeld(tg.color ? tg.colorHeld : nullptr),
          colorHeldCount(tg.colorHeldCount),
          test(k.test),
          write(k.write),
          small(!k.textured && st.cull == kCullNone),
          sameRows(tg.colorStride == tg.depthStride) {}
};

// The rows of a batch's target that hold something back (a depth or a
// colour not written yet), a bit a row, for its groups drawn together;
// looked at again where pointFills has drawn through pointFill. Targets
// of up to kRows rows.
struct PointHeldRows {
    static constexpr int kRows = 1024;
    alignas(64) uint32_t bits[kRows / 32] = {};
    bool on = false;   // kept: the groups may be drawn together
    bool any = false;  // a bit is set

    // Rows j0 .. j1 looked at, the bits of a word gathered in a register
    // and stored once.
    void look(const PointPixels& px, int j0, int j1) {
        for (int w = j0 >> 5; w <= j1 >> 5; ++w) {
            const int b0 = std::max(j0, 32 * w) - 32 * w, b1 = std::min(j1, 32 * w + 31) - 32 * w;
            uint32_t word = 0, mask = 0;
            for (int b = b0; b <= b1; ++b) {
                const int j = 32 * w + b;
                word |= uint32_t((px.pending && px.pending[j] >= 0) || (px.colorHeld && px.colorHeld[j])) << b;
                mask |= uint32_t(1) << b;
            }
            bits[w] = (bits[w] & ~mask) | word;
        }
        // Whether any is left: the groups after it skip the test when none is.
        uint32_t all = 0;
        for (const uint32_t w : bits) all |= w;
        any = all != 0;
    }
};

// AVX-512 with its 256-bit forms and conflict detection.
#define RKDRAW_AVX512CD __attribute__((target("avx2,avx512f,avx512vl,avx512cd")))

bool pointConflictsAvailable() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512cd");
    return yes;
}

// Lane l of v.
RKDRAW_AVX2 inline uint32_t pointLane(__m256i v, int l) {
    return uint32_t(_mm256_cvtsi256_si32(_mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(l))));
}

// x times y over 255 (mul255) in 16-bit lanes of bytes.
RKDRAW_AVX2 inline __m256i pointTimes16(__m256i x, __m256i y) {
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(x, y), _mm256_set1_epi16(127));
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(1)), _mm256_srli_epi16(t, 8)), 8);
}

// Each byte of a times the byte of b over 255, rounded (mul255).
RKDRAW_AVX2 inline __m256i pointTimes8(__m256i a, __m256i b) {
    const __m256i zero = _mm256_setzero_si256();
    return _mm256_packus_epi16(pointTimes16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero)),
                               pointTimes16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero)));
}

// The colours of points first .. first + count - 1 (count at most 8), 0 past them.
RKDRAW_AVX512CD inline __m256i pointColors8(const PointColors& colors, int first, int count) {
    if (!colors.colors) return _mm256_set1_epi32(int(colors.constant));
    const __m256i c = _mm256_maskz_loadu_epi32(__mmask8((1u << count) - 1), colors.colors + 4 * size_t(first));
    return colors.tint == 0xFFFFFFFFu ? c : pointTimes8(_mm256_set1_epi32(int(colors.tint)), c);
}

// Of two channels of bytes 16 bits apart (the others' bits cleared), s's
// times a and d's times 255 - a, over 255: blend<kBlendAlpha>'s steps.
RKDRAW_AVX2 inline __m256i pointAlphaPair(__m256i s, __m256i d, __m256i a) {
    const __m256i low = _mm256_set1_epi32(0x00FF00FF);
    const __m256i ia = _mm256_sub_epi32(_mm256_set1_epi32(255), a);
    const __m256i t = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_and_si256(s, low), a),
                                                        _mm256_mullo_epi32(_mm256_and_si256(d, low), ia)),
                                       _mm256_set1_epi32(0x007F007F));
    const __m256i u = _mm256_add_epi32(_mm256_add_epi32(t, _mm256_set1_epi32(0x00010001)),
                                       _mm256_and_si256(_mm256_srli_epi32(t, 8), low));
    return _mm256_and_si256(_mm256_srli_epi32(u, 8), low);
}

// blend<Kind> of eight sources s over eight destinations d (kBlendAlpha,
// kBlendAdditive), the same integer steps in every lane.
template <int Kind>
RKDRAW_AVX2 inline __m256i pointBlend8(__m256i s, __m256i d) {
    if constexpr (Kind == kBlendAlpha) {
        const __m256i a = _mm256_srli_epi32(s, 24);
        const __m256i out = _mm256_or_si256(pointAlphaPair(s, d, a),
                                            _mm256_slli_epi32(pointAlphaPair(_mm256_srli_epi32(s, 8),
                                                                             _mm256_srli_epi32(d, 8), a),
                                                              8));
        return _mm256_blendv_epi8(out, s, _mm256_cmpeq_epi32(a, _mm256_set1_epi32(255)));
    } else {
        static_assert(Kind == kBlendAdditive);
        // Each channel times the alpha, added to the destination's, saturated.
        const __m256i alpha = _mm256_shuffle_epi8(s, _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15,
                                                                      15, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15,
                                                                      15, 15));
        return _mm256_adds_epu8(pointTimes8(s, alpha), d);
    }
}

// Whether two lanes of `on` in v are equal.
RKDRAW_AVX512CD inline bool pointShares(__m256i v, __mmask8 on) {
    const __m256i lane = _mm256_setr_epi32(-1, -2, -3, -4, -5, -6, -7, -8);
    const __m256i conflicts = _mm256_conflict_epi32(_mm256_mask_blend_epi32(on, lane, v));
    return _mm256_mask_test_epi32_mask(on, conflicts, conflicts) != 0;
}

// The key and colours c of eight lanes, each at its index `at` in the
// depth and colour rows (alike), stored lane after lane.
RKDRAW_AVX2 inline void pointStoresOneKey(float* depth, uint32_t* frame, __m256i at, __m256i c, float key) {
    alignas(32) int32_t i[8];
    alignas(32) uint32_t color[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(i), at);
    _mm256_store_si256(reinterpret_cast<__m256i*>(color), c);
    for (int l = 0; l < 8; ++l) {
        depth[i[l]] = key;
        frame[i[l]] = color[l];
    }
}

// The depths (where written) and colours c of g's lanes in `draw`, one
// pixel each, stored lane after lane.
__attribute__((always_inline)) RKDRAW_AVX512CD inline void pointStores8(const PointPixels& px, const PointGroup& g, __m256i c,
                                                                          unsigned draw) {
    float* const depth = px.write ? px.depth : nullptr;
    uint32_t* const frame = px.frame;
    if (draw == 0xFF && depth && frame && g.oneKey && px.sameRows) {
        pointStoresOneKey(depth, frame, _mm256_load_si256(reinterpret_cast<const __m256i*>(g.at[0])), c, g.key[0]);
        return;
    }
    alignas(32) uint32_t color[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(color), c);
    if (draw == 0xFF) {
        if (depth) {
            for (int l = 0; l < 8; ++l) depth[g.at[1][l]] = g.key[l];
        }
        if (frame) {
            for (int l = 0; l < 8; ++l) frame[g.at[0][l]] = color[l];
        }
        return;
    }
    for (unsigned m = draw; m; m &= m - 1) {
        const int l = __builtin_ctz(m);
        if (depth) depth[g.at[1][l]] = g.key[l];
        if (frame) frame[g.at[0][l]] = color[l];
    }
}

// Whether a lane of `draw` lies in a row that holds something back: the
// word of each lane's row from the bits in two registers.
RKDRAW_AVX512CD inline bool pointRowsHeld(const PointHeldRows& held, __m256i rows, __mmask8 draw) {
    const __m512i words = _mm512_permutex2var_epi32(_mm512_load_si512(held.bits),
                                                    _mm512_zextsi256_si512(_mm256_srli_epi32(rows, 5)),
                                                    _mm512_load_si512(held.bits + 16));
    const __m256i bits = _mm256_srlv_epi32(_mm512_castsi512_si256(words), _mm256_and_si256(rows, _mm256_set1_epi32(31)));
    return _mm256_mask_test_epi32_mask(draw, bits, _mm256_set1_epi32(1)) != 0;
}

// The lanes of g in `todo` drawn together, as pointFills draws them one
// at a time, where every one of them is an untextured rectangle of one
// pixel (`single`) and none that draws (alpha not 0) is in a row that holds
// something back; true. Lanes that read no pixel are stored lane after
// lane (pointStores8); the others, where no two share a pixel, are tested,
// blended and written with masks, gathers and scatters of eight lanes.
// Otherwise false, nothing drawn. `tested`: the lanes whose depth test is
// not left out. No row is written here.
template <int Kind>
RKDRAW_AVX512CD bool pointFillsTogether8(const State& st, const PointPixels& px, const PointHeldRows& held,
                                         const PointGroup& g, const PointColors& colors, int first, int count,
                                         unsigned todo, unsigned single, unsigned tested) {
    const __m256i c = pointColors8(colors, first, count);
    __mmask8 draw = _mm256_mask_test_epi32_mask(__mmask8(todo), c, _mm256_set1_epi32(int(0xFF000000u)));
    if (todo & ~single) return false;
    if (held.any && draw && pointRowsHeld(held, _mm256_load_si256(reinterpret_cast<const __m256i*>(g.first[1])), draw))
        return false;
    if (!draw) return true;
    // Where no pixel is read (no depth test, every colour written as it
    // is), stores one lane after another leave what the lanes in turn leave,
    // two on one pixel too.
    const bool opaque = Kind == kBlendReplace ||
                        (Kind == kBlendAlpha &&
                         (draw & ~_mm256_cmpeq_epi32_mask(_mm256_srli_epi32(c, 24), _mm256_set1_epi32(255))) == 0);
    if (opaque && !(px.depth && (tested & draw)) && g_pointStores) {
        pointStores8(px, g, c, draw);
        ++g_storedGroups;
        return true;
    }
    const __m256i at0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(g.at[0]));
    const __m256i at1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(g.at[1]));
    if (pointShares(at0, draw) || pointShares(at1, draw)) return false;
    if (float* const depth = px.depth) {
        const __m256 key = _mm256_load_ps(g.key);
        if (const __mmask8 test = __mmask8(tested) & draw)
            draw &= ~_mm256_mask_cmp_ps_mask(test, key, _mm256_mmask_i32gather_ps(_mm256_setzero_ps(), test, at1, depth, 4),
                                             _CMP_LT_OQ);
        if (px.write) _mm256_mask_i32scatter_ps(depth, draw, at1, key, 4);
    }
    uint32_t* const frame = px.frame;
    if (!frame || !draw) return true;
    if constexpr (Kind == kBlendOther) {
        for (unsigned m = draw; m; m &= m - 1) {
            const int l = __builtin_ctz(m);
            uint32_t& p = frame[g.at[0][l]];
            p = blend<Kind>(st, pointLane(c, l), p);
        }
    } else {
        __m256i out = c;
        if constexpr (Kind == kBlendAlpha) {
            // Opaque sources are written as they are, the pixel not read.
            if (const __mmask8 under = draw & ~_mm256_cmpeq_epi32_mask(_mm256_srli_epi32(c, 24), _mm256_set1_epi32(255)))
                out = pointBlend8<Kind>(c, _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), under, at0, frame, 4));
        } else if constexpr (Kind == kBlendAdditive) {
            out = pointBlend8<Kind>(c, _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), draw, at0, frame, 4));
        }
        _mm256_mask_i32scatter_epi32(frame, draw, at0, out, 4);
    }
    return true;
}

// What a group drawn straight from the tables came to.
enum class PointStraight { kDrawn, kStored, kHeld, kMissed };

// The full group of eight points at p, points first .. first + 7, drawn
// straight from the tables with no set-up kept, as pointGroupTabled and
// pointFills draw it: where the tables know every quad, each of one pixel
// or none, and the group reads no pixel (pointStores8's groups: opaque
// colours, no depth test left) in rows that hold nothing back. Otherwise
// nothing changed: kHeld where a held row alone stood in the way. kStored
// where it drew a pixel (pointStores8's count), kDrawn where none; the
// caller counts them.
template <int Kind>
RKDRAW_AVX512CD PointStraight pointGroupStraight(PointSetUp8& s, const PointTablesWide& t, const PointPixels& px,
                                                 const PointHeldRows& held, const PointColors& colors, const float* p,
                                                 int first) {
    static_assert(Kind == kBlendReplace || Kind == kBlendAlpha);
    __m256i cover[2], last[2];
    unsigned none, single;
    if (!pointCoverTabled(s, t, p, cover, last, none, single)) return PointStraight::kMissed;
    const __m256i c = pointColors8(colors, first, 8);
    const __mmask8 draw = _mm256_mask_test_epi32_mask(__mmask8(~none), c, _mm256_set1_epi32(int(0xFF000000u)));
    if (held.any && draw && pointRowsHeld(held, cover[1], draw)) return PointStraight::kHeld;
    // The ceiling as the set-up leaves it, the group's key its top.
    PointCeiling ceiling = s.ceiling;
    ceiling.top = t.top;
    unsigned passes = 0;
    if (ceiling.keep) {
        ceiling.raise(0xFF, 0xFF);
        if (ceiling.test) passes = t.top >= ceiling.at ? 0xFF : 0;
    }
    const unsigned tested = px.test ? ~passes : 0;
    const bool opaque = Kind == kBlendReplace ||
                        (draw & ~_mm256_cmpeq_epi32_mask(_mm256_srli_epi32(c, 24), _mm256_set1_epi32(255))) == 0;
    if (draw && !(opaque && !(px.depth && (tested & draw)) && g_pointStores)) return PointStraight::kMissed;
    pointTakeTables(s, t);
    s.ceiling.at = ceiling.at;
    if (draw) {
        const __m256i at0 = _mm256_add_epi32(_mm256_mullo_epi32(cover[1], s.colorStride), cover[0]);
        if (draw == 0xFF && px.write && px.depth && px.frame && px.sameRows) {
            pointStoresOneKey(px.depth, px.frame, at0, c, t.top);
        } else {
            PointGroup g;
            g.oneKey = true;
            _mm256_store_si256(reinterpret_cast<__m256i*>(g.at[0]), at0);
            _mm256_store_si256(reinterpret_cast<__m256i*>(g.at[1]),
                               _mm256_add_epi32(_mm256_mullo_epi32(cover[1], s.depthStride), cover[0]));
            _mm256_store_ps(g.key, t.key);
            pointStores8(px, g, c, draw);
        }
        return PointStraight::kStored;
    }
    return PointStraight::kDrawn;
}

// The quads of lanes 0 .. count - 1 of g, points first .. first + count - 1,
// in order. Untextured rectangles that cover nothing draw nothing; those of
// one pixel whose rows hold nothing back are drawn here with no call (the
// group's together where they may, `held` kept), the others through
// pointFill.
template <int Kind>
__attribute__((always_inline)) inline void pointFills(const Target& tg, const State& st, const QuadContext& k,
                                                      float nearZ, const PointQuads& pq, const PointColors& colors,
                                                      const PointPixels& px, PointHeldRows& held, const PointGroup& g,
                                                      int first, int count, unsigned passes) {
    float* const depth = px.depth;
    uint32_t* const frame = px.frame;
    const float* const pending = px.pending;
    // No row is written in the loop: whether colour rows are held stays.
    const uint8_t* const colorHeld = px.colorHeld && *px.colorHeldCount > 0 ? px.colorHeld : nullptr;
    const bool write = px.write;
    const unsigned tested = px.test ? ~passes : 0;
    unsigned todo = ((1u << count) - 1) & (px.small ? ~(g.rect & g.none) : ~0u);
    const unsigned single = px.small ? g.rect & g.single : 0;
    if (held.on && pointFillsTogether8<Kind>(st, px, held, g, colors, first, count, todo, single, tested)) {
        ++g_togetherGroups;
        return;
    }
    uint32_t color[8];
    colors.group(first, count, color);
    // The rows pointFill may have written, looked at again afterwards.
    int lo = tg.height, hi = -1;
    // Every lane in turn (a count of turns the branch predictor keeps), those to draw drawn.
    for (int l = 0; l < count; ++l) {
        if (!(todo >> l & 1)) continue;
        const int j = g.first[1][l];
        if (!(single >> l & 1) || (pending && pending[j] >= 0) || (colorHeld && colorHeld[j])) [[unlikely]] {
            pointFill<Kind>(tg, st, k, nearZ, pq, g, l, first + l, color[l], single >> l & 1, passes >> l & 1);
            // A rectangle's rows, or any.
            const bool rect = g.rect >> l & 1;
            lo = rect ? std::min(lo, j) : 0;
            hi = rect ? std::max(hi, int(g.last[1][l])) : tg.height - 1;
            continue;
        }
        const uint32_t a = color[l] >> 24;
        if (a == 0) continue;
        if (depth) {
            float& z = depth[g.at[1][l]];
            const float key = g.key[l];
            if ((tested >> l & 1) && key < z) continue;
            if (write) z = key;
        }
        if (frame) {
            uint32_t& p = frame[g.at[0][l]];
            const bool opaque = Kind == kBlendReplace || (Kind == kBlendAlpha && a == 255);
            p = opaque ? color[l] : blend<Kind>(st, color[l], p);
        }
    }
    if (held.on && lo <= hi) held.look(px, lo, hi);
}

// The cache lines of the pixels (colour and depth) of g's one-pixel
// rectangles, fetched while the group before it draws.
inline void prefetchPixels(const PointPixels& px, const PointGroup& g, int count) {
    const uintptr_t frame = reinterpret_cast<uintptr_t>(px.frame), depth = reinterpret_cast<uintptr_t>(px.depth);
    if (count == 8 && (g.rect & (g.single | g.none)) == 0xFF && frame && depth) {
        // Every lane, with no turn a lane (a lane of none fetches a line it may not draw).
        for (int l = 0; l < 8; ++l) {
            _mm_prefetch(reinterpret_cast<const char*>(frame + 4 * uintptr_t(uint32_t(g.at[0][l]))), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(depth + 4 * uintptr_t(uint32_t(g.at[1][l]))), _MM_HINT_T0);
        }
        return;
    }
    for (unsigned todo = g.rect & g.single & ~g.none & ((1u << count) - 1); todo; todo &= todo - 1) {
        const int l = __builtin_ctz(todo);
        if (frame) _mm_prefetch(reinterpret_cast<const char*>(frame + 4 * uintptr_t(uint32_t(g.at[0][l]))), _MM_HINT_T0);
        if (depth) _mm_prefetch(reinterpret_cast<const char*>(depth + 4 * uintptr_t(uint32_t(g.at[1][l]))), _MM_HINT_T0);
    }
}

// Every point quad, a group of N at a time: SetUp is PointSetUp4 (AVX2) or
// PointSetUp8 (AVX-512), called for where the processor has it. Each group
// is set up before the ones ahead of it draw (the set-up reads nothing the
// drawing writes), its pixels fetched meanwhile.
template <class SetUp, int N, int Kind>
void pointQuadGroups(const Target& tg, const State& st, const QuadContext& k, float nearZ, const PointQuads& pq) {
    SetUp s(tg, pq, nearZ);
    const PointColors colors(pq);
    const PointPixels px(tg, st, k);
    // Groups of eight drawn together where the processor has the
    // instructions and the batch pays for looking at the rows.
    PointHeldRows held;
    held.on = N == 8 && g_pointsTogether && pointConflictsAvailable() && px.small &&
              tg.height <= PointHeldRows::kRows && pq.count >= kPointsTogetherPay;
    if (held.on) held.look(px, 0, tg.height - 1);
    // Groups set up ahead of the one drawing.
    constexpr int kAhead = 2;
    constexpr int kFetchAhead = 16;
    PointGroup g[kAhead + 1]{};
    float* const at = tg.depth && (k.test || k.write) ? pq.ceiling : nullptr;
    if (at) {
        s.ceiling.keep = true;
        s.ceiling.test = k.test;
        s.ceiling.write = k.write;
        s.ceiling.at = *at;
    }
    const int full = pq.count / N, groups = (pq.count + N - 1) / N;
    // Tables where the batch's one-pixel points are many (or they are kept
    // already), for the z of its first point; given up on where most
    // groups miss them.
    std::optional<PointTablesWide> tabled;
    int tried = 0, missed = 0;
    if constexpr (N == 8) {
        if (px.small && pq.count > 0) {
            const float z = pq.points[2] + pq.offset[0][2];
            if (const PointTables* t = pointTables(tg, pq, nearZ, z, pq.count >= kPointTablesPay)) tabled.emplace(tg, *t);
        }
    }
    auto group = [&](const float* p, PointGroup& out) {
        if constexpr (N == 8) {
            if (tabled) {
                if (pointGroupTabled(s, *tabled, p, out)) return;
                if (++missed * 2 > ++tried && tried >= 64) tabled.reset();
            }
        }
        pointGroup(s, p, out);
    };
    // Group m into out: the last, short one from a copy that fills it with
    // its last point again (the lanes past the end find what it finds).
    auto setUp = [&](int m, PointGroup& out) {
        const int n = m * N;
        if (m < full) {
            // The points (and colours) of a group further on fetched ahead.
            if (m + kFetchAhead < full) {
                const char* ahead = reinterpret_cast<const char*>(pq.points + 3 * size_t(n + kFetchAhead * N));
                _mm_prefetch(ahead, _MM_HINT_T0);
                _mm_prefetch(ahead + 64, _MM_HINT_T0);
                if (colors.colors) _mm_prefetch(reinterpret_cast<const char*>(colors.colors + 4 * size_t(n + kFetchAhead * N)), _MM_HINT_T0);
            }
            group(pq.points + 3 * size_t(n), out);
        } else {
            float rest[3 * N];
            const int count = pq.count - n;
            std::memcpy(rest, pq.points + 3 * size_t(n), sizeof(float) * 3 * size_t(count));
            for (int l = count; l < N; ++l) std::memcpy(rest + 3 * l, rest + 3 * (count - 1), sizeof(float) * 3);
            group(rest, out);
        }
        if (px.small) prefetchPixels(px, out, std::min(N, pq.count - n));
    };
    int m = 0;
    if constexpr (N == 8 && (Kind == kBlendReplace || Kind == kBlendAlpha)) {
        // Full groups drawn straight from the tables while they take it; a
        // group that does not is set up and drawn alone. Given up on where
        // most groups miss (a held row is no miss), or where the tables are.
        int tries = 0, misses = 0;
        unsigned long drawn = 0, stored = 0;
        for (; m < full && tabled && held.on && g_pointsStraight; ++m) {
            const int n = m * N;
            if (m + kFetchAhead < full) {
                const char* ahead = reinterpret_cast<const char*>(pq.points + 3 * size_t(n + kFetchAhead * N));
                _mm_prefetch(ahead, _MM_HINT_T0);
                _mm_prefetch(ahead + 64, _MM_HINT_T0);
                if (colors.colors) _mm_prefetch(reinterpret_cast<const char*>(colors.colors + 4 * size_t(n + kFetchAhead * N)), _MM_HINT_T0);
            }
            const PointStraight r = pointGroupStraight<Kind>(s, *tabled, px, held, colors, pq.points + 3 * size_t(n), n);
            tries += r != PointStraight::kHeld;
            if (r == PointStraight::kDrawn || r == PointStraight::kStored) {
                ++tried;  // as a group set up through the tables counts
                ++drawn;
                stored += r == PointStraight::kStored;
                continue;
            }
            setUp(m, g[0]);
            pointFills<Kind>(tg, st, k, nearZ, pq, colors, px, held, g[0], n, N, g[0].passes);
            if (r == PointStraight::kMissed && ++misses * 2 > tries && tries >= 64) {
                ++m;
                break;
            }
        }
        // Set up through the tables and drawn together.
        g_straightGroups += drawn;
        g_tabledGroups += drawn;
        g_togetherGroups += drawn;
        g_storedGroups += stored;
    }
    for (int j = m; j < std::min(m + kAhead, groups); ++j) setUp(j, g[j % (kAhead + 1)]);
    for (; m < groups; ++m) {
        if (m + kAhead < groups) setUp(m + kAhead, g[(m + kAhead) % (kAhead + 1)]);
        const PointGroup& now = g[m % (kAhead + 1)];
        const int n = m * N;
        pointFills<Kind>(tg, st, k, nearZ, pq, colors, px, held, now, n, std::min(N, pq.count - n), now.passes);
    }
    if (at) *at = s.ceiling.at;
}

template <class SetUp, int N>
void pointQuadGroups(const Target& tg, const State& st, float nearZ, const PointQuads& pq) {
    const QuadContext k(tg, st);
    if (k.kind == kBlendAlpha) pointQuadGroups<SetUp, N, kBlendAlpha>(tg, st, k, nearZ, pq);
    else if (k.kind == kBlendAdditive) pointQuadGroups<SetUp, N, kBlendAdditive>(tg, st, k, nearZ, pq);
    else if (k.kind == kBlendReplace) pointQuadGroups<SetUp, N, kBlendReplace>(tg, st, k, nearZ, pq);
    else pointQuadGroups<SetUp, N, kBlendOther>(tg, st, k, nearZ, pq);
}

#endif  // RKDRAW_SPANS

}  // namespace

bool drawAlignedPointQuads(const Target& tg, const State& st, float nearZ, const PointQuads& pq, int lanes) {
    if (tg.width <= 0 || tg.height <= 0) return true;
#if RKDRAW_SPANS
    // Pixel indices in 32 bits.
    const bool fits = int64_t(tg.height) * std::max(tg.colorStride, tg.depthStride) < (int64_t(1) << 31);
    if (!st.scalar && !st.narrow && QuadContext::fits(tg) && fits && pointAligned(pq)) {
        if (lanes >= 8 && span::wider::available()) {
            pointQuadGroups<PointSetUp8, 8>(tg, st, nearZ, pq);
            return true;
        }
        if (lanes >= 4 && span::wide::available()) {
            pointQuadGroups<PointSetUp4, 4>(tg, st, nearZ, pq);
            return true;
        }
    }
#else
    (void)st;
    (void)nearZ;
    (void)pq;
    (void)lanes;
#endif
    return false;
}

void setPointTables(int mode) { g_pointTables = mode; }

void setMarksGathered(bool on) { g_marksGathered = on; }

void setPointsTogether(bool on) { g_pointsTogether = on; }

unsigned long pointTogetherGroups() { return g_togetherGroups; }

void setPointStores(bool on) { g_pointStores = on; }

unsigned long pointStoredGroups() { return g_storedGroups; }

void setPointsStraight(bool on) { g_pointsStraight = on; }

unsigned long pointStraightGroups() { return g_straightGroups; }

unsigned long pointTabledGroups() { return g_tabledGroups; }

void drawPointQuads(const Target& tg, const State& st, float nearZ, const PointQuads& pq, int lanes) {
    if (drawAlignedPointQuads(tg, st, nearZ, pq, lanes)) return;
    if (pq.ceiling && tg.depth && st.depthWrite) *pq.ceiling = HUGE_VALF;
    const PointColors colors(pq);
    for (int n = 0; n < pq.count; ++n) {
        Vertex v[4];
        pointVertices(pq, n, colors.at(n), v);
        drawQuad(tg, st, nearZ, v[0], v[1], v[2], v[3]);
    }
}

FragmentRuns fragmentRuns(const std::vector<Fragment>& fragments, int gap) {
    FragmentRuns out;
    if (fragments.empty()) return out;
    // Row by row (counted, in draw order within a row), then by column.
    int32_t top = fragments[0].j, bottom = top;
    for (const Fragment& f : fragments) {
        top = std::min(top, f.j);
        bottom = std::max(bottom, f.j);
    }
    std::vector<size_t> first(size_t(bottom - top) + 2, 0);
    for (const Fragment& f : fragments) ++first[size_t(f.j - top) + 1];
    for (size_t r = 1; r < first.size(); ++r) first[r] += first[r - 1];
    std::vector<Fragment> sorted(fragments.size());
    std::vector<size_t> next(first.begin(), first.end() - 1);
    for (const Fragment& f : fragments) sorted[next[size_t(f.j - top)]++] = f;
    bool shared = false;
    for (size_t r = 0; r + 1 < first.size(); ++r) {
        const auto row = sorted.begin() + std::ptrdiff_t(first[r]), end = sorted.begin() + std::ptrdiff_t(first[r + 1]);
        std::sort(row, end, [](const Fragment& a, const Fragment& b) { return a.i < b.i; });
        for (auto f = row; f != end && !shared; ++f) shared = f + 1 != end && f[1].i == f->i;
    }
    if (shared) gap = 0;
    out.colors.reserve(fragments.size());
    for (const Fragment& f : shared ? fragments : sorted) {
        FragmentRuns::Run* last = out.runs.empty() ? nullptr : &out.runs.back();
        const int64_t skip = last ? int64_t(f.i) - (int64_t(last->i) + last->n) : -1;
        if (last && last->j == f.j && skip >= 0 && skip <= gap && std::memcmp(&last->key, &f.key, sizeof f.key) == 0) {
            out.colors.insert(out.colors.end(), size_t(skip), 0u);
            out.colors.push_back(f.color);
            last->n += int32_t(skip) + 1;
        } else {
            out.runs.push_back({f.i, f.j, 1, f.key, uint32_t(out.colors.size())});
            out.colors.push_back(f.color);
        }
    }
    return out;
}

namespace {

// drawFragments pixel by pixel, as fillRow's plain loop draws them.
template <int Kind>
void fragmentsPlain(const Target& tg, const State& st, const FragmentRuns& f) {
    for (const FragmentRuns::Run& r : f.runs) {
        uint32_t* crow = tg.color ? tg.color + size_t(r.j) * tg.colorStride + r.i : nullptr;
        float* zrow = tg.depth ? depthRow(tg, r.j) + r.i : nullptr;
        const bool test = zrow && st.depthTest, write = zrow && st.depthWrite;
        const uint32_t* c = f.colors.data() + r.at;
        for (int k = 0; k < r.n; ++k) {
            if (test && r.key < zrow[k]) continue;
            if ((c[k] >> 24) == 0) continue;
            if (write) zrow[k] = r.key;
            if (crow) crow[k] = blend<Kind>(st, c[k], crow[k]);
        }
    }
}

#if RKDRAW_SPANS
// span::wider::over of n fragments with their depths marked from column
// `col` on: the columns drawn gathered 64 at a time and marked at once.
template <int Op>
RKDRAW_AVX512BW inline void overMarkedWider(uint32_t* dst, const uint32_t* src, int n, float key, uint64_t* marks,
                                            int col) {
    const __m512 kv = _mm512_set1_ps(key);
    const __m512i tv = _mm512_set1_epi32(-1), full = _mm512_set1_epi32(int(0xFF000000u));
    for (int i = 0; i < n; i += 64) {
        const int m = std::min(64, n - i);
        uint64_t drawn = 0;
        for (int k = 0; k < m; k += 16) {
            const __mmask16 lanes = span::wider::stepLanes(m - k);
            const __m512i s = _mm512_maskz_loadu_epi32(lanes, src + i + k);
            drawn |= uint64_t(_mm512_mask_test_epi32_mask(lanes, s, full)) << k;
            span::wider::over16<Op, false, false>(dst + i + k, nullptr, s, lanes, kv, tv);
        }
        span::markColumns64(marks, col + i, drawn, m);
    }
}

// fragmentRows' runs sixteen pixels at a time where depths are marked,
// not tested: each run's row depth read once, its kernels in line.
template <int Op>
RKDRAW_AVX512BW __attribute__((noinline, flatten)) void markedFragmentRows(const Target& tg, const FragmentRuns& f) {
    const size_t colorStride = size_t(tg.colorStride);
    const uint32_t* const colors = f.colors.data();
    const bool gathered = g_marksGathered;
    for (const FragmentRuns::Run& r : f.runs) {
        uint32_t* const d = tg.color + size_t(r.j) * colorStride + r.i;
        const uint32_t* const s = colors + r.at;
        uint64_t* const marks = marksUnlessHeld(tg, r.j, r.key);
        if (!marks) span::wider::over<Op, false, false>(d, nullptr, s, r.n, r.key);
        else if (gathered) overMarkedWider<Op>(d, s, r.n, r.key, marks, r.i);
        else span::wider::over<Op, false, true, false, true>(d, nullptr, s, r.n, r.key, 0xFFFFFFFFu, marks, r.i);
    }
}

// drawFragments a run at a time through the span kernels, `Lanes` pixels
// at a time. Depths written untested are left out where the row holds
// that depth already, and marked where rows take marks (as oneToOneRows).
template <int Op, bool Test, bool Write, int Lanes>
__attribute__((always_inline)) inline void fragmentRows(const Target& tg, const State& st, const FragmentRuns& f) {
    if constexpr (!Test && Write && Lanes == 16) {
        if (tg.markDepths && tg.depthPending && markedRowsLoop.load(std::memory_order_relaxed)) {
            markedFragmentRows<Op>(tg, f);
            return;
        }
    }
    for (const FragmentRuns::Run& r : f.runs) {
        uint32_t* const d = tg.color + size_t(r.j) * tg.colorStride + r.i;
        const uint32_t* const s = f.colors.data() + r.at;
        if constexpr (!Test && Write && Lanes > 4) {
            const bool held = heldAtKey(tg.depthPending, r.j, r.key);
            if (held || tg.markDepths) {
                uint64_t* const marks = held ? nullptr : markedRow(tg, r.j, r.key);
                if constexpr (Lanes == 16) {
                    if (held) span::wider::over<Op, false, false>(d, nullptr, s, r.n, r.key);
                    else if (g_marksGathered) overMarkedWider<Op>(d, s, r.n, r.key, marks, r.i);
                    else span::wider::over<Op, false, true, false, true>(d, nullptr, s, r.n, r.key, 0xFFFFFFFFu, marks, r.i);
                } else {
                    if (held) span::wide::over<Op, false, false>(d, nullptr, s, r.n, r.key);
                    else span::wide::over<Op, false, true, true>(d, nullptr, s, r.n, r.key, marks, r.i);
                }
                continue;
            }
        }
        float* const z = Test || Write ? depthRow(tg, r.j) + r.i : nullptr;
        if constexpr (Lanes == 16) span::wider::over<Op, Test, Write>(d, z, s, r.n, r.key);
        else if constexpr (Lanes == 8) span::wide::over<Op, Test, Write>(d, z, s, r.n, r.key);
        else span::over<Op, Test, Write>(d, z, s, r.n, r.key, spanLanes(st));
    }
}

template <int Op, bool Test, bool Write>
RKDRAW_AVX2 void fragmentRowsWide(const Target& tg, const State& st, const FragmentRuns& f) {
    fragmentRows<Op, Test, Write, 8>(tg, st, f);
}

template <int Op, bool Test, bool Write>
RKDRAW_AVX512BW void fragmentRowsWider(const Target& tg, const State& st, const FragmentRuns& f) {
    fragmentRows<Op, Test, Write, 16>(tg, st, f);
}

template <int Op, bool Test, bool Write>
void fragmentSpans(const Target& tg, const State& st, const FragmentRuns& f) {
    const int lanes = spanLanes(st);
    if (lanes == 16) fragmentRowsWider<Op, Test, Write>(tg, st, f);
    else if (lanes == 8) fragmentRowsWide<Op, Test, Write>(tg, st, f);
    else fragmentRows<Op, Test, Write, 4>(tg, st, f);
}

template <int Op>
bool fragmentsFast(const Target& tg, const State& st, const FragmentRuns& f) {
    if (st.scalar || !tg.color) return false;
    const bool test = tg.depth && st.depthTest, write = tg.depth && st.depthWrite;
    if (test && write) fragmentSpans<Op, true, true>(tg, st, f);
    else if (test) fragmentSpans<Op, true, false>(tg, st, f);
    else if (write) fragmentSpans<Op, false, true>(tg, st, f);
    else fragmentSpans<Op, false, false>(tg, st, f);
    return true;
}
#else
template <int Op>
bool fragmentsFast(const Target&, const State&, const FragmentRuns&) { return false; }
#endif

}  // namespace

void drawFragments(const Target& tg, const State& st, const FragmentRuns& f) {
    // The runs read and blend into their rows: held colour rows written
    // first, as the draw writes them.
    if (tg.color && anyColorHeld(tg))
        for (const FragmentRuns::Run& r : f.runs)
            if (tg.colorHeld[r.j]) writeHeldColorRow(tg, r.j);
    if (st.srcBlend == kBlendSrcAlpha && st.dstBlend == kBlendInvSrcAlpha) {
        if (!fragmentsFast<span::kAlpha>(tg, st, f)) fragmentsPlain<kBlendAlpha>(tg, st, f);
    } else if (st.srcBlend == kBlendSrcAlpha && st.dstBlend == kBlendOne) {
        if (!fragmentsFast<span::kAdditive>(tg, st, f)) fragmentsPlain<kBlendAdditive>(tg, st, f);
    } else if (st.srcBlend == kBlendOne && st.dstBlend == kBlendZero) {
        if (!fragmentsFast<span::kReplace>(tg, st, f)) fragmentsPlain<kBlendReplace>(tg, st, f);
    } else {
        fragmentsPlain<kBlendOther>(tg, st, f);
    }
}

}  // namespace rkdraw
