/*
 * Checks the locks, the log and the singleton by letting threads meet on one object. A second
 * thread starts through std::async, the test sees that its future stays unfinished, then releases
 * the object and waits up to 5 seconds for it to finish. The lock tests also read the console,
 * since misuse and contention are reported there and correct use must stay silent. takeConsole
 * removes what it returns, so each check covers only the output since the last one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "console_env.h"
#include "psp/LockObject.h"
#include "psp/PspTarnelLog.h"
#include "psp/Singleton.h"
#include "pspcontrol/control.h"

namespace {

using namespace std::chrono_literals;
using vantor::Lock;
using vantor::LockObject;
using vantor::PspEventFlag;
using vantor::PspMutex;

class Locks : public testsupport::ConsoleTest {};

// True when the future is still unfinished after a short while.
template <class T>
bool stillBlocked(std::future<T>& f)
{
    // True means only that the thread had not finished within 50 ms; one that was slow to start
    // looks the same as one that is blocked.
    return f.wait_for(50ms) == std::future_status::timeout;
}

TEST_F(Locks, RecursiveMutexAcrossTwoThreads)
{
    // The flags create the kernel mutex at once and keep it quiet about contention.
    PspMutex mutex("test mutex", true, false);
    ASSERT_GT(mutex.getId(), 0);
    mutex.lock();
    mutex.lock();  // the owner takes it again without blocking

    std::atomic<bool> taken{false};
    // A future from std::async waits for its thread when destroyed, so the mutex must be fully
    // unlocked before this one leaves scope.
    auto other = std::async(std::launch::async, [&] {
        mutex.lock();
        taken = true;
        mutex.unlock();
    });
    EXPECT_TRUE(stillBlocked(other));
    mutex.unlock();
    // The owner locked twice, so the first unlock lowers the count from 2 to 1 and the mutex stays
    // held.
    EXPECT_TRUE(stillBlocked(other));  // one unlock is not enough
    EXPECT_FALSE(taken);
    mutex.unlock();
    ASSERT_EQ(other.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(taken);
    EXPECT_EQ(psp::control::takeConsole(), "");  // not verbose: nothing logged
}

TEST_F(Locks, FactoryMutexIsVerboseAndNeedsCreate)
{
    // The caller owns the object. Until create() is called, lock() and unlock() only log an error
    // and return.
    LockObject* object = vantor::PlatformFactory::createMutex("factory mutex");
    object->lock();
    object->unlock();
    EXPECT_EQ(psp::control::takeConsole(),
              "TARNEL ERROR: lock: tried to lock() mutex 'factory mutex', which has not been created\n"
              "TARNEL ERROR: unlock: tried to unlock() mutex 'factory mutex', which has not been created\n");

    object->create();
    object->lock();
    // The guard locks on construction and unlocks at the end of the thread's function, so
    // finishing proves that it got the mutex.
    auto other = std::async(std::launch::async, [&] {
        Lock guard(object);
    });
    // The other thread's failed try is logged before it blocks; on a busy
    // machine it may start late, so the lock is held until it has tried.
    std::string console;
    for (auto end = std::chrono::steady_clock::now() + 20s;
         console.find("Failed to own") == std::string::npos && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(1ms)) {
        // The pieces are collected because each read empties the console; the exact comparison
        // below needs the full text, with the message appearing once.
        console += psp::control::takeConsole();
    }
    EXPECT_TRUE(stillBlocked(other));
    object->unlock();
    ASSERT_EQ(other.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(console + psp::control::takeConsole(), "lock: Failed to own mutex 'factory mutex'\n");
    // Deleting is possible only now: the other thread has finished and its guard no longer uses
    // the mutex.
    delete object;
}

TEST_F(Locks, NullGuardDoesNothingAndReleaseIsOnce)
{
    { Lock guard(nullptr); }
    // The call counter may already hold earlier calls, so the tests compare differences.
    std::uint64_t deletes = psp::control::callCount("sceKernelDeleteMutex");
    {
        // After release() the destructor must not delete the kernel object again: two chances to
        // delete, one call.
        PspMutex mutex("released", true, false);
        mutex.release();
    }
    EXPECT_EQ(psp::control::callCount("sceKernelDeleteMutex") - deletes, 1u);

    std::uint64_t evDeletes = psp::control::callCount("sceKernelDeleteEventFlag");
    {
        PspEventFlag flag("released flag");
        flag.create();
        flag.release();
    }
    EXPECT_EQ(psp::control::callCount("sceKernelDeleteEventFlag") - evDeletes, 1u);
    EXPECT_EQ(psp::control::takeConsole(), "");
}

TEST_F(Locks, EventFlagRules)
{
    PspEventFlag flag("test flag");
    flag.create();
    ASSERT_GT(flag.getId(), 0);

    EXPECT_FALSE(flag.pollEvent(1));  // not set: false, nothing logged
    // Bits add up in the flag: 1 | 2 stores 3, and a poll for 3 needs both.
    flag.signalEvent(1 | 2);
    EXPECT_TRUE(flag.pollEvent(1 | 2));
    flag.clearEvent(1);
    EXPECT_FALSE(flag.pollEvent(1));
    EXPECT_TRUE(flag.pollEvent(2));  // clearing 1 keeps 2

    flag.waitEvent(2);  // already set: returns at once, stays set
    EXPECT_TRUE(flag.pollEvent(2));

    // A wait for several bits needs all of them.
    auto waiter = std::async(std::launch::async, [&] { flag.waitEvent(4 | 8); });
    // The waiter wants 4 | 8 = 12, so 4 alone leaves it blocked.
    flag.signalEvent(4);
    EXPECT_TRUE(stillBlocked(waiter));
    flag.signalEvent(8);
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(flag.pollEvent(4 | 8));  // nothing was cleared

    // Several waiters at once.
    flag.clearEvent(16);
    // Waiting clears no bits, so one signal must release both threads.
    auto a = std::async(std::launch::async, [&] { flag.waitEvent(16); });
    auto b = std::async(std::launch::async, [&] { flag.waitEvent(16); });
    EXPECT_TRUE(stillBlocked(a));
    flag.signalEvent(16);
    EXPECT_EQ(a.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(b.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(psp::control::takeConsole(), "");
}

TEST_F(Locks, UncreatedEventFlagFailsInTheKernelAndIsLogged)
{
    PspEventFlag flag("never created");
    // Returns false, as for an unset bit, but here the kernel call itself fails and the error is
    // logged.
    EXPECT_FALSE(flag.pollEvent(1));
    flag.signalEvent(1);
    std::string out = psp::control::takeConsole();
    // The match stops at 0x, leaving the error code itself open.
    EXPECT_NE(out.find("TARNEL ERROR: pollEvent: sceKernelPollEventFlag() failed for event flag 'never created' (error = 0x"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("TARNEL ERROR: signalEvent: sceKernelSetEventFlag() failed for event flag 'never created'"),
              std::string::npos)
        << out;
}

TEST_F(Locks, SemaphoreAdmitsManyHolders)
{
    vantor::PspSemaphore sema("test sema");
    // Locking before create() logs the error and returns without blocking.
    sema.lock();
    EXPECT_NE(psp::control::takeConsole().find("tried to lock() semaphore 'test sema'"), std::string::npos);
    sema.create();
    // All 1024 locks succeed with no unlock in between; the next one blocks.
    for (int i = 0; i < 1024; ++i) {
        sema.lock();
    }
    auto other = std::async(std::launch::async, [&] { sema.lock(); });
    EXPECT_TRUE(stillBlocked(other));
    // A semaphore has no owner, so a slot given back here can be taken by the other thread.
    sema.unlock();
    ASSERT_EQ(other.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(psp::control::takeConsole(), "");
}

TEST_F(Locks, LogFromManyThreadsKeepsLinesWhole)
{
    // The log is started before the threads write and shut down only after they are joined, so no
    // line is written outside its lifetime.
    tn::PspTarnelLog::getInstance().init();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                TN_LOG(1, "thread %d line %d", t, i);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    tn::PspTarnelLog::getInstance().shutdown();
    std::string out = psp::control::takeConsole();
    int lines = 0;
    size_t pos = 0;
    // The log puts the name of the calling function first, and inside a lambda that is operator().
    while ((pos = out.find("operator(): thread ", pos)) != std::string::npos) {
        size_t endOfLine = out.find('\n', pos);
        ASSERT_NE(endOfLine, std::string::npos);
        ++lines;
        // Skipping to the line's end counts each line once. If two messages ran together on one
        // line, the total would fall below 4 * 50 = 200.
        pos = endOfLine;
    }
    EXPECT_EQ(lines, 200);
}

// ---- first creation of a singleton from two threads ----

std::atomic<int> g_constructed{0};

// The slow constructor keeps creation open for 20 ms, so the second thread is likely to ask while
// the first is still building.
struct Slow : tn::util::Singleton<Slow> {
    Slow()
    {
        ++g_constructed;
        std::this_thread::sleep_for(20ms);
    }
};

TEST(SingletonThreads, FirstCreationFromTwoThreadsMakesOne)
{
    // Both threads wait on this gate and are let go together, which makes their first calls
    // overlap. Each holds its own copy of the shared future.
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    auto ask = [start] {
        start.wait();
        return Slow::getInstance();
    };
    auto a = std::async(std::launch::async, ask);
    auto b = std::async(std::launch::async, ask);
    go.set_value();
    ASSERT_EQ(a.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(b.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(g_constructed.load(), 1);
    // The instance outlives both threads and is destroyed only after the pointers have been
    // compared.
    Slow::destroyInstance();
}

}  // namespace
