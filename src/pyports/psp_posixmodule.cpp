// The interpreter's posix port: file functions through the libc bridge,
// process functions as entries that fail.
#include <Python.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "lib/python/Binding.h"
#include "psp/LibcBridge.h"
#include "pyports/minimal_posix_support.h"

namespace {

// The module's own environment.
const char* const kEnviron[] = {"PYTHONOPTIMIZE=2", "PYTHONCASEOK=1", "PYTHONPATH=;"};

// Read when a stat result is built, so a change through stat_float_times affects later results
// only. It starts with integer times.
bool floatTimes = false;
// Filled in by the module's init function, before a script can reach the functions that build
// results from them.
PyTypeObject* statResultType = nullptr;
PyTypeObject* statvfsResultType = nullptr;
// The struct sequence type's own constructor, saved so that statResultNew can call it after taking
// its place.
newfunc structseqNew = nullptr;

// The order is a contract with newStatResult and statResultNew, which use bare indexes: 7 to 9 are
// the integer times and 10 to 12 the named ones. A null name ends the list, so the three at 7 to 9
// must be replaced before the type is created.
PyStructSequence_Field statResultFields[] = {
    {"st_mode", "protection bits"},
    {"st_ino", "inode"},
    {"st_dev", "device"},
    {"st_nlink", "number of hard links"},
    {"st_uid", "user ID of owner"},
    {"st_gid", "group ID of owner"},
    {"st_size", "total size, in bytes"},
    {nullptr, "integer time of last access"},
    {nullptr, "integer time of last modification"},
    {nullptr, "integer time of last change"},
    {"st_atime", "time of last access"},
    {"st_mtime", "time of last modification"},
    {"st_ctime", "time of last change"},
    {nullptr, nullptr},
};

// The 10 is the length seen when the result is used as a tuple. The last three fields lie beyond
// it and can be reached only by attribute.
PyStructSequence_Desc statResultDesc = {"posix.stat_result", nullptr, statResultFields, 10};

PyStructSequence_Field statvfsResultFields[] = {
    {"f_bsize", nullptr}, {"f_frsize", nullptr}, {"f_blocks", nullptr}, {"f_bfree", nullptr},
    {"f_bavail", nullptr}, {"f_files", nullptr}, {"f_ffree", nullptr}, {"f_favail", nullptr},
    {"f_flag", nullptr}, {"f_namemax", nullptr}, {nullptr, nullptr},
};

PyStructSequence_Desc statvfsResultDesc = {"posix.statvfs_result", nullptr, statvfsResultFields, 10};

// A path argument: the object as given and its file-system bytes.
struct Path {
    // The object is borrowed from the argument tuple and is kept for error messages; the bytes are
    // owned and released by the destructor.
    PyObject* object = nullptr;
    PyObject* bytes = nullptr;
    ~Path() { Py_XDECREF(bytes); }
    // Valid only after a successful conversion and while this Path lives.
    const char* c() const { return PyBytes_AS_STRING(bytes); }
};

// An "O&" converter for PyArg_ParseTuple. It returns plain 1 instead of passing on the value from
// PyUnicode_FSConverter, which would ask the parser for a cleanup call; when a later argument
// fails, the Path destructor frees the bytes.
int convertPath(PyObject* o, void* p)
{
    Path* path = static_cast<Path*>(p);
    if (PyUnicode_FSConverter(o, &path->bytes) == 0)
        return 0;
    path->object = o;
    return 1;
}

// Reads errno, so nothing that could change it should run between the failed call and this one.
// The result is null, ready to be returned as the raised exception.
PyObject* errorWithPath(const Path& path)
{
    return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.object);
}

