// Helpers every script binding shares.
#pragma once

#include <Python.h>

#include <cstddef>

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

}  // namespace vantor
