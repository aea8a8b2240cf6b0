// A new raster holds zeros, whatever its kind or size, also where a freed
// raster's memory serves again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "rk/rk.h"

namespace {

TEST(KitRaster, NewRastersHoldZeros) {
    struct Kind {
        int width, height, depth, type;
    };
    const Kind kinds[] = {
        {16, 16, 32, rkRASTERTYPETEXTURE}, {16, 16, 8, rkRASTERTYPETEXTURE}, {480, 272, 32, rkRASTERTYPECAMERA},
        {480, 272, 32, rkRASTERTYPEZBUFFER}, {3, 5, 32, rkRASTERTYPENORMAL},
    };
    for (const Kind& k : kinds) {
        // Twice: the second raster may get the first one's memory back.
        for (int round = 0; round < 2; ++round) {
            RkRaster* r = RkRasterCreate(k.width, k.height, k.depth, k.type);
            ASSERT_NE(r, nullptr);
            RkUInt8* pixels = RkRasterGetPixels(r);
            ASSERT_NE(pixels, nullptr);
            const size_t bytes = size_t(RkRasterGetStride(r)) * size_t(k.height);
            EXPECT_TRUE(std::all_of(pixels, pixels + bytes, [](RkUInt8 b) { return b == 0; }))
                << k.width << "x" << k.height << " type " << k.type << " round " << round;
            std::memset(pixels, 0xA5, bytes);
            RkRasterDestroy(r);
        }
    }
}

}  // namespace
