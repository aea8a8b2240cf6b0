// The interpreter's side of the allocation tracker, its allocator
// statistics and its free lists.
#pragma once

namespace vantor {

// Hands the interpreter's arenas out through a recorder the arena report
// reads; before the interpreter starts.
void installPythonArenaAllocator();

}  // namespace vantor

extern "C" {
// From now on every object block the interpreter allocates is recorded with
// the script file, function and line that made it.
void PyExt_EnableLeakLogger();
void PyExt_SetLeakLoggerBreakAllocNum(int n);
// Types the live blocks, writes the tracker's report, stops recording.
void PyExt_DisableLeakLoggerAndPrint();

// Bytes of the small blocks the interpreter's allocator has handed out.
int PyExt_GetPythonAllocatedSize();
// Collects, then prints the arena report of every arena.
void PyExt_PrintArenaStats();
// The arena report of one arena (by the interpreter's index), or of all
// with -1: per arena its use and its change since the first and the
// previous report, then the totals; appends the change since the previous
// report to "evolution.txt".
void PyExt_DebugMallocArenaFragmentationStats(int onlyArena);

// The free lists the interpreter keeps, to the standard error stream: the
// number of free objects and their bytes.
void PyListExt_PrintFreeLists();
void PyDictExt_PrintFreeLists();
void PyTuplesExt_PrintFreeLists();

// Floats: only the free count has a figure in this interpreter (its floats
// come from the small-object allocator, not from blocks of their own); the
// other fields are -1.
struct FloatFreeListInfo {
    int nbFloats;
    int nbFreeFloats;
    int nbBlocks;
    int nbBlocksTotallyFree;
    int blockSize;
};
void PyFloatExt_GetFreeLists(FloatFreeListInfo* info);
}
