// A console fixture with a fresh, empty memory-stick folder and the kernel
// console captured (log switch 0x40).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console_env.h"

namespace testsupport {

class MemStickTest : public ConsoleTest {
protected:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        char tmpl[] = "/tmp/vantor_ms0_XXXXXX";
        dir = mkdtemp(tmpl);
        psp::control::setSetting("VANTOR_MS0_DIR", dir);
        psp::control::reset();
        psp::control::setSetting("VANTOR_MS0_DIR", dir);
        psp::control::setSetting("VANTOR_GPI", "0x40");
        psp::control::captureConsole(true);
    }
    void TearDown() override
    {
        ConsoleTest::TearDown();
        std::filesystem::remove_all(dir);
    }
    std::string dir;  // the folder behind "ms0:"

    // The names in the stick's folder `rel` ("" its top), sorted.
    std::vector<std::string> names(const std::string& rel)
    {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(dir + "/" + rel)) {
            out.push_back(entry.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Runs `body` with an ordinary user's rights on files: as root, under the
    // effective user id 65534 with the folder `rel` of the stick open to it
    // (writable, and its folders up to the stick's searchable); otherwise as
    // the process is.
    void asOrdinaryUser(const std::string& rel, const std::function<void()>& body)
    {
        namespace fs = std::filesystem;
        if (::geteuid() != 0) {
            body();
            return;
        }
        const fs::path stick = dir;
        fs::permissions(stick / rel, fs::perms::all, fs::perm_options::add);
        for (fs::path p = stick / rel; p != stick.parent_path(); p = p.parent_path()) {
            fs::permissions(p, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
        }
        ASSERT_EQ(::seteuid(65534), 0);
        struct Back {
            ~Back() { (void)!::seteuid(0); }
        } back;
        body();
    }
};

}  // namespace testsupport
