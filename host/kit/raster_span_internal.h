// Span kernels of the rasteriser: four pixels at a time in 16-bit lanes
// (SSE2, part of every x86-64). Each one computes exactly what the
// per-pixel loops of raster_draw.cpp compute; products stay below 2^16, and
// (t + 1 + (t >> 8)) >> 8 equals t / 255 for every t = x * y + 127 of bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#define RKDRAW_SPANS 1
#else
#define RKDRAW_SPANS 0
#endif

// Kernels forced in line in their callers at any optimisation level: -O2
// left some a call a step or a row (a row of a small sprite costs about as
// much), and a call from code built for AVX into code built without it
// waits on the upper halves of the registers. The wider and wide over(),
// overClearOrOpaque() and copyOpaque() stay plain inline: the rows'
// templates call them from code built for no extension, which is in line
// only in the wider and wide loops (a forced call there does not build);
// the loops that need them in line flatten.
#define RKDRAW_INLINE __attribute__((always_inline)) inline

namespace rkdraw::span {

enum Op { kAlpha, kAdditive, kReplace };

// Columns col .. col + 15 of `drawn` (bit k: column col + k) marked in a
// held depth row's bits (col + 15 within the row's 512 columns).
RKDRAW_INLINE void markColumns(uint64_t* bits, int col, unsigned drawn) {
    const int w = col >> 6, shift = col & 63;
    bits[w] |= uint64_t(drawn) << shift;
    if (shift > 48) bits[w + 1] |= uint64_t(drawn) >> (64 - shift);
}

// The `count` (at most 64) columns from col of `drawn` marked alike.
RKDRAW_INLINE void markColumns64(uint64_t* bits, int col, uint64_t drawn, int count) {
    const int w = col >> 6, shift = col & 63;
    bits[w] |= drawn << shift;
    if (shift + count > 64) bits[w + 1] |= drawn >> (64 - shift);
}

#if RKDRAW_SPANS

// Two pixels per register, one channel per 16-bit lane.
RKDRAW_INLINE __m128i lo16(__m128i p) { return _mm_unpacklo_epi8(p, _mm_setzero_si128()); }
RKDRAW_INLINE __m128i hi16(__m128i p) { return _mm_unpackhi_epi8(p, _mm_setzero_si128()); }
RKDRAW_INLINE __m128i alpha16(__m128i p16) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(p16, 0xFF), 0xFF); }

// (t + 1 + (t >> 8)) >> 8 per lane, as ((t + 1) * 257) >> 16: the same for
// every t below 65535.
RKDRAW_INLINE __m128i div255(__m128i t) {
    return _mm_mulhi_epu16(_mm_add_epi16(t, _mm_set1_epi16(1)), _mm_set1_epi16(257));
}

// (x * y + 127) / 255 per channel.
RKDRAW_INLINE __m128i mul255x4(__m128i x, __m128i y) {
    const __m128i r = _mm_set1_epi16(127);
    const __m128i l = div255(_mm_add_epi16(_mm_mullo_epi16(lo16(x), lo16(y)), r));
    const __m128i h = div255(_mm_add_epi16(_mm_mullo_epi16(hi16(x), hi16(y)), r));
    return _mm_packus_epi16(l, h);
}

RKDRAW_INLINE __m128i alphaBlend16(__m128i s, __m128i d) {
    const __m128i a = alpha16(s);
    const __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(s, a),
                                                  _mm_mullo_epi16(d, _mm_sub_epi16(_mm_set1_epi16(255), a))),
                                    _mm_set1_epi16(127));
    return div255(v);
}

template <int Kind>
RKDRAW_INLINE __m128i blend4(__m128i s, __m128i d) {
    if constexpr (Kind == kReplace) {
        return s;
    } else if constexpr (Kind == kAlpha) {
        return _mm_packus_epi16(alphaBlend16(lo16(s), lo16(d)), alphaBlend16(hi16(s), hi16(d)));
    } else {
        // min(s * a / 255 + d, 255) per channel, alpha included.
        const __m128i r = _mm_set1_epi16(127);
        const __m128i sl = lo16(s), sh = hi16(s);
        const __m128i l = div255(_mm_add_epi16(_mm_mullo_epi16(sl, alpha16(sl)), r));
        const __m128i h = div255(_mm_add_epi16(_mm_mullo_epi16(sh, alpha16(sh)), r));
        return _mm_adds_epu8(_mm_packus_epi16(l, h), d);
    }
}

// Four pixels of src over dst where the depth test passes (key not nearer
// than the stored depth fails) and the source alpha is not 0; the depth
// is written where the colour is.
template <int Kind, bool Test, bool Write>
RKDRAW_INLINE void over4(uint32_t* dst, float* z, const uint32_t* src, __m128 key) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    __m128i m = _mm_cmpeq_epi32(_mm_srli_epi32(s, 24), _mm_setzero_si128());
    __m128 zv;
    if constexpr (Test || Write) zv = _mm_loadu_ps(z);
    if constexpr (Test) m = _mm_or_si128(m, _mm_castps_si128(_mm_cmplt_ps(key, zv)));
    // m: pixels left as they are.
    const int kept = _mm_movemask_epi8(m);
    if (kept == 0xFFFF) return;
    __m128i* dp = reinterpret_cast<__m128i*>(dst);
    if constexpr (Write)
        _mm_storeu_ps(z, _mm_or_ps(_mm_and_ps(_mm_castsi128_ps(m), zv), _mm_andnot_ps(_mm_castsi128_ps(m), key)));
    if (Kind != kAdditive && kept == 0 &&
        (Kind == kReplace || _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_srli_epi32(s, 24), _mm_set1_epi32(255))) == 0xFFFF)) {
        _mm_storeu_si128(dp, s);  // opaque: the blend gives the source
        return;
    }
    const __m128i d = _mm_loadu_si128(dp);
    const __m128i b = blend4<Kind>(s, d);
    _mm_storeu_si128(dp, _mm_or_si128(_mm_and_si128(m, d), _mm_andnot_si128(m, b)));
}

