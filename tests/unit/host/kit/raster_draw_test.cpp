// The rasteriser's span paths against its plain per-pixel loops: the same
// primitives drawn both ways must leave every colour and depth bit equal.
#include "kit/raster_draw_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using rkdraw::Vertex;

struct Buffers {
    int width, height;
    std::vector<uint32_t> color;
    std::vector<float> depth;

    rkdraw::Target target(bool withColor, bool withDepth) {
        rkdraw::Target t;
        t.color = withColor ? color.data() : nullptr;
        t.colorStride = width + 3;
        t.depth = withDepth ? depth.data() : nullptr;
        t.depthStride = width + 1;
        t.width = width;
        t.height = height;
        return t;
    }
};

// Non-black destination with every alpha, depths among a few values
// (the keys quads use among them, so equal depths occur).
Buffers makeBuffers(std::mt19937& rng, int width, int height) {
    Buffers b{width, height, std::vector<uint32_t>(size_t(width + 3) * height),
              std::vector<float>(size_t(width + 1) * height)};
    for (uint32_t& c : b.color) c = rng() | 0x00010101u;
    const float depths[] = {0.0f, 0.25f, 0.5f, 1.0f, 1.0f / 3.0f};
    for (float& z : b.depth) z = depths[rng() % 5];
    return b;
}

// Texels with every alpha 0..255 (in order, then random), random colour.
std::vector<uint32_t> makeTexels(std::mt19937& rng, int height, int stride) {
    std::vector<uint32_t> px(size_t(stride) * height);
    for (size_t k = 0; k < px.size(); ++k) {
        const uint32_t a = k < 256 ? uint32_t(k) : rng() & 0xFF;
        px[k] = (rng() & 0x00FFFFFFu) | a << 24;
    }
    return px;
}

struct Case {
    rkdraw::State state;
    std::vector<std::array<Vertex, 4>> quads;
    std::vector<std::array<Vertex, 3>> triangles;
};

float pick(std::mt19937& rng, std::initializer_list<float> values) {
    return values.begin()[rng() % values.size()];
}

float uniform(std::mt19937& rng, float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(rng);
}

// Screen position to clip space for w (the window is width x height).
Vertex at(float sx, float sy, float w, float eyeZ, float u, float v, uint32_t color, int width, int height) {
    Vertex p;
    p.x = (sx / (0.5f * float(width)) - 1.0f) * w;
    p.y = (1.0f - sy / (0.5f * float(height))) * w;
    p.z = 0;
    p.w = w;
    p.eyeZ = eyeZ;
    p.u = u;
    p.v = v;
    p.color = color;
    return p;
}

uint32_t someColor(std::mt19937& rng) {
    switch (rng() % 4) {
    case 0: return 0xFFFFFFFFu;
    case 1: return 0xFFFFFFFFu & ~(uint32_t(rng() & 0xFF) << 24);  // white, any alpha
    default: return rng();
    }
}

// A random state and primitives for a width x height target and a texture
// of tw x th texels.
Case makeCase(std::mt19937& rng, int width, int height, int tw, int th) {
    Case c;
    rkdraw::State& st = c.state;
    st.filter = rng() % 2 ? rkdraw::kFilterLinear : rkdraw::kFilterNearest;
    st.addressU = int(1 + rng() % 4);
    st.addressV = int(1 + rng() % 4);
    st.depthTest = rng() % 3 != 0;
    st.depthWrite = rng() % 3 != 0;
    const int blends[][2] = {{rkdraw::kBlendSrcAlpha, rkdraw::kBlendInvSrcAlpha},
                             {rkdraw::kBlendSrcAlpha, rkdraw::kBlendOne},
                             {rkdraw::kBlendOne, rkdraw::kBlendZero},
                             {rkdraw::kBlendDestColor, rkdraw::kBlendSrcAlphaSat},
                             {rkdraw::kBlendOne, rkdraw::kBlendOne}};
    const auto& bl = blends[rng() % 5];
    st.srcBlend = bl[0];
    st.dstBlend = bl[1];
    st.cull = int(1 + rng() % 3);
    const int count = int(4 + rng() % 12);
    for (int n = 0; n < count; ++n) {
        // Fractional corners, some on pixel centres or edges, some off the target.
        auto coord = [&](int size) {
            switch (rng() % 4) {
            case 0: return float(int(rng() % unsigned(size + 8)) - 4);
            case 1: return float(int(rng() % unsigned(size))) + 0.5f;
            default: return uniform(rng, -6.0f, float(size) + 6.0f);
            }
        };
        float x0 = coord(width), x1 = coord(width), y0 = coord(height), y1 = coord(height);
        const float w = pick(rng, {1.0f, 1.0f, 0.5f, 2.0f});
        const float eyeZ = pick(rng, {1.0f, 2.0f, 4.0f, 3.0f});
        float u0, u1, v0, v1;
        switch (rng() % 4) {
        case 0:  // texel for pixel
            u0 = x0 / float(tw);
            u1 = x1 / float(tw);
            v0 = y0 / float(th);
            v1 = y1 / float(th);
            break;
        case 1:
            u0 = 0, u1 = 1, v0 = 0, v1 = 1;
            break;
        default:
            u0 = uniform(rng, -1.5f, 2.5f), u1 = uniform(rng, -1.5f, 2.5f);
            v0 = uniform(rng, -1.5f, 2.5f), v1 = uniform(rng, -1.5f, 2.5f);
        }
        const uint32_t col = someColor(rng);
        std::array<Vertex, 4> q = {at(x0, y0, w, eyeZ, u0, v0, col, width, height),
                                   at(x1, y0, w, eyeZ, u1, v0, col, width, height),
                                   at(x1, y1, w, eyeZ, u1, v1, col, width, height),
                                   at(x0, y1, w, eyeZ, u0, v1, col, width, height)};
        c.quads.push_back(q);
        std::array<Vertex, 3> t;
        for (Vertex& p : t)
            p = at(coord(width), coord(height), pick(rng, {1.0f, 1.0f, 0.7f}), pick(rng, {1.0f, 2.0f, 0.5f}),
                   uniform(rng, -0.5f, 1.5f), uniform(rng, -0.5f, 1.5f), rng() % 2 ? col : someColor(rng),
                   width, height);
        if (rng() % 2) t[1].w = t[2].w = t[0].w;
        c.triangles.push_back(t);
    }
    return c;
}

std::string firstDifference(const Buffers& a, const Buffers& b) {
    for (size_t k = 0; k < a.color.size(); ++k)
        if (a.color[k] != b.color[k]) {
            char s[96];
            std::snprintf(s, sizeof s, "colour at %zu: plain %08x, spans %08x", k, a.color[k], b.color[k]);
            return s;
        }
    for (size_t k = 0; k < a.depth.size(); ++k)
        if (std::memcmp(&a.depth[k], &b.depth[k], 4) != 0) return "depth at " + std::to_string(k);
    return "";
}

// As firstDifference, for a target whose rows hold a depth they have not
// written (rows[y] >= 0) against one whose rows were written: the first
// `columns` depths of each row, then the colour.
std::string heldRowsDifference(const Buffers& held, const Buffers& written, const std::vector<float>& rows,
                               int columns) {
    for (int y = 0; y < held.height; ++y)
        for (int x = 0; x < columns; ++x) {
            const size_t k = size_t(y) * size_t(held.width + 1) + size_t(x);
            const float z = rows[size_t(y)] >= 0 ? rows[size_t(y)] : held.depth[k];
            if (std::memcmp(&z, &written.depth[k], 4) != 0)
                return "depth at " + std::to_string(x) + "," + std::to_string(y);
        }
    return held.color == written.color ? "" : "colour";
}

// Each span test runs for the sixteen- and eight-pixel kernels (where the
// processor has them) and for the four-pixel ones.
class RasterSpans : public ::testing::TestWithParam<int> {
protected:
    void setWidth(rkdraw::State& st) const {
        st.narrow = GetParam() == 4;
        st.noWider = GetParam() == 8;
    }
};
INSTANTIATE_TEST_SUITE_P(Widths, RasterSpans, ::testing::Values(16, 8, 4), [](const auto& info) {
    return info.param == 16 ? "SixteenPixels" : info.param == 8 ? "EightPixels" : "FourPixels";
});

struct Shape {
    int width, height, tw, th;
};

TEST_P(RasterSpans, SameBitsAsThePlainLoops) {
    // Targets wider than a span chunk and with ragged ends; textures of
    // one texel, odd sizes and wide ones.
    const Shape shapes[] = {{200, 24, 37, 29}, {61, 33, 1, 1}, {300, 9, 300, 7}, {13, 70, 16, 16}};
    int drawn = 0;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937 rng(seed);
        const Shape& sh = shapes[seed % 4];
        const int stride = sh.tw + int(rng() % 3);
        const std::vector<uint32_t> texels = makeTexels(rng, sh.th, stride);
        const Buffers start = makeBuffers(rng, sh.width, sh.height);
        const bool textured = seed % 5 != 0;
        const bool withColor = seed % 7 != 0, withDepth = seed % 3 != 0;
        for (int round = 0; round < 4; ++round) {
            Case c = makeCase(rng, sh.width, sh.height, sh.tw, sh.th);
            if (textured) c.state.texture = rkdraw::Texture{texels.data(), sh.tw, sh.th, stride};
            Buffers plain = start, fast = start;
            for (Buffers* b : {&plain, &fast}) {
                rkdraw::State st = c.state;
                st.scalar = b == &plain;
                setWidth(st);
                const rkdraw::Target tg = b->target(withColor, withDepth);
                for (const auto& q : c.quads) drawn += rkdraw::drawQuad(tg, st, 0.05f, q[0], q[1], q[2], q[3]);
                for (const auto& t : c.triangles) rkdraw::drawTriangle(tg, st, 0.05f, t[0], t[1], t[2]);
            }
            ASSERT_EQ(firstDifference(plain, fast), "") << "seed " << seed << " round " << round;
        }
    }
    EXPECT_GT(drawn, 1000);
}

// Turned and scaled quads of one colour and depth (sprites, toolkit fills):
// their triangles take the row spans.
TEST_P(RasterSpans, TurnedQuadsSameBitsAsThePlainLoops) {
    const Shape shapes[] = {{200, 150, 32, 32}, {61, 33, 16, 16}, {300, 40, 17, 9}};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed + 1000);
        const Shape& sh = shapes[seed % 3];
        const std::vector<uint32_t> texels = makeTexels(rng, sh.th, sh.tw);
        const Buffers start = makeBuffers(rng, sh.width, sh.height);
        const bool textured = seed % 5 != 0;
        for (int round = 0; round < 3; ++round) {
            Case c = makeCase(rng, sh.width, sh.height, sh.tw, sh.th);
            if (textured) c.state.texture = rkdraw::Texture{texels.data(), sh.tw, sh.th, sh.tw};
            c.triangles.clear();
            for (auto& q : c.quads) {
                const float cx = uniform(rng, -10.0f, float(sh.width) + 10.0f);
                const float cy = uniform(rng, -10.0f, float(sh.height) + 10.0f);
                const float angle = rng() % 4 ? uniform(rng, -3.2f, 3.2f) : 0.5235988f;
                const float hx = uniform(rng, 0.3f, 60.0f), hy = rng() % 2 ? hx : uniform(rng, 0.3f, 60.0f);
                const float ca = std::cos(angle), sa = std::sin(angle);
                const float w = q[0].w, eyeZ = q[0].eyeZ;
                const uint32_t col = rng() % 3 ? q[0].color : q[0].color | 0xFF000000u;  // opaque tints too
                const float corner[4][4] = {{-1, -1, 0, 0}, {1, -1, 1, 0}, {1, 1, 1, 1}, {-1, 1, 0, 1}};
                for (int k = 0; k < 4; ++k) {
                    const float ox = corner[k][0] * hx, oy = corner[k][1] * hy;
                    q[k] = at(cx + ox * ca - oy * sa, cy + ox * sa + oy * ca, w, eyeZ, corner[k][2], corner[k][3], col,
                              sh.width, sh.height);
                }
            }
            Buffers plain = start, fast = start;
            for (Buffers* b : {&plain, &fast}) {
                rkdraw::State st = c.state;
                st.scalar = b == &plain;
                setWidth(st);
                const rkdraw::Target tg = b->target(seed % 7 != 0, seed % 3 != 0);
                for (const auto& q : c.quads) rkdraw::drawQuad(tg, st, 0.05f, q[0], q[1], q[2], q[3]);
            }
            ASSERT_EQ(firstDifference(plain, fast), "") << "seed " << seed << " round " << round;
        }
    }
}

// Every source alpha over a non-black destination, 1:1 and stretched,
// through each blend the engine uses, depth on and off.
TEST_P(RasterSpans, EveryAlphaOverColour) {
    std::mt19937 rng(7);
    std::vector<uint32_t> texels(256);
    for (uint32_t a = 0; a < 256; ++a) texels[a] = (rng() & 0x00FFFFFFu) | a << 24;
    const int blends[][2] = {{rkdraw::kBlendSrcAlpha, rkdraw::kBlendInvSrcAlpha},
                             {rkdraw::kBlendSrcAlpha, rkdraw::kBlendOne},
                             {rkdraw::kBlendOne, rkdraw::kBlendZero}};
    for (const auto& bl : blends)
        for (int depth = 0; depth < 2; ++depth)
            for (float scale : {1.0f, 1.75f, 0.6f})
                for (uint32_t tint : {0xFFFFFFFFu, 0x80C0FF40u}) {
                    Buffers start = makeBuffers(rng, 40, 40);
                    Buffers plain = start, fast = start;
                    for (Buffers* b : {&plain, &fast}) {
                        rkdraw::State st;
                        st.texture = rkdraw::Texture{texels.data(), 16, 16, 16};
                        st.srcBlend = bl[0];
                        st.dstBlend = bl[1];
                        st.depthTest = st.depthWrite = depth == 1;
                        st.scalar = b == &plain;
                        setWidth(st);
                        const float x0 = 2.25f, y0 = 3.0f, x1 = x0 + 16 * scale, y1 = y0 + 16 * scale;
                        const Vertex q[4] = {at(x0, y0, 1, 2, 0, 0, tint, 40, 40), at(x1, y0, 1, 2, 1, 0, tint, 40, 40),
                                             at(x1, y1, 1, 2, 1, 1, tint, 40, 40), at(x0, y1, 1, 2, 0, 1, tint, 40, 40)};
                        for (int f : {rkdraw::kFilterNearest, rkdraw::kFilterLinear}) {
                            st.filter = f;
                            rkdraw::drawQuad(b->target(true, true), st, 0.05f, q[0], q[1], q[2], q[3]);
                        }
                    }
                    ASSERT_EQ(firstDifference(plain, fast), "") << bl[0] << "/" << bl[1] << " depth " << depth
                                                                << " scale " << scale;
                }
}

// Opaque images drawn 1:1 (backgrounds) copy whole rows where every texel
// is opaque and passes the depth test; rows holding one texel that is not
// opaque, or one pixel nearer than the quad, take the blend.
TEST_P(RasterSpans, OpaqueRowsSameBitsAsThePlainLoops) {
    const int width = 300, height = 20, tw = 280, th = 24;
    const int blends[][2] = {{rkdraw::kBlendSrcAlpha, rkdraw::kBlendInvSrcAlpha},
                             {rkdraw::kBlendSrcAlpha, rkdraw::kBlendOne},
                             {rkdraw::kBlendOne, rkdraw::kBlendZero}};
    for (unsigned seed = 1; seed <= 24; ++seed) {
        std::mt19937 rng(seed + 2000);
        std::vector<uint32_t> texels(size_t(tw + 1) * th);
        for (uint32_t& t : texels) t = rng() | 0xFF000000u;
        for (int k = 0; k < 6; ++k) {  // a few rows with one texel that is not opaque
            const uint32_t a = k == 0 ? 0u : k == 1 ? 254u : uint32_t(rng() & 0xFF);
            texels[size_t(rng() % th) * (tw + 1) + rng() % tw] = (rng() & 0x00FFFFFFu) | a << 24;
        }
        Buffers start = makeBuffers(rng, width, height);
        for (float& z : start.depth) z = rng() % 200 ? 0.0f : 1.0f;  // mostly cleared, a few pixels nearer
        // Texel for pixel at whole and half-pixel offsets, partly off the
        // texture or the target; white and tinted.
        std::vector<std::array<Vertex, 4>> quads;
        for (int q = 0; q < 6; ++q) {
            const float x0 = float(int(rng() % 60) - 30) + (rng() % 2 ? 0.5f : 0.0f);
            const float y0 = float(int(rng() % 10) - 4) + (rng() % 2 ? 0.5f : 0.0f);
            const float x1 = x0 + float(4 + rng() % 320), y1 = y0 + float(3 + rng() % 20);
            const float du = float(int(rng() % 7) - 3);
            const uint32_t tint = q == 5 ? 0xFFC0FF40u : 0xFFFFFFFFu;
            const float eyeZ = pick(rng, {1.0f, 2.0f, 0.5f});
            auto corner = [&](float x, float y) {
                return at(x, y, 1, eyeZ, (x + du) / float(tw), y / float(th), tint, width, height);
            };
            quads.push_back({corner(x0, y0), corner(x1, y0), corner(x1, y1), corner(x0, y1)});
        }
        const auto& bl = blends[seed % 3];
        Buffers plain = start, fast = start;
        for (Buffers* b : {&plain, &fast}) {
            rkdraw::State st;
            st.texture = rkdraw::Texture{texels.data(), tw, th, tw + 1};
            st.srcBlend = bl[0];
            st.dstBlend = bl[1];
            st.depthTest = seed % 4 != 1;
            st.depthWrite = seed % 4 != 2;
            st.addressU = int(1 + seed % 4);
            st.addressV = int(1 + (seed / 4) % 4);
            st.scalar = b == &plain;
            setWidth(st);
            for (const auto& v : quads)
                rkdraw::drawQuad(b->target(true, seed % 5 != 0), st, 0.05f, v[0], v[1], v[2], v[3]);
        }
        ASSERT_EQ(firstDifference(plain, fast), "") << "seed " << seed;
    }
}

