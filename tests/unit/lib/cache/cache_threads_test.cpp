// Cache objects made on several threads at once (the loader's and the
// engine's) each get a serial number of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "lib/cache/CacheObject.h"

namespace {

TEST(CacheObjectSerials, ThreadsNeverGetTheSameOne)
{
    constexpr int kThreads = 4;
    constexpr int kObjects = 2000;
    std::vector<std::vector<std::uint64_t>> serials(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&serials, t] {
            for (int i = 0; i < kObjects; ++i) {
                vantor::CacheObject* object = vantor::CacheObject::create("data/x.png");
                serials[t].push_back(object->getSerial());
                delete object;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<std::uint64_t> all;
    for (const auto& mine : serials) {
        all.insert(mine.begin(), mine.end());
    }
    EXPECT_EQ(all.size(), size_t(kThreads * kObjects));
    EXPECT_EQ(all.count(0), 0u);
}

}  // namespace
