// A console fixture with a fresh, empty memory-stick folder and the kernel
// console captured (log switch 0x40).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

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
};

}  // namespace testsupport
