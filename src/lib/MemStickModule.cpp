// The system's quit request and the scripts' memory-stick insertion callback.
#include <Python.h>

#include "lib/MemStickModule.h"
#include "lib/VantorModule.h"
#include "psp/CallbackHandler.h"

namespace vantor {

namespace {

// Holds a strong reference of its own, or null while no callback is set; it is never Py_None,
// since passing None clears it.
PyObject* memoryStickInsertionCallback = nullptr;

PyObject* vantor_setMemoryStickInsertionCallback(PyObject*, PyObject* arg)
{
    if (arg == Py_None) {
        Py_CLEAR(memoryStickInsertionCallback);
    } else if (PyCallable_Check(arg)) {
        // The new reference is taken and stored before the old one goes. Dropping the old one can
        // run Python code, which then finds a valid callback here, and setting the same callable
        // twice never frees it in between.
        Py_INCREF(arg);
        PyObject* old = memoryStickInsertionCallback;
        memoryStickInsertionCallback = arg;
        Py_XDECREF(old);
    } else {
        PyErr_SetString(PyExc_TypeError, "parameter must be callable");
        return nullptr;
    }
    Py_RETURN_NONE;
}

}  // namespace

PyObject* vantor_getRebootState(PyObject*, PyObject*)
{
    return PyBool_FromLong(CallbackHandler::getInstance()->needsReboot());
}

// Needs the interpreter's lock. False means a Python exception is set, for the caller to handle;
// having no callback counts as success, and what the callback returns is thrown away.
bool vantor_memoryStickInsertionCallback(bool inserted)
{
    if (memoryStickInsertionCallback == nullptr) {
        return true;
    }
    // The parentheses in the format make a one-element tuple, the form PyObject_Call takes its
    // arguments in.
    PyObject* args = Py_BuildValue("(O)", inserted ? Py_True : Py_False);
    if (args == nullptr) {
        PyErr_SetString(PyExc_MemoryError, "couldn't build tuple with bool !");
        return false;
    }
    PyObject* result = PyObject_Call(memoryStickInsertionCallback, args, nullptr);
    Py_DECREF(args);
    if (result == nullptr) {
        return false;
    }
    Py_DECREF(result);
    return true;
}

PyMethodDef vantorMemStickMethods[] = {
    {"getRebootState", vantor_getRebootState, METH_NOARGS, "True once the system has asked the game to quit."},
    {"setMemoryStickInsertionCallback", vantor_setMemoryStickInsertionCallback, METH_O,
     "Calls callable(inserted) when the memory stick comes or goes (None removes it)."},
    {nullptr, nullptr, 0, nullptr},
};

const ModulePart kMemStickPart = {vantorMemStickMethods, nullptr};

}  // namespace vantor
