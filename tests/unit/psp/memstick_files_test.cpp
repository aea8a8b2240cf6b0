// Memory-stick file access: the size measurement of a whole-file read, the
// depth limit of folder listings, and what whole-file writes replace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "memstick_env.h"
#include "psp/MemStickManager.h"
#include "psp_host.h"
#include "pspcontrol/control.h"
#include "sce_errors.h"
#include "sce_io.h"

namespace {

using vantor::MemStickManager;

using MemStickFiles = testsupport::MemStickTest;

TEST_F(MemStickFiles, WholeFileReadWithoutASizeAllocatesNothing)
{
    std::ofstream(dir + "/a.bin") << "abc";
    MemStickManager* ms = MemStickManager::getInstance();
    int handle = ms->open("ms0:/a.bin", MemStickManager::MS_READ);
    psp::control::inject("sceIoLseek", SCE_ERROR_ERRNO_EIO, 3);
    char* data = reinterpret_cast<char*>(1);
    int size = -1;
    EXPECT_THROW(ms->read(handle, &data, size), MemStickManager::MemStickExceptionRead);
    EXPECT_EQ(data, nullptr);
    psp::control::clearInjections();
    size = -1;
    EXPECT_EQ(ms->read(handle, &data, size), 3);
    EXPECT_EQ(std::string(data, 3), "abc");
    delete[] data;
    ms->close(handle);
}

TEST_F(MemStickFiles, ListingStopsAtTheDepthLimitAndSkipsLinks)
{
    std::string path = dir;
    std::string device = "ms0:/";
    for (int depth = 0; depth <= MemStickManager::MAX_LIST_DEPTH + 2; ++depth) {
        std::ofstream(path + "/f" + std::to_string(depth) + ".txt") << "x";
        path += "/d";
        std::filesystem::create_directory(path);
    }
    std::filesystem::create_directory_symlink(dir, dir + "/loop");
    std::list<std::string> names;
    MemStickManager::getInstance()->listDir(device.c_str(), "txt", names);
    // f0 at the top, then one more per folder descended.
    EXPECT_EQ(names.size(), static_cast<size_t>(MemStickManager::MAX_LIST_DEPTH + 1));
    EXPECT_NE(psp::control::takeConsole().find("is too deep, not listed"), std::string::npos);
}

std::string content(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A whole-file write replaces only a file an open for writing would take:
// one this process may not write stays as it was, and nothing is left beside it.
TEST_F(MemStickFiles, WholeFileWritesReplaceOnlyWhatTheProcessMayWrite)
{
    namespace fs = std::filesystem;
    fs::create_directory(dir + "/saves");
    std::ofstream(dir + "/saves/locked.bin") << "old";
    std::ofstream(dir + "/saves/open.bin") << "old";
    fs::permissions(dir + "/saves/locked.bin",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir + "/saves/open.bin", fs::perms::all);
    MemStickManager* ms = MemStickManager::getInstance();
    asOrdinaryUser("saves", [&] {
        EXPECT_THROW(ms->replaceFile("ms0:/saves/locked.bin", "new", 3), MemStickManager::MemStickExceptionOpen);
        EXPECT_EQ(ms->replaceFile("ms0:/saves/open.bin", "new", 3), 3);
    });
    EXPECT_EQ(content(dir + "/saves/locked.bin"), "old");
    EXPECT_EQ(content(dir + "/saves/open.bin"), "new");
    EXPECT_EQ(names("saves"), (std::vector<std::string>{"locked.bin", "open.bin"}));
}

// The new file is made beside the target, whatever the target's name holds
// after its folder (a colon is no device there).
TEST_F(MemStickFiles, WholeFileWritesReplaceTheFileTheyName)
{
    std::filesystem::create_directory(dir + "/saves");
    MemStickManager* ms = MemStickManager::getInstance();
    const struct {
        const char* path;
        const char* folder;
        const char* name;
    } cases[] = {
        {"ms0:/saves/a:b.bin", "saves", "a:b.bin"},
        {"ms0:/saves/:", "saves", ":"},
        {"ms0:top.bin", "", "top.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ms->replaceFile(c.path, "new", 3), 3);
        EXPECT_EQ(content(dir + "/" + c.folder + (*c.folder ? "/" : "") + c.name), "new");
    }
    EXPECT_EQ(names("saves"), (std::vector<std::string>{":", "a:b.bin"}));
    EXPECT_EQ(names(""), (std::vector<std::string>{"saves", "top.bin"}));
}

// The new files of whole-file writes: no listing shows them and no path
// reaches them; those no one writes any more (a process that ended in the
// middle left them) go with the next whole-file write in their folder, or
// with the folder. One being written, here or by another process (its lock
// held), stays; so does a file of a name like theirs.
TEST_F(MemStickFiles, LeftoverNewFilesAreHiddenAndGo)
{
    const std::string left = ".vantor-00000000000000aa.part";
    const std::string held = ".vantor-00000000000000bb.part";
    const std::string like[] = {".vantor-notes.part", ".vantor-00000000000000aa.part.bak"};
    for (const std::string& name : {left, held, std::string(".VANTOR-00000000000000CC.PART"), like[0], like[1]}) {
        std::ofstream(dir + "/" + name) << "x";
    }
    int other = ::open((dir + "/" + held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);

    char writing[PSP_HOST_REPLACEMENT_PATH_SIZE];
    SceUID fd = pspHostOpenReplacement("ms0:/a.bin", writing, sizeof writing);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sceIoWrite(fd, "abc", 3), 3);
    EXPECT_EQ(sceIoClose(fd), 0);
    const std::string mine = std::string(writing).substr(5);

    std::list<std::string> listed;
    MemStickManager::getInstance()->listDir("ms0:/", nullptr, listed);
    listed.sort();
    EXPECT_EQ(listed, (std::list<std::string>{"ms0:/" + like[1], "ms0:/" + like[0]}));
    SceIoStat st;
    EXPECT_EQ(sceIoGetstat(("ms0:/" + held).c_str(), &st), SCE_ERROR_ERRNO_ENOENT);
    EXPECT_EQ(sceIoOpen(("ms0:/" + left).c_str(), SCE_O_RDONLY, 0), SCE_ERROR_ERRNO_ENOENT);
    EXPECT_EQ(sceIoGetstat(writing, &st), 0);  // the writer's own

    MemStickManager::getInstance()->replaceFile("ms0:/b.bin", "b", 1);
    std::vector<std::string> kept = {held, mine, like[0], like[1], "b.bin"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names(""), kept);
    EXPECT_EQ(sceIoRename(writing, "ms0:/a.bin"), 0);
    EXPECT_EQ(content(dir + "/a.bin"), "abc");
    ::close(other);

    // A folder that looks empty is removed with what was left in it.
    std::filesystem::create_directory(dir + "/empty");
    std::ofstream(dir + "/empty/" + left) << "x";
    EXPECT_EQ(sceIoRmdir("ms0:/empty"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir + "/empty"));
}

}  // namespace
