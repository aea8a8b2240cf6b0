/*
 * Yields code objects for embedded Python texts, trying the marshalled form first and the source
 * as fallback.
 */
#include "lib/python/PythonText.h"

#include <marshal.h>

namespace vantor {

PyObject* pythonTextCode(const PythonText& text)
{
    if (text.magic == PyImport_GetMagicNumber()) {
        PyObject* code =
            PyMarshal_ReadObjectFromString(reinterpret_cast<const char*>(text.code), static_cast<Py_ssize_t>(text.codeSize));
        if (code != nullptr && PyCode_Check(code)) {
            return code;
        }
        Py_XDECREF(code);
        // A failed read must leave no error pending when the compile starts.
        PyErr_Clear();
    }
    return Py_CompileStringExFlags(text.source, text.name, Py_file_input, nullptr, 2);
}

}  // namespace vantor
