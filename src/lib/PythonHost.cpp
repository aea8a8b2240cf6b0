#include <Python.h>

#include "lib/PythonHost.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/ModuleCacheFile.h"
#include "lib/python/AuditHooks.h"
#include "lib/python/Binding.h"
#include "lib/python/InterpreterLock.h"
#include "lib/python/PythonText.h"
#include "module_cache_text.h"
#include "psp/PspTarnelLog.h"
#include "psp_host.h"

namespace vantor {

namespace {

// The engine's own releases of the interpreter lock on this thread.
thread_local std::atomic<int> engineReleases{0};

// The thread that runs the interpreter, as the game clock asks about it.
struct InterpreterThread {
    PyThreadState* state = nullptr;
    std::atomic<int>* releases = nullptr;
};
InterpreterThread interpreterThread;
// A script thread's own, for as long as it runs.
thread_local InterpreterThread scriptInterpreterThread;

// 2 when the thread holds the interpreter's lock (the interpreter's current
// thread state is the holder's), 1 when it is blocked in the interpreter
// (nor in a release of the engine's), else 0.
int blockedInInterpreter(void* arg)
{
    const auto* thread = static_cast<const InterpreterThread*>(arg);
    if (_PyThreadState_UncheckedGet() == thread->state) {
        return 2;
    }
    return thread->releases->load() == 0 ? 1 : 0;
}

// Around a wait the host makes in a read of the console's clock: the calling
// thread lets the interpreter lock go when it holds it, in a release of the
// engine's (it works in the engine until it takes the lock back).
void* releaseForHostWait()
{
    PyThreadState* mine = PyGILState_GetThisThreadState();
    if (mine == nullptr || mine != _PyThreadState_UncheckedGet()) {
        return nullptr;
    }
    engineReleases.fetch_add(1);
    return PyEval_SaveThread();
}

void retakeAfterHostWait(void* held)
{
    if (held != nullptr) {
        engineReleases.fetch_sub(1);
        PyEval_RestoreThread(static_cast<PyThreadState*>(held));
    }
}

// time.sleep, told to the game clock first: it is a sleep on the host's
// time (a thread that reads the console's clock between such sleeps polls it
// at the wall clock's pace in game time). `self` is the module's own sleep.
PyObject* countedSleep(PyObject* self, PyObject* seconds)
{
    pspHostSleepsOnHost();
    return PyObject_CallOneArg(self, seconds);
}

// Puts countedSleep in the place of time.sleep, with its doc.
void countTimeSleeps()
{
    static std::string doc;
    static PyMethodDef def = {"sleep", countedSleep, METH_O, nullptr};
    PyObject* time = PyImport_ImportModule("time");
    PyObject* sleep = time != nullptr ? PyObject_GetAttrString(time, "sleep") : nullptr;
    if (sleep != nullptr && def.ml_doc == nullptr) {
        PyObject* text = PyObject_GetAttrString(sleep, "__doc__");
        const char* utf8 = text != nullptr && PyUnicode_Check(text) ? PyUnicode_AsUTF8(text) : nullptr;
        doc = utf8 != nullptr ? utf8 : "";
        def.ml_doc = doc.c_str();
        Py_XDECREF(text);
        PyErr_Clear();
    }
    PyObject* counted = sleep != nullptr ? PyCFunction_NewEx(&def, sleep, nullptr) : nullptr;
    if (counted == nullptr || PyObject_SetAttrString(time, "sleep", counted) < 0) {
        TN_LOG_ERROR("cannot tell the game clock of time.sleep");
        PyErr_Clear();
    }
    Py_XDECREF(counted);
    Py_XDECREF(sleep);
    Py_XDECREF(time);
}

std::vector<std::pair<std::string, BuiltinModuleInit>>& builtinModules()
{
    static std::vector<std::pair<std::string, BuiltinModuleInit>> modules;
    return modules;
}

// ---- the log's stream: sys.stdout and sys.stderr ----

struct LogStreamObject {
    PyObject_HEAD
};

PyObject* logstream_write(PyObject* /*self*/, PyObject* args)
{
    PyObject* text = nullptr;
    if (!PyArg_ParseTuple(args, "U:write", &text)) {
        return nullptr;
    }
    PyObject* bytes = PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace");
    if (bytes == nullptr) {
        return nullptr;
    }
    Py_ssize_t length = PyBytes_GET_SIZE(bytes);
    if (length > 0) {
        tn::PspTarnelLog::getInstance().writeToLog(tn::PspTarnelLog::OUTPUT_DEFAULT, PyBytes_AS_STRING(bytes),
                                                   static_cast<unsigned>(length));
    }
    Py_DECREF(bytes);
    return PyLong_FromSsize_t(PyUnicode_GET_LENGTH(text));
}

PyObject* logstream_flush(PyObject* /*self*/, PyObject* /*unused*/)
{
    Py_RETURN_NONE;
}

PyObject* logstream_true(PyObject* /*self*/, PyObject* /*unused*/)
{
    Py_RETURN_TRUE;
}

PyObject* logstream_false(PyObject* /*self*/, PyObject* /*unused*/)
{
    Py_RETURN_FALSE;
}

PyObject* logstream_get_encoding(PyObject* /*self*/, void* /*closure*/)
{
    return PyUnicode_FromString("utf-8");
}

PyObject* logstream_get_errors(PyObject* /*self*/, void* /*closure*/)
{
    return PyUnicode_FromString("backslashreplace");
}

PyMethodDef logstream_methods[] = {
    {"write", logstream_write, METH_VARARGS, "Writes text to the log."},
    {"flush", logstream_flush, METH_NOARGS, "Does nothing: lines are written at once."},
    {"writable", logstream_true, METH_NOARGS, nullptr},
    {"readable", logstream_false, METH_NOARGS, nullptr},
    {"isatty", logstream_false, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef logstream_getset[] = {
    {"encoding", logstream_get_encoding, nullptr, nullptr, nullptr},
    {"errors", logstream_get_errors, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject logstream_type = [] {
    PyTypeObject t = makeTypeObject("vantor.LogStream", sizeof(LogStreamObject), "Writes text to the engine's log.",
                                    Py_TPFLAGS_DEFAULT);
    t.tp_methods = logstream_methods;
    t.tp_getset = logstream_getset;
    t.tp_new = PyType_GenericNew;
    return t;
}();

// ---- compiled modules kept in the user's cache ----

// The folder of the compiled modules, or empty when none is used.
std::string moduleCache;

// A folder or file of the cache is read only when it is the user's own and
// nobody else may write to it.
bool ownedAndPrivate(const struct stat& st)
{
    return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool privateFolder(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ownedAndPrivate(st);
}

// <cache>/vantor/cpython-311.opt-2, <cache> being $XDG_CACHE_HOME (when it
// is an absolute path) or ~/.cache; the folders that are missing are made
// with mode 0700. Empty when it cannot be made or is not the user's own.
std::string makeModuleCache()
{
    std::string base;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else if (home != nullptr && home[0] == '/') {
        base = std::string(home) + "/.cache";
    } else {
        return std::string();
    }
    const std::string vantor = base + "/vantor";
    const std::string folder =
        vantor + "/cpython-" + std::to_string(PY_MAJOR_VERSION) + std::to_string(PY_MINOR_VERSION) + ".opt-2";
    for (size_t at = folder.find('/', 1); ; at = folder.find('/', at + 1)) {
        mkdir(folder.substr(0, at).c_str(), 0700);
        if (at == std::string::npos) {
            break;
        }
    }
    if (!privateFolder(vantor) || !privateFolder(folder)) {
        return std::string();
    }
    return folder;
}

// Names a compiled file of the cache that does not load; the module is then
// compiled again from its source and the file replaced.
void reportUnloadable(const std::string& path, const std::string& reason)
{
    TN_LOG_WARNING("compiled module %s does not load (%s): compiling it again from its source", path.c_str(),
                   reason.c_str());
}

// _unloadable(path, reason) of the finders' text.
PyObject* unloadable(PyObject* /*self*/, PyObject* args)
{
    PyObject* path = nullptr;
    PyObject* reason = nullptr;
    if (!PyArg_ParseTuple(args, "O&U:_unloadable", PyUnicode_FSConverter, &path, &reason)) {
        return nullptr;
    }
    reportUnloadable(PyBytes_AS_STRING(path), utf8Text(reason));
    Py_DECREF(path);
    Py_RETURN_NONE;
}

PyMethodDef unloadableMethod = {"_unloadable", unloadable, METH_VARARGS, nullptr};

// _sealed(compiled): the bytes of the file that keeps the interpreter's
// compiled file in the cache.
PyObject* sealedFile(PyObject* /*self*/, PyObject* arg)
{
    Py_buffer compiled;
    if (PyObject_GetBuffer(arg, &compiled, PyBUF_SIMPLE) < 0) {
        return nullptr;
    }
    const std::string file = ModuleCacheFile::sealed(
        std::string_view(static_cast<const char*>(compiled.buf), static_cast<size_t>(compiled.len)));
    PyBuffer_Release(&compiled);
    return PyBytes_FromStringAndSize(file.data(), static_cast<Py_ssize_t>(file.size()));
}

// _unsealed(file): the interpreter's compiled file a cache file's bytes
// hold (a memoryview of them); ValueError with the reason when they fail
// their check.
PyObject* unsealedFile(PyObject* /*self*/, PyObject* arg)
{
    if (!PyBytes_Check(arg)) {
        PyErr_SetString(PyExc_TypeError, "_unsealed() takes bytes");
        return nullptr;
    }
    const std::string_view file(PyBytes_AS_STRING(arg), static_cast<size_t>(PyBytes_GET_SIZE(arg)));
    const std::string reason = ModuleCacheFile::checkProblem(file);
    if (!reason.empty()) {
        PyErr_SetString(PyExc_ValueError, reason.c_str());
        return nullptr;
    }
    const auto length = static_cast<Py_ssize_t>(file.size() - ModuleCacheFile::kCheckBytes);
    PyObject* view = PyMemoryView_FromObject(arg);
    PyObject* compiled = view != nullptr ? PySequence_GetSlice(view, 0, length) : nullptr;
    Py_XDECREF(view);
    return compiled;
}

PyMethodDef sealedMethod = {"_sealed", sealedFile, METH_O, nullptr};
PyMethodDef unsealedMethod = {"_unsealed", unsealedFile, METH_O, nullptr};

// Whether the engine's finders read the cache (they check what they load).
// Until then, during the interpreter's own start (its codecs), a compiled
// file is checked here as a whole, as the interpreter's loaders cannot
// recover from one that does not load.
std::atomic<bool> findersRead{false};

// The cache files the interpreter's start asked for, each with the inode
// it had then (0: none). Its own loader writes a file it compiles (missing,
// damaged or stale) without the check: one replaced since is sealed once
// the finders are in place.
std::vector<std::pair<std::string, ino_t>> startReads;

// The whole of an open file, or false on a read error.
bool readAll(int fd, std::string& data)
{
    char block[16384];
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got == 0) {
            return true;
        }
        if (got < 0 && errno != EINTR) {
            return false;
        }
        if (got > 0) {
            data.append(block, static_cast<size_t>(got));
        }
    }
}

// The interpreter opens every module's source and compiled file here. A
// compiled file of the cache is opened only when it is a plain file of the
// user's own that nobody else may write to; otherwise the import compiles
// the source (and replaces the file).
PyObject* openCode(PyObject* path, void* /*unused*/)
{
    PyObject* io = PyImport_ImportModule("_io");
    PyObject* name = io != nullptr ? PyUnicode_EncodeFSDefault(path) : nullptr;
    if (name == nullptr) {
        Py_XDECREF(io);
        return nullptr;
    }
    const char* text = PyBytes_AS_STRING(name);
    PyObject* file = nullptr;
    if (!moduleCache.empty() && std::strncmp(text, moduleCache.c_str(), moduleCache.size()) == 0 &&
        text[moduleCache.size()] == '/') {
        int fd = open(text, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st;
        const bool known = fd >= 0 && fstat(fd, &st) == 0;
        if (!findersRead.load()) {
            startReads.emplace_back(text, known ? st.st_ino : 0);
        }
        if (fd >= 0 && (!known || !S_ISREG(st.st_mode) || !ownedAndPrivate(st))) {
            close(fd);
            fd = -1;
            errno = EPERM;
        }
        if (fd >= 0 && !findersRead.load()) {
            std::string data;
            const bool read = readAll(fd, data);
            const int readError = errno;
            close(fd);
            const std::string reason = read ? ModuleCacheFile::problem(data) : std::string();
            if (!read) {
                errno = readError;
                PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
            } else if (!reason.empty()) {
                reportUnloadable(text, reason);
                errno = EINVAL;
                PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
            } else {
                file = PyObject_CallMethod(io, "BytesIO", "y#", data.data(),
                                           static_cast<Py_ssize_t>(data.size() - ModuleCacheFile::kCheckBytes));
            }
        } else if (fd < 0) {
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
        } else {
            file = PyObject_CallMethod(io, "FileIO", "is", fd, "rb");
            if (file == nullptr) {
                close(fd);
            }
        }
    } else {
        file = PyObject_CallMethod(io, "open", "Os", path, "rb");
    }
    Py_DECREF(name);
    Py_DECREF(io);
    return file;
}

// Seals each file of startReads replaced since its read that holds the
// interpreter's whole compiled file, as the interpreter's loader would have
// written it (in a new file put in its place).
void sealStartFiles()
{
    PyObject* external = PyImport_ImportModule("_frozen_importlib_external");
    for (const auto& [path, inode] : startReads) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st;
        std::string data;
        const bool replaced = fd >= 0 && fstat(fd, &st) == 0 && st.st_ino != inode && S_ISREG(st.st_mode) &&
                              ownedAndPrivate(st) && readAll(fd, data);
        if (fd >= 0) {
            close(fd);
        }
        // One that passes its check was sealed by another start meanwhile.
        if (external == nullptr || !replaced || ModuleCacheFile::checkProblem(data).empty() ||
            !ModuleCacheFile::compiledProblem(data).empty()) {
            continue;
        }
        const std::string file = ModuleCacheFile::sealed(data);
        PyObject* name = PyUnicode_DecodeFSDefault(path.c_str());
        PyObject* done = name != nullptr ? PyObject_CallMethod(external, "_write_atomic", "Oy#i", name, file.data(),
                                                               static_cast<Py_ssize_t>(file.size()),
                                                               static_cast<int>(st.st_mode & 0666))
                                         : nullptr;
        // A file left unsealed is named and compiled again by a later start.
        if (done == nullptr) {
            PyErr_Clear();
        }
        Py_XDECREF(done);
        Py_XDECREF(name);
    }
    if (external == nullptr) {
        PyErr_Clear();
    }
    Py_XDECREF(external);
    startReads.clear();
}

// Runs the finders' text in a namespace of its own, with the functions that
// read and write the cache's files and name one that does not load.
int installFinders()
{
    PyObject* globals = PyDict_New();
    PyObject* code = globals != nullptr ? pythonTextCode(kModuleCacheText) : nullptr;
    PyObject* done = nullptr;
    if (code != nullptr && PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) == 0) {
        bool given = true;
        for (PyMethodDef* method : {&unloadableMethod, &sealedMethod, &unsealedMethod}) {
            PyObject* function = PyCFunction_New(method, nullptr);
            given = given && function != nullptr && PyDict_SetItemString(globals, method->ml_name, function) == 0;
            Py_XDECREF(function);
        }
        done = given ? PyEval_EvalCode(code, globals, globals) : nullptr;
    }
    Py_XDECREF(code);
    Py_XDECREF(globals);
    if (done == nullptr) {
        return -1;
    }
    Py_DECREF(done);
    findersRead.store(true);
    sealStartFiles();
    return 0;
}

// ---- the interpreter's end ----

// Set by a test hook: the interpreter is always torn down.
std::atomic<bool> teardownAlways{false};

// module.name(*args) as a long; -1 when it fails (the error cleared).
long callForLong(const char* module, const char* name, PyObject* arg = nullptr)
{
    PyObject* m = PyImport_ImportModule(module);
    PyObject* result = m != nullptr ? (arg != nullptr ? PyObject_CallMethod(m, name, "O", arg)
                                                      : PyObject_CallMethod(m, name, nullptr))
                                    : nullptr;
    long value = result != nullptr && PyLong_Check(result) ? PyLong_AsLong(result) : -1;
    Py_XDECREF(result);
    Py_XDECREF(m);
    PyErr_Clear();
    return value;
}

// A module attribute (new reference), or null when the module is not
// imported or has no such attribute; no error is left.
PyObject* importedAttribute(const char* module, const char* name)
{
    PyObject* key = PyUnicode_FromString(module);
    PyObject* m = key != nullptr ? PyImport_GetModule(key) : nullptr;
    PyObject* value = m != nullptr ? PyObject_GetAttrString(m, name) : nullptr;
    Py_XDECREF(m);
    Py_XDECREF(key);
    PyErr_Clear();
    return value;
}

// Nothing but this thread runs Python code or will: no other thread of the
// interpreter, no exit function (atexit's or threading's), no Python signal
// handler, no audit hook, nothing kept out of the collector by gc.freeze().
bool aloneAtTheEnd()
{
    if (callForLong("_thread", "_count") != 0 || callForLong("atexit", "_ncallbacks") != 0 ||
        callForLong("gc", "get_freeze_count") != 0 || vantorAuditHooksSet()) {
        return false;
    }
    PyObject* exits = importedAttribute("threading", "_threading_atexits");
    const bool noExits = exits == nullptr || (PyList_Check(exits) && PyList_GET_SIZE(exits) == 0);
    Py_XDECREF(exits);
    if (!noExits) {
        return false;
    }
    PyObject* getsignal = importedAttribute("_signal", "getsignal");
    bool plain = true;
    for (int n = 1; getsignal != nullptr && plain && n < NSIG; ++n) {
        PyObject* handler = PyObject_CallFunction(getsignal, "i", n);
        plain = handler == nullptr || handler == Py_None || PyLong_Check(handler);
        Py_XDECREF(handler);
        PyErr_Clear();
    }
    Py_XDECREF(getsignal);
    return plain;
}

// What a weak reference calls when its object goes, when that only takes an
// entry out of a weak container: _abc's caches, WeakSet,
// WeakValueDictionary and WeakKeyDictionary.
bool containerCallback(PyObject* callback)
{
    if (PyCFunction_Check(callback)) {
        PyObject* self = PyCFunction_GET_SELF(callback);
        return std::strcmp(reinterpret_cast<PyCFunctionObject*>(callback)->m_ml->ml_name, "_destroy") == 0 &&
               self != nullptr && PyWeakref_CheckRef(self);
    }
    if (!PyFunction_Check(callback)) {
        return false;
    }
    PyObject* module = PyFunction_GET_MODULE(callback);
    PyObject* name = reinterpret_cast<PyFunctionObject*>(callback)->func_name;
    return module != nullptr && PyUnicode_Check(module) && PyUnicode_Check(name) &&
           (PyUnicode_CompareWithASCIIString(module, "weakref") == 0 ||
            PyUnicode_CompareWithASCIIString(module, "_weakrefset") == 0) &&
           (PyUnicode_CompareWithASCIIString(name, "remove") == 0 ||
            PyUnicode_CompareWithASCIIString(name, "_remove") == 0);
}

// The io types whose attributes read no Python code.
struct IoTypes {
    PyTypeObject* base = nullptr;  // _io._IOBase
    std::vector<PyTypeObject*> exact;  // FileIO, the buffered ones, TextIOWrapper, BytesIO, StringIO
    PyObject* closedDescriptor = nullptr;  // _IOBase's `closed` (borrowed)
};

bool exactIo(const IoTypes& io, PyObject* object)
{
    return std::find(io.exact.begin(), io.exact.end(), Py_TYPE(object)) != io.exact.end();
}

// Whether `file` is closed (1), open (0), or cannot be told without running
// Python code (-1). Wrappers are asked through what they wrap.
int closedState(const IoTypes& io, PyObject* file, int depth = 0)
{
    PyTypeObject* type = Py_TYPE(file);
    if (depth > 3 || !PyObject_TypeCheck(file, io.base)) {
        return -1;
    }
    if (!exactIo(io, file)) {
        // A subclass in Python: only the base's own flag, read plainly.
        PyObject* name = PyUnicode_FromString("closed");
        const bool plain = name != nullptr && type->tp_getattro == PyObject_GenericGetAttr &&
                           _PyType_Lookup(type, name) == io.closedDescriptor;
        Py_XDECREF(name);
        if (!plain) {
            return -1;
        }
    } else {
        for (const char* inner : {"buffer", "raw"}) {
            PyObject* wrapped = PyObject_HasAttrString(file, inner) ? PyObject_GetAttrString(file, inner) : nullptr;
            PyErr_Clear();
            const int state = wrapped != nullptr ? closedState(io, wrapped, depth + 1) : 0;
            Py_XDECREF(wrapped);
            if (state < 0) {
                return -1;
            }
        }
    }
    PyObject* closed = PyObject_GetAttrString(file, "closed");
    const int state = closed != nullptr ? PyObject_IsTrue(closed) : -1;
    Py_XDECREF(closed);
    PyErr_Clear();
    return state < 0 ? -1 : state;
}

// Whether closing `file` cannot be seen: it is closed already, or it is one
// of the standard streams (or what they wrap) over a descriptor it does not
// close, whose written data the end flushes.
bool quietFile(const IoTypes& io, PyObject* file, const std::vector<PyObject*>& standard)
{
    if (std::find(standard.begin(), standard.end(), file) != standard.end()) {
        return true;
    }
    return closedState(io, file) == 1;
}

// The standard streams and what they wrap, when each is an io object of the
// exact types over a descriptor it leaves open (the engine's console streams
// and the interpreter's stdin); false when one is anything else.
bool standardStreams(const IoTypes& io, std::vector<PyObject*>& chain)
{
    PyObject* bridge = importedAttribute("psp_posix", "BridgeRawIO");
    bool known = true;
    for (const char* name : {"stdin", "stdout", "stderr", "__stdin__", "__stdout__", "__stderr__"}) {
        PyObject* stream = PySys_GetObject(name);  // borrowed
        if (stream == nullptr || stream == Py_None || Py_TYPE(stream) == &logstream_type) {
            continue;
        }
        if (!PyObject_TypeCheck(stream, io.base)) {
            known = false;
            break;
        }
        for (PyObject* part = stream; part != nullptr && known;) {
            chain.push_back(part);
            if (bridge != nullptr && reinterpret_cast<PyObject*>(Py_TYPE(part)) == bridge) {
                PyObject* closefd = PyObject_GetAttrString(part, "_closefd");
                known = closefd == Py_False && closedState(io, part) == 0;
                Py_XDECREF(closefd);
                break;
            }
            if (!exactIo(io, part)) {
                known = false;
                break;
            }
            const char* inner = PyObject_HasAttrString(part, "buffer") ? "buffer"
                                : PyObject_HasAttrString(part, "raw") ? "raw" : nullptr;
            if (inner == nullptr) {
                PyObject* closefd = PyObject_GetAttrString(part, "closefd");
                known = closefd == Py_False;
                Py_XDECREF(closefd);
                break;
            }
            PyObject* next = PyObject_GetAttrString(part, inner);
            part = next;
            Py_XDECREF(next);  // the wrapper keeps it
        }
        PyErr_Clear();
    }
    Py_XDECREF(bridge);
    return known;
}

bool ioTypes(IoTypes& io)
{
    PyObject* module = PyImport_ImportModule("_io");
    if (module == nullptr) {
        PyErr_Clear();
        return false;
    }
    bool ok = true;
    for (const char* name : {"_IOBase", "FileIO", "BufferedReader", "BufferedWriter", "BufferedRandom",
                             "BufferedRWPair", "TextIOWrapper", "BytesIO", "StringIO"}) {
        PyObject* type = PyObject_GetAttrString(module, name);
        ok = ok && type != nullptr && PyType_Check(type);
        if (ok) {
            // The module keeps its types.
            (io.base == nullptr ? io.base : io.exact.emplace_back()) = reinterpret_cast<PyTypeObject*>(type);
        }
        Py_XDECREF(type);
    }
    Py_DECREF(module);
    PyObject* name = PyUnicode_FromString("closed");
    io.closedDescriptor = ok && name != nullptr ? _PyType_Lookup(io.base, name) : nullptr;
    Py_XDECREF(name);
    PyErr_Clear();
    return ok && io.closedDescriptor != nullptr;
}

// Whether tearing the interpreter down could be seen: a finaliser (__del__,
// a generator's cleanup, an open file's close), a weak reference's callback
// other than a weak container's, instances with a finaliser the collector
// cannot see.
bool teardownSeen()
{
    IoTypes io;
    std::vector<PyObject*> standard;
    if (!ioTypes(io) || !standardStreams(io, standard)) {
        return true;
    }
    // A scandir iterator left open only closes its folder, and warns of it
    // unless resource warnings are ignored, as they are by default.
    PyObject* warnings = importedAttribute("warnings", "filters");
    PyObject* options = PySys_GetObject("warnoptions");  // borrowed
    const bool quietWarnings = warnings == nullptr && options != nullptr && PyList_Check(options) &&
                               PyList_GET_SIZE(options) == 0;
    Py_XDECREF(warnings);
    PyObject* gc = PyImport_ImportModule("gc");
    PyObject* all = gc != nullptr ? PyObject_CallMethod(gc, "get_objects", nullptr) : nullptr;
    Py_XDECREF(gc);
    bool seen = all == nullptr || !PyList_Check(all);
    for (Py_ssize_t i = 0; !seen && i < PyList_GET_SIZE(all); ++i) {
        PyObject* object = PyList_GET_ITEM(all, i);
        PyTypeObject* type = Py_TYPE(object);
        if (PyWeakref_Check(object)) {
            PyObject* callback = reinterpret_cast<PyWeakReference*>(object)->wr_callback;
            seen = callback != nullptr && !containerCallback(callback);
        } else if (PyType_Check(object)) {
            auto* t = reinterpret_cast<PyTypeObject*>(object);
            seen = (t->tp_finalize != nullptr || t->tp_del != nullptr) && !PyType_IS_GC(t) &&
                   !(quietWarnings && std::strcmp(t->tp_name, "posix.ScandirIterator") == 0);
        }
        if (!seen && (type->tp_finalize != nullptr || type->tp_del != nullptr)) {
            seen = type->tp_del != nullptr || type->tp_finalize != io.base->tp_finalize ||
                   !quietFile(io, object, standard);
        }
    }
    Py_XDECREF(all);
    PyErr_Clear();
    return seen;
}

// flush() of sys.stdout and sys.stderr, as the interpreter's end calls it.
void flushStandardStreams()
{
    for (const char* name : {"stdout", "stderr"}) {
        PyObject* stream = PySys_GetObject(name);  // borrowed
        if (stream == nullptr || stream == Py_None) {
            continue;
        }
        Py_INCREF(stream);
        PyObject* closed = PyObject_GetAttrString(stream, "closed");
        const int isClosed = closed != nullptr ? PyObject_IsTrue(closed) : 0;
        Py_XDECREF(closed);
        PyErr_Clear();
        PyObject* done = isClosed > 0 ? nullptr : PyObject_CallMethod(stream, "flush", nullptr);
        if (done == nullptr && isClosed <= 0) {
            if (std::strcmp(name, "stdout") == 0) {
                PyErr_WriteUnraisable(stream);
            } else {
                PyErr_Clear();
            }
        }
        Py_XDECREF(done);
        Py_DECREF(stream);
    }
}

// Ends the run's Python without tearing the interpreter down when nobody
// could tell the difference (see aloneAtTheEnd and teardownSeen): the
// process exits soon after, and the teardown would only free memory, run
// the collector three times over every object and clear every module.
// False (and nothing done) otherwise.
bool endWithoutTeardown()
{
    if (teardownAlways.load()) {
        return false;
    }
    // The collector stays off while the checks allocate, so that no
    // finaliser runs meanwhile.
    const int collecting = PyGC_Disable();
    if (!aloneAtTheEnd() || teardownSeen()) {
        if (collecting) {
            PyGC_Enable();
        }
        return false;
    }
    flushStandardStreams();
    TN_LOG(1, "Nothing is left to finalize: the interpreter is not torn down");
    return true;
}

bool setConfigString(PyConfig& config, wchar_t** field, const std::string& value)
{
    PyStatus status = PyConfig_SetBytesString(&config, field, value.c_str());
    if (PyStatus_Exception(status)) {
        TN_LOG_ERROR("cannot set interpreter setting: %s", status.err_msg ? status.err_msg : "?");
        return false;
    }
    return true;
}

}  // namespace

int addBuiltinModule(const char* name, BuiltinModuleInit init)
{
    if (Py_IsInitialized()) {
        TN_LOG_ERROR("built-in module '%s' added after the interpreter started", name);
        return -1;
    }
    builtinModules().emplace_back(name, init);
    return 0;
}

int installLogStreams()
{
    if (PyType_Ready(&logstream_type) < 0) {
        return -1;
    }
    PyObject* stream = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&logstream_type));
    if (stream == nullptr) {
        return -1;
    }
    int result = 0;
    if (PySys_SetObject("stdout", stream) < 0 || PySys_SetObject("stderr", stream) < 0 ||
        PySys_SetObject("__stdout__", stream) < 0 || PySys_SetObject("__stderr__", stream) < 0) {
        result = -1;
    }
    Py_DECREF(stream);
    return result;
}

const std::string& scriptFolder()
{
    static std::string folder;
    return folder;
}

int initPython(const std::string& dataFolder)
{
    const_cast<std::string&>(scriptFolder()) = dataFolder;
    for (const auto& module : builtinModules()) {
        if (PyImport_AppendInittab(module.first.c_str(), module.second) < 0) {
            TN_LOG_ERROR("cannot add built-in module '%s'", module.first.c_str());
        }
    }

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.optimization_level = 2;
    config.use_environment = 0;
    // Modules are compiled into the user's cache (when there is one) and
    // read from there while their source stays as it was.
    static const bool hooked = PyFile_SetOpenCodeHook(openCode, nullptr) == 0;
    moduleCache = hooked ? makeModuleCache() : std::string();
    findersRead.store(false);
    startReads.clear();
    config.write_bytecode = moduleCache.empty() ? 0 : 1;
    config.site_import = 0;
    config.user_site_directory = 0;
    config.parse_argv = 0;
    config.pathconfig_warnings = 0;
    config.configure_c_stdio = 0;
    config.buffered_stdio = 0;
    // The console's exit event comes from the host layer's own signal
    // handling; the interpreter keeps its hands off the signals. What it
    // would ignore stays ignored: a write past the file-size limit or into
    // a pipe nobody reads fails with an OSError (EFBIG, EPIPE), as in any
    // Python program, and does not end the process.
    config.install_signal_handlers = 0;
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    if (!setConfigString(config, &config.program_name, "vantor") ||
        (!moduleCache.empty() && !setConfigString(config, &config.pycache_prefix, moduleCache))) {
        PyConfig_Clear(&config);
        return -1;
    }
    PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        TN_LOG_ERROR("Py_InitializeFromConfig() failed: %s", status.err_msg ? status.err_msg : "?");
        return -1;
    }

