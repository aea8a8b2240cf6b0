/*
 * Keeps a table with the hash, first sector and size of the files under a directory and answers
 * opens and stats from it. qdIoFillCache walks the tree, drops entries whose hashes clash and
 * sorts the rest; qdIoFindFile hashes a path the same way and searches that order. Opens and stats
 * use the table just while the data source is the UMD; otherwise, or on a miss in an open, the
 * path goes to the system as it is. The functions share one current table through an atomic
 * pointer, and the hash, memory and sort functions can be replaced. A table must be filled and
 * searched with the same hash function.
 */
#include "psp/qdio.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "psp/PspTarnelLog.h"
#include "psp/PspUmdManager.h"
#include "sce_io.h"

namespace {

// Both numbers are written in hex: sector 22 with size 2048 gives "disc0:/sce_lbn0x16_size0x800".
const char* const kSectorPathFormat = "disc0:/sce_lbn0x%x_size0x%x";
// "disc0:/sce_lbn0x" + 8 + "_size0x" + 8 = 39 characters.
const size_t kSectorPathSize = 48;

std::atomic<QdIoHashFunction> qdio_hash{qdIoHash};
std::atomic<QdIoAllocFunction> qdio_alloc{malloc};
std::atomic<QdIoFreeFunction> qdio_free{free};
std::atomic<QdIoSortFunction> qdio_sort{qdIoSortCache};
std::atomic<tagQDIO_CACHE*> qdIoCurrentCache{nullptr};
std::atomic<float> qdIoStatDuration{0.0f};

// One buffer for all callers of qdIoGetCachedNameA: the next hit on any thread overwrites the name
// returned before.
char qdIoGetCachedNameA_buffer[kSectorPathSize];

// Builds the word byte by byte, lowest byte first, so k needs no alignment: 01 02 03 04 gives
// 0x04030201.
inline unsigned int rd32(const unsigned char* k)
{
    return static_cast<unsigned int>(k[0]) | (static_cast<unsigned int>(k[1]) << 8) |
           (static_cast<unsigned int>(k[2]) << 16) | (static_cast<unsigned int>(k[3]) << 24);
}

// Each step changes one word from the other two and relies on unsigned wraparound. The order and
// the shift counts decide the hash values, so a change here invalidates tables already filled and
// hashes kept for qdIoFindHash.
inline void mix(unsigned int& a, unsigned int& b, unsigned int& c)
{
    a -= b; a -= c; a ^= (c >> 13);
    b -= c; b -= a; b ^= (a << 8);
    c -= a; c -= b; c ^= (b >> 13);
    a -= b; a -= c; a ^= (c >> 12);
    b -= c; b -= a; b ^= (a << 16);
    c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 3);
    b -= c; b -= a; b ^= (a << 10);
    c -= a; c -= b; c ^= (b >> 15);
}

// One file met by the walk: its key (path relative to the walk's root) and
// its directory record.
typedef std::function<void(const char* key, const SceIoDirent& entry)> FileVisitor;

