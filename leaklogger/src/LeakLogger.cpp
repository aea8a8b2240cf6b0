/*
 * Keeps a table of live allocations, adding an entry when a block is reported and removing it when
 * the block is freed, and writes what is left as a tab-separated report. An entry is reachable by
 * address through the hash map and by position through the list, and the two must change together.
 * A script block is recorded first; its type, frame and reference-count pointer are then filled in
 * by address. Recording and reporting take a Guard, and work that may itself allocate runs inside
 * an Internal, so the tracker does not record itself. Each report closes a generation, which lets
 * later reports mark older survivors.
 */
#include "LeakLogger.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "psp/LockObject.h"
#include "psp/PspTarnelLog.h"

vantor::PspMutex gs_LeakLoggerMutex("LeakLogger Mutex", false, false);
bool gs_bLeakLoggerMutexCreated = false;
bool gs_bLeakLoggerEnabled = false;
bool gs_bLeakLoggerReady = false;
bool gs_bCalledFromLeakLoggerInternalFunction = false;

// Defined after the mutex in the same file, so it is destroyed before the mutex object is.
LeakLogger gs_TheLeakLogger;

namespace {

// Runs on across reset(), so an id is not handed out again when the table is emptied.
int gs_uniqueId = 0;

// Every operation runs under the tracker's mutex once recording has been
// switched on; before that nothing is locked.
class Guard {
public:
    // The first Guard built after recording is switched on creates the mutex. The created flag is
    // never cleared, so locking goes on after recording is switched off again. Guards nest, for
    // example pyAlloc holds one while alloc takes another, so the mutex must let its owner lock it
    // again.
    Guard()
    {
        if (!gs_bLeakLoggerMutexCreated && gs_bLeakLoggerEnabled) {
            gs_bLeakLoggerMutexCreated = true;
            gs_LeakLoggerMutex.create();
        }
        // Remembered per Guard, so that one built before the mutex existed does not unlock a mutex
        // it never locked.
        locked = gs_bLeakLoggerMutexCreated;
        if (locked) {
            gs_LeakLoggerMutex.lock();
        }
    }
    ~Guard()
    {
        if (locked) {
            gs_LeakLoggerMutex.unlock();
        }
    }

private:
    bool locked;
};

// Sets the re-entry flag for the duration of a recording operation.
class Internal {
public:
    // This is a flag and not a count: the end of an inner Internal would clear it while the outer
    // one is still working, so these scopes must not nest.
    Internal() { gs_bCalledFromLeakLoggerInternalFunction = true; }
    ~Internal() { gs_bCalledFromLeakLoggerInternalFunction = false; }
};

bool recording() { return gs_bLeakLoggerEnabled && !gs_bCalledFromLeakLoggerInternalFunction; }

std::uintptr_t key(const void* address) { return reinterpret_cast<std::uintptr_t>(address); }

// Descending by container, caller, line, size, generation.
bool reportOrder(const LeakLogger::LogEntry* a, const LeakLogger::LogEntry* b)
{
    Guard guard;
    if (a->container != b->container) {
        return a->container > b->container;
    }
    if (a->caller != b->caller) {
        return a->caller > b->caller;
    }
    if (a->line != b->line) {
        return a->line > b->line;
    }
    if (a->size != b->size) {
        return a->size > b->size;
    }
    return a->generation > b->generation;
}

const char kHashes[] = "##########################################################################";

}  // namespace

LeakLogger::LeakLogger()
    : generation(0),
      allocCount(0),
      breakAllocNum(-1),
      allocatedObjectsNum(0),
      pythonLogEnabled(false),
      frameReader(nullptr)
{
    gs_bLeakLoggerReady = true;
}

// At exit nothing else runs: the entries go without taking the mutex, whose
// kernel object may be gone already.
LeakLogger::~LeakLogger() { clearEntries(); }

void LeakLogger::enable(bool on)
{
    // The flag is set before the Guard is built, because the Guard creates the mutex only when it
    // sees recording enabled. The first enable(true) therefore leaves the mutex ready for the
    // calls that follow.
    gs_bLeakLoggerEnabled = on;
    Guard guard;
}

bool LeakLogger::isEnabled()
{
    Guard guard;
    return gs_bLeakLoggerEnabled;
}

bool LeakLogger::isReady() { return gs_bLeakLoggerReady; }

void LeakLogger::enablePythonLog(bool on)
{
    Guard guard;
    pythonLogEnabled = on;
}