// A span of n source pixels over a row of the target, four at a time.
template <int Kind, bool Test, bool Write>
RKDRAW_INLINE void over4s(uint32_t* dst, float* z, const uint32_t* src, int n, float key) {
    const __m128 kv = _mm_set1_ps(key);
    int i = 0;
    for (; i + 4 <= n; i += 4) over4<Kind, Test, Write>(dst + i, z ? z + i : nullptr, src + i, kv);
    if (i == n) return;
    // The tail through a padded copy: alpha 0 leaves the padding alone.
    uint32_t s4[4] = {0, 0, 0, 0}, d4[4] = {0, 0, 0, 0};
    float z4[4] = {0, 0, 0, 0};
    const int rest = n - i;
    for (int k = 0; k < rest; ++k) {
        s4[k] = src[i + k];
        d4[k] = dst[i + k];
        if (z) z4[k] = z[i + k];
    }
    over4<Kind, Test, Write>(d4, z4, s4, kv);
    for (int k = 0; k < rest; ++k) {
        dst[i + k] = d4[k];
        if (z && Write) z[i + k] = z4[k];
    }
}

// The same eight pixels at a time (AVX2, chosen at run time). The alpha
// blend: with x = s - 128 and y = d - 128 as signed bytes, a * x + (255 - a) * y
// lies in [-32640, 32385] (one multiply-add of bytes), and adding 32768
// gives s * a + d * (255 - a) + 128, so the division is the multiply by 257.
#define RKDRAW_AVX2 __attribute__((target("avx2")))

namespace wide {

RKDRAW_AVX2 RKDRAW_INLINE __m256i alphaBytes(__m256i s) {
    const __m256i pick = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15,
                                          3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    return _mm256_shuffle_epi8(s, pick);
}

// ((t + 1) * 257) >> 16 per lane, t + 1 given.
RKDRAW_AVX2 RKDRAW_INLINE __m256i div255p(__m256i t1) { return _mm256_mulhi_epu16(t1, _mm256_set1_epi16(257)); }

template <int Kind>
RKDRAW_AVX2 RKDRAW_INLINE __m256i blend8(__m256i s, __m256i d) {
    if constexpr (Kind == kReplace) {
        return s;
    } else if constexpr (Kind == kAlpha) {
        const __m256i a = alphaBytes(s), ia = _mm256_xor_si256(a, _mm256_set1_epi8(-1));
        const __m256i bias = _mm256_set1_epi8(-128), top = _mm256_set1_epi16(-32768);
        const __m256i x = _mm256_xor_si256(s, bias), y = _mm256_xor_si256(d, bias);
        const __m256i l = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, ia), _mm256_unpacklo_epi8(x, y));
        const __m256i h = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, ia), _mm256_unpackhi_epi8(x, y));
        return _mm256_packus_epi16(div255p(_mm256_xor_si256(l, top)), div255p(_mm256_xor_si256(h, top)));
    } else {
        // min(s * a / 255 + d, 255) per channel, alpha included.
        const __m256i zero = _mm256_setzero_si256(), r = _mm256_set1_epi16(128);
        const __m256i a = alphaBytes(s);
        const __m256i l = _mm256_mullo_epi16(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(a, zero));
        const __m256i h = _mm256_mullo_epi16(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(a, zero));
        const __m256i p = _mm256_packus_epi16(div255p(_mm256_add_epi16(l, r)), div255p(_mm256_add_epi16(h, r)));
        return _mm256_adds_epu8(p, d);
    }
}

// (c * t + 127) / 255 per channel: modulate()'s product.
RKDRAW_AVX2 RKDRAW_INLINE __m256i modulate8(__m256i c, __m256i t) {
    const __m256i zero = _mm256_setzero_si256(), r = _mm256_set1_epi16(128);
    const __m256i l = _mm256_mullo_epi16(_mm256_unpacklo_epi8(c, zero), _mm256_unpacklo_epi8(t, zero));
    const __m256i h = _mm256_mullo_epi16(_mm256_unpackhi_epi8(c, zero), _mm256_unpackhi_epi8(t, zero));
    return _mm256_packus_epi16(div255p(_mm256_add_epi16(l, r)), div255p(_mm256_add_epi16(h, r)));
}

// Eight source pixels s over dst.
// Mark: the depths written are marked in `marks` from column `col` on,
// not stored (z unused; no test).
template <int Kind, bool Test, bool Write, bool Mark = false>
RKDRAW_AVX2 RKDRAW_INLINE void over8(uint32_t* dst, float* z, __m256i s, __m256 key, uint64_t* marks = nullptr,
                                      int col = 0) {
    __m256i m = _mm256_cmpeq_epi32(_mm256_srli_epi32(s, 24), _mm256_setzero_si256());
    __m256 zv;
    if constexpr ((Test || Write) && !Mark) zv = _mm256_loadu_ps(z);
    if constexpr (Test) m = _mm256_or_si256(m, _mm256_castps_si256(_mm256_cmp_ps(key, zv, _CMP_LT_OQ)));
    // m: pixels left as they are.
    const int kept = _mm256_movemask_epi8(m);
    if (kept == -1) return;
    __m256i* dp = reinterpret_cast<__m256i*>(dst);
    if constexpr (Mark) markColumns(marks, col, ~unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(m))) & 0xFFu);
    else if constexpr (Write) _mm256_storeu_ps(z, _mm256_blendv_ps(key, zv, _mm256_castsi256_ps(m)));
    if (Kind != kAdditive && kept == 0 &&
        (Kind == kReplace ||
         _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_srli_epi32(s, 24), _mm256_set1_epi32(255))) == -1)) {
        _mm256_storeu_si256(dp, s);  // opaque: the blend gives the source
        return;
    }
    const __m256i d = _mm256_loadu_si256(dp);
    _mm256_storeu_si256(dp, _mm256_blendv_epi8(blend8<Kind>(s, d), d, m));
}

