#include "lib/PythonHost.h"
#include "lib/PythonModuleManager.h"
#include "lib/cache/Cache.h"
#include "psp/PspTarnelLog.h"
#include "psp/VantorParams.h"

#include <cstdio>

namespace vantor {

namespace {

// Writes the pending error's traceback straight to standard error when the
// log does not go there, leaving the error pending.
void showErrorWhenLogIsQuiet()
{
    if (tn::PspTarnelLog::getInstance().reachesStandardError()) {
        return;
    }
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyObject* module = PyImport_ImportModule("traceback");
    PyObject* lines = module != nullptr ? PyObject_CallMethod(module, "format_exception", "OOO", type,
                                                               value != nullptr ? value : Py_None,
                                                               traceback != nullptr ? traceback : Py_None)
                                        : nullptr;
    PyObject* empty = PyUnicode_FromString("");
    PyObject* text = lines != nullptr && empty != nullptr ? PyUnicode_Join(empty, lines) : nullptr;
    const char* utf8 = text != nullptr ? PyUnicode_AsUTF8(text) : nullptr;
    if (utf8 != nullptr) {
        std::fputs(utf8, stderr);
    }
    PyErr_Clear();
    Py_XDECREF(text);
    Py_XDECREF(empty);
    Py_XDECREF(lines);
    Py_XDECREF(module);
    PyErr_Restore(type, value, traceback);
}

// Prints and clears the pending error. A SystemExit is not printed (which
// would end the process): it sets status and makes this return true. An
// error that ends the game also reaches standard error when the log is quiet.
bool printError(int& status, bool endsTheGame = false)
{
    if (!PyErr_Occurred()) {
        return false;
    }
    if (takeSystemExit(status)) {
        return true;
    }
    if (endsTheGame) {
        showErrorWhenLogIsQuiet();
    }
    PyErr_Print();
    return false;
}

int setScriptArguments(const VantorParams& local)
{
    PyObject* list = PyList_New(local.argc);
    if (list == nullptr) {
        return -1;
    }
    for (int i = 0; i < local.argc; ++i) {
        PyObject* arg = PyUnicode_DecodeFSDefault(local.argv[i]);
        if (arg == nullptr) {
            Py_DECREF(list);
            return -1;
        }
        PyList_SET_ITEM(list, i, arg);
    }
    int result = PySys_SetObject("argv", list);
    Py_DECREF(list);
    return result;
}

// The one line for a game that cannot start, after what the log said.
void cannotStart(const char* cause)
{
    std::fprintf(stderr, "vantor: cannot start the game: %s (in %s)\n", cause, scriptFolder().c_str());
}

}  // namespace

int vantor_main(int argc, char** argv)
{
    VantorParams local;
    parseArgs(argc, argv, local);

    int status = 0;
    if (setScriptArguments(local) < 0) {
        PyErr_Print();
    }

    TN_LOG(1, "Running init.py");
    PyObject* init = PyImport_ImportModule("init");
    Py_XDECREF(init);  // sys.modules keeps it
    if (printError(status)) {
        // sys.exit() in init: no further script runs.
        Cache::destroyInstance();
        return status;
    }

    PyObject* name = PyUnicode_FromString("startup");
    PyObject* startup = name != nullptr ? PyImport_Import(name) : nullptr;
    bool exited = printError(status, true);

    if (startup == nullptr && !exited) {
        cannotStart("startup.py did not import");
        status = 1;
    }
    if (startup != nullptr && !exited) {
        PyObject* mainFunction = PyDict_GetItemString(PyModule_GetDict(startup), "main");  // borrowed
        if (mainFunction == nullptr || !PyCallable_Check(mainFunction)) {
            cannotStart("startup.py has no callable main");
            status = 1;
        } else {
            PyObject* result = PyObject_CallObject(mainFunction, nullptr);
            if (result == nullptr) {
                if (!printError(status, true)) {
                    status = 1;
                }
            } else {
                if (PyLong_Check(result)) {
                    int overflow = 0;
                    long value = PyLong_AsLongAndOverflow(result, &overflow);
                    if (overflow != 0 || (value == -1 && PyErr_Occurred())) {
                        PyErr_Clear();
                        status = 0;
                    } else {
                        status = static_cast<int>(value);
                    }
                }
                Py_DECREF(result);
            }
        }
    }
    Py_XDECREF(startup);
    Py_XDECREF(name);

    Cache::destroyInstance();
    return status;
}

}  // namespace vantor
