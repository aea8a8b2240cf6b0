// The script module "vantor.collider", an attribute of the module vantor.
#pragma once

#include <Python.h>

namespace vantor {

// A new reference to the module, or null with the error set.
PyObject* initcollider();

}  // namespace vantor
