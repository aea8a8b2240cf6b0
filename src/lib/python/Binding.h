// Helpers every script binding shares.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstring>

namespace vantor {

// A keyword function (self, args, kwds) as a method table's function.
template <typename Function>
PyCFunction KW(Function function)
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(function));
}

struct IntConstant {
    const char* name;
    long value;
};

// Adds the table's integer constants to the module, in order; 0, or -1 with
// the error set.
template <std::size_t N>
int addInts(PyObject* module, const IntConstant (&table)[N])
{
    for (const IntConstant& c : table) {
        if (PyModule_AddIntConstant(module, c.name, c.value) < 0) {
            return -1;
        }
    }
    return 0;
}

// After a failed parse of arguments: an int beyond the C range fails as an
// argument of the wrong type does, with a TypeError naming the function, not
// the interpreter's OverflowError. `function` is its name or an argument
// format ending in ":name". Returns nullptr.
inline PyObject* intRangeError(const char* function)
{
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
        const char* colon = std::strchr(function, ':');
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s() argument out of range: an integer of the C range is expected",
                     colon != nullptr ? colon + 1 : function);
    }
    return nullptr;
}

}  // namespace vantor
