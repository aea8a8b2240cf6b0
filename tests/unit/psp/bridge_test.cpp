/*
 * Tests LibcBridge, which puts cached objects, system files and the standard streams behind one
 * set of file handles. A read-only open of a cached path is served from memory while useCache is
 * on; other opens go to the file system. An opened handle has to be closed, which for a cached
 * file also gives back the lock on its object. On a bad handle read, write, lseek and close return
 * -9, the negated EBADF, while tarnel_read and tarnel_write return -1 and set errno. Tests call
 * console() first to drop earlier output before they check the log.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "data_env.h"
#include "psp/LibcBridge.h"

namespace {

using vantor::LibcBridge;

class Bridge : public datatest::DataTest {
protected:
    LibcBridge* bridge() { return LibcBridge::getInstance(); }
};

TEST_F(Bridge, HandlesStartAt3000AndAreReusedLastFreedFirst)
{
    hostFile("one", "1");
    int a = bridge()->open("one", O_RDONLY);
    int b = bridge()->open("one", O_RDONLY);
    EXPECT_EQ(a, 3000);
    EXPECT_EQ(b, 3001);
    EXPECT_EQ(bridge()->close(a), 0);
    EXPECT_EQ(bridge()->close(b), 0);
    // Handle 3000 was freed first and 3001 after it, so 3001 is handed out first. Code that keeps
    // a handle after close may thus soon be using another file's.
    EXPECT_EQ(bridge()->open("one", O_RDONLY), 3001);
    EXPECT_EQ(bridge()->open("one", O_RDONLY), 3000);
    EXPECT_EQ(bridge()->open("missing", O_RDONLY), -1);
    EXPECT_EQ(tarnel_open("missing", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Bridge, CachedFilesAreServedFromMemory)
{
    ASSERT_EQ(cache("data/x.txt", "cached text"), 0);
    // The disk copy has 21 bytes and the cached one 11, so each size below shows which of the two
    // answered.
    hostFile("data/x.txt", "the disk copy, longer");
    console();
    int h = bridge()->open("data/x.txt", O_RDONLY);
    ASSERT_GE(h, 3000);
    EXPECT_EQ(bridge()->getHandleType(h), LibcBridge::TYPE_CACHE);
    char buffer[64] = {};
    EXPECT_EQ(bridge()->read(h, buffer, sizeof(buffer)), 11);
    EXPECT_STREQ(buffer, "cached text");
    // From the end, 11 - 4 = 7; reading 4 bytes moves to 11, and 2 back from there is 9.
    EXPECT_EQ(bridge()->lseek(h, -4, SEEK_END), 7);
    EXPECT_EQ(bridge()->read(h, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "text");
    EXPECT_EQ(bridge()->lseek(h, -2, SEEK_CUR), 9);
    // 9 is no valid origin. The result is the same -9 that a bad handle gives.
    EXPECT_EQ(bridge()->lseek(h, 0, 9), -9);

    struct stat st;
    ASSERT_EQ(bridge()->fstat(h, &st), 0);
    EXPECT_EQ(st.st_size, 11);
    // The file type bits of a regular file, with no permission bits set.
    EXPECT_EQ(st.st_mode, 0x8000u);
    ASSERT_EQ(bridge()->stat("data/x.txt", &st), 0);
    EXPECT_EQ(st.st_size, 11);
    EXPECT_EQ(st.st_atim.tv_sec, 830528);
    EXPECT_EQ(st.st_mtim.tv_sec, 830528);
    EXPECT_EQ(st.st_ctim.tv_sec, 830528);
    EXPECT_EQ(bridge()->isatty(h), 0);

    // Cached files are read-only: an error, not the end of the program.
    EXPECT_EQ(bridge()->write(h, "x", 1), -9);
    EXPECT_EQ(tarnel_write(h, "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
    // The open handle holds one lock on the cached object, and the stat calls above left none
    // behind. Close must bring it to 0.
    EXPECT_EQ(vantor::Cache::getInstance()->getObject("data/x.txt")->getLockCount(), 1);
    EXPECT_EQ(bridge()->close(h), 0);
    EXPECT_EQ(vantor::Cache::getInstance()->getObject("data/x.txt")->getLockCount(), 0);

    std::string log = console();
    EXPECT_EQ(log.find("NOT IN CACHE"), std::string::npos);
    EXPECT_NE(log.find("TARNEL ERROR: write: Not implemented yet!"), std::string::npos);
}

TEST_F(Bridge, OnlyCallsThatReachADeviceHoldThePowerLock)
{
    ASSERT_EQ(cache("data/x.txt", "cached"), 0);
    hostFile("data/y.txt", "on disk");
    // The call count is a running total, so the test compares it with its value before the open.
    auto locks = [] { return psp::control::callCount("sceKernelPowerLock"); };
    for (const char* path : {"data/x.txt", "data/y.txt"}) {
        SCOPED_TRACE(path);
        // The character after "data/": x is the cached file, y the one on disk.
        const bool device = path[5] == 'y';
        const uint64_t before = locks();
        int h = bridge()->open(path, O_RDONLY);
        ASSERT_GE(h, 3000);
        char buffer[8];
        struct stat st;
        EXPECT_GT(bridge()->read(h, buffer, sizeof(buffer)), 0);
        EXPECT_EQ(bridge()->lseek(h, 1, SEEK_SET), 1);
        EXPECT_EQ(bridge()->fstat(h, &st), 0);
        EXPECT_EQ(bridge()->stat(path, &st), 0);
        EXPECT_EQ(bridge()->close(h), 0);
        // Open, read, seek, fstat, stat and close: one lock each on a device.
        EXPECT_EQ(locks() - before, device ? 6u : 0u);
        // Every lock taken was also released, on either path.
        EXPECT_EQ(psp::control::powerLockCount(), 0);
    }
}

TEST_F(Bridge, WritingOpensGoToTheFileSystem)
{
    ASSERT_EQ(cache("data/x.txt", "cached"), 0);
    // This file is never opened; it gives the host a data folder in which O_CREAT can make x.txt.
    hostFile("data/other", "");
    console();
    // Cached objects cannot be written, so the open passes over the cache although the path is in
    // it, and the log says so.
    int h = bridge()->open("data/x.txt", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_GE(h, 3000);
    EXPECT_EQ(bridge()->getHandleType(h), LibcBridge::TYPE_SYSTEM);
    EXPECT_EQ(bridge()->write(h, "on disk", 7), 7);
    EXPECT_EQ(bridge()->close(h), 0);
    EXPECT_EQ(read(host / "data/x.txt"), "on disk");
    EXPECT_NE(console().find("TARNEL WARNING: open: opened file 'data/x.txt' NOT IN CACHE"), std::string::npos);

    // Without the cache the path is read from the file system, but stat
    // still reports the cached file.
    bridge()->useCache = false;
    h = bridge()->open("data/x.txt", O_RDONLY);
    char buffer[16] = {};
    EXPECT_EQ(bridge()->read(h, buffer, sizeof(buffer)), 7);
    EXPECT_STREQ(buffer, "on disk");
    struct stat st;
    ASSERT_EQ(bridge()->fstat(h, &st), 0);
    // 6 is the length of "cached", though 7 bytes were just read from disk: even fstat on a system
    // handle takes size and times from the cached object of that path. The size is therefore not
    // the number of bytes this handle can read.
    EXPECT_EQ(st.st_size, 6);
    EXPECT_EQ(st.st_mtim.tv_sec, 830528);
    bridge()->close(h);

    // Append mode, and the host's flag values mapped to the system's.
    h = bridge()->open("data/x.txt", O_WRONLY | O_APPEND);
    EXPECT_EQ(bridge()->write(h, "!", 1), 1);
    bridge()->close(h);
    EXPECT_EQ(read(host / "data/x.txt"), "on disk!");
    // The file exists, so only an O_EXCL that survives the mapping makes this fail; if it were
    // lost, the open would succeed.
    EXPECT_EQ(tarnel_open("data/x.txt", O_WRONLY | O_CREAT | O_EXCL), -1);
    EXPECT_EQ(errno, EEXIST);
}

TEST_F(Bridge, InvalidHandles)
{
    hostFile("f", "f");
    int closed = bridge()->open("f", O_RDONLY);
    ASSERT_EQ(bridge()->close(closed), 0);
    char c;
    struct stat st;
    // 3 follows the standard streams, 2999 lies just below the first handle, closed was valid a
    // moment ago, and 3999 was never opened. The two extremes catch a range check that overflows
    // when it subtracts 3000.
    for (int h : {3, 2999, -1, closed, 3999, 0x7FFFFFFF, static_cast<int>(0x80000000)}) {
        EXPECT_EQ(bridge()->read(h, &c, 1), -9) << h;
        EXPECT_EQ(bridge()->write(h, &c, 1), -9) << h;
        EXPECT_EQ(bridge()->lseek(h, 0, SEEK_SET), -9) << h;
        EXPECT_EQ(bridge()->close(h), -9) << h;
        // Unlike its neighbours, the bridge's fstat answers -1, and isatty answers 0 as it does
        // for a cached file.
        EXPECT_EQ(bridge()->fstat(h, &st), -1) << h;
        EXPECT_EQ(bridge()->isatty(h), 0) << h;
        EXPECT_EQ(tarnel_read(h, &c, 1), -1) << h;
        EXPECT_EQ(errno, EBADF) << h;
        EXPECT_EQ(tarnel_isatty(h), 0) << h;
        EXPECT_EQ(tarnel_fstat(h, &st), -1) << h;
        EXPECT_EQ(errno, EBADF) << h;
    }
    EXPECT_NE(console().find("TARNEL ERROR: read: invalid file descriptor: 2999"), std::string::npos);
}

TEST_F(Bridge, StandardStreams)
{
    // The streams have handles 1 and 2, below the range of opened files, and need no open.
    EXPECT_EQ(bridge()->getHandleType(1), LibcBridge::TYPE_STREAM);
    EXPECT_EQ(bridge()->getFile(2)->path, "<stderr>");
    console();
    EXPECT_EQ(bridge()->write(1, "to the log\n", 11), 11);
    EXPECT_EQ(bridge()->write(2, "partial", 7), 7);
    EXPECT_EQ(console(), "to the log\npartial");
    struct stat st;
    ASSERT_EQ(bridge()->fstat(1, &st), 0);
    // The type bits of a character device.
    EXPECT_EQ(st.st_mode, 0x2000u);
    EXPECT_EQ(st.st_size, 0);
    // Closing a stream never closes the host's own descriptor.
    EXPECT_EQ(bridge()->close(1), 0);
    EXPECT_EQ(bridge()->close(2), 0);
    EXPECT_NE(fcntl(1, F_GETFD), -1);
    EXPECT_NE(fcntl(2, F_GETFD), -1);
    // Closing a stream reports success but leaves it usable, so late log output is not lost.
    EXPECT_EQ(bridge()->write(1, "still\n", 6), 6);

    vantor::initLibcIO();
    EXPECT_TRUE(inOrder(console(), {"still", "-- This is stdout --", "-- This is stderr --"}));
}

TEST_F(Bridge, ProcessCallsAreStubs)
{
    console();
    EXPECT_EQ(tarnel_getpid(), -1);
    EXPECT_EQ(tarnel_fork(), -1);
    unsigned long set = 0;
    EXPECT_EQ(tarnel_sigfillset(&set), 0);
    // This stub still does its work, setting every bit, and logs the warning as well.
    EXPECT_EQ(set, ~0ul);
    EXPECT_TRUE(inOrder(console(), {"TARNEL WARNING: tarnel_getpid: unimplemented libc bridge tarnel_getpid() called",
                                    "unimplemented libc bridge tarnel_fork() called",
                                    "unimplemented libc bridge tarnel_sigfillset() called"}));
    // 12 characters and the terminating zero.
    char src[13] = "copied bytes";
    char dst[13] = {};
    EXPECT_EQ(tarnel_memcpy(dst, src, sizeof(src)), dst);
    EXPECT_STREQ(dst, "copied bytes");
}

TEST_F(Bridge, RemoveAndRename)
{
    hostFile("a", "a");
    EXPECT_EQ(tarnel_rename("a", "b"), 0);
    EXPECT_TRUE(lifetest::fs::exists(host / "b"));
    EXPECT_EQ(tarnel_unlink("b"), 0);
    EXPECT_FALSE(lifetest::fs::exists(host / "b"));
    EXPECT_EQ(tarnel_unlink("b"), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Bridge, StdioStreams)
{
    ASSERT_EQ(cache("data/c.txt", "line one\nline two\n"), 0);
    FILE* f = vantor::bridgeFopen("data/c.txt", "r");
    ASSERT_NE(f, nullptr);
    char line[32];
    // bridgeFopen returns a real FILE, so the C library's own line reading, seeking and buffering
    // run on top of the bridge.
    ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
    ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
    EXPECT_STREQ(line, "line two\n");
    EXPECT_EQ(fseek(f, 5, SEEK_SET), 0);
    // Offset 5 in "line one" is the o of "one".
    EXPECT_EQ(fgetc(f), 'o');
    fclose(f);
    // fclose has to reach the bridge's close, or the cached object would stay locked.
    EXPECT_EQ(vantor::Cache::getInstance()->getObject("data/c.txt")->getLockCount(), 0);

    FILE* out = vantor::bridgeFopen("w.txt", "w");
    ASSERT_NE(out, nullptr);
    fprintf(out, "%d-%s", 42, "x");
    fclose(out);
    // Read only after fclose, because the text may wait in the stream's buffer until then.
    EXPECT_EQ(read(host / "w.txt"), "42-x");
    // An unknown mode opens nothing.
    EXPECT_EQ(vantor::bridgeFopen("w.txt", "q"), nullptr);
}

// A failed read of a disc file is tried again, with a pause, only while the
// disc is out and nobody has quit; other failures are returned at once.
TEST_F(Bridge, DiscReadsAreRetriedOnlyWhileTheDiscIsOut)
{
    discFile("data/d.bin", "disc data");
    write(ms / "m.bin", "stick");
    vantor::PspUmdManager::setInstance(new vantor::PspUmdManager());
    initUmd(vantor::PspUmdManager::IO_MODE_AUTO);
    ASSERT_EQ(vantor::PspUmdManager::getInstance()->getDataSource(), 1);
    int disc = bridge()->open("data/d.bin", O_RDONLY);
    int stick = bridge()->open("ms0:/m.bin", O_RDONLY);
    // Both files must be system files: a cached one would be read from memory and never meet the
    // failing sceIoRead.
    ASSERT_EQ(bridge()->getHandleType(disc), LibcBridge::TYPE_SYSTEM);
    ASSERT_EQ(bridge()->getHandleType(stick), LibcBridge::TYPE_SYSTEM);
    const int failure = static_cast<int>(0x80010005);
    char buffer[16];

    // The disc is in the drive: the error will not go away.
    psp::control::inject("sceIoRead", failure, -1);
    // The failure stays in force until clearInjections, so exactly one more call means that the
    // bridge gave up by itself.
    uint64_t reads = psp::control::callCount("sceIoRead");
    EXPECT_EQ(bridge()->read(disc, buffer, sizeof(buffer)), failure);
    EXPECT_EQ(psp::control::callCount("sceIoRead"), reads + 1);

    // The disc is out: memory-stick files still fail at once...
    psp::control::inject("sceUmdGetDriveStat", 0x01, -1);
    reads = psp::control::callCount("sceIoRead");
    EXPECT_EQ(bridge()->read(stick, buffer, sizeof(buffer)), failure);
    EXPECT_EQ(psp::control::callCount("sceIoRead"), reads + 1);

    // ...and disc files are tried again, with a pause, until the user quits.
    reads = psp::control::callCount("sceIoRead");
    uint64_t pauses = psp::control::callCount("sceKernelDelayThread");
    // The read below blocks while it retries, so another thread has to quit. It waits for at least
    // two reads, which proves a retry, and then calls the exit callback.
    std::thread quit([reads] {
        lifetest::eventually([&] { return psp::control::callCount("sceIoRead") - reads >= 2; });
        vantor::CallbackHandler::exitFunction(1, 0, nullptr);
    });
    EXPECT_EQ(tarnel_read(disc, buffer, sizeof(buffer)), -1);
    // The low part of 0x80010005 is what reaches errno.
    EXPECT_EQ(errno, 5);
    quit.join();
    datatest::expectOnePauseAfterEachFailedRead(psp::control::callCount("sceIoRead") - reads,
                                                psp::control::callCount("sceKernelDelayThread") - pauses);
    psp::control::clearInjections();
    EXPECT_EQ(bridge()->close(disc), 0);
    EXPECT_EQ(bridge()->close(stick), 0);
}

} // namespace
