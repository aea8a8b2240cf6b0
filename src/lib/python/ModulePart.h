// One subsystem's functions and constants of the module "vantor".
#pragma once

#include <Python.h>

namespace vantor {

struct ModulePart {
    PyMethodDef* functions;                 // closed by an all-null entry; may be null
    int (*addConstants)(PyObject* module);  // 0, or -1 with the error set; may be null
};

}  // namespace vantor
