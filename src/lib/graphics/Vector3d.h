// Native record of the script type vantor.Vector3d.
#pragma once

#include <Python.h>

namespace vantor {

struct Vector3d {
    PyObject_HEAD
    float x;
    float y;
    float z;
};

// The constructor itself (also called by native code on a fresh object):
// 0, or -1 with the error set.
int vector3d_init(PyObject* self, PyObject* args, PyObject* kwds);

}  // namespace vantor
