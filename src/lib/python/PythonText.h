// A Python text of the engine, compiled at build time by the interpreter the
// engine embeds (tools/pytext.cpp, the CMake function vantor_python_text).
#pragma once

#include <Python.h>

#include <cstddef>

namespace vantor {

struct PythonText {
    const char* name;           // the code's file name, "<name>"
    const char* source;         // the text
    const unsigned char* code;  // its code object, marshalled
    size_t codeSize;
    long magic;                 // the magic number of the interpreter that compiled it
};

// The text's code object: the one compiled at build time when the running
// interpreter has its magic number and reads it back, else the text compiled
// now (optimisation level 2, as at build time). A new reference, or null
// with the error set.
PyObject* pythonTextCode(const PythonText& text);

}  // namespace vantor