bool LeakLogger::isPythonLogEnabled()
{
    Guard guard;
    return pythonLogEnabled;
}

int LeakLogger::getAllocCount()
{
    Guard guard;
    return allocCount;
}

int LeakLogger::getAllocatedObjectsNum()
{
    Guard guard;
    return allocatedObjectsNum;
}

void LeakLogger::setBreakAllocNum(int n)
{
    Guard guard;
    breakAllocNum = n;
}

// Records a block, or refreshes its entry when the address is already tracked. Two calls for one
// address with no dealloc between them raise allocCount by 2 but allocatedObjectsNum by 1. Returns
// null when not recording; otherwise the entry still belongs to the tracker and lives until
// dealloc or reset.
LeakLogger::LogEntry* LeakLogger::alloc(const char* container, const char* caller, int line, const void* address,
                                        int size, const ssize_t* refCounterPtr)
{
    Guard guard;
    if (!recording()) {
        return nullptr;
    }
    LogEntry* entry;
    {
        // The new entry, the containers and the strings all allocate. With the flag set, an
        // allocation hook that calls back into alloc is turned away instead of changing the table
        // halfway through.
        Internal internal;
        entry = getEntryFromHashMap(address);
        if (entry == nullptr) {
            entry = new LogEntry;
            // The size before push_back is the position the entry is about to get; dealloc relies
            // on it.
            entry->indexInVectorList = static_cast<int>(loggedEntriesStructurePointers.size());
            loggedEntriesStructurePointers.push_back(entry);
            addEntryIntoHashMap(address, entry);
            ++allocatedObjectsNum;
        }
        ++allocCount;
        entry->generation = generation;
        entry->allocNumber = allocCount;
        entry->container = container != nullptr ? container : "";
        entry->caller = caller != nullptr ? caller : "";
        entry->line = line;
        entry->address = address;
    }
    entry->uniqueId = gs_uniqueId++;
    entry->refCounterPtr = refCounterPtr;
    entry->size = size;
    return entry;
}

void LeakLogger::pyAlloc(const void* address, int size)
{
    Guard guard;
    if (pythonLogEnabled) {
        // The block is recorded with empty names, then the running script frame fills them in.
        // When alloc records nothing it returns null, which the second call accepts.
        setPythonTracebackInEntry(alloc("", "", 0, address, size, nullptr));
    }
}

// Replaces the entry's container, caller and line with those of the script frame making the call.
// If the reader reports no running script, the entry keeps what it had.
void LeakLogger::setPythonTracebackInEntry(LogEntry* entry)
{
    Guard guard;
    if (entry == nullptr || !recording() || !pythonLogEnabled || frameReader == nullptr) {
        return;
    }
    // Reading the frame can allocate, and those allocations must not be recorded.
    Internal internal;
    std::string container;
    std::string caller;
    int line = 0;
    if (frameReader(container, caller, line)) {
        entry->container = container;
        entry->caller = caller;
        entry->line = line;
    }
}

void LeakLogger::setPythonObjectTraceback(const void* address)
{
    Guard guard;
    if (recording()) {
        setPythonTracebackInEntry(getEntryFromHashMap(address));
    }
}

void LeakLogger::setPythonObjectType(const void* address, const char* typeName, const void*)
{
    Guard guard;
    if (!recording() || !pythonLogEnabled || typeName == nullptr) {
        return;
    }
    Internal internal;
    LogEntry* entry = getEntryFromHashMap(address);
    if (entry != nullptr) {
        entry->type = typeName;
        // The set collects the type names the report will list. dealloc does not take names out
        // again, so it can hold types with no live block.
        typeNames.insert(entry->type);
    }
}

void LeakLogger::setPythonReferenceCounterPtr(const void* address, const ssize_t* refCount)
{
    Guard guard;
    if (!recording()) {
        return;
    }
    LogEntry* entry = getEntryFromHashMap(address);
    if (entry != nullptr) {
        // Only the pointer is kept, and the count is read through it when statistics or a report
        // are made. It must stay readable until the block is deallocated or the pointer is
        // replaced.
        entry->refCounterPtr = refCount;
    }
}

void LeakLogger::setAllocContainerName(const void* address, const char* name)
{
    Guard guard;
    LogEntry* entry = recording() ? getEntryFromHashMap(address) : nullptr;
    if (entry != nullptr) {
        entry->container = name != nullptr ? name : "";
    }
}