PyObject* newStatResult(const struct stat& st)
{
    PyObject* v = PyStructSequence_New(statResultType);
    if (v == nullptr)
        return nullptr;
    // Each slot takes over the new reference. A failed creation leaves a null slot, which the
    // single error check at the end deals with.
    PyStructSequence_SET_ITEM(v, 0, PyLong_FromLong(static_cast<long>(st.st_mode)));
    PyStructSequence_SET_ITEM(v, 1, PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(st.st_ino)));
    PyStructSequence_SET_ITEM(v, 2, PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(st.st_dev)));
    PyStructSequence_SET_ITEM(v, 3, PyLong_FromLong(static_cast<long>(st.st_nlink)));
    PyStructSequence_SET_ITEM(v, 4, PyLong_FromLong(static_cast<long>(st.st_uid)));
    PyStructSequence_SET_ITEM(v, 5, PyLong_FromLong(static_cast<long>(st.st_gid)));
    PyStructSequence_SET_ITEM(v, 6, PyLong_FromLongLong(static_cast<long long>(st.st_size)));
    // Only whole seconds are used; the nanosecond part is dropped even when times are reported as
    // floats.
    const time_t times[3] = {st.st_atim.tv_sec, st.st_mtim.tv_sec, st.st_ctim.tv_sec};
    for (int i = 0; i < 3; ++i) {
        PyStructSequence_SET_ITEM(v, 7 + i, PyLong_FromLongLong(static_cast<long long>(times[i])));
        // Each time is stored twice: for 100 seconds, index 8 holds the integer 100, while
        // st_mtime is 100 or 100.0 depending on floatTimes.
        PyObject* named = floatTimes ? PyFloat_FromDouble(static_cast<double>(times[i]))
                                     : PyLong_FromLongLong(static_cast<long long>(times[i]));
        PyStructSequence_SET_ITEM(v, 10 + i, named);
    }
    // One check covers all thirteen values, and releasing the sequence copes with slots that are
    // still null.
    if (PyErr_Occurred()) {
        Py_DECREF(v);
        return nullptr;
    }
    return v;
}

// Creating a stat result from a sequence fills the missing named times.
PyObject* statResultNew(PyTypeObject* type, PyObject* args, PyObject* kwds)
{
    // The saved constructor accepts 10 to 13 items and sets the fields that were not given to
    // None.
    PyObject* result = structseqNew(type, args, kwds);
    if (result == nullptr)
        return nullptr;
    for (int i = 7; i < 10; ++i) {
        // Index 7 feeds 10, 8 feeds 11 and 9 feeds 12. A named time that was given is kept as it
        // is.
        if (PyStructSequence_GET_ITEM(result, i + 3) == Py_None) {
            PyObject* value = PyStructSequence_GET_ITEM(result, i);
            // The slot needs a reference of its own, and SET_ITEM does not release what it
            // overwrites, so the old None is released by hand.
            Py_INCREF(value);
            Py_DECREF(PyStructSequence_GET_ITEM(result, i + 3));
            PyStructSequence_SET_ITEM(result, i + 3, value);
        }
    }
    return result;
}

// One path argument and a call on it made without the interpreter lock;
// OSError with the path when the call fails.
PyObject* pathCall(PyObject* args, const char* format, int (*call)(const char*))
{
    // Must outlive the call and the error report: the call reads the bytes it owns without the
    // lock, and errorWithPath uses its object.
    Path path;
    if (!PyArg_ParseTuple(args, format, convertPath, &path))
        return nullptr;
    int res;
    VANTOR_BEGIN_ALLOW_THREADS
    res = call(path.c());
    VANTOR_END_ALLOW_THREADS
    if (res != 0)
        return errorWithPath(path);
    Py_RETURN_NONE;
}

PyObject* posix_chdir(PyObject*, PyObject* args)
{
    return pathCall(args, "O&:chdir", psp_chdir);
}

PyObject* posix_getcwd(PyObject*, PyObject*)
{
    char buffer[1026];
    // psp_getcwd stores just a terminator, so scripts receive an empty string.
    if (psp_getcwd(buffer, sizeof(buffer)) == nullptr)
        return PyErr_SetFromErrno(PyExc_OSError);
    return PyUnicode_DecodeFSDefault(buffer);
}

