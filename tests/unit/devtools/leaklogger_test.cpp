/*
 * Tests the allocation tracker that writes leak reports. Allocations are recorded by address with
 * their source position and size, a later call attaches a type name, and a free removes the entry;
 * a report lists what is left along with statistics per type. Recording is a switch shared by all
 * trackers, while the entries belong to the one each test owns. Reports go to the current folder,
 * so every test works in a temporary one.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "console_env.h"
#include "LeakLogger.h"

namespace {

namespace fs = std::filesystem;

// A tracker of its own in a temporary working folder, recording switched on.
class LeakLoggerTest : public testsupport::ConsoleTest {
protected:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        // mkdtemp() writes the final name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/vantor_leaks_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        previous = fs::current_path();
        fs::current_path(dir);
        // The switch is static and outlasts this object, which is why TearDown() turns it off
        // again.
        LeakLogger::enable(true);
        logger.enablePythonLog(true);
    }
    void TearDown() override
    {
        LeakLogger::enable(false);
        // Leave the folder before deleting it; otherwise the process would be left in a directory
        // that no longer exists.
        fs::current_path(previous);
        fs::remove_all(dir);
        ConsoleTest::TearDown();
    }

    // Makes invented addresses. They point at no real memory, so the tracker may use them as keys
    // but must never read through them.
    static const void* at(uintptr_t address) { return reinterpret_cast<const void*>(address); }

    static std::string read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The newest time-stamped report of the folder.
    std::string report()
    {
        fs::path newest;
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::string name = entry.path().filename().string();
            // The prefix test leaves out reports written under a given name, such as first.log.
            // The time stamp has a fixed width, so comparing names as text puts later times last.
            if (name.rfind("LeaksLog-", 0) == 0 && (newest.empty() || name > newest.filename().string())) {
                newest = entry.path();
            }
        }
        return newest.empty() ? std::string() : read(newest);
    }

    LeakLogger logger;
    fs::path dir;
    fs::path previous;
};

TEST_F(LeakLoggerTest, ReportListsSurvivorsInOrderWithTheirStatistics)
{
    ssize_t references = 2;
    // The count behind the pointer shows up as 2 in the report line; allocations recorded with a
    // null pointer show 0.
    logger.alloc("b.py", "f", 10, at(0x1000), 100, &references);
    logger.alloc("b.py", "f", 20, at(0x2000), 50, nullptr);
    logger.alloc("a.py", "g", 5, at(0x3000), 30, nullptr);
    logger.setPythonObjectType(at(0x1000), "Foo", nullptr);
    logger.setPythonObjectType(at(0x2000), "Foo", nullptr);
    logger.setPythonObjectType(at(0x3000), "Bar", nullptr);
    EXPECT_TRUE(logger.dealloc(at(0x3000)));
    logger.printLeaks("first");
    // The line for 20 is expected before the line for 10, although it was recorded later. The
    // freed "Bar" object isn't among the survivors.
    std::string first = read(dir / "first.log");
    EXPECT_NE(first.find("0\t'b.py'\t'f'\t20\t'Foo'\t50\t0\t\n0\t'b.py'\t'f'\t10\t'Foo'\t100\t2\t\n"), std::string::npos)
        << first;

    logger.alloc("c.py", "h", 1, at(0x4000), 8, nullptr);
    logger.setPythonObjectType(at(0x4000), "Baz", nullptr);
    logger.printLeaks(nullptr);
    // The whole second report is compared with a stored one, so any change of its layout needs a
    // new fixture.
    EXPECT_EQ(report(), read(fs::path(VANTOR_SOURCE_DIR) / "tests/fixtures/devtools/leaks_second_report.log"));
}

TEST_F(LeakLoggerTest, NeverEnabledGivesAHeaderAndZeroes)
{
    LeakLogger::enable(false);
    // With recording off nothing is stored and the caller gets null, yet a report can still be
    // written, with its header and zero totals.
    EXPECT_EQ(logger.alloc("a.py", "f", 1, at(0x10), 4, nullptr), nullptr);
    logger.printLeaks(nullptr);
    std::string text = report();
    EXPECT_EQ(text.rfind("GenerationID\tContainer", 0), 0u) << text;
    EXPECT_NE(text.find("Number of non-freed allocs         : 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Allocated Types Remaining in Memory :\n####"), std::string::npos) << text;
}

TEST_F(LeakLoggerTest, ReportsInOneSecondGetDistinctNames)
{
    // A name that exists already gets a number, counted up until one is free: first -1, then -2. A
    // name given by the caller is used without the time stamp.
    std::ofstream(dir / "LeaksLog-20261214-080000.log") << "x";
    EXPECT_EQ(LeakLogger::reportFileName(nullptr, "20261214-080000"), "LeaksLog-20261214-080000-1.log");
    std::ofstream(dir / "LeaksLog-20261214-080000-1.log") << "x";
    EXPECT_EQ(LeakLogger::reportFileName(nullptr, "20261214-080000"), "LeaksLog-20261214-080000-2.log");
    EXPECT_EQ(LeakLogger::reportFileName("named", "20261214-080000"), "named.log");
}

TEST_F(LeakLoggerTest, AddressesDifferingAboveBit32StayDistinct)
{
    // Both addresses have the same low 32 bits, 0x00001000. A table that cut its keys to 32 bits
    // would merge them, and freeing one would lose the other.
    logger.alloc("", "", 0, at(0x100001000ull), 8, nullptr);
    logger.alloc("", "", 0, at(0x200001000ull), 16, nullptr);
    EXPECT_EQ(logger.getAllocatedObjectsNum(), 2);
    EXPECT_TRUE(logger.dealloc(at(0x100001000ull)));
    EXPECT_NE(logger.getEntryFromHashMap(at(0x200001000ull)), nullptr);
}

TEST_F(LeakLoggerTest, FreesAreForgottenAlsoWhileRecordingIsOff)
{
    logger.alloc("a.py", "f", 1, at(0x50), 4, nullptr);
    LeakLogger::enable(false);
    // A free must remove the entry even with recording off, or memory already released would be
    // reported as a leak. The second free finds nothing and returns false.
    EXPECT_TRUE(logger.dealloc(at(0x50)));
    EXPECT_EQ(logger.getAllocatedObjectsNum(), 0);
    EXPECT_FALSE(logger.dealloc(at(0x50)));
}

TEST_F(LeakLoggerTest, RecordingTwiceKeepsOneEntryAndItsType)
{
    logger.alloc("a.py", "f", 1, at(0x60), 4, nullptr);
    logger.setPythonObjectType(at(0x60), "Foo", nullptr);
    // The same address again replaces the entry: the size becomes 12, not 16, and the type "Foo"
    // is kept without being set anew. The allocation count still goes up to 2.
    logger.alloc("a.py", "g", 2, at(0x60), 12, nullptr);
    EXPECT_EQ(logger.getAllocatedObjectsNum(), 1);
    EXPECT_EQ(logger.getAllocCount(), 2);
    int instances = 0, bytes = 0, references = 0;
    logger.getTypeStats("Foo", instances, bytes, references);
    EXPECT_EQ(instances, 1);
    EXPECT_EQ(bytes, 12);
}

TEST_F(LeakLoggerTest, RandomAllocationsAndFreesKeepTheTableConsistent)
{
    // The fixed seed repeats the same sequence on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::map<uintptr_t, int> alive;
    for (int i = 0; i < 10000; ++i) {
        // 2000 slots of 16 bytes, each with or without bit 40 set: slot 3 gives 0x1030 or
        // 0x10000001030. With 10000 steps over 4000 addresses, reuse and frees of unknown
        // addresses come up often.
        uintptr_t address = 0x1000 + (random() % 2000) * 16 + ((random() % 2) << 40);
        if (random() % 3 == 0) {
            // The map is the model: erase() returns 1 only for a live address, and the tracker
            // must agree each time, including when there is nothing to free.
            EXPECT_EQ(logger.dealloc(at(address)), alive.erase(address) == 1);
        } else {
            int size = static_cast<int>(random() % 64) + 1;
            logger.alloc("r.py", "f", i, at(address), size, nullptr);
            logger.setPythonObjectType(at(address), "R", nullptr);
            // Overwrites the size of an address that is still live, just as the tracker replaces
            // its entry.
            alive[address] = size;
        }
    }
    EXPECT_EQ(logger.getAllocatedObjectsNum(), static_cast<int>(alive.size()));
    int instances = 0, bytes = 0, references = 0;
    logger.getTypeStats("R", instances, bytes, references);
    int expected = 0;
    // Finding each live address, beyond comparing the totals, catches a removal that cut other
    // entries off from lookup.
    for (const auto& [address, size] : alive) {
        expected += size;
        ASSERT_NE(logger.getEntryFromHashMap(at(address)), nullptr);
    }
    EXPECT_EQ(instances, static_cast<int>(alive.size()));
    EXPECT_EQ(bytes, expected);
}

}  // namespace
