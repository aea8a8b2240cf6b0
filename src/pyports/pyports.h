// The interpreter's posix and math ports.
#pragma once

#include "lib/python/PythonText.h"

namespace vantor {

// Adds the built-in modules "psp_posix" and "psp_math" (before the
// interpreter starts). Returns 0, or -1 when the interpreter already runs.
int registerPythonPorts();

// Installs the ports over the standard names: the file functions of os,
// builtins.open and io.open, sys.stdout and sys.stderr, the math functions,
// and the thread start of _thread (a new thread starts in its starter's
// console folder). Engine thread, interpreter running. Returns 0, or -1 with
// the error printed.
int installPythonPorts();

// The Python text that installPythonPorts runs (src/pyports/psp_ports.py).
const PythonText& pythonPortsText();

} // namespace vantor
