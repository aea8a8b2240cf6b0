/*
 * Lets scripts bracket a stretch of work with the allocation tracker and read the interpreter's
 * arena use. The begin call turns on the tracker and then its Python side; the end call collects
 * garbage, switches the tracker off, writes the leak report and follows it with the arena report.
 * The arena report can also be asked for alone, without a section.
 */
#include "lib/devtools/DevtoolsModule.h"

#include "LeakLogger.h"
#include "lib/devtools/PythonDiagnostics.h"
#include "lib/python/Binding.h"
#include "psp/PspTarnelLog.h"

namespace vantor {

namespace {

PyObject* vantor_beginLeakLoggerSection(PyObject*, PyObject*)
{
    LeakLogger::enable(true);
    PyExt_EnableLeakLogger();
    Py_RETURN_NONE;
}

// The file name is accepted and not used: reports are named by their time.
PyObject* vantor_endLeakLoggerSection(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"filename", nullptr};
    const char* filename = "";
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|s:endLeakLoggerSection", const_cast<char**>(keywords),
                                     &filename)) {
        return nullptr;
    }
    // Objects held only by reference cycles would otherwise be reported as still alive. A failed
    // collection is logged and the reports are still written.
    if (PyRun_SimpleString("import gc; gc.collect()") != 0) {
        TN_LOG_ERROR("gc.collect() failed");
    }
    LeakLogger::enable(false);
    PyExt_DisableLeakLoggerAndPrint();
    PyExt_PrintArenaStats();
    Py_RETURN_NONE;
}

PyObject* vantor_printPythonArenaStats(PyObject*, PyObject*)
{
    PyExt_PrintArenaStats();
    Py_RETURN_NONE;
}

PyMethodDef devtoolsFunctions[] = {
    {"beginLeakLoggerSection", vantor_beginLeakLoggerSection, METH_NOARGS,
     "Starts recording the objects scripts allocate."},
    {"endLeakLoggerSection", KW(vantor_endLeakLoggerSection), METH_VARARGS | METH_KEYWORDS,
     "Stops recording and writes the report of the objects still alive."},
    {"printPythonArenaStats", vantor_printPythonArenaStats, METH_NOARGS,
     "Prints the interpreter allocator's use per arena and its totals."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

const ModulePart kDevtoolsPart = {devtoolsFunctions, nullptr};

}  // namespace vantor
