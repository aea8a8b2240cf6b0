// Pixel buffers carved from shared blocks: generated runs of allocations and
// releases, checked against a plain record of what is live.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kit/pixel_blocks.h"

namespace {

using rkinternal::PixelBlocks;

struct Live {
    uint8_t* p;
    size_t bytes;
    uint8_t mark;
};

bool allAre(const uint8_t* p, size_t bytes, uint8_t value) {
    return std::all_of(p, p + bytes, [value](uint8_t b) { return b == value; });
}

// Sizes from a byte to past two blocks, most of them a few units.
size_t drawSize(std::mt19937& random) {
    switch (random() % 6) {
        case 0: return 1 + random() % PixelBlocks::kUnit;
        case 1: return PixelBlocks::kUnit * (1 + random() % 4);
        case 2: return PixelBlocks::kBlock - random() % 3;
        case 3: return PixelBlocks::kBlock + 1 + random() % (PixelBlocks::kBlock * 2);
        default: return 1 + random() % (PixelBlocks::kBlock / 2);
    }
}

// Every buffer comes on a unit's edge, holds zeros when asked (on units
// used before too), overlaps no live buffer (each keeps the byte written
// over it), and when all are back no unit is handed out and at most the
// one empty block kept is mapped.
TEST(PixelBlocks, GeneratedRunsKeepBuffersApartAndZerosWhereAsked) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        PixelBlocks blocks;
        std::vector<Live> live;
        uint8_t mark = 0;
        for (int step = 0; step < 160; ++step) {
            if (live.empty() || random() % 5 < 3) {
                const size_t bytes = drawSize(random);
                const bool zero = random() % 2 == 0;
                auto* p = static_cast<uint8_t*>(blocks.allocate(bytes, zero));
                ASSERT_NE(p, nullptr) << "seed " << seed << " step " << step;
                EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % PixelBlocks::kUnit, 0u);
                if (zero) {
                    ASSERT_TRUE(allAre(p, bytes, 0)) << "seed " << seed << " step " << step << " bytes " << bytes;
                }
                mark = uint8_t(mark % 250 + 1);
                std::memset(p, mark, bytes);
                live.push_back({p, bytes, mark});
            } else {
                const size_t k = random() % live.size();
                ASSERT_TRUE(allAre(live[k].p, live[k].bytes, live[k].mark)) << "seed " << seed << " step " << step;
                EXPECT_TRUE(blocks.release(live[k].p));
                live.erase(live.begin() + std::ptrdiff_t(k));
            }
        }
        for (const Live& l : live) {
            ASSERT_TRUE(allAre(l.p, l.bytes, l.mark)) << "seed " << seed;
            EXPECT_TRUE(blocks.release(l.p));
        }
        const PixelBlocks::Counts c = blocks.counts();
        EXPECT_EQ(c.units, 0u) << "seed " << seed;
        EXPECT_EQ(c.large, 0u) << "seed " << seed;
        EXPECT_LE(c.blocks, 1u) << "seed " << seed;
    }
}

// Buffers pack into a block before another is mapped, and a buffer given
// back leaves room the next one takes.
TEST(PixelBlocks, BuffersShareBlocksAndReuseRoom) {
    PixelBlocks blocks;
    const size_t quarter = PixelBlocks::kBlock / 4;
    void* a[4];
    for (void*& p : a) ASSERT_NE(p = blocks.allocate(quarter, true), nullptr);
    EXPECT_EQ(blocks.counts().blocks, 1u);
    EXPECT_EQ(blocks.counts().units, 32u);
    EXPECT_TRUE(blocks.release(a[1]));
    void* again = blocks.allocate(quarter - 5, true);
    EXPECT_EQ(again, a[1]);
    EXPECT_EQ(blocks.counts().blocks, 1u);
    void* next = blocks.allocate(1, false);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(blocks.counts().blocks, 2u);
    for (void* p : {a[0], again, a[2], a[3], next}) EXPECT_TRUE(blocks.release(p));
    EXPECT_EQ(blocks.counts().blocks, 1u);  // the empty one kept
}

TEST(PixelBlocks, RefusesSizesItCannotMapAndPointersNotItsOwn) {
    PixelBlocks blocks;
    int local = 0;
    EXPECT_FALSE(blocks.release(nullptr));
    EXPECT_FALSE(blocks.release(&local));
    EXPECT_EQ(blocks.allocate(0, true), nullptr);
    EXPECT_EQ(blocks.allocate(SIZE_MAX, true), nullptr);
    EXPECT_EQ(blocks.allocate(SIZE_MAX / 2 + 3, false), nullptr);
    void* p = blocks.allocate(PixelBlocks::kBlock * 3, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(blocks.counts().large, 1u);
    EXPECT_FALSE(blocks.release(static_cast<char*>(p) + 1));
    EXPECT_TRUE(blocks.release(p));
    EXPECT_EQ(blocks.counts().large, 0u);
}

// The kit's entry points take buffers of every size back, from wherever
// they came, and give zeros when asked.
TEST(PixelBlocks, KitBuffersOfEverySizeComeAndGo) {
    for (size_t bytes : {size_t(1), size_t(4096), size_t(255) << 10, size_t(256) << 10, size_t(557056),
                         PixelBlocks::kBlock + 7}) {
        auto* p = static_cast<uint8_t*>(rkinternal::pixelsAlloc(bytes, true));
        ASSERT_NE(p, nullptr) << bytes;
        EXPECT_TRUE(allAre(p, bytes, 0)) << bytes;
        std::memset(p, 0xAB, bytes);
        rkinternal::pixelsFree(p);
        auto* q = static_cast<uint8_t*>(rkinternal::pixelsAlloc(bytes, true));
        ASSERT_NE(q, nullptr) << bytes;
        EXPECT_TRUE(allAre(q, bytes, 0)) << bytes;
        rkinternal::pixelsFree(q);
    }
    rkinternal::pixelsFree(nullptr);
}

}  // namespace
