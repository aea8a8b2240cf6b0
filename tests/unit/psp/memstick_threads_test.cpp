#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "memstick_env.h"
#include "psp/MemStickManager.h"

namespace {

using vantor::MemStickManager;

using MemStickThreads = testsupport::MemStickTest;

// Threads that replace the same file at once each write through a new file
// of their own: every write succeeds, the file is always one whole image and
// nothing else is left in the folder.
TEST_F(MemStickThreads, WholeFileWritesOfOneFileDoNotMeet)
{
    const std::string images[] = {std::string(30000, 'a'), std::string(50000, 'b'), std::string(70000, 'c')};
    std::vector<std::thread> writers;
    std::vector<int> failures(std::size(images), 0);
    for (size_t t = 0; t < std::size(images); ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                try {
                    MemStickManager::getInstance()->replaceFile("ms0:/profile.bin", images[t].data(),
                                                                static_cast<int>(images[t].size()));
                } catch (const MemStickManager::MemStickException&) {
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread& w : writers) {
        w.join();
    }
    EXPECT_EQ(failures, std::vector<int>(std::size(images), 0));
    std::ifstream in(dir + "/profile.bin", std::ios::binary);
    const std::string now(std::istreambuf_iterator<char>(in), {});
    EXPECT_TRUE(now == images[0] || now == images[1] || now == images[2]) << now.size() << " bytes";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"profile.bin"});
}

}  // namespace
