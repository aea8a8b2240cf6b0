/*
 * Draws a picture of 32-bit pixels into a window's memory, scaled to the nearest pixel and with
 * its colour channels moved to the window's layout. placePicture finds the largest centred
 * rectangle of the picture's proportions, and drawPicture fills the part of such a rectangle that
 * lies in the target. It works row by row through a converter picked by rowFor: plain, SSE2 or
 * AVX2, which give the same pixels. A whole horizontal factor lets the converter write repeated
 * pixels straight into the target; otherwise a row is converted first and its columns picked from
 * it. Target rows that show the same picture row are copied.
 */
#include "scale_internal.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#define WINDOW_SIMD 1
#else
#define WINDOW_SIMD 0
#endif

namespace backend::window {

// The side that limits the size is found by cross-multiplying in 64 bits, and the other is rounded
// to the nearest pixel. For 480x272 in 1920x1080, 1920*272 = 522240 exceeds 1080*480 = 518400, so
// the height is the full 1080 and the width 1906, at x = 7. A size of zero or less gives a default
// Place.
Place placePicture(int width, int height, int windowWidth, int windowHeight) {
    Place p;
    if (width <= 0 || height <= 0 || windowWidth <= 0 || windowHeight <= 0) return p;
    const int64_t w = width, h = height, ww = windowWidth, wh = windowHeight;
    if (ww * h <= wh * w) {
        p.width = windowWidth;
        p.height = int(std::min<int64_t>(wh, (2 * ww * h + w) / (2 * w)));
    } else {
        p.height = windowHeight;
        p.width = int(std::min<int64_t>(ww, (2 * wh * w + h) / (2 * h)));
    }
    p.x = (windowWidth - p.width) / 2;
    p.y = (windowHeight - p.height) / 2;
    return p;
}

namespace {

// Each channel of a source word (red, green, blue from the lowest byte up)
// moved to its offset in the layout.
struct Shifts {
    // At most one of left and right is nonzero for a channel, so shifting by both in turn loses no
    // bits.
    uint32_t mask[3], left[3], right[3], fill;
};

// Offsets are in bits. With red at 16, green at 8 and blue at 0, red moves 16 left, green stays
// and blue moves 16 right: 0x00332211 becomes 0x00112233, with fill added.
Shifts shiftsOf(const Layout& layout) {
    Shifts s{};
    const int at[3] = {layout.red, layout.green, layout.blue};
    for (int c = 0; c < 3; ++c) {
        s.mask[c] = 0xFFu << (8 * c);
        s.left[c] = uint32_t(std::max(0, at[c] - 8 * c));
        s.right[c] = uint32_t(std::max(0, 8 * c - at[c]));
    }
    s.fill = layout.fill;
    return s;
}

// The masks drop the source's fourth byte. Fill is combined with OR, so a bit it sets within a
// channel's place would stay set in every pixel.
inline uint32_t convert(uint32_t p, const Shifts& s) {
    uint32_t out = s.fill;
    for (int c = 0; c < 3; ++c) out |= ((p & s.mask[c]) << s.left[c]) >> s.right[c];
    return out;
}

// `count` source pixels converted, each written k times in a row.
using RowFn = void (*)(const uint32_t* src, int count, int k, uint32_t* dst, const Shifts& s);

// Writes exactly count * k words, which is why the vector versions leave the end of a row to it.
void rowPlain(const uint32_t* src, int count, int k, uint32_t* dst, const Shifts& s) {
    for (int x = 0; x < count; ++x) {
        const uint32_t v = convert(src[x], s);
        for (int j = 0; j < k; ++j) *dst++ = v;
    }
}

#if WINDOW_SIMD

struct Sse2Shifts {
    __m128i mask[3], left[3], right[3], fill;
    explicit Sse2Shifts(const Shifts& s) {
        for (int c = 0; c < 3; ++c) {
            mask[c] = _mm_set1_epi32(int(s.mask[c]));
            left[c] = _mm_cvtsi32_si128(int(s.left[c]));
            right[c] = _mm_cvtsi32_si128(int(s.right[c]));
        }
        fill = _mm_set1_epi32(int(s.fill));
    }
};

inline __m128i convert4(__m128i p, const Sse2Shifts& s) {
    __m128i out = s.fill;
    for (int c = 0; c < 3; ++c)
        out = _mm_or_si128(out, _mm_srl_epi32(_mm_sll_epi32(_mm_and_si128(p, s.mask[c]), s.left[c]), s.right[c]));
    return out;
}

// Four copies of v's lane l, written k times from d: the stores run up to
// three words past, into the next pixel's place (written after).
template <int L>
inline void spread(__m128i v, uint32_t* d, int k) {
    // L * 0x55 repeats the lane number in all four two-bit fields: lane 2 gives 0xAA. The shuffle
    // needs a constant, hence the template.
    const __m128i b = _mm_shuffle_epi32(v, L * 0x55);
    for (int j = 0; j < k; j += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j), b);
}

void rowSse2(const uint32_t* src, int count, int k, uint32_t* dst, const Shifts& shifts) {
    const Sse2Shifts s(shifts);
    int x = 0;
    auto load = [&](int at) { return convert4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at)), s); };
    if (k == 1) {
        for (; x + 4 <= count; x += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), load(x));
    } else if (k == 2) {
        for (; x + 4 <= count; x += 4) {
            const __m128i v = load(x);
            // Pixels a b c d become a a b b here and c c d d in the next store.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x), _mm_unpacklo_epi32(v, v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x + 4), _mm_unpackhi_epi32(v, v));
        }
    } else {
        // The last pixel of a group is never the row's last.
        for (; x + 4 < count; x += 4) {
            const __m128i v = load(x);
            uint32_t* d = dst + size_t(x) * k;
            // The order matters: each call overwrites what the one before spilled. The fourth
            // spills past the group, so the loop stops while at least one pixel is left. With
            // count 8 and k 3, one group is done here and the last four pixels are left to
            // rowPlain.
            spread<0>(v, d, k);
            spread<1>(v, d + k, k);
            spread<2>(v, d + 2 * k, k);
            spread<3>(v, d + 3 * k, k);
        }
    }
    // Finishes the pixels that fill no group and overwrites the last spill.
    rowPlain(src + x, count - x, k, dst + size_t(x) * k, shifts);
}

