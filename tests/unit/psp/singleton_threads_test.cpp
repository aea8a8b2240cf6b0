// The singleton registry while a thread outlives the process's exit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "psp/Singleton.h"

namespace {

using tn::util::Singleton;

// A thread still making and dropping services while the process exits:
// the exit's destructors of statics leave the registry and its locks alone.
struct Quiet : Singleton<Quiet> {};

TEST(Singleton, AThreadRegisteringDuringTheExitIsSafe)
{
    EXPECT_EXIT(
        {
            std::thread([] {
                for (;;) {
                    Quiet::getInstance();
                    Quiet::destroyInstance();
                }
            }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
