// The script module "vantor.p2pnetwork": ad-hoc play for the scripts.
#pragma once

#include <Python.h>

namespace vantor {

// New reference to the module, or null (logged) on failure.
PyObject* initp2pnetwork();

}  // namespace vantor
