/*
 * Checks how log lines are put together, filtered by verbosity and passed on to the console and a
 * file on the stick. The plain tests mostly use RecordingLog, which catches the text where it
 * would go to the sinks, so they can count single writes. The LogSinks tests drive the shared log
 * through the TN_LOG macros, with the console captured and the stick mapped to a temporary folder;
 * the VANTOR_GPI setting picks the sinks. The shared log and the control settings outlive a test,
 * so the fixture resets them around each one. The fatal case ends its process and therefore runs
 * in a child.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "psp/PspTarnelLog.h"
#include "pspcontrol/control.h"
#include "sce_io.h"

namespace {

namespace fs = std::filesystem;
using tn::PspTarnelLog;

// A log of its own that records what reaches the sinks.
class RecordingLog : public PspTarnelLog {
public:
    // One entry for each call, so the tests can tell one joined write from several.
    std::vector<std::string> writes;

    void writeToLog(LogOutput, const char* text, unsigned int length) override
    {
        writes.emplace_back(text, length);
    }

    std::string all() const
    {
        std::string s;
        for (const auto& w : writes) {
            s += w;
        }
        return s;
    }
};

// The real log over the real sinks: console captured, stick in a temp folder.
class LogSinks : public ::testing::Test {
protected:
    fs::path ms0;

    void SetUp() override
    {
        psp::control::reset();
        ms0 = fs::temp_directory_path() /
              ("vantor-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(ms0);
        fs::create_directories(ms0 / "PSP/GAME/FENWIK");
        psp::control::setSetting("VANTOR_MS0_DIR", ms0.string());
        psp::control::captureConsole(true);
        // The result is dropped on purpose: this empties the capture, so each test starts with no
        // console text.
        psp::control::takeConsole();
        // Makes the shared log forget the file of the previous test; its next line opens the file
        // afresh in this folder.
        PspTarnelLog::getInstance().resetMemStickLog();
    }

    void TearDown() override
    {
        psp::control::captureConsole(false);
        psp::control::reset();
        fs::remove_all(ms0);
    }

    std::string file() const
    {
        // A missing file reads as an empty string, which SwitchesChooseTheSinks relies on for the
        // cases without a file.
        std::ifstream in(ms0 / "PSP/GAME/FENWIK/vantor.log", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST(Log, OneWriteUpTo4094Characters)
{
    // Head "f: " is 3 characters; message and newline make the rest.
    struct Case {
        // 4094 characters still go out in one write. From 4095 on, the head, the message and the
        // newline are written separately, which makes three however long the message is.
        size_t total;
        size_t writes;
    } cases[] = {{4093, 1}, {4094, 1}, {4095, 3}, {5000, 3}, {10000, 3}};
    for (const Case& c : cases) {
        RecordingLog log;
        log.setLogVerbosity(1);
        std::string message(c.total - 3 - 1, 'x');
        // A different last character shows up a message that loses its end.
        message.back() = 'y';
        log.log("%s", 1, 1, __FILE__, __LINE__, "f", "", message.c_str());
        ASSERT_EQ(log.writes.size(), c.writes) << c.total;
        EXPECT_EQ(log.all(), "f: " + message + "\n") << c.total;
        if (c.writes == 3) {
            EXPECT_EQ(log.writes[0], "f: ");
            EXPECT_EQ(log.writes[1], message);
            EXPECT_EQ(log.writes[2], "\n");
        }
    }
}

TEST(Log, LongHeadAndArguments)
{
    RecordingLog log;
    // The head alone is 14 + 5000 + 2 characters, more than one joined write holds, and it still
    // has to come out whole, before the formatted arguments.
    std::string function(5000, 'g');
    log.log("%d-%s", 1, 0, __FILE__, __LINE__, function.c_str(), "TARNEL ERROR: ", 42, "z");
    EXPECT_EQ(log.all(), "TARNEL ERROR: " + function + ": 42-z\n");
}

TEST(Log, VerbosityTable)
{
    // A line is written when its level is not above the verbosity. Level -1 is the exception: it
    // passes even at verbosity -2, where level 0 is dropped.
    struct Case {
        int verbosity;
        int level;
        bool written;
    } cases[] = {
        {1, 0, true}, {1, 1, true}, {1, 3, false}, {0, 0, true}, {0, 1, false},
        {0, -1, true}, {4, 4, true}, {4, 5, false}, {-2, -1, true}, {-2, 0, false},
    };
    for (const Case& c : cases) {
        RecordingLog log;
        log.setLogVerbosity(c.verbosity);
        log.log("%s", 1, c.level, __FILE__, __LINE__, "f", "", "m");
        EXPECT_EQ(!log.writes.empty(), c.written) << c.verbosity << "/" << c.level;
    }
}

TEST(Log, IncrementAndDecrementVerbosity)
{
    PspTarnelLog& log = PspTarnelLog::getInstance();
    // The functions below change the shared log, so its verbosity is put back at the end.
    int saved = log.getLogVerbosity();
    // Counting up stops at 4 but does not pull a higher value down: 3 becomes 4, while 4 and 7
    // stay. Counting down stops at 0.
    struct Case {
        int start;
        bool up;
        int expected;
    } cases[] = {{7, true, 7}, {7, false, 6}, {4, true, 4}, {3, true, 4}, {0, false, 0}, {1, false, 0}};
    for (const Case& c : cases) {
        tn::setLogVerbosity(c.start);
        if (c.up) {
            tn::incrementLogVerbosity();
        } else {
            tn::decrementLogVerbosity();
        }
        EXPECT_EQ(tn::getLogVerbosity(), c.expected);
    }
    tn::setLogVerbosity(saved);
}

TEST(Log, MessagesAreNotFormatStringsOfTheirOwn)
{
    RecordingLog log;
    // The text is formatted once, as an argument. A second pass would take its %s and %n as
    // conversions with no arguments behind them.
    log.log("%s", 1, 1, __FILE__, __LINE__, "f", "", "100% %s %n");
    EXPECT_EQ(log.all(), "f: 100% %s %n\n");
}

TEST_F(LogSinks, OutsideInitAndShutdownStillWritesWithoutMutexErrors)
{
    psp::control::setSetting("VANTOR_GPI", "0x40");
    // This program never ran init: the kernel mutex does not exist.
    TN_LOG(1, "before init");
    std::string out = psp::control::takeConsole();
    EXPECT_NE(out.find("TestBody: before init\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("tried to"), std::string::npos) << out;

    // takeConsole has emptied the capture, so the text compared below begins with the line from
    // init.
    PspTarnelLog::getInstance().init();
    TN_LOG_WARNING("between");
    PspTarnelLog::getInstance().shutdown();
    TN_LOG(1, "after shutdown");
    out = psp::control::takeConsole();
    EXPECT_EQ(out,
              "init:  -- Beginning of log --\n\n"
              "TARNEL WARNING: TestBody: between\n"
              "shutdown:  -- End of log --\n\n"
              "TestBody: after shutdown\n");
}

TEST_F(LogSinks, SwitchesChooseTheSinks)
{
    // 0x40 opens the console and 0x80 adds the file, but only together with 0x40: 0x80 alone
    // writes nothing. The lower six bits change nothing.
    struct Case {
        const char* gpi;
        bool console;
        bool file;
    } cases[] = {
        {"0", false, false}, {"0x40", true, false}, {"0x80", false, false},
        {"0xC0", true, true}, {"0xFF", true, true}, {"0x3F", false, false},
    };
    for (const Case& c : cases) {
        // The file has to go before each case, or the line of an earlier case would still be read
        // where none is expected.
        fs::remove(ms0 / "PSP/GAME/FENWIK/vantor.log");
        PspTarnelLog::getInstance().resetMemStickLog();
        psp::control::setSetting("VANTOR_GPI", c.gpi);
        TN_LOG(0, "line for %s", c.gpi);
        std::string expected = std::string("TestBody: line for ") + c.gpi + "\n";
        EXPECT_EQ(psp::control::takeConsole(), c.console ? expected : "") << c.gpi;
        EXPECT_EQ(file(), c.file ? expected : "") << c.gpi;
    }
}

TEST_F(LogSinks, FileIsEmptiedByTheFirstLineThenAppended)
{
    {
        // The inner block closes this stream, so the old text is on disk before the log opens the
        // file.
        std::ofstream old(ms0 / "PSP/GAME/FENWIK/vantor.log");
        old << "an older run\nwith two lines\n";
    }
    psp::control::setSetting("VANTOR_GPI", "0xC0");
    TN_LOG(1, "first");
    TN_LOG(1, "second");
    // Longer than one joined write, so its three parts must also land in the file in order and
    // without a gap.
    std::string longMessage(6000, 'L');
    TN_LOG(1, "%s", longMessage.c_str());
    std::string expected = "TestBody: first\nTestBody: second\nTestBody: " + longMessage + "\n";
    EXPECT_EQ(file(), expected);
    EXPECT_EQ(psp::control::takeConsole(), expected);
}

TEST_F(LogSinks, NoStickOrNoFolderKeepsTheConsoleAndRetries)
{
    psp::control::setSetting("VANTOR_GPI", "0xC0");
    fs::remove_all(ms0 / "PSP");
    TN_LOG(1, "no folder");
    EXPECT_EQ(psp::control::takeConsole(), "TestBody: no folder\n");
    // The log does not create its folder. The line goes to the console only and is not kept for
    // later: the file read below holds just the next line.
    EXPECT_FALSE(fs::exists(ms0 / "PSP"));

    fs::create_directories(ms0 / "PSP/GAME/FENWIK");
    TN_LOG(1, "folder back");
    EXPECT_EQ(file(), "TestBody: folder back\n");
    psp::control::takeConsole();

    psp::control::setSetting("VANTOR_MS0_DIR", (ms0 / "missing").string());
    TN_LOG(1, "no stick");
    EXPECT_EQ(psp::control::takeConsole(), "TestBody: no stick\n");
}

TEST_F(LogSinks, FailedWriteClosesTheFile)
{
    psp::control::setSetting("VANTOR_GPI", "0xC0");
    TN_LOG(1, "opened once");
    std::uint64_t opens = psp::control::callCount("sceIoOpen");
    std::uint64_t closes = psp::control::callCount("sceIoClose");
    // Makes a single sceIoWrite fail; the line after it writes normally again.
    psp::control::inject("sceIoWrite", SCE_ERROR_ERRNO_ENOSPC, 1);
    TN_LOG(1, "write fails");
    // The failed line costs one open and one close, so no descriptor stays behind. The next line
    // is appended, so the failure does not empty the file a second time.
    EXPECT_EQ(psp::control::callCount("sceIoOpen") - opens, 1u);
    EXPECT_EQ(psp::control::callCount("sceIoClose") - closes, 1u);
    TN_LOG(1, "written again");
    EXPECT_EQ(file(), "TestBody: opened once\nTestBody: written again\n");
}

}  // namespace

namespace {

TEST(LogDeath, FatalErrorStopsAtOnce)
{
    // The threadsafe style runs the test program anew for the child instead of only forking it,
    // which matters when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The setting is made inside the statement, so it applies in the child. The $ at the end of
    // the pattern demands that nothing follows the fatal line, so the second log call was not
    // reached.
    EXPECT_EXIT(
        {
            psp::control::setSetting("VANTOR_GPI", "0x40");
            TN_LOG_FATAL("cannot go on: %d", 3);
            TN_LOG(0, "never reached");
        },
        ::testing::ExitedWithCode(255), "TARNEL FATAL ERROR: TestBody: cannot go on: 3\n$");
}

}  // namespace