PyObject* posix_getcwdu(PyObject*, PyObject*)
{
    char buffer[1026];
    if (psp_getcwd(buffer, sizeof(buffer)) == nullptr)
        return PyErr_SetFromErrno(PyExc_OSError);
    // Gives the same str as getcwd; only the way the length is passed differs.
    return PyUnicode_DecodeFSDefaultAndSize(buffer, static_cast<Py_ssize_t>(std::strlen(buffer)));
}

// Shared by stat and lstat, which make the same tarnel_stat call and differ only in the function
// name shown in argument errors.
PyObject* doStat(PyObject* args, const char* format)
{
    Path path;
    if (!PyArg_ParseTuple(args, format, convertPath, &path))
        return nullptr;
    struct stat st;
    int res;
    VANTOR_BEGIN_ALLOW_THREADS
    res = tarnel_stat(path.c(), &st);
    VANTOR_END_ALLOW_THREADS
    if (res != 0)
        return errorWithPath(path);
    return newStatResult(st);
}

PyObject* posix_stat(PyObject*, PyObject* args)
{
    return doStat(args, "O&:stat");
}

PyObject* posix_lstat(PyObject*, PyObject* args)
{
    return doStat(args, "O&:lstat");
}

PyObject* posix_mkdir(PyObject*, PyObject* args)
{
    Path path;
    // Accepted to keep the usual signature, but it has no effect: psp_mkdir ignores it and
    // requests 0777.
    int mode = 0777;
    if (!PyArg_ParseTuple(args, "O&|i:mkdir", convertPath, &path, &mode))
        return nullptr;
    int res;
    VANTOR_BEGIN_ALLOW_THREADS
    res = psp_mkdir(path.c(), mode);
    VANTOR_END_ALLOW_THREADS
    if (res != 0)
        return errorWithPath(path);
    Py_RETURN_NONE;
}

PyObject* posix_rename(PyObject*, PyObject* args)
{
    Path from, to;
    // If the second path fails to convert, the bytes of the first are still released by its
    // destructor.
    if (!PyArg_ParseTuple(args, "O&O&:rename", convertPath, &from, convertPath, &to))
        return nullptr;
    int res;
    VANTOR_BEGIN_ALLOW_THREADS
    res = tarnel_rename(from.c(), to.c());
    VANTOR_END_ALLOW_THREADS
    if (res != 0)
        return PyErr_SetFromErrno(PyExc_OSError);
    Py_RETURN_NONE;
}

PyObject* posix_rmdir(PyObject*, PyObject* args)
{
    return pathCall(args, "O&:rmdir", psp_rmdir);
}

PyObject* posix_stat_float_times(PyObject*, PyObject* args)
{
    // -1 marks a query, so an explicit -1 also returns the current setting. Zero selects integers,
    // and other values select floats.
    int value = -1;
    if (!PyArg_ParseTuple(args, "|i:stat_float_times", &value))
        return nullptr;
    if (value == -1)
        return PyBool_FromLong(floatTimes);
    floatTimes = value != 0;
    Py_RETURN_NONE;
}

// The argument is still checked, so a wrong type raises, but the failure itself is reported as the
// status -1 and not as an exception.
PyObject* posix_system(PyObject*, PyObject* args)
{
    const char* command;
    if (!PyArg_ParseTuple(args, "s:system", &command))
        return nullptr;
    // No command processor here.
    return PyLong_FromLong(-1);
}

// Registered under both unlink and remove, so argument errors name remove in either case.
PyObject* posix_remove(PyObject*, PyObject* args)
{
    return pathCall(args, "O&:remove", tarnel_unlink);
}

PyObject* posix__exit(PyObject*, PyObject* args)
{
    int status;
    if (!PyArg_ParseTuple(args, "i:_exit", &status))
        return nullptr;
    // Does not return, which is why no value follows. The process ends without the interpreter's
    // shutdown or exit handlers.
    psp_exit(status);
}

