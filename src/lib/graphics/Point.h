// Native record of the script type vantor.Point.
#pragma once

#include <Python.h>

namespace vantor {

struct Point {
    PyObject_HEAD
    float x;
    float y;
};

}  // namespace vantor
