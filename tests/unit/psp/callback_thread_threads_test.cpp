// The callback thread with real event delivery: callbacks run on
// "callbackHandler" while the test thread (standing in for the engine
// thread) locks, allocates and reads the handler's state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "life_env.h"
#include "psp/CallbackHandler.h"
#include "psp/PspPowerLocker.h"
#include "psp/PspVolatileMemManager.h"
#include "sce_display.h"
#include "sce_power.h"

namespace {

using lifetest::eventually;
using lifetest::LifeTest;
using vantor::CallbackHandler;
using vantor::PowerLocker;
using vantor::PspVolatileMemManager;
using namespace std::chrono_literals;

const int kSuspend = SCE_POWER_CALLBACKARG_SUSPENDING;
const int kResume = SCE_POWER_CALLBACKARG_RESUMING;

// The handler and its thread are shared by these tests, so each must take its observers off again
// and leave the console awake.
class CallbackThread : public LifeTest {
protected:
    void SetUp() override
    {
        LifeTest::SetUp();
        // One handler thread for the whole process, as in the engine.
        static std::once_flag started;
        // Waits for the UMD callback to be registered, since an event injected before that could
        // find no callback to run.
        std::call_once(started, [] {
            CallbackHandler::getInstance()->start();
            ASSERT_TRUE(eventually([] { return psp::control::callCount("sceUmdRegisterUMDCallBack") > 0; }));
        });
        // Checked for every test, because only the first one starts the thread and a later one
        // would otherwise wait for events nobody handles.
        ASSERT_TRUE(running());
        psp::control::takeConsole();
    }

    // The volatile memory test, for one, ends suspended. The resume is waited for, so its callback
    // has run before the base fixture takes down its state.
    void TearDown() override
    {
        // Leave the console running for the next test.
        if (psp::control::suspended()) {
            EXPECT_TRUE(psp::control::wait(psp::control::injectPower(kResume)));
        }
        LifeTest::TearDown();
    }

