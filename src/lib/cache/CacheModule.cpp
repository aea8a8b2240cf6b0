// Module functions: cache, memory figures, debugging output and cheats.
#include <Python.h>

#include <cstdlib>
#include <string>

#include "lib/Buffer.h"
#include "lib/cache/CacheModule.h"
#include "lib/VantorModule.h"
#include "lib/graphics/GraphicsModule.h"
#include "lib/python/Binding.h"
#include "lib/cache/Cache.h"
#include "lib/cache/CacheFacade.h"
#include "psp/PspPowerLocker.h"
#include "psp/PspTarnelLog.h"
#include "psp/Utils.h"
#include "psp/VantorParams.h"
#include "psp/devswitches.h"

namespace vantor {

// Both flags start off; flagSetter writes them for the Python setters further down.
bool isEverythingUnlocked = false;
bool isLivesInfinite = false;

void vantor_printMaximumStackUsageStatusImpl() {}

void vantor_printPythonFreeBlocksStatusImpl() {}

namespace {

// The url argument: a str without NUL, else TypeError "Expected a string
// value for url" (ValueError for a NUL).
bool urlArgument(PyObject* arg, std::string& url)
{
    const char* text = pathArgument(arg, "Expected a string value for url");
    if (text == nullptr) {
        return false;
    }
    // The text is copied so that the url can be used while the interpreter lock is released,
    // without relying on the Python object's storage.
    url.assign(text);
    return true;
}

// Returns null with the exception set, so that a caller can raise and leave in one return
// statement.
PyObject* ioErrorWithUrl(const char* text, const std::string& url)
{
    PyErr_Format(PyExc_IOError, "%s%s", text, url.c_str());
    return nullptr;
}

// The result of a cache call made with the interpreter lock released.
template <typename F>
int withoutGil(F&& call)
{
    // Declared before the macros so that it is still in scope at the return if they open a block,
    // as CPython's own pair does. The callable must not touch Python objects, because another
    // thread may be running Python code meanwhile.
    int result;
    VANTOR_BEGIN_ALLOW_THREADS
    result = call();
    VANTOR_END_ALLOW_THREADS
    return result;
}

// ---- resource cache ----

PyObject* vantor_loadToCache(PyObject*, PyObject* arg)
{
    std::string url;
    if (!urlArgument(arg, url)) {
        return nullptr;
    }
    // Constructed only once the argument is valid, and held until the function returns, so it
    // spans the whole cache call and the error path.
    PowerLocker lock;
    // load() runs with the interpreter lock held, unlike loadSync() in the next function. Any
    // result other than CACHE_OK becomes the same IOError.
    if (CacheFacade::getInstance()->load(url) != CACHE_OK) {
        return ioErrorWithUrl("Couldn't load file to cache, file not found : ", url);
    }
    Py_RETURN_NONE;
}

// Works like vantor_loadToCache, but the calling thread waits for the read itself. The interpreter
// lock is released meanwhile so that other Python threads keep running.
PyObject* vantor_loadToCacheSync(PyObject*, PyObject* arg)
{
    std::string url;
    if (!urlArgument(arg, url)) {
        return nullptr;
    }
    PowerLocker lock;
    if (withoutGil([&] { return CacheFacade::getInstance()->loadSync(url); }) != CACHE_OK) {
        return ioErrorWithUrl("Couldn't load file to cache, file not found : ", url);
    }
    Py_RETURN_NONE;
}

// Raises IOError when the unload fails, whereas vantor_unloadFatFile reports the same call's
// result as a bool.
PyObject* vantor_unloadFromCache(PyObject*, PyObject* arg)
{
    std::string url;
    if (!urlArgument(arg, url)) {
        return nullptr;
    }
    if (withoutGil([&] { return CacheFacade::getInstance()->unload(url); }) != CACHE_OK) {
        return ioErrorWithUrl("Couldn't unload file, file not in cache : ", url);
    }
    Py_RETURN_NONE;
}

// Only a bad url argument raises here. A container that cannot be loaded gives a logged warning
// and False, so a script can carry on without it.
PyObject* vantor_loadFatFile(PyObject*, PyObject* arg)
{
    std::string url;
    if (!urlArgument(arg, url)) {
        return nullptr;
    }
    PowerLocker lock;
    // The container is waited for, so that a file that is not one (truncated,
    // corrupt, empty, a folder) gives False and leaves nothing in the cache.
    CacheFacade* facade = CacheFacade::getInstance();
    int result = withoutGil([&] { return facade->loadFatAndWait(url); });
    // Two tests are needed: CACHE_OK says that the url was loaded, isFatLoaded() that it was
    // really taken as a container.
    if (result != CACHE_OK || !facade->isFatLoaded(url)) {
        // A load that succeeded without yielding a container is undone by unloading the same url;
        // after a failed load this step is skipped.
        if (result == CACHE_OK) {
            withoutGil([&] { return facade->unload(url); });
        }
        TN_LOG_WARNING("CANNOT LOAD FATFILE %s: THIS WILL AFFECT PERFORMANCE", url.c_str());
        Py_RETURN_FALSE;
    }
    Py_RETURN_TRUE;
}

PyObject* vantor_unloadFatFile(PyObject*, PyObject* arg)
{
    std::string url;
    if (!urlArgument(arg, url)) {
        return nullptr;
    }
    return PyBool_FromLong(withoutGil([&] { return CacheFacade::getInstance()->unload(url); }) == CACHE_OK);
}

PyObject* vantor_cacheSync(PyObject*, PyObject*)
{
    PowerLocker lock;
    // sync() gives no result to hand back, so the macros are used directly in place of withoutGil,
    // which expects an int.
    VANTOR_BEGIN_ALLOW_THREADS
    CacheFacade::getInstance()->sync();
    VANTOR_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

// A file-like object over a copy of the cached bytes (io.BytesIO).
PyObject* vantor_cacheFileOpen(PyObject*, PyObject* arg)
{
    static PyObject* fileClassName = nullptr;
    std::string url;
    if (!urlArgument(arg, url)) {
        return nullptr;
    }
    // The method name is created on the first call and its reference is kept for the life of the
    // process, so it is not released below.
    if (fileClassName == nullptr) {
        fileClassName = PyUnicode_InternFromString("BytesIO");
        if (fileClassName == nullptr) {
            return nullptr;
        }
    }
    PowerLocker lock;
    Buffer* buffer = nullptr;
    int result = withoutGil([&] { return CacheFacade::getInstance()->openBuffer(url, &buffer); });
    if (result == CACHE_NOT_IN_CACHE) {
        PyErr_SetString(PyExc_IOError, "Couldn't open file, file not in cache");
        return nullptr;
    }
    if (result == CACHE_NOT_LOADED) {
        PyErr_SetString(PyExc_IOError, "Couldn't open file, CacheObject is not loaded yet (?!)");
        return nullptr;
    }
    if (result != CACHE_OK) {
        PyErr_SetString(PyExc_IOError, "Couldn't open file, unexepected error");
        return nullptr;
    }
    // PyBytes_FromStringAndSize copies the data, so the Python file does not point into the cache
    // buffer and stays readable after cacheFileClose or an unload.
    PyObject* bytes = PyBytes_FromStringAndSize(static_cast<const char*>(buffer->getData()),
                                                static_cast<Py_ssize_t>(buffer->getSize()));
    if (bytes == nullptr) {
        return nullptr;
    }
    PyObject* io = PyImport_ImportModule("io");
    PyObject* file = nullptr;
    if (io != nullptr) {
        file = PyObject_CallMethodOneArg(io, fileClassName, bytes);
        Py_DECREF(io);
    }
    // The BytesIO object holds what it needs, so the local reference is dropped whether or not the
    // call succeeded.
    Py_DECREF(bytes);
    return file;
}

// Takes the url, not the file object: the BytesIO made by vantor_cacheFileOpen is independent of
// the cache and stays usable.
PyObject* vantor_cacheFileClose(PyObject*, PyObject* arg)
{
    std::string url;
    if (!urlArgument(arg, url)) {
        return nullptr;
    }
    PowerLocker lock;
    int result = CacheFacade::getInstance()->closeBuffer(url);
    if (result == CACHE_NOT_IN_CACHE) {
        PyErr_SetString(PyExc_IOError, "Couldn't unload file, file not in cache");
        return nullptr;
    }
    // CacheObject::unlock returns this code when the lock count is already 0, as for a close with
    // no open before it.
    if (result == CACHE_NOT_LOCKED) {
        PyErr_SetString(PyExc_IOError, "Couldn't close file, file not open");
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* vantor_cachePrint(PyObject*, PyObject*)
{
    Cache::getInstance()->log();
    Py_RETURN_NONE;
}

PyObject* vantor_cacheDestroy(PyObject*, PyObject*)
{
    // Waits for the loader to finish what is queued.
    VANTOR_BEGIN_ALLOW_THREADS
    Cache::destroyInstance();
    VANTOR_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

// ---- memory figures ----

PyObject* vantor_getMemUsage(PyObject*, PyObject*)
{
    return PyLong_FromLong(getProcessMemoryUsage());
}

PyObject* vantor_getHeapUsage(PyObject*, PyObject*)
{
    return PyLong_FromLong(getHeapUsage());
}

PyObject* vantor_getTotalHeapSize(PyObject*, PyObject*)
{
    return PyLong_FromLong(getTotalHeapSize());
}

PyObject* vantor_getHeapKeepCost(PyObject*, PyObject*)
{
    return PyLong_FromLong(getHeapKeepCost());
}

PyObject* vantor_getHeapFragmentationPercent(PyObject*, PyObject*)
{
    return PyLong_FromLong(getHeapFragmentationPercent());
}

PyObject* vantor_getLargestAvailableMemoryBlock(PyObject*, PyObject*)
{
    return PyLong_FromLong(getLargestAvailableMemoryBlock());
}

PyObject* vantor_getPythonAllocatedSize(PyObject*, PyObject*)
{
    // A constant that no real size can equal, so a script can tell that there is no figure.
    return PyLong_FromLong(-1);
}

// ---- debugging output and cheats ----

PyObject* vantor_debugPrint(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"text", nullptr};
    const char* text = nullptr;
    // The "s" format lends a UTF-8 pointer owned by the str argument, valid while args is held, so
    // nothing is freed here.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s:debugPrint", const_cast<char**>(keywords), &text)) {
        return nullptr;
    }
    // The text is passed as an argument and not as the format, so a percent sign in it is printed
    // as it is.
    debugPrintf("%s\n", text);
    Py_RETURN_NONE;
}

// The drawable and particle types keep their own counts.
PyObject* vantor_debugPrintInstances(PyObject*, PyObject*)
{
    TN_LOG(1, "images: %d particles: %d labels: %d\n", imageInstancesCount, particlesInstancesCount, labelInstancesCount);
    Py_RETURN_NONE;
}

PyObject* vantor_debugPrintOpenFiles(PyObject*, PyObject*)
{
    debugPrintOpenFiles();
    Py_RETURN_NONE;
}

PyObject* vantor_printHelp(PyObject*, PyObject*)
{
    printVantorHelp();
    Py_RETURN_NONE;
}

PyObject* vantor_testAlloc(PyObject*, PyObject*)
{
    // Leaks on purpose: a known block for the allocation tracker to find.
    void* volatile block = malloc(123456);
    (void)block;
    Py_RETURN_NONE;
}

PyObject* vantor_isEverythingUnlocked(PyObject*, PyObject*)
{
    return PyBool_FromLong(isEverythingUnlocked);
}

// Shared by unlockEverything and setLivesInfinite, which differ in the format and in the flag
// passed by reference. The "|b" format takes an optional integer from 0 to 255: no argument leaves
// value at 1 and sets the flag, False or 0 clears it, and 2 sets it too. The flag keeps its old
// value when parsing fails.
PyObject* flagSetter(PyObject* args, PyObject* kwds, const char* format, bool& flag)
{
    static const char* keywords[] = {"flag", nullptr};
    char value = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, format, const_cast<char**>(keywords), &value)) {
        return intRangeError(format);
    }
    flag = value != 0;
    Py_RETURN_NONE;
}

PyObject* vantor_unlockEverything(PyObject*, PyObject* args, PyObject* kwds)
{
    return flagSetter(args, kwds, "|b:unlockEverything", isEverythingUnlocked);
}

PyObject* vantor_isLivesInfinite(PyObject*, PyObject*)
{
    return PyBool_FromLong(isLivesInfinite);
}

PyObject* vantor_setLivesInfinite(PyObject*, PyObject* args, PyObject* kwds)
{
    return flagSetter(args, kwds, "|b:setLivesInfinite", isLivesInfinite);
}

// ---- entries that do nothing on this platform ----

PyObject* vantor_nothing(PyObject*, PyObject*)
{
    // Registered as METH_NOARGS, so CPython itself rejects a call with arguments before this runs.
    Py_RETURN_NONE;
}

// METH_KEYWORDS entries are called with three pointers, hence this separate signature. The
// arguments are not looked at, so any combination is accepted.
PyObject* vantor_nothingKw(PyObject*, PyObject*, PyObject*)
{
    Py_RETURN_NONE;
}

// Takes one int and ignores it.
PyObject* vantor_ignoreInt(PyObject*, PyObject* args)
{
    int unused = 0;
    // The argument is parsed only for its checks: a missing or non-integer value raises although
    // the number is not used.
    if (!PyArg_ParseTuple(args, "i:cacheEnableJobStats", &unused)) {
        return intRangeError("cacheEnableJobStats");
    }
    Py_RETURN_NONE;
}

PyObject* vantor_memoryEndDiff(PyObject*, PyObject* args)
{
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "s:memoryEndDiff", &name)) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* vantor_startProfilerSession(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"name", nullptr};
    const char* name = nullptr;
    // Unlike in vantor_memoryEndDiff, name may also be given by keyword here.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s:startProfilerSession", const_cast<char**>(keywords), &name)) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// The file argument must be a file object: any io.IOBase.
PyObject* vantor_stopProfilerSession(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"name", "file", nullptr};
    const char* name = nullptr;
    PyObject* file = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s|O:stopProfilerSession", const_cast<char**>(keywords), &name, &file)) {
        return nullptr;
    }
    // file stays null only when the argument is left out. Passing None is not the same: None is no
    // IOBase instance and ends in the TypeError below.
    if (file != nullptr) {
        PyObject* io = PyImport_ImportModule("io");
        // base owns its own reference, so the module can be released before it is used. A null
        // base covers both a failed import and a missing attribute, each with its exception
        // already set.
        PyObject* base = io != nullptr ? PyObject_GetAttrString(io, "IOBase") : nullptr;
        Py_XDECREF(io);
        if (base == nullptr) {
            return nullptr;
        }
        int isFile = PyObject_IsInstance(file, base);
        Py_DECREF(base);
        // PyObject_IsInstance gives -1 with an exception set, 0 for no and 1 for yes, so the error
        // has to be sorted out before the 0 test.
        if (isFile < 0) {
            return nullptr;
        }
        if (isFile == 0) {
            PyErr_Format(PyExc_TypeError, "stopProfilerSession() argument 2 must be a file, not %.200s",
                         Py_TYPE(file)->tp_name);
            return nullptr;
        }
    }
    Py_RETURN_NONE;
}