// Texel rows of sprites drawn 1:1 and untinted are told apart: a row all
// clear draws nothing, one of clear and opaque texels copies its opaque
// ones; both leave what the plain loops and the kernels that blend every
// row leave. Rows of every kind (a row of clear and opaque texels with one
// texel of each other alpha is blended), spans of 1 to 100 pixels (16, 32,
// 48 and 64 among them) at whole and half-pixel offsets, across the
// target's edges and the texture's, tinted or not, every depth mode and
// blend, over targets of every colour and alpha. The texel rows' kinds are
// noted as the texels are.
TEST_P(RasterSpans, ClearAndOpaqueRowsSameBitsAsThePlainLoops) {
    const int width = 150, height = 48, tw = 100, th = 40;
    const int blends[][2] = {{rkdraw::kBlendSrcAlpha, rkdraw::kBlendInvSrcAlpha},
                             {rkdraw::kBlendSrcAlpha, rkdraw::kBlendInvSrcAlpha},
                             {rkdraw::kBlendSrcAlpha, rkdraw::kBlendOne},
                             {rkdraw::kBlendOne, rkdraw::kBlendZero}};
    uint32_t odd = 1;  // the alpha of the next row's one texel neither clear nor opaque
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937 rng(seed + 9000);
        std::vector<uint32_t> texels(size_t(tw + 3) * th);
        std::vector<uint8_t> expected(th);
        for (int y = 0; y < th; ++y) {
            uint32_t* row = texels.data() + size_t(y) * (tw + 3);
            const int kind = int(rng() % 7);
            const int from = int(rng() % tw), to = from + int(rng() % unsigned(tw - from));
            for (int x = 0; x < tw; ++x) {
                const bool opaque = kind == 1 || ((kind == 2 || kind == 3) && rng() % 2) ||
                                    (kind >= 4 && x >= from && x <= to && rng() % 8);
                row[x] = (rng() & 0x00FFFFFFu) | (opaque ? 0xFF000000u : 0u);
            }
            if (kind == 3) {  // one texel of another alpha
                row[rng() % tw] = (rng() & 0x00FFFFFFu) | odd << 24;
                odd = odd == 254 ? 1 : odd + 1;
            } else if (kind == 6) {
                for (int x = 0; x < tw; ++x) row[x] = rng();
            }
            uint32_t all = 0xFF000000u, any = 0;
            bool clearOrOpaque = true;
            for (int x = 0; x < tw; ++x) {
                all &= row[x];
                any |= row[x] >> 24;
                clearOrOpaque &= (row[x] >> 24) == 0 || (row[x] >> 24) == 255;
            }
            expected[size_t(y)] = all == 0xFF000000u ? rkdraw::kRowOpaque
                                  : any == 0         ? rkdraw::kRowClear
                                  : clearOrOpaque    ? rkdraw::kRowClearOrOpaque
                                                     : rkdraw::kRowBlended;
        }
        const Buffers start = makeBuffers(rng, width, height);
        std::vector<std::array<Vertex, 4>> quads;
        for (int q = 0; q < 8; ++q) {
            static const int spans[] = {16, 32, 48, 64, 1, 5, 15, 17, 31, 33, 63, 65, 80, 100};
            const int w = spans[rng() % 14], h = int(1 + rng() % 40);
            const float x0 = float(int(rng() % unsigned(width + 20 - w)) - 10) + (rng() % 4 ? 0.0f : 0.5f);
            const float y0 = float(int(rng() % 56) - 8);
            const float du = float(int(rng() % unsigned(tw - w + 4)) - 2), dv = float(int(rng() % unsigned(th - 1)));
            const uint32_t tint = rng() % 5 ? 0xFFFFFFFFu : rng() % 2 ? 0x7FFFFFFFu : 0xFFC0FF40u;
            const float eyeZ = pick(rng, {1.0f, 2.0f, 0.5f});
            auto corner = [&](float x, float y) {
                return at(x, y, 1, eyeZ, (x - x0 + du) / float(tw), (y - y0 + dv) / float(th), tint, width, height);
            };
            quads.push_back({corner(x0, y0), corner(x0 + float(w), y0), corner(x0 + float(w), y0 + float(h)),
                             corner(x0, y0 + float(h))});
        }
        const auto& bl = blends[seed % 4];
        Buffers plain = start, blended = start, kinds = start;
        std::vector<uint8_t> known(th, rkdraw::kRowUnknown);
        for (Buffers* b : {&plain, &blended, &kinds}) {
            rkdraw::State st;
            st.texture = rkdraw::Texture{texels.data(), tw, th, tw + 3};
            st.texture.opaqueRows = known.data();
            st.srcBlend = bl[0];
            st.dstBlend = bl[1];
            st.depthTest = seed % 3 != 1;
            st.depthWrite = seed % 5 != 2;
            st.scalar = b == &plain;
            setWidth(st);
            rkdraw::setClearOrOpaqueRows(b == &kinds);
            for (const auto& v : quads)
                rkdraw::drawQuad(b->target(true, seed % 7 != 0), st, 0.05f, v[0], v[1], v[2], v[3]);
            rkdraw::setClearOrOpaqueRows(true);
        }
        ASSERT_EQ(firstDifference(plain, kinds), "") << "seed " << seed;
        ASSERT_EQ(firstDifference(plain, blended), "") << "seed " << seed;
        for (int y = 0; y < th; ++y) {
            if (known[size_t(y)] != rkdraw::kRowUnknown) {
                ASSERT_EQ(known[size_t(y)], expected[size_t(y)]) << y;
            }
        }
    }
    EXPECT_GT(odd, 40u);
}

// An opaque texel over a pixel gives the texel, for every texel and pixel
// channel value: rows of clear and opaque texels copying their opaque ones
// leave what the blend leaves. Row y of the texture holds texels of alpha
// y among its opaque ones: only rows 0 and 255 copy.
TEST_P(RasterSpans, OpaqueTexelsOverEveryColour) {
    const int size = 256;
    std::vector<uint32_t> texels(size_t(size) * size);
    std::vector<uint8_t> known(size, rkdraw::kRowUnknown);
    Buffers start{size, size, std::vector<uint32_t>(size_t(size + 3) * size), std::vector<float>(size_t(size + 1) * size)};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const uint32_t t = uint32_t(x), d = uint32_t(y);
            // Texel channels x, pixel channels y (alpha too); every eighth texel of alpha y.
            texels[size_t(y) * size + size_t(x)] = (x % 8 == 5 ? d << 24 : 0xFF000000u) | t | t << 8 | t << 16;
            start.color[size_t(y) * (size + 3) + size_t(x)] = d | d << 8 | d << 16 | d << 24;
        }
    Buffers plain = start, kinds = start;
    for (Buffers* b : {&plain, &kinds}) {
        rkdraw::State st;
        st.texture = rkdraw::Texture{texels.data(), size, size, size};
        st.texture.opaqueRows = known.data();
        st.depthTest = false;
        st.scalar = b == &plain;
        setWidth(st);
        const uint32_t c = 0xFFFFFFFFu;
        rkdraw::drawQuad(b->target(true, true), st, 0.05f, at(0, 0, 1, 1, 0, 0, c, size, size),
                         at(size, 0, 1, 1, 1, 0, c, size, size), at(size, size, 1, 1, 1, 1, c, size, size),
                         at(0, size, 1, 1, 0, 1, c, size, size));
    }
    ASSERT_EQ(firstDifference(plain, kinds), "");
    if (GetParam() == 16) {
        for (int y = 0; y < size; ++y) {
            const uint8_t kind = y == 0 ? rkdraw::kRowClearOrOpaque : y == 255 ? rkdraw::kRowOpaque : rkdraw::kRowBlended;
            ASSERT_EQ(known[size_t(y)], kind) << y;
        }
    }
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            if (x % 8 != 5) {
                ASSERT_EQ(kinds.color[size_t(y) * (size + 3) + size_t(x)], texels[size_t(y) * size + size_t(x)]);
            }
        }
}

// Depth rows that hold one depth they have not written (a clear; then a
// full 1:1 opaque background, whose rows keep its key unwritten) draw as
// written ones: random quads and triangles over them, a second background
// nearer or farther, leave the same colour and depth.
TEST_P(RasterSpans, PendingDepthRowsDrawAsCleared) {
    const int width = 64, height = 14;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed + 3000);
        std::vector<uint32_t> texels(size_t(width) * height);
        for (uint32_t& t : texels) t = rng() | 0xFF000000u;
        for (int k = 0; k < 3; ++k) texels[rng() % texels.size()] &= 0x7FFFFFFFu;  // rows not all opaque
        Buffers eager = makeBuffers(rng, width, height);
        std::fill(eager.depth.begin(), eager.depth.end(), 0.0f);
        Buffers lazy = eager;
        std::fill(lazy.depth.begin(), lazy.depth.end(), 7.0f);  // never read: every row is pending
        // Rows as wide as the target, or one wider (a larger depth raster).
        const int depthWidth = seed % 2 ? width : width + 1;
        std::vector<float> pending(size_t(height), 0.0f);
        Case c = makeCase(rng, width, height, width, height);
        c.state.texture = rkdraw::Texture{texels.data(), width, height, width};
        const bool scalar = seed % 3 == 0;
        for (Buffers* b : {&eager, &lazy}) {
            rkdraw::State st = c.state;
            st.scalar = scalar;
            setWidth(st);
            rkdraw::Target tg = b->target(true, true);
            if (b == &lazy) {
                tg.depthPending = pending.data();
                tg.depthWidth = depthWidth;
            }
            rkdraw::State bg = st;
            bg.depthTest = seed % 8 != 5;
            bg.depthWrite = seed % 8 != 7;
            bg.filter = rkdraw::kFilterNearest;
            bg.srcBlend = rkdraw::kBlendSrcAlpha;
            bg.dstBlend = rkdraw::kBlendInvSrcAlpha;
            const float top = seed % 4 == 1 ? 3.0f : 0.0f;  // some rows left to the quads
            // Points and dots up to 3 x 3 as a triangle list (their own
            // small-quad set-up), one from each row; first or last.
            auto drawPoints = [&] {
                std::vector<Vertex> points;
                std::vector<uint16_t> indices;
                for (int y = 0; y < height; ++y) {
                    const float x = float((y * 7 + int(seed)) % width);
                    const float w = float(1 + (y + int(seed)) % 3), h = float(1 + (y / 3 + int(seed)) % 3);
                    const uint16_t n = uint16_t(points.size());
                    for (const auto& p : {std::pair{x, float(y)}, {x + w, float(y)}, {x + w, y + h}, {x, y + h}})
                        points.push_back(at(p.first, p.second, 1, y % 2 ? 1.0f : 4.0f, 0, 0, 0xC0FF2010u, width,
                                            height));
                    for (int k : {0, 1, 2, 0, 2, 3}) indices.push_back(uint16_t(n + k));
                }
                rkdraw::State dots = bg;
                dots.depthTest = bg.depthTest && seed % 6 != 4;  // writing without a test, before anything else
                dots.texture = rkdraw::Texture{};
                dots.cull = rkdraw::kCullNone;
                rkdraw::drawTriangleList(tg, dots, 0.05f, points.data(), indices.data(), int(indices.size()));
            };
            if (seed % 3 == 1) drawPoints();
            auto background = [&](float eyeZ) {
                rkdraw::drawQuad(tg, bg, 0.05f, at(0, top, 1, eyeZ, 0, top / height, 0xFFFFFFFFu, width, height),
                                 at(width, top, 1, eyeZ, 1, top / height, 0xFFFFFFFFu, width, height),
                                 at(width, height, 1, eyeZ, 1, 1, 0xFFFFFFFFu, width, height),
                                 at(0, height, 1, eyeZ, 0, 1, 0xFFFFFFFFu, width, height));
            };
            if (seed % 2) background(2);
            if (seed % 8 == 1) background(4);  // farther: hidden where the first wrote its key
            if (seed % 8 == 3) background(1);  // nearer
            rkdraw::State flat = bg;
            flat.cull = rkdraw::kCullNone;
            if (seed % 4 == 2)  // one colour and depth over pending rows: the triangle row spans
                rkdraw::drawTriangle(tg, flat, 0.05f, at(-3, -2, 1, 2, 0, 0, 0x80FF8040u, width, height),
                                     at(70, 5, 1, 2, 1, 0.2f, 0x80FF8040u, width, height),
                                     at(10, 16, 1, 2, 0.3f, 1, 0x80FF8040u, width, height));
            // Triangles first or quads first: either may meet a pending row.
            for (int pass = 0; pass < 2; ++pass) {
                if ((pass == 0) == (seed % 4 >= 2))
                    for (const auto& t : c.triangles) rkdraw::drawTriangle(tg, st, 0.05f, t[0], t[1], t[2]);
                else
                    for (const auto& q : c.quads) rkdraw::drawQuad(tg, st, 0.05f, q[0], q[1], q[2], q[3]);
            }
            if (seed % 3 != 1) drawPoints();
        }
        ASSERT_EQ(heldRowsDifference(lazy, eager, pending, depthWidth), "") << "seed " << seed;
    }
}

// A quad's corners (in order round it) as a strip of four, starting at
// corner `first` and going round either way: its triangles are (s0 s1 s2)
// and (s2 s1 s3), the diagonal s1 s2.
std::array<Vertex, 4> asStrip(const std::array<Vertex, 4>& ring, int first, bool backwards) {
    const int dir = backwards ? 3 : 1;
    auto at = [&](int k) { return ring[size_t((first + dir * k) % 4)]; };
    return {at(0), at(1), at(3), at(2)};
}

