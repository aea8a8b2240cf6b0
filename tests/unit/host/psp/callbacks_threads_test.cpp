/*
 * These tests inject console events and check which callbacks run, with what argument and on which
 * thread. A Handler owns a thread that registers four callbacks and then loops in callback-enabled
 * delays; each callback appends to a list under a mutex, and the test empties that list with
 * take(). Tests call start() first, and most then call settle() so that the stick's insertion
 * report does not mix with the events under test. Injected events give a ticket to wait on, after
 * which the list is compared exactly. The last test uses no Handler and runs a callback on its own
 * thread.
 */
#include <fcntl.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "psp_test_env.h"

namespace {

// A callback thread as the engine has one: registers the four callbacks,
// then waits in callback-enabled delays.
struct Handler {
    struct Call {
        std::string what;
        int arg;
        std::thread::id on;
    };
    // Guards calls, which the handler thread appends to while the test thread reads and clears it.
    std::mutex m;
    std::vector<Call> calls;
    std::atomic<bool> stop{false}, ready{false};
    std::thread thread;
    std::thread::id threadId;
    SceUID ids[4] = {};

    // Shared body of the four callbacks: self is the Handler given at creation, and the running
    // thread's id is stored so that take() can compare it with the owner's.
    static int record(const char* what, int arg, void* self) {
        auto* h = static_cast<Handler*>(self);
        std::lock_guard g(h->m);
        h->calls.push_back({what, arg, std::this_thread::get_id()});
        return 0;
    }
    static int onExit(int, int arg, void* h) { return record("exit", arg, h); }
    static int onStick(int, int arg, void* h) { return record("ms", arg, h); }
    static int onPower(int, int arg, void* h) { return record("power", arg, h); }
    static int onUmd(int, int arg, void* h) { return record("umd", arg, h); }

    void start() {
        thread = std::thread([this] {
            threadId = std::this_thread::get_id();
            ids[0] = sceKernelCreateCallback("exit", onExit, this);
            sceKernelRegisterExitCallback(ids[0]);
            ids[1] = sceKernelCreateCallback("memStick", onStick, this);
            sceIoDevctl("fatms0:", SCE_MS_DEVCTL_REGISTER_CALLBACK, &ids[1], 4, nullptr, 0);
            ids[2] = sceKernelCreateCallback("power", onPower, this);
            scePowerRegisterCallback(-1, ids[2]);
            ids[3] = sceKernelCreateCallback("umd", onUmd, this);
            sceUmdRegisterUMDCallBack(ids[3]);
            // Set only after threadId and ids are filled in and all four registrations are made,
            // so a test that has seen it true can read them and inject events.
            ready = true;
            while (!stop) sceKernelDelayThreadCB(100000);
            for (SceUID id : ids) sceKernelDeleteCallback(id);
        });
        // A failed ASSERT here returns from start() only; the calling test goes on.
        ASSERT_TRUE(eventually([&] { return ready.load(); }));
    }
    // The thread looks at stop between delays of 100000 microseconds, so the join can take about
    // that long. It must finish before the members go, since the callbacks hold a pointer to this
    // object.
    ~Handler() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    // Waits for the insertion report that follows the stick registration, then forgets it.
    void settle() {
        ASSERT_TRUE(eventually([&] {
            std::lock_guard g(m);
            return !calls.empty();
        }));
        // take() locks m itself and the mutex is not recursive, so the predicate's guard has to be
        // released by now.
        take();
    }
    // Hands over the calls in the order they ran and empties the list, so each check sees only
    // what came since the previous one.
    std::vector<std::pair<std::string, int>> take() {
        std::lock_guard g(m);
        std::vector<std::pair<std::string, int>> out;
        for (auto& c : calls) {
            EXPECT_EQ(c.on, threadId) << "callback ran on another thread";
            out.emplace_back(c.what, c.arg);
        }
        calls.clear();
        return out;
    }
};

using PspEvents = PspTest;
using Calls = std::vector<std::pair<std::string, int>>;

TEST_F(PspEvents, RegisteringTheStickCallbackReportsAStickAlreadyIn) {
    Handler h;
    h.start();
    // The insertion report comes once, on the handler's thread.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard g(h.m);
        return !h.calls.empty();
    }));
    EXPECT_EQ(h.take(), (Calls{{"ms", SCE_MS_CB_INSERTED}}));
}

