// The system dialogs: the utility's status machine, the save-data and
// message managers over it, the error-code map, and what a failed or
// interrupted save leaves on the memory stick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "memstick_env.h"
#include "lib/profile/MessageDialogManager.h"
#include "lib/profile/SaveDataManager.h"
#include "lib/profile/UtilityHelper.h"
#include "pspcontrol/control.h"
#include "pspcontrol/control_ctrl.h"
#include "pspcontrol/control_utility.h"
#include "sound_env.h"
#include "sce_display.h"
#include "sce_errors.h"
#include "sce_utility_dialogs.h"

namespace {

using vantor::MessageDialogManager;
using vantor::SaveDataManager;
using vantor::UtilityHelper;

// Runs saves and dialogs through the real managers and reads the results back from the host folder
// `dir`, which plays the memory stick. The helpers use the shared manager instances, so each
// dialog must be driven to its end before the next one starts.
class DialogTest : public testsupport::MemStickTest {
protected:
    // Steps the manager until it reports the end; the calls it took.
    template <typename M>
    int finish(M* manager)
    {
        // The count includes the call that reports the end. Giving up after 49 calls turns a stuck
        // dialog into a failure instead of a hang.
        for (int calls = 1; calls < 50; ++calls) {
            if (manager->update() == 1) {
                return calls;
            }
        }
        ADD_FAILURE() << "the dialog never ended";
        return -1;
    }

    int save(const std::string& userId, const std::string& data)
    {
        SaveDataManager* sdm = SaveDataManager::getInstance();
        // The last three texts are the title, save title and detail that a later load returns
        // through getInfo. A refused start gives -100, which no test expects, so it can't pass for
        // a save's own result.
        if (sdm->start(SaveDataManager::SAVE, data.data(), static_cast<int>(data.size()), nullptr, userId.c_str(),
                       "T", "S", "D") != 0) {
            return -100;
        }
        finish(sdm);
        // Holds for failed saves too: whatever the outcome, the power lock must be released by the
        // time the dialog ends.
        EXPECT_EQ(psp::control::powerLockCount(), 0);
        return sdm->getErrorCode();
    }