// Two triangles of a strip that form a screen-aligned rectangle take the
// rectangle set-up; drawn by their triangles through the plain loops, every
// colour and depth bit is the same: every blend, filter, address and depth
// mode, cull mode, alpha and tint; fractional, stretched, 1:1 and
// off-target corners; the diagonal either way; strips that are not
// rectangles, longer strips, strips of two rectangles, and strips with a
// first triangle of no area (as the toolkit fills closed paths), whose
// rectangle is their second and third triangles.
TEST_P(RasterSpans, StripsSameBitsAsTheirTriangles) {
    const Shape shapes[] = {{200, 24, 37, 29}, {61, 33, 1, 1}, {300, 40, 32, 32}, {13, 70, 16, 16}};
    int rectangles = 0;
    for (unsigned seed = 1; seed <= 80; ++seed) {
        std::mt19937 rng(seed + 5000);
        const Shape& sh = shapes[seed % 4];
        const int stride = sh.tw + int(rng() % 3);
        const std::vector<uint32_t> texels = makeTexels(rng, sh.th, stride);
        const Buffers start = makeBuffers(rng, sh.width, sh.height);
        const bool textured = seed % 5 != 0;
        for (int round = 0; round < 4; ++round) {
            Case c = makeCase(rng, sh.width, sh.height, sh.tw, sh.th);
            if (textured) c.state.texture = rkdraw::Texture{texels.data(), sh.tw, sh.th, stride};
            if (rng() % 3 == 0) {  // the sprites' blend, more often
                c.state.srcBlend = rkdraw::kBlendSrcAlpha;
                c.state.dstBlend = rkdraw::kBlendInvSrcAlpha;
            }
            std::vector<std::vector<Vertex>> strips;
            for (auto& q : c.quads) {
                if (rng() % 3 == 0) {
                    // A sprite: 1:1 or stretched at whole, half or 1/16 pixel
                    // positions, or texel for pixel across the texture's edge.
                    const float x0 = float(int(rng() % unsigned(sh.width + 8)) - 4) + float(rng() % 16) / 16.0f;
                    const float y0 = float(int(rng() % unsigned(sh.height + 8)) - 4) + float(rng() % 4) / 4.0f;
                    const float sx = pick(rng, {1.0f, 1.0f, 2.0f, 0.5f, 1.3f}), sy = pick(rng, {1.0f, 1.0f, 3.0f, 0.75f});
                    const float u0 = rng() % 2 ? 0.0f : float(int(rng() % 5) - 2) / float(sh.tw);
                    const float v0 = rng() % 2 ? 0.0f : float(int(rng() % 5) - 2) / float(sh.th);
                    const float x1 = x0 + float(sh.tw) * sx, y1 = y0 + float(sh.th) * sy;
                    const uint32_t col = q[0].color;
                    q = {at(x0, y0, 1, 2, u0, v0, col, sh.width, sh.height),
                         at(x1, y0, 1, 2, u0 + 1, v0, col, sh.width, sh.height),
                         at(x1, y1, 1, 2, u0 + 1, v0 + 1, col, sh.width, sh.height),
                         at(x0, y1, 1, 2, u0, v0 + 1, col, sh.width, sh.height)};
                }
                const auto st4 = asStrip(q, int(rng() % 4), rng() % 2);
                std::vector<Vertex> strip(st4.begin(), st4.end());
                // The next rectangle on from s2 s3 (a strip of two).
                auto next = [](Vertex a, const Vertex& b) {
                    a.x += a.x - b.x, a.y += a.y - b.y, a.u += a.u - b.u, a.v += a.v - b.v;
                    return a;
                };
                switch (rng() % 10) {
                case 0: strip[rng() % 4].x += 0.03f * strip[0].w; break;  // not a rectangle
                case 1: strip[rng() % 4].u += 0.25f; break;                // u not along x
                case 2: strip.push_back(strip[0]), strip.back().y += 7.0f * strip[0].w; break;  // five
                case 3:  // a first triangle of no area (also behind the near plane): odd pairs
                    strip.insert(strip.begin(), strip[0]);
                    if (rng() % 2) strip[0].eyeZ = 0.01f;
                    break;
                case 4: strip.push_back(next(strip[2], strip[0])), strip.push_back(next(strip[3], strip[1])); break;
                default: break;
                }
                strips.push_back(strip);
            }
            Buffers plain = start, fast = start;
            for (Buffers* b : {&plain, &fast}) {
                rkdraw::State st = c.state;
                st.scalar = b == &plain;
                setWidth(st);
                const rkdraw::Target tg = b->target(seed % 7 != 0, seed % 3 != 0);
                for (const auto& strip : strips) {
                    std::vector<uint16_t> indices(strip.size());
                    for (size_t k = 0; k < indices.size(); ++k) indices[k] = uint16_t(k);
                    const int n = rkdraw::drawTriangleStrip(tg, st, 0.05f, strip.data(), indices.data(), int(indices.size()));
                    rectangles += b == &fast && n < int(strip.size()) - 2;
                }
            }
            ASSERT_EQ(firstDifference(plain, fast), "") << "seed " << seed << " round " << round;
        }
    }
    EXPECT_GT(rectangles, 500);
}

// Sprites drawn as strips over rows that hold their depth (after a clear),
// and a full-screen 1:1 background as a strip: the same bits as their
// triangles over written rows.
TEST_P(RasterSpans, StripsOverHeldRowsSameBitsAsTheirTriangles) {
    const int width = 64, height = 20;
    for (unsigned seed = 1; seed <= 24; ++seed) {
        std::mt19937 rng(seed + 6000);
        std::vector<uint32_t> texels(size_t(width) * height);
        for (uint32_t& t : texels) t = rng() | (seed % 2 ? 0xFF000000u : 0u);
        Buffers eager = makeBuffers(rng, width, height);
        std::fill(eager.depth.begin(), eager.depth.end(), 0.0f);
        Buffers lazy = eager;
        std::fill(lazy.depth.begin(), lazy.depth.end(), 7.0f);  // never read: every row is held
        std::vector<float> held(size_t(height), 0.0f);
        float corners[4][2];
        for (auto& p : corners) p[0] = float(int(rng() % 60) - 8), p[1] = float(int(rng() % 20) - 4);
        for (Buffers* b : {&eager, &lazy}) {
            rkdraw::State st;
            st.texture = rkdraw::Texture{texels.data(), width, height, width};
            st.filter = seed % 3 ? rkdraw::kFilterNearest : rkdraw::kFilterLinear;
            st.scalar = b == &eager;
            setWidth(st);
            rkdraw::Target tg = b->target(true, true);
            if (b == &lazy) {
                tg.depthPending = held.data();
                tg.depthWidth = width;
            }
            const float dx = seed % 4 == 0 ? 0.5f : 0.0f;
            // `shift`: texels the picture is moved by (the background's own
            // texels drawn over it again look unchanged).
            auto strip = [&](float x0, float y0, float x1, float y1, float eyeZ, uint32_t tint, float shift = 0) {
                const float u0 = (x0 - dx + shift) / width, u1 = (x1 - dx + shift) / width;
                const std::array<Vertex, 4> ring = {at(x0, y0, 1, eyeZ, u0, y0 / height, tint, width, height),
                                                    at(x1, y0, 1, eyeZ, u1, y0 / height, tint, width, height),
                                                    at(x1, y1, 1, eyeZ, u1, y1 / height, tint, width, height),
                                                    at(x0, y1, 1, eyeZ, u0, y1 / height, tint, width, height)};
                const auto s = asStrip(ring, int(seed % 4), seed % 3 == 1);
                const uint16_t indices[4] = {0, 1, 2, 3};
                rkdraw::drawTriangleStrip(tg, st, 0.05f, s.data(), indices, 4);
            };
            strip(0, 0, width, height, 2, 0xFFFFFFFFu);  // the background
            for (int k = 0; k < 4; ++k) {
                const float x = corners[k][0], y = corners[k][1];
                // In front of the background, behind it, at its depth.
                strip(x, y, x + 9 + float(k), y + 5, k % 2 ? 1.0f : k == 2 ? 2.0f : 4.0f, k == 3 ? 0x80FFC040u : 0xFFFFFFFFu,
                      k == 2 ? 16.0f : 0.0f);
            }
        }
        ASSERT_EQ(heldRowsDifference(lazy, eager, held, width), "") << "seed " << seed;
    }
}

// A texture of tw x th texels for scaled sprites: `look` 0 an arrow (rows
// all clear, of clear and opaque texels, opaque, and one of soft edges),
// 1 every alpha; the stride a texel or two wider.
std::vector<uint32_t> spriteTexels(std::mt19937& rng, int look, int tw, int th, int stride) {
    std::vector<uint32_t> px(size_t(stride) * th);
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x) {
            uint32_t a = rng() & 0xFF;
            if (look == 0) {
                const int half = (y * tw) / (2 * th);
                a = y < 2 ? 0 : y == th / 2 ? 255 - 40 * std::abs(2 * x - tw) / tw : std::abs(2 * x - tw) <= 2 * half ? 255 : 0;
            }
            px[size_t(y) * stride + x] = (rng() & 0x00FFFFFFu) | a << 24;
        }
    return px;
}

// Sprites scaled by other than a power of two (1.5 x, 3 x, a third, ...)
// and flipped, drawn as strips: each rectangle takes its own coordinates
// where they pick its triangles' texels, and the pixels are its triangles'
// through the plain loops, set up two lanes at a time or the plain way:
// whole, 1/16 and other fractional places, partly off the target; texture
// coordinates that put pixel centres on texel edges (where the two part);
// every address mode, both filters, tints, depth modes and blends; over
// depth and colour rows held (one depth, or marks) and written. Textures of
// an arrow's rows and of every alpha, a few texels to wider than 32.
TEST_P(RasterSpans, ScaledStripsSameBitsAsTheirTriangles) {
    const int width = 160, height = 90;
    const float scales[] = {1.5f, 3.0f, 1.0f / 3.0f, 0.75f, 1.25f, 2.5f, 1.3f, 0.6f, 5.0f, 2.0f, 0.5f, 1.0f};
    // Seeds past 60: 16 texels a row, as many as one register holds (a
    // border texel's index then picks no texel of the row by its lane).
    const Shape textures[] = {{0, 0, 32, 32}, {0, 0, 37, 29}, {0, 0, 48, 20}, {0, 0, 8, 8}, {0, 0, 1, 1}, {0, 0, 16, 12}};
    int scaledFills = 0;  // rectangles filled with coordinates off the grid
    for (unsigned seed = 1; seed <= 120; ++seed) {
        std::mt19937 rng(seed + 31000);
        const Shape& sh = textures[seed > 60 ? 5 : seed % 5];
        const int stride = sh.tw + int(rng() % 3);
        const std::vector<uint32_t> texels = spriteTexels(rng, seed % 2, sh.tw, sh.th, stride);
        std::vector<uint8_t> kinds(size_t(sh.th), rkdraw::kRowUnknown);
        rkdraw::State st;
        st.texture = rkdraw::Texture{texels.data(), sh.tw, sh.th, stride, kinds.data(), nullptr};
        st.filter = seed % 6 == 5 ? rkdraw::kFilterLinear : rkdraw::kFilterNearest;
        st.addressU = int(1 + rng() % 4);
        st.addressV = int(1 + rng() % 4);
        st.depthTest = rng() % 3 == 0;
        st.depthWrite = rng() % 4 != 0;
        if (seed % 7 == 3) st.dstBlend = rkdraw::kBlendOne;
        setWidth(st);
        std::vector<std::vector<Vertex>> strips;
        std::vector<bool> offGrid;
        for (int n = 0; n < 24; ++n) {
            const unsigned a = rng() % 12, b = rng() % 12;
            const float sx = scales[a] * (rng() % 5 ? 1.0f : -1.0f), sy = scales[b];
            offGrid.push_back(a < 9 || b < 9);
            // A pixel centre at the left edge, or a 1/16 or any place.
            const float x0 = float(int(rng() % unsigned(width + 40)) - 30) +
                             (rng() % 3 == 0 ? 0.5f : rng() % 2 ? float(rng() % 16) / 16.0f : uniform(rng, 0, 1));
            const float y0 = float(int(rng() % unsigned(height + 30)) - 20) + (rng() % 2 ? 0.5f : float(rng() % 16) / 16.0f);
            // Texel edges m / size less half a step of the grid's 1/256: the
            // centre there stands on an edge, and so do others along.
            auto start = [&](int size) {
                const int m = int(rng() % 5) - 2;
                return rng() % 3 ? (float(m) - 1.0f / 512.0f) / float(size) : rng() % 2 ? 0.0f : uniform(rng, -1, 1);
            };
            const float u0 = start(sh.tw), v0 = start(sh.th), u1 = u0 + (sx < 0 ? -1.0f : 1.0f), v1 = v0 + 1.0f;
            const float x1 = x0 + float(sh.tw) * std::fabs(sx), y1 = y0 + float(sh.th) * sy;
            const uint32_t tint = rng() % 4 ? 0xFFFFFFFFu : rng() % 2 ? 0xFFFFFFFFu & ~(uint32_t(rng() & 0xFF) << 24) : rng();
            const float eyeZ = pick(rng, {2.0f, 2.0f, 1.0f, 4.0f});
            const std::array<Vertex, 4> ring = {at(x0, y0, 1, eyeZ, u0, v0, tint, width, height),
                                                at(x1, y0, 1, eyeZ, u1, v0, tint, width, height),
                                                at(x1, y1, 1, eyeZ, u1, v1, tint, width, height),
                                                at(x0, y1, 1, eyeZ, u0, v1, tint, width, height)};
            const auto s4 = asStrip(ring, int(rng() % 4), rng() % 2);
            std::vector<Vertex> strip(s4.begin(), s4.end());
            if (rng() % 4 == 0) strip.insert(strip.begin(), strip[0]);  // a first triangle of no area
            strips.push_back(strip);
        }
        // Held rows: depths of one value or marks, colours of one value.
        const Buffers start = makeBuffers(rng, width, height);
        std::vector<float> rows(size_t(height), -1.0f);
        std::vector<rkdraw::DepthSpans> spans(static_cast<size_t>(height));
        std::vector<uint8_t> colorHeld(size_t(height), 0);
        int colorHeldCount = 0;
        for (int y = 0; y < height; ++y) {
            const unsigned kind = seed % 3 == 0 ? 3 : rng() % 4;
            rows[size_t(y)] = kind == 0 ? 0.5f : kind == 1 ? rkdraw::kDepthSpansHeld : -1.0f;
            rkdraw::DepthSpans& sp = spans[size_t(y)];
            for (int w = 0; w < 8; ++w)  // marks within the row's 160 columns
                sp.bits[w] = w < 2 ? uint64_t(rng()) << 32 | rng() : w == 2 ? rng() : 0;
            sp.key = pick(rng, {0.5f, 0.25f});
            sp.base = rng() % 2 ? 1.0f : -1.0f;
            if (seed % 3 != 0 && rng() % 3 == 0) colorHeld[size_t(y)] = 1, ++colorHeldCount;
        }
        auto held = [&](Buffers& b, std::vector<float>& r, std::vector<rkdraw::DepthSpans>& sp,
                        std::vector<uint8_t>& c, int& count) {
            rkdraw::Target tg = b.target(true, true);
            tg.depthPending = r.data();
            tg.depthWidth = width;
            tg.depthSpans = sp.data();
            tg.markDepths = seed % 2 == 0;
            tg.colorHeld = c.data();
            tg.colorHeldCount = &count;
            tg.heldColor = 0x80402010u;
            return tg;
        };
        // The plain draw's target: every held row written first.
        Buffers plain = start;
        {
            std::vector<float> r = rows;
            std::vector<rkdraw::DepthSpans> sp = spans;
            std::vector<uint8_t> c = colorHeld;
            int count = colorHeldCount;
            const rkdraw::Target tg = held(plain, r, sp, c, count);
            rkdraw::writeHeldDepths(tg);
            rkdraw::writeHeldColors(tg);
        }
        Buffers fast = start, setUp = start;
        for (Buffers* b : {&plain, &fast, &setUp}) {
            std::vector<float> r = rows;
            std::vector<rkdraw::DepthSpans> sp = spans;
            std::vector<uint8_t> c = colorHeld;
            int count = colorHeldCount;
            rkdraw::State s = st;
            s.scalar = b == &plain;
            const rkdraw::Target tg = b == &plain ? b->target(true, true) : held(*b, r, sp, c, count);
            rkdraw::setFastStrips(b != &setUp);
            for (size_t n = 0; n < strips.size(); ++n) {
                const std::vector<Vertex>& strip = strips[n];
                std::vector<uint16_t> indices(strip.size());
                for (size_t k = 0; k < indices.size(); ++k) indices[k] = uint16_t(k);
                rkdraw::StripRectFill fill;
                int fills = 0;
                rkdraw::recordStripRects(&fill, &fills);
                rkdraw::drawTriangleStrip(tg, s, 0.05f, strip.data(), indices.data(), int(indices.size()));
                rkdraw::recordStripRects(nullptr, nullptr);
                scaledFills += b == &fast && offGrid[n] && fills > 0;
            }
            rkdraw::setFastStrips(true);
            rkdraw::writeHeldDepths(tg);
            rkdraw::writeHeldColors(tg);
        }
        ASSERT_EQ(firstDifference(plain, fast), "") << "seed " << seed;
        ASSERT_EQ(firstDifference(plain, setUp), "") << "seed " << seed;
    }
    EXPECT_GT(scaledFills, 300);
}

