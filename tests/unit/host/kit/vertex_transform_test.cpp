// The vertex transform two rows per register, two points at a time, and
// four or eight points at a time over a batch, against one row at a time:
// every clip coordinate and depth bit equal.
#include "kit/engine_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Screen-style projections (powers of two, thirds) for even m, arbitrary
// ones for odd m. For m % 8 == 7 the x and constant columns cancel at x = 1
// and leave only the y and z terms: a sum taken in another order differs.
rkinternal::VertexTransform randomTransform(std::mt19937& rng, int m) {
    std::uniform_real_distribution<double> entry(-3.0, 3.0);
    rkinternal::VertexTransform t;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 4; ++c) {
            double v = m % 2 ? entry(rng) : double(int(rng() % 9) - 4) / (rng() % 2 ? 3.0 : 240.0);
            if (m % 8 == 7 && (c == 0 || c == 3)) v = (c == 0 ? 1 : -1) * 0x1p60 * (r + 1);
            if (r == 4) {
                t.eye[c] = v;
            } else {
                t.clip[r][c] = t.cols[c][r] = v;
            }
        }
    return t;
}

TEST(VertexTransform, PackedRowsGiveTheBitsOfThePlainOnes) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coord(-2000.0f, 2000.0f);
    for (int m = 0; m < 200; ++m) {
        const rkinternal::VertexTransform t = randomTransform(rng, m);
        for (int k = 0; k < 50; ++k) {
            const float x = k % 5 == 0 ? float(int(coord(rng))) : coord(rng), y = coord(rng),
                        z = k % 3 ? 0.0f : coord(rng) / 100.0f;
            rkdraw::Vertex plain{}, fast{};
            t.applyPlain(x, y, z, plain);
            t.apply(x, y, z, fast);
            ASSERT_EQ(std::memcmp(&plain, &fast, sizeof plain), 0) << "matrix " << m << " point " << k;
            // Two at a time, this point in either lane beside another.
            const float p[3] = {x, y, z}, other[3] = {coord(rng), coord(rng), k % 2 ? 0.0f : coord(rng)};
            rkdraw::Vertex otherPlain{}, lane[4] = {};
            t.applyPlain(other[0], other[1], other[2], otherPlain);
            const rkinternal::PairTransform pairs(t);
            pairs.apply(p, other, lane[0], lane[1]);
            pairs.apply(other, p, lane[2], lane[3]);
            for (int l = 0; l < 4; ++l)
                ASSERT_EQ(std::memcmp(l == 0 || l == 3 ? &plain : &otherPlain, &lane[l], 20), 0)
                    << "matrix " << m << " point " << k << " lane " << l;
        }
    }
}

// Batches of every length up to 19 (two steps of eight and every tail), at
// most 2, 4 and 8 points at a time (where the processor has the width):
// positions and depth as one row at a time gives them, attributes copied.
TEST(VertexTransform, BatchesGiveTheBitsOfThePlainRows) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coord(-2000.0f, 2000.0f);
    for (int m = 0; m < 100; ++m) {
        const rkinternal::VertexTransform t = randomTransform(rng, m);
        for (int count = 1; count <= 19; ++count) {
            std::vector<RkIm3DVertex> in(static_cast<size_t>(count));
            for (RkIm3DVertex& p : in) {
                p.x = m % 8 == 7 && rng() % 2 ? 1.0f : m % 4 == 0 ? float(int(coord(rng))) : coord(rng);
                p.y = coord(rng);
                p.z = rng() % 3 ? 0.0f : coord(rng) / 100.0f;
                p.u = coord(rng);
                p.v = coord(rng);
                p.color = uint32_t(rng());
            }
            for (int lanes : {2, 4, 8}) {
                std::vector<rkdraw::Vertex> out(static_cast<size_t>(count));
                rkinternal::transformIm3D(t, in.data(), count, out.data(), lanes);
                for (int i = 0; i < count; ++i) {
                    rkdraw::Vertex plain{};
                    t.applyPlain(in[size_t(i)].x, in[size_t(i)].y, in[size_t(i)].z, plain);
                    plain.u = in[size_t(i)].u;
                    plain.v = in[size_t(i)].v;
                    plain.color = in[size_t(i)].color;
                    ASSERT_EQ(std::memcmp(&plain, &out[size_t(i)], sizeof plain), 0)
                        << "matrix " << m << " count " << count << " point " << i << " lanes " << lanes;
                }
            }
        }
    }
}

