#include <Python.h>

#include "lib/devtools/PythonDiagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LeakLogger.h"
#include "LeakLogger_CInterface.h"
#include "lib/devtools/ScriptFrame.h"
#include "psp/PspTarnelLog.h"

extern "C" int _PyObject_DebugMallocStats(FILE* out);

namespace {

PyMemAllocatorEx previous;
bool hooked = false;

bool recordingScripts() { return gs_bLeakLoggerEnabled && gs_TheLeakLogger.isPythonLogEnabled(); }

void record(void* block, size_t size)
{
    if (block != nullptr && recordingScripts()) {
        gs_TheLeakLogger.pyAlloc(block, static_cast<int>(size));
    }
}

void forget(void* block)
{
    if (block != nullptr && gs_TheLeakLogger.getAllocatedObjectsNum() > 0) {
        gs_TheLeakLogger.dealloc(block);
    }
}

void* trackedMalloc(void*, size_t size)
{
    void* block = previous.malloc(previous.ctx, size);
    record(block, size);
    return block;
}

void* trackedCalloc(void*, size_t count, size_t size)
{
    void* block = previous.calloc(previous.ctx, count, size);
    record(block, count * size);
    return block;
}

void* trackedRealloc(void*, void* old, size_t size)
{
    void* block = previous.realloc(previous.ctx, old, size);
    if (block != nullptr) {
        forget(old);
        record(block, size);
    }
    return block;
}

void trackedFree(void*, void* block)
{
    forget(block);
    previous.free(previous.ctx, block);
}

void installHook()
{
    if (hooked) {
        return;
    }
    PyMem_GetAllocator(PYMEM_DOMAIN_OBJ, &previous);
    PyMemAllocatorEx tracked = {nullptr, trackedMalloc, trackedCalloc, trackedRealloc, trackedFree};
    PyMem_SetAllocator(PYMEM_DOMAIN_OBJ, &tracked);
    gs_TheLeakLogger.setFrameReader(vantor::readScriptFrame);
    hooked = true;
}

// Bytes before an object where its allocated block starts.
size_t preHeader(PyTypeObject* type)
{
    size_t size = 0;
    if (PyType_IS_GC(type)) {
        size += 2 * sizeof(void*);
    }
    if (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) {
        size += 2 * sizeof(PyObject*);
    }
    return size;
}

void annotate(PyObject* object)
{
    PyTypeObject* type = Py_TYPE(object);
    if (type == nullptr || type->tp_name == nullptr) {
        return;
    }
    const char* block = reinterpret_cast<const char*>(object) - preHeader(type);
    gs_TheLeakLogger.annotate(block, type->tp_name, &object->ob_refcnt);
}

// Gives the tracked blocks of live objects their type and reference count.
void typeLiveBlocks()
{
    gs_TheLeakLogger.clearReferenceCounterPtrs();
    PyObject* gc = PyImport_ImportModule("gc");
    PyObject* objects = gc != nullptr ? PyObject_CallMethod(gc, "get_objects", nullptr) : nullptr;
    Py_XDECREF(gc);
    if (objects == nullptr) {
        PyErr_Clear();
        return;
    }
    Py_ssize_t count = PyList_GET_SIZE(objects);
    for (Py_ssize_t i = 0; i < count; ++i) {
        annotate(PyList_GET_ITEM(objects, i));
    }
    Py_DECREF(objects);
}

long statistic(const std::string& stats, const char* label)
{
    size_t at = stats.find(label);
    if (at == std::string::npos) {
        return 0;
    }
    at = stats.find('=', at);
    long value = 0;
    for (size_t i = at + 1; at != std::string::npos && i < stats.size() && stats[i] != '\n'; ++i) {
        if (stats[i] >= '0' && stats[i] <= '9') {
            value = value * 10 + (stats[i] - '0');
        }
    }
    return value;
}

// The allocator prints its statistics only while it is the object domain's
// allocator itself: the tracking wrapper steps aside meanwhile.
std::string mallocStats()
{
    PyMemAllocatorEx current;
    if (hooked) {
        PyMem_GetAllocator(PYMEM_DOMAIN_OBJ, &current);
        PyMem_SetAllocator(PYMEM_DOMAIN_OBJ, &previous);
    }
    char* text = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    if (out != nullptr) {
        _PyObject_DebugMallocStats(out);
        std::fclose(out);
    }
    if (hooked) {
        PyMem_SetAllocator(PYMEM_DOMAIN_OBJ, &current);
    }
    std::string stats = text != nullptr ? std::string(text, length) : std::string();
    std::free(text);
    return stats;
}

struct ArenaHistory {
    bool started = false;
    long first = 0;
    long last = 0;
    long previousEvolution = 0;
};
ArenaHistory history;

void print(const char* format, long value, std::string& out)
{
    char line[128];
    std::snprintf(line, sizeof(line), format, value);
    out += line;
}

}  // namespace

extern "C" {

void PyExt_EnableLeakLogger()
{
    installHook();
    LeakLogger_EnablePythonLog(1);
}

void PyExt_SetLeakLoggerBreakAllocNum(int n) { LeakLogger_SetBreakAllocNum(n); }

void PyExt_DisableLeakLoggerAndPrint()
{
    typeLiveBlocks();
    LeakLogger_PrintLeaks();
    LeakLogger_EnablePythonLog(0);
}

void PyExt_PrintArenaStats()
{
    PyGC_Collect();
    std::string stats = mallocStats();
    long used = statistic(stats, "# bytes in allocated blocks");
    if (!history.started) {
        history.started = true;
        history.first = used;
        history.last = used;
    }
    long sinceLast = used - history.last;
    long sinceFirst = used - history.first;
    history.last = used;
    long delta = sinceFirst - history.previousEvolution;
    history.previousEvolution = sinceFirst;
    if (std::FILE* evolution = std::fopen("evolution.txt", "a")) {
        std::fprintf(evolution, "%ld\n", delta);
        std::fclose(evolution);
    }

    std::string out(62, '#');
    out += "\n\n";
    print("Total Python Allocated Size:     %ld\n", used, out);
    print("-- Allocated Size in Arenas:     %ld\n", used, out);
    print("---- Evolution since last call:  %ld\n", sinceLast, out);
    print("---- Evolution since first call: %ld\n", sinceFirst, out);
    if (used != 0) {
        print("------ Percent used by Arenas:   %ld percent\n", 100, out);
    }
    print("------ bytes lost to pool headers    : %ld\n", statistic(stats, "# bytes lost to pool headers"), out);
    print("------ bytes lost to quantization    : %ld\n", statistic(stats, "# bytes lost to quantization"), out);
    print("------ bytes lost to arena alignment : %ld\n", statistic(stats, "# bytes lost to arena alignment"), out);
    tn::PspTarnelLog::getInstance().writeToLog(tn::PspTarnelLog::OUTPUT_DEFAULT, out.c_str(),
                                               static_cast<unsigned>(out.size()));
}
}