// The first n < 8 pixels: a mask of them.
RKDRAW_AVX2 RKDRAW_INLINE __m256i first8(int n) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// over8 for the pixels `lanes` (the first ones; s 0 in the others): the
// others are neither read nor written (masked loads and stores; a source of
// alpha 0 leaves them).
template <int Kind, bool Test, bool Write, bool Mark = false>
RKDRAW_AVX2 RKDRAW_INLINE void over8Tail(uint32_t* dst, float* z, __m256i s, __m256i lanes, __m256 key,
                                         uint64_t* marks = nullptr, int col = 0) {
    __m256i m = _mm256_cmpeq_epi32(_mm256_srli_epi32(s, 24), _mm256_setzero_si256());
    __m256 zv;
    if constexpr ((Test || Write) && !Mark) zv = _mm256_maskload_ps(z, lanes);
    if constexpr (Test) m = _mm256_or_si256(m, _mm256_castps_si256(_mm256_cmp_ps(key, zv, _CMP_LT_OQ)));
    if (_mm256_movemask_epi8(m) == -1) return;
    if constexpr (Mark)
        markColumns(marks, col,
                    ~unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(m))) &
                        unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(lanes))));
    else if constexpr (Write) _mm256_maskstore_ps(z, lanes, _mm256_blendv_ps(key, zv, _mm256_castsi256_ps(m)));
    int* dp = reinterpret_cast<int*>(dst);
    const __m256i d = _mm256_maskload_epi32(dp, lanes);
    _mm256_maskstore_epi32(dp, lanes, _mm256_blendv_epi8(blend8<Kind>(s, d), d, m));
}

template <int Kind, bool Test, bool Write, bool Mark = false>
RKDRAW_AVX2 inline void over(uint32_t* dst, float* z, const uint32_t* src, int n, float key,
                              uint64_t* marks = nullptr, int col = 0) {
    const __m256 kv = _mm256_set1_ps(key);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        over8<Kind, Test, Write, Mark>(dst + i, z ? z + i : nullptr,
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)), kv, marks, col + i);
    if (i < n) {
        const __m256i lanes = first8(n - i);
        over8Tail<Kind, Test, Write, Mark>(dst + i, z ? z + i : nullptr,
                                           _mm256_maskload_epi32(reinterpret_cast<const int*>(src + i), lanes), lanes,
                                           kv, marks, col + i);
    }
}

// n source pixels gathered from a texture: texel k at column
// (SU + k dSU) >> 24 and row (SV + k dSV) >> 24 (1/2^24 texel units) of
// `pixels`, rows `stride` apart; every one of them inside the texture
// (columns and rows not negative, y stride + x below 2^31). Times tint
// (Tint), over a row of the target as over() draws them.
template <int Kind, bool Test, bool Write, bool Tint>
RKDRAW_AVX2 RKDRAW_INLINE void overTexels(uint32_t* dst, float* z, const uint32_t* pixels, int stride, int64_t SU,
                                          int64_t dSU, int64_t SV, int64_t dSV, int n, float key, uint32_t tint) {
    const __m256 kv = _mm256_set1_ps(key);
    const __m256i tv = _mm256_set1_epi32(int(tint)), rows = _mm256_set1_epi64x(stride);
    const __m256i low = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    // Texels k = 0 .. 3 and 4 .. 7 of each step, 64-bit lanes.
    __m256i u0 = _mm256_setr_epi64x(SU, SU + dSU, SU + 2 * dSU, SU + 3 * dSU);
    __m256i v0 = _mm256_setr_epi64x(SV, SV + dSV, SV + 2 * dSV, SV + 3 * dSV);
    __m256i u1 = _mm256_add_epi64(u0, _mm256_set1_epi64x(4 * dSU)), v1 = _mm256_add_epi64(v0, _mm256_set1_epi64x(4 * dSV));
    const __m256i du = _mm256_set1_epi64x(8 * dSU), dv = _mm256_set1_epi64x(8 * dSV);
    for (int i = 0; i < n; i += 8) {
        // y stride + x, whose low words hold it.
        const __m256i i0 = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(v0, 24), rows), _mm256_srli_epi64(u0, 24));
        const __m256i i1 = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(v1, 24), rows), _mm256_srli_epi64(u1, 24));
        const __m256i index = _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(i0, low),
                                                        _mm256_permutevar8x32_epi32(i1, low), 0x20);
        float* const zi = z ? z + i : nullptr;
        if (n - i >= 8) {
            __m256i s = _mm256_i32gather_epi32(reinterpret_cast<const int*>(pixels), index, 4);
            if constexpr (Tint) s = modulate8(tv, s);
            over8<Kind, Test, Write>(dst + i, zi, s, kv);
        } else {
            const __m256i lanes = first8(n - i);
            __m256i s = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(pixels),
                                                    index, lanes, 4);
            if constexpr (Tint) s = modulate8(tv, s);
            over8Tail<Kind, Test, Write>(dst + i, zi, s, lanes, kv);
        }
        u0 = _mm256_add_epi64(u0, du), u1 = _mm256_add_epi64(u1, du);
        v0 = _mm256_add_epi64(v0, dv), v1 = _mm256_add_epi64(v1, dv);
    }
}

