/*
 * Exercises the path from command line to running thread: parsing the switches, printing the help,
 * picking development script arguments, naming kernel errors, and starting the main thread with
 * kernel failures injected. The parser tests work on plain VantorParams objects, while the help
 * and thread tests read what reached the captured console. Console output depends on the
 * VANTOR_GPI switch word, so tests that care set it before the call under test. The last test runs
 * the whole module entry in a child process, because that path ends the program.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "console_env.h"
#include "psp/PspTarnelLog.h"
#include "Startup.h"
#include "psp/VantorParams.h"
#include "pspcontrol/control.h"
#include "sce_kernel.h"

namespace {

// The build stops here if VantorParams becomes copyable; its argument list is reached through a
// raw pointer, which a plain copy would share.
static_assert(!std::is_copy_constructible_v<VantorParams>);
static_assert(!std::is_copy_assignable_v<VantorParams>);

// Copies the C strings into owned ones so that lists compare by content and not by address.
std::vector<std::string> scriptArgs(const VantorParams& p)
{
    return std::vector<std::string>(p.argv, p.argv + p.argc);
}

// The strings live in a static because p is read after this returns and may point into them. Each
// call replaces them, so results of an earlier parse must not be read through old pointers.
void parse(std::vector<std::string> args, VantorParams& p)
{
    static std::vector<std::string> keep;
    keep = std::move(args);
    static std::vector<char*> argv;
    argv.clear();
    // Pointers are taken only once keep has its final contents; changing keep afterwards would
    // leave them dangling. No null entry is added, so the parser has to go by the count.
    for (auto& a : keep) {
        argv.push_back(a.data());
    }
    parseArgs(static_cast<int>(argv.size()), argv.data(), p);
}

TEST(ParseArgs, SwitchesAreTakenOutWhereverTheyStand)
{
    // The first entry becomes "vantor" even when the input is empty. Switches match exactly and in
    // lower case, so "--USE-HOST" and "--use-host=1" pass through as script arguments. A log file
    // switch also swallows its value: "out.log" vanishes and "a" stays. As the last word, without
    // a value, the switch is dropped alone.
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> scripts;
    } cases[] = {
        {{"prog"}, {"vantor"}},
        {{}, {"vantor"}},
        {{"prog", "a", "--use-host", "b"}, {"vantor", "a", "b"}},
        {{"prog", "--tests", "a", "--rk-logs", "--no-finalize", "b", "--memory-log"}, {"vantor", "a", "b"}},
        {{"prog", "--USE-HOST", "--use-host=1", "x"}, {"vantor", "--USE-HOST", "--use-host=1", "x"}},
        {{"prog", "--set-stdout-log-file", "out.log", "a"}, {"vantor", "a"}},
        {{"prog", "a", "--set-stderr-log-file"}, {"vantor", "a"}},
    };
    for (const Case& c : cases) {
        VantorParams p;
        parse(c.in, p);
        EXPECT_EQ(scriptArgs(p), c.scripts);
    }
}

TEST(ParseArgs, FieldsOfTheSwitches)
{
    VantorParams p;
    parse({"prog", "--append-to-log", "--set-stdout-log-file", "o.log", "--mem-log-thread", "--use-host",
           "--no-console", "--always-check-heap", "--tests"},
          p);
    EXPECT_TRUE(p.useLogFile);
    EXPECT_TRUE(p.appendToLog);
    EXPECT_STREQ(p.stdoutLog, "o.log");
    EXPECT_EQ(p.stderrLog, nullptr);
    // The two memory log switches are independent: asking for the thread leaves memoryLog off.
    EXPECT_TRUE(p.memLogThread);
    EXPECT_FALSE(p.memoryLog);
    EXPECT_TRUE(p.useHost);
    EXPECT_FALSE(p.console);
    EXPECT_TRUE(p.alwaysCheckHeap);
    EXPECT_TRUE(p.tests);
    EXPECT_TRUE(p.finalize);
    EXPECT_FALSE(p.rkLogs);

    parse({"prog", "--set-stdout-log-file"}, p);  // parsed again: every field reset
    EXPECT_EQ(p.stdoutLog, nullptr);
    EXPECT_FALSE(p.useLogFile);
    EXPECT_FALSE(p.tests);
    EXPECT_TRUE(p.console);
    EXPECT_EQ(scriptArgs(p), std::vector<std::string>{"vantor"});
}

// The help goes through the log: on its console sink, and nowhere with the
// switch word 0.
class StartupHelp : public testsupport::ConsoleTest {};

TEST_F(StartupHelp, HelpTextGoesThroughTheLog)
{
    // With the word at 0 neither the process's stdout nor the console may receive text, so both
    // are checked.
    psp::control::setSetting("VANTOR_GPI", "0");
    testing::internal::CaptureStdout();
    printVantorHelp();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(psp::control::takeConsole(), "");

    psp::control::setSetting("VANTOR_GPI", "0x40");
    printVantorHelp();
    std::string out = psp::control::takeConsole();
    // rfind with start 0 can match only at the beginning, which makes this a prefix test.
    EXPECT_EQ(out.rfind("Options handled by the C++ core are:\n\nPlatform independant:\n", 0), 0u);
    EXPECT_NE(out.find("\n --use-host                     : Use host (by default DVD is used when available).\n\n"),
              std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 3), ".\n\n");
}

TEST(Startup, DevelopmentScriptGroups)
{
    // 0xC1 selects the same script as 0x01, so bits 0x40 and 0x80 play no part there. Combinations
    // are looked up as a whole: 0x11 has a script of its own, while 0x21, 0x30 and 0x31 have none.
    struct Case {
        unsigned switches;
        std::vector<std::string> args;
    } cases[] = {
        {0x01, {"--main-module", "runforhours", "--main-function", "main"}},
        {0x10, {"--main-module", "samples.dynamiccontentfromnetwork", "--main-function", "main"}},
        {0x11, {"--main-module", "runvariations", "--main-function", "main"}},
        {0x20, {"--main-module", "samples.checkvariationleaks", "--main-function", "main"}},
        {0xC1, {"--main-module", "runforhours", "--main-function", "main"}},
        {0x00, {}},
        {0x21, {}},
        {0x30, {}},
        {0x31, {}},
        {0xFF, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        // The list ends with a null entry and is dereferenced before any test, so a word without a
        // script must still yield a valid pointer to an empty list.
        for (const char* const* a = developmentScriptArguments(c.switches); *a != nullptr; ++a) {
            got.push_back(*a);
        }
        // The label is printed in decimal: a failure for 0x21 shows 33.
        EXPECT_EQ(got, c.args) << c.switches;
    }
}

TEST(Startup, KernelErrorNames)
{
    // The trailing space belongs to the expected name. A code without a name, such as 0, gives
    // null and not an empty text.
    EXPECT_STREQ(kernelErrorName(SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT), "SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT ");
    EXPECT_STREQ(kernelErrorName(SCE_KERNEL_ERROR_WAIT_TIMEOUT), "SCE_KERNEL_ERROR_WAIT_TIMEOUT");
    EXPECT_EQ(kernelErrorName(0), nullptr);
}

class StartVantor : public testsupport::ConsoleTest {};

TEST_F(StartVantor, CreationFailuresEndWithMinusOne)
{
    // Three codes have wordings of their own; the last one takes the general line, which prints
    // the code in hexadecimal.
    struct Case {
        int code;
        const char* line;
    } cases[] = {
        {SCE_KERNEL_ERROR_NO_MEMORY, "TARNEL ERROR: startVantor: no memory\n"},
        {SCE_KERNEL_ERROR_ILLEGAL_PRIORITY, "TARNEL ERROR: startVantor: illegal priority\n"},
        {SCE_KERNEL_ERROR_SPAD_INUSE, "TARNEL ERROR: startVantor: spad inuse\n"},
        {SCE_KERNEL_ERROR_ERROR, "TARNEL ERROR: startVantor: sceKernelCreateThread() failed (error=0x80020001)\n"},
    };
    for (const Case& c : cases) {
        psp::control::inject("sceKernelCreateThread", c.code, 1, "vantor");
        EXPECT_EQ(startVantor(false), -1);
        EXPECT_EQ(psp::control::takeConsole(), c.line);
    }
}

TEST_F(StartVantor, StartFailureIsLoggedAndNotWaitedFor)
{
    psp::control::inject("sceKernelStartThread", SCE_KERNEL_ERROR_ILLEGAL_THID, 1);
    // The counter may already hold calls from earlier tests, so only its change matters: a thread
    // that failed to start must not be waited for.
    std::uint64_t waits = psp::control::callCount("sceKernelWaitThreadEnd");
    int status = startVantor(false);
    EXPECT_NE(status, 0);
    EXPECT_EQ(psp::control::takeConsole(), "TARNEL ERROR: startVantor: SCE_KERNEL_ERROR_ILLEGAL_THID\n");
    EXPECT_EQ(psp::control::callCount("sceKernelWaitThreadEnd"), waits);
}

void runModuleWithoutArguments()
{
    // Static storage keeps the writable program name and the null-ended list valid for as long as
    // anything started by the module may read them.
    static char program[] = "vantor";
    static char* argv[] = {program, nullptr};
    vantorModuleMain(1, argv);
}

TEST(StartVantorDeath, NoMemoryEndsTheProgramWith255)
{
    // The threadsafe style runs the test binary again for the child, so the setting and the
    // injected failure are made inside the statement to be in force there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The status -1 reaches the parent as its low eight bits, 255. The expression is matched
    // against the child's stderr, hence the escaped parentheses of main().
    EXPECT_EXIT(
        {
            psp::control::setSetting("VANTOR_GPI", "0x40");
            psp::control::inject("sceKernelCreateThread", SCE_KERNEL_ERROR_NO_MEMORY, 1, "vantor");
            runModuleWithoutArguments();
        },
        ::testing::ExitedWithCode(255),
        "init:  -- Beginning of log --\n\nmain: Vantor PSP startup...\n.*"
        "TARNEL ERROR: startVantor: no memory\n"
        "main: Vantor PSP shut down: end of main\\(\\)\n.*"
        "main: TARNEL_EXIT_CODE -1\n"
        "shutdown:  -- End of log --\n");
}

}  // namespace
