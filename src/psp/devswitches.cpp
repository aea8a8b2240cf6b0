/*
 * Gathers developer aids: flags read from the console's switches, heap statistics, a memory log,
 * and helpers for open files and formatted debug output. The heap usage figures come from
 * heapInfo(), which takes a fresh snapshot on each call, and two functions on plain numbers turn
 * them into percentages. initMemoryLog() empties the log file and logMemory() appends to it while
 * the log is enabled, both under one mutex.
 */
#include "psp/devswitches.h"

#include <malloc.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <atomic>

#include "psp/PspTarnelLog.h"
#include "sce_io.h"
#include "sce_kernel.h"

// Size in KiB of the C library's heap on the console.
extern "C" {
// C linkage keeps the name as the C library looks it up. 19130 KiB are 19,589,120 bytes, the total
// that the usage percentages are measured against.
int sce_newlib_heap_kb_size = 19130;
}

namespace vantor {

namespace {

std::atomic<bool> memoryLogEnabled{false};
std::mutex memoryLogMutex;
std::mutex debugPrintfMutex;

const char* const kMemoryLogFile = "host0:memlog.txt";
const char* const kMemoryLogHeader = "-- vantor memory usage log --\n\n";
const int kFdListSize = 128;

unsigned int switches()
{
    return sceKernelGetGPI();
}

struct HeapInfo {
    int arena;
    int ordblks;
    int uordblks;
    int fordblks;
    int keepcost;
};

HeapInfo heapInfo()
{
    struct mallinfo2 info = mallinfo2();
    return HeapInfo{static_cast<int>(info.arena), static_cast<int>(info.ordblks), static_cast<int>(info.uordblks),
                    static_cast<int>(info.fordblks), static_cast<int>(info.keepcost)};
}

// Writes all of text to a file of the console's file system; false when it
// cannot be opened.
bool writeFile(const char* path, int flags, const char* text, size_t length)
{
    SceUID fd = sceIoOpen(path, flags, 0777);
    if (fd < 0) {
        TN_LOG_WARNING("cannot open %s (err = 0x%X)", path, static_cast<unsigned>(fd));
        return false;
    }
    sceIoWrite(fd, text, static_cast<SceSize>(length));
    sceIoClose(fd);
    return true;
}

}  // namespace

int getDisplayFPS()
{
    // Gives the masked bit itself, so "on" is 2 here, not 1; test for non-zero. The next two work
    // alike, with 4 and 8.
    return static_cast<int>(switches() & 0x02);
}

int getDisplayHeap()
{
    return static_cast<int>(switches() & 0x04);
}

int getUnlockAll()
{
    return static_cast<int>(switches() & 0x08);
}

int getExtendedLogging()
{
    // Both bits must be set: 0x20 or 0x01 alone gives 0.
    return (switches() & 0x21) == 0x21 ? 1 : 0;
}

int getHeapUsage()
{
    return heapInfo().uordblks;
}

int getProcessMemoryUsage()
{
    return getHeapUsage();
}

int getTotalHeapSize()
{
    return heapInfo().arena;
}

long long getConsoleHeapBytes()
{
    return 1024LL * sce_newlib_heap_kb_size;
}

int getHeapKeepCost()
{
    return heapInfo().keepcost;
}

int heapFragmentationPercent(int arena, int inUse)
{
    if (arena == 0) {
        return 0;
    }
    // Share of the arena not in use: 1000 bytes with 750 in use give 25. The product is taken in
    // float because as an int it would overflow above 21,474,836 free bytes.
    return static_cast<int>(static_cast<float>(arena - inUse) * 100.0f / static_cast<float>(arena));
}

int getHeapFragmentationPercent()
{
    HeapInfo info = heapInfo();
    return heapFragmentationPercent(info.arena, info.uordblks);
}

int heapUsagePercent(long long arena, int heapKb)
{
    long long total = static_cast<long long>(heapKb) * 1024;
    // Multiplied before dividing, in 64 bits: an arena of 5,000,000 bytes in 19130 KiB gives
    // 500,000,000 / 19,589,120, cut to 25. Freed blocks still in the arena count as used.
    return total != 0 ? static_cast<int>(arena * 100 / total) : 0;
}

void logHeapStats()
{
    HeapInfo info = heapInfo();
    TN_LOG(1, "usage: %d  total: % d  keepcost: %d  frag: %d", info.uordblks, info.arena, info.keepcost,
           heapFragmentationPercent(info.arena, info.uordblks));
}

void logBriefMemoryInfo()
{
    HeapInfo info = heapInfo();
    TN_LOG(1, "Heap usage: %d%% (%d KB / %d)", heapUsagePercent(info.arena, sce_newlib_heap_kb_size),
           info.arena / 1024, sce_newlib_heap_kb_size);
}

void initMemoryLog()
{
    std::lock_guard<std::mutex> guard(memoryLogMutex);
    // Truncates whether or not the log is enabled, so blocks from an earlier run do not stay.
    writeFile(kMemoryLogFile, SCE_O_WRONLY | SCE_O_CREAT | SCE_O_TRUNC, kMemoryLogHeader, std::strlen(kMemoryLogHeader));
}

void logMemory()
{
    if (!memoryLogEnabled) {
        return;
    }
    std::lock_guard<std::mutex> guard(memoryLogMutex);
    HeapInfo info = heapInfo();
    char block[4096];
    int length = std::snprintf(block, sizeof(block),
                               "-- Memory statistics --\nSCE memory:\n    sceKernelTotalFreeMemSize() = %d\n"
                               "    sceKernelMaxFreeMemSize() = %d\nlibc malloc stats:\n    heap usage: %d%%\n"
                               "    arena = %d\n    ordblks = %d\n    uordblks = %d\n    fordblks = %d\n"
                               "    keepcost = %d\n",
                               static_cast<int>(sceKernelTotalFreeMemSize()), static_cast<int>(sceKernelMaxFreeMemSize()),
                               heapUsagePercent(info.arena, sce_newlib_heap_kb_size), info.arena, info.ordblks,
                               info.uordblks, info.fordblks, info.keepcost);
    if (length < 0) {
        return;
    }
    // snprintf() returns the length it wanted, not what fitted: 5000 would become 4095 here,
    // leaving out the terminator.
    size_t size = static_cast<size_t>(length) < sizeof(block) ? static_cast<size_t>(length) : sizeof(block) - 1;

    SceUID tty = sceIoOpen("tty3:", SCE_O_RDWR, 0);
    sceIoWrite(tty, block, static_cast<SceSize>(size));
    sceIoClose(tty);

    writeFile(kMemoryLogFile, SCE_O_WRONLY | SCE_O_CREAT | SCE_O_APPEND, block, size);
}

void enableMemoryLog(bool enable)
{
    memoryLogEnabled = enable;
    TN_LOG(1, "memory log is %s", enable ? "enabled on tty3" : "disabled");
}

bool isMemoryLogEnabled()
{
    return memoryLogEnabled;
}

void debugPrintOpenFiles()
{
    SceUID* list = static_cast<SceUID*>(std::malloc(sizeof(SceUID) * kFdListSize));
    if (list == nullptr) {
        TN_LOG_WARNING("malloc() failed");
        return;
    }
    int total = 0;
    int returned = sceIoGetFdList(list, kFdListSize, &total);
    TN_LOG(1, "<--> %d open file descriptors. List of SceUID:", total);
    // The total may exceed the 128 that fit, so the count printed can be higher than the number of
    // ids listed. A negative result lists nothing.
    for (int i = 0; i < returned && i < kFdListSize; ++i) {
        TN_LOG(1, "%d", list[i]);
    }
    TN_LOG(1, "<-->");
    std::free(list);
}

void debugCloseAllOpenFiles()
{
    SceUID* list = static_cast<SceUID*>(std::malloc(sizeof(SceUID) * kFdListSize));
    if (list == nullptr) {
        TN_LOG_WARNING("malloc() failed");
        return;
    }
    int total = 0;
    int returned = sceIoGetFdList(list, kFdListSize, &total);
    TN_LOG(1, "<--> %d open file descriptors.", total);
    SceUID standard[] = {sceKernelStdin(), sceKernelStdout(), sceKernelStderr()};
    for (int i = 0; i < returned && i < kFdListSize; ++i) {
        SceUID fd = list[i];
        // The standard streams stay open: the log and the scripts' output use them.
        if (fd == standard[0] || fd == standard[1] || fd == standard[2]) {
            continue;
        }
        // Closes descriptors whoever opened them, so code still holding one must open its file
        // again.
        if (sceIoClose(fd) < 0) {
            TN_LOG(1, "Failed to close fd=%d", fd);
        } else {
            TN_LOG(1, "Closed fd=%d", fd);
        }
    }
    TN_LOG(1, "<-->");
    std::free(list);
}

void debugPrintf(const char* format, ...)
{
    // Static to keep 4 KiB off the caller's stack, hence shared between threads and guarded by the
    // mutex.
    static char buffer[4096];
    static const int bufferSize = 4096;
    std::lock_guard<std::mutex> guard(debugPrintfMutex);
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, bufferSize - 1, format, args);
    va_end(args);
    if (length < 0) {
        return;
    }
    // Two bytes are kept for the newline and the terminator: a 5000-character text is cut to 4094,
    // the newline goes to index 4094 and the terminator to 4095.
    if (length > bufferSize - 2) {
        length = bufferSize - 2;
    }
    buffer[length] = '\n';
    buffer[length + 1] = '\0';
    // Printed through "%s" so that a percent sign in the finished text is not taken as a format.
    sceKernelPrintf("%s", buffer);
}

}  // namespace vantor
