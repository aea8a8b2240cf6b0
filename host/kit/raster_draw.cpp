#include "raster_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

inline int addressIndex(int64_t i, int size, int mode) {
    switch (mode) {
    case kAddressMirror: {
        int64_t p = 2 * int64_t(size);
        int64_t m = ((i % p) + p) % p;
        return int(m < size ? m : p - 1 - m);
    }
    case kAddressClamp:
        return int(std::clamp<int64_t>(i, 0, size - 1));
    case kAddressBorder:
        return (i < 0 || i >= size) ? -1 : int(i);
    default: {
        int64_t m = i % size;
        return int(m < 0 ? m + size : m);
    }
    }
}

// Texture coordinate to 1/256 texel units, centres at +128.
inline int64_t quantise(float t, int size) {
    double s = double(t) * size;
    if (!(s > -1e9)) s = -1e9;  // also catches NaN
    if (s > 1e9) s = 1e9;
    return int64_t(std::floor(s * 256.0 + 0.5));
}

inline uint32_t texel(const Texture& t, int x, int y) {
    if (x < 0 || y < 0) return 0;
    return t.pixels[size_t(y) * t.stride + x];
}

inline uint32_t modulate(uint32_t c, uint32_t t) {
    if (c == 0xFFFFFFFFu) return t;
    uint32_t out = 0;
    for (int k = 0; k < 32; k += 8) {
        uint32_t a = (c >> k) & 0xFF, b = (t >> k) & 0xFF;
        out |= ((a * b + 127) / 255) << k;
    }
    return out;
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

inline uint32_t blend(const State& st, uint32_t s, uint32_t d) {
    uint32_t out = 0;
    for (int k = 0; k < 32; k += 8) {
        uint32_t fs = factor(st.srcBlend, s, d, k), fd = factor(st.dstBlend, s, d, k);
        uint32_t v = (((s >> k) & 0xFF) * fs + ((d >> k) & 0xFF) * fd + 127) / 255;
        out |= std::min<uint32_t>(v, 255) << k;
    }
    return out;
}

struct ScreenVert {
    int64_t X, Y;   // 28.4 window position
    double q;       // 1/w
    double key;     // depth key 1/eyeZ
    double u, v, c[4];
};

inline int64_t floorDiv16(int64_t v) { return v >= 0 ? v / 16 : -((-v + 15) / 16); }

enum { kAttrU, kAttrV, kAttrR, kAttrG, kAttrB, kAttrA, kAttrQ, kAttrKey, kAttrCount };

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

    int64_t minX = std::min({p0.X, p1.X, p2.X}), maxX = std::max({p0.X, p1.X, p2.X});
    int64_t minY = std::min({p0.Y, p1.Y, p2.Y}), maxY = std::max({p0.Y, p1.Y, p2.Y});
    int64_t i0 = floorDiv16(minX - 8 + 15), i1 = floorDiv16(maxX - 8);
    int64_t j0 = floorDiv16(minY - 8 + 15), j1 = floorDiv16(maxY - 8);
    i0 = std::max<int64_t>(i0, 0);
    j0 = std::max<int64_t>(j0, 0);
    i1 = std::min<int64_t>(i1, tg.width - 1);
    j1 = std::min<int64_t>(j1, tg.height - 1);
    if (i0 > i1 || j0 > j1) return 0;

    // Edge k is opposite vertex k: a = v[k+1], b = v[k+2].
    int64_t ax[3], ay[3], dx[3], dy[3], bias[3];
    for (int k = 0; k < 3; ++k) {
        const ScreenVert* a = v[(k + 1) % 3];
        const ScreenVert* b = v[(k + 2) % 3];
        ax[k] = a->X; ay[k] = a->Y;
        dx[k] = b->X - a->X; dy[k] = b->Y - a->Y;
        bool topLeft = dy[k] < 0 || (dy[k] == 0 && dx[k] > 0);
        bias[k] = topLeft ? 0 : -1;
    }

    // Attribute values per vertex: with varying w they are divided by w.
    const bool textured = st.texture.pixels != nullptr;
    bool constColor = true;
    for (int c = 0; c < 4; ++c)
        if (p0.c[c] != p1.c[c] || p0.c[c] != p2.c[c]) constColor = false;
    double A[3][kAttrCount];
    for (int k = 0; k < 3; ++k) {
        double s = constW ? 1.0 : v[k]->q;
        A[k][kAttrU] = v[k]->u * s;
        A[k][kAttrV] = v[k]->v * s;
        for (int c = 0; c < 4; ++c) A[k][kAttrR + c] = v[k]->c[c] * s;
        A[k][kAttrQ] = s;
        A[k][kAttrKey] = v[k]->key;
    }
    uint32_t constRGBA = 0;
    if (constColor) {
        for (int c = 0; c < 4; ++c) {
            long ch = std::lround(p0.c[c]);
            constRGBA |= uint32_t(std::clamp<long>(ch, 0, 255)) << (8 * c);
        }
    }
    const float keyConst = float(p0.key);
    const double inv = 1.0 / double(area);
    double stepX[kAttrCount];
    for (int a = 0; a < kAttrCount; ++a) {
        stepX[a] = 0;
        for (int k = 0; k < 3; ++k) stepX[a] += double(-dy[k] * 16) * inv * A[k][a];
    }
    const bool opaqueFast = (st.srcBlend == kBlendSrcAlpha && st.dstBlend == kBlendInvSrcAlpha) ||
                            (st.srcBlend == kBlendOne && st.dstBlend == kBlendZero);
    const bool oneZero = st.srcBlend == kBlendOne && st.dstBlend == kBlendZero;

    for (int64_t j = j0; j <= j1; ++j) {
        const int64_t py = j * 16 + 8;
        const int64_t px0 = i0 * 16 + 8;
        int64_t E[3];
        for (int k = 0; k < 3; ++k) E[k] = dx[k] * (py - ay[k]) - dy[k] * (px0 - ax[k]);
        uint32_t* crow = tg.color ? tg.color + size_t(j) * tg.colorStride : nullptr;
        float* zrow = tg.depth ? tg.depth + size_t(j) * tg.depthStride : nullptr;
        bool entered = false;
        double at[kAttrCount];
        for (int64_t i = i0; i <= i1; ++i) {
            bool inside = E[0] + bias[0] >= 0 && E[1] + bias[1] >= 0 && E[2] + bias[2] >= 0;
            if (!inside) {
                if (entered) break;
                for (int k = 0; k < 3; ++k) E[k] -= dy[k] * 16;
                continue;
            }
            if (!entered) {
                entered = true;
                double l[3] = {double(E[0]) * inv, double(E[1]) * inv, double(E[2]) * inv};
                for (int a = 0; a < kAttrCount; ++a)
                    at[a] = l[0] * A[0][a] + l[1] * A[1][a] + l[2] * A[2][a];
            } else {
                for (int a = 0; a < kAttrCount; ++a) at[a] += stepX[a];
            }
            for (int k = 0; k < 3; ++k) E[k] -= dy[k] * 16;

            const float key = constKey ? keyConst : float(at[kAttrKey]);
            if (zrow && st.depthTest && key < zrow[i]) continue;
            const double w = constW ? 1.0 : 1.0 / at[kAttrQ];
            uint32_t col;
            if (constColor) {
                col = constRGBA;
            } else {
                col = 0;
                for (int c = 0; c < 4; ++c) {
                    long ch = std::lround(at[kAttrR + c] * w);
                    col |= uint32_t(std::clamp<long>(ch, 0, 255)) << (8 * c);
                }
            }
            if (textured) col = modulate(col, sample(st, float(at[kAttrU] * w), float(at[kAttrV] * w)));
            if ((col >> 24) == 0) continue;
            if (zrow && st.depthWrite) zrow[i] = key;
            if (!crow) continue;
            if (opaqueFast && ((col >> 24) == 255 || oneZero)) crow[i] = col;
            else crow[i] = blend(st, col, crow[i]);
        }
    }
    return 1;
}

}  // namespace