TEST_F(PspEvents, EachEventRunsItsCallbackOnceOnTheOwningThread) {
    ASSERT_EQ(sceUmdActivate(1, "disc0:"), 0);
    Handler h;
    h.start();
    h.settle();
    struct Case {
        const char* line;
        Calls expected;
    } cases[] = {
        {"exit", {{"exit", 0}}},
        {"suspend", {{"power", SCE_POWER_CALLBACKARG_SUSPENDING}}},
        {"resume", {{"power", SCE_POWER_CALLBACKARG_RESUMING}, {"umd", 0x02}, {"umd", 0x32}}},
        {"standby", {{"power", SCE_POWER_CALLBACKARG_STANDINGBY}}},
        {"umd-out", {{"umd", 0x01}}},
        {"umd-in", {{"umd", 0x02}, {"umd", 0x32}}},
        {"ms-out", {{"ms", SCE_MS_CB_EJECTED}}},
        {"ms-in", {{"ms", SCE_MS_CB_INSERTED}}},
    };
    // The rows share one handler and run in order, so state carries over: resume follows suspend,
    // and umd-in and ms-in follow their out events.
    for (auto& c : cases) {
        auto t = psp::control::injectEvent(c.line);
        ASSERT_NE(t, 0u) << c.line;
        // The wait ends once the event's callbacks have run, so the list can be compared at once
        // without polling.
        ASSERT_TRUE(psp::control::wait(t)) << c.line;
        EXPECT_EQ(h.take(), c.expected) << c.line;
    }
    EXPECT_EQ(psp::control::injectEvent("bogus"), 0u);
}

// A switch-word line takes what VANTOR_GPI takes at start-up: a whole
// number from 0 to 0xFFFFFFFF, with no sign or space before it. A word with
// anything after its digits (a zero byte too), a negative one or one past
// 32 bits (past 64 too) is refused, and the switch word stays as it was.
TEST_F(PspEvents, SwitchWordLinesTakeWholeNumbersOnly) {
    using namespace std::string_literals;
    // line is a std::string so that a zero byte inside it counts. word is the switch word expected
    // after the line: refused rows repeat the 7 set by the second row, and the last row, octal
    // 012, gives 10.
    struct Case {
        std::string line;
        bool taken;
        SceUInt word;
    } cases[] = {
        {"gpi 0x31", true, 0x31},  {"gpi 7", true, 7},         {"gpi ", false, 7},
        {"gpi x", false, 7},       {"gpi 5x", false, 7},       {"gpi \0"s, false, 7},
        {"gpi 5\0"s, false, 7},    {"gpi 0x22\0 9"s, false, 7}, {"gpi -1", false, 7},
        {"gpi -0", false, 7},      {"gpi +5", false, 7},       {"gpi  5", false, 7},
        {"gpi 0x1ffffffff", false, 7}, {"gpi 4294967296", false, 7},
        {"gpi 18446744073709551616", false, 7}, {"gpi 0x10000000000000000", false, 7},
        {"gpi 0xFFFFFFFF", true, 0xFFFFFFFF}, {"gpi 012", true, 012},
    };
    for (auto& c : cases) {
        auto t = psp::control::injectEvent(c.line);
        EXPECT_EQ(t != 0, c.taken) << c.line.size() << " bytes: " << c.line.c_str();
        EXPECT_EQ(sceKernelGetGPI(), c.word) << c.line.size() << " bytes: " << c.line.c_str();
    }
}

TEST_F(PspEvents, NotificationsAreNeverMerged) {
    Handler h;
    h.start();
    h.settle();
    // Both are injected before either is waited for, so two can be pending at once; merging them
    // would leave one call instead of two.
    auto a = psp::control::injectPower(SCE_POWER_CALLBACKARG_SUSPENDING);
    auto b = psp::control::injectPower(SCE_POWER_CALLBACKARG_RESUMING);
    ASSERT_TRUE(psp::control::wait(a));
    ASSERT_TRUE(psp::control::wait(b));
    EXPECT_EQ(h.take(), (Calls{{"power", SCE_POWER_CALLBACKARG_SUSPENDING}, {"power", SCE_POWER_CALLBACKARG_RESUMING}}));
}

