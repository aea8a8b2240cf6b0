// Helpers shared by the game run's files.
#pragma once

#include <Python.h>

namespace vantor {

// Calls a method with no argument or one, drops the result; false with the
// error set.
bool callMethod(PyObject* object, const char* name, PyObject* arg = nullptr);

// Calls `function` with no positional arguments and the given keywords;
// a new reference or null.
PyObject* callWithKeywords(PyObject* function, PyObject* keywords);

// The module function of "vantor" called with the given arguments (may be
// null); a new reference or null.
PyObject* callVantorFunction(const char* name, PyObject* args);

// Music master volume times the sound master coefficient.
float loopMusicVolume();

}  // namespace vantor
