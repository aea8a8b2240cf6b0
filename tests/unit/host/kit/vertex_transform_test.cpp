// The vertex transform two rows per register, and two points at a time,
// against one row at a time: every clip coordinate and depth bit equal.
#include "kit/engine_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

TEST(VertexTransform, PackedRowsGiveTheBitsOfThePlainOnes) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> entry(-3.0, 3.0);
    std::uniform_real_distribution<float> coord(-2000.0f, 2000.0f);
    for (int m = 0; m < 200; ++m) {
        rkinternal::VertexTransform t;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                // Screen-style projections (powers of two, thirds) and arbitrary ones.
                const double v = m % 2 ? entry(rng) : double(int(rng() % 9) - 4) / (rng() % 2 ? 3.0 : 240.0);
                t.clip[r][c] = t.cols[c][r] = v;
            }
        for (double& e : t.eye) e = entry(rng);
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

}  // namespace