TEST_F(PspEvents, SuspendWaitsForThePowerLock) {
    Handler h;
    h.start();
    h.settle();
    ASSERT_EQ(sceKernelPowerLock(0), 0);
    // The lock counts: after two locks, the first unlock leaves 1 and the suspend still waits; the
    // second leaves 0 and lets it through.
    ASSERT_EQ(sceKernelPowerLock(0), 0);
    auto t = psp::control::injectEvent("suspend");
    // A wait that times out does not use up the ticket, which is waited on twice more below.
    EXPECT_FALSE(psp::control::wait(t, std::chrono::milliseconds(150)));
    EXPECT_TRUE(h.take().empty());
    EXPECT_FALSE(psp::control::suspended());
    ASSERT_EQ(sceKernelPowerUnlock(0), 0);
    EXPECT_FALSE(psp::control::wait(t, std::chrono::milliseconds(50)));
    ASSERT_EQ(sceKernelPowerUnlock(0), 0);
    ASSERT_TRUE(psp::control::wait(t));
    EXPECT_EQ(h.take(), (Calls{{"power", SCE_POWER_CALLBACKARG_SUSPENDING}}));
    EXPECT_TRUE(psp::control::suspended());
    EXPECT_EQ(sceKernelPowerUnlock(0), SCE_KERNEL_ERROR_ILLEGAL_COUNT);  // never below 0
    EXPECT_EQ(psp::control::powerLockCount(), 0);
    ASSERT_TRUE(psp::control::wait(psp::control::injectEvent("resume")));
}

TEST_F(PspEvents, EventsFileLinesAreDeliveredInOrder) {
    std::string fifo = (base / "events").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    psp::control::setSetting("VANTOR_EVENTS", fifo);
    Handler h;
    h.start();
    h.settle();
    // Opening a FIFO for writing blocks until some reader has it open, so returning from here
    // means the other end is being read.
    int w = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    // The empty line is skipped and the gpi line runs no callback, so four lines give two calls.
    // As gpi comes before exit, the switch word is already set when exit's call is seen.
    std::string lines = "ms-out\n\ngpi 0x31\nexit\n";
    ASSERT_EQ(::write(w, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    close(w);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard g(h.m);
        return h.calls.size() >= 2;
    }));
    EXPECT_EQ(h.take(), (Calls{{"ms", SCE_MS_CB_EJECTED}, {"exit", 0}}));
    EXPECT_EQ(sceKernelGetGPI(), 0x31u);
}

TEST_F(PspEvents, CallbacksRunOnlyInsideCallbackWaits) {
    std::atomic<int> ran{0};
    // A lambda without captures converts to the plain function pointer needed here, so the counter
    // travels through the user pointer. The count is 1 on both runs: it starts afresh after the
    // callback has run.
    SceUID id = sceKernelCreateCallback("mine", [](int count, int arg, void* p) {
        EXPECT_EQ(count, 1);
        static_cast<std::atomic<int>*>(p)->fetch_add(arg);
        return 0;
    }, &ran);
    ASSERT_GT(id, 0);
    ASSERT_EQ(sceKernelNotifyCallback(id, 5), 0);
    // A plain delay leaves the notification pending, so ran stays 0; the check then runs it (0 + 5
    // = 5), and the callback-enabled delay runs the next one (5 + 2 = 7).
    sceKernelDelayThread(1000);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(sceKernelCheckCallback(), 1);
    EXPECT_EQ(ran.load(), 5);
    ASSERT_EQ(sceKernelNotifyCallback(id, 2), 0);
    sceKernelDelayThreadCB(1000);
    EXPECT_EQ(ran.load(), 7);
    EXPECT_EQ(sceKernelDeleteCallback(id), 0);
    EXPECT_EQ(sceKernelNotifyCallback(id, 1), SCE_KERNEL_ERROR_UNKNOWN_CBID);
}

}  // namespace
