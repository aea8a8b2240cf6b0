// Flat interface of the allocation tracker, for the interpreter side.
#pragma once

#include <sys/types.h>

extern "C" {
// Any non-zero value switches recording on. Blocks allocated while it is off are not listed
// afterwards.
void LeakLogger_Enable(int on);
int LeakLogger_IsEnabled();
void LeakLogger_EnablePythonLog(int on);
int LeakLogger_IsPythonLogEnabled();
void LeakLogger_Alloc(const char* container, const char* caller, int line, const void* address, int size);
void LeakLogger_PyAlloc(const void* address, int size);
void LeakLogger_SetBreakAllocNum(int n);
void LeakLogger_SetPythonObjectType(const void* address, const char* typeName, const void* object);
void LeakLogger_SetPythonObjectTraceback(const void* address);
// The pointer is kept, not the count behind it, so it must stay readable until the block is
// deallocated or another pointer is set.
void LeakLogger_SetPythonReferenceCounterPtr(const void* address, const ssize_t* refCount);
void LeakLogger_Dealloc(const void* address);
void LeakLogger_PrintLeaks();
void LeakLogger_Reset();
}