uint32_t sample(const State& st, float u, float v) {
    const Texture& t = st.texture;
    if (!t.pixels || t.width <= 0 || t.height <= 0) return 0xFFFFFFFFu;
    int64_t su = quantise(u, t.width), sv = quantise(v, t.height);
    if (st.filter != kFilterLinear) {
        int x = addressIndex(su >> 8, t.width, st.addressU);
        int y = addressIndex(sv >> 8, t.height, st.addressV);
        return texel(t, x, y);
    }
    su -= 128;
    sv -= 128;
    const uint32_t fx = uint32_t(su & 255), fy = uint32_t(sv & 255);
    const int64_t ix = su >> 8, iy = sv >> 8;
    int x0 = addressIndex(ix, t.width, st.addressU), x1 = addressIndex(ix + 1, t.width, st.addressU);
    int y0 = addressIndex(iy, t.height, st.addressV), y1 = addressIndex(iy + 1, t.height, st.addressV);
    uint32_t c00 = texel(t, x0, y0), c10 = texel(t, x1, y0);
    uint32_t c01 = texel(t, x0, y1), c11 = texel(t, x1, y1);
    const uint32_t w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy);
    const uint32_t w01 = (256 - fx) * fy, w11 = fx * fy;
    uint32_t out = 0;
    for (int k = 0; k < 32; k += 8) {
        uint32_t ch = (((c00 >> k) & 0xFF) * w00 + ((c10 >> k) & 0xFF) * w10 +
                       ((c01 >> k) & 0xFF) * w01 + ((c11 >> k) & 0xFF) * w11 + 32768) >> 16;
        out |= ch << k;
    }
    return out;
}

int drawTriangle(const Target& tg, const State& st, float nearZ,
                 const Vertex& a, const Vertex& b, const Vertex& c) {
    if (tg.width <= 0 || tg.height <= 0) return 0;
    ClipVert bufA[12], bufB[12];
    bufA[0] = toClip(a);
    bufA[1] = toClip(b);
    bufA[2] = toClip(c);
    int n = 3;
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
        sv[k].X = std::llround(sx * 16.0);
        sv[k].Y = std::llround(sy * 16.0);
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

void clearColor(const Target& tg, uint32_t rgba) {
    if (!tg.color) return;
    for (int j = 0; j < tg.height; ++j) std::fill_n(tg.color + size_t(j) * tg.colorStride, tg.width, rgba);
}

void clearDepth(const Target& tg) {
    if (!tg.depth) return;
    for (int j = 0; j < tg.height; ++j) std::fill_n(tg.depth + size_t(j) * tg.depthStride, tg.width, 0.0f);
}

}  // namespace rkdraw