PyObject* vantor_addNewProfilerSection(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"name", "flags", nullptr};
    const char* name = nullptr;
    int flags = 0;
    // Only name is required. flags has to be an integer that fits a C int, so 2147483648 raises
    // where int has 32 bits.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s|i:addNewProfilerSection", const_cast<char**>(keywords), &name, &flags)) {
        return intRangeError("addNewProfilerSection");
    }
    Py_RETURN_NONE;
}

}  // namespace

// The flags in each row have to match the C signature: METH_O passes one object, METH_NOARGS
// passes a null second parameter, and rows with METH_KEYWORDS need the three-parameter form
// wrapped in KW. CPython reads the table up to the row with a null name, so new entries go above
// it.
PyMethodDef vantorCacheMethods[] = {
    {"loadToCache", vantor_loadToCache, METH_O, "Queues a file for the loader thread."},
    {"loadToCacheSync", vantor_loadToCacheSync, METH_O, "Reads a file into the cache now."},
    {"unloadFromCache", vantor_unloadFromCache, METH_O, "Removes a file from the cache."},
    {"cacheSync", vantor_cacheSync, METH_NOARGS,
     "Returns None at once: each reader of a queued file waits for that file."},
    {"cacheFileOpen", vantor_cacheFileOpen, METH_O,
     "A file object over a copy of a cached file; close it with cacheFileClose."},
    {"cacheFileClose", vantor_cacheFileClose, METH_O, "Releases a file opened with cacheFileOpen."},
    {"cacheEnableJobStats", vantor_ignoreInt, METH_VARARGS, "Does nothing on this platform."},
    {"cachePrint", vantor_cachePrint, METH_NOARGS, "Logs the contents of the cache."},
    {"cacheDestroy", vantor_cacheDestroy, METH_NOARGS, "Drops everything in the cache."},
    {"loadFatFile", vantor_loadFatFile, METH_O, "Loads a .fat container; its members become cached files."},
    {"unloadFatFile", vantor_unloadFatFile, METH_O, "Unloads a .fat container and its members."},
    {"getMemUsage", vantor_getMemUsage, METH_NOARGS, "Memory in use, in bytes."},
    {"getHeapUsage", vantor_getHeapUsage, METH_NOARGS, "Heap in use, in bytes."},
    {"getTotalHeapSize", vantor_getTotalHeapSize, METH_NOARGS, "The heap's total size."},
    {"getHeapKeepCost", vantor_getHeapKeepCost, METH_NOARGS, "The heap's keep cost."},
    {"getHeapFragmentationPercent", vantor_getHeapFragmentationPercent, METH_NOARGS, "Heap fragmentation."},
    {"getLargestAvailableMemoryBlock", vantor_getLargestAvailableMemoryBlock, METH_NOARGS,
     "The largest block one allocation can get."},
    {"testAlloc", vantor_testAlloc, METH_NOARGS, "Leaks a block of 123456 bytes."},
    {"debugPrint", KW(vantor_debugPrint), METH_VARARGS | METH_KEYWORDS, "Prints a line on the console."},
    {"debugPrintInstances", vantor_debugPrintInstances, METH_NOARGS, "Logs the drawable instance counts."},
    {"debugPrintOpenFiles", vantor_debugPrintOpenFiles, METH_NOARGS, "Logs the open file descriptors."},
    {"printHelp", vantor_printHelp, METH_NOARGS, "Prints the command-line help."},
    {"isEverythingUnlocked", vantor_isEverythingUnlocked, METH_NOARGS, "Whether all content is available."},
    {"unlockEverything", KW(vantor_unlockEverything), METH_VARARGS | METH_KEYWORDS,
     "unlockEverything(flag=True)."},
    {"isLivesInfinite", vantor_isLivesInfinite, METH_NOARGS, "Whether lives are infinite."},
    {"setLivesInfinite", KW(vantor_setLivesInfinite), METH_VARARGS | METH_KEYWORDS, "setLivesInfinite(flag=True)."},
    {"setLeakLoggerBreakAllocNum", vantor_ignoreInt, METH_VARARGS, "Does nothing here."},
    {"getPythonAllocatedSize", vantor_getPythonAllocatedSize, METH_NOARGS, "Always -1."},
    {"logMemoryUsage", vantor_nothing, METH_NOARGS, "Does nothing on this platform."},
    {"logMemoryInfo", KW(vantor_nothingKw), METH_VARARGS | METH_KEYWORDS, "Does nothing on this platform."},
    {"logFreeLists", vantor_nothing, METH_NOARGS, "Does nothing on this platform."},
    {"printPythonFreeBlocksStatus", vantor_nothing, METH_NOARGS, "Does nothing on this platform."},
    {"printMaximumStackUsageStatus", vantor_nothing, METH_NOARGS, "Does nothing on this platform."},
    {"checkBorders", vantor_nothing, METH_NOARGS, "Does nothing on this platform."},
    {"crawlCStack", vantor_nothing, METH_NOARGS, "Does nothing on this platform."},
    {"poolPush", vantor_nothing, METH_NOARGS, "Does nothing on this platform."},
    {"poolPop", vantor_nothing, METH_NOARGS, "Does nothing on this platform."},
    {"dumpLibcMemoryLeaks", vantor_nothing, METH_NOARGS, "Does nothing on this platform."},
    {"breakpoint", vantor_nothing, METH_NOARGS, "Does nothing on this platform."},
    {"memoryBeginDiff", vantor_nothing, METH_NOARGS, "Does nothing on this platform."},
    {"memoryEndDiff", vantor_memoryEndDiff, METH_VARARGS, "Does nothing on this platform."},
    {"startProfilerSession", KW(vantor_startProfilerSession), METH_VARARGS | METH_KEYWORDS,
     "Does nothing on this platform."},
    {"stopProfilerSession", KW(vantor_stopProfilerSession), METH_VARARGS | METH_KEYWORDS,
     "Does nothing on this platform."},
    {"addNewProfilerSection", KW(vantor_addNewProfilerSection), METH_VARARGS | METH_KEYWORDS,
     "Does nothing on this platform."},
    {"beginProfilerSection", KW(vantor_nothingKw), METH_VARARGS | METH_KEYWORDS, "Does nothing on this platform."},
    {"endProfilerSection", KW(vantor_nothingKw), METH_VARARGS | METH_KEYWORDS, "Does nothing on this platform."},
    {nullptr, nullptr, 0, nullptr},
};


// A const object at namespace scope has internal linkage by default; the extern declaration in
// CacheModule.h is what makes this one visible to other sources.
const ModulePart kCachePart = {vantorCacheMethods, nullptr};

}  // namespace vantor