inline bool available() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

}  // namespace wide

// Eight doubles a register (AVX-512, chosen at run time). The kit is built
// without fused multiply-adds, so these paths round as the plain ones do.
#define RKDRAW_AVX512 __attribute__((target("avx2,avx512f")))

namespace wider {

inline bool available() {
    static const bool yes = __builtin_cpu_supports("avx512f");
    return yes;
}

}  // namespace wider

// The spans sixteen pixels at a time (AVX-512 with its byte and word
// instructions, chosen at run time), each step under a mask of the pixels
// it draws: those left as they are are neither read nor written, and the
// last pixels of a span are one masked step. The blends are blend8's.
#define RKDRAW_AVX512BW __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512dq")))

namespace wider {

inline bool spans() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    return yes;
}

// ((t + 1) * 257) >> 16 per lane, t + 1 given.
RKDRAW_AVX512BW RKDRAW_INLINE __m512i div255p(__m512i t1) { return _mm512_mulhi_epu16(t1, _mm512_set1_epi16(257)); }

// Each pixel's alpha in its four bytes.
RKDRAW_AVX512BW RKDRAW_INLINE __m512i alphaBytes(__m512i s) {
    return _mm512_shuffle_epi8(s, _mm512_set4_epi32(0x0F0F0F0F, 0x0B0B0B0B, 0x07070707, 0x03030303));
}

// (c * t + 127) / 255 per channel: modulate()'s product.
RKDRAW_AVX512BW RKDRAW_INLINE __m512i modulate16(__m512i c, __m512i t) {
    const __m512i zero = _mm512_setzero_si512(), r = _mm512_set1_epi16(128);
    const __m512i l = _mm512_mullo_epi16(_mm512_unpacklo_epi8(c, zero), _mm512_unpacklo_epi8(t, zero));
    const __m512i h = _mm512_mullo_epi16(_mm512_unpackhi_epi8(c, zero), _mm512_unpackhi_epi8(t, zero));
    return _mm512_packus_epi16(div255p(_mm512_add_epi16(l, r)), div255p(_mm512_add_epi16(h, r)));
}

template <int Kind>
RKDRAW_AVX512BW RKDRAW_INLINE __m512i blend16(__m512i s, __m512i d) {
    if constexpr (Kind == kReplace) {
        return s;
    } else if constexpr (Kind == kAlpha) {
        const __m512i a = alphaBytes(s), ia = _mm512_xor_si512(a, _mm512_set1_epi8(-1));
        const __m512i bias = _mm512_set1_epi8(-128), top = _mm512_set1_epi16(-32768);
        const __m512i x = _mm512_xor_si512(s, bias), y = _mm512_xor_si512(d, bias);
        const __m512i l = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, ia), _mm512_unpacklo_epi8(x, y));
        const __m512i h = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, ia), _mm512_unpackhi_epi8(x, y));
        return _mm512_packus_epi16(div255p(_mm512_xor_si512(l, top)), div255p(_mm512_xor_si512(h, top)));
    } else {
        // min(s * a / 255 + d, 255) per channel, alpha included.
        return _mm512_adds_epu8(modulate16(alphaBytes(s), s), d);
    }
}

// The pixels `lanes` of src (times tint, Tint) over dst where the depth
// test passes (key not less than the stored depth; NaN passes, as in
// over4) and the source alpha is not 0; the depth written where the
// colour is.
// Mark: the depths written are marked in `marks` from column `col` on,
// not stored (no test). Skip: a step that draws nothing returns at once,
// a branch on the texels that steps drawing most of their pixels do
// better without (masked stores of no lane store nothing).
template <int Kind, bool Test, bool Write, bool Tint = false, bool Mark = false, bool Skip = true>
RKDRAW_AVX512BW RKDRAW_INLINE void over16(uint32_t* dst, float* z, __m512i s, __mmask16 lanes, __m512 key, __m512i tint,
                                          uint64_t* marks = nullptr, int col = 0) {
    // The depths and targets of the span's pixels are read under `lanes`,
    // not waiting for the source's alphas; only those drawn count.
    __m512 zv;
    if constexpr (Test) zv = _mm512_maskz_loadu_ps(lanes, z);
    if constexpr (Tint) s = modulate16(tint, s);
    __mmask16 draw = _mm512_mask_test_epi32_mask(lanes, s, _mm512_set1_epi32(int(0xFF000000u)));
    if constexpr (Test) draw = _mm512_mask_cmp_ps_mask(draw, key, zv, _CMP_NLT_UQ);
    if (Skip && draw == 0) return;
    if constexpr (Mark) markColumns(marks, col, draw);
    else if constexpr (Write) _mm512_mask_storeu_ps(z, draw, key);
    if constexpr (Kind == kAlpha) {
        // Alpha 255 everywhere drawn: the blend gives the source.
        if (_mm512_mask_cmplt_epu32_mask(draw, s, _mm512_set1_epi32(int(0xFF000000u))) == 0) {
            _mm512_mask_storeu_epi32(dst, draw, s);
            return;
        }
    }
    if constexpr (Kind == kReplace) {
        _mm512_mask_storeu_epi32(dst, draw, s);
    } else {
        const __m512i d = _mm512_maskz_loadu_epi32(lanes, dst);
        _mm512_mask_storeu_epi32(dst, draw, blend16<Kind>(s, d));
    }
}

