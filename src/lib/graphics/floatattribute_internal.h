// Float attributes of the drawables' records: a field at an offset that
// takes only floats and cannot be deleted.
#pragma once

#include <Python.h>

#include <cstddef>

namespace vantor {

inline float& floatAt(PyObject* object, size_t offset)
{
    return *reinterpret_cast<float*>(reinterpret_cast<char*>(object) + offset);
}

// Stores a float value in the field: 0, or -1 with TypeError "Can't delete
// attribute <deleteName>." or, for a value that is not a float, `typeText`
// (a format filled with `name`, or the text itself when `name` is null).
inline int storeFloat(PyObject* object, size_t offset, PyObject* value, const char* deleteName,
                      const char* typeText, const char* name)
{
    if (value == nullptr) {
        PyErr_Format(PyExc_TypeError, "Can't delete attribute %s.", deleteName);
        return -1;
    }
    if (!PyFloat_Check(value)) {
        if (name != nullptr) {
            PyErr_Format(PyExc_TypeError, typeText, name);
        } else {
            PyErr_SetString(PyExc_TypeError, typeText);
        }
        return -1;
    }
    floatAt(object, offset) = static_cast<float>(PyFloat_AS_DOUBLE(value));
    return 0;
}

}  // namespace vantor
