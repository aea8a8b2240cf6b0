/*
 * Records the interpreter's object allocations and reports on its memory. A wrapper around the
 * object allocator passes each request on and, while recording is on, enters the block in the
 * shared leak logger; at report time the blocks still there are matched to Python types before the
 * leaks are printed. The arena report takes another path: it walks the arenas noted by the arena
 * allocator, which has to be installed before the interpreter makes its first arena, and compares
 * them with figures kept from earlier reports. Overall totals and free-list counts are parsed from
 * the text the interpreter's own statistics functions print.
 */
#include <Python.h>

#include "lib/devtools/PythonDiagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_set>

#include "LeakLogger.h"
#include "LeakLogger_CInterface.h"
#include "lib/devtools/ScriptFrame.h"
#include "lib/devtools/pymalloc_internal.h"
#include "psp/PspTarnelLog.h"

extern "C" int _PyObject_DebugMallocStats(FILE* out);

using namespace vantor::pymalloc;

namespace {

// The allocator found when the hook went in. The wrappers forward to it, and mallocStats() puts it
// back for a moment.
PyMemAllocatorEx previous;
bool hooked = false;

bool recordingScripts() { return gs_bLeakLoggerEnabled && gs_TheLeakLogger.isPythonLogEnabled(); }

void record(void* block, size_t size)
{
    // Two switches have to be on: the logger as a whole and its Python side. Failed allocations
    // are not entered.
    if (block != nullptr && recordingScripts()) {
        gs_TheLeakLogger.pyAlloc(block, static_cast<int>(size));
    }
}

void forget(void* block)
{
    // Does not ask whether recording is on: a block recorded earlier and freed after recording
    // stopped has to leave the table, or it would count as a leak. Blocks allocated before
    // recording began come through here too. The count test spares the lookup while the table is
    // empty.
    if (block != nullptr && gs_TheLeakLogger.getAllocatedObjectsNum() > 0) {
        gs_TheLeakLogger.dealloc(block);
    }
}

void* trackedMalloc(void*, size_t size)
{
    void* block = previous.malloc(previous.ctx, size);
    record(block, size);
    return block;
}

void* trackedCalloc(void*, size_t count, size_t size)
{
    void* block = previous.calloc(previous.ctx, count, size);
    record(block, count * size);
    return block;
}

void* trackedRealloc(void*, void* old, size_t size)
{
    // The old record goes only after the resize succeeded: on failure the old block is still valid
    // and stays recorded. On success `old` serves merely as a key, even when the block did not
    // move. With recording off, a resized block drops out of the table, since record() then does
    // nothing.
    void* block = previous.realloc(previous.ctx, old, size);
    if (block != nullptr) {
        forget(old);
        record(block, size);
    }
    return block;
}

void trackedFree(void*, void* block)
{
    // The record is removed while the address still belongs to this block and cannot have been
    // handed out again.
    forget(block);
    previous.free(previous.ctx, block);
}

void installHook()
{
    // A second installation would read the wrappers themselves into `previous`, and each would
    // then call itself without end.
    if (hooked) {
        return;
    }
    // The hook can go in while scripts run: the wrappers add no header and return the underlying
    // pointers unchanged, so blocks from before the hook can be resized and freed through them. It
    // is not taken out again; stopping a recording only turns the logging off.
    PyMem_GetAllocator(PYMEM_DOMAIN_OBJ, &previous);
    PyMemAllocatorEx tracked = {nullptr, trackedMalloc, trackedCalloc, trackedRealloc, trackedFree};
    PyMem_SetAllocator(PYMEM_DOMAIN_OBJ, &tracked);
    gs_TheLeakLogger.setFrameReader(vantor::readScriptFrame);
    hooked = true;
}

// Bytes before an object where its allocated block starts.
size_t preHeader(PyTypeObject* type)
{
    // Examples on a 64-bit interpreter: an int has nothing in front of it (0), a list has the
    // collector's header (16), and an instance of an ordinary script class has that and the
    // managed dictionary's two pointers (32). objectOfBlock() tries exactly these offsets.
    size_t size = 0;
    if (PyType_IS_GC(type)) {
        size += 2 * sizeof(void*);
    }
    if (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) {
        size += 2 * sizeof(PyObject*);
    }
    return size;
}

// Every type the interpreter has readied: object and its subclasses.
void collectTypes(PyTypeObject* type, std::unordered_set<const void*>& types)
{
    // With multiple inheritance a class is reached through several bases; it is walked once.
    if (!types.insert(type).second) {
        return;
    }
    PyObject* subclasses = PyObject_CallMethod(reinterpret_cast<PyObject*>(type), "__subclasses__", nullptr);
    if (subclasses == nullptr) {
        // The error is cleared so that it does not surface in the script that asked for the
        // report; this type stays in the set without its subclasses.
        PyErr_Clear();
        return;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(subclasses); ++i) {
        collectTypes(reinterpret_cast<PyTypeObject*>(PyList_GET_ITEM(subclasses, i)), types);
    }
    Py_DECREF(subclasses);
}

// The live object that starts a tracked block, or null: its type is one the
// interpreter knows, the block starts where that type's objects start and
// it has references.
PyObject* objectOfBlock(const void* block, int size, const std::unordered_set<const void*>& types)
{
    for (size_t offset : {size_t(0), 2 * sizeof(void*), 4 * sizeof(void*)}) {
        // The sign is tested first, because a negative size turned into size_t would pass as a
        // huge one. Offsets rise, so the first that does not fit ends the search: in a 40-byte
        // block, offset 16 needs 32 bytes and is read, offset 32 needs 48 and is not.
        if (size < 0 || offset + sizeof(PyObject) > size_t(size)) {
            break;
        }
        auto* object = reinterpret_cast<PyObject*>(const_cast<char*>(static_cast<const char*>(block)) + offset);
        PyTypeObject* type = Py_TYPE(object);
        // The order matters. The block may hold any bytes, so the supposed type pointer is first
        // looked up as a plain address; only a known type is dereferenced by preHeader().
        if (types.count(type) != 0 && preHeader(type) == offset && Py_REFCNT(object) > 0) {
            return object;
        }
    }
    return nullptr;
}

// Gives every tracked block that holds a live object its type and
// reference count.
void typeLiveBlocks()
{
    gs_TheLeakLogger.clearReferenceCounterPtrs();
    std::unordered_set<const void*> types;
    // Done before the loop, because listing subclasses allocates and frees Python lists, which can
    // change the set of tracked blocks.
    collectTypes(&PyBaseObject_Type, types);
    for (const auto& [block, size] : gs_TheLeakLogger.getBlocks()) {
        PyObject* object = objectOfBlock(block, size, types);
        if (object != nullptr && Py_TYPE(object)->tp_name != nullptr) {
            // The count is handed over as an address inside the block, so it is good only while
            // the block lives.
            gs_TheLeakLogger.annotate(block, Py_TYPE(object)->tp_name, &object->ob_refcnt);
        }
    }
}

// Reads the number after the label's equals sign and skips the thousands separators: "# bytes in
// allocated blocks = 1,234,560" gives 1234560. A missing label gives 0, the same as a true zero.
long statistic(const std::string& stats, const char* label)
{
    size_t at = stats.find(label);
    if (at == std::string::npos) {
        return 0;
    }
    at = stats.find('=', at);
    long value = 0;
    // If no equals sign follows, `at` is npos and the loop body does not run.
    for (size_t i = at + 1; at != std::string::npos && i < stats.size() && stats[i] != '\n'; ++i) {
        if (stats[i] >= '0' && stats[i] <= '9') {
            value = value * 10 + (stats[i] - '0');
        }
    }
    return value;
}

// What an interpreter's statistics printer writes.
template <class Printer>
std::string printed(Printer printer)
{
    char* text = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    if (out != nullptr) {
        printer(out);
        // Closing the stream is what completes `text` and `length`; they are not to be read
        // before. The buffer comes from malloc and is released below.
        std::fclose(out);
    }
    std::string stats = text != nullptr ? std::string(text, length) : std::string();
    std::free(text);
    return stats;
}

// The allocator prints its statistics only while it is the object domain's
// allocator itself: the tracking wrapper steps aside meanwhile.
std::string mallocStats()
{
    PyMemAllocatorEx current;
    if (hooked) {
        PyMem_GetAllocator(PYMEM_DOMAIN_OBJ, &current);
        PyMem_SetAllocator(PYMEM_DOMAIN_OBJ, &previous);
    }
    std::string stats = printed(_PyObject_DebugMallocStats);
    if (hooked) {
        PyMem_SetAllocator(PYMEM_DOMAIN_OBJ, &current);
    }
    return stats;
}

// The arena report's memory: per arena index, its usage at the first
// report that saw it in use, at the previous report and at this one.
struct ArenaHistory {
    long first = 0;
    long last = 0;
    long current = 0;
};
// Kept between reports and keyed by the interpreter's arena index. Entries are not removed when an
// arena is given back.
std::map<long, ArenaHistory> histories;
long previousEvolution = 0;

void print(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void print(std::string& out, const char* format, ...)
{
    // A longer piece is cut at 159 characters, so long lines are built from several calls.
    char line[160];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    out += line;
}

// The interpreter's own count of the free objects of a family, and their
// size: the lines of its type statistics that hold `family`.
struct FreeList {
    long count = 0;
    long bytes = 0;
};

// A line such as "12 free PyListObjects * 40 bytes each" adds 12 to the count and 480 to the
// bytes. Several matching lines are summed, which tuples need: they have a line per length.
FreeList freeList(const char* family)
{
    FreeList list;
    const std::string stats = printed(_PyObject_DebugTypeStats);
    for (size_t at = 0; at < stats.size();) {
        size_t end = stats.find('\n', at);
        if (end == std::string::npos) {
            end = stats.size();
        }
        const std::string line = stats.substr(at, end - at);
        // Advances before the tests below, so that skipping a line cannot stall the loop.
        at = end + 1;
        long count = 0;
        long each = 0;
        size_t times = line.find(" * ");
        if (line.find(family) == std::string::npos || times == std::string::npos ||
            std::sscanf(line.c_str(), "%ld", &count) != 1 || std::sscanf(line.c_str() + times + 3, "%ld", &each) != 1) {
            continue;
        }
        list.count += count;
        list.bytes += count * each;
    }
    return list;
}

void printFreeList(const char* family, const char* name)
{
    const FreeList list = freeList(family);
    std::fprintf(stderr, "Number of free %s : %ld \n", name, list.count);
    std::fprintf(stderr, "Size of free %s : %ld \n", name, list.bytes);
}

}  // namespace

namespace vantor {

void installPythonArenaAllocator() { installArenaAllocator(); }

}  // namespace vantor

extern "C" {

void PyExt_EnableLeakLogger()
{
    installHook();
    LeakLogger_EnablePythonLog(1);
}

void PyExt_SetLeakLoggerBreakAllocNum(int n) { LeakLogger_SetBreakAllocNum(n); }

void PyExt_DisableLeakLoggerAndPrint()
{
    // Types have to be attached before the report is printed, as the printer works from the
    // logger's table.
    typeLiveBlocks();
    LeakLogger_PrintLeaks();
    LeakLogger_EnablePythonLog(0);
}

int PyExt_GetPythonAllocatedSize()
{
    return static_cast<int>(statistic(mallocStats(), "# bytes in allocated blocks"));
}

void PyExt_PrintArenaStats()
{
    // Garbage caught in cycles would otherwise count as memory in use.
    PyGC_Collect();
    PyExt_DebugMallocArenaFragmentationStats(-1);
}

void PyExt_DebugMallocArenaFragmentationStats(int onlyArena)
{
    // Sorted by the interpreter's index rather than by address. Arenas without a carved pool have
    // no index and are left out; if none remains, nothing is printed or written.
    std::map<long, ArenaUsage> usages;
    for (const auto& [address, size] : arenas()) {
        ArenaUsage usage = readArena(address, size);
        if (usage.index >= 0) {
            usages[usage.index] = usage;
        }
    }
    if (usages.empty()) {
        return;
    }
    const long allocated = statistic(mallocStats(), "# bytes in allocated blocks");

    std::string out(62, '#');
    out += "\n";
    long totalUsed = 0;
    long sinceFirst = 0;
    long sinceLast = 0;
    long alignmentLoss = 0;
    unsigned pools[kSizeClasses] = {};
    for (const auto& [index, usage] : usages) {
        if (onlyArena != -1 && index != onlyArena) {
            continue;
        }
        // An arena that starts off a pool boundary loses one pool's worth of space: a 1 MiB arena
        // then holds 63 pools of 16 KiB instead of 64.
        alignmentLoss += usage.aligned ? 0 : long(kPoolSize);
        for (unsigned c = 0; c < kSizeClasses; ++c) {
            pools[c] += usage.pools[c];
        }
        const long used = usage.usedBytes;
        totalUsed += used;
        // The divisor is not zero: an arena gets an index only from a pool that was counted. With
        // 64 pools, 524288 bytes in use are 50 percent.
        const int percent = int(float(used) * 100.0f / float(long(usage.totalPools) * long(kPoolSize)));
        ArenaHistory& history = histories[index];
        const long last = history.current;
        history.current = used;
        history.last = last;
        if (last == used) {
            print(out, "ARENA %.2ld usage has NOT changed: %d percent used (%6ld bytes)", index, percent, used);
        } else {
            print(out, "ARENA %.2ld usage has changed:     %d percent used (%6ld bytes)", index, percent, used);
            // For an arena seen with 1000, 1500 and then 1200 bytes, the first report stores 1000
            // and prints no change, the second prints +500 against both, and the third prints +200
            // against the first and -300 against the last.
            const long d = history.first != 0 ? used - history.first : 0;
            sinceFirst += d;
            if (d > 0) {
                print(out, " : +%6ld bytes/first call", d);
            } else if (d < 0) {
                print(out, " : -%6ld bytes/first call", -d);
            } else if (history.last != 0) {
                // As wide as the "bytes/first call" text with a six-digit number, so the next
                // column stays aligned.
                out += std::string(27, ' ');
            }
            if (history.last != 0) {
                sinceLast += used - last;
                if (used > last) {
                    print(out, " : +%6ld bytes/last call", used - last);
                } else {
                    print(out, " : -%6ld bytes/last call", last - used);
                }
            } else {
                history.first = used;
            }
        }
        out += "\n";
    }

    const long delta = sinceFirst - previousEvolution;
    previousEvolution = sinceFirst;
    if (std::FILE* evolution = std::fopen("evolution.txt", "a")) {
        std::fprintf(evolution, "%ld\n", delta);
        std::fclose(evolution);
    }

    out += "\n";
    print(out, "Total Python Allocated Size:     %ld\n", allocated);
    print(out, "-- Allocated Size in Arenas:     %ld\n", totalUsed);
    print(out, "---- Evolution since last call:  %ld\n", sinceLast);
    print(out, "---- Evolution since first call: %ld\n", sinceFirst);
    if (allocated != 0) {
        print(out, "------ Percent used by Arenas:   %ld percent\n", totalUsed * 100 / allocated);
    }
    long headerLoss = 0;
    long quantization = 0;
    for (unsigned c = 0; c < kSizeClasses; ++c) {
        headerLoss += long(pools[c]) * long(kPoolOverhead);
        // What is left at a pool's end when its blocks do not divide it evenly: 16384 - 48 leaves
        // 16336 bytes, and 48-byte blocks fill 16320 of them, losing 16 per pool.
        quantization += long(pools[c]) * long((kPoolSize - kPoolOverhead) % blockSize(c));
    }
    print(out, "------ bytes lost to pool headers    : %ld\n", headerLoss);
    print(out, "------ bytes lost to quantization    : %ld\n", quantization);
    print(out, "------ bytes lost to arena alignment : %ld\n", alignmentLoss);
    tn::PspTarnelLog::getInstance().writeToLog(tn::PspTarnelLog::OUTPUT_DEFAULT, out.c_str(),
                                               static_cast<unsigned>(out.size()));
}

void PyListExt_PrintFreeLists() { printFreeList("free PyListObject", "lists"); }
void PyDictExt_PrintFreeLists() { printFreeList("free PyDictObject", "dicts"); }
// The family text leaves out the tuple length, so it matches the lines of all lengths.
void PyTuplesExt_PrintFreeLists() { printFreeList("-sized PyTupleObject", "tuples"); }

void PyFloatExt_GetFreeLists(FloatFreeListInfo* info)
{
    *info = {-1, static_cast<int>(freeList("free PyFloatObject").count), -1, -1, -1};
}
}