    std::string file(const std::string& rel)
    {
        // A missing file reads as an empty string, so comparing with known content also proves
        // that the file exists.
        std::ifstream in(dir + "/" + rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Relative to `dir`, with the user id joined straight onto the fixed name: DATA01 gives
    // PSP/SAVEDATA/TQMR58213DATA01/.
    std::string folder(const std::string& userId) { return "PSP/SAVEDATA/TQMR58213" + userId + "/"; }
};

TEST_F(DialogTest, ErrorCodeMapBothWays)
{
    UtilityHelper* h = UtilityHelper::getInstance();
    struct Case {
        int sce;
        int engine;
    } cases[] = {
        {0, 0}, {1, 1}, {2, 2}, {(int)0x80110301, 3}, {(int)0x801103C2, 10}, {(int)0x80110383, 11},
        {(int)0x80110384, 12}, {(int)0x80110306, 18}, {(int)0x80110307, 21}, {(int)0x80110388, 25},
        {(int)0x80110309, 32}, {(int)0x80110321, 33}, {(int)0x8011032D, 45},
    };
    // Each pair is checked in both directions. 0, 1 and 2 pass through unchanged, and the larger
    // codes need the int cast because they don't fit a positive int.
    for (const Case& c : cases) {
        EXPECT_EQ(h->sceToUtilityErrorCode(c.sce), c.engine);
        EXPECT_EQ(h->utilityToSceErrorCode(static_cast<UtilityHelper::ErrorCode>(c.engine)), c.sce);
    }
    // Going out and back over 0 to 45 shows that no two engine codes share a console code, as one
    // of them would come back as the other.
    for (int code = 0; code < 46; ++code) {
        auto e = static_cast<UtilityHelper::ErrorCode>(code);
        EXPECT_EQ(h->sceToUtilityErrorCode(h->utilityToSceErrorCode(e)), e);
    }
    // Empties the log so that the searches below see only what the two bad calls print.
    psp::control::takeConsole();
    // A console code outside the map becomes 46, the unknown error. That one has no way back: it
    // turns into 0, with a logged error.
    EXPECT_EQ(h->sceToUtilityErrorCode((int)0x80110399), 46);
    EXPECT_EQ(h->utilityToSceErrorCode(UtilityHelper::UNKNOWN_ERROR), 0);
    std::string log = psp::control::takeConsole();
    EXPECT_NE(log.find("TARNEL ERROR: sceToUtilityErrorCode: Invalid sceError"), std::string::npos);
    EXPECT_NE(log.find("TARNEL ERROR: utilityToSceErrorCode: Invalid ErrorCode 46"), std::string::npos);
}

TEST_F(DialogTest, LanguageNamesAreExact)
{
    // A local helper rather than the shared instance, so the language set here does not carry over
    // to other tests.
    UtilityHelper h;
    EXPECT_EQ(h.getLanguageFlag(), 2);
    h.setLanguage("german");
    EXPECT_EQ(h.getLanguageFlag(), 4);
    // Names are matched by case: "German" is not known, so the flag keeps the 4 that "german" set
    // and a warning is logged.
    h.setLanguage("German");
    EXPECT_EQ(h.getLanguageFlag(), 4);
    EXPECT_NE(psp::control::takeConsole().find("TARNEL WARNING: setLanguage: langage : German not supported"),
              std::string::npos);
}

TEST_F(DialogTest, StatusMachineRefusesWhatTheConsoleRefuses)
{
    SceUtilityMsgDialogParam p{};
    // Four bytes short of the real structure, to show that the size field itself is checked.
    p.common.size = sizeof p - 4;
    EXPECT_EQ(sceUtilityMsgDialogInitStart(&p), SCE_UTILITY_ERROR_INVALID_PARAM_SIZE);
    EXPECT_EQ(sceUtilityMsgDialogInitStart(nullptr), SCE_UTILITY_ERROR_INVALID_PARAM_ADDR);
    // Neither refused start opened anything, so there is no dialog to update.
    EXPECT_EQ(sceUtilityMsgDialogUpdate(1), SCE_UTILITY_ERROR_INVALID_STATUS);
    p.common.size = sizeof p;
    ASSERT_EQ(sceUtilityMsgDialogInitStart(&p), 0);
    SceUtilitySavedataParam s{};
    s.common.size = sizeof s;
    EXPECT_EQ(sceUtilitySavedataInitStart(&s), SCE_UTILITY_ERROR_INVALID_STATUS);  // one utility at a time
    EXPECT_EQ(sceUtilityMsgDialogUpdate(1), SCE_UTILITY_ERROR_INVALID_STATUS);     // not running yet
    EXPECT_EQ(sceUtilityMsgDialogShutdownStart(), SCE_UTILITY_ERROR_INVALID_STATUS);
    // Asking for the status moves the machine on: the first call reports 1 and the next reports 2,
    // and only then is an update accepted. That is why the refusals above come before these calls.
    EXPECT_EQ(sceUtilityMsgDialogGetStatus(), 1);
    EXPECT_EQ(sceUtilityMsgDialogGetStatus(), 2);
    // The save-data side reports 0 although a message dialog is open.
    EXPECT_EQ(sceUtilitySavedataGetStatus(), 0);
    // One update takes the dialog from 2 to 3, where a shutdown is accepted. The status then reads
    // 4 once and 0 from then on.
    EXPECT_EQ(sceUtilityMsgDialogUpdate(1), 0);
    EXPECT_EQ(sceUtilityMsgDialogGetStatus(), 3);
    EXPECT_EQ(sceUtilityMsgDialogShutdownStart(), 0);
    EXPECT_EQ(sceUtilityMsgDialogGetStatus(), 4);
    EXPECT_EQ(sceUtilityMsgDialogGetStatus(), 0);
}

TEST_F(DialogTest, MessageDialogAnswersAndText)
{
    MessageDialogManager* mdm = MessageDialogManager::getInstance();
    struct Case {
        const char* answer;
        int expected;
    } cases[] = {{"yes", 1}, {"no", 0}, {"cancel", 2}, {"0x80110001", 2}};
    for (const Case& c : cases) {
        // The answer is set before the start, so the dialog never waits for a player. An error
        // code as the answer reads as 2, the same as a cancel.
        psp::control::answerDialog(c.answer);
        ASSERT_EQ(mdm->start(UtilityHelper::COMMON_RESULT_OK, 3), 0);
        // A second start while a dialog is open is refused and leaves the first one running to its
        // normal end.
        EXPECT_EQ(mdm->start("busy", 4, 1), -1);
        EXPECT_EQ(finish(mdm), 5);
        // Once the end has been reported, a further update finds nothing to do and returns 0.
        EXPECT_EQ(mdm->update(), 0);
        EXPECT_EQ(mdm->getLastDialogAnswer(), c.expected) << c.answer;
    }
    // 510 ASCII bytes, then a two-byte sequence that would be split at 511.
    std::string text = std::string(510, 'a') + "\xC3\xA9" + "tail";
    psp::control::takeConsole();
    // Option type 7 is unknown: it is logged as an error, yet the dialog still starts and runs to
    // its end.
    ASSERT_EQ(mdm->start(text.data(), static_cast<int>(text.size()), 7), 0);
    finish(mdm);
    std::string log = psp::control::takeConsole();
    EXPECT_NE(log.find("TARNEL ERROR: setCommonParams: MDU: unknown option type"), std::string::npos);
    // The line break directly after the 510 letters shows that the two-byte character was dropped
    // whole, along with the tail, rather than cut in half.
    EXPECT_NE(log.find("sceUtilityMsgDialog: " + std::string(510, 'a') + "\n"), std::string::npos);
}

TEST_F(DialogTest, MessageDialogAnswersFromThePad)
{
    // Each button is one bit of the pad word.
    enum : std::uint32_t { kUp = 0x10, kRight = 0x20, kCircle = 0x2000, kCross = 0x4000, kQuit = 0x40000 };
    const std::string waiting = "sceUtilityMsgDialog: waiting for the pad's answer";
    const std::string over = "sceUtilityMsgDialog: the pad script (VANTOR_PAD) has no more lines: answering yes";
    MessageDialogManager* mdm = MessageDialogManager::getInstance();
    struct Case {
        const char* what;
        int type;
        const char* setting;               // VANTOR_DIALOG
        std::vector<std::uint32_t> pad;    // held at each update, the last one from then on
        bool script;                       // the pad is a VANTOR_PAD script of one line a blank
        int expected;
        int calls;                         // updates until it reports the end
        bool waits;                        // "waiting for the pad's answer" logged
        bool over;                         // the script's end answered
    } cases[] = {
        {"cross takes the cursor's yes", 3, "", {0, 0, kCross}, false, 1, 6, true, false},
        {"right moves the cursor to no", 3, "", {0, 0, kRight, 0, kCross}, false, 0, 8, true, false},
        {"up moves it back to yes", 3, "", {0, 0, kRight, kUp, kCross}, false, 1, 8, true, false},
        {"circle backs out", 3, "", {0, 0, 0, kCircle}, false, 2, 7, true, false},
        {"a dialog without yes and no", 1, "", {0, 0, kRight, kCross}, false, 1, 7, true, false},
        {"a cross held when it opens counts once pressed again", 3, "", {kCross, kCross, kCross, 0, kCross}, false, 1,
         8, true, false},
        {"the quit key is no answer", 3, "", {0, 0, kQuit, 0, kCross}, false, 1, 8, true, false},
        {"VANTOR_DIALOG answers at once", 3, "no", {0}, false, 0, 5, false, false},
        {"a pad script answers as the pad does", 3, "", {0, 0, kRight, 0, kCross, 0}, true, 0, 8, true, false},
        {"a pad script that ends unanswered gives yes, wherever the cursor", 3, "", {0, 0, kRight, 0}, true, 1, 7,
         true, true},
        {"a pad script over when the dialog opens gives yes at once", 3, "", {kCross}, true, 1, 5, false, true},
    };
    for (const Case& c : cases) {
        // A script of its own each (the pad reads a script again when its name changes).
        const std::string script = dir + "/pad" + std::to_string(&c - cases) + ".txt";
        psp::control::setSetting("VANTOR_DIALOG", c.setting);
        // Drops the pad state of the previous row, so a button still held there is not seen by
        // this one.
        psp::control::clearPad();
        if (c.script) {
            // Script lines are keyed by the vertical blank count, so they are numbered from the
            // current one: with a count of 100, entry 2 is the line for blank 102.
            const unsigned first = sceDisplayGetVcount();
            std::ofstream lines(script);
            for (size_t i = 0; i < c.pad.size(); ++i) {
                lines << first + i << " " << c.pad[i] << "\n";
            }
        }
        psp::control::setSetting("VANTOR_PAD", c.script ? script : "");
        psp::control::takeConsole();
        ASSERT_EQ(mdm->start("Keep playing?", 13, c.type), 0);
        int calls = 0;
        // Stepped by hand instead of with finish, because the blank and the pad must advance
        // between updates.
        while (calls < 20) {
            // No wait before the first update, so that it falls on the blank of the script's first
            // line.
            if (calls > 0) {
                sceDisplayWaitVblankStart();
            }
            if (!c.script) {
                // Past the end of the list, the last entry stays held.
                psp::control::setPad(c.pad[std::min<size_t>(calls, c.pad.size() - 1)]);
            }
            ++calls;
            if (mdm->update() == 1) break;
        }
        const std::string log = psp::control::takeConsole();
        EXPECT_EQ(calls, c.calls) << c.what;
        EXPECT_EQ(mdm->getLastDialogAnswer(), c.expected) << c.what;
        EXPECT_EQ(log.find(waiting) != std::string::npos, c.waits) << c.what << "\n" << log;
        EXPECT_EQ(log.find(over) != std::string::npos, c.over) << c.what << "\n" << log;
    }
    psp::control::clearPad();
    psp::control::setSetting("VANTOR_PAD", "");
}

TEST_F(DialogTest, NothingToStartAndNothingReturned)
{
    // A manager of its own, so results left in the shared one by other tests can't show here.
    SaveDataManager sdm;
    EXPECT_FALSE(sdm.hasReturnedValue() || sdm.hasReturnedFileList() || sdm.hasReturnedUserIdList() ||
                 sdm.hasReturnedFreeSize() || sdm.hasReturnedError());
    EXPECT_EQ(sdm.getErrorCode(), 0);
    // For these types start returns 0 but begins nothing: no power lock is taken and update has
    // nothing to run.
    for (int type : {0, 12, -1}) {
        EXPECT_EQ(sdm.start(type, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(psp::control::powerLockCount(), 0);
        EXPECT_EQ(sdm.update(), 0);
    }
    // A save of nothing is refused before anything starts.
    EXPECT_EQ(sdm.start(SaveDataManager::SAVE, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(sdm.start(SaveDataManager::SAVE, "x", 0, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(psp::control::powerLockCount(), 0);
    EXPECT_EQ(psp::control::dialogStatus(), 0);
}

TEST_F(DialogTest, LoadIntoDefaultBufferAndTooLargeFiles)
{
    ASSERT_EQ(save("DATA01", "0123456789"), 0);
    SaveDataManager* sdm = SaveDataManager::getInstance();
    // With a null buffer and size 0 the manager provides the memory itself, to be given back with
    // deleteLoadBuffer.
    ASSERT_EQ(sdm->start(SaveDataManager::LOAD, nullptr, 0, nullptr, "DATA01", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(finish(sdm), 5);
    ASSERT_TRUE(sdm->hasReturnedValue());
    char* data = nullptr;
    int size = 0;
    sdm->getLoadBuffer(&data, size, nullptr, nullptr);
    // The text is built from the returned size, not from a terminator, and before the buffer is
    // deleted.
    EXPECT_EQ(std::string(data, size), "0123456789");
    std::string title, saveTitle, detail;
    sdm->getInfo(title, saveTitle, detail);
    EXPECT_EQ(title + saveTitle + detail, "TSD");
    EXPECT_EQ(sdm->deleteLoadBuffer(), 0);
    EXPECT_FALSE(sdm->hasReturnedValue());

    // A buffer of 4 bytes: the too-large code, nothing copied.
    char small[4] = {0, 0, 0, 0};
    // The saved file holds 10 bytes, more than the 4 offered. The result is 18, which the error
    // map pairs with 0x80110306.
    ASSERT_EQ(sdm->start(SaveDataManager::LOAD, small, 4, nullptr, "DATA01", nullptr, nullptr, nullptr), 0);
    finish(sdm);
    EXPECT_EQ(sdm->getErrorCode(), 18);
    EXPECT_FALSE(sdm->hasReturnedValue());

    // Cancelled by the player: no error.
    psp::control::answerDialog("cancel");
    ASSERT_EQ(sdm->start(SaveDataManager::LOAD, nullptr, 0, nullptr, "DATA01", nullptr, nullptr, nullptr), 0);
    finish(sdm);
    EXPECT_FALSE(sdm->hasReturnedError());
    EXPECT_EQ(sdm->getErrorCode(), 0);
}

TEST_F(DialogTest, FailedWritesKeepThePreviousSave)
{
    ASSERT_EQ(save("DATA02", "first save"), 0);
    // The parameter file and the list of names are kept from the good save, as the state that each
    // failure below must leave behind.
    const std::string param = file(folder("DATA02") + "PARAM.INI");
    const std::vector<std::string> files = names(folder("DATA02"));
    const std::string secure = dir + "/" + folder("DATA02") + "SECURE.BIN";
    struct Case {
        const char* what;
        const char* function;  // null: the data file is one the process may not write
        int code;
        // The engine's code, which follows the kind of failure and not the call that failed: no
        // space gives 11 from both sceIoWrite and sceIoMkdir.
        int expected;
    } cases[] = {
        {"write error", "sceIoWrite", SCE_ERROR_ERRNO_EIO, 15},
        {"no space", "sceIoWrite", SCE_ERROR_ERRNO_ENOSPC, 11},
        {"stick pulled", "sceIoWrite", SCE_ERROR_ERRNO_ENODEV, 8},
        {"rename refused", "sceIoRename", SCE_ERROR_ERRNO_EIO, 15},
        {"write-back failed", "fsync", SCE_ERROR_ERRNO_EIO, 15},
        {"no folder", "sceIoMkdir", SCE_ERROR_ERRNO_ENOSPC, 11},
        {"read-only stick", "sceIoMkdir", SCE_ERROR_ERRNO_EROFS, 12},
        {"read-only file", "sceIoOpen", SCE_ERROR_ERRNO_EROFS, 12},
        {"file it may not write", nullptr, 0, 15},
    };
    for (const Case& c : cases) {
        if (c.function) {
            psp::control::inject(c.function, c.code);
            // The new text differs from the old in content and length, so even a partial overwrite
            // would show in the checks below.
            EXPECT_EQ(save("DATA02", "second save, longer"), c.expected) << c.what;
            // Cleared before the next row, so each failure is tested alone.
            psp::control::clearInjections();
        } else {
            namespace fs = std::filesystem;
            fs::permissions(secure, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            // Run as an ordinary user because root ignores the permission bits and the write would
            // succeed.
            asOrdinaryUser(folder("DATA02"), [&] { EXPECT_EQ(save("DATA02", "second save, longer"), c.expected); });
            // Gives the owner the write permission back, since the file is used again after this
            // row.
            fs::permissions(secure, fs::perms::owner_write, fs::perm_options::add);
        }
        EXPECT_EQ(file(folder("DATA02") + "SECURE.BIN"), "first save") << c.what;
        EXPECT_EQ(file(folder("DATA02") + "PARAM.INI"), param) << c.what;
        // An equal list of names means that no temporary file was left behind and none was lost.
        EXPECT_EQ(names(folder("DATA02")), files) << c.what;
    }
    // With the stick out the save ends with code 4. It is put back before the old data is read
    // again.
    psp::control::injectEvent("ms-out");
    EXPECT_EQ(save("DATA02", "third"), 4);
    psp::control::injectEvent("ms-in");
    EXPECT_EQ(file(folder("DATA02") + "SECURE.BIN"), "first save");
}

TEST_F(DialogTest, BadNamesWriteNothing)
{
    // A name one byte over the field is refused, not cut to another save's.
    for (const char* name : {"../x", "a/b", "a\\b", ".", "..", "", "DATA03_MUCH_TOO_LONG"}) {
        // 25 is the engine's code for 0x80110388. The empty name is refused like the ones with
        // separators or dots.
        EXPECT_EQ(save(name, "data"), 25) << name;
    }
    // The save folder itself may exist, as long as nothing is in it.
    EXPECT_FALSE(std::filesystem::exists(dir + "/PSP/SAVEDATA") &&
                 !std::filesystem::is_empty(dir + "/PSP/SAVEDATA"));
    // Seen from SAVEDATA, the name ../x would lead here.
    EXPECT_FALSE(std::filesystem::exists(dir + "/PSP/x"));
}

// A save holds the utility's artwork beside its data: the animated icon, a
// PSMF movie, and the screens' sound, an ATRAC3 RIFF/WAVE of stereo 44100 Hz
// silence that the codec decodes whole.
TEST_F(DialogTest, SaveHoldsItsIconMovieAndSound)
{
    ASSERT_EQ(save("DATA05", "data"), 0);
    const std::string movie = file(folder("DATA05") + "ICON1.PMF");
    // Must hold before the header is read, as the offsets below reach up to byte 2051.
    ASSERT_GT(movie.size(), 2048u);
    auto be32 = [](const std::string& s, size_t at) {
        // Going through uint8_t first keeps bytes above 0x7F from being sign-extended into the
        // other bits.
        return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
               uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
    };
    EXPECT_EQ(movie.substr(0, 4), "PSMF");
    // The big-endian words at 8 and 12 give the start of the stream and its length, so together
    // they must add up to the file's size.
    EXPECT_EQ(be32(movie, 8), 2048u);
    EXPECT_EQ(be32(movie, 12), movie.size() - 2048);
    // The length is given because the literal starts with zero bytes and would otherwise be taken
    // as empty.
    EXPECT_EQ(movie.substr(2048, 4), std::string("\0\0\1\xBA", 4));  // an MPEG pack header

    const std::string sound = file(folder("DATA05") + "SND0.AT3");
    ASSERT_GT(sound.size(), 44u);
    // Leaves out bytes 4 to 7, the RIFF size, and checks the tags on both sides of it.
    EXPECT_EQ(sound.substr(0, 4) + sound.substr(8, 8), "RIFFWAVEfmt ");
    auto le = [&](size_t at, int bytes) {
        uint32_t v = 0;
        // Little-endian, so the loop starts at the highest byte: 0x70 0x02 reads as 0x0270.
        for (int i = bytes - 1; i >= 0; --i) {
            v = v << 8 | uint8_t(sound[at + i]);
        }
        return v;
    };
    EXPECT_EQ(le(20, 2), 0x0270u);  // ATRAC3
    EXPECT_EQ(le(22, 2), 2u);
    EXPECT_EQ(le(24, 4), 44100u);
    std::vector<uint8_t> bytes(sound.begin(), sound.end());
    std::vector<int16_t> decoded = soundtest::decodeWholeFile(bytes);
    // The sample count follows the fact chunk's four-byte tag and four-byte size, hence + 8. It
    // counts samples per channel, so stereo doubles it.
    EXPECT_EQ(decoded.size(), le(sound.find("fact") + 8, 4) * 2);  // every sample of both channels
    EXPECT_TRUE(std::all_of(decoded.begin(), decoded.end(), [](int16_t v) { return v == 0; }));
}

TEST_F(DialogTest, FileListTakesOnlyNamesOfTheSaveFolder)
{
    ASSERT_EQ(save("DATA04", "data"), 0);
    // A real file outside the save folder, at the place ../../secret/key.bin points to, so that
    // leaving it out of the list can't be due to its absence.
    std::filesystem::create_directories(dir + "/PSP/secret");
    std::ofstream(dir + "/PSP/secret/key.bin") << "k";
    std::ofstream(dir + "/" + folder("DATA04") + "ok.txt") << "ok";
    // Replaces the saved parameters with four entries: a path out of the folder, the parent
    // folder, a file that is there and one that is not. Only the third may be listed.
    std::ofstream(dir + "/" + folder("DATA04") + "PARAM.INI")
        << "TITLE=t\nNORMAL=../../secret/key.bin\nNORMAL=..\nNORMAL=ok.txt\nNORMAL=missing.txt\n";
    SaveDataManager* sdm = SaveDataManager::getInstance();
    ASSERT_EQ(sdm->start(SaveDataManager::LIST_FILES, nullptr, 0, nullptr, "DATA04", nullptr, nullptr, nullptr), 0);
    finish(sdm);
    std::list<std::string> names;
    sdm->getFileList(names);
    EXPECT_EQ(names, (std::list<std::string>{"ok.txt"}));
}

using DialogDeathTest = DialogTest;

TEST_F(DialogDeathTest, ProcessEndingInASaveLeavesThePreviousOne)
{
    // This style starts the program anew for the child instead of only forking, which matters when
    // other threads may be running. The child repeats the test from its top, first save included.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(save("DATA03", std::string(1000, 'o')), 0);
    // The child must end inside the save with code 137. Returning from it normally would fail the
    // test.
    EXPECT_EXIT(
        {
            psp::control::stopProcessInSave(300);
            save("DATA03", std::string(2000, 'n'));
        },
        ::testing::ExitedWithCode(137), "");
    EXPECT_EQ(file(folder("DATA03") + "SECURE.BIN"), std::string(1000, 'o'));
    // The next save removes the half-written new file.
    EXPECT_EQ(save("DATA03", "after"), 0);
    EXPECT_EQ(file(folder("DATA03") + "SECURE.BIN"), "after");
    // The exact list shows that only the six files of a complete save remain after the interrupted
    // one.
    EXPECT_EQ(names(folder("DATA03")),
              (std::vector<std::string>{"ICON0.PNG", "ICON1.PMF", "PARAM.INI", "PIC1.PNG", "SECURE.BIN", "SND0.AT3"}));
}

}  // namespace
