// The profile image: checksum, byte layout against hand-made fixtures,
// result codes, and what a failed or merging read leaves in the profile.
#include <Python.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "console_env.h"
#include "memstick_env.h"
#include "CheckSum.h"
#include "GameProfile.h"
#include "GameProfileBinding.h"
#include "pspcontrol/control.h"
#include "sce_errors.h"

// The interpreter keeps its own allocations until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this hook by its name, hence the C linkage, and drops leaks whose stack
    // passes through the named library.
    return "leak:libpython3.11\n";
}

namespace {

using vantor::GameProfile;

// A missing fixture reads as an empty string, so it shows up as a failed comparison or read and
// not as an error here.
std::string fixture(const char* name)
{
    std::ifstream in(std::string(VANTOR_SOURCE_DIR) + "/tests/fixtures/profiles/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses EXPECT and not ASSERT because a fatal assertion can only return from a void function; after
// a failed write the partial image is still returned.
std::string imageOf(const GameProfile& p)
{
    std::stringstream s(std::ios::in | std::ios::out | std::ios::binary);
    EXPECT_EQ(p.write(s), 0);
    return s.str();
}

int readInto(GameProfile& p, const std::string& bytes)
{
    std::istringstream s(bytes, std::ios::in | std::ios::binary);
    return p.read(s);
}

// Rewrites the stored checksum to match the payload.
std::string fixChecksum(std::string image)
{
    // The payload starts at 16, after 8 bytes of magic, 4 of revision and 4 of checksum. The image
    // must hold at least those 16 bytes, or the length passed here would wrap.
    uint32_t sum = vantor::computeCheckSum(image.data() + 16, static_cast<unsigned>(image.size() - 16));
    std::memcpy(&image[12], &sum, 4);
    return image;
}

TEST(CheckSum, KnownValuesAndStreamVariantAgree)
{
    // Each byte does sum = sum * 33 + byte from a start of 5381. For "abc" that is 177670, then
    // 5863208, then 193485963. The byte 0xFF counts as -1, giving 177573 - 1 = 177572.
    struct Case {
        std::string bytes;
        unsigned expected;
    } cases[] = {
        {"abc", 193485963u},
        {std::string(1, '\xFF'), 177572u},
        {"", 5381u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vantor::computeCheckSum(c.bytes.data(), static_cast<unsigned>(c.bytes.size())), c.expected);
        std::istringstream in(c.bytes);
        // A count of 0 means "to the end of the stream", not "no bytes".
        EXPECT_EQ(vantor::computeCheckSum(in, 0), c.expected);
        // Reading to the end leaves both flags set, so a caller has to clear the stream before it
        // can seek or read again.
        EXPECT_TRUE(in.eof() && in.fail());
    }
    // A count stops there; a count past the end stops at the end.
    std::istringstream in("abcdef");
    EXPECT_EQ(vantor::computeCheckSum(in, 3), 193485963u);
    EXPECT_FALSE(in.fail());
    std::istringstream shortIn("abc");
    EXPECT_EQ(vantor::computeCheckSum(shortIn, 10), 193485963u);
    EXPECT_TRUE(shortIn.eof());
}

TEST(GameProfileImage, DefaultProfileIsTheHandMadeImage)
{
    GameProfile p;
    std::string image = imageOf(p);
    // 16 bytes of header and 111 of payload. The last 24 bytes are the six zero counts of the maps
    // and lists, which start out empty.
    ASSERT_EQ(image.size(), 127u);
    EXPECT_EQ(image.substr(0, 12), std::string("TnFNWKpr\x02\x00\x00\x00", 12));
    EXPECT_EQ(image.substr(16, 8), std::string("\x00\x00\x80\x3F\x00\x00\x80\x3F", 8));
    EXPECT_EQ(image, fixture("default.bin"));
}

TEST(GameProfileImage, FullFixtureReadsAndWritesBackByteForByte)
{
    GameProfile p;
    const std::string full = fixture("full.bin");
    ASSERT_EQ(readInto(p, full), 0);
    EXPECT_FLOAT_EQ(p.musicMasterVolume.value, 0.5f);
    EXPECT_FLOAT_EQ(p.soundMasterVolume.value, 0.25f);
    EXPECT_EQ(p.dollars.value, 1234);
    EXPECT_EQ(p.dollarsPC.value, -5);
    EXPECT_EQ(p.hasBeenConnectedToPCTool.value, 1);
    EXPECT_EQ(p.minCountPlayed.value, 3);
    EXPECT_EQ(p.maxCountPlayed.value, -7);
    EXPECT_EQ(p.autoSave.value, 1);
    EXPECT_EQ(p.saveSlot.value, "DATA03");
    // The literal is split because a hex escape takes in every hex digit that follows, and the "a"
    // of "ais" is one.
    EXPECT_EQ(p.language.value, "fran\xC3\xA7" "ais");
    EXPECT_FLOAT_EQ(p.totalPlayedTime.value, 12.5f);
    EXPECT_FLOAT_EQ(p.totalPlayedTimePC.value, 3.0f);
    EXPECT_EQ(p.totalGamePlayed.value, 11);
    EXPECT_EQ(p.totalGamePlayedPC.value, 12);
    EXPECT_EQ(p.silverStarCount.value, 13);
    EXPECT_EQ(p.goldStarCount.value, 14);
    EXPECT_EQ(p.silverStarCountOnMS.value, 15);
    EXPECT_EQ(p.goldStarCountOnMS.value, 16);
    // Eight different bytes, so a swapped byte order or a field cut to 32 bits would show.
    EXPECT_EQ(p.creationDate.value, 0x0102030405060708LL);
    // The size is asserted before the lookups because operator[] adds a missing key, which would
    // hide the fault here and change the image written at the end.
    ASSERT_EQ(p.Chapter.value.size(), 2u);
    EXPECT_EQ(p.Chapter.value.begin()->first, -2);
    EXPECT_EQ(p.Chapter.value[-2].wonInEasy, 1);
    EXPECT_EQ(p.Chapter.value[-2].highScoreInCrazy, 40);
    EXPECT_EQ(p.Chapter.value[3].won, 1);
    EXPECT_EQ(p.Chapter.value[3].perfectInCrazy, 1);
    EXPECT_EQ(p.Chapter.value[3].highScore, 2147483647);
    ASSERT_EQ(p.UnlockedItems.value.size(), 3u);
    EXPECT_EQ(p.UnlockedItems.value.begin()->first, "a");
    EXPECT_EQ(p.UnlockedItems.value["axe"], 0);
    ASSERT_EQ(p.Game.value.size(), 1u);
    // Needs more than 32 bits, so a narrowed date would not survive.
    EXPECT_EQ(p.Game.value[7].date, 1LL << 40);
    EXPECT_EQ(p.Game.value[7].lastRatingDate, -3);
    EXPECT_EQ(p.Game.value[7].rating, 4);
    EXPECT_EQ(p.Game.value[7].hasGoldStar, 1);
    EXPECT_EQ(p.UnlockedChapters.value["ch10"], -10);
    EXPECT_EQ(p.CognitiveProfile.value, (std::vector<float>{0.5f, -1.25f, 3.0f}));
    EXPECT_EQ(p.CognitiveHistory.value, (std::vector<float>{100.0f}));

    EXPECT_EQ(imageOf(p), full);
}

TEST(GameProfileImage, EmptyStringIsFourZeroBytes)
{
    GameProfile p;
    p.saveSlot.value.clear();
    std::string image = imageOf(p);
    // The default "DATA00" loses its 6 characters and keeps its length field: 127 - 6 = 121.
    EXPECT_EQ(image.size(), 121u);
    // The properties before saveSlot take 26 bytes, which puts its length at offset 42.
    EXPECT_EQ(image.substr(16 + 4 + 4 + 4 + 4 + 1 + 4 + 4 + 1, 4), std::string(4, '\0'));
    GameProfile back;
    ASSERT_EQ(readInto(back, image), 0);
    EXPECT_EQ(back.saveSlot.value, "");
}

// Strings about the reader's chunks of 4,096 bytes: the language and an
// item's key of each length read whole and write back as they stand; an
// image that ends inside the third chunk leaves the language as it was.
TEST(GameProfileImage, StringsPastTheReadChunksReadWhole)
{
    const std::string plain = fixture("default.bin");
    // Copies the integer in the host's byte order, which matches the image on a little-endian
    // machine.
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto text = [](size_t n, int seed) {
        std::string s(n, '\0');
        // Values run from 1 to 251, so the text holds no NUL, and the period of 251 does not
        // divide 4096, so a repeated or swapped chunk would differ.
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((seed + i * 7) % 251 + 1);
        return s;
    };
    // In the default image: the language's length at 52 ("english" to 63),
    // UnlockedItems' count at 107.
    ASSERT_EQ(plain.substr(52, 11), u32(7) + "english");
    // Lengths just below, at and just above whole chunks, where a loop that reads in pieces goes
    // wrong by one.
    for (size_t n : {4095u, 4096u, 4097u, 8192u, 8193u, 12289u}) {
        const std::string language = text(n, 1), key = text(n + 1, 2);
        // Bytes 63 to 106 are carried over unchanged. The zero count at 107 is replaced by a count
        // of 1, the key's length, the key and a value byte of 1, and the rest resumes at 111.
        const std::string image = fixChecksum(plain.substr(0, 52) + u32(uint32_t(n)) + language + plain.substr(63, 44) +
                                              u32(1) + u32(uint32_t(key.size())) + key + "\x01" + plain.substr(111));
        GameProfile p;
        ASSERT_EQ(readInto(p, image), 0) << n;
        EXPECT_EQ(p.language.value.size(), n);
        // Compared through EXPECT_TRUE, so that a mismatch does not print kilobytes of text.
        EXPECT_TRUE(p.language.value == language) << n;
        ASSERT_EQ(p.UnlockedItems.value.size(), 1u) << n;
        EXPECT_TRUE(p.UnlockedItems.value.begin()->first == key) << n;
        EXPECT_EQ(p.UnlockedItems.value.begin()->second, 1) << n;
        EXPECT_TRUE(imageOf(p) == image) << n;
    }
    // Announces 12289 bytes but supplies 8202: two whole chunks and 10 bytes of the third.
    const std::string cutImage = plain.substr(0, 52) + u32(12289) + text(12289, 3).substr(0, 2 * 4096 + 10);
    GameProfile cut;
    EXPECT_EQ(readInto(cut, fixChecksum(cutImage)), 402);
    EXPECT_EQ(cut.language.value, "english");
}

class GameProfileErrors : public testsupport::ConsoleTest {};

TEST_F(GameProfileErrors, HeaderFaultsGiveTheirCodesAndChangeNothing)
{
    const std::string good = fixture("full.bin");
    struct Case {
        const char* what;
        std::string image;
        int code;
    };
    std::vector<Case> cases = {
        {"empty", "", 402},
        {"7 bytes", good.substr(0, 7), 402},
        {"magic only", good.substr(0, 8), 402},
        {"no checksum", good.substr(0, 14), 402},
    };
    // Changes one magic byte at a time, so a comparison that skips any of the eight is caught.
    for (size_t i = 0; i < 8; ++i) {
        std::string bad = good;
        bad[i] ^= 0x20;
        cases.push_back({"magic byte", bad, 403});
    }
    // One flipped bit shifts the sum by a power of 33, which is odd, so the 32-bit result always
    // differs. Bytes 8 to 15, the revision and checksum, are left out here.
    for (size_t i = 16; i < good.size(); ++i) {
        std::string bad = good;
        bad[i] ^= 0x01;
        cases.push_back({"payload byte", bad, 405});
    }
    for (const Case& c : cases) {
        GameProfile p;
        p.dollars.value = 77;
        p.Chapter.value[1].won = 1;
        EXPECT_EQ(readInto(p, c.image), c.code) << c.what;
        // The held values survive a 405 as well, so the checksum has to be verified before any
        // property is stored.
        EXPECT_EQ(p.dollars.value, 77) << c.what;
        EXPECT_EQ(p.Chapter.value.size(), 1u) << c.what;
        EXPECT_FLOAT_EQ(p.musicMasterVolume.value, 1.0f) << c.what;
    }
}

TEST_F(GameProfileErrors, WrongRevisionIsLogged)
{
    for (int32_t rev : {1, 3}) {
        std::string image = fixture("default.bin");
        // The checksum covers only the payload from offset 16, so the changed revision needs no
        // new one.
        std::memcpy(&image[8], &rev, 4);
        GameProfile p;
        EXPECT_EQ(readInto(p, image), 404);
        EXPECT_NE(psp::control::takeConsole().find("TARNEL ERROR: read: Invalid profile (rev in file=" +
                                                   std::to_string(rev) + ", this code rev=2)"),
                  std::string::npos);
    }
}

TEST_F(GameProfileErrors, ImageCutInAPropertyKeepsTheEarlierValues)
{
    const std::string full = fixture("full.bin");
    // Cut inside "language" (after magic 16 + 4+4+4+4+1+4+4+1 + saveSlot 4+6 + 2 bytes of the length).
    std::string cut = fixChecksum(full.substr(0, 16 + 26 + 10 + 2));
    GameProfile p;
    EXPECT_EQ(readInto(p, cut), 402);
    EXPECT_EQ(p.dollars.value, 1234);
    EXPECT_EQ(p.saveSlot.value, "DATA03");
    EXPECT_EQ(p.language.value, "english");

    // Every shorter cut fails with 402 too, never reads past the data.
    for (size_t n = 16; n < full.size(); ++n) {
        // Starts at 16, a header with no payload at all, and uses a fresh profile for each cut
        // because a failed read leaves values behind.
        GameProfile q;
        EXPECT_EQ(readInto(q, fixChecksum(full.substr(0, n))), 402) << n;
    }
}

TEST_F(GameProfileErrors, HugeLengthsFailWithoutReservingMemory)
{
    GameProfile p;
    std::string image = fixture("default.bin");
    // saveSlot's length (offset 16 + 26) set to almost 4 GiB.
    uint32_t huge = 0xFFFFFFF0u;
    std::memcpy(&image[16 + 26], &huge, 4);
    EXPECT_EQ(readInto(p, fixChecksum(image)), 402);
    // A string that cannot be read whole leaves the old value in place.
    EXPECT_EQ(p.saveSlot.value, "DATA00");
    // A map count far beyond the data.
    image = fixture("default.bin");
    // Six 4-byte counts end the default image, and Chapter's is the first: 127 - 24 = 103.
    std::memcpy(&image[image.size() - 24], &huge, 4);  // Chapter's count
    EXPECT_EQ(readInto(p, fixChecksum(image)), 402);
}

TEST(GameProfileMerge, MapsKeepHeldKeysAndListsAppend)
{
    GameProfile writer;
    writer.Chapter.value[3].highScore = 300;
    writer.Chapter.value[4].highScore = 400;
    writer.UnlockedItems.value["x"] = 1;
    writer.CognitiveProfile.value = {1.0f, 2.0f};
    const std::string image = imageOf(writer);

    GameProfile reader;
    reader.Chapter.value[3].highScore = 33;
    reader.UnlockedItems.value["x"] = 0;
    reader.CognitiveProfile.value = {9.0f};
    ASSERT_EQ(readInto(reader, image), 0);
    // Key 3 is held by both profiles, so the reader's 33 stays and the image's 300 is dropped; key
    // 4 is new and gets added.
    EXPECT_EQ(reader.Chapter.value[3].highScore, 33);
    EXPECT_EQ(reader.Chapter.value[4].highScore, 400);
    EXPECT_EQ(reader.UnlockedItems.value["x"], 0);
    // Lists have no keys to match, so reading the same image twice would append its values twice.
    EXPECT_EQ(reader.CognitiveProfile.value, (std::vector<float>{9.0f, 1.0f, 2.0f}));

    // A key twice in an image: the first one wins.
    GameProfile one;
    one.Chapter.value[5].highScore = 1;
    std::string twice = imageOf(one);
    // Chapter map: count 1, key 5, record. Make it count 2 with the entry doubled, second score 2.
    size_t at = twice.size() - 4 * 5 - 32 - 4;  // the count of Chapter
    uint32_t two = 2;
    std::string entry = twice.substr(at + 4, 32);
    std::string second = entry;
    int32_t score = 2;
    // The high score sits 16 bytes into the record, after the 4-byte key.
    std::memcpy(&second[4 + 16], &score, 4);
    twice = twice.substr(0, at) + std::string(reinterpret_cast<char*>(&two), 4) + entry + second +
            twice.substr(at + 4 + 32);
    GameProfile dup;
    ASSERT_EQ(readInto(dup, fixChecksum(twice)), 0);
    EXPECT_EQ(dup.Chapter.value[5].highScore, 1);
}

using GameProfileFiles = testsupport::MemStickTest;

TEST_F(GameProfileFiles, SaveAndLoadThroughConsolePaths)
{
    GameProfile p;
    p.dollars.value = 5;
    ASSERT_EQ(p.save("ms0:/profile.bin"), 0);
    EXPECT_EQ(std::filesystem::file_size(dir + "/profile.bin"), 127u);
    GameProfile q;
    ASSERT_EQ(q.load("ms0:/profile.bin"), 0);
    EXPECT_EQ(q.dollars.value, 5);
    // A path that cannot be opened gives 400 for load and save alike, while a save that fails
    // later gives 402.
    EXPECT_EQ(q.load("ms0:/missing.bin"), 400);
    EXPECT_EQ(p.save("ms0:/no/such/folder/p.bin"), 400);

    // A save that cannot finish keeps the old file whole and leaves no other file.
    GameProfile r;
    r.dollars.value = 9;
    // Fails the write, the rename and the sync in turn. The old file can survive all three only if
    // the new data goes to another file and replaces the old one at the end.
    for (const char* function : {"sceIoWrite", "sceIoRename", "fsync"}) {
        psp::control::inject(function, SCE_ERROR_ERRNO_ENOSPC);
        EXPECT_EQ(r.save("ms0:/profile.bin"), 402) << function;
        // Cleared before the load, so that the check of the old file runs on working calls.
        psp::control::clearInjections();
        GameProfile back;
        EXPECT_EQ(back.load("ms0:/profile.bin"), 0) << function;
        EXPECT_EQ(back.dollars.value, 5) << function;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        // The whole folder is listed, so a leftover temporary file fails the test whatever its
        // name.
        EXPECT_EQ(names, std::vector<std::string>{"profile.bin"}) << function;
    }
    // A file of the same name with ".tmp" is not the save's to use.
    {
        std::ofstream(dir + "/profile.bin.tmp") << "mine";
    }
    ASSERT_EQ(r.save("ms0:/profile.bin"), 0);
    std::ifstream mine(dir + "/profile.bin.tmp");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine");
    EXPECT_EQ(q.load("ms0:/profile.bin"), 0);
    EXPECT_EQ(q.dollars.value, 9);
}

using GameProfileType = testsupport::ConsoleTest;

// A type the interpreter cannot ready is logged and left out of the module,
// which goes on without it; once it can be readied it is added.
TEST_F(GameProfileType, NotReadiedIsLoggedAndLeftOut)
{
    if (!Py_IsInitialized()) {
        // The argument 0 keeps the interpreter from installing its signal handlers in the test
        // process.
        Py_InitializeEx(0);
    }
    PyObject* module = PyModule_New("vantor");
    ASSERT_NE(module, nullptr);
    const char* name = vantor::gameprofile_type.tp_name;
    vantor::gameprofile_type.tp_name = nullptr;  // refused by the interpreter's checks
    // A type that fails to ready still returns 0, so the result alone does not tell whether it was
    // added.
    EXPECT_EQ(vantor::addGameProfileType(module), 0);
    vantor::gameprofile_type.tp_name = name;
    // The exception has to be cleared, or it would surface in some later, unrelated interpreter
    // call.
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_FALSE(PyObject_HasAttrString(module, "GameProfile"));
    EXPECT_NE(psp::control::takeConsole().find("TARNEL ERROR: addGameProfileType: GameProfile python type init failed"),
              std::string::npos);
    EXPECT_EQ(vantor::addGameProfileType(module), 0);
    EXPECT_TRUE(PyObject_HasAttrString(module, "GameProfile"));
    Py_DECREF(module);
}

}  // namespace
