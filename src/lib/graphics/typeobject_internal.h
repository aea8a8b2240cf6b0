// A zero-filled static type object with its name, size, doc and flags set;
// the caller fills in the slots.
#pragma once

#include <Python.h>

#include <cstring>

namespace vantor {

inline PyTypeObject makeTypeObject(const char* name, Py_ssize_t size, const char* doc, unsigned long flags)
{
    PyTypeObject type;
    std::memset(&type, 0, sizeof(type));
    type.ob_base.ob_base.ob_refcnt = 1;
    type.tp_name = name;
    type.tp_basicsize = size;
    type.tp_doc = doc;
    type.tp_flags = flags;
    return type;
}

}  // namespace vantor
