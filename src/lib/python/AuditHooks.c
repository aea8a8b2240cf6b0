/* The interpreter's audit hooks, from its own runtime layout. */
#define Py_BUILD_CORE 1
#include <Python.h>
#include <internal/pycore_interp.h>
#include <internal/pycore_runtime.h>

#if PY_VERSION_HEX < 0x030B0000 || PY_VERSION_HEX >= 0x030C0000
#error "the hooks' place follows the 3.11 runtime layout"
#endif

#include "lib/python/AuditHooks.h"

/* C hooks hang off the whole runtime, those of sys.addaudithook off this interpreter, so both
   places are looked at. An empty list counts as none, a non-list object as set. */
int vantorAuditHooksSet(void)
{
    PyObject* hooks = PyInterpreterState_Get()->audit_hooks;
    return _PyRuntime.audit_hook_head != NULL || (hooks != NULL && PyList_Check(hooks) && PyList_GET_SIZE(hooks) > 0) ||
           (hooks != NULL && !PyList_Check(hooks));
}