// A span of n source pixels (times tint, Tint) over a row of the target.
template <int Kind, bool Test, bool Write, bool Tint = false, bool Mark = false>
RKDRAW_AVX512BW inline void over(uint32_t* dst, float* z, const uint32_t* src, int n, float key,
                                  uint32_t tint = 0xFFFFFFFFu, uint64_t* marks = nullptr, int col = 0) {
    const __m512 kv = _mm512_set1_ps(key);
    const __m512i tv = _mm512_set1_epi32(int(tint));
    int i = 0;
    for (; i + 16 <= n; i += 16)
        over16<Kind, Test, Write, Tint, Mark>(dst + i, z ? z + i : nullptr, _mm512_loadu_si512(src + i), 0xFFFF, kv,
                                              tv, marks, col + i);
    if (i < n) {
        const __mmask16 lanes = __mmask16((1u << (n - i)) - 1);
        over16<Kind, Test, Write, Tint, Mark>(dst + i, z ? z + i : nullptr, _mm512_maskz_loadu_epi32(lanes, src + i),
                                              lanes, kv, tv, marks, col + i);
    }
}

// One step of sixteen pixels of overClearOrOpaque (Blend: of
// overBlended), `lanes` of them (whole: all sixteen): the texels that are
// not clear and pass the test stored (Blend: blended over the target),
// their depths written (Write without Mark); the columns drawn.
template <bool Blend, bool Test, bool Write, bool Mark>
RKDRAW_AVX512BW RKDRAW_INLINE __mmask16 rowStep(uint32_t* dst, float* z, const uint32_t* src, __mmask16 lanes,
                                                bool whole, __m512 key) {
    const __m512i s = whole ? _mm512_loadu_si512(src) : _mm512_maskz_loadu_epi32(lanes, src);
    __mmask16 draw = _mm512_mask_test_epi32_mask(lanes, s, _mm512_set1_epi32(int(0xFF000000u)));
    if constexpr (Test)
        draw = _mm512_mask_cmp_ps_mask(draw, key, whole ? _mm512_loadu_ps(z) : _mm512_maskz_loadu_ps(lanes, z),
                                       _CMP_NLT_UQ);
    if constexpr (Write && !Mark) _mm512_mask_storeu_ps(z, draw, key);
    if constexpr (Blend) {
        const __m512i d = whole ? _mm512_loadu_si512(dst) : _mm512_maskz_loadu_epi32(lanes, dst);
        _mm512_mask_storeu_epi32(dst, draw, blend16<kAlpha>(s, d));
    } else {
        _mm512_mask_storeu_epi32(dst, draw, s);
    }
    return draw;
}

// Up to 64 pixels of overClearOrOpaque (Blend: of overBlended): N of
// them, unrolled (0: n), their columns marked at once.
template <int N, bool Blend, bool Test, bool Write, bool Mark>
RKDRAW_AVX512BW RKDRAW_INLINE void rowChunk(uint32_t* dst, float* z, const uint32_t* src, int n, __m512 key,
                                            uint64_t* marks, int col) {
    uint64_t drawn = 0;
    if constexpr (N > 0) {
#pragma GCC unroll 4
        for (int i = 0; i < N; i += 16)
            drawn |= uint64_t(rowStep<Blend, Test, Write, Mark>(dst + i, z ? z + i : nullptr, src + i, 0xFFFF, true,
                                                                key))
                     << i;
        n = N;
    } else {
        for (int i = 0; i < n; i += 16) {
            const bool whole = n - i >= 16;
            const __mmask16 lanes = whole ? __mmask16(0xFFFF) : __mmask16((1u << (n - i)) - 1);
            drawn |= uint64_t(rowStep<Blend, Test, Write, Mark>(dst + i, z ? z + i : nullptr, src + i, lanes, whole,
                                                                key))
                     << i;
        }
    }
    if constexpr (Mark) markColumns64(marks, col, drawn, n);
}

// A row of overClearOrOpaque (Blend: of overBlended), 64 pixels a chunk,
// rows of 16 to 64 pixels unrolled.
template <bool Blend, bool Test, bool Write, bool Mark>
RKDRAW_AVX512BW RKDRAW_INLINE void overRow(uint32_t* dst, float* z, const uint32_t* src, int n, __m512 kv,
                                           uint64_t* marks, int col) {
    int i = 0;
    for (; n - i > 64; i += 64)
        rowChunk<64, Blend, Test, Write, Mark>(dst + i, z ? z + i : nullptr, src + i, 64, kv, marks, col + i);
    uint32_t* const d = dst + i;
    float* const zi = z ? z + i : nullptr;
    const uint32_t* const s = src + i;
    switch (n - i) {
    case 16: rowChunk<16, Blend, Test, Write, Mark>(d, zi, s, 16, kv, marks, col + i); break;
    case 32: rowChunk<32, Blend, Test, Write, Mark>(d, zi, s, 32, kv, marks, col + i); break;
    case 48: rowChunk<48, Blend, Test, Write, Mark>(d, zi, s, 48, kv, marks, col + i); break;
    case 64: rowChunk<64, Blend, Test, Write, Mark>(d, zi, s, 64, kv, marks, col + i); break;
    default: rowChunk<0, Blend, Test, Write, Mark>(d, zi, s, n - i, kv, marks, col + i); break;
    }
}

