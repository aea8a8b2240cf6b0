// Pixel buffers allocated and given back on several threads at once: no
// buffer is handed to two of them, and each keeps what its thread wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "kit/pixel_blocks.h"

namespace {

using rkinternal::PixelBlocks;

// Four threads share one allocator, and each fills its buffers with a byte of its own, 0x30 to
// 0x33. A buffer in use by two threads shows up as a foreign byte when its owner checks it just
// before giving it back. Threads only count faults in an atomic; the assertions run after the
// joins, when each thread has released what it still held.
TEST(PixelBlocksThreads, ThreadsNeverShareABuffer) {
    PixelBlocks blocks;
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back([&blocks, &faults, t] {
            std::mt19937 random(t + 1);
            std::vector<std::pair<uint8_t*, size_t>> mine;
            const auto mark = uint8_t(0x30 + t);
            for (int step = 0; step < 200; ++step) {
                // About two steps in three allocate, so the list tends to grow. An empty list also
                // forces an allocation, which keeps the modulo by mine.size() below from dividing
                // by zero.
                if (mine.empty() || random() % 3 != 0) {
                    const size_t bytes = 1 + random() % (PixelBlocks::kBlock / 3);
                    auto* p = static_cast<uint8_t*>(blocks.allocate(bytes, step % 2 == 0));
                    if (!p) {
                        ++faults;
                        continue;
                    }
                    std::memset(p, mark, bytes);
                    mine.emplace_back(p, bytes);
                } else {
                    const size_t k = random() % mine.size();
                    auto [p, bytes] = mine[k];
                    if (!std::all_of(p, p + bytes, [mark](uint8_t b) { return b == mark; })) ++faults;
                    if (!blocks.release(p)) ++faults;
                    mine.erase(mine.begin() + std::ptrdiff_t(k));
                }
            }
            for (auto [p, bytes] : mine) {
                if (!std::all_of(p, p + bytes, [mark](uint8_t b) { return b == mark; })) ++faults;
                if (!blocks.release(p)) ++faults;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(blocks.counts().units, 0u);
    EXPECT_LE(blocks.counts().blocks, 1u);
}

}  // namespace
