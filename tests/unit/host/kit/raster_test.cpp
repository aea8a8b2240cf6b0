// A new raster holds zeros, whatever its kind or size, also where a freed
// raster's memory serves again.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kit/engine_internal.h"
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

// Pages made resident ahead of a write keep every byte they had, the ends
// of a block that does not begin or end on a page included; a block inside
// one page is left alone.
TEST(KitRaster, PagesMadeAheadKeepTheirBytes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE)), pages = 8, bytes = pages * page;
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* p = static_cast<unsigned char*>(map);
    std::memset(p, 0x5A, 20);
    std::memset(p + 3 * page + 7, 0xC3, 100);
    std::vector<unsigned char> before(p, p + bytes);

    EXPECT_FALSE(rkinternal::populatePages(p + 30, 100));
    const bool made = rkinternal::populatePages(p + 10, bytes - 20);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), p));
    if (made) {
        unsigned char resident[pages];
        ASSERT_EQ(mincore(p, bytes, resident), 0);
        for (size_t k = 1; k + 1 < pages; ++k) EXPECT_TRUE(resident[k] & 1) << "page " << k;
    }
    munmap(map, bytes);
}

}  // namespace