// Triangles whose rows are texture rows (v constant along x: upright
// images as two triangles, stretched, 1:1 or a whole number of texels a
// pixel) read those rows directly; turned ones (every row crossing texture
// rows) read the texture directly where the row lies inside it. Both give
// the plain loops' bits, inside the texture and across its edges.
TEST_P(RasterSpans, TextureRowsSameBitsAsThePlainLoops) {
    const Shape shapes[] = {{200, 40, 37, 29}, {120, 60, 32, 32}, {61, 33, 1, 1}};
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937 rng(seed + 7000);
        const Shape& sh = shapes[seed % 3];
        const std::vector<uint32_t> texels = makeTexels(rng, sh.th, sh.tw);
        const Buffers start = makeBuffers(rng, sh.width, sh.height);
        Case c = makeCase(rng, sh.width, sh.height, sh.tw, sh.th);
        c.state.texture = rkdraw::Texture{texels.data(), sh.tw, sh.th, sh.tw};
        c.state.srcBlend = rkdraw::kBlendSrcAlpha;
        c.state.dstBlend = rkdraw::kBlendInvSrcAlpha;
        std::vector<std::array<Vertex, 3>> triangles;
        for (int n = 0; n < 12; ++n) {
            const float x0 = uniform(rng, -20.0f, float(sh.width)), y0 = uniform(rng, -10.0f, float(sh.height));
            const float step = pick(rng, {1.0f, 2.0f, 3.0f, 0.5f, 1.37f});  // texels per pixel
            const float w = pick(rng, {8.0f, 20.0f, 47.0f}), h = pick(rng, {5.0f, 17.0f});
            const float u0 = uniform(rng, -0.5f, 1.0f), v0 = uniform(rng, -0.5f, 1.0f);
            const float u1 = u0 + w * step / float(sh.tw), v1 = v0 + h / float(sh.th);
            const uint32_t col = someColor(rng);
            const float eyeZ = pick(rng, {1.0f, 2.0f});
            auto p = [&](float x, float y, float u, float v) { return at(x, y, 1, eyeZ, u, v, col, sh.width, sh.height); };
            if (rng() % 3 == 0) {
                // Turned by a small angle: v changes along every row.
                const float t = uniform(rng, -0.3f, 0.3f);
                triangles.push_back({p(x0, y0, u0, v0), p(x0 + w, y0 + w * t, u1, v0), p(x0 - h * t, y0 + h, u0, v1)});
            } else if (rng() % 2) {
                triangles.push_back({p(x0, y0, u0, v0), p(x0 + w, y0, u1, v0), p(x0 + w, y0 + h, u1, v1)});
            } else {
                triangles.push_back({p(x0, y0, u0, v0), p(x0 + w, y0 + h, u1, v1), p(x0 + uniform(rng, -5, 5), y0 + h, u0, v1)});
            }
        }
        Buffers plain = start, fast = start;
        for (Buffers* b : {&plain, &fast}) {
            rkdraw::State st = c.state;
            st.scalar = b == &plain;
            setWidth(st);
            const rkdraw::Target tg = b->target(true, seed % 3 != 0);
            for (const auto& t : triangles) rkdraw::drawTriangle(tg, st, 0.05f, t[0], t[1], t[2]);
        }
        ASSERT_EQ(firstDifference(plain, fast), "") << "seed " << seed;
    }
}

// Depth at column x of row y of a target whose rows may hold a depth they
// have not written (rows[y] >= 0).
float heldDepth(const Buffers& b, const std::vector<float>& rows, int x, int y) {
    return rows[size_t(y)] >= 0 ? rows[size_t(y)] : b.depth[size_t(y) * size_t(b.width + 1) + size_t(x)];
}

// Colour at column x of row y of a target whose rows may hold a colour they
// have not written (held[y] non-zero).
uint32_t heldColor(const Buffers& b, const std::vector<uint8_t>& held, uint32_t colour, int x, int y) {
    return held[size_t(y)] ? colour : b.color[size_t(y) * size_t(b.width + 3) + size_t(x)];
}

// A draw's fragments, kept (from the plain loops, drawing into nothing) and
// drawn again over another target, leave what the draw itself leaves: every
// blend, filter, address, depth and cull mode; targets with and without
// colour or depth, some depth rows held back, some colour rows (all, or
// every third one) holding a clear not written yet; one quad (no pixel
// drawn twice: its runs go row by row and bridge gaps) or a whole list
// whose primitives overlap (drawn in their order); a list or a strip.
TEST_P(RasterSpans, KeptFragmentsDrawAsTheirDraw) {
    const Shape shapes[] = {{200, 24, 37, 29}, {61, 33, 1, 1}, {300, 40, 32, 32}, {13, 70, 16, 16}};
    size_t fragmentCount = 0, bridged = 0;
    for (unsigned seed = 1; seed <= 80; ++seed) {
        std::mt19937 rng(seed + 11000);
        const Shape& sh = shapes[seed % 4];
        const std::vector<uint32_t> texels = makeTexels(rng, sh.th, sh.tw);
        Case c = makeCase(rng, sh.width, sh.height, sh.tw, sh.th);
        if (seed % 5 != 0) c.state.texture = rkdraw::Texture{texels.data(), sh.tw, sh.th, sh.tw};
        c.state.scalar = seed % 6 == 5;
        setWidth(c.state);
        const bool one = seed % 3 == 0, strip = one && seed % 2;
        std::vector<Vertex> vertices;
        std::vector<uint16_t> indices;
        for (const auto& q : c.quads) {
            const auto n = uint16_t(vertices.size());
            vertices.insert(vertices.end(), q.begin(), q.end());
            static const std::vector<int> kList = {0, 1, 2, 0, 2, 3}, kStrip = {0, 1, 3, 2};
            for (int k : strip ? kStrip : kList) indices.push_back(uint16_t(n + k));
            if (one) break;
        }
        for (const auto& t : c.triangles) {
            if (one) break;
            const auto n = uint16_t(vertices.size());
            vertices.insert(vertices.end(), t.begin(), t.end());
            for (int k : {0, 1, 2}) indices.push_back(uint16_t(n + k));
        }
        auto draw = [&](const rkdraw::Target& tg, const rkdraw::State& st) {
            if (strip) rkdraw::drawTriangleStrip(tg, st, 0.05f, vertices.data(), indices.data(), int(indices.size()));
            else rkdraw::drawTriangleList(tg, st, 0.05f, vertices.data(), indices.data(), int(indices.size()));
        };
        std::vector<rkdraw::Fragment> fragments;
        rkdraw::Target record;
        record.width = sh.width;
        record.height = sh.height;
        record.fragments = &fragments;
        rkdraw::State plain = c.state;
        plain.scalar = true;
        draw(record, plain);
        const rkdraw::FragmentRuns runs = rkdraw::fragmentRuns(fragments, seed % 4 == 1 ? 0 : 16);
        fragmentCount += fragments.size();
        bridged += runs.colors.size() - fragments.size();

        const bool withColor = seed % 7 != 0, withDepth = seed % 5 != 2, held = withDepth && seed % 4 == 3;
        const bool colorHeld = withColor && seed % 3 != 1;
        const Buffers start = makeBuffers(rng, sh.width, sh.height);
        std::vector<float> startRows(size_t(sh.height), -1.0f);
        for (int y = 0; y < sh.height && held; y += 2) startRows[size_t(y)] = pick(rng, {0.0f, 0.5f, 1.0f});
        // Held colour rows hold what was there before the clear.
        std::vector<uint8_t> startHeld(size_t(sh.height), 0);
        const int every = seed % 2 ? 1 : 3;
        for (int y = seed % 3; y < sh.height && colorHeld; y += every) startHeld[size_t(y)] = 1;
        const uint32_t clear = rng() % 2 ? 0u : uint32_t(rng());
        Buffers drawn = start, replayed = start;
        std::vector<float> drawnRows = startRows, replayedRows = startRows;
        std::vector<uint8_t> drawnHeld = startHeld, replayedHeld = startHeld;
        int drawnHeldCount = 0;
        for (uint8_t h : startHeld) drawnHeldCount += h;
        int replayedHeldCount = drawnHeldCount;
        for (Buffers* b : {&drawn, &replayed}) {
            rkdraw::Target tg = b->target(withColor, withDepth);
            if (held) {
                tg.depthPending = (b == &drawn ? drawnRows : replayedRows).data();
                tg.depthWidth = sh.width;
            }
            if (colorHeld) {
                tg.colorHeld = (b == &drawn ? drawnHeld : replayedHeld).data();
                tg.colorHeldCount = b == &drawn ? &drawnHeldCount : &replayedHeldCount;
                tg.heldColor = clear;
            }
            if (b == &drawn) draw(tg, c.state);
            else rkdraw::drawFragments(tg, c.state, runs);
        }
        if (!colorHeld) {
            ASSERT_EQ(drawn.color, replayed.color) << "seed " << seed;
        }
        for (int y = 0; y < sh.height && withColor; ++y)
            for (int x = 0; x < sh.width; ++x)
                ASSERT_EQ(heldColor(drawn, drawnHeld, clear, x, y), heldColor(replayed, replayedHeld, clear, x, y))
                    << "seed " << seed << " colour at " << x << "," << y;
        for (int y = 0; y < sh.height; ++y)
            for (int x = 0; x < sh.width; ++x) {
                const float a = heldDepth(drawn, drawnRows, x, y), b = heldDepth(replayed, replayedRows, x, y);
                ASSERT_EQ(std::memcmp(&a, &b, 4), 0) << "seed " << seed << " depth at " << x << "," << y;
            }
        // The count stays that of the rows still marked.
        for (int h = 0; h < sh.height; ++h) replayedHeldCount -= replayedHeld[size_t(h)];
        EXPECT_EQ(replayedHeldCount, 0) << "seed " << seed;
    }
    EXPECT_GT(fragmentCount, 20000u);
    EXPECT_GT(bridged, 0u);
}

// Kept fragments drawn untested into rows that take depth marks: the
// columns gathered 64 at a time mark what marking them as they go marks,
// over rows held at the runs' key, at another key, marked already or
// written; runs of every length up to past 128, at every column. The runs
// drawn through the marked rows' own loop and through the general one alike.
TEST_P(RasterSpans, GatheredMarksMarkAsEachStep) {
    constexpr int kWidth = 480, kHeight = 24;
    size_t runCount = 0;
    for (unsigned seed = 1; seed <= 120; ++seed) {
        std::mt19937 rng(seed + 23000);
        const float keys[] = {0.25f, 0.5f, 0.75f};
        const float key = keys[rng() % 3];
        std::vector<rkdraw::Fragment> fragments;
        for (int y = 0; y < kHeight; ++y) {
            if (rng() % 4 == 0) continue;
            const int n = 1 + int(rng() % 150), x0 = int(rng() % unsigned(kWidth - n + 1));
            for (int x = x0; x < x0 + n; ++x) {
                const uint32_t alphas[] = {0u, 255u, 0u, 255u, uint32_t(rng() % 256)};
                const uint32_t a = alphas[rng() % 5];
                fragments.push_back({x, y, (a << 24) | (uint32_t(rng()) & 0xFFFFFFu), key});
            }
        }
        const rkdraw::FragmentRuns runs = rkdraw::fragmentRuns(fragments, 16);
        runCount += runs.runs.size();
        rkdraw::State st;
        st.depthTest = false;
        st.depthWrite = true;
        const int blends[3][2] = {{rkdraw::kBlendSrcAlpha, rkdraw::kBlendInvSrcAlpha},
                                  {rkdraw::kBlendSrcAlpha, rkdraw::kBlendOne},
                                  {rkdraw::kBlendOne, rkdraw::kBlendZero}};
        st.srcBlend = blends[seed % 3][0];
        st.dstBlend = blends[seed % 3][1];
        setWidth(st);
        // Rows held at the key, at another, marked (at the key or not) or written.
        const Buffers start = makeBuffers(rng, kWidth, kHeight);
        std::vector<float> startRows(kHeight);
        std::vector<rkdraw::DepthSpans> startSpans(kHeight);
        for (int y = 0; y < kHeight; ++y) {
            const unsigned kind = rng() % 4;
            startRows[size_t(y)] = kind == 0 ? key : kind == 1 ? 1.0f : kind == 2 ? rkdraw::kDepthSpansHeld : -1.0f;
            rkdraw::DepthSpans& sp = startSpans[size_t(y)];
            // Marks in the row's own columns only, as draws leave them: a
            // row written out writes every column marked.
            for (uint64_t& w : sp.bits) w = uint64_t(rng()) << 32 | rng();
            for (int x = kWidth; x < rkdraw::kDepthSpansWidth; ++x) sp.bits[x / 64] &= ~(uint64_t(1) << (x % 64));
            sp.key = rng() % 2 ? key : 0.125f;
            sp.base = rng() % 2 ? 0.5f : -1.0f;
        }
        struct Result {
            Buffers b;
            std::vector<float> rows;
            std::vector<rkdraw::DepthSpans> spans;
        };
        Result gathered{start, startRows, startSpans}, stepped = gathered, general = gathered;
        for (Result* r : {&gathered, &stepped, &general}) {
            rkdraw::Target tg = r->b.target(true, true);
            tg.depthPending = r->rows.data();
            tg.depthWidth = kWidth;
            tg.depthSpans = r->spans.data();
            tg.markDepths = true;
            rkdraw::setMarksGathered(r != &stepped);
            rkdraw::setMarkedRowsLoop(r != &general);
            rkdraw::drawFragments(tg, st, runs);
        }
        rkdraw::setMarksGathered(true);
        rkdraw::setMarkedRowsLoop(true);
        for (const Result* r : {&stepped, &general}) {
            ASSERT_EQ(firstDifference(r->b, gathered.b), "") << "seed " << seed;
            ASSERT_EQ(std::memcmp(r->rows.data(), gathered.rows.data(), kHeight * sizeof(float)), 0) << "seed " << seed;
            ASSERT_EQ(std::memcmp(r->spans.data(), gathered.spans.data(), kHeight * sizeof(rkdraw::DepthSpans)), 0)
                << "seed " << seed;
        }
    }
    EXPECT_GT(runCount, 1500u);
}

// Stretched strip rectangles whose texture coordinates, worked out across
// the rectangle, would round differently from their triangles' in a few
// pixels (bilinear weights, about one quad in 400): each part of a row keeps
// its triangle's coordinates. Rectangles whose coordinates lie on the
// fixed-point grid (any position on the 1/16 pixel grid, power-of-two
// scales, coordinates up to 250 textures away) take the rectangle's own.
// Bilinear rows whose pixels all sit on texel centres (one or three texels a
// pixel, whole texel offsets): every weight is 0, the texels are the nearest
// ones, also where the rows leave the texture under each address mode.
TEST_P(RasterSpans, TexelCentredBilinearRowsSameBitsAsThePlainLoops) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed + 9000);
        const int width = 120, height = 50, tw = seed % 2 ? 32 : 16, th = 16;
        const std::vector<uint32_t> texels = makeTexels(rng, th, tw);
        const Buffers start = makeBuffers(rng, width, height);
        rkdraw::State st0;
        st0.texture = rkdraw::Texture{texels.data(), tw, th, tw};
        st0.filter = rkdraw::kFilterLinear;
        st0.addressU = int(1 + rng() % 4);
        st0.addressV = int(1 + rng() % 4);
        st0.depthTest = rng() % 2;
        const bool add = rng() % 3 == 0;
        st0.dstBlend = add ? rkdraw::kBlendOne : rkdraw::kBlendInvSrcAlpha;
        Buffers plain = start, fast = start;
        for (Buffers* b : {&plain, &fast}) {
            rkdraw::State st = st0;
            st.scalar = b == &plain;
            setWidth(st);
            const rkdraw::Target tg = b->target(true, seed % 3 != 0);
            std::mt19937 shapes(seed);
            for (int n = 0; n < 10; ++n) {
                const float x0 = float(int(shapes() % 100) - 10), y0 = float(int(shapes() % 40) - 5);
                const float w = float(4 + shapes() % 40), h = float(2 + shapes() % 20);
                const float step = shapes() % 2 ? 1.0f : 3.0f;  // texels per pixel, odd: centres stay centres
                const float u0 = float(int(shapes() % 48) - 8) / float(tw), v0 = float(int(shapes() % 24) - 4) / float(th);
                const float u1 = u0 + w * step / float(tw), v1 = v0 + h / float(th);
                const uint32_t col = shapes() % 2 ? 0xFFFFFFFFu : someColor(shapes);
                auto p = [&](float x, float y, float u, float v) { return at(x, y, 1, 2, u, v, col, width, height); };
                if (n % 2) rkdraw::drawQuad(tg, st, 0.05f, p(x0, y0, u0, v0), p(x0 + w, y0, u1, v0), p(x0 + w, y0 + h, u1, v1),
                                            p(x0, y0 + h, u0, v1));
                else rkdraw::drawTriangle(tg, st, 0.05f, p(x0, y0, u0, v0), p(x0 + w, y0, u1, v0), p(x0 + w, y0 + h, u1, v1));
            }
        }
        ASSERT_EQ(firstDifference(plain, fast), "") << "seed " << seed;
    }
}

