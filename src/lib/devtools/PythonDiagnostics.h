// The interpreter's side of the allocation tracker and its allocator
// statistics.
#pragma once

extern "C" {
// From now on every object block the interpreter allocates is recorded with
// the script file, function and line that made it.
void PyExt_EnableLeakLogger();
void PyExt_SetLeakLoggerBreakAllocNum(int n);
// Types the live blocks, writes the tracker's report, stops recording.
void PyExt_DisableLeakLoggerAndPrint();
// Collects, then prints the allocator's totals and appends the change since
// the previous report to "evolution.txt".
void PyExt_PrintArenaStats();
}