void LeakLogger::setAllocCallerName(const void* address, const char* name)
{
    Guard guard;
    LogEntry* entry = recording() ? getEntryFromHashMap(address) : nullptr;
    if (entry != nullptr) {
        entry->caller = name != nullptr ? name : "";
    }
}

void LeakLogger::setAllocLineNum(const void* address, int line)
{
    Guard guard;
    LogEntry* entry = recording() ? getEntryFromHashMap(address) : nullptr;
    if (entry != nullptr) {
        entry->line = line;
    }
}

// Scans the whole list for entries whose type equals the name exactly. The outputs are zeroed
// first, so an unknown type yields three zeros. An entry without a reference-count pointer adds to
// instances and bytes but not to references.
void LeakLogger::getTypeStats(const std::string& name, int& instances, int& bytes, int& references)
{
    Guard guard;
    instances = 0;
    bytes = 0;
    references = 0;
    for (const LogEntry* entry : loggedEntriesStructurePointers) {
        if (entry->type == name) {
            ++instances;
            bytes += entry->size;
            if (entry->refCounterPtr != nullptr) {
                references += static_cast<int>(*entry->refCounterPtr);
            }
        }
    }
}

// Forgets the block whether recording is on or not: a freed block must never
// stay listed, nor have its reference count read later.
bool LeakLogger::dealloc(const void* address)
{
    Guard guard;
    if (address == nullptr) {
        return false;
    }
    LogEntry* entry = getEntryFromHashMap(address);
    if (entry == nullptr) {
        return false;
    }
    // Removal takes constant time by moving the last entry into the gap. With the list A, B, C,
    // freeing A puts C at position 0, sets its index to 0 and leaves C, B. When the entry is
    // itself the last one, it is merely assigned to its own place and then popped.
    int i = entry->indexInVectorList;
    int length = static_cast<int>(loggedEntriesStructurePointers.size());
    if (i < 0 || i >= length) {
        TN_LOG_ERROR("ptrAddress=%p entry=%p entry->indexInVectorList=%d loggedEntriesStructurePointers.size()=%d\n",
                     address, static_cast<void*>(entry), i, length);
        return true;
    }
    if (loggedEntriesStructurePointers[i] != entry) {
        TN_LOG_ERROR("listEntry != entry");
        return true;
    }
    LogEntry* last = loggedEntriesStructurePointers.back();
    loggedEntriesStructurePointers[i] = last;
    last->indexInVectorList = i;
    loggedEntriesStructurePointers.pop_back();
    removeEntryFromHashMap(address);
    delete entry;
    if (getEntryFromHashMap(address) != nullptr) {
        TN_LOG_ERROR("PTR %p HAS NOT BEEN REMOVED FROM HASHMAP", address);
    }
    --allocatedObjectsNum;
    return true;
}

std::string LeakLogger::reportFileName(const char* name, const char* stamp)
{
    char base[512];
    // A given name is used as it is, so a report of that name is overwritten. Only stamped names
    // are tested against existing files: for a stamp S the candidates are LeaksLog-S.log,
    // LeaksLog-S-1.log, LeaksLog-S-2.log and so on.
    if (name != nullptr) {
        std::snprintf(base, sizeof(base), "%s.log", name);
        return base;
    }
    std::snprintf(base, sizeof(base), "LeaksLog-%s", stamp);
    std::string file = std::string(base) + ".log";
    for (int n = 1; ::access(file.c_str(), F_OK) == 0; ++n) {
        file = std::string(base) + "-" + std::to_string(n) + ".log";
    }
    return file;
}

