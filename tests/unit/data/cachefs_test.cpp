/*
 * Tests the file system that puts the cache behind the Rk file calls, using paths that start with
 * "cache:". A cached path is served from memory, read-only, and stays locked while the file is
 * open; other paths go on to ordinary files in the host folder. The file system manager must be
 * open before the cache file system is registered, and each test closes it again, so registration
 * starts afresh every time.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/cache/CacheFileSystem.h"
#include "data_env.h"
#include "rk/rkcore.h"
#include "rk/rkfs.h"

namespace {

class CacheFs : public datatest::DataTest {
protected:
    void SetUp() override
    {
        datatest::DataTest::SetUp();
        ASSERT_TRUE(RkFSManagerOpen(-1));
        ASSERT_TRUE(vantor::registerCacheFileSystem());
    }
    void TearDown() override
    {
        RkFSManagerClose();
        datatest::DataTest::TearDown();
    }

    static std::string readAll(RkFile* f)
    {
        std::string out;
        // 7 does not divide the 300 bytes of the cached picture, so the last read is a short one
        // (42 * 7 + 6). With an element size of 1 the result is a byte count, and 0 ends the loop.
        char chunk[7];
        size_t n;
        while ((n = RkFread(chunk, 1, sizeof(chunk), f)) > 0)
            out.append(chunk, n);
        return out;
    }
};

TEST_F(CacheFs, RegistrationIsUniqueByName)
{
    // The name alone decides: a different prefix doesn't help when "psp" is already registered.
    EXPECT_EQ(RkCustomFSystemInit(20, "other:", "psp"), nullptr);
    EXPECT_FALSE(vantor::registerCacheFileSystem());
    RkFileSystem* fs = RkFSManagerGetFileSystemFromName("psp");
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(RkFSManagerGetDefaultFileSystem(), fs);
    // Twenty file records exist, numbered 0 to 19, so 20 is the first index without one.
    EXPECT_EQ(RkCustomFSGetFileObject(fs, 20), nullptr);
    EXPECT_NE(RkCustomFSGetFileObject(fs, 19), nullptr);
}

TEST_F(CacheFs, CachedFilesReadFromMemory)
{
    std::string bytes;
    // The values run through every byte, zero included, so text handling anywhere on the way would
    // alter them.
    for (int i = 0; i < 300; ++i)
        bytes.push_back(static_cast<char>(i * 7));
    ASSERT_EQ(cache("data/img.png", bytes), 0);
    EXPECT_TRUE(RkFexist("cache:data/img.png"));
    EXPECT_FALSE(RkFexist("cache:data/none.png"));

    RkFile* f = RkFopen("cache:data/img.png", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->length, 300u);
    EXPECT_EQ(readAll(f), bytes);
    EXPECT_TRUE(RkCustomFSIsEOF(f));
    // Ten bytes back from the end of 300 is 290; the call returns the new position.
    EXPECT_EQ(RkCustomFSSetPosition(0, f, -10, rkFILESEEKEND), 290u);
    EXPECT_EQ(vantor::Cache::getInstance()->getObject("data/img.png")->getLockCount(), 1);
    EXPECT_EQ(RkFclose(f), 0);
    EXPECT_EQ(vantor::Cache::getInstance()->getObject("data/img.png")->getLockCount(), 0);

    // Opened for writing, a cached file is still served read-only.
    console();
    f = RkFopen("cache:data/img.png", "wb");
    ASSERT_NE(f, nullptr);
    // The write reports 0 bytes and must not move the position either.
    EXPECT_EQ(RkFwrite("zz", 1, 2, f), 0u);
    EXPECT_EQ(f->position, 0u);
    RkFclose(f);
    EXPECT_EQ(cached("data/img.png"), bytes);
    EXPECT_NE(console().find("TARNEL ERROR: RkCustomFSFWrite: Cache is read only."), std::string::npos);
}

TEST_F(CacheFs, OtherFilesGoThroughStdio)
{
    hostFile("data/plain.txt", "plain file");
    RkFile* f = RkFopen("cache:data/plain.txt", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->length, 10u);
    EXPECT_EQ(readAll(f), "plain file");
    RkFclose(f);

    f = RkFopen("cache:out/new.txt", "wb");
    EXPECT_EQ(f, nullptr); // no such folder
    f = RkFopen("cache:new.txt", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(RkFwrite("written", 1, 7, f), 7u);
    EXPECT_EQ(f->position, 7u);
    RkFclose(f);
    EXPECT_EQ(read(host / "new.txt"), "written");

    f = RkFopen("cache:new.txt", "ab");
    ASSERT_NE(f, nullptr);
    // Appending starts at the current length, 7, so the position is right before the first write.
    EXPECT_EQ(f->position, 7u);
    EXPECT_EQ(RkFwrite("!", 1, 1, f), 1u);
    RkFclose(f);
    EXPECT_EQ(read(host / "new.txt"), "written!");
}

TEST_F(CacheFs, UnsupportedFlags)
{
    ASSERT_EQ(cache("data/c.bin", "cached"), 0);
    RkFileSystem* fs = RkFSManagerGetFileSystemFromName("psp");
    // Record 0 is used directly so that the test can pass flag values of its own instead of a mode
    // string.
    RkFile* f = RkCustomFSGetFileObject(fs, 0);
    console();
    // 0x11 appears in the log as 17. On a cached path the flags are reported but the call still
    // returns 1; the record is marked async, and a read then delivers nothing.
    EXPECT_EQ(RkCustomFSFOpen(fs, f, "cache:data/c.bin", 0x11), 1u);
    EXPECT_NE(console().find("TARNEL ERROR: RkCustomFSFOpen: unsupported open mode flags 17"), std::string::npos);
    EXPECT_EQ(f->async, 1);
    char buffer[8];
    EXPECT_EQ(RkCustomFSFRead(f, buffer, sizeof(buffer)), 0u);
    RkCustomFSFClose(f);
    EXPECT_EQ(f->status, rkFILESTATUSCLOSED);

    // An uncached path with such flags cannot open, and the record is free.
    hostFile("data/plain.bin", "x");
    // Without a cached object the open fails, and the same 3 is both returned and stored in the
    // record.
    EXPECT_EQ(RkCustomFSFOpen(fs, f, "cache:data/plain.bin", 0), 3u);
    EXPECT_EQ(f->errorCode, 3);
    EXPECT_NE(f->status, rkFILESTATUSREADY);
}

} // namespace