// Turned pictures: quads turned about their centres (sprites, a turned
// camera, a turned screen effect) drawn as quads, strips and lists, whose
// triangles' rows gather their texels (in 32-bit lanes for textures of up
// to 127 texels a side), against the plain loops. Centres of every class (fractional, whole and half pixels,
// huge, infinite, NaN, signed zeros in clip space), turns of every class
// (none, quarter turns and close to them, tiny, huge), sizes from below a
// pixel to far beyond the target, tilted ones (w or depth per corner),
// textures from one texel to wider and taller than a row's 127 texels,
// pictures of clear and opaque texels and of every alpha, texture
// coordinates inside the texture and far out of it under each address
// mode, both filters, tints, each depth test and write, corners of another
// colour or depth, targets without colour or depth, and rows of colour and
// depth held back (depth rows marked by untested draws too) give the same
// pixels and depths, bit for bit.
TEST_P(RasterSpans, TurnedPicturesSameBitsAsThePlainLoops) {
    const float pi = 3.14159265f, inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float turns[] = {0.0f,  pi / 2,        pi,           1.5f * pi,   -pi / 2,       pi / 2 + 1e-6f,
                           pi - 1e-5f, 2 * pi - 1e-6f, 1e-7f,     1e-3f,       1e7f,          12345.678f,
                           0.5235988f, -0.5235988f, 0.7853982f, 2.0943951f};
    const float sizes[] = {0.3f, 2.0f, 16.0f, 23.7f, 60.0f, 400.0f, 1e5f};
    struct Picture {
        int width, height, stride;
    };
    // One texel, odd sizes, a sprite's, tall and narrow, a row of more than
    // 127 texels (a turned screen), a wide stride.
    const Picture pictures[] = {{1, 1, 1}, {7, 5, 9}, {32, 32, 32}, {16, 64, 16}, {300, 200, 301}, {32, 32, 40}};
    int drawn = 0;
    for (unsigned seed = 1; seed <= 120; ++seed) {
        std::mt19937 rng(seed + 12000);
        const int width = seed % 3 == 0 ? 61 : 200, height = seed % 3 == 0 ? 33 : 150;
        const Picture& pic = pictures[seed % 6];
        std::vector<uint32_t> texels = makeTexels(rng, pic.height, pic.stride);
        if (seed % 4 != 0)  // clear and opaque texels only, as most sprites
            for (uint32_t& t : texels) t = t >> 24 < 128 ? 0u : t | 0xFF000000u;
        const rkdraw::Texture texture{texels.data(), pic.width, pic.height, pic.stride};
        const bool withColor = seed % 11 != 0, withDepth = seed % 5 != 1;
        const bool heldDepths = withDepth && seed % 4 == 2, heldColors = withColor && seed % 3 == 1;
        // Held rows that untested draws mark their depths in (upright
        // pictures do), turned ones drawn over them.
        const bool marks = heldDepths && seed % 8 == 6;
        for (int round = 0; round < 3; ++round) {
            rkdraw::State st0;
            st0.texture = texture;
            st0.filter = rng() % 5 == 0 ? rkdraw::kFilterLinear : rkdraw::kFilterNearest;
            st0.addressU = int(1 + rng() % 4);
            st0.addressV = int(1 + rng() % 4);
            st0.depthTest = rng() % 2;
            st0.depthWrite = rng() % 3 != 0;
            if (rng() % 6 == 0) st0.dstBlend = rkdraw::kBlendOne;
            st0.cull = int(1 + rng() % 3);
            const uint32_t tint = someColor(rng);
            std::vector<std::array<Vertex, 4>> quads;
            for (int n = 0; n < 8; ++n) {
                const float w = pick(rng, {1.0f, 1.0f, 1.0f, 0.5f, 2.0f});
                const float eyeZ = pick(rng, {1.0f, 2.0f, 4.0f, 3.0f});
                // The centre in clip space: a place on or near the target, or
                // a class of its own.
                auto centre = [&](int size) {
                    const float place = rng() % 4 == 0 ? float(int(rng() % unsigned(size))) + (rng() % 2 ? 0.5f : 0.0f)
                                                        : uniform(rng, -40.0f, float(size) + 40.0f);
                    switch (rng() % 24) {
                    case 0: return 0.0f;
                    case 1: return -0.0f;
                    case 2: return pick(rng, {1e3f, -1e6f, 3e38f, -1e20f});
                    case 3: return rng() % 2 ? inf : -inf;
                    case 4: return nan;
                    default: return (place / (0.5f * float(size)) - 1.0f) * w;
                    }
                };
                const float cx = centre(width), cy = -centre(height);
                const float angle = rng() % 3 ? turns[rng() % 16] : uniform(rng, -pi, pi);
                const float hx = sizes[rng() % 7] * (rng() % 2 ? 1.0f : uniform(rng, 0.5f, 1.5f));
                const float hy = rng() % 2 ? hx : sizes[rng() % 7];
                const float ca = std::cos(angle), sa = std::sin(angle);
                // Texture coordinates: the picture, part of it, or far out.
                float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
                switch (rng() % 5) {
                case 0:
                    u0 = uniform(rng, -3.0f, 3.0f), u1 = uniform(rng, -3.0f, 3.0f);
                    v0 = uniform(rng, -3.0f, 3.0f), v1 = uniform(rng, -3.0f, 3.0f);
                    break;
                case 1: u0 = 0.25f, v0 = 0.125f, u1 = 0.75f, v1 = 0.5f; break;
                case 2: u0 = 1e4f, v0 = -1e4f, u1 = 1e4f + 1, v1 = -1e4f + 1; break;
                default: break;
                }
                const float corner[4][4] = {{-1, -1, u0, v0}, {1, -1, u1, v0}, {1, 1, u1, v1}, {-1, 1, u0, v1}};
                std::array<Vertex, 4> q;
                for (int k = 0; k < 4; ++k) {
                    const float ox = corner[k][0] * hx, oy = corner[k][1] * hy;
                    q[k].x = cx + (ox * ca - oy * sa) * (2.0f / float(width)) * w;
                    q[k].y = cy - (ox * sa + oy * ca) * (2.0f / float(height)) * w;
                    q[k].z = 0;
                    q[k].w = w;
                    q[k].eyeZ = eyeZ;
                    q[k].u = corner[k][2];
                    q[k].v = corner[k][3];
                    q[k].color = tint;
                }
                switch (rng() % 12) {
                case 0: q[2].w *= 1.25f, q[2].x *= 1.25f, q[2].y *= 1.25f; break;  // tilted
                case 1: q[3].eyeZ += 1.0f; break;
                case 2: q[1].color = someColor(rng); break;
                case 3: q[rng() % 4].x = pick(rng, {nan, inf, -0.0f}); break;
                default: break;
                }
                quads.push_back(q);
            }
            Buffers start = makeBuffers(rng, width, height);
            std::vector<float> startRows(size_t(height), -1.0f);
            std::vector<uint8_t> startHeld(size_t(height), 0);
            for (int y = int(seed % 3); y < height; y += 2) {
                if (heldDepths) startRows[size_t(y)] = pick(rng, {0.0f, 0.25f, 1.0f});
                if (heldColors) startHeld[size_t(y)] = 1;
            }
            const uint32_t clear = uint32_t(rng());
            Buffers plain = start, fast = start;
            for (Buffers* b : {&plain, &fast}) {
                rkdraw::State st = st0;
                st.scalar = b == &plain;
                setWidth(st);
                rkdraw::Target tg = b->target(withColor, withDepth);
                std::vector<float> rows = startRows;
                std::vector<uint8_t> held = startHeld;
                std::vector<rkdraw::DepthSpans> spans(static_cast<size_t>(height));
                int heldCount = int(std::count(held.begin(), held.end(), uint8_t(1)));
                if (heldDepths) {
                    tg.depthPending = rows.data();
                    tg.depthWidth = width;
                }
                if (marks) {
                    tg.depthSpans = spans.data();
                    tg.markDepths = true;
                }
                if (heldColors) {
                    tg.colorHeld = held.data();
                    tg.colorHeldCount = &heldCount;
                    tg.heldColor = clear;
                }
                for (size_t n = 0; n < quads.size(); ++n) {
                    const auto& q = quads[n];
                    switch ((n + round) % 4) {
                    case 0: drawn += rkdraw::drawQuad(tg, st, 0.05f, q[0], q[1], q[2], q[3]); break;
                    case 1: {
                        // A strip of four corners, and of five (its last two
                        // triangles an odd pair) behind a triangle of no area.
                        const Vertex s[5] = {q[0], q[0], q[1], q[3], q[2]};
                        const uint16_t order[5] = {0, 1, 2, 3, 4};
                        const int skip = round % 2;
                        drawn += rkdraw::drawTriangleStrip(tg, st, 0.05f, s + skip, order, 5 - skip);
                        break;
                    }
                    case 2: drawn += rkdraw::drawQuadList(tg, st, 0.05f, q.data(), 1); break;
                    default: {
                        const uint16_t order[6] = {0, 1, 2, 0, 2, 3};
                        drawn += rkdraw::drawTriangleList(tg, st, 0.05f, q.data(), order, 6);
                    }
                    }
                }
                rkdraw::writeHeldDepths(tg);
                rkdraw::writeHeldColors(tg);
            }
            ASSERT_EQ(firstDifference(plain, fast), "") << "seed " << seed << " round " << round;
        }
    }
    EXPECT_GT(drawn, 2000);
}

// Strips' rectangles, stretched or not, on the grid or off it, in every blend:
// set up two lanes at a time or the plain way, their triangles' pixels.
TEST(RasterStrips, StretchedRectanglesKeepTheirTrianglesCoordinates) {
    const int width = 120, height = 60, tw = 32, th = 32;
    std::mt19937 rng(11);
    const std::vector<uint32_t> texels = makeTexels(rng, th, tw);
    const Buffers start = makeBuffers(rng, width, height);
    for (unsigned n = 1; n <= 3000; ++n) {
        rkdraw::State st;
        st.texture = rkdraw::Texture{texels.data(), tw, th, tw};
        st.filter = n % 2 ? rkdraw::kFilterLinear : rkdraw::kFilterNearest;
        st.depthTest = n % 3 == 0;
        if (n % 5 < 2) {  // the sprites' blend
            st.srcBlend = rkdraw::kBlendSrcAlpha;
            st.dstBlend = rkdraw::kBlendInvSrcAlpha;
        }
        float x0 = uniform(rng, -5, 100), y0 = uniform(rng, -5, 50);
        float x1 = x0 + uniform(rng, 4, 90), y1 = y0 + uniform(rng, 4, 40);
        float u0 = uniform(rng, -1, 1), u1 = uniform(rng, -1, 2), v0 = uniform(rng, -1, 1), v1 = uniform(rng, -1, 2);
        if (n % 4 == 0) {
            // Coordinates on the grid (the rectangle's own): 1/16 pixel
            // corners, power-of-two scales, texture coordinates far out.
            x0 = float(int(rng() % 1600) - 80) / 16.0f, y0 = float(int(rng() % 800) - 80) / 16.0f;
            x1 = x0 + float(tw) * pick(rng, {1.0f, 2.0f, 0.5f, 0.25f, 4.0f});
            y1 = y0 + float(th) * pick(rng, {1.0f, 2.0f, 0.5f, 0.25f});
            u0 = float(int(rng() % 4000) - 2000) / 8.0f, v0 = float(int(rng() % 4000) - 2000) / 8.0f;
            u1 = u0 + pick(rng, {1.0f, -1.0f, 2.0f}), v1 = v0 + pick(rng, {1.0f, -1.0f, 0.5f});
            // One side off the grid, the other on it.
            if (n % 8 == 4) (rng() % 2 ? u1 : v1) += 0.3f;
        }
        const uint32_t c = 0xFFFFFFFFu;
        const std::array<Vertex, 4> ring = {at(x0, y0, 1, 2, u0, v0, c, width, height), at(x1, y0, 1, 2, u1, v0, c, width, height),
                                            at(x1, y1, 1, 2, u1, v1, c, width, height), at(x0, y1, 1, 2, u0, v1, c, width, height)};
        const auto s = asStrip(ring, int(n % 4), n % 3 == 1);
        const uint16_t indices[4] = {0, 1, 2, 3};
        // Set up two lanes at a time, the plain way, and as triangles.
        Buffers plain = start, fast = start, setUp = start;
        rkdraw::drawTriangleStrip(fast.target(true, true), st, 0.05f, s.data(), indices, 4);
        rkdraw::setFastStrips(false);
        rkdraw::drawTriangleStrip(setUp.target(true, true), st, 0.05f, s.data(), indices, 4);
        rkdraw::setFastStrips(true);
        st.scalar = true;
        rkdraw::drawTriangleStrip(plain.target(true, true), st, 0.05f, s.data(), indices, 4);
        ASSERT_EQ(firstDifference(plain, fast), "") << "quad " << n;
        ASSERT_EQ(firstDifference(setUp, fast), "") << "quad " << n;
    }
}

// A random case of `shape` from one seed: texels, start buffers, state
// (textured or not) and primitives.
struct SmallCase {
    std::mt19937 rng;
    Shape shape;
    std::vector<uint32_t> texels;
    Buffers start;
    Case c;

    SmallCase(unsigned seed, const Shape& sh, bool textured)
        : rng(seed),
          shape(sh),
          texels(makeTexels(rng, sh.th, sh.tw)),
          start(makeBuffers(rng, sh.width, sh.height)),
          c(makeCase(rng, sh.width, sh.height, sh.tw, sh.th)) {
        if (textured) c.state.texture = rkdraw::Texture{texels.data(), sh.tw, sh.th, sh.tw};
    }
};

// Quads of a few pixels (points, particles, glyphs) through the small-quad
// set-up and through the plain one: every corner order and winding, fractional
// and off-target positions, several w and depths, and the quads that must
// leave the rectangle path (a corner off the rectangle, unequal w or colour,
// behind the near plane, outside the guard band, not finite).
TEST(RasterSmallQuads, SameBitsAsThePlainSetUp) {
    const Shape shapes[] = {{40, 30, 8, 8}, {17, 9, 1, 1}, {64, 48, 5, 3}};
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    int rectangles = 0, changed = 0;
    for (unsigned seed = 1; seed <= 90; ++seed) {
        SmallCase sc(seed + 3000, shapes[seed % 3], seed % 4 != 0);
        std::mt19937& rng = sc.rng;
        const Shape& sh = sc.shape;
        const Buffers& start = sc.start;
        Case& c = sc.c;
        std::vector<std::array<Vertex, 4>> quads;
        for (int n = 0; n < 60; ++n) {
            auto coord = [&](int size) {
                switch (rng() % 4) {
                case 0: return float(int(rng() % unsigned(size + 6)) - 3);                   // pixel edges
                case 1: return float(int(rng() % unsigned(size + 6)) - 3) + 0.5f;            // centres
                case 2: return float(int(rng() % unsigned(4 * size + 24)) - 12) * 0.25f;     // quarters
                default: return uniform(rng, -3.0f, float(size) + 3.0f);
                }
            };
            const float x0 = coord(sh.width), y0 = coord(sh.height);
            const float x1 = x0 + pick(rng, {1, 1, 2, 3, 0.5f, 1.25f, 0, 5}) * (rng() % 5 ? 1.0f : -1.0f);
            const float y1 = y0 + pick(rng, {1, 1, 2, 3, 0.5f, 1.75f, 0, 4}) * (rng() % 5 ? 1.0f : -1.0f);
            const float w = pick(rng, {1.0f, 1.0f, 0.5f, 2.0f, 1.5f});
            const float eyeZ = pick(rng, {1.0f, 2.0f, 4.0f, 3.0f, 0.01f});
            const uint32_t col = rng() % 6 ? someColor(rng) : rng() & 0x00FFFFFFu;  // some of alpha 0
            const float u0 = uniform(rng, -1.5f, 2.5f), u1 = uniform(rng, -1.5f, 2.5f);
            const float v0 = uniform(rng, -1.5f, 2.5f), v1 = uniform(rng, -1.5f, 2.5f);
            std::array<Vertex, 4> ring = {at(x0, y0, w, eyeZ, u0, v0, col, sh.width, sh.height),
                                          at(x1, y0, w, eyeZ, u1, v0, col, sh.width, sh.height),
                                          at(x1, y1, w, eyeZ, u1, v1, col, sh.width, sh.height),
                                          at(x0, y1, w, eyeZ, u0, v1, col, sh.width, sh.height)};
            // Any first corner, either way round.
            std::array<Vertex, 4> q;
            const int first = int(rng() % 4), dir = rng() % 2 ? 1 : 3;
            for (int k = 0; k < 4; ++k) q[k] = ring[(first + dir * k) % 4];
            Vertex& p = q[rng() % 4];
            switch (rng() % 16) {
            case 0: p.x += 0.02f * w; break;           // not a rectangle
            case 1: p.w *= 1.0001f; break;             // unequal w
            case 2: p.color ^= 0x01000000u; break;     // unequal colour
            case 3: p.u += 0.125f; break;              // u not along x
            case 4: p.x = rng() % 2 ? nan : inf; break;
            case 5: p.y = 17.0f * p.w; break;          // outside the guard band
            case 6:
                for (Vertex& e : q) e.w = 1e-7f;       // w below the least
                break;
            default: break;
            }
            quads.push_back(q);
        }
        // Alone (corners one at a time), and as lists of one quad (the list
        // set-up: corners two at a time where the processor has AVX2).
        Buffers plain = start, fast = start, list = start;
        std::vector<int> drawnPlain, drawnFast, drawnList;
        const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
        for (Buffers* b : {&plain, &fast, &list}) {
            rkdraw::State st = c.state;
            st.scalar = b == &plain;
            const rkdraw::Target tg = b->target(seed % 7 != 0, seed % 3 != 0);
            for (const auto& q : quads) {
                if (b == &list) drawnList.push_back(rkdraw::drawTriangleList(tg, st, 0.05f, q.data(), indices, 6));
                else (b == &plain ? drawnPlain : drawnFast).push_back(rkdraw::drawQuad(tg, st, 0.05f, q[0], q[1], q[2], q[3]));
            }
        }
        ASSERT_EQ(firstDifference(plain, fast), "") << "seed " << seed;
        ASSERT_EQ(drawnPlain, drawnFast) << "seed " << seed;
        ASSERT_EQ(firstDifference(plain, list), "") << "seed " << seed << ", lists";
        ASSERT_EQ(drawnPlain, drawnList) << "seed " << seed << ", lists";
        for (int d : drawnFast) rectangles += d == 1;
        for (size_t k = 0; k < start.color.size(); ++k) changed += start.color[k] != fast.color[k];
    }
    EXPECT_GT(rectangles, 2000);
    EXPECT_GT(changed, 1000);
}

