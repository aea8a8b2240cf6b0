/* Where the interpreter keeps its lock, from its own runtime layout. */
#define Py_BUILD_CORE 1
#include <Python.h>
#include <internal/pycore_runtime.h>

#if PY_VERSION_HEX < 0x030B0000 || PY_VERSION_HEX >= 0x030C0000
#error "the lock's place follows the 3.11 runtime layout"
#endif

#include "lib/python/InterpreterLock.h"

void vantorInterpreterLockBytes(const void** begin, const void** end)
{
    const struct _gil_runtime_state* gil = &_PyRuntime.ceval.gil;
    *begin = gil;
    *end = gil + 1;
}
