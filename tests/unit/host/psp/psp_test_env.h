// Shared fixture: temporary device folders and a clean console state.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "pspcontrol/control.h"
#include "sce_io.h"
#include "sce_kernel.h"
#include "sce_power.h"
#include "sce_umd.h"
#include "sce_utility.h"

namespace fs = std::filesystem;

// Each test gets its own folder tree under a single temporary base. A test can plant input with
// write() and inspect output with read() through the same paths the settings point to.
class PspTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vantor_psp_XXXXXX";
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a string literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base = tmpl;
        disc = base / "disc0";
        ms = base / "ms0";
        host = base / "host0";
        for (auto& d : {disc, ms, host}) fs::create_directories(d);
        // The reset comes first so that the folder settings below are applied on top of the fresh
        // state.
        psp::control::reset();
        psp::control::setSetting("VANTOR_DISC0_DIR", disc.string());
        psp::control::setSetting("VANTOR_MS0_DIR", ms.string());
        psp::control::setSetting("VANTOR_HOST0_DIR", host.string());
    }
    void TearDown() override {
        psp::control::reset();
        // The error_code overload reports a failed removal without throwing, so leftover files
        // cannot fail a test that has passed.
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    static void write(const fs::path& p, const std::string& bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        // A file that cannot be opened reads as an empty string, the same as an empty file.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path base, disc, ms, host;
};

// Polls `cond` until it holds or twenty seconds pass (a deadline against hangs).
template <class F>
bool eventually(F cond) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        usleep(1000);
    }
    // One last check covers a condition that became true during the final sleep.
    return cond();
}