PyObject* posix_fork(PyObject*, PyObject*)
{
    // Only -1 is a failure; other values go back to the script as the process id.
    int pid = tarnel_fork();
    if (pid == -1)
        return PyErr_SetFromErrno(PyExc_OSError);
    return PyLong_FromLong(pid);
}

PyObject* posix_getpid(PyObject*, PyObject*)
{
    return PyLong_FromLong(tarnel_getpid());
}

PyObject* posix_kill(PyObject*, PyObject* args)
{
    int pid, sig;
    if (!PyArg_ParseTuple(args, "ii:kill", &pid, &sig))
        return nullptr;
    if (tarnel_kill(pid, sig) == -1)
        return PyErr_SetFromErrno(PyExc_OSError);
    Py_RETURN_NONE;
}

PyObject* posix_wait(PyObject*, PyObject*)
{
    int status = 0;
    // The status is handed on undecoded, as the second item of the pair.
    int pid = tarnel_wait(&status);
    if (pid == -1)
        return PyErr_SetFromErrno(PyExc_OSError);
    return Py_BuildValue("ii", pid, status);
}

PyObject* posix_open(PyObject*, PyObject* args, PyObject* kwargs)
{
    // The order must follow the format string: path and flags are required, and the bar makes mode
    // optional. The parser's parameter type lacks const, hence the cast below.
    static const char* keywords[] = {"path", "flags", "mode", nullptr};
    Path path;
    int flags;
    int mode = 0777;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&i|i:open", const_cast<char**>(keywords), convertPath, &path,
                                     &flags, &mode))
        return nullptr;
    int fd;
    VANTOR_BEGIN_ALLOW_THREADS
    fd = tarnel_open(path.c(), flags, mode);
    VANTOR_END_ALLOW_THREADS
    if (fd < 0)
        return errorWithPath(path);
    return PyLong_FromLong(fd);
}

PyObject* posix_close(PyObject*, PyObject* args)
{
    int fd;
    if (!PyArg_ParseTuple(args, "i:close", &fd))
        return nullptr;
    int res;
    VANTOR_BEGIN_ALLOW_THREADS
    res = tarnel_close(fd);
    VANTOR_END_ALLOW_THREADS
    if (res < 0)
        return PyErr_SetFromErrno(PyExc_OSError);
    Py_RETURN_NONE;
}

PyObject* posix_lseek(PyObject*, PyObject* args)
{
    int fd, whence;
    long long position;
    // "L" reads a 64-bit position, which is then passed on as a long.
    if (!PyArg_ParseTuple(args, "iLi:lseek", &fd, &position, &whence))
        return nullptr;
    long res;
    VANTOR_BEGIN_ALLOW_THREADS
    res = tarnel_lseek(fd, static_cast<long>(position), whence);
    VANTOR_END_ALLOW_THREADS
    if (res < 0)
        return PyErr_SetFromErrno(PyExc_OSError);
    return PyLong_FromLong(res);
}

PyObject* posix_read(PyObject*, PyObject* args)
{
    int fd;
    Py_ssize_t count;
    if (!PyArg_ParseTuple(args, "in:read", &fd, &count))
        return nullptr;
    // Tested before allocating, so a negative size is reported as OSError with EINVAL instead of
    // an internal error from the bytes constructor.
    if (count < 0) {
        errno = EINVAL;
        return PyErr_SetFromErrno(PyExc_OSError);
    }
    // The result comes back as an int, so a larger request is cut down; the caller simply gets a
    // short read.
    if (count > INT_MAX)
        count = INT_MAX;
    // Created uninitialized and filled in place, which saves a copy. Writing without the lock
    // works because no other code holds this object yet.
    PyObject* buffer = PyBytes_FromStringAndSize(nullptr, count);
    if (buffer == nullptr)
        return nullptr;
    int n;
    VANTOR_BEGIN_ALLOW_THREADS
    n = tarnel_read(fd, PyBytes_AS_STRING(buffer), static_cast<unsigned int>(count));
    VANTOR_END_ALLOW_THREADS
    if (n < 0) {
        Py_DECREF(buffer);
        return PyErr_SetFromErrno(PyExc_OSError);
    }
    // Trims to what was read: asking for 100 and getting 10 returns 10 bytes, and a read of 0
    // returns empty bytes. If resizing fails, it sets buffer to null with an exception raised, so
    // returning buffer is right in both cases.
    if (n != count)
        _PyBytes_Resize(&buffer, n);
    return buffer;
}

