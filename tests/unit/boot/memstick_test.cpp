/*
 * Exercises the memory stick manager against a temporary folder that plays the part of ms0:. Files
 * are prepared and checked directly on the host through put and get, while the manager reaches the
 * same files through its ms0: paths, so each side confirms the other. Failures are expected as
 * exceptions, one class for each operation under a common base. The manager is a singleton, and
 * the insertion state and callback are shared as well, so the callback test sets its starting
 * state and removes its callback at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "psp/CallbackHandler.h"
#include "psp/MemStickManager.h"
#include "pspcontrol/control.h"
#include "sce_io.h"

namespace {

namespace fs = std::filesystem;
using vantor::MemStickManager;
using Manager = MemStickManager;

class MemStick : public ::testing::Test {
protected:
    fs::path root;  // holds ms0/ and a decoy file beside it
    fs::path ms0;
    Manager* manager = nullptr;

    void SetUp() override
    {
        psp::control::reset();
        // The folder is named after the test and cleared first, so files left by an aborted run
        // cannot change the result.
        root = fs::temp_directory_path() /
               (std::string("vantor-ms-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        ms0 = root / "ms0";
        fs::create_directories(ms0);
        psp::control::setSetting("VANTOR_MS0_DIR", ms0.string());
        manager = Manager::getInstance();
    }

    void TearDown() override
    {
        psp::control::reset();
        fs::remove_all(root);
    }

    void put(const fs::path& relative, const std::string& content)
    {
        fs::create_directories((ms0 / relative).parent_path());
        std::ofstream(ms0 / relative, std::ios::binary) << content;
    }

    // A missing file gives an empty string too, so an empty result does not prove that the file
    // exists.
    std::string get(const fs::path& relative)
    {
        std::ifstream in(ms0 / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST(MemStickFlags, PortableFlagsToSystemFlags)
{
    // The flags are bits: 1 reads, 2 writes, 4 does both, 8 creates and 16 appends. Writing
    // truncates unless append is set, so 10 = 2 + 8 gives write, create and truncate. Reading wins
    // over writing (3) and ignores append (17).
    struct Case {
        int flags;
        int expected;
    } cases[] = {
        {1, SCE_O_RDONLY},
        {3, SCE_O_RDONLY},
        {17, SCE_O_RDONLY},
        {2, SCE_O_WRONLY | SCE_O_TRUNC},
        {18, SCE_O_WRONLY | SCE_O_APPEND},
        {10, SCE_O_WRONLY | SCE_O_CREAT | SCE_O_TRUNC},
        {4, SCE_O_RDWR | SCE_O_TRUNC},
        {12, SCE_O_RDWR | SCE_O_CREAT | SCE_O_TRUNC},
        {20, SCE_O_RDWR | SCE_O_APPEND},
        {9, SCE_O_RDONLY | SCE_O_CREAT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Manager::convertFlags(c.flags), c.expected) << c.flags;
    }
    // None of these has an access bit; 24, for example, is only create and append.
    for (int flags : {0, 8, 16, 24, 32}) {
        EXPECT_THROW(Manager::convertFlags(flags), Manager::MemStickExceptionInvalidFlag) << flags;
    }
}

TEST_F(MemStick, InvalidFlagsThrowBeforeAnySystemCall)
{
    // The count must not move, which shows that the flags are checked before the file is touched.
    std::uint64_t opens = psp::control::callCount("sceIoOpen");
    EXPECT_THROW(manager->open("ms0:/a.txt", 8), Manager::MemStickExceptionInvalidFlag);
    EXPECT_EQ(psp::control::callCount("sceIoOpen"), opens);
}

TEST_F(MemStick, WriteThenReadBack)
{
    int fd = manager->open("ms0:/save.bin", 10);
    EXPECT_EQ(manager->write(fd, "hello", 5), 5);
    EXPECT_EQ(manager->close(fd), 0);
    fd = manager->open("ms0:/save.bin", 18);  // append
    manager->write(fd, " world", 6);
    manager->close(fd);
    EXPECT_EQ(get("save.bin"), "hello world");

    fd = manager->open("ms0:/save.bin", 1);
    char* data = nullptr;
    // A negative size asks for the whole file. read stores the real length in size and allocates
    // the buffer with new[], so the caller has to delete[] it after each call.
    int size = -1;
    EXPECT_EQ(manager->read(fd, &data, size), 11);
    EXPECT_EQ(size, 11);
    EXPECT_EQ(std::string(data, 11), "hello world");
    delete[] data;

    // The whole read has moved the position on. Offset 6 is just behind "hello ", so three bytes
    // from there give "wor".
    sceIoLseek(fd, 6, SCE_SEEK_SET);
    size = 3;
    EXPECT_EQ(manager->read(fd, &data, size), 3);
    EXPECT_EQ(std::string(data, 3), "wor");
    delete[] data;
    manager->close(fd);

    fd = manager->open("ms0:/save.bin", 2);  // write without append truncates
    manager->close(fd);
    EXPECT_EQ(get("save.bin"), "");
}

TEST_F(MemStick, ReadWholeEmptyFile)
{
    put("empty.bin", "");
    int fd = manager->open("ms0:/empty.bin", 1);
    char* data = nullptr;
    int size = -1;
    EXPECT_EQ(manager->read(fd, &data, size), 0);
    EXPECT_EQ(size, 0);
    // Even with nothing to read there is a buffer, and it has to be released like any other.
    EXPECT_NE(data, nullptr);
    delete[] data;
    manager->close(fd);
}

TEST_F(MemStick, FailuresThrowTheirOwnClass)
{
    EXPECT_THROW(manager->open("ms0:/missing.bin", 1), Manager::MemStickExceptionOpen);
    // 12345 is a descriptor that no open has returned.
    EXPECT_THROW(manager->close(12345), Manager::MemStickExceptionClose);
    EXPECT_THROW(manager->write(12345, "x", 1), Manager::MemStickExceptionWrite);
    char* data = nullptr;
    int size = 4;
    EXPECT_THROW(manager->read(12345, &data, size), Manager::MemStickExceptionRead);
    // data starts as null, so this is correct whether or not the failing read has allocated
    // something.
    delete[] data;
    EXPECT_THROW(manager->erase("ms0:/missing.bin"), Manager::MemStickExceptionErase);
    EXPECT_THROW(manager->createDir("ms0:/no/such/parent"), Manager::MemStickExceptionCreatDir);
    std::list<std::string> list;
    EXPECT_THROW(manager->listDir("ms0:/nowhere/", "mp3", list), Manager::MemStickExceptionListDir);
    // All of them are caught through the base.
    try {
        manager->open("ms0:/missing.bin", 1);
        FAIL();
    } catch (const Manager::MemStickException&) {
    }
}

TEST_F(MemStick, EraseAndCreateDir)
{
    EXPECT_GE(manager->createDir("ms0:/MUSIC"), 0);
    EXPECT_TRUE(fs::is_directory(ms0 / "MUSIC"));
    put("MUSIC/a.txt", "x");
    EXPECT_GE(manager->erase("ms0:/MUSIC/a.txt"), 0);
    EXPECT_FALSE(fs::exists(ms0 / "MUSIC/a.txt"));
}

TEST_F(MemStick, PathsCannotLeaveTheStick)
{
    // The decoy lies next to ms0, exactly where the first path would lead if its ".." were
    // followed.
    std::ofstream(root / "outside.txt") << "secret";
    for (const char* path : {"ms0:/../outside.txt", "ms0:/../../etc/passwd", "ms0:/a/../../outside.txt",
                             "fatms0:/../outside.txt"}) {
        // Asks the system call directly as well: it must refuse by itself, with the same error as
        // for a missing file, and not depend on the manager.
        EXPECT_EQ(sceIoOpen(path, SCE_O_RDONLY, 0), SCE_ERROR_ERRNO_ENOENT) << path;
        EXPECT_THROW(manager->open(path, 1), Manager::MemStickExceptionOpen) << path;
        // Flags 10 would create or empty the file, so the decoy is read again below to see that
        // its text has survived.
        EXPECT_THROW(manager->open(path, 10), Manager::MemStickExceptionOpen) << path;
        EXPECT_THROW(manager->erase(path), Manager::MemStickExceptionErase) << path;
    }
    std::ifstream in(root / "outside.txt");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "secret");
    EXPECT_THROW(manager->createDir("ms0:/../made"), Manager::MemStickExceptionCreatDir);
    EXPECT_FALSE(fs::exists(root / "made"));
}

TEST_F(MemStick, ListDirByExtension)
{
    put("MUSIC/A.MP3", "");
    put("MUSIC/mp3", "");
    put("MUSIC/b.mp3x", "");
    put("MUSIC/.hidden.mp3", "");
    put("MUSIC/c.wav", "");
    put("MUSIC/SUB/d.Mp3", "");
    // A folder whose own name matches: it is listed like a file, and its contents are searched as
    // well.
    fs::create_directories(ms0 / "MUSIC/old.mp3");
    put("MUSIC/old.mp3/e.mp3", "");

    // An entry that is already there stays, and new names go in front of it. The returned count is
    // the length of the whole list, here 5 found + 1 kept = 6.
    std::list<std::string> list = {"kept"};
    int count = manager->listDir("ms0:/MUSIC/", "mp3", list);
    std::vector<std::string> got(list.begin(), list.end());
    EXPECT_EQ(count, static_cast<int>(list.size()));
    EXPECT_EQ(got.back(), "kept");
    std::vector<std::string> sorted(got.begin(), got.end() - 1);
    std::sort(sorted.begin(), sorted.end());
    // File names come back in lower case while the folder SUB keeps its case. The extension must
    // follow a dot and match fully, which leaves out "mp3" and "b.mp3x"; a leading dot does not
    // hide a file.
    std::vector<std::string> expected = {
        "ms0:/MUSIC/.hidden.mp3", "ms0:/MUSIC/SUB/d.mp3",     "ms0:/MUSIC/a.mp3",
        "ms0:/MUSIC/old.mp3",     "ms0:/MUSIC/old.mp3/e.mp3",
    };
    EXPECT_EQ(sorted, expected);

    // The newest name found comes first.
    std::list<std::string> single;
    put("ONE/z.mp3", "");
    put("ONE/y.mp3", "");
    manager->listDir("ms0:/ONE/", "mp3", single);
    ASSERT_EQ(single.size(), 2u);
    EXPECT_EQ(single.front(), "ms0:/ONE/z.mp3");  // listed last (sorted listing)

    std::list<std::string> four;
    // b.mp3x is there, yet asking for this four-character extension finds nothing.
    EXPECT_EQ(manager->listDir("ms0:/MUSIC/", "mp3x", four), 0);

    std::list<std::string> all;
    // Without an extension the other files are listed too, but a name with no dot, such as "mp3",
    // is still left out.
    manager->listDir("ms0:/MUSIC/", nullptr, all);
    EXPECT_NE(std::find(all.begin(), all.end(), "ms0:/MUSIC/c.wav"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "ms0:/MUSIC/b.mp3x"), all.end());
    EXPECT_EQ(std::find(all.begin(), all.end(), "ms0:/MUSIC/mp3"), all.end());
}

// The manager takes a plain function, which cannot carry state of its own, so the callback reports
// through these two globals.
bool g_callbackSeen = false;
int g_callbackCalls = 0;
bool recordCallback(bool inserted)
{
    g_callbackSeen = inserted;
    ++g_callbackCalls;
    // false differs from the true that checkMemStickCallback gives when nothing is called, so the
    // test can tell whose answer it sees.
    return false;
}

// Deriving from CallbackHandler gives access to its static insertion flag, so the test can change
// the state without a system event.
struct StickState : vantor::CallbackHandler {
    static void set(bool inserted) { _memoryStickInserted = inserted; }
};

TEST_F(MemStick, InsertionCallbackOncePerChange)
{
    manager->setMemStickCallback(nullptr);
    StickState::set(true);
    EXPECT_TRUE(manager->checkMemStickCallback());  // no callback: true every frame
    EXPECT_TRUE(manager->checkMemStickCallback());

    StickState::set(false);
    manager->setMemStickCallback(&recordCallback);
    g_callbackCalls = 0;
    EXPECT_TRUE(manager->checkMemStickCallback());  // no change since the last state seen (false)
    StickState::set(true);
    EXPECT_FALSE(manager->checkMemStickCallback());  // the callback's answer
    EXPECT_TRUE(g_callbackSeen);
    // The state is still inserted, so this check does not call the callback again and the count
    // stays at 1.
    EXPECT_TRUE(manager->checkMemStickCallback());
    EXPECT_EQ(g_callbackCalls, 1);
    StickState::set(false);
    manager->checkMemStickCallback();
    EXPECT_FALSE(g_callbackSeen);
    EXPECT_EQ(g_callbackCalls, 2);
    // The manager outlives this test and would otherwise go on calling recordCallback in later
    // ones.
    manager->setMemStickCallback(nullptr);

    manager->setMemoryStickNew(true);
    EXPECT_TRUE(manager->isMemoryStickNew());
    manager->setMemoryStickNew(false);
    EXPECT_FALSE(manager->isMemoryStickNew());
    EXPECT_EQ(manager->init(), 0);
}

}  // namespace
