/*
 * Checks the services that sit between the program and the system: the power lock, the loading of
 * system modules, volatile memory, and the development switches with their logs. The lock and
 * module services keep a count, so nested users reach the system with the first request and the
 * last release. The tests compare that count with the system's side as psp::control reports it,
 * and with the console text. takeConsole empties the console, so each call splits the output into
 * before and after, and its place in a test matters. The module and volatile memory tests start
 * from a manager of their own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "life_env.h"
#include "psp/PspModuleManager.h"
#include "psp/PspPowerLocker.h"
#include "psp/PspVolatileMemManager.h"
#include "lib/devtools/DevRun.h"
#include "psp/devswitches.h"
#include "sce_errors.h"
#include "sce_io.h"
#include "sce_kernel.h"

namespace {

using lifetest::LifeTest;
using vantor::PowerLocker;
using vantor::PspModulesManager;
using vantor::PspVolatileMemManager;

// ---- power lock ----

TEST_F(LifeTest, NestedPowerLockersTakeTheSystemLockOnce)
{
    {
        // Lives in a block of its own, so that its destructor has run before the final checks.
        PowerLocker outer;
        EXPECT_EQ(psp::control::powerLockCount(), 1);
        {
            PowerLocker inner;
            PowerLocker::lock();
            // outer, inner and the explicit lock() make 3. The unlock() and the end of inner bring
            // it back to 1 while the system lock stays taken.
            EXPECT_EQ(PowerLocker::getLockedCounter(), 3);
            PowerLocker::unlock();
        }
        EXPECT_EQ(PowerLocker::getLockedCounter(), 1);
        EXPECT_EQ(psp::control::powerLockCount(), 1);
    }
    EXPECT_EQ(PowerLocker::getLockedCounter(), 0);
    EXPECT_EQ(psp::control::powerLockCount(), 0);
    EXPECT_EQ(psp::control::callCount("sceKernelPowerLock"), 1u);
    EXPECT_EQ(psp::control::callCount("sceKernelPowerUnlock"), 1u);
    // Each of the six steps takes the count's mutex once.
    EXPECT_EQ(psp::control::callCount("sceKernelTryLockMutex") + psp::control::callCount("sceKernelLockMutex"), 6u);
    EXPECT_EQ(psp::control::callCount("sceKernelUnlockMutex"), 6u);
}

TEST_F(LifeTest, PowerUnlockBelowZeroKeepsZero)
{
    // If the count went to -1 here, the next lock would raise it to 0 instead of 1 and the system
    // lock would not be taken. The block at the end checks just that.
    PowerLocker::unlock();
    EXPECT_EQ(PowerLocker::getLockedCounter(), 0);
    EXPECT_EQ(psp::control::callCount("sceKernelPowerUnlock"), 0u);
    EXPECT_NE(psp::control::takeConsole().find("TARNEL ERROR: unlock: power lock released more often than taken"),
              std::string::npos);
    // The lock still works afterwards.
    {
        PowerLocker locker;
        EXPECT_EQ(psp::control::powerLockCount(), 1);
    }
    EXPECT_EQ(psp::control::powerLockCount(), 0);
}

// ---- system modules ----

class Modules : public LifeTest {
protected:
    void SetUp() override
    {
        LifeTest::SetUp();
        // A new manager for each test, so that load counts left by an earlier one don't carry
        // over.
        PspModulesManager::setInstance(new PspModulesManager());
    }
    PspModulesManager& m() { return *PspModulesManager::getInstance(); }
};

TEST_F(Modules, AvModulesAreCounted)
{
    EXPECT_EQ(m().avLoad(PspModulesManager::AV_MODULE_SASCORE), 0);
    EXPECT_EQ(m().avLoad(PspModulesManager::AV_MODULE_SASCORE), 0);
    EXPECT_EQ(m().avUnload(PspModulesManager::AV_MODULE_SASCORE), 0);
    // Two loads and one unload leave a count of 1, so the module is still there. The log prints
    // the same number in decimal: 0x301 is 3 * 256 + 1 = 769.
    EXPECT_EQ(psp::control::loadedModules(), std::vector<int>{0x301});
    EXPECT_EQ(m().avUnload(PspModulesManager::AV_MODULE_SASCORE), 0);
    EXPECT_TRUE(psp::control::loadedModules().empty());
    // Four calls on the manager, but one load and one unload at the system: those that move the
    // count away from 0 and back to it.
    EXPECT_EQ(psp::control::callCount("sceUtilityLoadModule"), 1u);
    EXPECT_EQ(psp::control::callCount("sceUtilityUnloadModule"), 1u);
    EXPECT_TRUE(inOrder(psp::control::takeConsole(),
                        {"avLoad: Loading AV module 769",
                         "avLoad: AV Module 769 already loaded (this is OK). Now loadCount = 2",
                         "avUnload: AV Module 769 is still needed. Now loadCount = 1",
                         "avUnload: Module unloaded correctly."}));

    // Unloading at count 0 warns and still asks the system.
    EXPECT_EQ(m().avUnload(PspModulesManager::AV_MODULE_SASCORE), 0);
    EXPECT_EQ(psp::control::callCount("sceUtilityUnloadModule"), 2u);
    EXPECT_TRUE(inOrder(psp::control::takeConsole(),
                        {"TARNEL WARNING: avUnload: AV Module 769 has already been unloaded !",
                         "TARNEL WARNING: avUnload: sceUtilityUnloadModule() failed (err = 0x80111103)"}));
    // A number that is no AV module gives -1 here, while avLoad ends the program over one.
    EXPECT_EQ(m().avUnload(static_cast<PspModulesManager::AVModuleID>(0x310)), -1);
}

TEST_F(Modules, RefusedAvLoadLeavesTheCount)
{
    // Refuses a single load of module 0x303, so the second avLoad below goes through.
    psp::control::inject("sceUtilityLoadModule", SCE_KERNEL_ERROR_NO_MEMORY, 1, "0x303");
    // The result is a plain -1; the system's error code appears in the log alone. The count must
    // stay at 0, or the next load would take the module for present and skip it.
    EXPECT_EQ(m().avLoad(PspModulesManager::AV_MODULE_MPEG), -1);
    EXPECT_EQ(m().getLoadCount(PspModulesManager::AV_MODULE_MPEG), 0);
    EXPECT_NE(psp::control::takeConsole().find(
                  "avLoad: An error occurred while loading an AV Module (error code = 0x80020190)."),
              std::string::npos);
    EXPECT_EQ(m().avLoad(PspModulesManager::AV_MODULE_MPEG), 0);
    EXPECT_EQ(m().getLoadCount(PspModulesManager::AV_MODULE_MPEG), 1);
}

TEST_F(Modules, InvalidAvModuleIsFatal)
{
    // EXPECT_DEATH reads the stderr of its child process, so the message has to go there and not
    // into the capture. 0x304 comes right after AV_MODULE_MPEG, 0x303.
    psp::control::captureConsole(false);
    EXPECT_DEATH(m().avLoad(static_cast<PspModulesManager::AVModuleID>(0x304)), "Tried to load an invalid AV module !");
}

TEST_F(Modules, NetworkModulesLoadAsOne)
{
    // Stricter than avUnload: with nothing loaded, the answer is an error and not 0.
    EXPECT_EQ(m().netUnload(), -1);
    EXPECT_NE(psp::control::takeConsole().find("TARNEL ERROR: netUnload: network modules already unloaded."),
              std::string::npos);

    EXPECT_EQ(m().netLoad(), 0);
    EXPECT_EQ(m().netLoad(), 0);
    // One count stands for both modules, 0x100 and 0x101, which come and go together.
    EXPECT_EQ(psp::control::loadedModules(), (std::vector<int>{0x100, 0x101}));
    EXPECT_EQ(m().netUnload(), 0);
    EXPECT_EQ(m().netUnload(), 0);
    EXPECT_TRUE(psp::control::loadedModules().empty());
    EXPECT_TRUE(inOrder(psp::control::takeConsole(),
                        {"netLoad: Net modules loaded.", "netLoad: net modules already loaded (new refcnt = 2)",
                         "netUnload: net modules still needed (new refcnt = 1)", "netUnload: Net modules unloaded."}));
}

TEST_F(Modules, FailedNetLoadLeavesNothingBehind)
{
    struct Case {
        // In the second case 0x100 is already loaded when 0x101 fails, so netLoad has to unload it
        // again before it returns -1.
        const char* module;
        const char* warning;
    } cases[] = {
        {"0x100", "sceUtilityLoadModule(SCE_UTILITY_MODULE_NET_COMMON) failed. result = 0x80020190"},
        {"0x101", "sceUtilityLoadModule(SCE_UTILITY_MODULE_NET_ADHOC) failed. result = 0x80020190"},
    };
    for (const Case& c : cases) {
        psp::control::inject("sceUtilityLoadModule", SCE_KERNEL_ERROR_NO_MEMORY, 1, c.module);
        EXPECT_EQ(m().netLoad(), -1) << c.module;
        EXPECT_EQ(m().getNetRefCount(), 0) << c.module;
        EXPECT_TRUE(psp::control::loadedModules().empty()) << c.module;
        EXPECT_NE(psp::control::takeConsole().find(c.warning), std::string::npos) << c.module;
        // The next load really loads.
        EXPECT_EQ(m().netLoad(), 0);
        EXPECT_EQ(psp::control::loadedModules(), (std::vector<int>{0x100, 0x101}));
        EXPECT_NE(psp::control::takeConsole().find("netLoad: Net modules loaded."), std::string::npos);
        // Back to nothing loaded, so that the next case starts like the first.
        EXPECT_EQ(m().netUnload(), 0);
    }
}

TEST_F(Modules, LoadAllModulesLogsEachModuleAndItsCost)
{
    // Read before the first load, because it is both the figure in the opening log line and the
    // start of the deltas checked below.
    int before = static_cast<int>(sceKernelTotalFreeMemSize());
    EXPECT_EQ(m().loadAllModules(), 0);
    std::string log = psp::control::takeConsole();
    EXPECT_TRUE(inOrder(log, {"loadAllModules: ## Current heap size is: 19130",
                              "loadAllModules: ####### Before loading all modules: totalFree=" +
                                  std::to_string(before) + " maxFree=",
                              "loadAllModules: loaded AV_MODULE_AVCODEC: totalFree=",
                              "loadAllModules: loaded AV_MODULE_SASCORE: totalFree=",
                              "loadAllModules: loaded AV_MODULE_LIBATRAC3PLUS: totalFree=",
                              "loadAllModules: loaded AV_MODULE_MPEG: totalFree=", "loadAllModules: loaded NET: totalFree=",
                              "loadAllModules: ####### With all modules loaded: totalFree=" +
                                  std::to_string(sceKernelTotalFreeMemSize())}));
    EXPECT_EQ(log.find("Ideal heap size"), std::string::npos);
    // The comparison goes by module number, not by load order: the log above has NET last, yet
    // 0x100 and 0x101 stand first.
    EXPECT_EQ(psp::control::loadedModules(), (std::vector<int>{0x100, 0x101, 0x300, 0x301, 0x302, 0x303}));

    // Each delta is the change of the free memory over its load.
    int previous = before;
    for (const char* name : {"AVCODEC", "SASCORE", "LIBATRAC3PLUS", "MPEG"}) {
        std::string key = std::string("loaded AV_MODULE_") + name + ": totalFree=";
        size_t at = log.find(key);
        ASSERT_NE(at, std::string::npos);
        int total = 0;
        int delta = 0;
        // Scanning starts right behind the key, at the total. Both numbers have to be read, or the
        // checks below would work on the zeros set above.
        ASSERT_EQ(sscanf(log.c_str() + at + key.size(), "%d, delta=%d", &total, &delta), 2);
        EXPECT_EQ(delta, total - previous) << name;
        // A load takes memory, so the free total falls and the delta is negative.
        EXPECT_LT(delta, 0) << name;
        previous = total;
    }
}

TEST_F(Modules, LoadAllModulesStopsAtTheFirstFailure)
{
    // 0x302 is 770, the third module in load order, so there are some before it and some after it.
    psp::control::inject("sceUtilityLoadModule", SCE_KERNEL_ERROR_NO_MEMORY, 1, "0x302");
    EXPECT_EQ(m().loadAllModules(), -1);
    std::string log = psp::control::takeConsole();
    EXPECT_TRUE(inOrder(log, {"loaded AV_MODULE_SASCORE", "avLoad: Loading AV module 770",
                              "avLoad: An error occurred while loading an AV Module (error code = 0x80020190)."}));
    EXPECT_EQ(log.find("AV_MODULE_LIBATRAC3PLUS"), std::string::npos);
    EXPECT_EQ(log.find("Loading AV module 771"), std::string::npos);
    // The network comes last and is not reached once an AV module has failed.
    EXPECT_EQ(log.find("NET"), std::string::npos);
    // The two modules loaded before the failure stay loaded. Unlike netLoad, loadAllModules does
    // not undo its earlier steps.
    EXPECT_EQ(psp::control::loadedModules(), (std::vector<int>{0x300, 0x301}));
}

TEST_F(Modules, HeapProbeSwitchesPrintTheIdealHeap)
{
    // With this setting loadAllModules goes on after the loads: it starts the network, logs the
    // free memory, prints the ideal heap size and shuts the network down again.
    psp::control::setSetting("VANTOR_GPI", "0x70");
    EXPECT_EQ(m().loadAllModules(), 0);
    std::string log = psp::control::takeConsole();
    // The figure depends on the run, so it is read back from the log and used to work out the
    // expected heap size.
    int probeFree = 0;
    std::string key = "####### With all modules loaded AND network started AND matching room: totalFree=";
    size_t at = log.find(key);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(sscanf(log.c_str() + at + key.size(), "%d", &probeFree), 1);
    // The ideal heap is the present 19130 KB plus the free memory in whole KB, less 128. With
    // 2097152 bytes free that makes 19130 + 2048 - 128 = 21050.
    EXPECT_TRUE(inOrder(log, {"Leaving some time to the network modules so that they create all their threads...",
                              key, "loadAllModules: ##", "loadAllModules: ##",
                              "## Ideal heap size would be: " + std::to_string(19130 + probeFree / 1024 - 128),
                              "loadAllModules: ##", "loadAllModules: ##",
                              "####### With all modules loaded AND network shut down: totalFree="}));
}

// ---- volatile memory ----

class VolatileMem : public LifeTest {
protected:
    void SetUp() override
    {
        LifeTest::SetUp();
        // Lock count, cursor and callbacks belong to the manager, so each test gets a new one and
        // TearDown takes it out again.
        PspVolatileMemManager::setInstance(new PspVolatileMemManager());
    }
    void TearDown() override
    {
        PspVolatileMemManager::setInstance(nullptr);
        LifeTest::TearDown();
    }
    PspVolatileMemManager& v() { return *PspVolatileMemManager::getInstance(); }
};

TEST_F(VolatileMem, AlignedBlocksReserveSizePlusAlignment)
{
    // Two nulls mean a hold without a cancel callback. The lock has to come first, since nothing
    // can be allocated outside a hold.
    v().lock(nullptr, nullptr);
    char* base = static_cast<char*>(v().getBase());
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 64, 0u);
    unsigned size = v().getFreeSize();
    EXPECT_EQ(size, 4u << 20);
    EXPECT_EQ(v().allocAligned(64, 100), base);
    // An aligned block takes its size plus the alignment even if no padding was needed: base is
    // aligned already, and still 100 + 64 = 164 bytes are gone.
    EXPECT_EQ(v().getCursor(), base + 164);
    EXPECT_EQ(v().getFreeSize(), size - 164);
    char* second = static_cast<char*>(v().allocAligned(64, 10));
    // The cursor at 164 is rounded up to the next multiple of 64, which is 192.
    EXPECT_EQ(second, base + 192);
    // release takes the aligned address that was handed out, not the start of the reserved room.
    v().release(base);
    v().release(second);
    v().unlock();
}

TEST_F(VolatileMem, BadAlignmentsAreRefused)
{
    v().lock(nullptr, nullptr);
    void* cursor = v().getCursor();
    // 0, 3 and 48 are no powers of two and -64 is negative. A refusal must also leave the cursor
    // alone, or each bad call would eat into the area.
    for (int alignment : {0, 3, 48, -64}) {
        EXPECT_EQ(v().allocAligned(alignment, 16), nullptr) << alignment;
        EXPECT_EQ(v().getCursor(), cursor) << alignment;
    }
    // 1 is the smallest power of two and has to be accepted.
    EXPECT_NE(v().allocAligned(1, 16), nullptr);
    // With an alignment of 1 the block starts right at the old cursor, so that value serves as its
    // address.
    v().release(cursor);
    v().unlock();
}

TEST_F(VolatileMem, NestedLocksHoldTheAreaOnce)
{
    v().lock(nullptr, nullptr);
    v().lock(nullptr, nullptr);
    EXPECT_TRUE(psp::control::volatileMemHeld());
    v().unlock();
    EXPECT_TRUE(psp::control::volatileMemHeld());
    v().unlock();
    EXPECT_FALSE(psp::control::volatileMemHeld());
    // Two locks and two unlocks on the manager, one of each at the system.
    EXPECT_EQ(psp::control::callCount("sceKernelVolatileMemTryLock"), 1u);
    EXPECT_EQ(psp::control::callCount("sceKernelVolatileMemUnlock"), 1u);

    // Throws away the earlier output, so that the exact comparison sees the surplus unlock alone.
    psp::control::takeConsole();
    v().unlock();
    EXPECT_EQ(psp::control::takeConsole(),
              "TARNEL ERROR: unlock: PspVolatileMemManager singleton thinks volatile mem is not locked!\n");
    // The count stays at 0 and does not go negative, so a later lock still counts from the right
    // place.
    EXPECT_EQ(v().getLockCount(), 0);
}

TEST_F(VolatileMem, ReleaseRules)
{
    // Without a hold there is no area to take from, and the answer is null.
    EXPECT_EQ(v().alloc(16), nullptr);
    v().lock(nullptr, nullptr);
    char* base = static_cast<char*>(v().getBase());
    void* a = v().alloc(100);
    void* b = v().alloc(100);
    EXPECT_EQ(a, base);
    EXPECT_EQ(b, base + 100);
    // Releasing the first of two blocks does not rewind the cursor.
    v().release(a);
    // b is still live, so the cursor remains at 100 + 100 = 200 and the room of a is not used
    // again yet.
    EXPECT_EQ(v().alloc(8), base + 200);
    v().release(b);
    v().release(base + 200);
    // Once the last live block is released, the cursor is back at the start. Room thus returns in
    // one go, and a single forgotten block keeps it from coming back during the hold.
    EXPECT_EQ(v().alloc(8), base);
    v().release(base);
    psp::control::takeConsole();
    v().release(base);
    EXPECT_NE(psp::control::takeConsole().find(
                  "Tried to release a pointer not allocated in volatile memory (or already released)"),
              std::string::npos);

    // One byte more than the area has: (4 << 20) + 1 = 4194305.
    EXPECT_EQ(v().alloc((4u << 20) + 1), nullptr);
    EXPECT_NE(psp::control::takeConsole().find("alloc() failed (size = 4194305, freesize = 4194304)"),
              std::string::npos);

    // Left unreleased on purpose, to bring out the warning at unlock.
    v().alloc(32);
    v().unlock();
    EXPECT_NE(psp::control::takeConsole().find(
                  "*** Volatile memory unlocked while there were still UNFREED BLOCKS INSIDE!!! ***"),
              std::string::npos);
    // The forgotten block is not released again on the next hold.
    v().lock(nullptr, nullptr);
    EXPECT_EQ(v().alloc(8), base);
    v().release(base);
    v().unlock();
    // The warning of the first hold was taken from the console above, so a match here could come
    // from the second hold alone.
    EXPECT_EQ(psp::control::takeConsole().find("UNFREED"), std::string::npos);
}

// Sum of the numbers that the callbacks were given. With 1 and 10 the total tells who was called:
// 11 means both, once each.
int cancelled = 0;
void countCancel(void* argument)
{
    cancelled += *static_cast<int*>(argument);
}

TEST_F(VolatileMem, CancelCallbacksEndWithTheHold)
{
    cancelled = 0;
    int one = 1;
    int ten = 10;
    // Unlocked: a suspend calls nobody.
    v().onSuspend();
    EXPECT_EQ(cancelled, 0);

    v().lock(countCancel, &one);
    // A nested lock adds its own callback and does not replace the one of the outer user.
    v().lock(countCancel, &ten);
    v().onSuspend();
    EXPECT_EQ(cancelled, 11);
    v().onStandBy();
    // Still 11: a standby after the suspend does not call the users a second time.
    EXPECT_EQ(cancelled, 11);
    v().unlock();
    v().unlock();

    // The last unlock drops callbacks of users that are gone.
    v().lock(countCancel, &one);
    v().unlock();
    v().lock(nullptr, nullptr);
    v().onSuspend();
    // Had the callback of the earlier hold survived, the total would be 12 now.
    EXPECT_EQ(cancelled, 11);
    v().unlock();
}

TEST_F(VolatileMem, PlainFunctions)
{
    vantor::lockPspVolatileMemory();
    // 557056 is 512 * 272 * 4, the size of a full 32-bit frame.
    void* block = vantor::allocAlignedPspVolatileMemory(64, 557056);
    ASSERT_NE(block, nullptr);
    void* other = vantor::allocPspVolatileMemory(4);
    EXPECT_NE(other, nullptr);
    vantor::releasePspVolatileMemory(block);
    vantor::releasePspVolatileMemory(other);
    vantor::unlockPspVolatileMemory();
    EXPECT_FALSE(psp::control::volatileMemHeld());
    // The plain functions work on the current manager instance, so its count has to be back at 0
    // too.
    EXPECT_EQ(v().getLockCount(), 0);
}

// ---- development switches and memory statistics ----

TEST_F(LifeTest, SwitchReaders)
{
    // The first three readers return the bit itself, not 1: 0x06 gives 2 for the frame rate and 4
    // for the heap. Extended logging gives 1, and takes two bits together: 0x21 turns it on, while
    // 0x20 or 0x01 alone does not.
    struct Case {
        const char* gpi;
        int fps, heap, unlock, extended;
    } cases[] = {
        {"0x00", 0, 0, 0, 0}, {"0x06", 2, 4, 0, 0}, {"0x08", 0, 0, 8, 0},
        {"0x21", 0, 0, 0, 1}, {"0x20", 0, 0, 0, 0}, {"0x01", 0, 0, 0, 0}, {"0xFF", 2, 4, 8, 1},
    };
    for (const Case& c : cases) {
        // The setting changes between cases within one run, so the readers must not hold on to an
        // earlier value.
        psp::control::setSetting("VANTOR_GPI", c.gpi);
        EXPECT_EQ(vantor::getDisplayFPS(), c.fps) << c.gpi;
        EXPECT_EQ(vantor::getDisplayHeap(), c.heap) << c.gpi;
        EXPECT_EQ(vantor::getUnlockAll(), c.unlock) << c.gpi;
        EXPECT_EQ(vantor::getExtendedLogging(), c.extended) << c.gpi;
    }
}

TEST(HeapFigures, Percentages)
{
    // The share of free memory that lies outside the largest free block: (1000 - 250) / 1000 is 75
    // percent.
    EXPECT_EQ(vantor::heapFragmentationPercent(1000, 250), 75);
    // With nothing free the result is 0 rather than a division by zero; the same goes for a heap
    // size of 0 below.
    EXPECT_EQ(vantor::heapFragmentationPercent(0, 0), 0);
    // Used memory comes in bytes and the heap size in KB: 9795584 / 1024 = 9566, and 9566 of 19130
    // is 50 percent, rounded down.
    EXPECT_EQ(vantor::heapUsagePercent(9795584, 19130), 50);
    EXPECT_EQ(vantor::heapUsagePercent(9795584, 0), 0);
    // The real heap differs from run to run, so the test can hold it to the range from 0 to 100
    // and no more.
    EXPECT_GE(vantor::getHeapFragmentationPercent(), 0);
    EXPECT_LE(vantor::getHeapFragmentationPercent(), 100);
}

TEST_F(LifeTest, HeapLines)
{
    vantor::logBriefMemoryInfo();
    vantor::logHeapStats();
    std::string log = psp::control::takeConsole();
    EXPECT_TRUE(inOrder(log, {"logBriefMemoryInfo: Heap usage: ", "logHeapStats: usage: "}));
    EXPECT_NE(log.find(" KB / 19130)"), std::string::npos);
    EXPECT_NE(log.find("  keepcost: "), std::string::npos);
}

TEST_F(LifeTest, MemoryLogFile)
{
    vantor::enableMemoryLog(false);
    EXPECT_EQ(psp::control::takeConsole(), "enableMemoryLog: memory log is disabled\n");
    EXPECT_FALSE(vantor::isMemoryLogEnabled());

    write(host / "memlog.txt", "old contents");
    vantor::initMemoryLog();
    // Starting the log replaces what the file held and writes the heading, even while logging is
    // switched off.
    EXPECT_EQ(read(host / "memlog.txt"), "-- vantor memory usage log --\n\n");
    vantor::logMemory();
    // logMemory adds nothing while the log is disabled.
    EXPECT_EQ(read(host / "memlog.txt"), "-- vantor memory usage log --\n\n");

    vantor::enableMemoryLog(true);
    EXPECT_EQ(psp::control::takeConsole(), "enableMemoryLog: memory log is enabled on tty3\n");
    vantor::logMemory();
    vantor::logMemory();
    vantor::enableMemoryLog(false);
    std::string text = read(host / "memlog.txt");
    // Built from the free memory at this moment, so it matches as long as nothing has changed that
    // figure since the two logMemory calls.
    std::string block = "-- Memory statistics --\nSCE memory:\n    sceKernelTotalFreeMemSize() = " +
                        std::to_string(sceKernelTotalFreeMemSize()) + "\n    sceKernelMaxFreeMemSize() = ";
    size_t first = text.find(block);
    ASSERT_NE(first, std::string::npos) << text;
    // Searches from one character past the first hit, so that the same block is not found twice.
    EXPECT_NE(text.find(block, first + 1), std::string::npos);
    EXPECT_NE(text.find("\nlibc malloc stats:\n    heap usage: "), std::string::npos);
    EXPECT_NE(text.find("\n    keepcost = "), std::string::npos);
    // The same blocks went to the kernel console.
    EXPECT_NE(psp::control::takeConsole().find(block), std::string::npos);
}

TEST_F(LifeTest, DebugPrintfKeepsPercentSigns)
{
    // Percent signs in an argument are text: the %d inside it is not taken as a format.
    // debugPrintf also ends each message with a newline of its own, as the expected output shows.
    vantor::debugPrintf("%s", "100% sure %d");
    vantor::debugPrintf("%d%%", 5);
    EXPECT_EQ(psp::control::takeConsole(), "100% sure %d\n5%\n");
}

TEST_F(LifeTest, RunVantorWithTestsSwitchRunsNoScript)
{
    // argv holds pointers to writable characters, which string literals cannot provide, hence the
    // arrays.
    char a0[] = "vantor";
    char a1[] = "--tests";
    char a2[] = "extra";
    char* argv[] = {a0, a1, a2};
    EXPECT_EQ(vantor::runVantor(3, argv), 0);
    // Compared as a whole: the exit line follows the arguments directly, so nothing was run in
    // between, and the extra argument is logged without any further effect.
    EXPECT_EQ(psp::control::takeConsole(), "runVantor: argc=3\nrunVantor: argv[0]=vantor\nrunVantor: argv[1]=--tests\n"
                                           "runVantor: argv[2]=extra\nrunVantor: runVantor() exit code: 0\n");
}

TEST_F(LifeTest, RunPythonFileThatIsMissing)
{
    // The failure to open the file shows in the log, and the program goes on.
    vantor::runPythonFile("host0:/missing.py");
    EXPECT_EQ(psp::control::takeConsole(), "TARNEL ERROR: runPythonFile: fopen() failed!\n");
}

TEST_F(LifeTest, OpenFileListing)
{
    write(host / "a.txt", "a");
    SceUID a = sceIoOpen("host0:/a.txt", SCE_O_RDONLY, 0);
    // The same file opened twice gives two descriptors, and the listing has to show both.
    SceUID b = sceIoOpen("host0:/a.txt", SCE_O_RDONLY, 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    vantor::debugPrintOpenFiles();
    std::string log = psp::control::takeConsole();
    EXPECT_TRUE(inOrder(log, {"open file descriptors. List of SceUID:", "debugPrintOpenFiles: " + std::to_string(a),
                              "debugPrintOpenFiles: " + std::to_string(b), "debugPrintOpenFiles: <-->"}));

    // Closes descriptors that their owners still hold, so a and b are dead afterwards, and closing
    // one again has to fail.
    vantor::debugCloseAllOpenFiles();
    log = psp::control::takeConsole();
    EXPECT_TRUE(inOrder(log, {"open file descriptors.", "Closed fd=" + std::to_string(a),
                              "Closed fd=" + std::to_string(b), "debugCloseAllOpenFiles: <-->"}));
    EXPECT_LT(sceIoClose(a), 0);
    // The standard streams stay usable.
    EXPECT_GT(sceIoWrite(sceKernelStderr(), "", 0), -1);
}

}  // namespace