// Without this test the walk would enter "." again and again, until the path grew past
// QDIO_MAX_PATH.
bool isDotEntry(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Walks dir (a path ending with "/" or the root as given), calling visit for
// every file. Links are neither followed nor listed; "." and ".." are
// skipped; paths longer than QDIO_MAX_PATH are skipped and logged.
void walk(const char* dir, int recurse, const FileVisitor& visit)
{
    SceUID fd = sceIoDopen(dir);
    // A directory that cannot be opened counts as empty; the caller is not told.
    if (fd < 0) {
        return;
    }
    // The key's directory part: the directory path without a leading "/".
    const char* keyDir = dir[0] == '/' ? dir + 1 : dir;
    SceIoDirent entry;
    for (;;) {
        // One entry serves the whole loop, so it is cleared to keep the previous file's fields out
        // of the next read.
        std::memset(&entry, 0, sizeof(entry));
        // 0 is the end of the directory and a negative value an error; both end the listing, with
        // the files met so far kept.
        if (sceIoDread(fd, &entry) <= 0) {
            break;
        }
        if (isDotEntry(entry.d_name)) {
            continue;
        }
        // The type is compared under its mask. Whatever is neither a link nor a directory is
        // treated as a file below.
        int type = entry.d_stat.st_mode & SCE_STM_FMT;
        if (type == SCE_STM_FLNK) {
            continue;
        }
        char path[QDIO_MAX_PATH + 1];
        if (type == SCE_STM_FDIR) {
            if (!recurse) {
                continue;
            }
            int length = std::snprintf(path, sizeof(path), "%s%s/", dir, entry.d_name);
            // snprintf returns the length it needed, even when it cut the text. 255 characters and
            // the terminator just fill the buffer; at 256 the path is cut and would name another
            // directory.
            if (length < 0 || length > QDIO_MAX_PATH) {
                TN_LOG_WARNING("path too long, not cached: %s%s/", dir, entry.d_name);
                continue;
            }
            // The parent's descriptor stays open during the call, so each level of nesting holds
            // one directory descriptor and one path buffer.
            walk(path, recurse, visit);
        } else {
            // The key starts with the text of dir, less one leading "/". From the root "/", the
            // file a.bin in data gets the key "data/a.bin"; from "disc0:/" it gets
            // "disc0:/data/a.bin". Lookups must spell the path the same way.
            int length = std::snprintf(path, sizeof(path), "%s%s", keyDir, entry.d_name);
            if (length < 0 || length > QDIO_MAX_PATH) {
                TN_LOG_WARNING("path too long, not cached: %s%s", keyDir, entry.d_name);
                continue;
            }
            visit(path, entry);
        }
    }
    sceIoDclose(fd);
}

// Drops every entry whose hash is shared with another one, so that those
// paths open by name instead of risking the other file's sectors.
int dropCollisions(tagQDIO_CACHE_ENTRY* entries, int count)
{
    std::vector<unsigned int> hashes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        hashes[static_cast<size_t>(i)] = entries[i].hash;
    }
    // Sorting a copy brings equal hashes together and leaves the entries in place. Hashes 5, 9, 5,
    // 7, 5 become 5, 5, 5, 7, 9, so shared holds one 5, the entries 9 and 7 stay and 2 is
    // returned.
    std::sort(hashes.begin(), hashes.end());
    std::vector<unsigned int> shared;
    for (size_t i = 1; i < hashes.size(); ++i) {
        // The test on the last element adds a hash once however often it repeats. shared stays
        // ascending, which the binary search below needs.
        if (hashes[i] == hashes[i - 1] && (shared.empty() || shared.back() != hashes[i])) {
            shared.push_back(hashes[i]);
        }
    }
    if (shared.empty()) {
        return count;
    }
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        if (std::binary_search(shared.begin(), shared.end(), entries[i].hash)) {
            continue;
        }
        // Packs in place: kept never runs ahead of i, so no entry is overwritten before it was
        // read.
        entries[kept++] = entries[i];
    }
    for (unsigned int hash : shared) {
        TN_LOG_WARNING("file-name cache: several paths hash to 0x%08X; they open by name", hash);
    }
    // The slots set free become zero, because qdIoFindHashB and qdIoFindCacheCollide stop at the
    // first entry of size 0, not at count.
    std::memset(entries + kept, 0, sizeof(tagQDIO_CACHE_ENTRY) * static_cast<size_t>(count - kept));
    return kept;
}

// Sector paths name disc0:, so they are of use just while the game's data comes from the UMD.
bool useCache()
{
    return vantor::PspUmdManager::getInstance()->getDataSource() == vantor::PspUmdManager::DATA_SOURCE_UMD;
}

// Formats the sector path of a known file into out (kSectorPathSize bytes).
tagQDIO_CACHE_ENTRY* sectorPath(const char* path, char* out)
{
    // On null, out is left unwritten and the caller must use the original path.
    if (!useCache()) {
        return nullptr;
    }
    tagQDIO_CACHE_ENTRY* entry = qdIoFindFile(path);
    if (entry != nullptr) {
        std::snprintf(out, kSectorPathSize, kSectorPathFormat, entry->lbn, entry->size);
    }
    return entry;
}

// The table holds no dates, so a cached file reports this fixed one. The zeroed fields mean day 0
// of January 1900, which mktime turns into 31 December 1899, or into -1 where time_t cannot hold
// it.
time_t zeroTime()
{
    struct tm t;
    std::memset(&t, 0, sizeof(t));
    return std::mktime(&t);
}

// struct tm counts months from 0 and years from 1900: March 2007 becomes month 2 and year 107.
// mktime reads the fields as local time, here without daylight saving.
time_t toTime(const ScePspDateTime& d)
{
    struct tm t;
    std::memset(&t, 0, sizeof(t));
    t.tm_sec = d.second;
    t.tm_min = d.minute;
    t.tm_hour = d.hour;
    t.tm_mday = d.day;
    t.tm_mon = d.month - 1;
    t.tm_year = d.year - 1900;
    return std::mktime(&t);
}

}  // namespace