PyObject* posix_write(PyObject*, PyObject* args)
{
    int fd;
    Py_buffer data;
    // "y*" accepts bytes-like objects and holds their memory in place until PyBuffer_Release, so
    // the pointer stays valid while the lock is given up. The release comes before the result test
    // so that both exits are covered.
    if (!PyArg_ParseTuple(args, "iy*:write", &fd, &data))
        return nullptr;
    // Capped so that the count fits the int result. The number returned tells the caller how much
    // was written.
    Py_ssize_t length = data.len > INT_MAX ? INT_MAX : data.len;
    int n;
    VANTOR_BEGIN_ALLOW_THREADS
    n = tarnel_write(fd, data.buf, static_cast<unsigned int>(length));
    VANTOR_END_ALLOW_THREADS
    PyBuffer_Release(&data);
    if (n < 0)
        return PyErr_SetFromErrno(PyExc_OSError);
    return PyLong_FromLong(n);
}

PyObject* posix_fstat(PyObject*, PyObject* args)
{
    int fd;
    if (!PyArg_ParseTuple(args, "i:fstat", &fd))
        return nullptr;
    struct stat st;
    int res;
    VANTOR_BEGIN_ALLOW_THREADS
    res = tarnel_fstat(fd, &st);
    VANTOR_END_ALLOW_THREADS
    if (res != 0)
        return PyErr_SetFromErrno(PyExc_OSError);
    return newStatResult(st);
}

PyObject* posix_fdopen(PyObject*, PyObject* args)
{
    int fd;
    const char* mode = "r";
    // -1 asks open() for its default buffering.
    int bufferSize = -1;
    if (!PyArg_ParseTuple(args, "i|si:fdopen", &fd, &mode, &bufferSize))
        return nullptr;
    // Only the first letter is tested here; the rest of the mode is left to open() to accept or
    // refuse.
    if (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a') {
        PyErr_Format(PyExc_ValueError, "invalid file mode '%s'", mode);
        return nullptr;
    }
    // Both lookups return borrowed references, so nothing is released. Looking open up on each
    // call means that a replaced builtin is honoured.
    PyObject* builtins = PyEval_GetBuiltins();
    PyObject* open = builtins != nullptr ? PyDict_GetItemString(builtins, "open") : nullptr;
    if (open == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "open() is not available");
        return nullptr;
    }
    // With open()'s defaults the file object takes over the descriptor, so closing the object
    // closes fd too.
    return PyObject_CallFunction(open, "isi", fd, mode, bufferSize);
}

PyObject* posix_isatty(PyObject*, PyObject* args)
{
    int fd;
    if (!PyArg_ParseTuple(args, "i:isatty", &fd))
        return nullptr;
    return PyBool_FromLong(tarnel_isatty(fd));
}

PyObject* posix_strerror(PyObject*, PyObject* args)
{
    int code;
    if (!PyArg_ParseTuple(args, "i:strerror", &code))
        return nullptr;
    const char* message = std::strerror(code);
    if (message == nullptr) {
        PyErr_SetString(PyExc_ValueError, "strerror() argument out of range");
        return nullptr;
    }
    // Bytes that do not decode in the current locale become surrogates instead of raising.
    return PyUnicode_DecodeLocale(message, "surrogateescape");
}

PyObject* posix_abort(PyObject*, PyObject*)
{
    std::abort();
}

