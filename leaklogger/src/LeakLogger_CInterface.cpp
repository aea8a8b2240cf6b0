/*
 * Forwards C calls to the one global tracker, turning integer switches into bool and bool answers
 * into 1 or 0; locking and the test for whether recording is on are left to the tracker.
 */
#include "LeakLogger_CInterface.h"

#include "LeakLogger.h"

extern "C" {

void LeakLogger_Enable(int on) { LeakLogger::enable(on != 0); }
int LeakLogger_IsEnabled() { return LeakLogger::isEnabled() ? 1 : 0; }
void LeakLogger_EnablePythonLog(int on) { gs_TheLeakLogger.enablePythonLog(on != 0); }
int LeakLogger_IsPythonLogEnabled() { return gs_TheLeakLogger.isPythonLogEnabled() ? 1 : 0; }

void LeakLogger_Alloc(const char* container, const char* caller, int line, const void* address, int size)
{
    // No reference-count pointer is known yet; LeakLogger_SetPythonReferenceCounterPtr can add it
    // later by address.
    gs_TheLeakLogger.alloc(container, caller, line, address, size, nullptr);
}

void LeakLogger_PyAlloc(const void* address, int size) { gs_TheLeakLogger.pyAlloc(address, size); }
void LeakLogger_SetBreakAllocNum(int n) { gs_TheLeakLogger.setBreakAllocNum(n); }

void LeakLogger_SetPythonObjectType(const void* address, const char* typeName, const void* object)
{
    gs_TheLeakLogger.setPythonObjectType(address, typeName, object);
}

void LeakLogger_SetPythonObjectTraceback(const void* address) { gs_TheLeakLogger.setPythonObjectTraceback(address); }

void LeakLogger_SetPythonReferenceCounterPtr(const void* address, const ssize_t* refCount)
{
    gs_TheLeakLogger.setPythonReferenceCounterPtr(address, refCount);
}

// Whether the address was tracked is not passed on to the caller.
void LeakLogger_Dealloc(const void* address) { gs_TheLeakLogger.dealloc(address); }
// The null name selects a time-stamped file name that is not yet in use, so earlier reports are
// kept.
void LeakLogger_PrintLeaks() { gs_TheLeakLogger.printLeaks(nullptr); }
void LeakLogger_Reset() { gs_TheLeakLogger.reset(); }
}
