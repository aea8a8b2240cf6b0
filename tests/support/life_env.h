// Test fixture for the console-life services: temporary device folders, a
// captured kernel console (the log's sink with switch 0x40) and fresh
// disc-manager and file-name-cache state.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "psp/PspTarnelLog.h"
#include "psp/PspUmdManager.h"
#include "pspcontrol/control.h"
#include "psp/qdio.h"

namespace lifetest {

namespace fs = std::filesystem;

class LifeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vantor_life_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base = tmpl;
        disc = base / "disc0";
        ms = base / "ms0";
        host = base / "host0";
        fs::create_directories(ms);
        fs::create_directories(host);
        psp::control::reset();
        psp::control::setSetting("VANTOR_DISC0_DIR", disc.string());
        psp::control::setSetting("VANTOR_MS0_DIR", ms.string());
        psp::control::setSetting("VANTOR_HOST0_DIR", host.string());
        psp::control::setSetting("VANTOR_GPI", "0x40");
        psp::control::captureConsole(true);
        psp::control::takeConsole();
        // A disc manager that has not decided yet.
        vantor::PspUmdManager::setInstance(new vantor::PspUmdManager());
        qdIoClearCache(nullptr);
        qdIoSetHashFunction(nullptr);
        qdIoSetCacheSort(nullptr);
        qdIoSetMemoryManager(nullptr, nullptr);
    }

    void TearDown() override
    {
        vantor::PspUmdManager::setInstance(new vantor::PspUmdManager());
        qdIoClearCache(nullptr);
        qdIoSetHashFunction(nullptr);
        psp::control::captureConsole(false);
        psp::control::reset();
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    // Writes a file of the disc's game folder (data folder relative path).
    void discFile(const std::string& rel, const std::string& bytes)
    {
        write(disc / "PSP_GAME/USRDIR" / rel, bytes);
    }

    static void write(const fs::path& p, const std::string& bytes)
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }

    static std::string read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Initialises the disc manager in the given mode; the console lines it
    // logged are returned.
    std::string initUmd(vantor::PspUmdManager::IoMode mode = vantor::PspUmdManager::IO_MODE_AUTO)
    {
        vantor::PspUmdManager* umd = vantor::PspUmdManager::getInstance();
        umd->setIoMode(mode);
        umd->init();
        return psp::control::takeConsole();
    }

    static std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> out;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            out.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }

    // True when every item is found in text's lines, in this order.
    static ::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& items)
    {
        std::vector<std::string> all = lines(text);
        size_t pos = 0;
        for (const std::string& item : items) {
            while (pos < all.size() && all[pos].find(item) == std::string::npos) {
                ++pos;
            }
            if (pos == all.size()) {
                return ::testing::AssertionFailure() << "line '" << item << "' not found in order in:\n" << text;
            }
            ++pos;
        }
        return ::testing::AssertionSuccess();
    }

    fs::path base, disc, ms, host;
};

// Polls cond until it holds or the deadline passes.
template <class F>
bool eventually(F cond, std::chrono::milliseconds deadline = std::chrono::seconds(20))
{
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) {
            return true;
        }
        usleep(1000);
    }
    return cond();
}

}  // namespace lifetest
