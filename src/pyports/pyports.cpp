/*
 * Adds two built-in modules to the interpreter, then runs an embedded Python text over them
 * together with a third module of native helpers made here. The helpers answer from the console's
 * side: working directory, folder listing, path resolution and a thread starter.
 * registerPythonPorts has to come first, since installPythonPorts imports the two modules by name.
 * A new thread passes from startNewThread, which records the caller's folder, to runInFolder,
 * which enters it before calling the function. Failed console calls give negative codes, which
 * consoleError turns into an OSError.
 */
#include <Python.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lib/PythonHost.h"
#include "lib/python/Binding.h"
#include "psp_host.h"
#include "psp/PspTarnelLog.h"
#include "pyports/pyports.h"
#include "psp_ports_text.h"
#include "sce_io.h"

PyMODINIT_FUNC PyInit_psp_posix(void);
PyMODINIT_FUNC PyInit_psp_math(void);

namespace vantor {

namespace {

PyObject* consoleError(int code, const char* path)
{
    // The exception is built from errno, so it has to be set first. The result is always null,
    // which lets callers return it directly.
    errno = pspHostErrno(code);
    return PyErr_SetFromErrnoWithFilename(PyExc_OSError, path);
}

// The calling thread's console working directory.
PyObject* consoleCwd(PyObject*, PyObject*)
{
    char buffer[1026];
    int n = pspHostGetCwd(buffer, sizeof buffer);
    if (n < 0)
        return consoleError(n, nullptr);
    return PyUnicode_DecodeFSDefaultAndSize(buffer, n);
}

// The names in a console folder, through the console's folder listing.
PyObject* consoleListdir(PyObject*, PyObject* args)
{
    PyObject* bytes = nullptr;
    // The converter hands over a new bytes object. Its text is copied so that the object can be
    // released at once and no Python memory is used while other threads run.
    if (!PyArg_ParseTuple(args, "O&:listdir", PyUnicode_FSConverter, &bytes))
        return nullptr;
    std::string path = PyBytes_AS_STRING(bytes);
    Py_DECREF(bytes);
    if (path.empty())
        path.push_back('.');
    // Made before the folder is opened, so a failure here leaves no handle to close.
    PyObject* names = PyList_New(0);
    if (names == nullptr)
        return nullptr;
    SceUID dir;
    VANTOR_BEGIN_ALLOW_THREADS
    dir = sceIoDopen(path.c_str());
    VANTOR_END_ALLOW_THREADS
    if (dir < 0) {
        Py_DECREF(names);
        return consoleError(dir, path.c_str());
    }
    int res;
    for (;;) {
        SceIoDirent entry;
        std::memset(&entry, 0, sizeof entry);
        VANTOR_BEGIN_ALLOW_THREADS
        res = sceIoDread(dir, &entry);
        VANTOR_END_ALLOW_THREADS
        if (res <= 0)
            break;
        // Left out as os.listdir leaves them out.
        if (std::strcmp(entry.d_name, ".") == 0 || std::strcmp(entry.d_name, "..") == 0)
            continue;
        PyObject* name = PyUnicode_DecodeFSDefault(entry.d_name);
        // The list takes a reference of its own, so ours is dropped on both paths; after a failed
        // decode there is none to drop.
        if (name == nullptr || PyList_Append(names, name) != 0) {
            Py_XDECREF(name);
            sceIoDclose(dir);
            Py_DECREF(names);
            return nullptr;
        }
        Py_DECREF(name);
    }
    // The loop ends on 0 at the end of the folder or on a negative error. The handle is closed in
    // both cases, and an error discards the names gathered so far.
    sceIoDclose(dir);
    if (res < 0) {
        Py_DECREF(names);
        return consoleError(res, path.c_str());
    }
    return names;
}

// (device, host path) of a console path, confined to the device's folder.
PyObject* consoleResolve(PyObject*, PyObject* args)
{
    const char* path;
    if (!PyArg_ParseTuple(args, "s:resolve", &path))
        return nullptr;
    std::string full = path;
    auto colon = full.find(':');
    auto slash = full.find('/');
    // A colon names a device only when no slash comes before it: "ms0:/a" has one, while in
    // "dir/a:b" the slash at 3 precedes the colon at 5, so the path counts as relative.
    if (colon == std::string::npos || (slash != std::string::npos && slash < colon)) {
        char cwd[1026];
        int n = pspHostGetCwd(cwd, sizeof cwd);
        if (n < 0)
            return consoleError(n, path);
        full = std::string(cwd, static_cast<std::size_t>(n)) + full;
        // The prefix moved every index, so the end of the device name is searched again.
        colon = full.find(':');
    }
    char host[4096];
    int n = pspHostRealPath(full.c_str(), host, sizeof host);
    if (n < 0)
        return consoleError(n, path);
    std::string device = colon == std::string::npos ? std::string() : full.substr(0, colon);
    // "N" takes over both references, and a failed decode makes the whole call fail with its
    // error.
    return Py_BuildValue("(NN)", PyUnicode_DecodeFSDefault(device.c_str()), PyUnicode_DecodeFSDefaultAndSize(host, n));
}

// A started thread's function, run in the console folder its starter had;
// `boot` is (folder, function). The function's error is reported as the
// interpreter reports one of a thread's function.
PyObject* runInFolder(PyObject* boot, PyObject* args, PyObject* kwargs)
{
    scriptThreadRuns();
    // Borrowed from `boot`, which the function object running this keeps alive, so the pointer
    // holds while other threads run.
    const char* folder = PyBytes_AS_STRING(PyTuple_GET_ITEM(boot, 0));
    PyObject* function = PyTuple_GET_ITEM(boot, 1);
    if (*folder != '\0') {
        int res;
        VANTOR_BEGIN_ALLOW_THREADS
        res = sceIoChdir(folder);
        VANTOR_END_ALLOW_THREADS
        if (res < 0)
            TN_LOG_ERROR("sceIoChdir(\"%s\") failed! (err:0x%X)", folder, static_cast<unsigned>(res));
    }
    PyObject* result = PyObject_Call(function, args, kwargs);
    if (result == nullptr) {
        // SystemExit ends the thread silently. Any other error is reported here and None returned,
        // so the interpreter's thread code finds no error left to report again.
        if (PyErr_ExceptionMatches(PyExc_SystemExit))
            PyErr_Clear();
        else
            _PyErr_WriteUnraisableMsg("in thread started by", function);
    }
    Py_XDECREF(result);
    Py_RETURN_NONE;
}

PyMethodDef runInFolderDef = {"run_in_folder", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(runInFolder)),
                              METH_VARARGS | METH_KEYWORDS, nullptr};

// _thread.start_new_thread over the interpreter's own (`start`): the new
// thread starts in the calling thread's console folder.
PyObject* startNewThread(PyObject* start, PyObject* fargs)
{
    PyObject* function;
    PyObject* args;
    PyObject* kwargs = nullptr;
    if (!PyArg_UnpackTuple(fargs, "start_new_thread", 2, 3, &function, &args, &kwargs))
        return nullptr;
    // Checked here because `start` is given the wrapper, which is always callable, and so could
    // not notice a bad function.
    if (!PyCallable_Check(function)) {
        PyErr_SetString(PyExc_TypeError, "first arg must be callable");
        return nullptr;
    }
    // Read in the calling thread; once the new thread runs it is too late to ask for the starter's
    // folder.
    char folder[1026];
    int n = pspHostGetCwd(folder, sizeof folder);
    if (n < 0)
        return consoleError(n, nullptr);
    PyObject* boot = Py_BuildValue("(y#O)", folder, static_cast<Py_ssize_t>(n), function);
    // The function object keeps `boot` as its self, which arrives as runInFolder's first argument.
    PyObject* run = boot != nullptr ? PyCFunction_New(&runInFolderDef, boot) : nullptr;
    Py_XDECREF(boot);
    if (run == nullptr)
        return nullptr;
    // The game clock waits on the new thread from now on.
    pspHostScriptThreadStarting(1);
    PyObject* id = kwargs != nullptr ? PyObject_CallFunctionObjArgs(start, run, args, kwargs, nullptr)
                                     : PyObject_CallFunctionObjArgs(start, run, args, nullptr);
    // No thread came up, so the count is taken back. It is raised before the call because the new
    // thread may run before `start` returns.
    if (id == nullptr)
        pspHostScriptThreadStarting(-1);
    Py_DECREF(run);
    return id;
}

PyMethodDef startNewThreadDef = {
    "start_new_thread", startNewThread, METH_VARARGS,
    "start_new_thread(function, args[, kwargs])\n\nStarts a thread that calls function(*args, **kwargs) in the "
    "calling thread's console folder; returns its identifier."};

// The thread starter over `start`, the interpreter's own.
PyObject* consoleThreadStarter(PyObject*, PyObject* start)
{
    PyObject* module = PyUnicode_FromString("_thread");
    // `start` becomes the function's self, so startNewThread receives it as its first argument.
    PyObject* starter = module != nullptr ? PyCFunction_NewEx(&startNewThreadDef, start, module) : nullptr;
    Py_XDECREF(module);
    return starter;
}

PyMethodDef consoleMethods[] = {
    {"cwd", consoleCwd, METH_NOARGS, nullptr},
    {"listdir", consoleListdir, METH_VARARGS, nullptr},
    {"resolve", consoleResolve, METH_VARARGS, nullptr},
    {"thread_starter", consoleThreadStarter, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef consoleModule = {PyModuleDef_HEAD_INIT, "psp_console", nullptr, -1, consoleMethods,
                             nullptr, nullptr, nullptr, nullptr};

} // namespace

int registerPythonPorts()
{
    if (addBuiltinModule("psp_posix", PyInit_psp_posix) != 0)
        return -1;
    return addBuiltinModule("psp_math", PyInit_psp_math);
}

const PythonText& pythonPortsText()
{
    return kPspPortsText;
}

int installPythonPorts()
{
    // Each step runs only if the one before it worked, so the single test of `done` below covers
    // every failure.
    PyObject* posix = PyImport_ImportModule("psp_posix");
    PyObject* math = posix != nullptr ? PyImport_ImportModule("psp_math") : nullptr;
    PyObject* console = math != nullptr ? PyModule_Create(&consoleModule) : nullptr;
    PyObject* globals = console != nullptr ? PyDict_New() : nullptr;
    PyObject* name = PyUnicode_FromString("psp_ports");
    PyObject* done = nullptr;
    if (globals != nullptr && name != nullptr &&
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) == 0 &&
        PyDict_SetItemString(globals, "__name__", name) == 0 &&
        PyDict_SetItemString(globals, "_p", posix) == 0 && PyDict_SetItemString(globals, "_m", math) == 0 &&
        PyDict_SetItemString(globals, "_cc", console) == 0) {
        PyObject* code = pythonTextCode(kPspPortsText);
        if (code != nullptr) {
            // One dictionary serves as globals and locals, so the text's top-level names are
            // visible inside its functions. Those functions keep it alive after it is released
            // here.
            done = PyEval_EvalCode(code, globals, globals);
            Py_DECREF(code);
        }
    }
    int result = 0;
    if (done == nullptr) {
        TN_LOG_ERROR("Could not install the posix and math ports");
        PyErr_Print();
        result = -1;
    }
    Py_XDECREF(done);
    Py_XDECREF(name);
    Py_XDECREF(globals);
    Py_XDECREF(console);
    Py_XDECREF(math);
    Py_XDECREF(posix);
    return result;
}

} // namespace vantor
