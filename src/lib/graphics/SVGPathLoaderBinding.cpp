// vantor.SVGPathLoader: reads ".bin" curve files into lists or curves.
#include <Python.h>

#include <vector>

#include "lib/graphics/SVGCurve.h"
#include "lib/graphics/SVGPathLoader.h"
#include "lib/python/Binding.h"
#include "psp/LibcBridge.h"
#include "psp/PspTarnelLog.h"

namespace vantor {

namespace {

// The file's values through the C library (resource cache first); false,
// with the error logged, when it cannot be opened.
bool readFile(const char* name, std::vector<float>& values)
{
    FILE* file = bridgeFopen(name, "rb");
    if (file == nullptr) {
        TN_LOG_ERROR("File %s is not found", name);
        return false;
    }
    // The returned count is not needed: callers get it back as values.size() / 8. A file that
    // opens but holds no complete segment still counts as success, with no values.
    svgpathloader_readRecords(file, values);
    std::fclose(file);
    return true;
}

// Returns a list with one eight-float list per segment. A file that cannot be opened gives None
// and a log entry rather than an exception; exceptions come from bad arguments or failed
// allocations.
PyObject* svgpathloader_readCP(PyObject*, PyObject* args)
{
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "s", &name)) {
        return nullptr;
    }
    std::vector<float> values;
    if (!readFile(name, values)) {
        Py_RETURN_NONE;
    }
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(values.size() / 8));
    if (list == nullptr) {
        return nullptr;
    }
    for (size_t s = 0; s < values.size() / 8; ++s) {
        PyObject* segment = PyList_New(8);
        if (segment == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        // The outer list takes over the segment before it is filled, so releasing the list alone
        // frees everything on a later failure. Slots not yet set are null, which list deallocation
        // accepts.
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(s), segment);
        for (int k = 0; k < 8; ++k) {
            PyObject* value = PyFloat_FromDouble(values[8 * s + k]);
            if (value == nullptr) {
                Py_DECREF(list);
                return nullptr;
            }
            PyList_SET_ITEM(segment, k, value);
        }
    }
    return list;
}

PyObject* svgpathloader_loadCurveMethod(PyObject* self, PyObject* args)
{
    PyObject* name = nullptr;
    if (!PyArg_ParseTuple(args, "O", &name)) {
        return nullptr;
    }
    return svgpathloader_loadCurve(self, name);
}

// Accepts and ignores whatever arguments the script passes, since there is nothing to set up.
int svgpathloader_init(PyObject*, PyObject*, PyObject*)
{
    return 0;
}

PyMethodDef svgpathloaderMethods[] = {
    {"readCP", svgpathloader_readCP, METH_VARARGS, "Read controls from given file."},
    {"loadCurve", svgpathloader_loadCurveMethod, METH_VARARGS, "Load SVGCurve from given file."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject makeSvgpathloaderType()
{
    PyTypeObject type =
        makeTypeObject("vantor.SVGPathLoader", sizeof(SVGPathLoader), "Path loader object", Py_TPFLAGS_DEFAULT);
    type.tp_new = PyType_GenericNew;
    type.tp_init = svgpathloader_init;
    type.tp_methods = svgpathloaderMethods;
    return type;
}

}  // namespace

// Builds a curve by calling the curve type without arguments, then feeds it the file's segments in
// order. Unlike readCP, a file that cannot be opened still gives a curve, just as its constructor
// left it. The caller owns the returned reference.
PyObject* svgpathloader_loadCurve(PyObject*, PyObject* fileName)
{
    const char* name = pathArgument(fileName, "Expected a string value for the file name");
    if (name == nullptr) {
        return nullptr;
    }
    PyObject* curve = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&vantor_svgcurve_type));
    if (curve == nullptr) {
        return nullptr;
    }
    std::vector<float> values;
    if (readFile(name, values)) {
        SVGCurve* self = reinterpret_cast<SVGCurve*>(curve);
        for (size_t s = 0; s < values.size() / 8; ++s) {
            // Each call gets a pointer to its own eight floats: segment 2 starts at value 16.
            svgcurve_addSegment(self, values.data() + 8 * s);
        }
    }
    return curve;
}

PyTypeObject vantor_svgpathloader_type = makeSvgpathloaderType();

}  // namespace vantor
