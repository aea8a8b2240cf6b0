// Call counting and fault injection while several threads make calls.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "psp/psp_internal.h"
#include "psp_test_env.h"

namespace {

using PspCalls = PspTest;

constexpr int kFault = 0x80001234;

// Threads call two functions while rules come and go: every call is
// counted, and each rule of one call is taken exactly once (by a caller, or
// by the calls made after them).
TEST_F(PspCalls, CountsAndRulesHoldWhileThreadsCall) {
    constexpr int kThreads = 4, kCalls = 20000, kRules = 300;
    std::atomic<int> faults{0}, others{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kCalls; ++i) {
                const int code = psp::host::enter("sceTestCallA", t % 2 ? "host0:/a" : "ms0:/b");
                if (code == kFault) ++faults;
                else if (code != 0) ++others;
                EXPECT_EQ(psp::host::enter("sceTestCallB"), 0);
            }
        });
    }
    go = true;
    for (int r = 0; r < kRules; ++r) {
        psp::control::inject("sceTestCallA", kFault, 1, r % 3 == 0 ? "host0:" : "");
        if (r % 50 == 0) {
            psp::control::slowDown("sceTestCallC", std::chrono::microseconds(1));
            psp::control::slowDown("sceTestCallC", std::chrono::microseconds(0));
        }
        std::this_thread::yield();
    }
    for (auto& c : callers) c.join();
    // Rules left: the path ones want a key under host0:.
    int left = 0;
    while (psp::host::enter("sceTestCallA", "host0:/z") == kFault) ++left;
    EXPECT_EQ(faults + left, kRules);
    EXPECT_EQ(others, 0);
    EXPECT_EQ(psp::control::callCount("sceTestCallA"), std::uint64_t(kThreads * kCalls + left + 1));
    EXPECT_EQ(psp::control::callCount("sceTestCallB"), std::uint64_t(kThreads * kCalls));
    EXPECT_EQ(psp::control::callCount("sceTestCallC"), 0u);
    psp::control::resetCallCounts();
    EXPECT_EQ(psp::control::callCount("sceTestCallA"), 0u);
    EXPECT_EQ(psp::host::enter("sceTestCallA"), 0);
    EXPECT_EQ(psp::control::callCount("sceTestCallA"), 1u);
}

// Calls are counted by name: one name at two addresses counts once, and an
// address that holds another name later counts under that name.
TEST_F(PspCalls, CountsGoByName) {
    char first[] = "sceTestNameOne";
    const char second[] = "sceTestNameOne";
    EXPECT_EQ(psp::host::enter(first), 0);
    EXPECT_EQ(psp::host::enter(second), 0);
    std::strcpy(first, "sceTestNameTwo");
    EXPECT_EQ(psp::host::enter(first), 0);
    psp::control::inject("sceTestNameTwo", kFault);
    EXPECT_EQ(psp::host::enter(second), 0);
    EXPECT_EQ(psp::host::enter(first), kFault);
    EXPECT_EQ(psp::host::enter(first), 0);
    EXPECT_EQ(psp::control::callCount("sceTestNameOne"), 3u);
    EXPECT_EQ(psp::control::callCount("sceTestNameTwo"), 3u);
}

}  // namespace