// Takes the name in blocks of 12 bytes and then the rest. A name of 14 bytes makes one round,
// leaves 2 bytes that both go into a, and ends with the last mix. The bytes count as they are, so
// "A.bin" and "a.bin" differ.
unsigned int qdIoHash(const char* name)
{
    const unsigned char* k = reinterpret_cast<const unsigned char*>(name);
    const unsigned int length = static_cast<unsigned int>(std::strlen(name));
    unsigned int a = 0x9E3779B9u;
    unsigned int b = 0x9E3779B9u;
    unsigned int c = 0x04C11DB7u;
    unsigned int len = length;
    while (len >= 12) {
        a += rd32(k);
        b += rd32(k + 4);
        c += rd32(k + 8);
        mix(a, b, c);
        k += 12;
        len -= 12;
    }
    // The length is added at the bottom of c, which is why the leftover bytes 9 to 11 enter c from
    // bit 8 up and not from bit 0.
    c += length;
    switch (len) {
    case 11: c += static_cast<unsigned int>(k[10]) << 24; [[fallthrough]];
    case 10: c += static_cast<unsigned int>(k[9]) << 16; [[fallthrough]];
    case 9: c += static_cast<unsigned int>(k[8]) << 8; [[fallthrough]];
    case 8: b += static_cast<unsigned int>(k[7]) << 24; [[fallthrough]];
    case 7: b += static_cast<unsigned int>(k[6]) << 16; [[fallthrough]];
    case 6: b += static_cast<unsigned int>(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += static_cast<unsigned int>(k[3]) << 24; [[fallthrough]];
    case 3: a += static_cast<unsigned int>(k[2]) << 16; [[fallthrough]];
    case 2: a += static_cast<unsigned int>(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    default: break;
    }
    mix(a, b, c);
    return c;
}

// Null brings back qdIoHash. Entries keep the hash they were filled with, so a change of function
// calls for a new fill before the next lookup.
void qdIoSetHashFunction(QdIoHashFunction hash)
{
    qdio_hash = hash != nullptr ? hash : qdIoHash;
}

// The two are a pair: a table is released with the function set at that time, so they must not
// change while a table made with the old pair is alive. Null restores malloc or free, each on its
// own.
void qdIoSetMemoryManager(QdIoAllocFunction alloc, QdIoFreeFunction release)
{
    qdio_alloc = alloc != nullptr ? alloc : malloc;
    qdio_free = release != nullptr ? release : free;
}

// A replacement must leave the first count entries ascending by unsigned hash, or the binary
// search in qdIoFindFile misses files.
void qdIoSetCacheSort(QdIoSortFunction sort)
{
    qdio_sort = sort != nullptr ? sort : qdIoSortCache;
}

// Uses the same walk as qdIoCacheDir, so links and overlong paths are left out of both and the
// count fits the later fill as long as the directory does not change.
int qdIoCountFiles(const char* dir, int recurse)
{
    int count = 0;
    walk(dir, recurse, [&count](const char*, const SceIoDirent&) { ++count; });
    return count;
}

tagQDIO_CACHE_ENTRY* qdIoCacheDir(const char* dir, tagQDIO_CACHE_ENTRY* out, int recurse,
                                  const tagQDIO_CACHE_ENTRY* end)
{
    bool full = false;
    // Read once, so that the entries of one walk share a hash function even if it is replaced
    // meanwhile.
    QdIoHashFunction hash = qdio_hash;
    walk(dir, recurse, [&](const char* key, const SceIoDirent& entry) {
        // The visitor cannot stop the walk, so further files are passed over here until it ends.
        // out is captured by reference and moves on across subdirectories.
        if (out >= end) {
            full = true;
            return;
        }
        out->hash = hash(key);
        // For a file on the disc, st_private[0] is its first sector.
        out->lbn = entry.d_stat.st_private[0];
        out->size = static_cast<unsigned int>(entry.d_stat.st_size);
        ++out;
    });
    if (full) {
        TN_LOG_WARNING("file-name cache full: files added during the walk are not cached");
    }
    return out;
}

// With a null cache, allocates a table sized by a first walk; otherwise refills the given one
// within its capacity. Either way it becomes current, and a different table that was current
// before is not freed: its owner must clear it.
tagQDIO_CACHE* qdIoFillCache(const char* root, tagQDIO_CACHE* cache, int recurse)
{
    if (cache == nullptr) {
        cache = static_cast<tagQDIO_CACHE*>(qdio_alloc.load()(sizeof(tagQDIO_CACHE)));
        if (cache == nullptr) {
            return nullptr;
        }
        int count = qdIoCountFiles(root, recurse);
        // One entry more than there are files, for the zeroed end: 3 files take 4 entries of 12
        // bytes, 48 bytes.
        size_t bytes = sizeof(tagQDIO_CACHE_ENTRY) * (static_cast<size_t>(count) + 1);
        cache->entries = static_cast<tagQDIO_CACHE_ENTRY*>(qdio_alloc.load()(bytes));
        if (cache->entries == nullptr) {
            // The table struct is released too, and the current table stays what it was.
            qdio_free.load()(cache);
            return nullptr;
        }
        cache->capacity = count;
        cache->count = 0;
    }
    std::memset(cache->entries, 0, sizeof(tagQDIO_CACHE_ENTRY) * (static_cast<size_t>(cache->capacity) + 1));
    qdIoCurrentCache = cache;
    tagQDIO_CACHE_ENTRY* end = qdIoCacheDir(root, cache->entries, recurse, cache->entries + cache->capacity);
    int written = static_cast<int>(end - cache->entries);
    // Clashing entries go before the sort, which works on the count set here.
    cache->count = dropCollisions(cache->entries, written);
    qdio_sort.load()(cache);
    return cache;
}

// Null clears the current table. A given table is detached only if it is the current one, so
// clearing an old table leaves a newer one in use. Entry pointers from earlier lookups point into
// the freed block and must not be used afterwards.
void qdIoClearCache(tagQDIO_CACHE* cache)
{
    if (cache == nullptr) {
        cache = qdIoCurrentCache.exchange(nullptr);
        if (cache == nullptr) {
            return;
        }
    } else {
        // A failed exchange writes the current pointer into expected; the copy keeps cache
        // pointing at the table to free.
        tagQDIO_CACHE* expected = cache;
        qdIoCurrentCache.compare_exchange_strong(expected, nullptr);
    }
    cache->count = -1;
    qdio_free.load()(cache->entries);
    qdio_free.load()(cache);
}

tagQDIO_CACHE* qdIoGetCache()
{
    return qdIoCurrentCache;
}

// Does not free the table it replaces. Null sends later opens by name. The entries must already be
// in ascending hash order.
void qdIoSetCache(tagQDIO_CACHE* cache)
{
    qdIoCurrentCache = cache;
}

int qdIoGetNumFiles()
{
    tagQDIO_CACHE* cache = qdIoCurrentCache;
    return cache != nullptr ? cache->count : 0;
}

int qdIoGetAllocatedBytes()
{
    tagQDIO_CACHE* cache = qdIoCurrentCache;
    // 12 is the size of one entry: 100 files give 1220, and no table gives 0.
    return cache != nullptr ? 12 * cache->count + 20 : 0;
}

// Compares each pair in place, so the time grows with the square of the count: 1000 files take
// 499500 comparisons.
void qdIoSortCache(tagQDIO_CACHE* cache)
{
    tagQDIO_CACHE_ENTRY* e = cache->entries;
    for (int i = 0; i + 1 < cache->count; ++i) {
        for (int j = i + 1; j < cache->count; ++j) {
            if (e[j].hash < e[i].hash) {
                std::swap(e[i], e[j]);
            }
        }
    }
}

// Binary search by hash; names are not stored, so a hit means an equal hash. Looking for 30 in 10,
// 20, 30, 40 tries index 1, moves low to 2 and finds it at index 2. The result belongs to the
// table and lasts as long as it does.
tagQDIO_CACHE_ENTRY* qdIoFindFile(const char* path)
{
    tagQDIO_CACHE* cache = qdIoCurrentCache;
    if (cache == nullptr || cache->count <= 0) {
        return nullptr;
    }
    unsigned int hash = qdio_hash.load()(path);
    int low = 0;
    int high = cache->count - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        unsigned int h = cache->entries[middle].hash;
        if (h == hash) {
            return &cache->entries[middle];
        }
        if (hash < h) {
            high = middle - 1;
        } else {
            low = middle + 1;
        }
    }
    return nullptr;
}

// Goes through the entries one by one and so does not depend on their order.
tagQDIO_CACHE_ENTRY* qdIoFindHash(unsigned int hash)
{
    tagQDIO_CACHE* cache = qdIoCurrentCache;
    if (cache == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < cache->count; ++i) {
        if (cache->entries[i].hash == hash) {
            return &cache->entries[i];
        }
    }
    return nullptr;
}

// Has no count to go by: the entries must end with one of size 0, as the spare entry of a filled
// table does. Null gives null.
tagQDIO_CACHE_ENTRY* qdIoFindHashB(unsigned int hash, tagQDIO_CACHE_ENTRY* entries)
{
    for (; entries != nullptr && entries->size != 0; ++entries) {
        if (entries->hash == hash) {
            return entries;
        }
    }
    return nullptr;
}

int qdIoFindCacheCollide()
{
    tagQDIO_CACHE* cache = qdIoCurrentCache;
    if (cache == nullptr) {
        return 0;
    }
    int collisions = 0;
    for (tagQDIO_CACHE_ENTRY* e = cache->entries; e->size != 0; ++e) {
        // Looks just at later entries, so three equal hashes count as 2. After qdIoFillCache the
        // clashing entries are already gone.
        if (qdIoFindHashB(e->hash, e + 1) != nullptr) {
            ++collisions;
        }
    }
    return collisions;
}

// out needs room for 48 bytes and is not written on a miss. Unlike sectorPath, this does not ask
// where the data comes from.
tagQDIO_CACHE_ENTRY* qdIoGetCachedName(const char* path, char* out)
{
    tagQDIO_CACHE_ENTRY* entry = qdIoFindFile(path);
    if (entry != nullptr) {
        std::snprintf(out, kSectorPathSize, kSectorPathFormat, entry->lbn, entry->size);
    }
    return entry;
}

const char* qdIoGetCachedNameA(const char* path)
{
    return qdIoGetCachedName(path, qdIoGetCachedNameA_buffer) != nullptr ? qdIoGetCachedNameA_buffer : nullptr;
}

SceUID qdIoOpen(const char* path, int flags, int mode)
{
    char name[kSectorPathSize];
    if (sectorPath(path, name) != nullptr) {
        return sceIoOpen(name, flags, mode);
    }
    return sceIoOpen(path, flags, mode);
}

SceUID qdIoOpenAsync(const char* path, int flags, int mode)
{
    char name[kSectorPathSize];
    if (sectorPath(path, name) != nullptr) {
        return sceIoOpenAsync(name, flags, mode);
    }
    return sceIoOpenAsync(path, flags, mode);
}

// A table hit answers without touching the drive. On a miss with the UMD as source, a path without
// a known device prefix gives -1 at once; the rest goes to the system. Thus "data/x.bin" fails
// when the table lacks it, while "ms0:/x.bin" is looked up.
int qdIoStat(const char* path, struct stat* st)
{
    bool disc = useCache();
    tagQDIO_CACHE_ENTRY* entry = disc ? qdIoFindFile(path) : nullptr;
    if (entry != nullptr) {
        std::memset(st, 0, sizeof(*st));
        st->st_mode = S_IFREG;
        st->st_size = entry->size;
        time_t t = zeroTime();
        st->st_atime = t;
        st->st_mtime = t;
        st->st_ctime = t;
        return 0;
    }
    bool asksSystem = isPathFrom("ms0", path) || isPathFrom("host0", path) || isPathFrom("disc0", path) ||
                      isPathFrom("umd0", path);
    // The table lists files alone, so a directory named without its device also gets -1 here.
    if (!asksSystem && disc) {
        return -1;
    }
    SceIoStat systemStat;
    std::memset(&systemStat, 0, sizeof(systemStat));
    if (sceIoGetstat(path, &systemStat) != 0) {
        return -1;
    }
    std::memset(st, 0, sizeof(*st));
    if (systemStat.st_mode & SCE_STM_FDIR) {
        st->st_mode |= S_IFDIR;
    }
    if (systemStat.st_mode & SCE_STM_FREG) {
        st->st_mode |= S_IFREG;
    }
    st->st_size = static_cast<unsigned int>(systemStat.st_size);
    st->st_ctime = toTime(systemStat.sce_st_ctime);
    st->st_mtime = toTime(systemStat.sce_st_mtime);
    st->st_atime = toTime(systemStat.sce_st_atime);
    return 0;
}

void qdIoResetStatDuration()
{
    qdIoStatDuration = 0.0f;
}

float qdIoGetStatDuration()
{
    return qdIoStatDuration;
}

// Compares the text before the first colon, case included: "ms0:/a" is from "ms0". A path without
// a colon, or starting with one, is from no device.
bool isPathFrom(std::string device, std::string path)
{
    size_t colon = path.find(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    return path.compare(0, colon, device) == 0;
}