    interpreterThread.state = PyThreadState_Get();
    interpreterThread.releases = &engineReleases;
    pspHostSetBlockedProbe(blockedInInterpreter, &interpreterThread);
    pspHostSetWaitHooks(releaseForHostWait, retakeAfterHostWait);
    const void* lockBegin = nullptr;
    const void* lockEnd = nullptr;
    vantorInterpreterLockBytes(&lockBegin, &lockEnd);
    pspHostSetInterpreterLock(lockBegin, lockEnd);
    countTimeSleeps();

    // Before the data folder joins the path: the folders on it now are the
    // interpreter's library.
    if (!moduleCache.empty() && installFinders() < 0) {
        TN_LOG_ERROR("cannot keep the compiled modules");
        PyErr_Print();
    }

    if (installLogStreams() < 0) {
        TN_LOG_ERROR("cannot route the interpreter's standard streams to the log");
        PyErr_Clear();
    }

    if (!dataFolder.empty()) {
        PyObject* path = PySys_GetObject("path");  // borrowed
        PyObject* folder = PyUnicode_DecodeFSDefault(dataFolder.c_str());
        if (path == nullptr || folder == nullptr || PyList_Insert(path, 0, folder) < 0) {
            TN_LOG_ERROR("cannot put '%s' on the interpreter's path", dataFolder.c_str());
            PyErr_Clear();
        }
        Py_XDECREF(folder);
    }
    return 0;
}