// over() of kind kAlpha, untinted, for a span whose texels are each clear
// (alpha 0) or opaque (255): a clear texel is not drawn, and the blend of
// an opaque one gives the texel ((255 s + 0 d + 128) * 257 >> 16 = s), so
// each step stores the opaque texels that pass the test under a mask,
// without over16's choices, rows of 16 to 64 pixels unrolled. The pixels,
// depths and marks of over().
template <bool Test, bool Write, bool Mark = false>
RKDRAW_AVX512BW inline void overClearOrOpaque(uint32_t* dst, float* z, const uint32_t* src, int n, float key,
                                               uint64_t* marks = nullptr, int col = 0) {
    overRow<false, Test, Write, Mark>(dst, z, src, n, _mm512_set1_ps(key), marks, col);
}

// (v >> 24) rows + (u >> 24) of eight 64-bit lanes. The masked forms:
// GCC 12 warns of the others' undefined lanes.
RKDRAW_AVX512BW RKDRAW_INLINE __m512i texelIndex(__m512i u, __m512i v, __m512i rows) {
    const __m512i x = _mm512_maskz_srli_epi64(0xFF, u, 24), y = _mm512_maskz_srli_epi64(0xFF, v, 24);
    return _mm512_add_epi64(_mm512_maskz_mul_epu32(0xFF, y, rows), x);
}

// What overTexels steps by, worked out once for a triangle's rows: the
// offsets of texels k = 0 .. 7 and 8 .. 15 from a step's first (64-bit
// lanes) and the step's advance.
struct TexelSteps {
    __m512i u0, u1, v0, v1, du, dv;
};

RKDRAW_AVX512BW RKDRAW_INLINE TexelSteps texelSteps(int64_t dSU, int64_t dSV) {
    const __m512i k = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
    TexelSteps t;
    t.u0 = _mm512_mullo_epi64(k, _mm512_set1_epi64(dSU));
    t.v0 = _mm512_mullo_epi64(k, _mm512_set1_epi64(dSV));
    t.u1 = _mm512_add_epi64(t.u0, _mm512_set1_epi64(8 * dSU));
    t.v1 = _mm512_add_epi64(t.v0, _mm512_set1_epi64(8 * dSV));
    t.du = _mm512_set1_epi64(16 * dSU);
    t.dv = _mm512_set1_epi64(16 * dSV);
    return t;
}

// The first n pixels' lanes of a sixteen-pixel step.
RKDRAW_AVX512BW RKDRAW_INLINE __mmask16 stepLanes(int n) {
    return n >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << n) - 1);
}

// over() of kind kAlpha, untinted, for a span of texels among which some
// are neither clear nor opaque (soft edges): each step blends all its
// pixels and stores those drawn, without asking first whether it draws
// none or only opaque texels (the blend of an opaque texel gives the
// texel), which in such spans follows no pattern the processor foresees;
// rows of 16 to 64 pixels unrolled, each chunk's columns marked at once.
// The pixels, depths and marks of over().
template <bool Test, bool Write, bool Mark = false>
RKDRAW_AVX512BW inline void overBlended(uint32_t* dst, float* z, const uint32_t* src, int n, float key,
                                        uint64_t* marks = nullptr, int col = 0) {
    overRow<true, Test, Write, Mark>(dst, z, src, n, _mm512_set1_ps(key), marks, col);
}

// The texels of a step of sixteen pixels from (u0 u1, v0 v1), the first n.
RKDRAW_AVX512BW RKDRAW_INLINE __m512i gatherStep(const uint32_t* pixels, __m512i rows, __m512i u0, __m512i u1,
                                                 __m512i v0, __m512i v1, int n) {
    const __m512i low = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    // The low words of both: sixteen indices.
    const __m512i index = _mm512_permutex2var_epi32(texelIndex(u0, v0, rows), low, texelIndex(u1, v1, rows));
    return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), stepLanes(n), index, pixels, 4);
}

// wide::overTexels sixteen at a time, the steps of dSU and dSV given.
template <int Kind, bool Test, bool Write, bool Tint>
RKDRAW_AVX512BW RKDRAW_INLINE void overTexels(uint32_t* dst, float* z, const uint32_t* pixels, int stride, int64_t SU,
                                              int64_t SV, const TexelSteps& step, int n, float key, uint32_t tint) {
    const __m512 kv = _mm512_set1_ps(key);
    const __m512i tv = _mm512_set1_epi32(int(tint)), rows = _mm512_set1_epi64(stride);
    const __m512i su = _mm512_set1_epi64(SU), sv = _mm512_set1_epi64(SV);
    __m512i u0 = _mm512_add_epi64(su, step.u0), u1 = _mm512_add_epi64(su, step.u1);
    __m512i v0 = _mm512_add_epi64(sv, step.v0), v1 = _mm512_add_epi64(sv, step.v1);
    for (int i = 0; i < n; i += 16) {
        over16<Kind, Test, Write, Tint>(dst + i, z ? z + i : nullptr, gatherStep(pixels, rows, u0, u1, v0, v1, n - i),
                                        stepLanes(n - i), kv, tv);
        u0 = _mm512_add_epi64(u0, step.du), u1 = _mm512_add_epi64(u1, step.du);
        v0 = _mm512_add_epi64(v0, step.dv), v1 = _mm512_add_epi64(v1, step.dv);
    }
}

// overTexels for a texture of at most 127 x 127 texels, whose texel
// coordinates (below 127 2^24) fit 32-bit lanes: what it steps by, (dSU,
// dSV) a pixel, k dSU and k dSV for lanes k = 0 .. 15 and 16 dSU, 16 dSV,
// in 32 bits (wrapping).
struct SmallSteps {
    __m512i ku, kv, du, dv;
};

