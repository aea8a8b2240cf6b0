// Native record of the script type vantor.Color.
#pragma once

#include <Python.h>

#include "lib/graphics/GraphicsModule.h"

namespace vantor {

// Four bytes in the kit's RGBA order.
struct Color {
    PyObject_HEAD
    unsigned char r;
    unsigned char g;
    unsigned char b;
    unsigned char a;
};

// True for a vantor.Color or an object of a type derived from it.
inline bool isColor(PyObject* object)
{
    return PyObject_TypeCheck(object, &vantor_color_type) != 0;
}

}  // namespace vantor