// Most entries take the two-parameter form. posix_open also takes keywords, so it is cast, and
// METH_KEYWORDS tells the interpreter to pass the third argument; removing the flag alone would
// break the call.
PyMethodDef posixMethods[] = {
    {"chdir", posix_chdir, METH_VARARGS, "chdir(path)"},
    {"getcwd", posix_getcwd, METH_NOARGS, "getcwd() -> path"},
    {"getcwdu", posix_getcwdu, METH_NOARGS, "getcwdu() -> path"},
    {"lstat", posix_lstat, METH_VARARGS, "lstat(path) -> stat result"},
    {"mkdir", posix_mkdir, METH_VARARGS, "mkdir(path [, mode=0777])"},
    {"rename", posix_rename, METH_VARARGS, "rename(old, new)"},
    {"rmdir", posix_rmdir, METH_VARARGS, "rmdir(path)"},
    {"stat", posix_stat, METH_VARARGS, "stat(path) -> stat result"},
    {"stat_float_times", posix_stat_float_times, METH_VARARGS, "stat_float_times([newval]) -> oldval"},
    {"system", posix_system, METH_VARARGS, "system(command) -> exit_status"},
    {"unlink", posix_remove, METH_VARARGS, "unlink(path)"},
    {"remove", posix_remove, METH_VARARGS, "remove(path)"},
    {"_exit", posix__exit, METH_VARARGS, "_exit(status)"},
    {"fork", posix_fork, METH_NOARGS, "fork() -> pid"},
    {"getpid", posix_getpid, METH_NOARGS, "getpid() -> pid"},
    {"kill", posix_kill, METH_VARARGS, "kill(pid, sig)"},
    {"wait", posix_wait, METH_NOARGS, "wait() -> (pid, status)"},
    {"open", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(posix_open)),
     METH_VARARGS | METH_KEYWORDS, "open(path, flags, mode=0777) -> fd"},
    {"close", posix_close, METH_VARARGS, "close(fd)"},
    {"lseek", posix_lseek, METH_VARARGS, "lseek(fd, pos, how) -> newpos"},
    {"read", posix_read, METH_VARARGS, "read(fd, buffersize) -> bytes"},
    {"write", posix_write, METH_VARARGS, "write(fd, data) -> byteswritten"},
    {"fstat", posix_fstat, METH_VARARGS, "fstat(fd) -> stat result"},
    {"fdopen", posix_fdopen, METH_VARARGS, "fdopen(fd [, mode='r' [, bufsize]]) -> file_object"},
    {"isatty", posix_isatty, METH_VARARGS, "isatty(fd) -> bool"},
    {"strerror", posix_strerror, METH_VARARGS, "strerror(code) -> string"},
    {"abort", posix_abort, METH_NOARGS, "abort() -> does not return!"},
    {nullptr, nullptr, 0, nullptr},
};

// The -1 says that the module keeps its state in globals, here floatTimes and the result types,
// and so does not support several copies in sub-interpreters.
PyModuleDef posixModule = {
    PyModuleDef_HEAD_INIT,
    "psp_posix",
    "This module provides access to operating system functionality that is\n"
    "standardized by the C Standard and the POSIX standard (a thinly\n"
    "disguised Unix interface).",
    -1,
    posixMethods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Returns nonzero on failure, which lets the constants below be chained with || and stop at the
// first one that fails.
int addInt(PyObject* module, const char* name, long value)
{
    return PyModule_AddIntConstant(module, name, value);
}

} // namespace

