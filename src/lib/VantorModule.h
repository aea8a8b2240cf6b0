// The script module "vantor": registration, module state and the engine
// functions that other parts of the engine call directly.
#pragma once

#include <Python.h>

#include <span>

#include "lib/python/ModulePart.h"

namespace vantor {

// A submodule, added as an attribute of "vantor" and under its own name to
// sys.modules; init returns a new reference or null with the error set.
struct SubmoduleEntry {
    const char* attribute;
    PyObject* (*init)();
};

// A type: readied, added under its script name, then its finish hook (may
// be null: 0, or -1 with the error set) adds what comes with it. An entry
// without a type object leaves the readying and adding to its hook.
struct TypeEntry {
    const char* name;
    PyTypeObject* type;
    int (*finish)(PyObject* module);
};

// What the module is made of, each in its fixed order: the function tables
// and constants of the subsystems (added after the module's own constants),
// the submodules and the types.
struct ModuleTables {
    std::span<const ModulePart* const> parts;
    std::span<const SubmoduleEntry> submodules;
    std::span<const TypeEntry> types;
};

// Adds "vantor", made of these tables (they outlive the interpreter), to
// the interpreter's built-in modules (before initPython).
int registerVantorModule(const ModuleTables& tables);
// Imports "vantor" on the engine thread once the interpreter runs; the
// module's registration happens there. 0, or -1 with the error printed.
int initvantor();
// The module's init function.
PyObject* PyInit_vantor();

// Module state.
extern bool isEverythingUnlocked;
extern bool isLivesInfinite;

// The render path, also used by the application's frame loop and the game
// (clear and flip are the rendering service's, RenderKit.h): 0 when done
// (also when the camera update could not begin), -1 with an exception set
// when the object's render raised or the camera is wrong.
int vantor_render_impl(PyObject* object, PyObject* camera);

void vantor_printMaximumStackUsageStatusImpl();
void vantor_printPythonFreeBlocksStatusImpl();

// True (a new reference) once the system asked the game to quit; the
// argument is not used.
PyObject* vantor_getRebootState(PyObject* unused, PyObject* unused2 = nullptr);

// The memory-stick manager's callback: calls the script's callable, if any.
// False ends the frame loop; an exception from the callable stays set.
bool vantor_memoryStickInsertionCallback(bool inserted);

// Template of the one-dimensional collision test: 0 when the spans overlap
// by more than margin, -1 otherwise; throws for a negative radius.
template <typename T>
int collisionTest(T x1, T x2, T r1, T r2, T margin);

}  // namespace vantor
