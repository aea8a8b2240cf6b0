// One part of the module "vantor": its functions and its constants.
#pragma once

#include <Python.h>

namespace vantor {

struct ModulePart {
    PyMethodDef* functions;
    int (*addConstants)(PyObject* module);
};

}  // namespace vantor