// The transform made two columns per register against one entry at a time,
// with cameras and world matrices whose terms cancel among the others.
TEST(VertexTransform, MadeTwoColumnsAtATimeGivesThePlainBits) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> entry(-3.0f, 3.0f);
    auto value = [&](int m) {
        switch (rng() % 6) {
            case 0: return 0x1p40f * (rng() % 2 ? 1.0f : -1.0f);
            case 1: return m % 2 ? -0.0f : 1.0f;
            default: return entry(rng);
        }
    };
    for (int m = 0; m < 500; ++m) {
        rkinternal::CameraUpdate u;
        for (float& f : u.view.m) f = value(m);
        for (float& f : u.projection.m) f = value(m);
        RkMatrix world{};
        for (RkV3d* v : {&world.right, &world.up, &world.at, &world.pos}) *v = RkV3d{value(m), value(m), value(m)};
        const RkMatrix* w = m % 5 == 0 ? nullptr : &world;
        const rkinternal::VertexTransform a = rkinternal::makeTransform(u, w), b = rkinternal::makeTransformPlain(u, w);
        ASSERT_EQ(std::memcmp(a.clip, b.clip, sizeof a.clip), 0) << m;
        ASSERT_EQ(std::memcmp(a.cols, b.cols, sizeof a.cols), 0) << m;
        ASSERT_EQ(std::memcmp(a.eye, b.eye, sizeof a.eye), 0) << m;
    }
}

// A world matrix that differs from the last only in its position has that
// column alone made: along sequences of such moves, of other entries
// changed with or without the position, of cameras changed and of no world
// matrix, every transform is the plain one, with keeping on and off.
TEST(VertexTransform, KeptColumnsGiveThePlainBits) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> entry(-3.0f, 3.0f);
    auto value = [&] {
        switch (rng() % 8) {
            case 0: return 0x1p40f * (rng() % 2 ? 1.0f : -1.0f);
            case 1: return rng() % 2 ? -0.0f : 1.0f;
            case 2: return float(int(rng() % 961) - 480);
            default: return entry(rng);
        }
    };
    for (bool keep : {true, false, true}) {
        rkinternal::setKeptTransforms(keep);
        rkinternal::CameraUpdate u;
        RkMatrix world{};
        for (int step = 0; step < 3000; ++step) {
            const unsigned what = rng() % 20;
            if (step == 0 || what == 0) {
                for (float& f : u.view.m) f = value();
                for (float& f : u.projection.m) f = value();
            }
            if (step == 0 || what == 1 || what == 2) {
                RkV3d* rows[3] = {&world.right, &world.up, &world.at};
                RkV3d& row = *rows[rng() % 3];
                (rng() % 3 == 0 ? row.x : rng() % 2 ? row.y : row.z) = value();
            }
            if (what != 2) world.pos = RkV3d{value(), value(), rng() % 4 ? 0.0f : value()};
            const RkMatrix* w = what == 3 ? nullptr : &world;
            const rkinternal::VertexTransform a = rkinternal::makeTransform(u, w),
                                              b = rkinternal::makeTransformPlain(u, w);
            ASSERT_EQ(std::memcmp(a.clip, b.clip, sizeof a.clip), 0) << step;
            ASSERT_EQ(std::memcmp(a.cols, b.cols, sizeof a.cols), 0) << step;
            ASSERT_EQ(std::memcmp(a.eye, b.eye, sizeof a.eye), 0) << step;
        }
    }
}

}  // namespace