RKDRAW_AVX512BW inline SmallSteps smallSteps(int64_t dSU, int64_t dSV) {
    const __m512i k = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    SmallSteps l;
    l.ku = _mm512_mullo_epi32(k, _mm512_set1_epi32(int(uint32_t(dSU))));
    l.kv = _mm512_mullo_epi32(k, _mm512_set1_epi32(int(uint32_t(dSV))));
    l.du = _mm512_set1_epi32(int(uint32_t(16 * dSU)));
    l.dv = _mm512_set1_epi32(int(uint32_t(16 * dSV)));
    return l;
}

// The texels of the first n (1 .. 16) lanes of `index` from `base`: a
// gather no wider than they need (a narrower one costs less), 0 in the
// others. The masked forms: no undefined lanes.
RKDRAW_AVX512BW inline __m512i gatherFirst(const uint32_t* base, __m512i index, int n) {
    const __mmask16 lanes = stepLanes(n);
    const __m512i zero = _mm512_setzero_si512();
    if (n > 8) return _mm512_mask_i32gather_epi32(zero, lanes, index, base, 4);
    if (n > 4) {
        const __m256i eight = _mm512_maskz_extracti32x8_epi32(0xFF, index, 0);
        return _mm512_maskz_inserti32x8(
            0xFFFF, zero, _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), __mmask8(lanes), eight, base, 4), 0);
    }
    const __m128i four = _mm512_maskz_extracti32x4_epi32(0xF, index, 0);
    return _mm512_maskz_inserti32x4(0xFFFF, zero,
                                    _mm_mmask_i32gather_epi32(_mm_setzero_si128(), __mmask8(lanes), four, base, 4), 0);
}

// overTexels for such a texture: the indices worked out in 32-bit lanes,
// the last step's texels gathered no wider than it needs, and no branch
// on the texels for a step that draws nothing (over16's Skip). The same
// texels and pixels.
template <int Kind, bool Test, bool Write, bool Tint>
RKDRAW_AVX512BW inline void overSmallTexels(uint32_t* dst, float* z, const uint32_t* pixels, int stride, int64_t SU,
                                            int64_t SV, const SmallSteps& step, int n, float key, uint32_t tint) {
    __m512i u = _mm512_add_epi32(_mm512_set1_epi32(int(uint32_t(SU))), step.ku);
    __m512i v = _mm512_add_epi32(_mm512_set1_epi32(int(uint32_t(SV))), step.kv);
    const __m512 kv = _mm512_set1_ps(key);
    const __m512i tv = _mm512_set1_epi32(int(tint)), rows = _mm512_set1_epi32(stride);
    for (int i = 0; i < n; i += 16) {
        const __m512i index = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_maskz_srli_epi32(0xFFFF, v, 24), rows),
                                               _mm512_maskz_srli_epi32(0xFFFF, u, 24));
        over16<Kind, Test, Write, Tint, false, false>(dst + i, z ? z + i : nullptr, gatherFirst(pixels, index, n - i),
                                                      stepLanes(n - i), kv, tv);
        u = _mm512_add_epi32(u, step.du), v = _mm512_add_epi32(v, step.dv);
    }
}

// copyOpaque4 sixteen at a time: the leading texels of src that are
// opaque and pass the depth test copied (key written, Write); how many.
template <bool Test, bool Write>
RKDRAW_AVX512BW inline int copyOpaque(uint32_t* __restrict dst, float* __restrict z,
                                       const uint32_t* __restrict src, int n, float key) {
    const __m512 kv = _mm512_set1_ps(key);
    const __m512i full = _mm512_set1_epi32(int(0xFF000000u));
    int i = 0;
    // Whole steps of sixteen good texels with plain stores (masked stores
    // are the slow ones), then the masked steps from the first that is not.
    for (; i + 16 <= n; i += 16) {
        const __m512i s = _mm512_loadu_si512(src + i);
        __mmask16 good = _mm512_cmpge_epu32_mask(s, full);
        if constexpr (Test) good = _mm512_mask_cmp_ps_mask(good, kv, _mm512_loadu_ps(z + i), _CMP_NLT_UQ);
        if (good != 0xFFFF) break;
        _mm512_storeu_si512(dst + i, s);
        if constexpr (Write) _mm512_storeu_ps(z + i, kv);
    }
    for (; i < n; i += 16) {
        const __mmask16 lanes = stepLanes(n - i);
        const __m512i s = _mm512_maskz_loadu_epi32(lanes, src + i);
        __mmask16 good = _mm512_mask_cmpge_epu32_mask(lanes, s, full);
        if constexpr (Test) good = _mm512_mask_cmp_ps_mask(good, kv, _mm512_maskz_loadu_ps(lanes, z + i), _CMP_NLT_UQ);
        // The good ones before the first that is not.
        const int run = __builtin_ctz(~unsigned(good));
        const __mmask16 copied = __mmask16((1u << run) - 1);
        _mm512_mask_storeu_epi32(dst + i, copied, s);
        if constexpr (Write) _mm512_mask_storeu_ps(z + i, copied, kv);
        if (copied != lanes) return i + run;
    }
    return n;
}

}  // namespace wider

// How many pixels the span kernels take at a time: 16 where the processor
// has the AVX-512 spans, 8 where it has AVX2, else 4; at most `most`.
inline int lanes(int most) {
    if (most >= 16 && wider::spans()) return 16;
    if (most >= 8 && wide::available()) return 8;
    return 4;
}

