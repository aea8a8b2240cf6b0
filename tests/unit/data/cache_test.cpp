/*
 * Tests the in-memory file cache through its facade, from publishing and opening to unloading and
 * destruction. Data enters under a path, either straight from memory or by a load from the host
 * folder, and an open locks the object until a matching close. Removing a locked object only
 * retires it: the path is gone from the cache, but the bytes stay readable until the last lock is
 * released. Container files publish their members as further paths, and those members live and
 * leave with the container. Many checks compare log text, so tests empty the console before the
 * step they watch.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include "lib/Buffer.h"
#include "lib/cache/FatCacheObject.h"
#include "lib/cache/CacheFile.h"
#include "lib/cache/CacheObject.h"
#include "data_env.h"

namespace {

using datatest::makeContainer;
using vantor::Cache;
using vantor::CacheFacade;
using vantor::CacheFile;
using vantor::CacheObject;

// The singleton is fetched again at each use, because some tests destroy the cache and a stored
// pointer would go stale.
class CacheTest : public datatest::DataTest {
protected:
    CacheFacade* facade() { return CacheFacade::getInstance(); }
};

// Every result code of the cache, one operation each.
TEST_F(CacheTest, ResultCodes)
{
    // This file exists only on disk, so the later loads have something to read; the entries below
    // are put into the cache directly.
    hostFile("data/on_disk.txt", "disk");
    ASSERT_EQ(cache("data/a.txt", "aaa"), 0);
    // These names probe the suffix rule: .py, .pyo and .pyc are refused on opening even though
    // cached, but the match is case sensitive and needs the dot, so "data/S.PY" and "py" open
    // normally.
    ASSERT_EQ(cache("data/s.py", "print(1)"), 0);
    ASSERT_EQ(cache("data/s.pyo", "x"), 0);
    ASSERT_EQ(cache("data/s.pyc", "x"), 0);
    ASSERT_EQ(cache("data/S.PY", "x"), 0);
    ASSERT_EQ(cache("py", "x"), 0);
    Buffer* b = nullptr;
    unsigned int size = 0;
    // An object without a buffer has a path but no data, which separates "not loaded" (302) from
    // "absent" (101).
    CacheObject* unloaded = CacheObject::create("data/u");
    ASSERT_EQ(Cache::getInstance()->addObject(unloaded), 0);

    // The operations run while this table is being built, from top to bottom, so the rows form one
    // sequence and can't be reordered freely. For example, "open cached" takes the lock that
    // "close once" gives back, and only therefore does "close again" yield 300.
    struct Case {
        const char* what;
        int result;
        int expected;
    } cases[] = {
        {"publish over a cached path", cache("data/a.txt", "other"), 100},
        {"open cached", facade()->openBuffer("data/a.txt", &b), 0},
        {"close once", facade()->closeBuffer("data/a.txt"), 0},
        {"close again", facade()->closeBuffer("data/a.txt"), 300},
        {"close absent", facade()->closeBuffer("data/none"), 101},
        {"open absent", facade()->openBuffer("data/none", &b), 101},
        {"open .py even cached", facade()->openBuffer("data/s.py", &b), 101},
        {"open .pyo even cached", facade()->openBuffer("data/s.pyo", &b), 101},
        {"open .pyc even cached", facade()->openBuffer("data/s.pyc", &b), 101},
        {"suffix in capitals", facade()->openBuffer("data/S.PY", &b), 0},
        {"two bytes py", facade()->openBuffer("py", &b), 0},
        {"size of .py", facade()->getSize("data/s.py", &size), 0},
        {"size absent", facade()->getSize("data/none", &size), 101},
        {"open not loaded", facade()->openBuffer("data/u", &b), 302},
        {"size not loaded", facade()->getSize("data/u", &size), 302},
        {"same pointer twice", Cache::getInstance()->addObject(unloaded), 102},
        {"load cached", facade()->load("data/a.txt"), 0},
        {"load missing", facade()->load("data/missing.txt"), 200},
        {"load sync missing", facade()->loadSync("data/missing.txt"), 200},
        {"load fat missing", facade()->loadFat("data/missing.fat"), 200},
        {"load sync", facade()->loadSync("data/on_disk.txt"), 0},
        {"unload", facade()->unload("data/on_disk.txt"), 0},
        {"unload absent", facade()->unload("data/on_disk.txt"), 101},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;

    // An object accepts one buffer. The second is refused with 301 and stays the caller's, so it
    // is deleted here, while the 2-byte buffer remains in place.
    Buffer* second = new Buffer(4, 1);
    CacheObject* loaded = CacheObject::create("data/twice");
    ASSERT_EQ(loaded->setBuffer(new Buffer(2, 1)), 0);
    EXPECT_EQ(loaded->setBuffer(second), 301);
    EXPECT_EQ(loaded->getBuffer()->getSize(), 2u);
    delete second;

    std::string log = console();
    EXPECT_TRUE(inOrder(log, {"TARNEL ERROR: unlock: File 'data/a.txt' is not locked",
                              "TARNEL ERROR: lock: Tried to lock a buffer not loaded yet.",
                              "TARNEL ERROR: addObject: Tried to add a duplicate object (same pointer) to the Cache",
                              "Loading file 'data/on_disk.txt'... (sync)", "Unloading 'data/on_disk.txt'",
                              "TARNEL WARNING: removeUrl: Tried to remove an url not in cache: 'data/on_disk.txt'",
                              "TARNEL ERROR: setBuffer: setBuffer() called twice on 'data/twice'"}));
    // Loading a path that is already cached succeeds without touching the disk, so no loading line
    // may appear for it.
    EXPECT_EQ(log.find("Loading file 'data/a.txt'"), std::string::npos);
    // Neither the refused publish nor the repeated load added a second object under the path.
    EXPECT_EQ(Cache::getInstance()->getRefCount("data/a.txt"), 1);
}

TEST_F(CacheTest, OwnershipModes)
{
    // Both blocks come from malloc so that either side can free them: the cache frees the taken
    // one, this test the borrowed one.
    char* borrowed = static_cast<char*>(std::malloc(4));
    std::memcpy(borrowed, "bor", 4);
    char* taken = static_cast<char*>(std::malloc(4));
    std::memcpy(taken, "tak", 4);
    char copied[4] = "cop";
    ASSERT_EQ(facade()->addObjectFromBuffer("b", borrowed, 4, false, CacheFacade::OWNERSHIP_BORROW), 0);
    ASSERT_EQ(facade()->addObjectFromBuffer("t", taken, 4, false, CacheFacade::OWNERSHIP_TAKE), 0);
    // 7 is none of the modes used above and must behave as a copy, the choice that leaves the
    // caller's memory alone.
    ASSERT_EQ(facade()->addObjectFromBuffer("c", copied, 4, false, static_cast<CacheFacade::OwnershipMode>(7)), 0);
    // Changing the source after publishing must not show in the cache; a borrowed array would read
    // "Xop". The lengths of 4 include the terminator.
    copied[0] = 'X';
    EXPECT_EQ(cached("c"), std::string("cop", 4));
    EXPECT_EQ(cached("b"), std::string("bor", 4));

    for (const char* url : {"b", "t", "c"})
        EXPECT_EQ(facade()->unload(url), 0);
    // Borrowed memory is still the caller's; taken memory was freed (ASan
    // would report a double free below or a leak at exit otherwise).
    EXPECT_STREQ(borrowed, "bor");
    std::free(borrowed);
}

TEST_F(CacheTest, LockedBufferOutlivesTheCache)
{
    ASSERT_EQ(cache("data/sound.vag", std::string(64, 's')), 0);
    Buffer* b = nullptr;
    // Opened twice, the object holds two locks, so it has to survive the first close further down
    // and go with the second.
    ASSERT_EQ(facade()->openBuffer("data/sound.vag", &b), 0);
    ASSERT_EQ(facade()->openBuffer("data/sound.vag", &b), 0);

    // The retired count is static and outlives the cache instance, so the test measures the change
    // and not the absolute value.
    int before = Cache::getRetiredCount();
    Cache::destroyInstance();
    EXPECT_EQ(Cache::getRetiredCount(), before + 1);
    // Still readable: a sound may be playing from it.
    EXPECT_EQ(static_cast<const char*>(b->getData())[63], 's');
    // This open fails, and it must leave b as it was: the reads below still go through that
    // pointer.
    EXPECT_EQ(facade()->openBuffer("data/sound.vag", &b), 101); // gone from the new cache
    // The new cache doesn't hold the path, yet the close finds the retired object by its name and
    // takes off one of the two locks.
    EXPECT_EQ(facade()->closeBuffer("data/sound.vag"), 0);
    EXPECT_EQ(static_cast<const char*>(b->getData())[0], 's');
    EXPECT_EQ(facade()->closeBuffer("data/sound.vag"), 0);
    EXPECT_EQ(Cache::getRetiredCount(), before);
    // With the last lock gone the object has been freed, so the path is now simply absent: 101 and
    // not 300.
    EXPECT_EQ(facade()->closeBuffer("data/sound.vag"), 101);
    EXPECT_TRUE(inOrder(console(), {"Cache is being deleted while there are still objects in it - deleting them.",
                                    "TARNEL ERROR: CacheObject: tried to delete a locked object : 'data/sound.vag'"}));
}

TEST_F(CacheTest, LockedMemberKeepsItsContainer)
{
    // Members are published next to their container: "m.txt" in data/pack.fat becomes data/m.txt.
    ASSERT_EQ(cache("data/pack.fat", makeContainer({{"m.txt", "member"}, {"n.txt", "other"}}), true), 0);
    CacheFile* file = nullptr;
    int before = Cache::getRetiredCount();
    ASSERT_EQ(facade()->openFile("data/m.txt", &file), 0);
    // Unloading succeeds despite the locked member. The unlocked data/n.txt disappears at once,
    // while data/m.txt stays readable through the open file.
    EXPECT_EQ(facade()->unload("data/pack.fat"), 0);
    EXPECT_EQ(Cache::getInstance()->getObject("data/n.txt"), nullptr);
    // Zeroed so that the 6 bytes read are followed by a terminator; the read itself adds none.
    // Asking for 16 bytes returns just what is there.
    char out[16] = {};
    EXPECT_EQ(file->read(out, sizeof(out)), 6);
    EXPECT_STREQ(out, "member");
    EXPECT_EQ(Cache::getRetiredCount(), before + 2); // the member and its container
    delete file;                                     // unlocks: both are freed
    EXPECT_EQ(Cache::getRetiredCount(), before);
}

TEST_F(CacheTest, ContainersPublishTheirMembers)
{
    // The "fatfiles" folder is left out of member paths: "img/a.png" in data/fatfiles/one.fat
    // becomes data/img/a.png.
    ASSERT_EQ(cache("data/fatfiles/one.fat", makeContainer({{"img/a.png", "A1"}, {"x", "X"}}), true), 0);
    ASSERT_EQ(cache("data/fatfiles/two.fat", makeContainer({{"img/a.png", "A2"}}), true), 0);
    Cache* c = Cache::getInstance();
    // Both containers provide the same path, so it counts two objects, and the one published first
    // answers lookups.
    EXPECT_EQ(c->getRefCount("data/img/a.png"), 2);
    EXPECT_EQ(cached("data/img/a.png"), "A1");
    // A member can't be unloaded by itself: the call gives 101 and the data stays.
    EXPECT_EQ(facade()->unload("data/x"), 101); // members leave with their container
    EXPECT_EQ(cached("data/x"), "X");

    // The first provider is unloaded while the path is locked: the lock
    // follows the object that holds it.
    Buffer* b = nullptr;
    int before = Cache::getRetiredCount();
    ASSERT_EQ(facade()->openBuffer("data/img/a.png", &b), 0);
    // The locked A1 object is retired and the path falls back to A2, so the reference count drops
    // from 2 to 1.
    EXPECT_EQ(facade()->unload("data/fatfiles/one.fat"), 0);
    EXPECT_EQ(c->getRefCount("data/img/a.png"), 1);
    EXPECT_EQ(cached("data/img/a.png"), "A2");
    // This close must release the retired A1 object, not A2, and return the retired count to its
    // start. The next close finds only A2, which was never locked, and gets 300.
    EXPECT_EQ(facade()->closeBuffer("data/img/a.png"), 0);
    EXPECT_EQ(Cache::getRetiredCount(), before);
    EXPECT_EQ(facade()->closeBuffer("data/img/a.png"), 300);
    EXPECT_EQ(c->getObject("data/x"), nullptr);

    std::string log = console();
    EXPECT_TRUE(inOrder(log, {"onSetBuffer: finished loading of 'data/fatfiles/one.fat'",
                              "onSetBuffer: finished loading of 'data/fatfiles/two.fat'"}));
}

TEST_F(CacheTest, ContainerMadeByTheToolPublishesItsMembers)
{
    std::string binary;
    // 31 is odd, so the low bytes of i * 31 run through all 256 values before repeating, zero
    // included. Code that treats the data as text would cut it short.
    for (int i = 0; i < 777; ++i)
        binary.push_back(static_cast<char>(i * 31));
    // Three shapes of member: a plain file, one in a subfolder and one without any bytes.
    write(base / "src/readme.txt", "plain text\n");
    write(base / "src/img/pic.bin", binary);
    write(base / "src/empty", "");
    lifetest::fs::create_directories(host / "data/fatfiles");
    std::string tool = std::string(VANTOR_BINARY_DIR) + "/tools/vantor-fatmake";
    // The names are relative to the folder after -C and become the member names, so readme.txt
    // ends up as data/readme.txt.
    std::string cmd = tool + " -C " + (base / "src").string() + " " + (host / "data/fatfiles/pack.fat").string() +
                      " readme.txt img/pic.bin empty";
    // A result of 0 means that the tool was found, ran and reported success; otherwise the checks
    // below would have no container to load.
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    ASSERT_EQ(facade()->loadFatSync("data/fatfiles/pack.fat"), 0);
    EXPECT_EQ(cached("data/readme.txt"), "plain text\n");
    EXPECT_EQ(cached("data/img/pic.bin"), binary);
    EXPECT_EQ(cached("data/empty"), "");
    // The empty file counts as a member too, hence 3.
    EXPECT_EQ(Cache::getInstance()->getObject("data/fatfiles/pack.fat")->getSubObjectsCount(), 3u);
    EXPECT_EQ(facade()->unload("data/fatfiles/pack.fat"), 0);
    EXPECT_EQ(Cache::getInstance()->getObject("data/img/pic.bin"), nullptr);
}

TEST_F(CacheTest, BadContainersStayWithoutMembers)
{
    std::string badMagic = makeContainer({{"a", "1"}});
    // The format mark starts at offset 4. The container is resealed after the change so that it
    // gets as far as the format check and isn't turned away as corrupted.
    std::memcpy(&badMagic[4], "FATFILE?", 8);
    datatest::reseal(badMagic);
    std::string version = makeContainer({{"a", "1"}}, 2);
    std::string corrupt = makeContainer({{"a", "1"}});
    // One flipped bit without resealing is enough to be reported as corrupted. The next case also
    // keeps just the first 20 bytes.
    corrupt[0] ^= 1;
    std::string tiny = corrupt.substr(0, 20);

    struct Case {
        std::string url, bytes, message;
    } cases[] = {
        {"bad.fat", badMagic, "BAD FILE FORMAT: Cannot Attach Memory Buffer 0x"},
        {"version.fat", version, "UNSUPPORTED FILE VERSION: Cannot Attach Memory Buffer 0x"},
        {"corrupt.fat", corrupt, "CORRUPTED FILE: Cannot Attach Memory Buffer 0x"},
        {"tiny.fat", tiny, "CORRUPTED FILE: Cannot Attach Memory Buffer 0x"},
    };
    for (const Case& c : cases) {
        // Drops earlier output, so that the log taken below belongs to this case alone.
        console();
        // Publishing a damaged container still succeeds: it stays in the cache as an ordinary
        // object with one reference and can be unloaded, but none of its members appear.
        ASSERT_EQ(cache(c.url, c.bytes, true), 0);
        std::string log = console();
        EXPECT_TRUE(inOrder(log, {"TARNEL ERROR: onSetBuffer: " + c.message, "finished loading of '" + c.url + "'"}))
            << c.url;
        EXPECT_EQ(Cache::getInstance()->getObject("data/a"), nullptr) << c.url;
        EXPECT_EQ(Cache::getInstance()->getRefCount(c.url), 1) << c.url;
        // The dump starts at the format mark: 46 41 54 46 49 4C 45 3F is "FATFILE?". In the text
        // column the byte 01 appears as it is and the zero bytes as dots.
        if (c.url == "bad.fat") {
            EXPECT_TRUE(inOrder(log, {"onSetBuffer: MemoryBuffer First 16 Bytes:",
                                      "46 41 54 46 49 4C 45 3F 01 00 00 00 ", "FATFILE?\x01..."}));
        }
        EXPECT_EQ(facade()->unload(c.url), 0);
    }
}

TEST_F(CacheTest, LogFormats)
{
    ASSERT_EQ(cache("p", "12345"), 0);
    ASSERT_EQ(cache("data/pack.fat", makeContainer({{"p2", "x"}}), true), 0);
    // Refused because the container already provides this path, so the listing below still shows
    // one object of 1 byte there.
    ASSERT_EQ(cache("data/p2", "y"), 100);
    Buffer* b;
    ASSERT_EQ(facade()->openBuffer("p", &b), 0);
    console();
    Cache::getInstance()->log();
    std::string log = console();
    // The listing is in path order, not in order of publishing: "p" went in first but comes last,
    // and "data/p2" precedes "data/pack.fat" because '2' sorts before 'a'.
    EXPECT_TRUE(inOrder(log, {"log: Contents of the cache (3 objects):", "log: Url = data/p2   refCount = 1   Objects:",
                              "log: Cache object 'data/p2': loaded (1 bytes), lock count = 0, has never been locked",
                              "log: Url = data/pack.fat   refCount = 1   Objects:",
                              "log: Url = p   refCount = 1   Objects:",
                              "log: Cache object 'p': loaded (5 bytes), lock count = 1, has been locked"}));
    // Gives the lock back, so that the object isn't still locked when the cache is torn down.
    facade()->closeBuffer("p");
}

TEST_F(CacheTest, DestroyingTheCacheDeletesEverythingOnce)
{
    // The members are reachable both as paths of their own and through the container, so
    // destruction has to delete them once and not along both ways.
    ASSERT_EQ(cache("data/pack.fat", makeContainer({{"a", "1"}, {"b", "2"}}), true), 0);
    ASSERT_EQ(cache("data/a", "again"), 100);
    console();
    Cache::destroyInstance();
    std::string log = console();
    size_t first = log.find("Cache is being deleted while there are still objects in it - deleting them.");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("Cache is being deleted", first + 1), std::string::npos);
    // getInstance() makes a fresh cache after the destruction, and that one must start empty.
    Cache::getInstance()->log();
    EXPECT_TRUE(inOrder(console(), {"Contents of the cache (0 objects):"}));
}

TEST_F(CacheTest, CacheFileReadsAndSeeks)
{
    ASSERT_EQ(cache("f", std::string(100, 'f')), 0);
    CacheFile* file = nullptr;
    ASSERT_EQ(facade()->openFile("f", &file), 0);
    char buffer[200];
    // From position 90 of 100 bytes, a request for 100 delivers the remaining 10 and leaves the
    // position at 100.
    EXPECT_EQ(file->seekAbs(90), 90);
    EXPECT_EQ(file->read(buffer, 100), 10);
    EXPECT_EQ(file->getPosition(), 100u);
    // At the end a read returns 0, even with a null destination, as there is nothing to copy. A
    // closed file answers -1 instead, so the two can be told apart.
    EXPECT_EQ(file->read(buffer, 100), 0);
    EXPECT_EQ(file->read(nullptr, 5), 0);
    // Seeking clamps to the file and returns the position reached: -5 becomes 0 and 101 becomes
    // 100, the end itself being a valid position.
    EXPECT_EQ(file->seekAbs(-5), 0);
    EXPECT_EQ(file->seekAbs(101), 100);
    EXPECT_EQ(Cache::getInstance()->getObject("f")->getLockCount(), 1);
    file->close();
    // The second close must not unlock again, or it would take away a lock held by another user of
    // the path.
    file->close();
    EXPECT_EQ(Cache::getInstance()->getObject("f")->getLockCount(), 0);
    EXPECT_EQ(file->read(buffer, 1), -1);
    EXPECT_EQ(file->seekAbs(0), -1);
    delete file;

    CacheFile* unclosed = nullptr;
    ASSERT_EQ(facade()->openFile("f", &unclosed), 0);
    // Deleting a file that was never closed has to release its lock as well.
    delete unclosed;
    EXPECT_EQ(Cache::getInstance()->getObject("f")->getLockCount(), 0);
}

TEST_F(CacheTest, SynchronousLoaderPublishesWholeFiles)
{
    hostFile("data/empty.bin", "");
    // The explicit length of 2 is needed because the literal begins with a zero byte and would
    // otherwise make an empty string. The file is 5002 bytes long.
    hostFile("data/some.bin", std::string("\x00\x01", 2) + std::string(5000, 'q'));
    EXPECT_EQ(facade()->loadSync("data/some.bin"), 0);
    EXPECT_EQ(cached("data/some.bin"), std::string("\x00\x01", 2) + std::string(5000, 'q'));
    EXPECT_EQ(facade()->loadSync("data/empty.bin"), 0);
    EXPECT_EQ(cached("data/empty.bin"), "");
    // The path is answered from the cache without being examined as a container, so an ordinary
    // file gives 0 here too.
    EXPECT_EQ(facade()->loadFatSync("data/some.bin"), 0); // cached: nothing queued
    EXPECT_EQ(Cache::getInstance()->getRefCount("data/some.bin"), 1);

    // A read that fails publishes nothing.
    hostFile("data/broken.bin", "0123456789");
    // The file opens but its read fails, and the loader reports the same 200 as for a missing
    // file, leaving no half-filled object behind.
    psp::control::inject("sceIoRead", static_cast<int>(0x80010005), 1);
    EXPECT_EQ(facade()->loadSync("data/broken.bin"), 200);
    EXPECT_EQ(Cache::getInstance()->getObject("data/broken.bin"), nullptr);
}

} // namespace
