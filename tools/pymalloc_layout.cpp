// Build-time check of the interpreter's small-object allocator against the
// layout the arena report reads (src/lib/devtools/pymalloc_internal.h):
// allocates blocks of every size class in arenas of its own, reads them as
// the engine does and compares with the allocator's own statistics and with
// the headers of pools it filled itself. Any difference stops the build.
#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/devtools/pymalloc_internal.h"

// Declared by hand with C linkage; the signature has to match the interpreter's own. A result of 0
// means that no statistics were written.
extern "C" int _PyObject_DebugMallocStats(FILE* out);

namespace {

using namespace vantor::pymalloc;

// Differences are counted instead of ending the run at the first, so one build shows them all;
// main turns the count into the exit status.
int failures = 0;

void check(bool ok, const char* what, long got, long wanted)
{
    if (!ok) {
        std::fprintf(stderr, "pymalloc layout: %s is %ld, the engine reads %ld\n", what, got, wanted);
        ++failures;
    }
}

std::string statistics()
{
    char* text = nullptr;
    size_t length = 0;
    // The buffer and its length are valid only once the stream is closed, so the string is built
    // after fclose; the buffer is then ours to free.
    std::FILE* out = open_memstream(&text, &length);
    if (out == nullptr || _PyObject_DebugMallocStats(out) == 0) {
        std::fprintf(stderr, "pymalloc layout: the interpreter gives no allocator statistics\n");
        // Without statistics there is nothing to compare with, so this ends the run at once
        // instead of counting a failure.
        std::exit(1);
    }
    std::fclose(out);
    std::string stats(text, length);
    std::free(text);
    return stats;
}

// The number in the line that holds `label` after `after` (thousands
// separators skipped); -1 when there is none.
long figure(const std::string& stats, const char* label, char after = '=')
{
    size_t at = stats.find(label);
    if (at == std::string::npos) {
        return -1;
    }
    // Widens the match to its whole line, since the wanted number may stand before or after the
    // label.
    size_t begin = stats.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    size_t end = stats.find('\n', at);
    std::string line = stats.substr(begin, end - begin);
    // `after` picks one of several numbers: for "unused pools *" the '*' skips the count of pools
    // and gives the size of one. If the character is missing, the search starts at the beginning
    // of the line.
    size_t from = after == 0 ? 0 : line.find(after);
    long value = -1;
    for (size_t i = from == std::string::npos ? 0 : from; i < line.size(); ++i) {
        if (line[i] >= '0' && line[i] <= '9') {
            // Starts at the first digit and passes over commas, so "1,234" grows as 1, 12, 123,
            // 1234; any other character ends the number.
            value = (value < 0 ? 0 : value * 10) + (line[i] - '0');
        } else if (value >= 0 && line[i] != ',') {
            break;
        }
    }
    return value;
}

// Pools in use summed over the class table of the statistics.
long poolsInTable(const std::string& stats)
{
    long pools = 0;
    // The dashes close the table's heading, and rows are read from the next line until one doesn't
    // start with three numbers. Without the heading the sum stays 0, which main reports as a
    // failure.
    size_t at = stats.find("-----   ----");
    while (at != std::string::npos && (at = stats.find('\n', at)) != std::string::npos) {
        unsigned sizeClass = 0, size = 0;
        unsigned long count = 0;
        if (std::sscanf(stats.c_str() + at + 1, "%u %u %lu", &sizeClass, &size, &count) != 3) {
            break;
        }
        check(size == blockSize(sizeClass), "a size class's block size", long(size), long(blockSize(sizeClass)));
        pools += long(count);
        // Steps past the newline just used; otherwise the next search would find it again and the
        // loop would never end.
        ++at;
    }
    return pools;
}

}  // namespace

