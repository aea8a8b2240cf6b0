// Memory-stick file access: the size measurement of a whole-file read and
// the depth limit of folder listings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <string>

#include "memstick_env.h"
#include "psp/MemStickManager.h"
#include "pspcontrol/control.h"
#include "sce_errors.h"

namespace {

using vantor::MemStickManager;

using MemStickFiles = testsupport::MemStickTest;

TEST_F(MemStickFiles, WholeFileReadWithoutASizeAllocatesNothing)
{
    std::ofstream(dir + "/a.bin") << "abc";
    MemStickManager* ms = MemStickManager::getInstance();
    int handle = ms->open("ms0:/a.bin", MemStickManager::MS_READ);
    psp::control::inject("sceIoLseek", SCE_ERROR_ERRNO_EIO, 3);
    // A junk non-null value, so the nullptr check proves that read clears the pointer before it
    // throws; a caller that catches and then calls delete[] depends on this.
    char* data = reinterpret_cast<char*>(1);
    int size = -1;
    EXPECT_THROW(ms->read(handle, &data, size), MemStickManager::MemStickExceptionRead);
    EXPECT_EQ(data, nullptr);
    // A failure still pending would hit the next read too. Once cleared, the same handle gives all
    // 3 bytes.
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
    // One file per folder, f0 to f(MAX_LIST_DEPTH + 2), so exactly two files lie below the deepest
    // folder that may be listed.
    for (int depth = 0; depth <= MemStickManager::MAX_LIST_DEPTH + 2; ++depth) {
        std::ofstream(path + "/f" + std::to_string(depth) + ".txt") << "x";
        path += "/d";
        std::filesystem::create_directory(path);
    }
    // The link leads back to the top: following it would add f0 again, and the list keeps
    // duplicates, so the count would be too high.
    std::filesystem::create_directory_symlink(dir, dir + "/loop");
    std::list<std::string> names;
    MemStickManager::getInstance()->listDir(device.c_str(), "txt", names);
    // f0 at the top, then one more per folder descended.
    EXPECT_EQ(names.size(), static_cast<size_t>(MemStickManager::MAX_LIST_DEPTH + 1));
    EXPECT_NE(psp::control::takeConsole().find("is too deep, not listed"), std::string::npos);
}

}  // namespace
