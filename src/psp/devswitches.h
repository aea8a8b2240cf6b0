#pragma once

// Development-kit switches, memory statistics, the memory log and a few
// developer tools.

extern "C" {
// Size in KB of the C library's heap on the console.
extern int sce_newlib_heap_kb_size;
}

namespace vantor {

int getDisplayFPS();
int getDisplayHeap();
int getUnlockAll();
int getExtendedLogging();

int getHeapUsage();
int getProcessMemoryUsage();
int getTotalHeapSize();
int getHeapKeepCost();
int getHeapFragmentationPercent();
// The share of arena not in use, in percent (0 for an empty arena).
int heapFragmentationPercent(int arena, int inUse);
void logHeapStats();
void logBriefMemoryInfo();
// Heap growth against the configured heap size, in percent.
int heapUsagePercent(long long arena, int heapKb);
// Bytes of the console's C heap: no single request a script makes can be
// larger (counts that would need more are refused before allocating).
long long getConsoleHeapBytes();

void initMemoryLog();
void logMemory();
void enableMemoryLog(bool enable);
bool isMemoryLogEnabled();

void debugPrintOpenFiles();
void debugCloseAllOpenFiles();
void debugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vantor