// Allows AVX2 in the marked functions alone, so the rest of the file still runs on processors
// without it. Call them only after the check in rowFor.
#define WINDOW_AVX2 __attribute__((target("avx2")))

struct Avx2Shifts {
    __m256i mask[3], fill;
    __m128i left[3], right[3];
};

WINDOW_AVX2 inline Avx2Shifts avx2Shifts(const Shifts& s) {
    Avx2Shifts a;
    for (int c = 0; c < 3; ++c) {
        a.mask[c] = _mm256_set1_epi32(int(s.mask[c]));
        a.left[c] = _mm_cvtsi32_si128(int(s.left[c]));
        a.right[c] = _mm_cvtsi32_si128(int(s.right[c]));
    }
    a.fill = _mm256_set1_epi32(int(s.fill));
    return a;
}

// Reads eight words from src whatever the row's length, so the caller must have that many left.
WINDOW_AVX2 inline __m256i convert8(const uint32_t* src, const Avx2Shifts& s) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    __m256i out = s.fill;
    for (int c = 0; c < 3; ++c)
        out = _mm256_or_si256(out,
                              _mm256_srl_epi32(_mm256_sll_epi32(_mm256_and_si256(p, s.mask[c]), s.left[c]), s.right[c]));
    return out;
}

WINDOW_AVX2 void rowAvx2(const uint32_t* src, int count, int k, uint32_t* dst, const Shifts& shifts) {
    const Avx2Shifts s = avx2Shifts(shifts);
    int x = 0;
    if (k == 1) {
        for (; x + 8 <= count; x += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), convert8(src + x, s));
    } else if (k == 2) {
        for (; x + 8 <= count; x += 8) {
            const __m256i v = convert8(src + x, s);
            // Unpacking works within each 128-bit half: a to h give lo = aabbeeff and hi =
            // ccddgghh. The permutes then join the low halves to aabbccdd and the high ones to
            // eeffgghh.
            const __m256i lo = _mm256_unpacklo_epi32(v, v), hi = _mm256_unpackhi_epi32(v, v);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * x), _mm256_permute2x128_si256(lo, hi, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * x + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
        }
    } else {
        // As rowSse2: a pixel's stores run into the next one's place only
        // (at most seven words past, for k of eight and more; else three).
        for (; x + 8 < count; x += 8) {
            const __m256i v = convert8(src + x, s);
            for (int l = 0; l < 8; ++l) {
                const __m256i b = _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(l));
                uint32_t* d = dst + size_t(x + l) * k;
                // Eight-word stores need k of at least eight: with k = 3 one would run five words
                // past, beyond the next pixel and perhaps the row. Four-word stores spill at most
                // three.
                if (k >= 8) {
                    for (int j = 0; j < k; j += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + j), b);
                } else {
                    for (int j = 0; j < k; j += 4)
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j), _mm256_castsi256_si128(b));
                }
            }
        }
    }
    rowPlain(src + x, count - x, k, dst + size_t(x) * k, shifts);
}