int main()
{
    // Has to come before the first allocation, so that the arenas made from here on go through our
    // allocator and arenas() can list them.
    installArenaAllocator();

    // The first blocks of the largest class fill a pool of their own.
    std::vector<void*> blocks;
    const size_t perPool = (kPoolSize - kPoolOverhead) / blockSize(kSizeClasses - 1);
    // Allocates one block fewer than fit, so the pool's header must show perPool - 1 used blocks.
    for (size_t i = 0; i + 1 < perPool; ++i) {
        blocks.push_back(PyObject_Malloc(blockSize(kSizeClasses - 1)));
    }
    // The first block comes right after the pool header, so stepping back by the overhead gives
    // the pool's start. If that isn't on a pool boundary, the layout is different and the header
    // isn't read at all.
    const std::uintptr_t pool = reinterpret_cast<std::uintptr_t>(blocks[0]) - kPoolOverhead;
    check(pool % kPoolSize == 0, "the offset of a pool's first block", long(reinterpret_cast<std::uintptr_t>(blocks[0]) % kPoolSize),
          long(kPoolOverhead));
    if (pool % kPoolSize == 0) {
        const auto* header = reinterpret_cast<const PoolHeader*>(pool);
        check(header->ref.count == perPool - 1, "the used-block count of a pool", long(header->ref.count),
              long(perPool - 1));
        check(header->szidx == kSizeClasses - 1, "the size class of a pool", long(header->szidx),
              long(kSizeClasses - 1));
    }

    // Blocks of every class, then every third one freed: partly used pools.
    for (unsigned c = 0; c < kSizeClasses; ++c) {
        for (int i = 0; i < 300; ++i) {
            blocks.push_back(PyObject_Malloc(blockSize(c)));
        }
    }
    // This also frees blocks[0], so the header checks above must come first. Freed entries become
    // null, which PyObject_Free ignores in the final loop.
    for (size_t i = 0; i < blocks.size(); i += 3) {
        PyObject_Free(blocks[i]);
        blocks[i] = nullptr;
    }

    // A snapshot: no Python block may be allocated or freed between here and the reading of the
    // arenas, or the totals would no longer agree.
    const std::string stats = statistics();
    unsigned threshold = 0, classes = 0;
    if (std::sscanf(stats.c_str(), "Small block threshold = %u, in %u size classes.", &threshold, &classes) != 2) {
        check(false, "the statistics' first line", 0, 1);
    }
    check(threshold == kAlignment * kSizeClasses, "the small-block threshold", long(threshold),
          long(kAlignment * kSizeClasses));
    check(classes == kSizeClasses, "the number of size classes", long(classes), long(kSizeClasses));
    check(figure(stats, "unused pools *", '*') == long(kPoolSize), "the pool size",
          figure(stats, "unused pools *", '*'), long(kPoolSize));
    check(figure(stats, "bytes/arena", '*') == long(kArenaSize), "the arena size", figure(stats, "bytes/arena", '*'),
          long(kArenaSize));
    const long pools = poolsInTable(stats);
    const long headers = figure(stats, "# bytes lost to pool headers");
    // The statistics give only the total lost to headers, so it must equal the pool count times
    // the overhead. Testing pools first also keeps the division from dividing by zero.
    check(pools > 0 && headers == pools * long(kPoolOverhead), "the pool header", pools > 0 ? headers / pools : 0,
          long(kPoolOverhead));

    long used = 0;
    long alignment = 0;
    std::vector<long> indexes;
    for (const auto& [address, size] : arenas()) {
        const ArenaUsage usage = readArena(address, size);
        used += usage.usedBytes;
        // An arena that doesn't start on a pool boundary loses one whole pool to alignment.
        alignment += usage.aligned ? 0 : long(kPoolSize);
        // Each arena must give a different index; a repeat means the index was read from the wrong
        // place.
        for (long index : indexes) {
            check(index != usage.index, "an arena index read twice", index, -1);
        }
        indexes.push_back(usage.index);
    }
    // With no arenas, the loop above would have compared nothing.
    check(!indexes.empty(), "the number of arenas", 0, 1);
    check(used == figure(stats, "# bytes in allocated blocks"), "the bytes in allocated blocks",
          figure(stats, "# bytes in allocated blocks"), used);
    check(alignment == figure(stats, "# bytes lost to arena alignment"), "the bytes lost to arena alignment",
          figure(stats, "# bytes lost to arena alignment"), alignment);

    for (void* block : blocks) {
        PyObject_Free(block);
    }
    if (failures != 0) {
        std::fprintf(stderr, "pymalloc layout: this interpreter's allocator is not the one the arena report reads\n");
        return 1;
    }
    return 0;
}