// An indexed list of quads (a b c a c d) and lone triangles, shared
// vertices among them, drawn at once against one primitive at a time
// through the plain loops.
TEST(RasterSmallQuads, TriangleListDrawsAsItsPrimitives) {
    const Shape shapes[] = {{40, 30, 8, 8}, {200, 24, 37, 29}};
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SmallCase sc(seed + 4000, shapes[seed % 2], seed % 3 != 0);
        std::mt19937& rng = sc.rng;
        const Buffers& start = sc.start;
        Case& c = sc.c;
        std::vector<Vertex> vertices;
        for (const auto& q : c.quads) vertices.insert(vertices.end(), q.begin(), q.end());
        for (const auto& t : c.triangles) vertices.insert(vertices.end(), t.begin(), t.end());
        const auto n = uint16_t(vertices.size());
        std::vector<uint16_t> indices;
        for (int k = 0; k < 40; ++k) {
            if (rng() % 3) {
                // A quad, mostly one of the case's (the rectangle path), else any four vertices.
                const uint16_t q = uint16_t(4 * (rng() % c.quads.size()));
                uint16_t a = q, b = uint16_t(q + 1), cc = uint16_t(q + 2), d = uint16_t(q + 3);
                if (rng() % 4 == 0) a = uint16_t(rng() % n), b = uint16_t(rng() % n), cc = uint16_t(rng() % n);
                indices.insert(indices.end(), {a, b, cc, a, cc, d});
            } else {
                indices.insert(indices.end(), {uint16_t(rng() % n), uint16_t(rng() % n), uint16_t(rng() % n)});
            }
        }
        const int tail = int(rng() % 3);  // indices past the last whole triangle are ignored
        for (int k = 0; k < tail; ++k) indices.push_back(uint16_t(rng() % n));
        if (seed % 3 == 0) {
            // The plain run of the case's quads (4k + 0 1 2 0 2 3), one index
            // changed for some seeds.
            indices.clear();
            for (uint16_t q = 0; q < uint16_t(c.quads.size()); ++q)
                for (int k : {0, 1, 2, 0, 2, 3}) indices.push_back(uint16_t(4 * q + k));
            if (seed % 2 == 0) indices[rng() % indices.size()] = uint16_t(rng() % n);
        }
        Buffers plain = start, fast = start;
        const rkdraw::Target plainTarget = plain.target(seed % 7 != 0, seed % 4 != 0);
        const rkdraw::Target fastTarget = fast.target(seed % 7 != 0, seed % 4 != 0);
        rkdraw::State st = c.state;
        const int drawn =
            rkdraw::drawTriangleList(fastTarget, st, 0.05f, vertices.data(), indices.data(), int(indices.size()));
        st.scalar = true;
        int expected = 0;
        const int count = int(indices.size());
        for (int i = 0; i + 2 < count;) {
            const uint16_t* t = indices.data() + i;
            const Vertex* v = vertices.data();
            if (i + 5 < count && t[3] == t[0] && t[4] == t[2]) {
                expected += rkdraw::drawQuad(plainTarget, st, 0.05f, v[t[0]], v[t[1]], v[t[2]], v[t[5]]);
                i += 6;
            } else {
                expected += rkdraw::drawTriangle(plainTarget, st, 0.05f, v[t[0]], v[t[1]], v[t[2]]);
                i += 3;
            }
        }
        ASSERT_EQ(firstDifference(plain, fast), "") << "seed " << seed;
        EXPECT_EQ(drawn, expected) << "seed " << seed;
    }
}

// The clears fill the target's rows, contiguous or with a wider stride, and
// leave the words past each row's end alone.
TEST(RasterClear, FillsTheRowsAndNothingPastThem) {
    for (int pad : {0, 3})
        for (uint32_t rgba : {0u, 0xFFFFFFFFu, 0x11223344u, 0x80000001u}) {
            const int width = 37, height = 5, stride = width + pad;
            std::vector<uint32_t> color(size_t(stride) * height, 0xA5A5A5A5u);
            std::vector<float> depth(size_t(stride) * height, -2.5f);
            rkdraw::Target t{color.data(), stride, depth.data(), stride, width, height};
            rkdraw::clearColor(t, rgba);
            rkdraw::clearDepth(t);
            for (int j = 0; j < height; ++j)
                for (int i = 0; i < stride; ++i) {
                    const size_t k = size_t(j) * stride + i;
                    const float zero = 0.0f;
                    if (i < width) {
                        ASSERT_EQ(color[k], rgba) << "pad " << pad << " at " << i << "," << j;
                        ASSERT_EQ(std::memcmp(&depth[k], &zero, 4), 0) << "pad " << pad << " at " << i << "," << j;
                    } else {
                        ASSERT_EQ(color[k], 0xA5A5A5A5u);
                        ASSERT_EQ(depth[k], -2.5f);
                    }
                }
        }
}

// Quads around points with their corners worked out eight and four at a
// time, against one quad at a time: every colour and depth bit equal. Rows
// of a camera whose x takes no y and so on and of a turned one, eye rows
// equal to w's or not, offsets in aligned pairs or not (zeros of both
// signs among them), points on whole, half, 1/16 and 1/32 pixels, far out,
// infinite, NaN and beyond the largest float with their offset, behind the
// near plane; one colour or a colour a point, tinted or not; textures,
// every blend, depth test and write, culling, rows that hold their depth,
// colour rows that hold a clear (every row or every other); drawn knowing
// a depth ceiling (over depths below the points' keys or
// not), which stays above every depth written.
TEST(PointQuads, EveryWidthDrawsAsOneQuadAtATime) {
    const int width = 61, height = 37;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    int drawn = 0;   // seeds that changed the colours
    int raised = 0;  // seeds whose depth writes left the ceiling finite
    for (unsigned seed = 0; seed < 80; ++seed) {
        std::mt19937 rng(seed + 9000);
        // A camera D in front of the plane z = 0 that shows it one unit a pixel.
        const double D = 100.0, hw = 0.5 * width, hh = 0.5 * height;
        rkdraw::PointQuads pq;
        const double x[4] = {D / hw, seed % 9 == 1 ? 0.125 : 0.0, 1.2246467991473532e-16, -D};
        const double y[4] = {seed % 9 == 2 ? -0.0625 : 0.0, D / hh, 0.0, -D};
        // w turned with x (seed % 9 == 6): quads of corners at several distances.
        const double w[4] = {seed % 9 == 6 ? -2e-3 : seed % 2 ? 1.2246467991473532e-16 : 0.0, seed % 9 == 3 ? 1e-3 : 0.0,
                             -1.0, D};
        for (int c = 0; c < 4; ++c) {
            pq.clip[0][c] = x[c];
            pq.clip[1][c] = y[c];
            pq.clip[2][c] = c == 2 ? -1.0 : c == 3 ? D - 0.05 : 0.0;
            pq.clip[3][c] = w[c];
            pq.eye[c] = c == 1 && seed % 3 == 0 ? -0.0 : w[c];  // zeros of both signs: equal rows
        }
        if (seed % 9 == 4) pq.eye[3] = D + 1.0;
        if (seed % 9 == 5) {
            // Parallel: w is 1, the eye distance changes.
            for (int c = 0; c < 4; ++c) pq.clip[3][c] = c == 3 ? 1.0 : 0.0;
            pq.clip[0][0] = 1.0 / hw;
            pq.clip[0][3] = -1.0;
            pq.clip[1][1] = 1.0 / hh;
            pq.clip[1][3] = -1.0;
        }
        const float sizes[] = {1.0f, 1.0f, 0.5f, 3.0f, 0.03125f, 7.5f, 1.5f};
        const float a = 0.5f * sizes[seed % 7], b = 0.5f * sizes[(seed / 7) % 7];
        const float zs[4] = {0.0f, seed % 4 == 1 ? -0.0f : 0.0f, 0.0f, seed % 11 == 6 ? 0.25f : 0.0f};
        const float corner[4][2] = {{-a, b}, {-a, -b}, {a, -b}, {a, b}};
        for (int k = 0; k < 4; ++k) {
            pq.offset[k][0] = corner[k][0] + (seed % 13 == 7 && k == 1 ? 1e-3f : 0.0f);  // not in pairs
            pq.offset[k][1] = corner[k][1];
            pq.offset[k][2] = zs[k];
        }
        const int n = 203 + int(seed % 8);
        std::vector<float> points(size_t(3 * n));
        std::vector<uint8_t> colors(size_t(4 * n));
        std::vector<float> uvs(size_t(4 * n));
        const float fractions[] = {0.0f, 0.5f, 0.0625f, 0.03125f, 0.96875f, 0.25f};
        for (int i = 0; i < n; ++i) {
            float* p = &points[size_t(3 * i)];
            p[0] = std::floor(uniform(rng, -4.0f, width + 4.0f)) + fractions[rng() % 6];
            p[1] = std::floor(uniform(rng, -4.0f, height + 4.0f)) + fractions[rng() % 6];
            p[2] = seed % 5 == 2 ? uniform(rng, -50.0f, 150.0f) : 0.0f;  // some behind the near plane
            if (seed % 6 == 0) {
                // Crowded, at a few distances: points of one group over each other.
                p[0] = std::floor(uniform(rng, 20.0f, 26.0f)) + fractions[rng() % 6];
                p[1] = std::floor(uniform(rng, 15.0f, 19.0f)) + fractions[rng() % 6];
                p[2] = pick(rng, {0.0f, 10.0f, 20.0f, -10.0f});
            }
            // Some last points too (the lanes past the end of the last
            // group); none over depths below the keys (a ceiling that
            // their writes leave finite).
            if ((i % 23 == 7 && seed % 3 != 0) || (i == n - 1 && seed % 5 == 1))
                p[rng() % 3] = pick(rng, {inf, -inf, nan, 3.4028235e38f, -3.4028235e38f, 5000.0f, -900.0f});
            for (int c = 0; c < 4; ++c) colors[size_t(4 * i + c)] = uint8_t(rng());
            if (i % 3 == 0) colors[size_t(4 * i + 3)] = pick(rng, {0.0f, 255.0f});
            const float u0 = uniform(rng, -0.5f, 1.0f), v0 = uniform(rng, 0.0f, 1.0f);
            uvs[size_t(4 * i)] = u0;
            uvs[size_t(4 * i + 1)] = v0;
            uvs[size_t(4 * i + 2)] = u0 + (i % 7 ? 0.5f : 0.0f);
            uvs[size_t(4 * i + 3)] = v0 + 0.25f;
        }
        pq.points = points.data();
        pq.colors = seed % 4 == 3 ? nullptr : colors.data();
        pq.color = rng();
        pq.tint = seed % 3 == 1 ? 0xFFFFFFFFu : rng() | 0x80000000u;
        pq.uvs = seed % 2 ? uvs.data() : nullptr;
        pq.count = n;
        rkdraw::State st;
        const std::vector<uint32_t> texels = makeTexels(rng, 4, 8);
        if (seed % 4 == 2) {
            st.texture = rkdraw::Texture{texels.data(), 8, 4, 8};
            st.filter = seed % 8 < 4 ? rkdraw::kFilterNearest : rkdraw::kFilterLinear;
        }
        const int blends[][2] = {{rkdraw::kBlendSrcAlpha, rkdraw::kBlendInvSrcAlpha},
                                 {rkdraw::kBlendSrcAlpha, rkdraw::kBlendOne},
                                 {rkdraw::kBlendOne, rkdraw::kBlendZero},
                                 {rkdraw::kBlendSrcColor, rkdraw::kBlendInvSrcAlpha}};
        st.srcBlend = blends[seed % 5 % 4][0];
        st.dstBlend = blends[seed % 5 % 4][1];
        st.depthTest = seed % 6 != 4;
        st.depthWrite = seed % 7 != 5;
        st.cull = seed % 10 == 8 ? rkdraw::kCullBack : seed % 10 == 9 ? rkdraw::kCullFront : rkdraw::kCullNone;
        Buffers start = makeBuffers(rng, width, height);
        // Depths below the keys of points at z = 0 (1 / D), and equal to them.
        const bool below = seed % 3 == 0;
        if (below) {
            for (float& z : start.depth) z = pick(rng, {0.0f, 0.005f, float(1.0 / D)});
        }
        std::vector<float> heldStart(size_t(height), -1.0f);
        // Some rows held at the points' key (z = 0): those stay held.
        for (float& h : heldStart) h = rng() % 3 ? -1.0f : rng() % 2 ? float(1.0 / D) : below ? 0.0025f : 0.25f;
        float startCeiling = 0.0f;
        for (float z : start.depth) startCeiling = std::max(startCeiling, z);
        if (seed % 2) {
            for (float h : heldStart) startCeiling = std::max(startCeiling, h);
        }
        std::vector<uint8_t> colorHeldStart(size_t(height), 0);
        if (seed % 5 < 3) {
            for (int y = int(seed % 2); y < height; y += 1 + int(seed / 5 % 2)) colorHeldStart[size_t(y)] = 1;
        }
        const uint32_t heldColor = rng();
        const float nearZ = seed % 8 == 3 ? 0.0f : 0.05f;
        Buffers out[5] = {start, start, start, start, start};
        std::vector<float> held[5] = {heldStart, heldStart, heldStart, heldStart, heldStart};
        std::vector<uint8_t> colorHeld[5] = {colorHeldStart, colorHeldStart, colorHeldStart, colorHeldStart,
                                             colorHeldStart};
        int colorHeldCount[5] = {};
        const int lanes[5] = {1, 4, 8, 4, 8};  // the last two knowing the ceiling
        float ceilings[5] = {};
        for (int k = 0; k < 5; ++k) {
            rkdraw::Target tg = out[k].target(true, true);
            if (seed % 2) {
                tg.depthPending = held[k].data();
                tg.depthWidth = width;
            }
            for (uint8_t h : colorHeld[k]) colorHeldCount[k] += h;
            tg.colorHeld = colorHeld[k].data();
            tg.colorHeldCount = &colorHeldCount[k];
            tg.heldColor = heldColor;
            float ceiling = startCeiling;
            pq.ceiling = k >= 3 ? &ceiling : nullptr;
            rkdraw::drawPointQuads(tg, st, nearZ, pq, lanes[k]);
            rkdraw::drawPointQuads(tg, st, nearZ, pq, lanes[k]);  // over its own depths
            if (seed % 2) rkdraw::writeHeldDepths(tg);
            rkdraw::writeHeldColors(tg);
            if (k >= 3) {
                for (float z : out[k].depth) ASSERT_FALSE(z > ceiling) << "ceiling, seed " << seed << ", lanes " << lanes[k];
            }
            ceilings[k] = ceiling;
        }
        // Groups of four and of eight, their last ones short by different counts, raise it alike.
        ASSERT_EQ(std::memcmp(&ceilings[3], &ceilings[4], 4), 0) << "ceilings, seed " << seed;
        raised += st.depthWrite && ceilings[3] < inf;
        pq.ceiling = nullptr;
        for (int k = 1; k < 5; ++k) {
            ASSERT_TRUE(out[k].color == out[0].color) << "colour, seed " << seed << ", lanes " << lanes[k] << ", " << k;
            ASSERT_TRUE(std::memcmp(out[k].depth.data(), out[0].depth.data(), out[0].depth.size() * 4) == 0)
                << "depth, seed " << seed << ", lanes " << lanes[k] << ", " << k;
        }
        drawn += out[0].color != start.color;
    }
    // The others cull every quad or give them no area.
    EXPECT_GE(drawn, 50);
    EXPECT_GE(raised, 5);
}

