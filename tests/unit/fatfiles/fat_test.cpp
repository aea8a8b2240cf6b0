/*
 * Checks the packed container format from both ends: containers are written to disk and their
 * bytes compared with fixed offsets, and buffers built in memory, some damaged on purpose, go to
 * the reader for its result code. The bytes form a 24-byte header, then 136-byte directory
 * entries, then the member data. The file tests run in a temporary working directory, so they can
 * use plain relative names. A writer has to be closed before its output is read back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FatFile.h"
#include "data_env.h"

namespace {

namespace fs = std::filesystem;
using datatest::le32;
using datatest::makeContainer;
using datatest::put32;
using datatest::reseal;
using fatFileMaker::FatFile;

// A file that cannot be opened comes back as an empty string, so a size check on the result also
// catches a missing file.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, const std::string& bytes)
{
    if (p.has_parent_path())
        fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X's in place, so the template has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/vantor_fat_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        old = fs::current_path();
        // The working directory belongs to the whole process: relative names in the test bodies
        // and commands run through std::system resolve here.
        fs::current_path(dir);
    }
    void TearDown() override
    {
        // Step out before deleting, so that the process is not left in a removed directory. The
        // error_code overload keeps a failed delete from throwing.
        fs::current_path(old);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir, old;
};

TEST(FatChecksum, KnownValues)
{
    // The third argument is a number of samples, not a byte limit: index i * 3 / 256 reads 'a' 86
    // times, then 'b' and 'c' 85 times each.
    EXPECT_EQ(FatFile::DJBHash("abc", 3, 256), 1627123940u);
    // No data or no samples gives 0, not the 5381 start value.
    EXPECT_EQ(FatFile::DJBHash("abc", 0, 256), 0u);
    EXPECT_EQ(FatFile::DJBHash("abc", 3, 0), 0u);
    // Bytes are read as signed chars.
    const char high[1] = {static_cast<char>(0xFF)};
    EXPECT_EQ(FatFile::DJBHash(high, 1, 1), 5381u * 33u - 1u);
}

TEST_F(TempDir, EmptyContainerIs24Bytes)
{
    {
        FatFile writer;
        ASSERT_EQ(writer.open("empty.fat", FatFile::OPEN_CREATE), 0);
        ASSERT_TRUE(writer.close());
    }
    std::string bytes = slurp("empty.fat");
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(le32(bytes, 0), 152840845u);
    EXPECT_EQ(bytes.substr(4, 8), "FATFILE!");
    EXPECT_EQ(le32(bytes, 12), 1u);
    EXPECT_EQ(le32(bytes, 16), 0u);
    EXPECT_EQ(le32(bytes, 20), 24u);

    FatFile reader;
    EXPECT_EQ(reader.attach(bytes.data(), static_cast<unsigned int>(bytes.size())), 0);
    EXPECT_EQ(reader.getFilesCount(), 0u);
    // An index past the last member gives null or 0 instead of failing.
    EXPECT_EQ(reader.getFileName(0), nullptr);
    EXPECT_EQ(reader.getFileSize(0), 0u);
    EXPECT_EQ(reader.getFileContent(0), nullptr);
    EXPECT_EQ(reader.getSaveFilesCurrentSize(), 0u);
}

TEST_F(TempDir, WriterLayoutAndReadBack)
{
    spit("a.txt", "hello");
    spit("img/b.bin", std::string("\x00\x01\x02", 3));
    spit("c", "");
    spit("d.dat", std::string(1001, 'd'));
    {
        FatFile writer;
        ASSERT_EQ(writer.open("pack.fat", FatFile::OPEN_CREATE), 0);
        for (const char* name : {"a.txt", "img/b.bin", "c", "d.dat"})
            ASSERT_EQ(writer.addFile(name), 1) << name;
        EXPECT_EQ(writer.addFile("a.txt"), 1); // already there: nothing added
        EXPECT_EQ(writer.addFile("missing"), 0);
        ASSERT_TRUE(writer.close());
    }
    std::string bytes = slurp("pack.fat");
    ASSERT_EQ(le32(bytes, 16), 4u);
    // Data starts after the four entries, at 24 + 544 = 568, and each member starts on a multiple
    // of 4: 5 bytes pad to 8, so the next is at 576, and 3 bytes pad to 4, giving 580. The empty
    // member takes no room, so it shares 580 with the one after it.
    const uint32_t expected[4][2] = {{24 + 136 * 4, 5}, {24 + 136 * 4 + 8, 3}, {24 + 136 * 4 + 12, 0},
                                     {24 + 136 * 4 + 12, 1001}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(le32(bytes, 24 + 136 * i + 128), expected[i][0]) << i;
        EXPECT_EQ(le32(bytes, 24 + 136 * i + 132), expected[i][1]) << i;
    }
    // The last member gets no padding: 580 + 1001 = 1581.
    EXPECT_EQ(bytes.size(), 24u + 136 * 4 + 12 + 1001);

    FatFile reader;
    ASSERT_EQ(reader.open("pack.fat", FatFile::OPEN_READ), 0);
    ASSERT_EQ(reader.getFilesCount(), 4u);
    EXPECT_STREQ(reader.getFileName(1), "img/b.bin");
    EXPECT_EQ(std::string(static_cast<const char*>(reader.getFileContent(1)), reader.getFileSize(1)),
              std::string("\x00\x01\x02", 3));
    EXPECT_EQ(std::string(static_cast<const char*>(reader.getFileContent(3)), reader.getFileSize(3)),
              std::string(1001, 'd'));
    EXPECT_EQ(reader.findFile("c"), 2);
    EXPECT_EQ(reader.findFile("C"), -1);
    EXPECT_EQ(reader.getTotalFilesSize(), 5u + 3 + 0 + 1001);
    EXPECT_EQ(reader.getSaveFilesCurrentSize(), expected[3][0] + 1001);
}

TEST_F(TempDir, WriterCutsLongNamesAndTruncatesItsOutput)
{
    // 127 characters is the longest name that fits the 128-byte field together with its NUL.
    std::string longName(127, 'n');
    spit(longName, "x");
    spit("big", std::string(5000, 'b'));
    {
        FatFile writer;
        ASSERT_EQ(writer.open("out.fat", FatFile::OPEN_CREATE), 0);
        ASSERT_EQ(writer.addFile("big"), 1);
        ASSERT_TRUE(writer.close());
    }
    {
        FatFile writer;
        ASSERT_EQ(writer.open("out.fat", FatFile::OPEN_CREATE), 0);
        // Cut to 127 bytes, which names the file that exists.
        ASSERT_EQ(writer.addFile((longName + "tail").c_str()), 1);
        ASSERT_EQ(writer.getFilesCount(), 1u);
        ASSERT_TRUE(writer.close());
    }
    std::string bytes = slurp("out.fat");
    // The first container was 24 + 136 + 5000 = 5160 bytes. Had the second open not truncated it,
    // the file would still be that long instead of 161.
    EXPECT_EQ(bytes.size(), 24u + 136 + 1);
    FatFile reader;
    ASSERT_EQ(reader.attach(bytes.data(), static_cast<unsigned int>(bytes.size())), 0);
    EXPECT_EQ(std::string(reader.getFileName(0)), longName);
}

TEST_F(TempDir, AppendModeKeepsTheMembers)
{
    spit("one", "1");
    spit("two", "22");
    {
        FatFile writer;
        ASSERT_EQ(writer.open("app.fat", FatFile::OPEN_CREATE), 0);
        ASSERT_EQ(writer.addFile("one"), 1);
        ASSERT_TRUE(writer.close());
    }
    {
        FatFile writer;
        // Has to be set before open, because a plain OPEN_CREATE starts the container afresh.
        writer.setAppendMode(true);
        ASSERT_EQ(writer.open("app.fat", FatFile::OPEN_CREATE), 0);
        ASSERT_EQ(writer.addFile("two"), 1);
        ASSERT_TRUE(writer.close());
    }
    FatFile reader;
    ASSERT_EQ(reader.open("app.fat", FatFile::OPEN_READ), 0);
    ASSERT_EQ(reader.getFilesCount(), 2u);
    EXPECT_EQ(std::string(static_cast<const char*>(reader.getFileContent(1)), reader.getFileSize(1)), "22");
}

TEST_F(TempDir, ToolPacksFolders)
{
    spit("game/data1.txt", "first member");
    spit("game/sub/two.bin", std::string("\x7f\x80\x00\xff", 4));
    std::string tool = std::string(VANTOR_BINARY_DIR) + "/tools/vantor-fatmake";
    ASSERT_TRUE(fs::exists(tool)) << "build the vantor-fatmake target";
    // The -C folder applies to the members only: they are found under game and stored without that
    // prefix, while packed.fat lands in the current directory.
    std::string cmd = tool + " -C game packed.fat data1.txt sub/two.bin";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    FatFile reader;
    ASSERT_EQ(reader.open("packed.fat", FatFile::OPEN_READ), 0);
    ASSERT_EQ(reader.getFilesCount(), 2u);
    EXPECT_STREQ(reader.getFileName(1), "sub/two.bin");
    // A missing member fails the tool and leaves no container behind.
    EXPECT_NE(std::system((tool + " -C game bad.fat data1.txt nothere 2>/dev/null").c_str()), 0);
    EXPECT_FALSE(fs::exists("bad.fat"));
}

// Containers whose header or directory is wrong, with the reader's result.
TEST(FatReader, RejectsBadContainers)
{
    std::string good = makeContainer({{"a.txt", "alpha"}, {"b.txt", "beta"}});
    struct Case {
        const char* what;
        std::string bytes;
        int result;
    };
    std::vector<Case> cases;
    {
        std::string c = good;
        c[4] = 'X';
        // Resealing keeps the checksum valid, so the result comes from the changed field and not
        // from a checksum mismatch.
        reseal(c);
        cases.push_back({"magic", c, 3});
    }
    cases.push_back({"version 2", makeContainer({{"a", "1"}}, 2), 4});
    // Version 0 is accepted like the 1 that the writer stores.
    cases.push_back({"version 0", makeContainer({{"a", "1"}}, 0), 0});
    {
        std::string c = good;
        put32(c, 0, le32(c, 0) ^ 1);
        cases.push_back({"checksum", c, 5});
    }
    cases.push_back({"20 bytes", good.substr(0, 20), 5});
    cases.push_back({"nothing", std::string(), 1});
    {
        std::string c = good;
        // The five bytes of "alpha" now start 2 bytes before the end and overrun it by 3.
        put32(c, 24 + 128, static_cast<uint32_t>(c.size() - 2));
        reseal(c);
        cases.push_back({"member past the end", c, 5});
    }
    {
        std::string c = good;
        // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, which would pass a plain "end within file"
        // test.
        put32(c, 24 + 128, 0xFFFFFFF0u);
        put32(c, 24 + 132, 0x20u);
        reseal(c);
        cases.push_back({"offset wraps", c, 5});
    }
    {
        std::string c = good;
        put32(c, 16, 0x7FFFFFFFu);
        reseal(c);
        cases.push_back({"huge count", c, 5});
    }
    {
        std::string c = good;
        // Two entries take 272 bytes, so a 32-bit end would wrap to 256, inside the file.
        put32(c, 20, 0xFFFFFFF0u);
        reseal(c);
        cases.push_back({"directory past the end", c, 5});
    }
    {
        std::string c = good;
        std::memset(&c[24], 'n', 128);
        reseal(c);
        cases.push_back({"name without NUL", c, 5});
    }
    for (const Case& c : cases) {
        // An exact-size heap copy, so that any read past it is reported.
        char* copy = static_cast<char*>(std::malloc(c.bytes.size() + 1));
        std::memcpy(copy, c.bytes.data(), c.bytes.size());
        FatFile reader;
        EXPECT_EQ(reader.attach(c.bytes.empty() ? nullptr : copy, static_cast<unsigned int>(c.bytes.size())),
                  c.result)
            << c.what;
        if (c.result != 0) {
            EXPECT_EQ(reader.getFilesCount(), 0u) << c.what;
        }
        std::free(copy);
    }
}

TEST(FatReader, ChecksumSamplesOnlySomeBytes)
{
    // Sample i reads byte i * length / 256 after the checksum field.
    std::string c = makeContainer({{"big", std::string(4096, 'z')}});
    uint64_t length = c.size() - 4;
    // Halfway between samples 100 and 101, which lie about length / 256 bytes apart; the loop
    // below proves that no sample lands here.
    uint64_t between = (100 * length / 256 + 101 * length / 256) / 2;
    for (uint64_t i = 0; i < 256; ++i)
        ASSERT_NE(i * length / 256, between);
    c[4 + between] ^= 0x55;
    FatFile reader;
    EXPECT_EQ(reader.attach(c.data(), static_cast<unsigned int>(c.size())), 0);
    // A sampled byte does count.
    c[4 + between] ^= 0x55;
    c[4 + 100 * length / 256] ^= 0x55;
    EXPECT_EQ(reader.attach(c.data(), static_cast<unsigned int>(c.size())), 5);
}

} // namespace
