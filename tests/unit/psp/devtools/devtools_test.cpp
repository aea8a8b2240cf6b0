/*
 * Checks the profiler report text, the console menu and the stack probe. The profiler tests
 * compare a filled block with a stored report, or look for single lines in the text. The menu
 * tests feed a whole string of keys through a pipe that takes the place of standard input, then
 * search the captured console text. The stack tests run their bodies on console threads, which
 * hand results back through file-scope variables that are read once the thread has been waited
 * for.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "console_env.h"
#include "psp/LibcBridge.h"
#include "psp/PspTarnelLog.h"
#include "psp/StackProbe.h"
#include "psp/devtools/InteractiveMenu.h"
#include "psp/devtools/PspProfilerData.h"
#include "sce_kernel.h"

namespace {

using testsupport::ConsoleTest;

// A file that cannot be opened gives an empty string, so a wrong path shows up as a failed
// comparison. Binary mode keeps the bytes exact.
std::string fixture(const char* name)
{
    std::ifstream in(std::string(VANTOR_SOURCE_DIR) + "/tests/fixtures/devtools/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- profiler report ----

SceProfilerRegs sampleRegs()
{
    // Nineteen words, indices 0 to 18, so word(0) is 7, word(1) is 5000 and word(18) is 6.
    SceProfilerRegs regs = {7, 5000, 1000, 50, 40, 30, 20, 100, 9, 1, 2, 300, 100, 10, 40, 3, 4, 5, 6};
    return regs;
}

TEST(PspProfilerData, ReportOfASampleBlock)
{
    vantor::PspProfilerData data;
    data.setValues(sampleRegs());
    EXPECT_EQ(data.toString(), fixture("profiler_report.txt"));
}

TEST(PspProfilerData, ZeroBlockReportsZeroesAndNoLoad)
{
    std::string text = vantor::PspProfilerData().toString();
    // Each expected text runs to its line break, so a value such as 0.5 or nan does not match.
    for (const char* line : {"StallCycle           : 0\n", "ExecInstructions     : 0\n", "CPI                  : 0\n",
                             "IcacheHitRatio       : 0\n", "DcacheHitRatio       : 0\n", "CpuAverageLoad       : 0\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

TEST(PspProfilerData, AccumulateAddsCountersAndKeepsWordZero)
{
    vantor::PspProfilerData data;
    data.setValues(sampleRegs());
    // The block is added to itself, so source and target are the same object: 5000 becomes 10000
    // and 6 becomes 12, while word 0 stays 7.
    data.accumulate(data);
    EXPECT_EQ(data.word(0), 7u);
    EXPECT_EQ(data.word(1), 10000u);
    EXPECT_EQ(data.word(18), 12u);
}

// ---- console menu ----

class MenuTest : public ConsoleTest {
protected:
    // Runs a fresh menu on the given keys as the process's input.
    std::string runMenu(const std::string& keys)
    {
        int pipeFds[2];
        EXPECT_EQ(pipe(pipeFds), 0);
        // All the keys are written before anyone reads, so they must fit the pipe's buffer.
        EXPECT_EQ(write(pipeFds[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        // With the write end closed, the menu meets the end of input after the last key instead of
        // blocking.
        close(pipeFds[1]);
        int savedInput = dup(STDIN_FILENO);
        dup2(pipeFds[0], STDIN_FILENO);
        close(pipeFds[0]);
        vantor::InteractiveMenuImpl menu;
        menu.run();
        dup2(savedInput, STDIN_FILENO);
        close(savedInput);
        return psp::control::takeConsole();
    }
};

TEST_F(MenuTest, KeysRunTheirActionsUntilExit)
{
    int verbosity = tn::getLogVerbosity();
    bool cache = vantor::LibcBridge::getInstance()->useCache;
    std::string out = runMenu("z+jjx");
    tn::setLogVerbosity(verbosity);
    size_t invalid = out.find("Error: Invalid choice!");
    size_t more = out.find("Verbosity level is now " + std::to_string(verbosity + 1));
    size_t firstToggle = out.find(cache ? "Cache use is now not enabled" : "Cache use is now enabled");
    // Searching from past the first message means that only a later one counts as the second
    // toggle.
    size_t secondToggle = out.find(cache ? "Cache use is now enabled" : "Cache use is now not enabled", firstToggle + 1);
    EXPECT_NE(invalid, std::string::npos) << out;
    EXPECT_LT(invalid, more);
    EXPECT_LT(more, firstToggle);
    EXPECT_NE(secondToggle, std::string::npos) << out;
    EXPECT_EQ(vantor::LibcBridge::getInstance()->useCache, cache);
}

TEST_F(MenuTest, EndOfInputEndsTheMenu)
{
    std::string out = runMenu("");
    EXPECT_NE(out.find("Please make your choice:"), std::string::npos);
    EXPECT_EQ(out.find("Error: Invalid choice!"), std::string::npos);
}

TEST_F(MenuTest, ListsItsEntriesInKeyOrder)
{
    vantor::InteractiveMenuImpl menu;
    const auto& table = menu.commands();
    ASSERT_EQ(table.size(), 21u);
    EXPECT_EQ(table.begin()->first, " ");
    EXPECT_EQ(table.rbegin()->first, "x");
    std::string out = runMenu("x");
    EXPECT_LT(out.find("<SPACE>. Run korvale"), out.find("+. increment log verbosity level"));
    EXPECT_LT(out.find("j. toggle cache use in libc."), out.find("m. toggle memory log"));
}

TEST_F(MenuTest, MisalignedStoreShowsItsBytes)
{
    std::string out = runMenu("dx");
    EXPECT_NE(out.find("trying to write at unaligned"), std::string::npos) << out;
    EXPECT_NE(out.find("DD "), std::string::npos) << out;
}

// ---- stack probe ----

struct ProbeResult {
    // -1 marks a probe that never ran, since 0 is a real answer.
    int before = -1;
    int after = -1;
};
ProbeResult probeResult;

__attribute__((noinline)) int recurse(int depth)
{
    // The volatile array keeps at least 256 bytes in every frame, and the addition after the
    // recursive call keeps it from becoming a tail call.
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    frame[255] = frame[0];
    return depth == 0 ? frame[255] : recurse(depth - 1) + frame[255];
}

int probeThread(SceSize, void*)
{
    // The probe is started on the thread it measures, before the first reading.
    vantor::_tarnel_start();
    probeResult.before = vantor::getMaximumStackUsage();
    // Depths 1000 down to 0 make 1001 frames of at least 256 bytes, 256256 in all, which covers
    // the 256000 the test asks for.
    recurse(1000);
    probeResult.after = vantor::getMaximumStackUsage();
    return 0;
}

int unprobedUsage = -1;

int unprobedThread(SceSize, void*)
{
    unprobedUsage = vantor::getMaximumStackUsage();
    return 0;
}

// Runs a console thread to its end.
void runThread(const char* name, SceKernelThreadEntry entry)
{
    SceUID thread = sceKernelCreateThread(name, entry, 0x20, 0x18000, 0, nullptr);
    ASSERT_GE(thread, 0);
    ASSERT_EQ(sceKernelStartThread(thread, 0, nullptr), 0);
    // Twenty seconds in microseconds, so a stuck thread fails the wait instead of hanging the run.
    SceUInt timeout = 20 * 1000 * 1000;
    ASSERT_GE(sceKernelWaitThreadEnd(thread, &timeout), 0);
    sceKernelDeleteThread(thread);
}

TEST_F(ConsoleTest, StackProbeSeesTheDeepestUseOfTheEngineThread)
{
    runThread("vantor", probeThread);
    EXPECT_GT(probeResult.before, 0);
    EXPECT_GE(probeResult.after - probeResult.before, 1000 * 256);
    std::string out = psp::control::takeConsole();
    EXPECT_NE(out.find("stack_available_size = "), std::string::npos) << out;
    EXPECT_NE(out.find("_initial_stack_address = 0x"), std::string::npos) << out;

    // Other threads never read the probed thread's stack (here ended): they
    // never ran the probe themselves.
    EXPECT_EQ(vantor::getMaximumStackUsage(), 0);
    runThread("other", unprobedThread);
    EXPECT_EQ(unprobedUsage, 0);
}

}  // namespace
