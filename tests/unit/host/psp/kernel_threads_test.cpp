/*
 * Tests the kernel thread calls from creation to deletion by running small entry functions on real
 * pthreads. An entry function leaves what it saw in a global atomic or in its exit status, and the
 * test reads that after sceKernelWaitThreadEnd has returned. The tests also check which calls are
 * refused while a thread is dormant, running or deleted. The last ones use psp::control to read
 * thread records and to make a creation fail.
 */
#include <pthread.h>

#include <atomic>
#include <cstring>

#include "psp_test_env.h"

namespace {

using PspThreads = PspTest;

std::atomic<int> seenArg{0};
std::atomic<bool> release{false};

int returnsArg(SceSize len, void* argp) {
    int v = 0;
    // A block of any other size leaves v at 0, so a wrong length shows up as status 0.
    if (len == sizeof v) std::memcpy(&v, argp, sizeof v);
    seenArg = v;
    return v * 2;
}

// Keeps the thread running until the test sets release, checking about every 1000 µs. The flag
// must be set before a wait without a timeout, or that wait never ends.
int waitsForRelease(SceSize, void*) {
    while (!release) sceKernelDelayThread(1000);
    return 7;
}

int exitsEarly(SceSize, void*) {
    sceKernelExitThread(42);
    return 0;  // never reached
}

std::atomic<size_t> stackSeen{0};
// Asks the running thread for its real stack size, which may be larger than the size requested at
// creation.
int measuresStack(SceSize, void*) {
    pthread_attr_t a;
    pthread_getattr_np(pthread_self(), &a);
    size_t s = 0;
    pthread_attr_getstacksize(&a, &s);
    pthread_attr_destroy(&a);
    stackSeen = s;
    return 0;
}

TEST_F(PspThreads, StartCopiesTheArgumentBlockAndReportsTheExitStatus) {
    SceUID id = sceKernelCreateThread("worker", returnsArg, 0x20, 0x1000, 0, nullptr);
    ASSERT_GT(id, 0);
    EXPECT_EQ(sceKernelGetThreadExitStatus(id), SCE_KERNEL_ERROR_DORMANT);
    {
        int local = 21;  // goes out of scope before the thread reads it
        ASSERT_EQ(sceKernelStartThread(id, sizeof local, &local), 0);
        // Had the start call kept only the pointer, the thread could read this 0 and end with 0.
        // With the copy it sees 21 and returns 21 * 2 = 42.
        local = 0;
    }
    SceUInt timeout = 2000000;
    EXPECT_EQ(sceKernelWaitThreadEnd(id, &timeout), 42);
    EXPECT_EQ(seenArg.load(), 21);
    EXPECT_EQ(sceKernelGetThreadExitStatus(id), 42);
    EXPECT_EQ(sceKernelDeleteThread(id), 0);
    EXPECT_EQ(sceKernelGetThreadExitStatus(id), SCE_KERNEL_ERROR_UNKNOWN_THID);
}

TEST_F(PspThreads, WaitTimesOutAndARunningThreadCannotBeDeleted) {
    // The flag is global, so a repeated run in the same process would find it still true.
    release = false;
    SceUID id = sceKernelCreateThread("sleeper", waitsForRelease, 0x20, 0x1000, 0, nullptr);
    ASSERT_EQ(sceKernelStartThread(id, 0, nullptr), 0);
    SceUInt timeout = 20000;
    EXPECT_EQ(sceKernelWaitThreadEnd(id, &timeout), SCE_KERNEL_ERROR_WAIT_TIMEOUT);
    // The wait writes the time left back, here 0 of the 20000 µs.
    EXPECT_EQ(timeout, 0u);
    EXPECT_EQ(sceKernelGetThreadExitStatus(id), SCE_KERNEL_ERROR_NOT_DORMANT);
    EXPECT_EQ(sceKernelDeleteThread(id), SCE_KERNEL_ERROR_NOT_DORMANT);
    EXPECT_EQ(sceKernelStartThread(id, 0, nullptr), SCE_KERNEL_ERROR_NOT_DORMANT);
    release = true;
    EXPECT_EQ(sceKernelWaitThreadEnd(id, nullptr), 7);
    EXPECT_EQ(sceKernelDeleteThread(id), 0);
}

TEST_F(PspThreads, ExitThreadEndsWithItsStatus) {
    SceUID id = sceKernelCreateThread("quitter", exitsEarly, 0x20, 0x1000, 0, nullptr);
    ASSERT_EQ(sceKernelStartThread(id, 0, nullptr), 0);
    EXPECT_EQ(sceKernelWaitThreadEnd(id, nullptr), 42);
    EXPECT_EQ(sceKernelGetThreadExitStatus(id), 42);
}

TEST_F(PspThreads, CreationChecksItsArguments) {
    // Each row spoils one argument and keeps the others valid, so the expected code points at that
    // argument.
    struct Case {
        const char* name;
        SceKernelThreadEntry entry;
        int prio;
        int stack;
        int expected;
    } cases[] = {
        {"t", nullptr, 0x20, 0x1000, SCE_KERNEL_ERROR_ILLEGAL_ENTRY},
        {"t", returnsArg, 0, 0x1000, SCE_KERNEL_ERROR_ILLEGAL_PRIORITY},
        {"t", returnsArg, 200, 0x1000, SCE_KERNEL_ERROR_ILLEGAL_PRIORITY},
        {"t", returnsArg, 0x20, 16, SCE_KERNEL_ERROR_ILLEGAL_STACK_SIZE},
        {nullptr, returnsArg, 0x20, 0x1000, SCE_KERNEL_ERROR_ILLEGAL_ADDR},
    };
    for (auto& c : cases) EXPECT_EQ(sceKernelCreateThread(c.name, c.entry, c.prio, c.stack, 0, nullptr), c.expected);
    EXPECT_EQ(sceKernelStartThread(0, 0, nullptr), SCE_KERNEL_ERROR_ILLEGAL_THID);
    EXPECT_EQ(sceKernelStartThread(0x7fffff, 0, nullptr), SCE_KERNEL_ERROR_UNKNOWN_THID);
    EXPECT_EQ(sceKernelWaitThreadEnd(0x7fffff, nullptr), SCE_KERNEL_ERROR_UNKNOWN_THID);
}

TEST_F(PspThreads, RecordsNamePriorityAndGivesStacksAFloor) {
    // The 4096 bytes of 0x1000 must grow to at least 1 MiB, and the 98304 of 0x18000 to at least
    // 16 MiB.
    struct Case {
        const char* name;
        int requested;
        size_t atLeast;
    } cases[] = {{"small", 0x1000, 1u << 20}, {"vantor", 0x18000, 16u << 20}};
    for (auto& c : cases) {
        SceUID id = sceKernelCreateThread(c.name, measuresStack, 0x6f, c.requested, 0x4000, nullptr);
        ASSERT_GT(id, 0);
        ASSERT_EQ(sceKernelStartThread(id, 0, nullptr), 0);
        ASSERT_EQ(sceKernelWaitThreadEnd(id, nullptr), 0);
        EXPECT_GE(stackSeen.load(), c.atLeast) << c.name;
        auto rec = psp::control::thread(c.name);
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->priority, 0x6f);
        EXPECT_EQ(rec->attr, 0x4000u);
        EXPECT_EQ(rec->requestedStack, c.requested);
        EXPECT_EQ(rec->state, psp::control::ThreadRecord::State::Ended);
        EXPECT_EQ(sceKernelChangeThreadPriority(id, 0x3f), 0);
        EXPECT_EQ(psp::control::thread(c.name)->priority, 0x3f);
        sceKernelDeleteThread(id);
    }
}

TEST_F(PspThreads, InjectedCreationFailureMatchesTheName) {
    // Fails one call, and only for this thread name, so creating "other" neither fails nor uses up
    // the injection.
    psp::control::inject("sceKernelCreateThread", SCE_KERNEL_ERROR_NO_MEMORY, 1, "vantor");
    EXPECT_GT(sceKernelCreateThread("other", returnsArg, 0x20, 0x1000, 0, nullptr), 0);
    EXPECT_EQ(sceKernelCreateThread("vantor", returnsArg, 0x6f, 0x18000, 0, nullptr), SCE_KERNEL_ERROR_NO_MEMORY);
    EXPECT_GT(sceKernelCreateThread("vantor", returnsArg, 0x6f, 0x18000, 0, nullptr), 0);  // only once
    // The failed call counts too: one for "other" and two for "vantor".
    EXPECT_EQ(psp::control::callCount("sceKernelCreateThread"), 3u);
}

}  // namespace