PyMODINIT_FUNC PyInit_psp_posix(void)
{
    PyObject* m = PyModule_Create(&posixModule);
    if (m == nullptr)
        return nullptr;

    // The module takes over this reference only on success, so the failure path releases it.
    // Afterwards env is borrowed and stays alive through the module.
    PyObject* env = PyDict_New();
    if (env == nullptr || PyModule_AddObject(m, "environ", env) != 0) {
        Py_XDECREF(env);
        Py_DECREF(m);
        return nullptr;
    }
    for (const char* entry : kEnviron) {
        // Splits at the first equals sign: "PYTHONOPTIMIZE=2" gives a 14-character key and the
        // value "2". A later equals sign would stay in the value.
        const char* eq = std::strchr(entry, '=');
        if (eq == nullptr)
            continue;
        PyObject* key = PyUnicode_DecodeFSDefaultAndSize(entry, eq - entry);
        PyObject* value = PyUnicode_DecodeFSDefault(eq + 1);
        // An entry that cannot be decoded or stored is skipped with its error cleared, since one
        // missing variable should not stop the import.
        if (key == nullptr || value == nullptr) {
            PyErr_Clear();
        } else if (PyDict_GetItemWithError(env, key) == nullptr && !PyErr_Occurred()) {
            if (PyDict_SetItem(env, key, value) != 0)
                PyErr_Clear();
        } else {
            // Reached when the key is already present, so the first of two equal keys wins, and
            // also when the lookup itself failed.
            PyErr_Clear();
        }
        Py_XDECREF(key);
        Py_XDECREF(value);
    }

    // File flags keep the host's values, which the os module also uses.
    if (addInt(m, "F_OK", F_OK) || addInt(m, "R_OK", R_OK) || addInt(m, "W_OK", W_OK) || addInt(m, "X_OK", X_OK) ||
        addInt(m, "TMP_MAX", 26) || addInt(m, "O_RDONLY", O_RDONLY) || addInt(m, "O_WRONLY", O_WRONLY) ||
        addInt(m, "O_RDWR", O_RDWR) || addInt(m, "O_NONBLOCK", O_NONBLOCK) || addInt(m, "O_APPEND", O_APPEND) ||
        addInt(m, "O_SYNC", O_SYNC) || addInt(m, "O_NOCTTY", O_NOCTTY) || addInt(m, "O_CREAT", O_CREAT) ||
        addInt(m, "O_EXCL", O_EXCL) || addInt(m, "O_TRUNC", O_TRUNC)) {
        Py_DECREF(m);
        return nullptr;
    }

    // PyModule_AddObject consumes a reference on success, and OSError is only borrowed here. As
    // error is the same class, "except error" catches the OSErrors raised by this module.
    Py_INCREF(PyExc_OSError);
    if (PyModule_AddObject(m, "error", PyExc_OSError) != 0) {
        Py_DECREF(PyExc_OSError);
        Py_DECREF(m);
        return nullptr;
    }

    {
        // Replaces the null names, at which the type's field count would otherwise stop after
        // st_size.
        statResultDesc.fields[7].name = PyStructSequence_UnnamedField;
        statResultDesc.fields[8].name = PyStructSequence_UnnamedField;
        statResultDesc.fields[9].name = PyStructSequence_UnnamedField;
        statResultType = PyStructSequence_NewType(&statResultDesc);
        if (statResultType == nullptr) {
            Py_DECREF(m);
            return nullptr;
        }
        // The original must be saved before it is replaced, or statResultNew would end up calling
        // itself. newStatResult does not go through tp_new and fills in the named times itself.
        structseqNew = statResultType->tp_new;
        statResultType->tp_new = statResultNew;
    }
    {
        statvfsResultType = PyStructSequence_NewType(&statvfsResultDesc);
        if (statvfsResultType == nullptr) {
            Py_DECREF(m);
            return nullptr;
        }
    }
    // The static pointer keeps its own reference and the module receives a second one, so
    // newStatResult still has a valid type if a script deletes the attribute.
    Py_INCREF(statResultType);
    if (PyModule_AddObject(m, "stat_result", reinterpret_cast<PyObject*>(statResultType)) != 0) {
        Py_DECREF(statResultType);
        Py_DECREF(m);
        return nullptr;
    }
    Py_INCREF(statvfsResultType);
    if (PyModule_AddObject(m, "statvfs_result", reinterpret_cast<PyObject*>(statvfsResultType)) != 0) {
        // Takes back the extra reference that the module did not accept; the one behind the static
        // pointer remains.
        Py_DECREF(statvfsResultType);
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