void scriptThreadRuns()
{
    scriptInterpreterThread.state = PyThreadState_Get();
    scriptInterpreterThread.releases = &engineReleases;
    pspHostScriptThreadRuns();
    pspHostSetBlockedProbe(blockedInInterpreter, &scriptInterpreterThread);
}

void setFullTeardown(bool always)
{
    teardownAlways.store(always);
}

void finalizePython(bool quiet)
{
    if (Py_IsInitialized()) {
        const int finalized = quiet && endWithoutTeardown() ? 0 : Py_FinalizeEx();
        pspHostSetBlockedProbe(nullptr, nullptr);
        pspHostSetWaitHooks(nullptr, nullptr);
        pspHostSetInterpreterLock(nullptr, nullptr);
        if (finalized < 0) {
            TN_LOG_WARNING("the interpreter could not flush its buffered data");
        }
    }
}

EngineRelease::EngineRelease()
{
    engineReleases.fetch_add(1);
}

void EngineRelease::end()
{
    if (!ended) {
        ended = true;
        engineReleases.fetch_sub(1);
    }
}

EngineRelease::~EngineRelease()
{
    end();
}

bool takeSystemExit(int& status)
{
    if (!PyErr_Occurred() || !PyErr_ExceptionMatches(PyExc_SystemExit)) {
        return false;
    }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);

    PyObject* code = value != nullptr ? PyObject_GetAttrString(value, "code") : nullptr;
    if (code == nullptr) {
        PyErr_Clear();
        status = 1;
    } else if (code == Py_None) {
        status = 0;
    } else if (PyLong_Check(code)) {
        int overflow = 0;
        long v = PyLong_AsLongAndOverflow(code, &overflow);
        if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            status = 1;
        } else {
            status = static_cast<int>(v);
        }
    } else {
        PyObject* err = PySys_GetObject("stderr");  // borrowed
        if (err != nullptr && err != Py_None) {
            if (PyFile_WriteObject(code, err, Py_PRINT_RAW) < 0 || PyFile_WriteString("\n", err) < 0) {
                PyErr_Clear();
            }
        }
        status = 1;
    }
    Py_XDECREF(code);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return true;
}

}  // namespace vantor
