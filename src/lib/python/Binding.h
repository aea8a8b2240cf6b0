// Helpers every script binding shares.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace vantor {

// A keyword function (self, args, kwds) as a method table's function.
template <typename Function>
PyCFunction KW(Function function)
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(function));
}

// A keyword function (self, args, kwds) called the vector way
// (METH_FASTCALL | METH_KEYWORDS): the arguments are put in their tuple and
// dictionary and given to it, as a keyword function's call would.
template <PyCFunctionWithKeywords Function>
PyObject* viaTuple(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    PyObject* tuple = PyTuple_New(nargs);
    if (tuple == nullptr) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        Py_INCREF(args[i]);
        PyTuple_SET_ITEM(tuple, i, args[i]);
    }
    PyObject* kwds = nullptr;
    const Py_ssize_t named = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    if (named > 0) {
        kwds = PyDict_New();
        for (Py_ssize_t i = 0; kwds != nullptr && i < named; ++i) {
            if (PyDict_SetItem(kwds, PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) {
                Py_CLEAR(kwds);
            }
        }
        if (kwds == nullptr) {
            Py_DECREF(tuple);
            return nullptr;
        }
    }
    PyObject* result = Function(self, tuple, kwds);
    Py_DECREF(tuple);
    Py_XDECREF(kwds);
    return result;
}

// A zero-filled static type object with its name, size, doc and flags set;
// the caller fills in the slots.
inline PyTypeObject makeTypeObject(const char* name, Py_ssize_t size, const char* doc, unsigned long flags)
{
    PyTypeObject type;
    std::memset(&type, 0, sizeof(type));
    type.ob_base.ob_base.ob_refcnt = 1;
    type.tp_name = name;
    type.tp_basicsize = size;
    type.tp_doc = doc;
    type.tp_flags = flags;
    return type;
}

// The value of an int argument (bool included), else an error of the given
// type with the given text, also for an int beyond a C long. False with the
// error set.
inline bool intArgument(PyObject* arg, PyObject* errorType, const char* text, long& value)
{
    if (!PyLong_Check(arg)) {
        PyErr_SetString(errorType, text);
        return false;
    }
    value = PyLong_AsLong(arg);
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_SetString(errorType, text);
        return false;
    }
    return true;
}

// The value of a float argument (an int is not one), else an error of the
// given type with the given text. False with the error set.
inline bool floatArgument(PyObject* arg, PyObject* errorType, const char* text, float& value)
{
    if (!PyFloat_Check(arg)) {
        PyErr_SetString(errorType, text);
        return false;
    }
    value = static_cast<float>(PyFloat_AS_DOUBLE(arg));
    return true;
}

// The text of a str that a script passes as a path or a name: TypeError
// with `typeText` for anything but a str, ValueError "embedded null
// character" for a str that holds a NUL (a C call would stop there and name
// another file). nullptr with the error set; the text lives as long as `arg`.
inline const char* pathArgument(PyObject* arg, const char* typeText)
{
    if (!PyUnicode_Check(arg)) {
        PyErr_SetString(PyExc_TypeError, typeText);
        return nullptr;
    }
    Py_ssize_t length = 0;
    const char* text = PyUnicode_AsUTF8AndSize(arg, &length);
    if (text == nullptr) {
        return nullptr;
    }
    if (std::strlen(text) != static_cast<size_t>(length)) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return nullptr;
    }
    return text;
}

// The text of an object as UTF-8 (what it cannot encode escaped; "?" when
// it has none); no error is left.
inline std::string utf8Text(PyObject* object)
{
    PyObject* text = PyObject_Str(object);
    PyObject* bytes = text != nullptr ? PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace") : nullptr;
    std::string result = bytes != nullptr ? std::string(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes)) : "?";
    Py_XDECREF(bytes);
    Py_XDECREF(text);
    PyErr_Clear();
    return result;
}

struct IntConstant {
    const char* name;
    long value;
};

// Adds the table's integer constants to the module, in order; 0, or -1 with
// the error set.
template <std::size_t N>
int addInts(PyObject* module, const IntConstant (&table)[N])
{
    for (const IntConstant& c : table) {
        if (PyModule_AddIntConstant(module, c.name, c.value) < 0) {
            return -1;
        }
    }
    return 0;
}

// After a failed parse of arguments: an int beyond the C range fails as an
// argument of the wrong type does, with a TypeError naming the function, not
// the interpreter's OverflowError. `function` is its name or an argument
// format ending in ":name". Returns nullptr.
inline PyObject* intRangeError(const char* function)
{
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
        const char* colon = std::strchr(function, ':');
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s() argument out of range: an integer of the C range is expected",
                     colon != nullptr ? colon + 1 : function);
    }
    return nullptr;
}

// Held while the engine releases the interpreter lock for its own work or a
// console wait, until it takes the lock back: the game clock goes on taking
// the engine thread for running then, while a wait of the interpreter's own
// (a lock, a join, time.sleep, taking the lock back) lets game time move.
class EngineRelease
{
public:
    EngineRelease();
    ~EngineRelease();
    // The engine's own work is over; the lock is taken back next.
    void end();
    EngineRelease(const EngineRelease&) = delete;
    EngineRelease& operator=(const EngineRelease&) = delete;

private:
    bool ended = false;
};

}  // namespace vantor

// Py_BEGIN_ALLOW_THREADS and Py_END_ALLOW_THREADS for the engine's code.
#define VANTOR_BEGIN_ALLOW_THREADS                                                                                 \
    {                                                                                                              \
        vantor::EngineRelease vantorEngineRelease;                                                                 \
        Py_BEGIN_ALLOW_THREADS
#define VANTOR_END_ALLOW_THREADS                                                                                   \
    vantorEngineRelease.end();                                                                                     \
    Py_END_ALLOW_THREADS                                                                                           \
    }

namespace vantor {

// Runs f, a wait for another thread, without the interpreter lock.
template <class F>
void unlocked(F f)
{
    VANTOR_BEGIN_ALLOW_THREADS
    f();
    VANTOR_END_ALLOW_THREADS
}

}  // namespace vantor
