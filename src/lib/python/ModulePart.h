// One subsystem's share of the module "vantor": its functions and constants.
#pragma once

#include <Python.h>

namespace vantor {

struct ModulePart {
    PyMethodDef* functions;                 // closed by an all-null entry; may be null
    int (*addConstants)(PyObject* module);  // may be null
};

}  // namespace vantor