// A span of n source pixels over a row of the target, `lanes` pixels at a time.
template <int Kind, bool Test, bool Write>
RKDRAW_INLINE void over(uint32_t* dst, float* z, const uint32_t* src, int n, float key, int lanes) {
    if (lanes == 16) wider::over<Kind, Test, Write>(dst, z, src, n, key);
    else if (lanes == 8) wide::over<Kind, Test, Write>(dst, z, src, n, key);
    else over4s<Kind, Test, Write>(dst, z, src, n, key);
}

// Copies the leading texels of src that are opaque and pass the depth test,
// four at a time, writing key with Write; returns how many. over() gives the
// same for them: an opaque source replaces the destination.
template <bool Test, bool Write>
RKDRAW_INLINE int copyOpaque4(uint32_t* dst, float* z, const uint32_t* src, int n, float key) {
    const __m128 kv = _mm_set1_ps(key);
    const __m128i full = _mm_set1_epi32(255), ones = _mm_set1_epi32(-1);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i bad = _mm_xor_si128(_mm_cmpeq_epi32(_mm_srli_epi32(s, 24), full), ones);
        if constexpr (Test) bad = _mm_or_si128(bad, _mm_castps_si128(_mm_cmplt_ps(kv, _mm_loadu_ps(z + i))));
        if (_mm_movemask_epi8(bad) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), s);
        if constexpr (Write) _mm_storeu_ps(z + i, kv);
    }
    return i;
}

namespace wide {

// The same eight at a time, then four.
template <bool Test, bool Write>
RKDRAW_AVX2 inline int copyOpaque(uint32_t* __restrict dst, float* __restrict z,
                                   const uint32_t* __restrict src, int n, float key) {
    const __m256 kv = _mm256_set1_ps(key);
    const __m256i full = _mm256_set1_epi32(255);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        __m256i good = _mm256_cmpeq_epi32(_mm256_srli_epi32(s, 24), full);
        if constexpr (Test) {
            const __m256 nearer = _mm256_cmp_ps(kv, _mm256_loadu_ps(z + i), _CMP_LT_OQ);
            good = _mm256_andnot_si256(_mm256_castps_si256(nearer), good);
        }
        if (_mm256_movemask_epi8(good) != -1) break;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), s);
        if constexpr (Write) _mm256_storeu_ps(z + i, kv);
    }
    return i + copyOpaque4<Test, Write>(dst + i, z ? z + i : nullptr, src + i, n - i, key);
}

}  // namespace wide

// The four-, eight- or sixteen-pixel copy chosen at compile time: inlined
// into a caller compiled for AVX2 or AVX-512.
template <int Lanes, bool Test, bool Write>
__attribute__((always_inline)) inline int copyOpaqueIn(uint32_t* dst, float* z, const uint32_t* src, int n,
                                                       float key) {
    if constexpr (Lanes == 16) return wider::copyOpaque<Test, Write>(dst, z, src, n, key);
    else if constexpr (Lanes == 8) return wide::copyOpaque<Test, Write>(dst, z, src, n, key);
    else return copyOpaque4<Test, Write>(dst, z, src, n, key);
}

// px = px * color / 255 per channel.
RKDRAW_INLINE void modulate(uint32_t* px, int n, uint32_t color) {
    const __m128i c = _mm_set1_epi32(int(color));
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i* p = reinterpret_cast<__m128i*>(px + i);
        _mm_storeu_si128(p, mul255x4(c, _mm_loadu_si128(p)));
    }
    if (i == n) return;
    uint32_t t4[4] = {0, 0, 0, 0};
    std::memcpy(t4, px + i, size_t(n - i) * 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t4), mul255x4(c, _mm_loadu_si128(reinterpret_cast<__m128i*>(t4))));
    std::memcpy(px + i, t4, size_t(n - i) * 4);
}

// (c0 * (256 - f) + c1 * f + 128) >> 8 per lane.
RKDRAW_INLINE __m128i lerp16(__m128i c0, __m128i c1, __m128i f) {
    const __m128i g = _mm_sub_epi16(_mm_set1_epi16(256), f);
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(c0, g), _mm_mullo_epi16(c1, f)), _mm_set1_epi16(128)), 8);
}

// Bilinear: out = lerp(lerp(c00, c10, fx), lerp(c01, c11, fx), fy), fx per
// pixel (0..255), fy for the whole span; n a multiple of 4.
RKDRAW_INLINE void bilinear(uint32_t* out, const uint32_t* c00, const uint32_t* c10, const uint32_t* c01,
                            const uint32_t* c11, const uint32_t* fx, uint32_t fy, int n) {
    const __m128i fyv = _mm_set1_epi16(int16_t(fy));
    auto ld = [](const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (int i = 0; i < n; i += 4) {
        const __m128i f32 = ld(fx + i);
        const __m128i f16 = _mm_packs_epi32(f32, f32);
        const __m128i pairs = _mm_unpacklo_epi16(f16, f16);
        const __m128i fl = _mm_unpacklo_epi32(pairs, pairs), fh = _mm_unpackhi_epi32(pairs, pairs);
        const __m128i a = ld(c00 + i), b = ld(c10 + i), c = ld(c01 + i), d = ld(c11 + i);
        const __m128i l = lerp16(lerp16(lo16(a), lo16(b), fl), lerp16(lo16(c), lo16(d), fl), fyv);
        const __m128i h = lerp16(lerp16(hi16(a), hi16(b), fh), lerp16(hi16(c), hi16(d), fh), fyv);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(l, h));
    }
}

#endif  // RKDRAW_SPANS

}  // namespace rkdraw::span