    static bool running()
    {
        // The record is empty when no thread of that name exists, so it is tested before its state
        // is read.
        auto record = psp::control::thread("callbackHandler");
        return record && record->state == psp::control::ThreadRecord::State::Running;
    }
};

TEST_F(CallbackThread, RunsWithItsRecord)
{
    auto record = psp::control::thread("callbackHandler");
    ASSERT_TRUE(record);
    // Priority 16; on this system a lower number runs first. The stack asked for below is 0x8000 =
    // 32768 bytes.
    EXPECT_EQ(record->priority, 0x10);
    EXPECT_EQ(record->requestedStack, 0x8000);
}

// The thread sleeps until a callback comes: a second of frames in game time
// does not wake it (each wake would hold the frames' clock).
TEST_F(CallbackThread, SleepsUntilACallbackComes)
{
    psp::control::setSetting("VANTOR_VBLANK", "fast");
    // Serves as a count of wakes: it must stay the same over the 60 frames.
    const std::uint64_t checks = psp::control::callCount("sceKernelCheckThreadStack");
    for (int frame = 0; frame < 60; ++frame) {
        sceDisplayWaitVblankStart();
    }
    EXPECT_EQ(psp::control::callCount("sceKernelCheckThreadStack"), checks);
    // The unchanged count would also fit a dead thread, so a real event must still get through.
    EXPECT_TRUE(psp::control::wait(psp::control::injectEvent("ms-in")));
    EXPECT_TRUE(CallbackHandler::isMemoryStickInserted());
}

// The counters are atomic because the handler thread adds to them while the test thread reads
// them.
struct CountingObserver : vantor::PspPowerObserver {
    void onSuspend() override { suspends.fetch_add(1); }
    void onResume() override { resumes.fetch_add(1); }
    std::atomic<int> suspends{0};
    std::atomic<int> resumes{0};
};

TEST_F(CallbackThread, SuspendWaitsForThePowerLock)
{
    CountingObserver observer;
    CallbackHandler::getInstance()->addPowerObserver(&observer);
    // Declared outside the block, so the same suspend can be waited for again once both lockers
    // are gone.
    psp::control::Ticket ticket;
    {
        PowerLocker outer;
        PowerLocker inner;
        ticket = psp::control::injectPower(kSuspend);
        // With a time limit the wait returns false when the event is still pending. Here the
        // suspend is held back and the observer has heard nothing.
        EXPECT_FALSE(psp::control::wait(ticket, 200ms));
        EXPECT_EQ(observer.suspends.load(), 0);
    }
    EXPECT_TRUE(psp::control::wait(ticket));
    EXPECT_EQ(observer.suspends.load(), 1);
    // Two nested lockers make one kernel lock and one unlock, so the suspend is held until the
    // outer one ends.
    EXPECT_EQ(psp::control::callCount("sceKernelPowerLock"), 1u);
    EXPECT_EQ(psp::control::callCount("sceKernelPowerUnlock"), 1u);

    // The engine waits for resume; the observers are told before it is released.
    std::atomic<int> resumesSeen{-1};
    // Stores how many resumes the observer had seen when the wait returned. -1 means still
    // waiting, 1 is the right order, and 0 would mean the engine was released before the observer
    // was told.
    std::thread waiter([&] {
        CallbackHandler::getInstance()->waitPowerResume();
        resumesSeen = observer.resumes.load();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(resumesSeen.load(), -1);
    EXPECT_TRUE(psp::control::wait(psp::control::injectPower(kResume)));
    waiter.join();
    EXPECT_EQ(resumesSeen.load(), 1);
    // The handler holds a pointer to this local object, so it must be removed before the test
    // returns.
    CallbackHandler::getInstance()->removePowerObserver(&observer);
}

// Each churned observer is destroyed right after its removal, so removePowerObserver must not
// return while the handler could still call it.
TEST_F(CallbackThread, ObserversMayComeAndGoDuringEvents)
{
    std::atomic<bool> done{false};
    std::thread churn([&] {
        while (!done) {
            CountingObserver local;
            CallbackHandler::getInstance()->addPowerObserver(&local);
            CallbackHandler::getInstance()->removePowerObserver(&local);
        }
    });
    CountingObserver stays;
    CallbackHandler::getInstance()->addPowerObserver(&stays);
    // Each event is waited for before the next is sent, so none can merge and the observer that
    // stays must count exactly 20 of each.
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(psp::control::wait(psp::control::injectPower(kSuspend)));
        EXPECT_TRUE(psp::control::wait(psp::control::injectPower(kResume)));
    }
    done = true;
    churn.join();
    CallbackHandler::getInstance()->removePowerObserver(&stays);
    EXPECT_EQ(stays.suspends.load(), 20);
    EXPECT_EQ(stays.resumes.load(), 20);
}

// Global because the cancel callback is a plain function; each use must set it back to 0 first.
std::atomic<int> cancels{0};
void onCancel(void*)
{
    cancels.fetch_add(1);
}

TEST_F(CallbackThread, SuspendCancelsTheVolatileMemoryUserOnce)
{
    cancels = 0;
    PspVolatileMemManager* memory = PspVolatileMemManager::getInstance();
    memory->lock(onCancel, nullptr);
    void* block = memory->allocAligned(64, 1024);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(psp::control::wait(psp::control::injectPower(kSuspend)));
    EXPECT_EQ(cancels.load(), 1);
    // The user answers its cancel by giving the area back.
    memory->release(block);
    memory->unlock();
    EXPECT_FALSE(psp::control::volatileMemHeld());
    // The resume makes the next suspend a new one. By then the user has unlocked, so its callback
    // must not be called again and the count stays at 1.
    EXPECT_TRUE(psp::control::wait(psp::control::injectPower(kResume)));
    EXPECT_TRUE(psp::control::wait(psp::control::injectPower(kSuspend)));
    EXPECT_EQ(cancels.load(), 1);
    EXPECT_NE(psp::control::takeConsole().find("callCancelCallbacks: Calling volatile mem. cancel callbacks"),
              std::string::npos);
}

TEST_F(CallbackThread, FirstVolatileLockDuringSuspendWaitsForResume)
{
    EXPECT_TRUE(psp::control::wait(psp::control::injectPower(kSuspend)));
    std::atomic<bool> locked{false};
    // The lock blocks until the resume, so it needs a thread of its own while the test thread
    // injects that resume.
    std::thread engine([&] {
        PspVolatileMemManager::getInstance()->lock(nullptr, nullptr);
        locked = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(locked.load());
    EXPECT_TRUE(psp::control::wait(psp::control::injectPower(kResume)));
    EXPECT_TRUE(eventually([&] { return locked.load(); }));
    engine.join();
    EXPECT_TRUE(psp::control::volatileMemHeld());
    // The lock was taken on the engine thread, which has been joined, and is given back from the
    // test thread.
    PspVolatileMemManager::getInstance()->unlock();
    EXPECT_FALSE(psp::control::volatileMemHeld());
}

TEST_F(CallbackThread, StickAndQuitReachTheEngine)
{
    // Out comes before in, so each check sees the flag change and not a value left by an earlier
    // test.
    EXPECT_TRUE(psp::control::wait(psp::control::injectEvent("ms-out")));
    EXPECT_FALSE(CallbackHandler::isMemoryStickInserted());
    EXPECT_TRUE(psp::control::wait(psp::control::injectEvent("ms-in")));
    EXPECT_TRUE(CallbackHandler::isMemoryStickInserted());
    // Shows that the flag is still clear just before the exit request, so the request is what sets
    // it.
    EXPECT_FALSE(CallbackHandler::getInstance()->needsReboot());
    EXPECT_TRUE(psp::control::wait(psp::control::requestExit()));
    EXPECT_TRUE(CallbackHandler::getInstance()->needsReboot());
}

}  // namespace
