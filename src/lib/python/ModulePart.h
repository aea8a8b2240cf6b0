// One subsystem's share of the module "vantor": its functions (closed by an
// all-null entry) and the constants it adds.
#pragma once

#include <Python.h>

namespace vantor {

struct ModulePart {
    PyMethodDef* functions;
    int (*addConstants)(PyObject* module);
};

}  // namespace vantor
