/*
 * Tests a mixed set of system calls on the host: the GPI and GPO words, the clock, the FPU control
 * word, module loading, volatile memory and process exit. The tests call them directly and use
 * psp::control to shift the clock, inject errors and events, or read back state. Helper threads
 * show that a blocking lock waits, and the exit tests run in child processes because the calls
 * under test end the process.
 */
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "psp_host.h"
#include "psp_test_env.h"

namespace {

using PspMisc = PspTest;

TEST_F(PspMisc, SwitchWordIsReadAtEveryCall) {
    struct Case {
        const char* env;
        SceUInt expected;
    } cases[] = {{"0", 0}, {"0x40", 0x40}, {"0xC0", 0xC0}, {"49", 49}, {"junk", 0x40}};
    // Text that is no number gives the same 0x40 as an unset variable; "49" is read as decimal and
    // the 0x forms as hex.
    for (auto& c : cases) {
        setenv("VANTOR_GPI", c.env, 1);
        EXPECT_EQ(sceKernelGetGPI(), c.expected) << c.env;
    }
    unsetenv("VANTOR_GPI");
    EXPECT_EQ(sceKernelGetGPI(), 0x40u);
    setenv("VANTOR_GPI", "0", 1);
    sceKernelSetGPO(0x31);
    EXPECT_EQ(psp::control::gpo(), 0x31u);
}

TEST_F(PspMisc, MicrosecondClockWrapsWithTheOffset) {
    SceUInt32 a = sceKernelLibcClock();
    usleep(2000);
    SceUInt32 b = sceKernelLibcClock();
    EXPECT_GE(b - a, 2000u);
    EXPECT_LT(b - a, 1000000u);
    // Put the wrap 300 µs ahead: the unsigned difference still measures time.
    psp::control::setClockOffset(0u - 300u - sceKernelGetSystemTimeLow());
    // With the offset set, the clock stands near 2^32 - 300 = 0xFFFFFED4. After 2000 µs it reads
    // about 1700, and 1700 - 0xFFFFFED4 in 32-bit arithmetic is 2000 again.
    SceUInt32 before = sceKernelLibcClock();
    EXPECT_GT(before, 0xFFFF0000u);
    usleep(2000);
    SceUInt32 after = sceKernelLibcClock();
    EXPECT_LT(after, before);
    EXPECT_GE(after - before, 2000u);
}

TEST_F(PspMisc, FpuControlWordIsStored) {
    EXPECT_EQ(sceFpuGetFCR31(), 0xF80u);
    sceFpuSetFCR31(0xF80u & ~0xF80u);
    EXPECT_EQ(sceFpuGetFCR31(), 0u);
}

TEST_F(PspMisc, ModulesLoadOnceAndCostFreeMemory) {
    SceSize total = sceKernelTotalFreeMemSize();
    SceSize largest = sceKernelMaxFreeMemSize();
    EXPECT_LT(largest, total);
    EXPECT_EQ(sceUtilityLoadModule(SCE_UTILITY_MODULE_AV_AVCODEC), 0);
    EXPECT_EQ(sceUtilityLoadModule(SCE_UTILITY_MODULE_AV_AVCODEC), SCE_UTILITY_ERROR_MODULE_LOADED);
    SceSize afterOne = sceKernelTotalFreeMemSize();
    EXPECT_LT(afterOne, total);
    EXPECT_EQ(sceUtilityLoadModule(SCE_UTILITY_MODULE_AV_SASCORE), 0);
    // Both modules must cost the same: the first drop in free memory equals the second.
    EXPECT_EQ(total - afterOne, afterOne - sceKernelTotalFreeMemSize());
    EXPECT_EQ(psp::control::loadedModules(), (std::vector<int>{0x300, 0x301}));
    // The filter is the module id as hex text. The failed load must leave nothing behind, so
    // unloading 0x302 reports that it is not loaded.
    psp::control::inject("sceUtilityLoadModule", SCE_KERNEL_ERROR_NO_MEMORY, 1, "0x302");
    EXPECT_EQ(sceUtilityLoadModule(0x302), SCE_KERNEL_ERROR_NO_MEMORY);
    EXPECT_EQ(sceUtilityUnloadModule(0x302), SCE_UTILITY_ERROR_MODULE_NOT_LOADED);
    EXPECT_EQ(sceUtilityLoadModule(0x999), SCE_UTILITY_ERROR_MODULE_BAD_ID);
    EXPECT_EQ(sceUtilityUnloadModule(0x300), 0);
    EXPECT_EQ(sceUtilityUnloadModule(0x301), 0);
    EXPECT_EQ(sceKernelTotalFreeMemSize(), total);
}

TEST_F(PspMisc, VolatileMemoryIsLentToOneHolder) {
    void* p = nullptr;
    int size = 0;
    ASSERT_EQ(sceKernelVolatileMemTryLock(0, &p, &size), 0);
    EXPECT_EQ(size, 4 << 20);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
    // Touching the last byte shows that the block really reaches to the end of its 4 MiB.
    static_cast<char*>(p)[size - 1] = 1;
    EXPECT_EQ(sceKernelVolatileMemTryLock(0, &p, &size), SCE_KERNEL_ERROR_BUSY);
    std::atomic<bool> got{false};
    std::thread t([&] {
        void* q;
        int s;
        got = sceKernelVolatileMemLock(0, &q, &s) == 0;
    });
    usleep(10000);
    EXPECT_FALSE(got.load());
    EXPECT_EQ(sceKernelVolatileMemUnlock(0), 0);
    t.join();
    EXPECT_TRUE(got.load());
    // The lock was taken by t, which has ended, and this thread releases it: the right to unlock
    // is not tied to the locking thread.
    EXPECT_EQ(sceKernelVolatileMemUnlock(0), 0);
    EXPECT_EQ(sceKernelVolatileMemUnlock(0), SCE_KERNEL_ERROR_ILLEGAL_PERM);
}

TEST_F(PspMisc, VolatileMemoryIsNotLentWhileSuspended) {
    // The suspend must have been handled before the lock is tried, hence the wait on the injected
    // event.
    ASSERT_TRUE(psp::control::wait(psp::control::injectEvent("suspend")));
    void* p;
    int s;
    EXPECT_EQ(sceKernelVolatileMemTryLock(0, &p, &s), SCE_KERNEL_ERROR_BUSY);
    std::atomic<bool> got{false};
    std::thread t([&] { got = sceKernelVolatileMemLock(0, &p, &s) == 0; });
    usleep(10000);
    EXPECT_FALSE(got.load());
    ASSERT_TRUE(psp::control::wait(psp::control::injectEvent("resume")));
    t.join();
    EXPECT_TRUE(got.load());
    sceKernelVolatileMemUnlock(0);
}

void flushA() { fputs("flushed-a\n", stderr); }
void flushB() { fputs("flushed-b\n", stderr); }

TEST_F(PspMisc, ExitFlushesThenEndsWithTheLowByte) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 0x1FF & 0xFF = 0xFF becomes the exit code, and the stderr pattern fixes the order of the two
    // flush functions.
    EXPECT_EXIT(
        {
            pspHostRegisterExitFlush(flushA);
            pspHostRegisterExitFlush(flushB);
            sceKernelExitGameWithStatus(0x1FF);
        },
        ::testing::ExitedWithCode(0xFF), "flushed-a\nflushed-b\n");
    EXPECT_EXIT(sceKernelExitGame(), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(sceKernelExitGameWithStatus(-1), ::testing::ExitedWithCode(255), "");
}

TEST_F(PspMisc, ASecondExitSignalEndsTheProcess) {
    // A fresh process: the signal watcher of this one does not survive fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first signal must run the callback once, within about 2 s of 10 ms waits; the second
    // ends the process with 128 + 15 = 143. Code 3 marks a callback count other than 1, code 4 a
    // process that outlived the second signal.
    EXPECT_EXIT(
        {
            std::atomic<int> exits{0};
            SceUID cb = sceKernelCreateCallback("exit", [](int, int, void* p) {
                static_cast<std::atomic<int>*>(p)->fetch_add(1);
                return 0;
            }, &exits);
            sceKernelRegisterExitCallback(cb);
            raise(SIGINT);
            for (int i = 0; i < 200 && exits.load() == 0; ++i) sceKernelDelayThreadCB(10000);
            if (exits.load() != 1) _exit(3);
            raise(SIGTERM);
            sleep(5);
            _exit(4);
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "");
}

}  // namespace
