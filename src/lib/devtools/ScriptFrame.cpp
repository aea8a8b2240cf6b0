// Reads the running script frame without creating frame objects, so it can
// run inside the object allocator.
#define Py_BUILD_CORE 1
#include <Python.h>
#include <internal/pycore_frame.h>

#if PY_VERSION_HEX < 0x030B0000 || PY_VERSION_HEX >= 0x030C0000
#error "the frame reader follows the 3.11 frame layout"
#endif

#include "lib/devtools/ScriptFrame.h"

namespace vantor {

namespace {

const char* text(PyObject* string)
{
    // Compact ASCII strings hold their bytes inline; others are named by
    // their UTF-8 form, whose cache may allocate (the tracker ignores that).
    if (string == nullptr || !PyUnicode_Check(string)) {
        return "";
    }
    if (PyUnicode_IS_COMPACT_ASCII(string)) {
        return static_cast<const char*>(PyUnicode_DATA(string));
    }
    const char* utf8 = PyUnicode_AsUTF8(string);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return "";
    }
    return utf8;
}

}  // namespace

bool readScriptFrame(std::string& container, std::string& caller, int& line)
{
    PyThreadState* state = _PyThreadState_UncheckedGet();
    if (state == nullptr || state->cframe == nullptr) {
        return false;
    }
    _PyInterpreterFrame* frame = state->cframe->current_frame;
    while (frame != nullptr && _PyFrame_IsIncomplete(frame)) {
        frame = frame->previous;
    }
    if (frame == nullptr || frame->f_code == nullptr) {
        return false;
    }
    PyCodeObject* code = frame->f_code;
    container = text(code->co_filename);
    caller = text(code->co_name);
    line = PyCode_Addr2Line(code, _PyInterpreterFrame_LASTI(frame) * static_cast<int>(sizeof(_Py_CODEUNIT)));
    return true;
}

}  // namespace vantor
