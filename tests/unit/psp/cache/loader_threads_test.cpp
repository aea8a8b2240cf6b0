/*
 * Runs the cache loader on its real thread against files made by the tests and a simulated
 * console, and checks what reaches the cache and what is logged. Tests queue work through
 * CacheFacade or the loader itself, then use sync or a synchronous load to wait until the loader
 * is done with a path before they look at the cache. Failures are injected by system call name,
 * and call counts taken before and after show whether a read took place. The fixture replaces the
 * loader at the end, which joins its thread, so the thread does not outlive its test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "data_env.h"
#include "lib/Buffer.h"
#include "FatFile.h"
#include "psp/cache/PspLoader.h"
#include "watchdog.h"

// glibc's mktime serialises its time-zone state with a lock of its own,
// which ThreadSanitizer cannot see.
extern "C" const char* __tsan_default_suppressions()
{
    // One suppression per line, as type:pattern. It drops only race reports with a matching
    // function in a stack, so other races still fail the run.
    return "race:tzset_internal\n";
}

namespace {

using datatest::makeContainer;
using vantor::Cache;
using vantor::CacheFacade;
using vantor::CacheObject;
using vantor::PspLoader;

using testsupport::Watchdog;

class LoaderThread : public datatest::DataTest {
protected:
    void startLoader()
    {
        loader = new PspLoader();
        vantor::Loader::setInstance(loader);
        loader->init();
        // A positive id shows that the loader has its own thread. Without one a load reads in the
        // caller, and the threaded tests would pass without testing any concurrency.
        ASSERT_GT(loader->getThreadId(), 0);
    }

    // The loader goes first, so its thread has ended before the injections are cleared and the
    // base fixture takes down its state.
    void TearDown() override
    {
        vantor::Loader::setInstance(new vantor::Loader()); // joins the thread
        psp::control::clearInjections();
        datatest::DataTest::TearDown();
    }

    // The same object as the Loader instance, kept under its own type for getThreadId and sync. It
    // is stale once TearDown has set another instance.
    PspLoader* loader = nullptr;
};

// The fixed seed makes the sequence of operations the same on every run; only the timing between
// the two threads varies.
TEST_F(LoaderThread, SurvivesRandomOperations)
{
    std::vector<std::string> contents;
    for (int i = 0; i < 12; ++i) {
        // The sizes are spread from an empty file (i = 0) up to 4985 bytes (i = 5), and wrap after
        // that: i = 6 gives 5982 % 5000 = 982. The fill letter differs per file, so mixed-up
        // contents would show.
        std::string bytes(static_cast<size_t>(i * 997 % 5000), static_cast<char>('a' + i));
        contents.push_back(bytes);
        hostFile("data/f" + std::to_string(i), bytes);
    }
    hostFile("data/pack.fat", makeContainer({{"m0", "member zero"}, {"m1", std::string(300, 'm')}}));
    startLoader();
    Watchdog watchdog(std::chrono::seconds(240));

    CacheFacade* facade = CacheFacade::getInstance();
    std::mt19937 random(1234);
    for (int op = 0; op < 2000; ++op) {
        // Values 0 to 11 pick a file that exists, and 12 picks the path that does not.
        int i = static_cast<int>(random() % 13);
        std::string url = i < 12 ? "data/f" + std::to_string(i) : "data/missing";
        switch (random() % 7) {
        case 0:
        case 1:
            facade->load(url);
            break;
        case 2: {
            Buffer* b = nullptr;
            // Whether the open succeeds depends on the operations before it, so a failure is
            // accepted. A success must bring the whole content, never a partly read file, and the
            // bytes are compared before closeBuffer gives the buffer back.
            if (facade->openBuffer(url, &b) == 0) {
                ASSERT_LT(i, 12);
                ASSERT_EQ(std::string(static_cast<const char*>(b->getData()), b->getSize()), contents[i]);
                ASSERT_EQ(facade->closeBuffer(url), 0);
            }
            break;
        }
        case 3:
            facade->unload(url);
            break;
        case 4:
            loader->sync(url);
            break;
        case 5:
            if (random() % 2)
                facade->loadFat("data/pack.fat");
            else
                facade->unload("data/pack.fat");
            break;
        case 6: {
            // Unlike the open, this result is fixed whatever the earlier operations left behind: 0
            // for a file that exists, 200 for the missing one.
            int res = facade->loadSync(url);
            ASSERT_EQ(res, i < 12 ? 0 : 200) << url;
            if (i < 12) {
                ASSERT_NE(Cache::getInstance()->getObject(url), nullptr);
            }
            break;
        }
        }
    }
    loader->sync("data/f0");
    // The random run may have ended with the pack loaded, queued or unloaded; the synchronous load
    // settles that before its members are checked.
    facade->loadFatSync("data/pack.fat");
    EXPECT_EQ(cached("data/m0"), "member zero");
    EXPECT_EQ(Cache::getInstance()->getObject("data/missing"), nullptr);
}

// Deleting the cache while files are queued or being read: the loader deals
// with them first and never touches the deleted cache; a load queued after
// the delete goes to the new cache.
TEST_F(LoaderThread, DeletingTheCacheWhileFilesAreQueued)
{
    std::vector<std::string> urls;
    for (int i = 0; i < 16; ++i) {
        urls.push_back("data/q" + std::to_string(i));
        hostFile(urls.back(), std::string(static_cast<size_t>(i * 211 % 3000), static_cast<char>('A' + i)));
    }
    hostFile("data/pack.fat", makeContainer({{"m0", "member zero"}, {"m1", std::string(300, 'm')}}));
    startLoader();
    Watchdog watchdog(std::chrono::seconds(240));
    // A slow machine stops at 90 seconds instead of doing all 300 rounds; the check after the loop
    // still asks for at least 20.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);

    CacheFacade* facade = CacheFacade::getInstance();
    int rounds = 0;
    for (; rounds < 300 && std::chrono::steady_clock::now() < deadline; ++rounds) {
        for (size_t i = 0; i < urls.size(); ++i) {
            ASSERT_EQ(facade->load(urls[i]), 0);
            // With 16 files this is i = 8, so the pack is queued between single files and the
            // delete can meet either kind of request.
            if (i == urls.size() / 2) {
                ASSERT_EQ(facade->loadFat("data/pack.fat"), 0);
            }
        }
        Cache::destroyInstance();
        // Once the loader is idle, nothing queued before the delete is in the new cache.
        loader->sync("data/never");
        Cache* fresh = Cache::getInstance();
        for (const std::string& url : urls) {
            // A count left above 0 would mean that a request from before the delete had put its
            // object into the new cache.
            ASSERT_EQ(fresh->getRefCount(url), 0) << url << " in round " << rounds;
        }
        ASSERT_EQ(fresh->getRefCount("data/pack.fat"), 0);
        ASSERT_EQ(fresh->getRefCount("data/m0"), 0);
        // Takes this round's log and drops it, so it does not pile up over the rounds.
        console();
    }
    EXPECT_GE(rounds, 20);
    EXPECT_EQ(Cache::getRetiredCount(), 0);

    ASSERT_EQ(facade->load(urls[3]), 0);
    ASSERT_EQ(facade->loadFat("data/pack.fat"), 0);
    loader->sync("data/pack.fat");
    // File 3 has 3 * 211 = 633 bytes, below the 3000 where the sizes wrap, and the letter 'A' + 3
    // = 'D'.
    EXPECT_EQ(cached(urls[3]), std::string(3 * 211, 'D'));
    EXPECT_EQ(cached("data/m0"), "member zero");
}

// Covers the three answers of sync: a path never queued gives a warning, a queued one is waited
// for, and one already in the cache returns with a note.
TEST_F(LoaderThread, SyncOfAPathNeverQueuedReturnsAtOnce)
{
    startLoader();
    Watchdog watchdog(std::chrono::seconds(30));
    console();
    loader->sync("data/never");
    EXPECT_TRUE(inOrder(console(), {"sync: Waiting for URL data/never",
                                    "TARNEL WARNING: sync: URL data/never not loaded and not loading!"}));
    hostFile("data/here", "here");
    ASSERT_EQ(CacheFacade::getInstance()->load("data/here"), 0);
    loader->sync("data/here");
    EXPECT_EQ(cached("data/here"), "here");
    // The sync before this may already have logged the same note if the loader was quick, so the
    // log is emptied and the next check sees only the second call.
    console();
    loader->sync("data/here");
    EXPECT_NE(console().find("No need to wait for data/here: Already in cache"), std::string::npos);
}

TEST_F(LoaderThread, MissingFilesAreNotPublished)
{
    startLoader();
    Watchdog watchdog(std::chrono::seconds(30));
    // Both failures below must come before any read, so the count is compared with this one value
    // after each.
    uint64_t reads = psp::control::callCount("sceIoRead");
    console();
    loader->load(*CacheObject::create("data/missing"));
    loader->sync("data/missing");
    EXPECT_EQ(Cache::getInstance()->getObject("data/missing"), nullptr);
    EXPECT_EQ(psp::control::callCount("sceIoRead"), reads);
    std::string log = console();
    EXPECT_TRUE(inOrder(log, {"TARNEL ERROR: getFileSize: qdIoStat() failed! on 'data/missing'",
                              "URL data/missing not loaded and not loading!"}));
    // A file that exists but does not open is dropped without a read.
    hostFile("data/closed.bin", "0123");
    psp::control::inject("sceIoOpen", static_cast<int>(0x8001000D), 1);
    console();
    EXPECT_EQ(CacheFacade::getInstance()->loadSync("data/closed.bin"), 200);
    EXPECT_EQ(Cache::getInstance()->getObject("data/closed.bin"), nullptr);
    EXPECT_EQ(psp::control::callCount("sceIoRead"), reads);
    EXPECT_TRUE(inOrder(console(), {"TARNEL ERROR: openFile: qdIoOpen() failed! on 'data/closed.bin'",
                                    "Maybe the file wasn't found in the cache/fatfiles, so here is a Cache::log() to check:",
                                    "Contents of the cache (0 objects):",
                                    "URL data/closed.bin not loaded and not loading!"}));
    // The facade's asynchronous load queues it and the loader logs it; the
    // synchronous load reports it before anything is queued.
    EXPECT_EQ(CacheFacade::getInstance()->load("data/missing"), 0);
    loader->sync("data/missing");
    EXPECT_EQ(Cache::getInstance()->getObject("data/missing"), nullptr);
    EXPECT_EQ(CacheFacade::getInstance()->loadSync("data/missing"), 200);
}

TEST_F(LoaderThread, FailedReadsAreNotRetriedFromTheHost)
{
    hostFile("data/r.bin", "0123456789");
    startLoader();
    Watchdog watchdog(std::chrono::seconds(30));
    uint64_t reads = psp::control::callCount("sceIoRead");
    // The failure stays until clearInjections, so a second attempt would fail too; it is the call
    // count that shows there was only one.
    psp::control::inject("sceIoRead", static_cast<int>(0x80010005), -1);
    console();
    EXPECT_EQ(CacheFacade::getInstance()->loadSync("data/r.bin"), 200);
    psp::control::clearInjections();
    EXPECT_EQ(psp::control::callCount("sceIoRead"), reads + 1);
    // The error is printed as a signed number: 0x80010005 is 2147549189, less 4294967296 gives
    // -2147418107. The 10 is the length of the file.
    EXPECT_TRUE(inOrder(console(), {"TARNEL ERROR: readFile: sceIoRead() failed! on 'data/r.bin'",
                                    "sceIoRead() did not read 10 bytes as expected, but -2147418107 bytes"}));
    EXPECT_EQ(Cache::getInstance()->getObject("data/r.bin"), nullptr);
    // A failed read leaves nothing behind that blocks the path: the next load reads the file again
    // and succeeds.
    EXPECT_EQ(CacheFacade::getInstance()->loadSync("data/r.bin"), 0);
    EXPECT_EQ(cached("data/r.bin"), "0123456789");
}

TEST_F(LoaderThread, WithoutItsThreadTheLoaderReadsAtOnce)
{
    hostFile("data/s.txt", "sync");
    psp::control::inject("sceKernelCreateThread", static_cast<int>(0x80020190), 1, "TN PspLoader thread");
    // Set up by hand because startLoader asserts a positive thread id, which this test makes
    // impossible.
    loader = new PspLoader();
    vantor::Loader::setInstance(loader);
    console();
    loader->init();
    EXPECT_LE(loader->getThreadId(), 0);
    EXPECT_NE(console().find("TARNEL ERROR: init: sceKernelCreateThread() failed"), std::string::npos);
    Watchdog watchdog(std::chrono::seconds(30));
    // There is no sync before the content is checked, because load has already done the read on
    // the calling thread.
    EXPECT_EQ(CacheFacade::getInstance()->load("data/s.txt"), 0);
    EXPECT_EQ(cached("data/s.txt"), "sync");
    loader->shutdown();
}

TEST_F(LoaderThread, DiscReadsWaitWhileTheDiscIsOutUntilQuit)
{
    discFile("data/d.bin", "disc data");
    // Back to an undecided disc manager, then one that finds the disc.
    vantor::PspUmdManager::setInstance(new vantor::PspUmdManager());
    initUmd(vantor::PspUmdManager::IO_MODE_AUTO);
    ASSERT_EQ(vantor::PspUmdManager::getInstance()->getDataSource(), 1);
    startLoader();
    Watchdog watchdog(std::chrono::seconds(30));

    psp::control::inject("sceUmdGetDriveStat", 0x01, -1); // no disc in the drive
    // Both failures are in place before the load and are not lifted during the test, so no read of
    // the file can succeed.
    psp::control::inject("sceIoRead", static_cast<int>(0x80010005), -1);
    uint64_t reads = psp::control::callCount("sceIoRead");
    uint64_t pauses = psp::control::callCount("sceKernelDelayThread");
    ASSERT_EQ(CacheFacade::getInstance()->load("data/d.bin"), 0);
    // A second read shows that the loader tries again after a failed disc read, where a failed
    // host read is given up after one.
    EXPECT_TRUE(lifetest::eventually([&] { return psp::control::callCount("sceIoRead") - reads >= 2; }));
    EXPECT_EQ(Cache::getInstance()->getObject("data/d.bin"), nullptr);

    vantor::CallbackHandler::exitFunction(1, 0, nullptr); // the user quits
    // The file is still unreadable, so this returns only because the quit ends the retries. It
    // also makes the counts below final.
    loader->sync("data/d.bin");
    EXPECT_EQ(Cache::getInstance()->getObject("data/d.bin"), nullptr);
    datatest::expectOnePauseAfterEachFailedRead(psp::control::callCount("sceIoRead") - reads,
                                                psp::control::callCount("sceKernelDelayThread") - pauses);
}

} // namespace
