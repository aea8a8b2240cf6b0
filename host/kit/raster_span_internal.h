// Span kernels of the rasteriser: four pixels at a time in 16-bit lanes
// (SSE2, part of every x86-64). Each one computes exactly what the
// per-pixel loops of raster_draw.cpp compute; products stay below 2^16, and
// (t + 1 + (t >> 8)) >> 8 equals t / 255 for every t = x * y + 127 of bytes.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define RKDRAW_SPANS 1
#else
#define RKDRAW_SPANS 0
#endif

namespace rkdraw::span {

enum Op { kAlpha, kAdditive, kReplace };

#if RKDRAW_SPANS

// Two pixels per register, one channel per 16-bit lane.
inline __m128i lo16(__m128i p) { return _mm_unpacklo_epi8(p, _mm_setzero_si128()); }
inline __m128i hi16(__m128i p) { return _mm_unpackhi_epi8(p, _mm_setzero_si128()); }
inline __m128i alpha16(__m128i p16) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(p16, 0xFF), 0xFF); }

// (t + 1 + (t >> 8)) >> 8 per lane.
inline __m128i div255(__m128i t) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_set1_epi16(1)), _mm_srli_epi16(t, 8)), 8);
}

// (x * y + 127) / 255 per channel.
inline __m128i mul255x4(__m128i x, __m128i y) {
    const __m128i r = _mm_set1_epi16(127);
    const __m128i l = div255(_mm_add_epi16(_mm_mullo_epi16(lo16(x), lo16(y)), r));
    const __m128i h = div255(_mm_add_epi16(_mm_mullo_epi16(hi16(x), hi16(y)), r));
    return _mm_packus_epi16(l, h);
}

inline __m128i alphaBlend16(__m128i s, __m128i d) {
    const __m128i a = alpha16(s);
    const __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(s, a),
                                                  _mm_mullo_epi16(d, _mm_sub_epi16(_mm_set1_epi16(255), a))),
                                    _mm_set1_epi16(127));
    return div255(v);
}

template <int Kind>
inline __m128i blend4(__m128i s, __m128i d) {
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
inline void over4(uint32_t* dst, float* z, const uint32_t* src, __m128 key) {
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

// A span of n source pixels over a row of the target.
template <int Kind, bool Test, bool Write>
inline void over(uint32_t* dst, float* z, const uint32_t* src, int n, float key) {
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

// Copies the leading texels of src that are opaque and pass the depth test,
// four at a time, writing key with Write; returns how many. over() gives the
// same for them: an opaque source replaces the destination.
template <bool Test, bool Write>
inline int copyOpaque(uint32_t* dst, float* z, const uint32_t* src, int n, float key) {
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

// px = px * color / 255 per channel.
inline void modulate(uint32_t* px, int n, uint32_t color) {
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
inline __m128i lerp16(__m128i c0, __m128i c1, __m128i f) {
    const __m128i g = _mm_sub_epi16(_mm_set1_epi16(256), f);
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(c0, g), _mm_mullo_epi16(c1, f)), _mm_set1_epi16(128)), 8);
}

// Bilinear: out = lerp(lerp(c00, c10, fx), lerp(c01, c11, fx), fy), fx per
// pixel (0..255), fy for the whole span; n a multiple of 4.
inline void bilinear(uint32_t* out, const uint32_t* c00, const uint32_t* c10, const uint32_t* c01,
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