#endif

// A choice the processor or the build can't run falls back: AVX2 to SSE2, and either to plain when
// built without SSE2.
RowFn rowFor(Simd simd) {
#if WINDOW_SIMD
    if (simd == Simd::avx2 && __builtin_cpu_supports("avx2")) return rowAvx2;
    if (simd != Simd::plain) return rowSse2;
#else
    (void)simd;
#endif
    return rowPlain;
}

}  // namespace

Simd bestSimd() {
#if WINDOW_SIMD
    return __builtin_cpu_supports("avx2") ? Simd::avx2 : Simd::sse2;
#else
    return Simd::plain;
#endif
}

void drawPicture(const Picture& picture, const Target& target, const Place& place, const Layout& layout,
                 Simd simd) {
    const int w = picture.width, h = picture.height;
    if (w <= 0 || h <= 0 || place.width <= 0 || place.height <= 0) return;
    // The visible part, counted from the place's own corner. With place.x = -100, a place 800 wide
    // and a target 640 wide, columns 100 to 739 are drawn.
    const int i0 = std::max(0, -place.x), i1 = std::min(place.width, target.width - place.x);
    const int j0 = std::max(0, -place.y), j1 = std::min(place.height, target.height - place.y);
    if (i0 >= i1 || j0 >= j1) return;
    const Shifts shifts = shiftsOf(layout);
    const RowFn row = rowFor(simd);
    // Whole factors write each picture row straight into the target;
    // others convert it, then pick its columns.
    const bool whole = place.width % w == 0 && i0 == 0 && i1 == place.width;
    // Used only when whole is true. A place narrower than the picture gives 0 here, but then the
    // remainder is not zero and the columns are picked instead.
    const int k = place.width / w;
    std::vector<int> columns;
    std::vector<uint32_t> converted;
    if (!whole) {
        converted.resize(size_t(w));
        // Takes the source column under the centre of each target pixel: 2 columns drawn 3 wide
        // give 0, 1, 1. As 2i + 1 stays below twice the width, the index stays below w.
        for (int i = i0; i < i1; ++i) columns.push_back(int((2 * int64_t(i) + 1) * w / (2 * int64_t(place.width))));
    }
    const size_t bytes = size_t(i1 - i0) * 4;
    int lastRow = -1;
    const uint32_t* last = nullptr;
    for (int j = j0; j < j1; ++j) {
        // The same centre rule for rows. It never decreases as j grows, so equal rows follow one
        // another and remembering the last one is enough.
        const int sy = int((2 * int64_t(j) + 1) * h / (2 * int64_t(place.height)));
        // The target's pitch is in bytes, so the row is found on a byte pointer; the picture's
        // stride is in words.
        uint32_t* d = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(target.pixels) +
                                                  size_t(place.y + j) * size_t(target.pitch)) +
                      place.x + i0;
        if (sy == lastRow) {
            // Reads back the target row drawn last, so the target's memory must be readable and
            // stay in place during the call.
            std::memcpy(d, last, bytes);
            continue;
        }
        const uint32_t* src = picture.pixels + size_t(sy) * size_t(picture.stride);
        if (whole) {
            row(src, w, k, d, shifts);
        } else {
            // A factor of 1 fills converted with the whole picture row, even when clipping hides
            // part of it, because columns holds indexes into the full row.
            row(src, w, 1, converted.data(), shifts);
            for (size_t i = 0; i < columns.size(); ++i) d[i] = converted[size_t(columns[i])];
        }
        lastRow = sy;
        last = d;
    }
}

}  // namespace backend::window