// Points over one pixel, one of them nearer than the others (each lane of
// each group in turn, the last group full or short), others after it
// further away: drawn four and eight at a time knowing the ceiling, every
// colour and depth bit as one quad at a time, the ceiling raised to the
// nearest key exactly.
TEST(PointQuads, TheNearestOfAnyLaneRaisesTheCeiling) {
    const int width = 12, height = 8;
    const double D = 100.0, hw = 0.5 * width, hh = 0.5 * height;
    rkdraw::PointQuads pq;
    const double x[4] = {D / hw, 0.0, 0.0, -D}, y[4] = {0.0, D / hh, 0.0, -D}, w[4] = {0.0, 0.0, -1.0, D};
    for (int c = 0; c < 4; ++c) {
        pq.clip[0][c] = x[c];
        pq.clip[1][c] = y[c];
        pq.clip[2][c] = c == 2 ? -1.0 : c == 3 ? D - 0.05 : 0.0;
        pq.clip[3][c] = w[c];
        pq.eye[c] = w[c];
    }
    const float corner[4][2] = {{-0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}};
    for (int k = 0; k < 4; ++k) {
        pq.offset[k][0] = corner[k][0];
        pq.offset[k][1] = corner[k][1];
    }
    const rkdraw::State st;
    for (int n : {1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17})
        for (int nearest = 0; nearest < n; ++nearest) {
            std::vector<float> points;
            std::vector<uint8_t> colors;
            for (int i = 0; i < n; ++i) {
                points.insert(points.end(), {5.5f, 3.5f, i == nearest ? 20.0f : float(i % 3)});
                colors.insert(colors.end(), {uint8_t(40 + i), uint8_t(7 * i), uint8_t(200 - i), 255});
            }
            pq.points = points.data();
            pq.colors = colors.data();
            pq.count = n;
            const Buffers start{width, height, std::vector<uint32_t>(size_t(width + 3) * height, 0xFF102030u),
                                std::vector<float>(size_t(width + 1) * height, 0.0f)};
            Buffers out[3] = {start, start, start};
            float ceilings[3] = {0.0f, 0.0f, 0.0f};
            const int lanes[3] = {1, 4, 8};
            for (int k = 0; k < 3; ++k) {
                pq.ceiling = k ? &ceilings[k] : nullptr;
                rkdraw::drawPointQuads(out[k].target(true, true), st, 0.05f, pq, lanes[k]);
            }
            const float top = *std::max_element(out[0].depth.begin(), out[0].depth.end());
            ASSERT_GT(top, 0.0f);
            for (int k = 1; k < 3; ++k) {
                const std::string at = "lanes " + std::to_string(lanes[k]) + ", " + std::to_string(n) + " points, nearest " +
                                       std::to_string(nearest);
                ASSERT_EQ(firstDifference(out[0], out[k]), "") << at;
                ASSERT_EQ(std::memcmp(&ceilings[k], &top, 4), 0) << at << ": " << ceilings[k] << " " << top;
            }
        }
    pq.ceiling = nullptr;
}

}  // namespace

namespace {

// Points (size a x b) eight at a time through the tables against the
// set-up's arithmetic and against one quad at a time, every colour, depth
// and ceiling bit equal, over parallel and perspective cameras (w taking
// no x, or a rounding's worth of it), scaled, flipped and shifted by a
// fraction of a pixel, and targets of several sizes. Points at random, on
// each column's and row's step and a few floats either side of it, near
// the guard band's edges, huge, infinite, NaN, zeros of both signs (in a quarter of the groups,
// or all); at one z with groups at another (or -0, or NaN); blends, depth
// test and write, held rows and a depth ceiling. Most groups of points
// that cover a pixel or none take the tables.
TEST(PointQuads, TablesDrawAsTheSetUp) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    unsigned long tabled = 0, groups = 0;
    for (unsigned seed = 0; seed < 60; ++seed) {
        std::mt19937 rng(seed + 7100);
        const int width = seed % 3 ? 61 + int(seed % 5) : 480, height = seed % 3 ? 37 + int(seed % 4) : 272;
        const double D = 240.0, hw = 0.5 * width, hh = 0.5 * height;
        const double scales[] = {1.0, 2.0, 0.37, 0.83, -1.0, 0.9, -0.5};
        const double sx = scales[seed % 7], sy = seed % 5 == 3 ? -scales[seed / 7 % 7] : scales[seed / 7 % 7];
        const double shift = seed % 4 == 1 ? 0.3 + 0.01 * seed : seed % 4 == 2 ? -0.0625 : 0.0;
        const bool parallel = seed % 2 == 1;
        rkdraw::PointQuads pq;
        for (int c = 0; c < 4; ++c) {
            pq.clip[0][c] = parallel ? (c == 0 ? sx / hw : c == 3 ? -1.0 + shift / hw : 0.0)
                                     : (c == 0 ? sx * D / hw : c == 2 ? 1.2246467991473532e-16 : c == 3 ? -D : 0.0);
            pq.clip[1][c] = parallel ? (c == 1 ? sy / hh : c == 3 ? -1.0 : 0.0)
                                     : (c == 1 ? sy * D / hh : c == 3 ? -D + shift : 0.0);
            pq.clip[2][c] = c == 2 ? -1.0 : c == 3 ? D - 0.05 : 0.0;
            pq.clip[3][c] = parallel ? (c == 3 ? 1.0 : 0.0)
                                     : (c == 0 ? (seed % 4 == 0 ? 1.2246467991473532e-16 : seed % 8 == 2 ? -3e-9 : 0.0)
                                               : c == 2 ? -1.0 : c == 3 ? D : 0.0);
            pq.eye[c] = pq.clip[3][c];
        }
        const float sizes[] = {1.0f, 1.0f, 1.0f, 0.5f, 2.0f, 1.5f};
        const float a = 0.5f * sizes[seed % 6], b = 0.5f * sizes[seed / 6 % 6];
        const float corner[4][2] = {{-a, b}, {-a, -b}, {a, -b}, {a, b}};
        for (int k = 0; k < 4; ++k) {
            pq.offset[k][0] = corner[k][0];
            pq.offset[k][1] = corner[k][1];
            pq.offset[k][2] = seed % 9 == 4 ? 0.25f : 0.0f;
        }
        // Where a world coordinate lands on clip v along an axis (x: 0, y: 1).
        auto world = [&](int axis, double v) {
            const double* r = pq.clip[axis];
            return float((v * (parallel ? 1.0 : D) - r[3]) / r[axis]);
        };
        auto step = [inf](float v, int ulps) {
            for (; ulps > 0; --ulps) v = std::nextafter(v, inf);
            for (; ulps < 0; ++ulps) v = std::nextafter(v, -inf);
            return v;
        };
        const float z = seed % 10 == 7 ? -20.0f : 0.0f;
        const int n = 1500 + int(seed % 8);
        std::vector<float> points(size_t(3 * n));
        for (int i = 0; i < n; ++i) {
            float* p = &points[size_t(3 * i)];
            for (int axis = 0; axis < 2; ++axis) {
                const double pixels = axis ? height : width;
                // A pixel's step in clip units (k + 0.5 + 1/32 of the snap), a
                // corner's offset away.
                const double k = std::floor(uniform(rng, -3.0f, float(pixels) + 3.0f));
                const double clip = (k + pick(rng, {0.0f, 0.5f, 0.53125f, 0.5625f, 0.46875f})) / pixels * 2.0 - 1.0;
                const float on = world(axis, axis ? -clip : clip) - (axis ? b : -a) * pick(rng, {1.0f, -1.0f});
                // Every fourth group of eight on the edges (all of them now and then).
                const bool edges = (i / 8) % 4 == 1 || seed % 10 == 9;
                switch (edges ? rng() % 8 : 0) {
                    case 0: case 1: case 2: p[axis] = uniform(rng, -4.0f, float(pixels) + 4.0f) * float(axis ? sy : sx); break;
                    case 3: case 4: case 5: p[axis] = step(on, int(rng() % 49) - 24); break;
                    case 6: p[axis] = step(world(axis, pick(rng, {16.0f, -16.0f})), int(rng() % 9) - 4); break;
                    default: p[axis] = pick(rng, {inf, -inf, nan, 3.4028235e38f, -3.4028235e38f, 5000.0f, 0.0f, -0.0f}); break;
                }
                if (rng() % 4 && !std::isfinite(p[axis])) p[axis] = 10.0f;  // most finite
            }
            p[2] = z;
            if (i % 97 == 5) p[2] = pick(rng, {z + 1.0f, -0.0f, nan, inf});  // a group at another z
        }
        pq.points = points.data();
        pq.color = rng() | (seed % 3 ? 0xFF000000u : 0x80000000u);
        pq.count = n;
        rkdraw::State st;
        const int blends[][2] = {{rkdraw::kBlendSrcAlpha, rkdraw::kBlendInvSrcAlpha},
                                 {rkdraw::kBlendSrcAlpha, rkdraw::kBlendOne},
                                 {rkdraw::kBlendOne, rkdraw::kBlendZero}};
        st.srcBlend = blends[seed % 3][0];
        st.dstBlend = blends[seed % 3][1];
        st.depthTest = seed % 5 != 4;
        st.depthWrite = seed % 7 != 5;
        const Buffers start = makeBuffers(rng, width, height);
        std::vector<float> heldStart(size_t(height), -1.0f);
        for (float& h : heldStart) h = rng() % 3 ? -1.0f : float(1.0 / D);
        float startCeiling = 0.0f;
        for (float d : start.depth) startCeiling = std::max(startCeiling, d);
        for (float h : heldStart) startCeiling = std::max(startCeiling, h);
        // One quad at a time; eight at a time without and with the tables.
        const int lanes[3] = {1, 8, 8}, tables[3] = {1, 0, 2};
        Buffers out[3] = {start, start, start};
        float ceilings[3] = {};
        for (int k = 0; k < 3; ++k) {
            rkdraw::Target tg = out[k].target(true, true);
            std::vector<float> held = heldStart;
            if (seed % 2) {
                tg.depthPending = held.data();
                tg.depthWidth = width;
            }
            float ceiling = startCeiling;
            pq.ceiling = k && seed % 3 != 1 ? &ceiling : nullptr;
            rkdraw::setPointTables(tables[k]);
            const unsigned long before = rkdraw::pointTabledGroups();
            rkdraw::drawPointQuads(tg, st, 0.05f, pq, lanes[k]);
            rkdraw::drawPointQuads(tg, st, 0.05f, pq, lanes[k]);  // over its own depths
            rkdraw::setPointTables(1);
            if (seed % 2) rkdraw::writeHeldDepths(tg);
            if (k != 2) {
                ASSERT_EQ(rkdraw::pointTabledGroups(), before) << "seed " << seed;
            }
            // Counted where points cover a pixel or none, edges in a quarter of the groups.
            if (a <= 0.5f && b <= 0.5f && std::fabs(sx) <= 1.0 && std::fabs(sy) <= 1.0 && seed % 10 != 9) {
                tabled += rkdraw::pointTabledGroups() - before;
                groups += k == 2 ? 2 * size_t((n + 7) / 8) : 0;
            }
            ceilings[k] = ceiling;
        }
        pq.ceiling = nullptr;
        for (int k = 1; k < 3; ++k) {
            ASSERT_EQ(firstDifference(out[0], out[k]), "") << "seed " << seed << ", tables " << tables[k];
            if (seed % 3 != 1) {
                ASSERT_EQ(std::memcmp(&ceilings[1], &ceilings[k], 4), 0) << "ceiling, seed " << seed;
            }
        }
    }
    // Where the processor draws eight at a time, most groups of such points took them.
    if (tabled) {
        EXPECT_GT(tabled * 2, groups);
    }
}

}  // namespace

