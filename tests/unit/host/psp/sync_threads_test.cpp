/*
 * Exercises the kernel's mutexes, semaphores, event flags and message boxes from real host
 * threads, checking both result codes and who gets woken. Helper threads publish their results
 * through atomics, and the main thread polls these with eventually() or reads them after a join.
 * Where a test depends on a thread being blocked, it either asks the kernel object for its waiter
 * count or sleeps briefly. Long waits carry a timeout where a missed wake-up would otherwise hang
 * the run.
 */
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "psp_test_env.h"

namespace {

using PspSync = PspTest;

// Attribute 0x300 lets the owner lock again, which attribute 0 refuses in
// PlainMutexRefusesRecursion. After the two locks below, it takes two unlocks by this thread
// before another thread can get in.
TEST_F(PspSync, RecursiveMutexIsOwnedAcrossThreads) {
    SceUID m = sceKernelCreateMutex("TN cache mutex", 0x300, 0, nullptr);
    ASSERT_GT(m, 0);
    ASSERT_EQ(sceKernelTryLockMutex(m, 1), 0);
    ASSERT_EQ(sceKernelLockMutex(m, 1, nullptr), 0);  // again, recursively
    // Zero means "not reported yet". Both calls are expected to fail with nonzero codes, so the
    // polls below can wait for the value to change.
    std::atomic<int> tryResult{0}, unlockResult{0};
    std::atomic<bool> gotIt{false};
    std::thread other([&] {
        tryResult = sceKernelTryLockMutex(m, 1);
        // A thread that does not own the mutex cannot release it. The error must also leave the
        // owner's count at 2, or the later checks would see the lock handed over too early.
        unlockResult = sceKernelUnlockMutex(m, 1);
        // The timeout is in microseconds, so the thread gives up after two seconds and join()
        // cannot hang.
        SceUInt timeout = 2000000;
        gotIt = sceKernelLockMutex(m, 1, &timeout) == 0;
        sceKernelUnlockMutex(m, 1);
    });
    EXPECT_TRUE(eventually([&] { return tryResult.load() != 0; }));
    EXPECT_EQ(tryResult.load(), SCE_KERNEL_ERROR_MUTEX_LOCKED);
    EXPECT_TRUE(eventually([&] { return unlockResult.load() != 0; }));
    EXPECT_EQ(unlockResult.load(), SCE_KERNEL_ERROR_MUTEX_UNLOCKED);
    // Gives the other thread 10 ms to reach its blocking lock, so that a mutex wrongly granted
    // would show up in gotIt.
    usleep(10000);
    EXPECT_FALSE(gotIt.load());
    EXPECT_EQ(sceKernelUnlockMutex(m, 1), 0);
    EXPECT_FALSE(gotIt.load());  // still held once
    EXPECT_EQ(sceKernelUnlockMutex(m, 1), 0);
    other.join();
    EXPECT_TRUE(gotIt.load());
    EXPECT_EQ(sceKernelDeleteMutex(m), 0);
    // After deletion the id itself is refused, so the lock returns at once and does not block.
    EXPECT_EQ(sceKernelLockMutex(m, 1, nullptr), SCE_KERNEL_ERROR_UNKNOWN_MUTEXID);
}

// Signals of other objects leave a waiting thread asleep: it is woken once,
// by its own flag.
TEST_F(PspSync, AWaitWakesOnlyForItsOwnObject) {
    SceUID mine = sceKernelCreateEventFlag("mine", 0, 0, nullptr);
    SceUID other = sceKernelCreateEventFlag("other", 0x200, 0, nullptr);
    SceUID sema = sceKernelCreateSema("other sema", 0, 0, 1000, nullptr);
    std::atomic<bool> waiting{false};
    // Stays -1 until the waiter has measured itself; the check for at least 0 relies on that.
    std::atomic<long> switches{-1};
    std::thread waiter([&] {
        // RUSAGE_THREAD counts for the calling thread only, so both readings must be taken inside
        // the waiter. ru_nvcsw rises each time the thread gives up the processor to block.
        rusage before{}, after{};
        getrusage(RUSAGE_THREAD, &before);
        waiting = true;
        EXPECT_EQ(sceKernelWaitEventFlag(mine, 1, SCE_KERNEL_EW_OR, nullptr, nullptr), 0);
        getrusage(RUSAGE_THREAD, &after);
        switches = after.ru_nvcsw - before.ru_nvcsw;
    });
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    // Bit i % 8 includes bit 0, the one the waiter wants, but in the other flag. Clearing with 0
    // empties that flag, so the next set is a real change. The semaphore's limit of 1000 leaves
    // room for all 300 signals.
    for (int i = 0; i < 300; ++i) {
        sceKernelSetEventFlag(other, 1u << (i % 8));
        sceKernelClearEventFlag(other, 0);
        sceKernelSignalSema(sema, 1);
        // The pause lets a wrongly woken waiter fall asleep again, so each false wake-up counts as
        // a separate switch.
        usleep(200);
    }
    sceKernelSetEventFlag(mine, 1);
    waiter.join();
    EXPECT_GE(switches.load(), 0);
    // A waiter woken in each round would show about 300 switches. The limit of 30 tolerates a few
    // from ordinary lock contention.
    EXPECT_LT(switches.load(), 30);
    sceKernelDeleteEventFlag(mine);
    sceKernelDeleteEventFlag(other);
    sceKernelDeleteSema(sema);
}

TEST_F(PspSync, PlainMutexRefusesRecursion) {
    SceUID m = sceKernelCreateMutex("plain", 0, 0, nullptr);
    ASSERT_EQ(sceKernelLockMutex(m, 1, nullptr), 0);
    // The refused attempt must not raise the count: the single unlock below frees the mutex, and
    // the one after it finds nothing to release.
    EXPECT_EQ(sceKernelTryLockMutex(m, 1), SCE_KERNEL_ERROR_MUTEX_RECURSIVE);
    EXPECT_EQ(sceKernelUnlockMutex(m, 1), 0);
    EXPECT_EQ(sceKernelUnlockMutex(m, 1), SCE_KERNEL_ERROR_MUTEX_UNLOCKED);
    sceKernelDeleteMutex(m);
}

TEST_F(PspSync, SemaphoreCountsAndLimits) {
    SceUID s = sceKernelCreateSema("voices", 0, 1, 1, nullptr);
    ASSERT_GT(s, 0);
    // The count starts at its limit of 1, so a signal would make it 2. It is refused and the count
    // stays 1, which lets the next wait pass at once and leaves 0 for the poll.
    EXPECT_EQ(sceKernelSignalSema(s, 1), SCE_KERNEL_ERROR_SEMA_OVF);
    EXPECT_EQ(sceKernelWaitSema(s, 1, nullptr), 0);
    EXPECT_EQ(sceKernelPollSema(s, 1), SCE_KERNEL_ERROR_SEMA_ZERO);
    SceUInt timeout = 10000;
    EXPECT_EQ(sceKernelWaitSema(s, 1, &timeout), SCE_KERNEL_ERROR_WAIT_TIMEOUT);
    std::thread t([&] {
        usleep(5000);
        sceKernelSignalSema(s, 1);
    });
    // Set again because the previous wait received this variable by pointer and can have changed
    // it.
    timeout = 2000000;
    EXPECT_EQ(sceKernelWaitSema(s, 1, &timeout), 0);
    t.join();
    // An initial count of 2 above a limit of 1 is refused at creation.
    EXPECT_EQ(sceKernelCreateSema("bad", 0, 2, 1, nullptr), SCE_KERNEL_ERROR_ILLEGAL_COUNT);
    sceKernelDeleteSema(s);
}

TEST_F(PspSync, EventFlagRules) {
    SceUID e = sceKernelCreateEventFlag("TN.PowerResume", 0x200, 0, nullptr);
    ASSERT_GT(e, 0);
    SceUInt out = 0;
    EXPECT_EQ(sceKernelPollEventFlag(e, 1, 0, nullptr), SCE_KERNEL_ERROR_EVF_COND);
    ASSERT_EQ(sceKernelSetEventFlag(e, 0x7), 0);
    // Clear keeps the bits it is given: ~2 clears bit 2 only.
    ASSERT_EQ(sceKernelClearEventFlag(e, ~0x2u), 0);
    // The pattern is now 0x7 & ~0x2 = 0x5, so the bit of value 2 is gone.
    EXPECT_EQ(sceKernelPollEventFlag(e, 0x2, SCE_KERNEL_EW_OR, nullptr), SCE_KERNEL_ERROR_EVF_COND);
    // The rows run in order on one flag, each starting from the pattern the row before it left. A
    // failed poll changes nothing; CLEAR_PAT removes just the requested bits (0x5 becomes 0x1),
    // and CLEAR_ALL empties the flag.
    struct Case {
        SceUInt bits, mode;
        int result;
        SceUInt after;
    } cases[] = {
        {0x5, SCE_KERNEL_EW_AND, 0, 0x5},
        {0x7, SCE_KERNEL_EW_AND, SCE_KERNEL_ERROR_EVF_COND, 0x5},
        {0x6, SCE_KERNEL_EW_OR, 0, 0x5},
        {0x4, SCE_KERNEL_EW_AND | SCE_KERNEL_EW_CLEAR_PAT, 0, 0x1},
        {0x1, SCE_KERNEL_EW_OR | SCE_KERNEL_EW_CLEAR_ALL, 0, 0x0},
    };
    for (auto& c : cases) {
        EXPECT_EQ(sceKernelPollEventFlag(e, c.bits, c.mode, &out), c.result) << c.bits;
        SceKernelEventFlagInfo info{};
        info.size = sizeof info;
        ASSERT_EQ(sceKernelReferEventFlagStatus(e, &info), 0);
        EXPECT_EQ(info.currentPattern, c.after) << c.bits;
    }
    // Asking for no bits would hold trivially on any pattern, so it is refused as an illegal
    // pattern.
    EXPECT_EQ(sceKernelPollEventFlag(e, 0, 0, nullptr), SCE_KERNEL_ERROR_EVF_ILPAT);
    // The flag is empty here, so a legal mode would give EVF_COND. Getting the mode error shows
    // that the mode is checked before the condition.
    EXPECT_EQ(sceKernelPollEventFlag(e, 1, 0x30, nullptr), SCE_KERNEL_ERROR_ILLEGAL_MODE);
    sceKernelDeleteEventFlag(e);
}

TEST_F(PspSync, EventFlagWaitWakesOnSetAndTimesOut) {
    SceUID e = sceKernelCreateEventFlag("sync", 0x200, 0, nullptr);
    SceUInt timeout = 10000, out = 0;
    EXPECT_EQ(sceKernelWaitEventFlag(e, 2, SCE_KERNEL_EW_OR, &out, &timeout), SCE_KERNEL_ERROR_WAIT_TIMEOUT);
    std::thread t([&] {
        usleep(5000);
        sceKernelSetEventFlag(e, 2);
    });
    timeout = 2000000;
    // Either bit of 3 is enough in OR mode. The result is the flag's actual pattern, 2, and not
    // the requested mask.
    EXPECT_EQ(sceKernelWaitEventFlag(e, 3, SCE_KERNEL_EW_OR, &out, &timeout), 0);
    EXPECT_EQ(out, 2u);
    t.join();
    sceKernelDeleteEventFlag(e);
}

TEST_F(PspSync, DeletingAnObjectWakesItsWaitersWithAnError) {
    SceUID sema = sceKernelCreateSema("s", 0, 0, 1, nullptr);
    SceUID evf = sceKernelCreateEventFlag("e", 0x200, 0, nullptr);
    SceUID mbx = sceKernelCreateMbx("TN loader msgbox", 0x100, nullptr);
    // The start value 1 is neither success nor an error code, so a waiter that never stored its
    // result is noticed.
    std::atomic<int> results[3] = {1, 1, 1};
    std::thread waiters[] = {
        std::thread([&] { results[0] = sceKernelWaitSema(sema, 1, nullptr); }),
        std::thread([&] { results[1] = sceKernelWaitEventFlag(evf, 1, 0, nullptr, nullptr); }),
        std::thread([&] {
            void* msg = nullptr;
            results[2] = sceKernelReceiveMbx(mbx, &msg, nullptr);
        }),
    };
    // Deletion has to wait until each object reports one sleeping thread. A thread arriving later
    // would use a dead id and get a different error from WAIT_DELETE.
    ASSERT_TRUE(eventually([&] {
        SceKernelSemaInfo si{};
        si.size = sizeof si;
        SceKernelEventFlagInfo ei{};
        ei.size = sizeof ei;
        SceKernelMbxInfo mi{};
        mi.size = sizeof mi;
        return sceKernelReferSemaStatus(sema, &si) == 0 && si.numWaitThreads == 1 &&
               sceKernelReferEventFlagStatus(evf, &ei) == 0 && ei.numWaitThreads == 1 &&
               sceKernelReferMbxStatus(mbx, &mi) == 0 && mi.numWaitThreads == 1;
    }));
    EXPECT_EQ(sceKernelDeleteSema(sema), 0);
    EXPECT_EQ(sceKernelDeleteEventFlag(evf), 0);
    EXPECT_EQ(sceKernelDeleteMbx(mbx), 0);
    for (auto& w : waiters) w.join();
    for (auto& r : results) EXPECT_EQ(r.load(), SCE_KERNEL_ERROR_WAIT_DELETE);
}

TEST_F(PspSync, MessageBoxQueuesAndReportsWithinTheGivenSize) {
    SceUID b = sceKernelCreateMbx("box", 0x100, nullptr);
    // The box hands back the very addresses that were sent, so the packets must stay alive until
    // they are received.
    SceKernelMsgPacket m1{}, m2{};
    ASSERT_EQ(sceKernelSendMbx(b, &m1), 0);
    ASSERT_EQ(sceKernelSendMbx(b, &m2), 0);
    // The console's record is 52 bytes: the pointer at its end does not fit.
    SceKernelMbxInfo info;
    // The filler byte makes writes visible: whatever still holds 0xAB after the call was not
    // touched.
    std::memset(&info, 0xAB, sizeof info);
    info.size = 52;
    ASSERT_EQ(sceKernelReferMbxStatus(b, &info), 0);
    EXPECT_EQ(info.numMessages, 2);
    EXPECT_STREQ(info.name, "box");
    void* untouched;
    std::memset(&untouched, 0xAB, sizeof untouched);
    EXPECT_EQ(std::memcmp(&info.firstMessage, &untouched, sizeof untouched), 0);
    void* got = nullptr;
    EXPECT_EQ(sceKernelReceiveMbx(b, &got, nullptr), 0);
    // Messages come out in the order they were sent, whether by a blocking receive or by a poll.
    EXPECT_EQ(got, &m1);
    EXPECT_EQ(sceKernelPollMbx(b, &got), 0);
    EXPECT_EQ(got, &m2);
    EXPECT_EQ(sceKernelPollMbx(b, &got), SCE_KERNEL_ERROR_MBOX_NOMSG);
    sceKernelDeleteMbx(b);
}

}  // namespace
