/*
 * Exercises opening and stat of game files through a table that maps path hashes to disc sectors,
 * and the manager that decides whether a run reads from disc or host. The usual path is discFile
 * to put files on the disc, then initUmd, which fills the table from the tree as it stands and
 * returns the log, then qdIo calls on relative paths. Files, hash hook and allocator therefore
 * have to be in place before initUmd. The current table and the manager are global state, while
 * psp::control injects system errors, counts system calls and hands over the console text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "life_env.h"
#include "psp/PspUmdManager.h"
#include "psp/qdio.h"
#include "sce_io.h"

namespace {

using lifetest::LifeTest;
namespace fs = std::filesystem;
using vantor::PspUmdManager;

// Reads in pieces of up to 256 bytes until sceIoRead gives 0 or less, so a read error ends the
// text just as the end of the file does. The descriptor stays open and the caller closes it.
std::string readAll(SceUID fd)
{
    std::string out;
    char buffer[256];
    int n;
    while ((n = sceIoRead(fd, buffer, sizeof(buffer))) > 0) {
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

TEST(QdIoHash, KnownVectors)
{
    // Fixed values pin the function itself. The comparisons in the next test would pass for any
    // hash that tells the strings apart.
    EXPECT_EQ(qdIoHash("abc"), 0x83C969CAu);
    EXPECT_EQ(qdIoHash(""), 0x10601BECu);
}

TEST(QdIoHash, EveryByteCounts)
{
    // Lengths across the 12-byte block boundary: changing any byte changes the hash.
    for (size_t length : {1u, 11u, 12u, 13u, 24u, 25u}) {
        std::string a(length, 'x');
        // Differs in one position at a time, so a tail dropped after the last whole block shows
        // up: at length 13, byte 12 lies alone behind the first twelve.
        for (size_t i = 0; i < length; ++i) {
            std::string b = a;
            b[i] = 'y';
            EXPECT_NE(qdIoHash(a.c_str()), qdIoHash(b.c_str())) << "length " << length << " byte " << i;
        }
    }
}

TEST(IsPathFrom, Devices)
{
    // The device name must start the path, in the same case, with a colon right behind it.
    // "ms00:/a" begins with ms0 but has a 0 where the colon belongs, while "host0:" matches with
    // nothing after the colon.
    struct Case {
        const char* device;
        const char* path;
        bool expected;
    } cases[] = {
        {"ms0", ":ms0/a", false},  {"ms0", "ms0:/a", true}, {"ms0", "MS0:/a", false},
        {"ms0", "ms0", false},     {"ms0", "ms00:/a", false}, {"host0", "host0:", true},
        {"disc0", "data/a.met", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPathFrom(c.device, c.path), c.expected) << c.device << " " << c.path;
    }
}

TEST_F(LifeTest, TablesWithoutAWalk)
{
    // No table is current yet, so the getters have to answer with null or 0 instead of reading
    // through a null pointer.
    EXPECT_EQ(qdIoGetCache(), nullptr);
    EXPECT_EQ(qdIoGetNumFiles(), 0);
    EXPECT_EQ(qdIoGetAllocatedBytes(), 0);
    EXPECT_EQ(qdIoFindFile("data/a.met"), nullptr);

    // 100 files of a hand-made table: header and 101 entries.
    tagQDIO_CACHE* table = static_cast<tagQDIO_CACHE*>(malloc(sizeof(tagQDIO_CACHE)));
    table->capacity = 100;
    table->count = 100;
    // One entry more than the capacity. It stays all zero behind the last file, as the refill and
    // empty disc tests expect of a walked table too.
    table->entries = static_cast<tagQDIO_CACHE_ENTRY*>(calloc(101, sizeof(tagQDIO_CACHE_ENTRY)));
    for (int i = 0; i < 100; ++i) {
        // Hashes fall from 1000 to 901, so the sort has to turn the table round. The lbn keeps the
        // old position: hash 950 was written at i = 50, hence the lbn of 50 looked up below.
        table->entries[i] = tagQDIO_CACHE_ENTRY{static_cast<unsigned>(1000 - i), static_cast<unsigned>(i), 10};
    }
    qdIoSortCache(table);
    for (int i = 1; i < 100; ++i) {
        // Strictly less, because the hashes are distinct: two equal neighbours would mean that the
        // sort had copied one entry over another.
        EXPECT_LT(table->entries[i - 1].hash, table->entries[i].hash);
    }
    qdIoSetCache(table);
    EXPECT_EQ(qdIoGetNumFiles(), 100);
    // 101 entries of 12 bytes are 1212, and the header adds 8. The spare entry counts here, though
    // qdIoGetNumFiles leaves it out.
    EXPECT_EQ(qdIoGetAllocatedBytes(), 1220);
    EXPECT_EQ(qdIoFindHash(950)->lbn, 50u);
    EXPECT_EQ(qdIoFindHashB(950, table->entries)->lbn, 50u);
    // Below the lowest hash in the table, 901, so the search has to end without a hit.
    EXPECT_EQ(qdIoFindHash(5), nullptr);

    // Freeing the current table leaves no table behind.
    qdIoClearCache(table);
    EXPECT_EQ(qdIoGetCache(), nullptr);
    EXPECT_EQ(qdIoGetNumFiles(), 0);
}

TEST_F(LifeTest, DiscRunOpensKnownPathsBySector)
{
    // Files at the root and at two depths of folders, with different extensions: the count of 3
    // below covers them all and no folder.
    discFile("data/fonts/a.met", "font bytes");
    discFile("data/parxdict.dic", "dictionary");
    discFile("startup.py", "def main(): return 0\n");
    std::string log = initUmd();
    EXPECT_TRUE(inOrder(log, {"initUmd: UMD disc detected, activating UMD...",
                              "setCwdForThisThread: Now using UMD for IO for this thread."}));
    ASSERT_EQ(PspUmdManager::getInstance()->getDataSource(), PspUmdManager::DATA_SOURCE_UMD);
    ASSERT_NE(theCache, nullptr);
    EXPECT_EQ(qdIoGetCache(), theCache);
    EXPECT_EQ(qdIoGetNumFiles(), 3);

    char name[48];
    tagQDIO_CACHE_ENTRY* entry = qdIoGetCachedName("data/fonts/a.met", name);
    // An ASSERT, since the lines below read through the pointer.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->size, 10u);
    char expected[48];
    // The cached name carries the sector and the size in hex without leading zeros, so the 10
    // bytes of this file end the name as _size0xa.
    snprintf(expected, sizeof(expected), "disc0:/sce_lbn0x%x_size0x%x", entry->lbn, entry->size);
    EXPECT_STREQ(name, expected);
    EXPECT_STREQ(qdIoGetCachedNameA("data/fonts/a.met"), expected);

    SceUID fd = qdIoOpen("data/fonts/a.met", SCE_O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readAll(fd), "font bytes");
    sceIoClose(fd);

    // Known paths go to their sectors: refuse sector opens and they fail,
    // while paths written unlike the keys still open by name.
    psp::control::inject("sceIoOpen", SCE_ERROR_ERRNO_EIO, -1, "disc0:/sce_lbn");
    psp::control::inject("sceIoOpenAsync", SCE_ERROR_ERRNO_EIO, -1, "disc0:/sce_lbn");
    // The error comes back unchanged. A second try by name would have succeeded, as the loop below
    // shows, so this also proves that there is none.
    EXPECT_EQ(qdIoOpen("data/fonts/a.met", SCE_O_RDONLY, 0), SCE_ERROR_ERRNO_EIO);
    EXPECT_EQ(qdIoOpenAsync("data/fonts/a.met", SCE_O_RDONLY, 0), SCE_ERROR_ERRNO_EIO);
    // Keys are relative to the game folder and have no leading slash. Both spellings name the same
    // file but miss the table, so they reach the system as written and pass the refusal.
    for (const char* byName : {"/data/fonts/a.met", "disc0:/PSP_GAME/USRDIR/data/fonts/a.met"}) {
        fd = qdIoOpen(byName, SCE_O_RDONLY, 0);
        EXPECT_GE(fd, 0) << byName;
        sceIoClose(fd);
    }
    // Lookup goes by the path as written, so another case is another key.
    EXPECT_EQ(qdIoFindFile("DATA/fonts/a.met"), nullptr);
    psp::control::clearInjections();

    // A sector path opens only a registered file of that size.
    char wrongSize[48];
    snprintf(wrongSize, sizeof(wrongSize), "disc0:/sce_lbn0x%x_size0x%x", entry->lbn, entry->size + 1);
    EXPECT_LT(sceIoOpen(wrongSize, SCE_O_RDONLY, 0), 0);
}

TEST_F(LifeTest, DiscRunStat)
{
    discFile("data/a.png", "12345");
    initUmd();
    ASSERT_EQ(PspUmdManager::getInstance()->getDataSource(), PspUmdManager::DATA_SOURCE_UMD);

    struct stat st;
    // Drops the calls made during init, so that the counts below belong to qdIoStat alone.
    psp::control::resetCallCounts();
    ASSERT_EQ(qdIoStat("data/a.png", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 5);
    // A miss among the game's own paths is answered without the system.
    EXPECT_EQ(qdIoStat("data/missing.png", &st), -1);
    EXPECT_EQ(psp::control::callCount("sceIoGetstat"), 0u);

    // Device paths are asked of the system.
    write(ms / "save.bin", "ab");
    ASSERT_EQ(qdIoStat("ms0:/save.bin", &st), 0);
    EXPECT_EQ(st.st_size, 2);
    ASSERT_EQ(qdIoStat("disc0:/PSP_GAME/USRDIR/data/a.png", &st), 0);
    EXPECT_EQ(st.st_size, 5);
    ASSERT_EQ(qdIoStat("disc0:/PSP_GAME/USRDIR/data", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(qdIoStat("host0:/nothing", &st), -1);
    // One call each for the file on ms0, the file on disc0, the folder on disc0 and the missing
    // host0 path. The two relative paths before them added none.
    EXPECT_EQ(psp::control::callCount("sceIoGetstat"), 4u);
}

TEST_F(LifeTest, HostRunOpensEveryPathByName)
{
    // The same path exists on both sides with different contents, so the text read tells which
    // side answered.
    write(host / "data/a.txt", "on the host");
    discFile("data/a.txt", "on the disc");
    // The mode is set before init, which then leaves the present disc alone: no UMD line in the
    // log, no activation and no table.
    PspUmdManager::getInstance()->setIoMode(PspUmdManager::IO_MODE_HOST);
    PspUmdManager::getInstance()->init();
    std::string log = psp::control::takeConsole();
    EXPECT_TRUE(inOrder(log, {"setCwdForThisThread: Now using host for IO for this thread."}));
    EXPECT_EQ(log.find("UMD"), std::string::npos);
    EXPECT_EQ(PspUmdManager::getInstance()->getDataSource(), PspUmdManager::DATA_SOURCE_HOST);
    EXPECT_FALSE(PspUmdManager::getInstance()->isUmdActivated());
    EXPECT_EQ(qdIoGetCache(), nullptr);

    psp::control::resetCallCounts();
    SceUID fd = qdIoOpen("data/a.txt", SCE_O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readAll(fd), "on the host");
    sceIoClose(fd);
    struct stat st;
    EXPECT_EQ(qdIoStat("data/a.txt", &st), 0);
    EXPECT_EQ(qdIoStat("data/none.txt", &st), -1);
    // Without a table neither the hit nor the miss can be answered locally, so both calls reach
    // the system.
    EXPECT_EQ(psp::control::callCount("sceIoGetstat"), 2u);
}

TEST_F(LifeTest, NoDiscFallsBackToHost)
{
    // No discFile call comes first, so there is no disc to find and the default mode settles for
    // the host.
    std::string log = initUmd();
    EXPECT_TRUE(inOrder(log, {"initUmd: No UMD found. Defaulting to host.",
                              "setCwdForThisThread: Now using host for IO for this thread."}));
    EXPECT_EQ(PspUmdManager::getInstance()->getDataSource(), PspUmdManager::DATA_SOURCE_HOST);
    EXPECT_EQ(qdIoGetNumFiles(), 0);

    // Host runs wait for no drive state and only drop the cache on shutdown.
    PspUmdManager::getInstance()->waitForDriveState(PspUmdManager::DRIVE_STATE_READABLE);
    PspUmdManager::getInstance()->shutdown();
    // initUmd has already taken its own log, so the empty text shows that neither the wait nor the
    // shutdown printed anything, unlike in a disc run.
    EXPECT_EQ(psp::control::takeConsole(), "");
}

TEST_F(LifeTest, CwdBeforeInitIsRefused)
{
    PspUmdManager::getInstance()->setCwdForThisThread();
    EXPECT_EQ(psp::control::takeConsole(),
              "TARNEL WARNING: setCwdForThisThread: Tried to set this thread's CWD while IO is not initialized\n");
    EXPECT_EQ(PspUmdManager::getInstance()->getDataSource(), PspUmdManager::DATA_SOURCE_NONE);
}

TEST_F(LifeTest, DiscShutdownDeactivatesAndDropsTheCache)
{
    discFile("a.txt", "a");
    initUmd();
    ASSERT_TRUE(PspUmdManager::getInstance()->isUmdActivated());
    PspUmdManager::getInstance()->waitForDriveState(PspUmdManager::DRIVE_STATE_READABLE);
    EXPECT_TRUE(inOrder(psp::control::takeConsole(), {"Waiting for drive state: DRIVE_STATE_READABLE",
                                                      "Drive state is now DRIVE_STATE_READABLE"}));
    PspUmdManager::getInstance()->shutdown();
    // The console was emptied by the check above, so the exact comparison sees the output of
    // shutdown alone.
    EXPECT_EQ(psp::control::takeConsole(), "deactivateUmd: Deactivating UMD.\n");
    EXPECT_FALSE(PspUmdManager::getInstance()->isUmdActivated());
    EXPECT_EQ(qdIoGetCache(), nullptr);
    // Both pointers have to go: one left behind would point to a freed table.
    EXPECT_EQ(theCache, nullptr);
}

TEST_F(LifeTest, FailedActivationFallsBackToHost)
{
    discFile("a.txt", "a");
    // The disc is present, so this fails one step later than a missing disc, and with a warning of
    // its own.
    psp::control::inject("sceUmdActivate", SCE_KERNEL_ERROR_ERROR);
    EXPECT_TRUE(inOrder(initUmd(), {"TARNEL WARNING: initUmd: UMD activation failed.",
                                    "Now using host for IO for this thread."}));
    EXPECT_EQ(PspUmdManager::getInstance()->getDataSource(), PspUmdManager::DATA_SOURCE_HOST);
}

TEST_F(LifeTest, RequiredDiscThatFailsStopsTheProgram)
{
    discFile("a.txt", "a");
    psp::control::inject("sceUmdActivate", SCE_KERNEL_ERROR_ERROR);
    // EXPECT_DEATH matches its text against the stderr of a child process, so the message must not
    // be caught by the capture.
    psp::control::captureConsole(false);
    EXPECT_DEATH(initUmd(PspUmdManager::IO_MODE_UMD_REQUIRED), "UMD was required but its initialization failed.");
}

// Hash hook that makes two paths collide.
unsigned collidingHash(const char* name)
{
    if (std::strcmp(name, "data/b.txt") == 0) {
        return qdIoHash("data/a.txt");
    }
    // Other names keep their real hash, so data/c.txt remains a normal entry beside the colliding
    // pair.
    return qdIoHash(name);
}

TEST_F(LifeTest, CollidingPathsOpenByName)
{
    discFile("data/a.txt", "aaa");
    discFile("data/b.txt", "bbbb");
    discFile("data/c.txt", "c");
    // Set before the walk, so that the stored keys and the later lookups use the same function.
    qdIoSetHashFunction(collidingHash);
    initUmd();
    // Of three files one is left. Both partners of a collision are dropped, since a hit on their
    // shared hash could lead to the sector of the wrong file.
    EXPECT_EQ(qdIoGetNumFiles(), 1);
    EXPECT_EQ(qdIoFindCacheCollide(), 0);
    EXPECT_EQ(qdIoFindFile("data/a.txt"), nullptr);
    EXPECT_EQ(qdIoFindFile("data/b.txt"), nullptr);
    ASSERT_NE(qdIoFindFile("data/c.txt"), nullptr);
    // Both miss the table and open by name. The differing contents prove that each path gets its
    // own file.
    for (auto [path, content] : {std::pair{"data/a.txt", "aaa"}, std::pair{"data/b.txt", "bbbb"}}) {
        SceUID fd = qdIoOpen(path, SCE_O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(readAll(fd), content);
        sceIoClose(fd);
    }
}

TEST_F(LifeTest, WalkSkipsOverlongPaths)
{
    // The folders alone come to 100 + 1 + 100 + 1 + 60 = 262 characters, before the slash and the
    // file name.
    std::string deep = std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(60, 'f');
    discFile(deep + "/x.bin", "far");
    discFile("near.bin", "near");
    std::string log = initUmd();
    EXPECT_EQ(qdIoGetNumFiles(), 1);
    EXPECT_NE(qdIoFindFile("near.bin"), nullptr);
    // The first 201 characters of deep are the d folder, the slash and the e folder. Any text may
    // follow them in the log line. The walk carries on afterwards, as near.bin shows.
    EXPECT_NE(log.find("TARNEL WARNING: walk: path too long, not cached: /" + deep.substr(0, 201)), std::string::npos)
        << log;
}

TEST_F(LifeTest, WalkNeverFollowsLinks)
{
    discFile("data/a.txt", "a");
    // This link points to the folder that holds it, so a walk that followed it would go down
    // without end. The second link would add a.txt again under another name.
    fs::create_directory_symlink(disc / "PSP_GAME/USRDIR/data", disc / "PSP_GAME/USRDIR/data/loop");
    fs::create_symlink(disc / "PSP_GAME/USRDIR/data/a.txt", disc / "PSP_GAME/USRDIR/alias.txt");
    initUmd();
    EXPECT_EQ(qdIoGetNumFiles(), 1);
    EXPECT_NE(qdIoFindFile("data/a.txt"), nullptr);
    EXPECT_EQ(qdIoFindFile("alias.txt"), nullptr);
    EXPECT_EQ(qdIoFindFile("data/loop/a.txt"), nullptr);
}

TEST_F(LifeTest, RefillStopsAtCapacity)
{
    discFile("a.txt", "a");
    initUmd();
    ASSERT_EQ(qdIoGetNumFiles(), 1);
    // The tree grew since the table was sized: the refill keeps to its room.
    discFile("b.txt", "b");
    discFile("c.txt", "c");
    tagQDIO_CACHE* table = qdIoFillCache("/", theCache, 1);
    ASSERT_EQ(table, theCache);
    EXPECT_EQ(table->count, 1);
    // With room for one file, entries[1] is the zero entry behind it. A refill that went by the
    // tree would put the second file there and the third past the end of the allocation.
    EXPECT_EQ(table->entries[1].size, 0u);
    EXPECT_EQ(table->entries[1].hash, 0u);
}

TEST_F(LifeTest, EmptyDiscHasAnEmptyTable)
{
    // The folder without files is enough to count as a disc. The table exists with 0 files, and
    // entries[0] can be read because of the spare entry.
    fs::create_directories(disc / "PSP_GAME/USRDIR");
    initUmd();
    ASSERT_NE(theCache, nullptr);
    EXPECT_EQ(qdIoGetNumFiles(), 0);
    EXPECT_EQ(theCache->entries[0].size, 0u);
    EXPECT_EQ(qdIoFindFile("anything"), nullptr);
}

void* failingAlloc(size_t)
{
    return nullptr;
}

TEST_F(LifeTest, OutOfMemoryLeavesNoTable)
{
    discFile("a.txt", "a");
    // Set before initUmd, so that the table's own allocation is the one that fails.
    qdIoSetMemoryManager(failingAlloc, nullptr);
    initUmd();
    // Takes failingAlloc out again, so that neither the open below nor a later test runs with it.
    qdIoSetMemoryManager(nullptr, nullptr);
    EXPECT_EQ(theCache, nullptr);
    EXPECT_EQ(qdIoGetCache(), nullptr);
    // A missing table costs the sector lookup, not the file: the open goes by name.
    SceUID fd = qdIoOpen("a.txt", SCE_O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    sceIoClose(fd);
}

}  // namespace