namespace {

// The highest depth of a target's rows, held ones (a depth, or marks) as
// they will be written.
float heldCeiling(const Buffers& b, const std::vector<float>& held, const std::vector<rkdraw::DepthSpans>& spans) {
    float ceiling = 0.0f;
    for (float z : b.depth) ceiling = std::max(ceiling, z);
    for (size_t y = 0; y < held.size(); ++y) {
        if (held[y] == rkdraw::kDepthSpansHeld) ceiling = std::max({ceiling, spans[y].key, spans[y].base});
        else ceiling = std::max(ceiling, held[y]);
    }
    return ceiling;
}

// Points drawn a group at a time with the fast fill (one-pixel points
// tested and written together where no two share a pixel) against one
// quad at a time, against the groups' lanes one at a time, four at a time
// (AVX2), through the set-up's arithmetic instead of the tables and with
// the groups that read no pixel scattered as the others: every colour,
// depth and ceiling bit equal. Points at fractions of a pixel, on
// pixel edges, huge, infinite, NaN and at zeros of both signs, many of a
// group on one pixel; colours of alpha 0, 255 and between, one a point or
// one for all, tinted or not; every blend, depth test and write, rows
// holding their depth (at the points' key, at another, as marks) or their
// colour; cameras scaled, flipped, shaken by fractions of a pixel and
// turned; targets wider in memory than on screen (colour and depth rows
// alike or not) and taller than the fast fill keeps rows for, batches too
// small for it, the tables made for any batch, with and without the
// groups drawn straight from them. Where the processor has the
// instructions most groups of one-pixel points take the fast fill, some
// of them (no depth test, opaque) the stores lane after lane, and some of
// those straight from the tables.
TEST(PointQuads, GroupsDrawnTogetherAsOneQuadAtATime) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const bool together = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                          __builtin_cpu_supports("avx512cd");
    unsigned long fast = 0, eligible = 0, stored = 0, straight = 0;
    for (unsigned seed = 0; seed < 72; ++seed) {
        std::mt19937 rng(seed + 5300);
        const bool tall = seed % 12 == 11;
        const int width = tall ? 24 : seed % 3 ? 57 + int(seed % 7) : 480, height = tall ? 1030 : seed % 3 ? 41 : 272;
        const double D = 240.0, hw = 0.5 * width, hh = 0.5 * height;
        const double scales[] = {1.0, 1.0, 2.0, 0.5, -1.0, 0.75};
        const double sx = scales[seed % 6], sy = seed % 5 == 2 ? -scales[seed / 6 % 6] : scales[seed / 6 % 6];
        // A shake of a fraction of a pixel, and a turn of the camera now and then.
        const double shakeX = seed % 4 == 1 ? 0.37 : seed % 4 == 2 ? -0.0625 : 0.0, shakeY = seed % 7 == 3 ? 0.5 : 0.0;
        const double turn = seed % 9 == 8 ? 0.3 : 0.0;
        const bool parallel = seed % 2 == 1;
        rkdraw::PointQuads pq;
        for (int c = 0; c < 4; ++c) {
            const double f = parallel ? 1.0 : D;
            pq.clip[0][c] = c == 0 ? sx * f / hw * std::cos(turn) : c == 1 ? -sy * f / hh * std::sin(turn)
                            : c == 3 ? (parallel ? -1.0 + shakeX / hw : -D + shakeX) : 0.0;
            pq.clip[1][c] = c == 1 ? sy * f / hh * std::cos(turn) : c == 0 ? sx * f / hw * std::sin(turn)
                            : c == 3 ? (parallel ? -1.0 + shakeY / hh : -D + shakeY) : 0.0;
            pq.clip[2][c] = c == 2 ? -1.0 : c == 3 ? D - 0.05 : 0.0;
            pq.clip[3][c] = parallel ? (c == 3 ? 1.0 : 0.0) : c == 2 ? -1.0 : c == 3 ? D : 0.0;
            pq.eye[c] = pq.clip[3][c];
        }
        // Mostly points of one pixel, now and then wider ones.
        const float a = seed % 10 == 7 ? 1.0f : 0.5f, b = 0.5f;
        const float corner[4][2] = {{-a, b}, {-a, -b}, {a, -b}, {a, b}};
        for (int k = 0; k < 4; ++k) {
            pq.offset[k][0] = corner[k][0];
            pq.offset[k][1] = corner[k][1];
            pq.offset[k][2] = 0.0f;
        }
        // The world's span of the screen along each axis (one unit a pixel at scale 1).
        const float x0 = float(std::min(0.0, width / sx)), x1 = float(std::max(0.0, width / sx));
        const float y0 = float(std::min(0.0, height / sy)), y1 = float(std::max(0.0, height / sy));
        const int n = seed % 8 == 5 ? 100 + int(seed % 20) : 900 + int(rng() % 300);
        std::vector<float> points(size_t(3 * n));
        std::vector<uint8_t> colors(size_t(4 * n));
        const float fractions[] = {0.0f, 0.5f, 0.25f, 0.0625f, 0.96875f, 0.5f - 1.0f / 32.0f};
        float crowdX = 0.0f, crowdY = 0.0f;
        for (int i = 0; i < n; ++i) {
            float* p = &points[size_t(3 * i)];
            const int group = i / 8;
            if (i % 8 == 0) {
                crowdX = std::floor(uniform(rng, x0, x1));
                crowdY = std::floor(uniform(rng, y0, y1));
            }
            if (group % 5 == 3) {
                // A crowded group: its points over two pixels or so.
                p[0] = crowdX + fractions[rng() % 2];
                p[1] = crowdY + fractions[rng() % 2] + float(rng() % 2);
            } else {
                p[0] = std::floor(uniform(rng, x0 - 3.0f, x1 + 3.0f)) + fractions[rng() % 6];
                p[1] = std::floor(uniform(rng, y0 - 3.0f, y1 + 3.0f)) + fractions[rng() % 6];
            }
            p[2] = 0.0f;
            if (group % 11 == 4) p[2] = pick(rng, {-0.0f, 10.0f, -30.0f});  // a group at another depth
            if (i % 29 == 13 || (group % 17 == 9 && rng() % 3 == 0))
                p[rng() % 3] = pick(rng, {inf, -inf, nan, 0.0f, -0.0f, 3.4028235e38f, -3.4028235e38f, 5000.0f});
            for (int c = 0; c < 3; ++c) colors[size_t(4 * i + c)] = uint8_t(rng());
            const unsigned alphas = seed % 4;  // all opaque, all between, or a mixture with clear ones
            colors[size_t(4 * i + 3)] = alphas == 0   ? 255
                                        : alphas == 1 ? uint8_t(1 + rng() % 254)
                                                      : uint8_t(pick(rng, {0.0f, 255.0f, 255.0f, float(rng() % 256)}));
        }
        pq.points = points.data();
        pq.colors = seed % 5 == 4 ? nullptr : colors.data();
        pq.color = seed % 3 ? 0xFFFFFFFFu : rng() | 0x80000000u;
        pq.tint = seed % 7 == 2 ? rng() | 0xFF000000u : seed % 7 == 4 ? rng() : 0xFFFFFFFFu;
        pq.count = n;
        rkdraw::State st;
        const int blends[][2] = {{rkdraw::kBlendSrcAlpha, rkdraw::kBlendInvSrcAlpha},
                                 {rkdraw::kBlendSrcAlpha, rkdraw::kBlendOne},
                                 {rkdraw::kBlendOne, rkdraw::kBlendZero},
                                 {rkdraw::kBlendDestColor, rkdraw::kBlendSrcAlphaSat},
                                 {rkdraw::kBlendSrcAlpha, rkdraw::kBlendInvSrcAlpha}};
        st.srcBlend = blends[seed % 5][0];
        st.dstBlend = blends[seed % 5][1];
        st.depthTest = seed % 6 != 4;
        st.depthWrite = seed % 8 != 6;
        Buffers start = makeBuffers(rng, width, height);
        const float key = parallel ? 1.0f : float(1.0 / D);
        // Depths below the points' key, at it, above it.
        for (float& z : start.depth) z = pick(rng, {0.0f, key, 0.5f * key, 2.0f * key, 1.0f});
        // Rows holding their depth: at the points' key, at another, as
        // marks; rows holding their colour. None, a few or many.
        const unsigned rows = seed % 3 == 0 ? 0 : seed % 3 == 1 ? 24 : 3;
        std::vector<float> heldStart(size_t(height), -1.0f);
        std::vector<rkdraw::DepthSpans> spansStart(static_cast<size_t>(height));
        std::vector<uint8_t> colorHeldStart(size_t(height), 0);
        for (int y = 0; rows && y < height; ++y) {
            if (rng() % rows == 0) colorHeldStart[size_t(y)] = 1;
            if (rng() % rows) continue;
            switch (rng() % 3) {
            case 0: heldStart[size_t(y)] = key; break;
            case 1: heldStart[size_t(y)] = pick(rng, {0.0f, 0.25f * key, 3.0f * key}); break;
            default:
                if (width <= rkdraw::kDepthSpansWidth) {
                    rkdraw::DepthSpans& s = spansStart[size_t(y)];
                    // Marks in the row's own columns only, as draws leave them.
                    for (uint64_t& w : s.bits) w = (uint64_t(rng()) << 32 | rng()) & (uint64_t(rng()) << 32 | rng());
                    for (int x = width; x < rkdraw::kDepthSpansWidth; ++x) s.bits[x / 64] &= ~(uint64_t(1) << (x % 64));
                    s.key = pick(rng, {key, 0.75f * key});
                    s.base = pick(rng, {-1.0f, 0.0f});
                    heldStart[size_t(y)] = rkdraw::kDepthSpansHeld;
                }
            }
        }
        const uint32_t heldColor = rng();
        const float startCeiling = heldCeiling(start, heldStart, spansStart);
        // One quad at a time; eight at a time together and lane by lane;
        // four at a time; eight through the set-up's arithmetic; eight
        // together through the gathers and scatters only; eight through
        // the tables, made for any batch, with and without the groups
        // drawn straight from them.
        struct Way {
            int lanes;
            bool together;
            int tables;
            bool stores;
            bool straight;
        };
        const Way ways[] = {{1, true, 1, true, true},  {8, true, 1, true, true}, {8, false, 1, true, true},
                            {4, true, 1, true, true},  {8, true, 0, true, true}, {8, true, 1, false, true},
                            {8, true, 2, true, true},  {8, true, 2, true, false}};
        constexpr int kWays = 8;
        std::vector<Buffers> out(kWays, start);
        float ceilings[kWays] = {};
        for (int k = 0; k < kWays; ++k) {
            rkdraw::Target tg = out[size_t(k)].target(true, seed % 13 != 12);
            if (seed / 2 % 2 == 0) tg.colorStride = tg.depthStride;  // colour and depth rows alike
            std::vector<float> held = heldStart;
            std::vector<rkdraw::DepthSpans> spans = spansStart;
            std::vector<uint8_t> colorHeld = colorHeldStart;
            int colorHeldCount = 0;
            for (uint8_t h : colorHeld) colorHeldCount += h;
            if (tg.depth) {
                tg.depthPending = held.data();
                tg.depthWidth = width;
                tg.depthSpans = width <= rkdraw::kDepthSpansWidth ? spans.data() : nullptr;
            }
            tg.colorHeld = colorHeld.data();
            tg.colorHeldCount = &colorHeldCount;
            tg.heldColor = heldColor;
            float ceiling = startCeiling;
            pq.ceiling = k && seed % 4 != 3 ? &ceiling : nullptr;
            rkdraw::setPointsTogether(ways[k].together);
            rkdraw::setPointTables(ways[k].tables);
            rkdraw::setPointStores(ways[k].stores);
            rkdraw::setPointsStraight(ways[k].straight);
            const unsigned long before = rkdraw::pointTogetherGroups(), storedBefore = rkdraw::pointStoredGroups();
            const unsigned long straightBefore = rkdraw::pointStraightGroups();
            rkdraw::drawPointQuads(tg, st, 0.05f, pq, ways[k].lanes);
            rkdraw::drawPointQuads(tg, st, 0.05f, pq, ways[k].lanes);  // over its own depths
            rkdraw::setPointsTogether(true);
            rkdraw::setPointTables(1);
            rkdraw::setPointStores(true);
            rkdraw::setPointsStraight(true);
            stored += rkdraw::pointStoredGroups() - storedBefore;
            straight += rkdraw::pointStraightGroups() - straightBefore;
            if (!ways[k].stores) {
                ASSERT_EQ(rkdraw::pointStoredGroups(), storedBefore) << "seed " << seed << ", way " << k;
            }
            if (!ways[k].stores || !ways[k].straight || !ways[k].tables || !ways[k].together || ways[k].lanes != 8) {
                ASSERT_EQ(rkdraw::pointStraightGroups(), straightBefore) << "seed " << seed << ", way " << k;
            }
            if (ways[k].lanes != 8 || !ways[k].together) {
                ASSERT_EQ(rkdraw::pointTogetherGroups(), before) << "seed " << seed << ", way " << k;
            } else if ((k == 1 || k == 4) && a == 0.5f && turn == 0.0 && n >= 128 && !tall && std::fabs(sx) <= 1.0 && std::fabs(sy) <= 1.0) {
                fast += rkdraw::pointTogetherGroups() - before;
                eligible += 2 * size_t((n + 7) / 8);
            }
            if (tg.depth) rkdraw::writeHeldDepths(tg);
            rkdraw::writeHeldColors(tg);
            ceilings[k] = ceiling;
        }
        pq.ceiling = nullptr;
        for (int k = 1; k < kWays; ++k) {
            ASSERT_EQ(firstDifference(out[0], out[size_t(k)]), "") << "seed " << seed << ", way " << k;
            if (seed % 4 != 3) {
                ASSERT_EQ(std::memcmp(&ceilings[1], &ceilings[k], 4), 0) << "ceiling, seed " << seed << ", way " << k;
            }
        }
    }
    if (together) {
        std::printf("fast %lu of %lu, %lu stored lane after lane, %lu straight from the tables\n", fast, eligible,
                    stored, straight);
        EXPECT_GT(fast * 2, eligible);
        // Groups that read no pixel (no depth test, opaque) stored lane after lane.
        EXPECT_GT(stored, eligible / 20);
        EXPECT_GT(straight, eligible / 50);
    } else {
        EXPECT_EQ(fast, 0u);
        EXPECT_EQ(stored, 0u);
        EXPECT_EQ(straight, 0u);
    }
}

// Groups drawn straight from the tables into rows that hold their depth
// (at the points' key, at another, as marks) or their colour: those rows
// are written before the group's pixels, as when the groups are set up
// and drawn one at a time. Opaque points of a pixel each (some clear, some
// off the view) with no depth test, the groups that read no pixel, many
// on each row, over depths above their key and below it (the ceiling
// raised as one at a time raises it); cameras perspective and parallel.
TEST(PointQuads, StraightGroupsWriteTheirHeldRowsFirst) {
    const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                      __builtin_cpu_supports("avx512cd");
    unsigned long straight = 0;
    for (unsigned seed = 0; seed < 24; ++seed) {
        std::mt19937 rng(seed + 7100);
        const int width = 64, height = 24;
        const double D = 240.0, hw = 0.5 * width, hh = 0.5 * height;
        const bool parallel = seed % 2 == 1;
        const double f = parallel ? 1.0 : D, at = parallel ? -1.0 : -D;
        rkdraw::PointQuads pq;
        for (int c = 0; c < 4; ++c) {
            pq.clip[0][c] = c == 0 ? f / hw : c == 3 ? at : 0.0;
            pq.clip[1][c] = c == 1 ? f / hh : c == 3 ? at : 0.0;
            pq.clip[2][c] = c == 2 ? -1.0 : c == 3 ? D - 0.05 : 0.0;
            pq.clip[3][c] = parallel ? (c == 3 ? 1.0 : 0.0) : c == 2 ? -1.0 : c == 3 ? D : 0.0;
            pq.eye[c] = pq.clip[3][c];
        }
        const float corner[4][2] = {{-0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}};
        for (int k = 0; k < 4; ++k) {
            pq.offset[k][0] = corner[k][0];
            pq.offset[k][1] = corner[k][1];
            pq.offset[k][2] = 0.0f;
        }
        // Full groups only, or a short one last (drawn as the set-up draws it).
        const int n = seed % 4 == 1 ? 640 : 640 + int(seed % 8);
        std::vector<float> points(size_t(3 * n));
        std::vector<uint8_t> colors(size_t(4 * n));
        for (int i = 0; i < n; ++i) {
            float* p = &points[size_t(3 * i)];
            p[0] = i % 13 == 5 ? -5.0f : std::floor(uniform(rng, 0.0f, float(width))) + 0.25f;
            p[1] = std::floor(uniform(rng, 0.0f, float(height))) + 0.5f;
            p[2] = 0.0f;
            for (int c = 0; c < 3; ++c) colors[size_t(4 * i + c)] = uint8_t(rng());
            colors[size_t(4 * i + 3)] = seed % 3 == 2 && rng() % 7 == 0 ? 0 : 255;
        }
        pq.points = points.data();
        pq.colors = colors.data();
        pq.count = n;
        rkdraw::State st;
        st.srcBlend = seed % 2 ? rkdraw::kBlendSrcAlpha : rkdraw::kBlendOne;
        st.dstBlend = seed % 2 ? rkdraw::kBlendInvSrcAlpha : rkdraw::kBlendZero;
        st.depthTest = false;
        st.depthWrite = seed % 4 != 3;
        Buffers start = makeBuffers(rng, width, height);
        const float key = parallel ? 1.0f : float(1.0 / D);
        // Depths below the points' key now and then, as after a clear: the
        // groups raise the ceiling (some of these with no row held).
        const bool low = seed % 3 == 0;
        if (low) std::fill(start.depth.begin(), start.depth.end(), 0.0f);
        std::vector<float> heldStart(size_t(height), -1.0f);
        std::vector<rkdraw::DepthSpans> spansStart(static_cast<size_t>(height));
        std::vector<uint8_t> colorHeldStart(size_t(height), 0);
        for (int y = 0; y < height && !(low && seed % 2); ++y) {
            colorHeldStart[size_t(y)] = rng() % 3 == 0;
            switch (rng() % 4) {
            case 0: heldStart[size_t(y)] = key; break;
            case 1: heldStart[size_t(y)] = low ? pick(rng, {0.0f, 0.25f * key}) : pick(rng, {0.0f, 0.25f * key, 3.0f * key}); break;
            case 2: {
                rkdraw::DepthSpans& s = spansStart[size_t(y)];
                for (uint64_t& w : s.bits) w = uint64_t(rng()) << 32 | rng();
                for (int x = width; x < rkdraw::kDepthSpansWidth; ++x) s.bits[x / 64] &= ~(uint64_t(1) << (x % 64));
                s.key = pick(rng, {key, 0.75f * key});
                s.base = pick(rng, {-1.0f, 0.0f});
                heldStart[size_t(y)] = rkdraw::kDepthSpansHeld;
                break;
            }
            default: break;
            }
        }
        const uint32_t heldColor = rng();
        const float startCeiling = heldCeiling(start, heldStart, spansStart);
        // One quad at a time; eight at a time through the tables, drawn
        // straight from them and set up ahead (both keeping the ceiling).
        const int lanes[3] = {1, 8, 8};
        const bool straights[3] = {true, true, false};
        Buffers out[3] = {start, start, start};
        float ceilings[3] = {};
        for (int k = 0; k < 3; ++k) {
            rkdraw::Target tg = out[k].target(true, true);
            if (seed / 2 % 2 == 0) tg.colorStride = tg.depthStride;
            std::vector<float> held = heldStart;
            std::vector<rkdraw::DepthSpans> spans = spansStart;
            std::vector<uint8_t> colorHeld = colorHeldStart;
            int colorHeldCount = 0;
            for (uint8_t h : colorHeld) colorHeldCount += h;
            tg.depthPending = held.data();
            tg.depthWidth = width;
            tg.depthSpans = spans.data();
            tg.colorHeld = colorHeld.data();
            tg.colorHeldCount = &colorHeldCount;
            tg.heldColor = heldColor;
            float ceiling = startCeiling;
            pq.ceiling = k ? &ceiling : nullptr;
            rkdraw::setPointTables(2);
            rkdraw::setPointsStraight(straights[k]);
            const unsigned long before = rkdraw::pointStraightGroups();
            rkdraw::drawPointQuads(tg, st, 0.05f, pq, lanes[k]);
            rkdraw::setPointTables(1);
            rkdraw::setPointsStraight(true);
            if (k == 1) straight += rkdraw::pointStraightGroups() - before;
            rkdraw::writeHeldDepths(tg);
            rkdraw::writeHeldColors(tg);
            ceilings[k] = ceiling;
        }
        pq.ceiling = nullptr;
        for (int k = 1; k < 3; ++k) ASSERT_EQ(firstDifference(out[0], out[k]), "") << "seed " << seed << ", way " << k;
        ASSERT_EQ(std::memcmp(&ceilings[1], &ceilings[2], 4), 0) << "ceiling, seed " << seed;
    }
    // Where the processor has the instructions, groups were drawn straight.
    if (wide) {
        EXPECT_GT(straight, 0u);
    }
}

}  // namespace