void LeakLogger::printLeaks(const char* name)
{
    Guard guard;
    // A report asked for while the tracker is already busy, for example from a hook reached during
    // its own work, is dropped and does not advance the generation.
    if (gs_bCalledFromLeakLoggerInternalFunction) {
        return;
    }
    Internal internal;
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);

    std::FILE* file = std::fopen(reportFileName(name, stamp).c_str(), "w");
    if (file != nullptr) {
        std::fputs("GenerationID\tContainer\tCaller\tLine\tType\tSize\tRemaining References\tCallStack\n", file);
        // A copy is sorted because indexInVectorList refers to positions in the original; sorting
        // that one would break the lookup in dealloc.
        std::vector<LogEntry*> sorted = loggedEntriesStructurePointers;
        std::sort(sorted.begin(), sorted.end(), reportOrder);
        int count = 0;
        int total = 0;
        for (const LogEntry* entry : sorted) {
            ++count;
            total += entry->size;
            std::fprintf(file, "%d\t'%s'\t'%s'\t%d\t'%s'\t%d\t", entry->generation, entry->container.c_str(),
                         entry->caller.c_str(), entry->line, entry->type.c_str(), entry->size);
            // Stars mark blocks that outlived an earlier report. A block recorded in generation 0
            // is unmarked in the first report and starred in the second, when generation is 1.
            if (entry->generation != generation) {
                std::fputs("***", file);
            }
            std::fprintf(file, "%zd\t\n", entry->refCounterPtr != nullptr ? *entry->refCounterPtr : 0);
        }
        std::fprintf(file, "%s\n############## LEAKS STATISTICS\n%s\n", kHashes, kHashes);
        std::fprintf(file, "Number of non-freed allocs         : %d\n", count);
        std::fprintf(file, "Size of non-freed allocs           : %d bytes\n\n", total);
        std::fprintf(file, "Number of non-freed unknown allocs : %d\n", 0);
        std::fprintf(file, "Size of non-freed unknown allocs   : %d bytes\n\n", 0);
        std::fprintf(file, "Total Number of non-freed allocs   : %d\n", count);
        std::fprintf(file, "Total Size of non-freed allocs     : %d bytes\n\n", total);
        std::fputs("Allocated Types Remaining in Memory :\n", file);
        for (const std::string& type : typeNames) {
            int instances = 0;
            int bytes = 0;
            int references = 0;
            getTypeStats(type, instances, bytes, references);
            // Names whose blocks have all been freed are still in the set and are left out here.
            if (instances <= 0) {
                continue;
            }
            if (references > 0) {
                std::fprintf(file, "   - %s : %d instances totaling %d bytes (%d total references to these objects)\n",
                             type.c_str(), instances, bytes, references);
            } else {
                std::fprintf(file, "   - %s : %d instances totaling %d bytes\n", type.c_str(), instances, bytes);
            }
        }
        std::fprintf(file, "%s\n", kHashes);
        std::fclose(file);
    }
    // The section ends even if the file could not be opened.
    ++generation;
}

void LeakLogger::reset()
{
    Guard guard;
    // Nothing is cleared while the tracker is busy, since that would delete entries a running
    // operation is still using.
    if (!gs_bCalledFromLeakLoggerInternalFunction) {
        clearEntries();
    }
}

// Takes no lock itself: reset() holds it, and the destructor must do without. The list and the map
// hold the same pointers, so entries are deleted through the list alone.
void LeakLogger::clearEntries()
{
    for (LogEntry* entry : loggedEntriesStructurePointers) {
        delete entry;
    }
    loggedEntriesStructurePointers.clear();
    typeNames.clear();
    entries.clear();
}

void LeakLogger::clearReferenceCounterPtrs()
{
    Guard guard;
    for (LogEntry* entry : loggedEntriesStructurePointers) {
        entry->refCounterPtr = nullptr;
    }
}

void LeakLogger::annotate(const void* address, const char* typeName, const ssize_t* refCount)
{
    Guard guard;
    if (gs_bCalledFromLeakLoggerInternalFunction) {
        return;
    }
    LogEntry* entry = getEntryFromHashMap(address);
    if (entry != nullptr) {
        // typeName must not be null here, as it is assigned straight to a string;
        // setPythonObjectType tests for that itself.
        entry->type = typeName;
        typeNames.insert(entry->type);
        entry->refCounterPtr = refCount;
    }
}

// Returns a copy, so the caller can walk it after the lock is released and call back into the
// tracker meanwhile. The order is that of the hash map and means nothing.
std::vector<std::pair<const void*, int>> LeakLogger::getBlocks()
{
    Guard guard;
    std::vector<std::pair<const void*, int>> blocks;
    blocks.reserve(entries.size());
    for (const auto& [address, entry] : entries) {
        blocks.emplace_back(entry->address, entry->size);
    }
    return blocks;
}

LeakLogger::LogEntry* LeakLogger::getEntryFromHashMap(const void* address)
{
    auto found = entries.find(key(address));
    return found != entries.end() ? found->second : nullptr;
}

void LeakLogger::addEntryIntoHashMap(const void* address, LogEntry* entry)
{
    // An address already present keeps its old entry, since emplace does not replace; the clash is
    // only logged.
    if (!entries.emplace(key(address), entry).second) {
        TN_LOG_ERROR("Entry at address %p already tracked!", address);
    }
}

void LeakLogger::removeEntryFromHashMap(const void* address) { entries.erase(key(address)); }
