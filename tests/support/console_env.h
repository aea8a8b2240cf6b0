// A fixture on fresh host state whose kernel console (the log's sink with
// switch 0x40) is captured and starts empty.
#pragma once

#include <gtest/gtest.h>

#include "pspcontrol/control.h"

namespace testsupport {

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        psp::control::reset();
        psp::control::setSetting("VANTOR_GPI", "0x40");
        psp::control::captureConsole(true);
        psp::control::takeConsole();
    }
    void TearDown() override
    {
        psp::control::captureConsole(false);
        psp::control::reset();
    }
};

}  // namespace testsupport
