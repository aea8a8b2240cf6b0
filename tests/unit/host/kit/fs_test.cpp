/*
 * Tests the file calls in two settings: against a fake file system that records each open, and
 * against real files under host0: names. The fake shows how a device prefix, a mode string and a
 * free record lead to one fOpen call, and what the manager does when that call fails. The
 * registration test closes and reopens the manager, which frees what was registered with it. The
 * later tests read, write and seek in real files, split them into lines and pass chunks through a
 * stream opened by file name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit_env.h"
#include "rk/rk.h"

namespace {

// A file system that records what the manager asks of it.
struct Recorder {
    // Must stay the first member: self() casts the RkFileSystem pointer back to a Recorder, and
    // RkFree on that pointer has to release the whole block.
    RkFileSystem fs;
    RkFile files[2];
    // Plain pointers to vectors owned by the test, because the block comes zeroed from RkCalloc
    // and no constructor runs on it. The vectors must live as long as files are opened through
    // this file system.
    std::vector<std::string>* names;
    std::vector<RkUInt32>* flags;
    RkUInt32 openResult;
};

Recorder* self(RkFileSystem* fs) { return reinterpret_cast<Recorder*>(fs); }

// Returns the address of the embedded RkFileSystem, which is also that of the heap block.
// Successful registration hands the block to the manager; otherwise the caller frees it with
// RkFree.
RkFileSystem* makeRecorder(const char* name, const char* device, std::vector<std::string>* names,
                           std::vector<RkUInt32>* flags, RkUInt32 openResult = rkFILEERRORNONE) {
    auto* r = static_cast<Recorder*>(RkCalloc(1, sizeof(Recorder), 0));
    r->names = names;
    r->flags = flags;
    r->openResult = openResult;
    r->fs.getFileObject = [](RkFileSystem* fs, RkUInt32 i) -> RkFile* { return i < 2 ? &self(fs)->files[i] : nullptr; };
    r->fs.fOpen = [](RkFileSystem* fs, RkFile* f, const RkChar* n, RkUInt32 fl) -> RkUInt32 {
        self(fs)->names->push_back(n);
        self(fs)->flags->push_back(fl);
        // Like a file system that leaves a failed record "ready".
        f->status = rkFILESTATUSREADY;
        f->errorCode = (RkInt32)self(fs)->openResult;
        return self(fs)->openResult;
    };
    r->fs.fClose = [](RkFile* f) { f->status = rkFILESTATUSCLOSED; };
    r->fs.fileExists = [](RkFileSystem*, const RkChar* n) -> RkBool { return std::strcmp(n, "rec:yes") == 0; };
    // The 2 has to agree with the files array and with the bound in getFileObject.
    EXPECT_TRUE(rk::_rkFSInit(&r->fs, 2, name, device));
    return &r->fs;
}

using KitFs = KitFiles;

TEST_F(KitFs, ModesRoutingAndRecordReuse) {
    std::vector<std::string> names;
    std::vector<RkUInt32> flags;
    RkFileSystem* rec = makeRecorder("recorder", "rec:", &names, &flags);
    ASSERT_TRUE(RkFSManagerRegister(rec));
    EXPECT_EQ(RkFSManagerGetFileSystemFromName("recorder"), rec);
    EXPECT_EQ(RkFSManagerGetFileSystemFromName("nobody"), nullptr);

    // The flags add up: r is 1, w is 6, and + adds the missing direction, giving 3 and 7. A b
    // changes nothing, and rw is refused although each letter alone is a valid mode.
    const struct {
        const char* mode;
        RkUInt32 flags;  // 0: refused
    } modes[] = {{"r", 1}, {"rb", 1}, {"r+", 3}, {"rb+", 3}, {"w", 6}, {"wb", 6}, {"w+", 7}, {"a", 12}, {"ab", 12}, {"x", 0}, {"", 0}, {"rw", 0}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        // Cleared for each mode, so a size of 1 proves exactly one fOpen call, and an empty vector
        // proves that a bad mode is refused before the file system is asked.
        flags.clear();
        RkFile* f = RkFopen("rec:some/file", m.mode);
        if (m.flags == 0) {
            EXPECT_EQ(f, nullptr);
            EXPECT_TRUE(flags.empty());
            continue;
        }
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(flags.size(), 1u);
        EXPECT_EQ(flags[0], m.flags);
        EXPECT_EQ(f->fileSystem, rec);
        // Nine modes are accepted but there are only two records, so without this close the third
        // open would fail.
        EXPECT_EQ(RkFclose(f), 0);
    }
    EXPECT_EQ(names.back(), "rec:some/file") << "the file system gets the full name";

    // Two records: a third open fails until one is closed.
    RkFile* a = RkFopen("rec:a", "r");
    RkFile* b = RkFopen("rec:b", "r");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(RkFopen("rec:c", "r"), nullptr);
    RkFclose(a);
    // The freed slot is handed out again, so a now denotes the open file rec:c, and the next
    // RkFclose closes that one.
    EXPECT_EQ(RkFopen("rec:c", "r"), a);
    RkFclose(a);
    RkFclose(b);

    EXPECT_TRUE(RkFexist("rec:yes"));
    EXPECT_FALSE(RkFexist("rec:no"));
    EXPECT_STREQ(rk::_rkGetFileNameFromDeviceName("rec:dir/x.png"), "dir/x.png");
    EXPECT_STREQ(rk::_rkGetFileNameFromDeviceName("data/x.png"), "data/x.png");

    // Names without a registered device go to the default file system.
    ASSERT_TRUE(RkFSManagerSetDefaultFileSystem(rec));
    names.clear();
    RkFile* d = RkFopen("data/x.png", "rb");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(names, std::vector<std::string>{"data/x.png"});
    RkFclose(d);
    ASSERT_TRUE(RkFSManagerSetDefaultFileSystem(nullptr));
    EXPECT_EQ(RkFopen("data/x.png", "rb"), nullptr) << "no default file system";
    EXPECT_FALSE(RkFexist("data/x.png"));
}

TEST_F(KitFs, FailedOpenLeavesNoRecordInUse) {
    std::vector<std::string> names;
    std::vector<RkUInt32> flags;
    RkFileSystem* rec = makeRecorder("failing", "bad:", &names, &flags, rkFILEERROROPEN);
    ASSERT_TRUE(RkFSManagerRegister(rec));
    // fOpen marks the record ready even though it fails, so the manager has to set it back to
    // closed. Otherwise the third attempt would find both records taken and names would stop at 2.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(RkFopen("bad:x", "r"), nullptr);
    EXPECT_EQ(names.size(), 5u) << "every attempt found a free record";
    RkFile* r0 = rec->getFileObject(rec, 0);
    EXPECT_EQ(r0->status, rkFILESTATUSCLOSED);
}

TEST_F(KitFs, RegistrationRules) {
    std::vector<std::string> names;
    std::vector<RkUInt32> flags;
    RkFileSystem* first = makeRecorder("psp", "cache:", &names, &flags);
    ASSERT_TRUE(RkFSManagerRegister(first));
    EXPECT_FALSE(RkFSManagerRegister(first)) << "registered twice";

    // A second file system under a taken name: _rkFSInit refuses it.
    auto* other = static_cast<RkFileSystem*>(RkCalloc(1, sizeof(RkFileSystem), 0));
    EXPECT_FALSE(rk::_rkFSInit(other, 0, "psp", "cache2:"));
    // Even when its record was filled by hand, registering fails.
    std::strcpy(other->name, "psp");
    EXPECT_FALSE(RkFSManagerRegister(other));
    // A refused file system still belongs to the caller.
    RkFree(other);

    EXPECT_NE(RkFSManagerGetFileSystemFromName("rkio"), nullptr) << "the kit's own file system";
    EXPECT_FALSE(RkFSManagerOpen(-1)) << "already open";
    RkFSManagerClose();  // frees every registered file system (checked by the leak checker)
    EXPECT_FALSE(RkFSManagerIsOpen());
    EXPECT_EQ(RkFSManagerGetFileSystemFromName("psp"), nullptr);
    // A limit counts only the file systems registered by callers.
    ASSERT_TRUE(RkFSManagerOpen(1));
    std::vector<std::string> n2;
    std::vector<RkUInt32> f2;
    EXPECT_TRUE(RkFSManagerRegister(makeRecorder("one", "one:", &n2, &f2)));
    RkFileSystem* two = makeRecorder("two", "two:", &n2, &f2);
    EXPECT_FALSE(RkFSManagerRegister(two));
    RkFree(two);
    RkFSManagerClose();
    ASSERT_TRUE(RkFSManagerOpen(-1));
}

// The size counts the terminator: abc needs 4 bytes and fits, while abcd, or ab joined with cd,
// needs 5 and is refused with an empty result. Backslashes in prefix and name both become the
// given separator.
TEST(KitFsNames, BuildFileName) {
    const struct {
        const char* prefix;
        const char* name;
        unsigned size;
        bool ok;
        const char* expected;
    } cases[] = {
        {"", "fonts\\a.met", 256, true, "fonts/a.met"},
        {"", "a/b\\c", 256, true, "a/b/c"},
        {"pre\\", "x", 256, true, "pre/x"},
        {"", "abc", 4, true, "abc"},
        {"", "abcd", 4, false, ""},
        {"ab", "cd", 4, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char buf[300];
        // The fill makes buf[c.size] a guard byte: a write one past the allowed size would replace
        // its #. The largest size, 256, stays inside the 300 bytes.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(rk::_rkFSBuildFileName(buf, c.size, c.prefix, c.name, '/'), c.ok ? TRUE : FALSE);
        EXPECT_STREQ(buf, c.expected);
        EXPECT_EQ(buf[c.size], '#');
    }
    std::string huge(300, 'a');
    char buf[256];
    EXPECT_FALSE(rk::_rkFSBuildFileName(buf, sizeof buf, "", huge.c_str(), '/'));
}

TEST_F(KitFs, DefaultFileSystemReadsWritesAndSeeks) {
    RkFile* w = RkFopen("host0:out/data.bin", "wb");
    EXPECT_EQ(w, nullptr) << "folder does not exist";
    std::filesystem::create_directories(host("out"));
    w = RkFopen("host0:out/data.bin", "wb");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(RkFwrite("hello world", 1, 11, w), 11u);
    // The result counts items, not bytes: one item of two bytes returns 1, and the file is then 11
    // + 2 = 13 bytes long.
    EXPECT_EQ(RkFwrite("!!", 2, 1, w), 1u);
    EXPECT_EQ(RkFclose(w), 0);
    EXPECT_EQ(RkFclose(w), -1) << "closed twice";
    EXPECT_EQ(readFile("out/data.bin"), "hello world!!");

    RkFile* a = RkFopen("host0:out\\data.bin", "ab");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(RkFtell(a), 13);
    RkFwrite("+", 1, 1, a);
    RkFclose(a);
    EXPECT_EQ(readFile("out/data.bin"), "hello world!!+");

    RkFile* r = RkFopen("host0:out/data.bin", "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->length, 14u);
    char buf[16] = {};
    EXPECT_EQ(RkFread(buf, 1, 5, r), 5u);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(RkFseek(r, 6, SEEK_SET), 0);
    EXPECT_EQ(RkFread(buf, 5, 1, r), 1u);
    EXPECT_EQ(std::string(buf, 5), "world");
    // The length is 14, so two back from the end is 12; the next read asks for 10 bytes, gets 2
    // and only then reports the end.
    EXPECT_EQ(RkFseek(r, -2, SEEK_END), 0);
    EXPECT_EQ(RkFtell(r), 12);
    EXPECT_FALSE(RkFeof(r));
    EXPECT_EQ(RkFread(buf, 1, 10, r), 2u);
    EXPECT_TRUE(RkFeof(r));
    EXPECT_EQ(RkFread(buf, 1, 10, r), 0u);
    RkFclose(r);

    EXPECT_TRUE(RkFexist("host0:out/data.bin"));
    EXPECT_FALSE(RkFexist("host0:out/none.bin"));
    EXPECT_FALSE(RkFexist("host0:out")) << "a folder is no file";
    EXPECT_EQ(RkFopen("host0:out/none.bin", "r"), nullptr);
}

TEST_F(KitFs, FgetsLineEnds) {
    writeFile("lines.txt", "one\r\ntwo\nthree\rfour\r\n\r\nlast");
    RkFile* f = RkFopen("host0:lines.txt", "r");
    ASSERT_NE(f, nullptr);
    char buf[256];
    std::vector<std::string> lines;
    while (RkFgets(buf, sizeof buf, f)) lines.push_back(buf);
    // CR LF becomes a single newline, a lone CR stays in the line, and the last line comes back
    // without a newline because the file has none there.
    EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\n", "three\rfour\n", "\n", "last"}));
    RkFclose(f);

    // A short buffer splits a long line and keeps the terminator in bounds.
    writeFile("long.txt", "abcdefgh\n");
    f = RkFopen("host0:long.txt", "r");
    // Four bytes hold three characters and the terminator, so the nine bytes of the file take
    // three calls.
    char small[4];
    ASSERT_NE(RkFgets(small, sizeof small, f), nullptr);
    EXPECT_STREQ(small, "abc");
    ASSERT_NE(RkFgets(small, sizeof small, f), nullptr);
    EXPECT_STREQ(small, "def");
    ASSERT_NE(RkFgets(small, sizeof small, f), nullptr);
    EXPECT_STREQ(small, "gh\n");
    EXPECT_EQ(RkFgets(small, sizeof small, f), nullptr);
    RkFclose(f);
}

TEST_F(KitFs, FileStreamsByName) {
    RkStream* w = RkStreamOpen(rkSTREAMFILENAME, rkSTREAMWRITE, "host0:chunks.bin");
    ASSERT_NE(w, nullptr);
    // The declared length 4 must match the one RkInt32 that follows, since the reader skips the
    // chunk by that length.
    ASSERT_NE(RkStreamWriteChunkHeader(w, 0x3, 4), nullptr);
    const RkInt32 v = 42;
    ASSERT_NE(RkStreamWriteInt32(w, &v, 4), nullptr);
    ASSERT_NE(rk::_rkStringStreamWrite("found", w), nullptr);
    ASSERT_TRUE(RkStreamClose(w, nullptr));

    RkStream* r = RkStreamOpen(rkSTREAMFILENAME, rkSTREAMREAD, "host0:chunks.bin");
    ASSERT_NE(r, nullptr);
    char name[128];
    ASSERT_NE(rk::_rkStringStreamRead(name, r, sizeof name), nullptr);  // skips the 0x3 chunk
    EXPECT_STREQ(name, "found");
    EXPECT_EQ(RkStreamSkip(r, 1), nullptr);
    ASSERT_TRUE(RkStreamClose(r, nullptr));
    EXPECT_EQ(RkStreamOpen(rkSTREAMFILENAME, rkSTREAMREAD, "host0:missing.bin"), nullptr);
}

}  // namespace
