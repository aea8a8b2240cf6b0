// Allocation tracker: records objects while they are alive and writes a
// report of those still alive when a section ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class LeakLogger {
public:
    struct LogEntry {
        std::string container;
        std::string caller;
        int line = 0;
        const void* address = nullptr;
        int uniqueId = 0;
        std::string type;
        int size = 0;
        int indexInVectorList = 0;
        const ssize_t* refCounterPtr = nullptr;
        int allocNumber = 0;
        int generation = 0;
    };

    // Reads the script frame that is making an allocation: file, function
    // and line. False when no script runs. Installed by the interpreter side.
    using FrameReader = bool (*)(std::string& container, std::string& caller, int& line);

    LeakLogger();
    ~LeakLogger();

    static void enable(bool on);
    static bool isEnabled();
    static bool isReady();

    void enablePythonLog(bool on);
    bool isPythonLogEnabled();
    int getAllocCount();
    int getAllocatedObjectsNum();
    void setBreakAllocNum(int n);

    LogEntry* alloc(const char* container, const char* caller, int line, const void* address, int size,
                    const ssize_t* refCounterPtr);
    void pyAlloc(const void* address, int size);
    void setPythonTracebackInEntry(LogEntry* entry);
    void setPythonObjectTraceback(const void* address);
    void setPythonObjectType(const void* address, const char* typeName, const void* object);
    void setPythonReferenceCounterPtr(const void* address, const ssize_t* refCount);
    void setAllocContainerName(const void* address, const char* name);
    void setAllocCallerName(const void* address, const char* name);
    void setAllocLineNum(const void* address, int line);
    void getTypeStats(const std::string& name, int& instances, int& bytes, int& references);
    bool dealloc(const void* address);
    void printLeaks(const char* name);
    void reset();

    // Forgets every reference-count pointer: a report reads only those that
    // were set again since, from blocks known to be alive.
    void clearReferenceCounterPtrs();
    // Sets the type and reference-count field of a tracked block whatever the
    // switches say (the report's typing pass runs after recording stopped).
    void annotate(const void* address, const char* typeName, const ssize_t* refCount);
    // The blocks recorded and not freed: address and size.
    std::vector<std::pair<const void*, int>> getBlocks();
    void setFrameReader(FrameReader reader) { frameReader = reader; }

    LogEntry* getEntryFromHashMap(const void* address);
    void addEntryIntoHashMap(const void* address, LogEntry* entry);
    void removeEntryFromHashMap(const void* address);

    // The report's file name for a time stamp, with "-1", "-2" ... when a
    // file of that name exists already.
    static std::string reportFileName(const char* name, const char* stamp);

private:
    void clearEntries();

    LeakLogger(const LeakLogger&) = delete;
    LeakLogger& operator=(const LeakLogger&) = delete;

    std::unordered_map<std::uintptr_t, LogEntry*> entries;
    std::vector<LogEntry*> loggedEntriesStructurePointers;
    std::set<std::string> typeNames;
    int generation;
    int allocCount;
    int breakAllocNum;
    int allocatedObjectsNum;
    bool pythonLogEnabled;
    FrameReader frameReader;
};

extern LeakLogger gs_TheLeakLogger;
extern bool gs_bLeakLoggerEnabled;
extern bool gs_bLeakLoggerReady;
extern bool gs_bCalledFromLeakLoggerInternalFunction;
