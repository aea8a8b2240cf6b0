// The interpreter's math port: every function computed in single precision.
#include <Python.h>

#include <cerrno>
#include <cmath>

namespace {

// Shared by both angle conversions: radians multiplies by it and degrees divides by it, so one
// constant fixes the accuracy of both.
const float kDegreeToRadian = 0.017453292f;

// One number argument, converted as float() converts it.
bool argument(PyObject* arg, const char* name, float* out)
{
    PyObject* f = PyNumber_Float(arg);
    if (f == nullptr) {
        // Whatever float() raised is dropped, so a string that is not a number ends as TypeError
        // here, not ValueError. It must be cleared before further Python calls are made to build
        // the message.
        PyErr_Clear();
        PyObject* typeName = PyObject_Str(reinterpret_cast<PyObject*>(Py_TYPE(arg)));
        const char* printed = typeName != nullptr ? PyUnicode_AsUTF8(typeName) : nullptr;
        // Naming the type can fail too; the fallback text makes sure the caller still gets a
        // TypeError.
        if (printed == nullptr) {
            PyErr_Clear();
            printed = "unknown type";
        }
        PyErr_Format(PyExc_TypeError, "%s(x): number argument expected, got %s instead", name, printed);
        // Released only after formatting, because printed points into this string's own UTF-8
        // buffer.
        Py_XDECREF(typeName);
        return false;
    }
    *out = static_cast<float>(PyFloat_AS_DOUBLE(f));
    Py_DECREF(f);
    return true;
}

PyObject* result(float value)
{
    return PyFloat_FromDouble(static_cast<double>(value));
}

// Rounds into a 32-bit integer the way the processor's conversion does.
float toInt32(float value)
{
    // The range tests must come before the cast, since converting NaN or an out-of-range float to
    // an integer is undefined in C++.
    if (std::isnan(value))
        return static_cast<float>(INT32_MAX);
    // INT32_MAX has no exact float, so the value returned here is 2147483648.0. The largest float
    // below this limit is 2147483520, which converts normally.
    if (value >= 2147483648.0f)
        return static_cast<float>(INT32_MAX);
    if (value < -2147483648.0f)
        return static_cast<float>(INT32_MIN);
    // Passing through an integer also drops the sign of zero: ceil(-0.5) gives -0.0 from
    // std::ceil, but 0.0 from here.
    return static_cast<float>(static_cast<int32_t>(value));
}

// Defines a METH_O function whose EXPR works on the float x. NAME becomes both the function's
// suffix and the name in its type error. errno is not looked at, so sqrt(-1) returns NaN and
// log(0) returns -inf instead of raising.
#define SINGLE_ARG(NAME, EXPR)                                                                                        \
    PyObject* math_##NAME(PyObject*, PyObject* arg)                                                                   \
    {                                                                                                                 \
        float x;                                                                                                      \
        if (!argument(arg, #NAME, &x))                                                                                \
            return nullptr;                                                                                           \
        return result(EXPR);                                                                                          \
    }

SINGLE_ARG(ceil, toInt32(std::ceil(x)))
SINGLE_ARG(fabs, std::fabs(x))
SINGLE_ARG(floor, toInt32(std::floor(x)))
SINGLE_ARG(exp, expf(x))
SINGLE_ARG(log, logf(x))
SINGLE_ARG(log10, log10f(x))
SINGLE_ARG(sqrt, sqrtf(x))
SINGLE_ARG(acos, acosf(x))
SINGLE_ARG(asin, asinf(x))
SINGLE_ARG(atan, atanf(x))
SINGLE_ARG(cos, cosf(x))
SINGLE_ARG(sin, sinf(x))
SINGLE_ARG(tan, tanf(x))
SINGLE_ARG(cosh, coshf(x))
SINGLE_ARG(sinh, sinhf(x))
SINGLE_ARG(tanh, tanhf(x))

#undef SINGLE_ARG

// The single number of an argument tuple parsed with `format`, in single
// precision.
bool oneNumber(PyObject* args, const char* format, float* x)
{
    // The "d" format reads doubles, so the value is parsed at full width and then narrowed. Unlike
    // argument(), this path refuses strings and keeps the parser's own error message.
    double value;
    if (!PyArg_ParseTuple(args, format, &value))
        return false;
    *x = static_cast<float>(value);
    return true;
}

// Range and domain errors of the guarded functions.
bool guarded(float value)
{
    // Callers must zero errno before their math call, or an older error would be taken for theirs.
    // An infinite value counts as a range error even when the library reported none, so frexp of
    // infinity raises OverflowError.
    if (errno == 0 && std::isinf(value))
        errno = ERANGE;
    if (errno == ERANGE) {
        PyErr_SetString(PyExc_OverflowError, "math range error");
        return false;
    }
    if (errno == EDOM) {
        PyErr_SetString(PyExc_ValueError, "math domain error");
        return false;
    }
    return true;
}

PyObject* math_frexp(PyObject*, PyObject* args)
{
    float x;
    if (!oneNumber(args, "d:frexp", &x))
        return nullptr;
    int exponent = 0;
    errno = 0;
    // The mantissa's size is in [0.5, 1) for finite nonzero input: 8.0 gives (0.5, 4), as 0.5 *
    // 2^4 is 8. Zero gives (0.0, 0).
    float mantissa = frexpf(x, &exponent);
    if (!guarded(mantissa))
        return nullptr;
    return Py_BuildValue("(di)", static_cast<double>(mantissa), exponent);
}

PyObject* math_modf(PyObject*, PyObject* args)
{
    float x;
    if (!oneNumber(args, "d:modf", &x))
        return nullptr;
    float integral = 0.0f;
    errno = 0;
    // Both parts keep the sign of x: -2.5 gives (-0.5, -2.0). Only the fraction is checked
    // afterwards, so infinity passes as (0.0, inf).
    float fraction = modff(x, &integral);
    if (!guarded(fraction))
        return nullptr;
    return Py_BuildValue("(dd)", static_cast<double>(fraction), static_cast<double>(integral));
}

PyObject* math_ldexp(PyObject*, PyObject* args)
{
    double x;
    int exponent;
    if (!PyArg_ParseTuple(args, "di:ldexp", &x, &exponent))
        return nullptr;
    errno = 0;
    // Computes x * 2^exponent, so 0.75 and 3 give 6.0. With 1.0 and 200 the result exceeds the
    // float range, and guarded() turns it into OverflowError.
    float value = ldexpf(static_cast<float>(x), exponent);
    if (!guarded(value))
        return nullptr;
    return result(value);
}

// Two-number counterpart of SINGLE_ARG, taking an argument tuple. The first argument is x and the
// second is y, and errno is again not looked at: pow(0, -1) returns infinity and fmod(1, 0)
// returns NaN.
#define TWO_ARGS(NAME, FORMAT, EXPR)                                                                                  \
    PyObject* math_##NAME(PyObject*, PyObject* args)                                                                  \
    {                                                                                                                 \
        double a, b;                                                                                                  \
        if (!PyArg_ParseTuple(args, FORMAT, &a, &b))                                                                  \
            return nullptr;                                                                                           \
        float x = static_cast<float>(a), y = static_cast<float>(b);                                                   \
        return result(EXPR);                                                                                          \
    }

TWO_ARGS(hypot, "dd", hypotf(x, y))
TWO_ARGS(atan2, "dd", atan2f(x, y))
TWO_ARGS(pow, "dd", powf(x, y))
TWO_ARGS(fmod, "dd", fmodf(x, y))

#undef TWO_ARGS

PyObject* math_degrees(PyObject*, PyObject* args)
{
    float x;
    if (!oneNumber(args, "d:degrees", &x))
        return nullptr;
    return result(x / kDegreeToRadian);
}

PyObject* math_radians(PyObject*, PyObject* args)
{
    float x;
    if (!oneNumber(args, "d:radians", &x))
        return nullptr;
    return result(x * kDegreeToRadian);
}

// The flag must match how each function reads its input: METH_O passes the bare object that
// argument() expects, METH_VARARGS the tuple that PyArg_ParseTuple expects. The null entry ends
// the table.
PyMethodDef mathMethods[] = {
    {"ceil", math_ceil, METH_O, "ceil(x)"},
    {"fabs", math_fabs, METH_O, "fabs(x)"},
    {"floor", math_floor, METH_O, "floor(x)"},
    {"frexp", math_frexp, METH_VARARGS, "frexp(x) -> (m, e)"},
    {"modf", math_modf, METH_VARARGS, "modf(x) -> (fracp, intp)"},
    {"exp", math_exp, METH_O, "exp(x)"},
    {"log", math_log, METH_O, "log(x)"},
    {"log10", math_log10, METH_O, "log10(x)"},
    {"sqrt", math_sqrt, METH_O, "sqrt(x)"},
    {"acos", math_acos, METH_O, "acos(x)"},
    {"asin", math_asin, METH_O, "asin(x)"},
    {"atan", math_atan, METH_O, "atan(x)"},
    {"cos", math_cos, METH_O, "cos(x)"},
    {"sin", math_sin, METH_O, "sin(x)"},
    {"tan", math_tan, METH_O, "tan(x)"},
    {"cosh", math_cosh, METH_O, "cosh(x)"},
    {"sinh", math_sinh, METH_O, "sinh(x)"},
    {"tanh", math_tanh, METH_O, "tanh(x)"},
    {"hypot", math_hypot, METH_VARARGS, "hypot(x, y)"},
    {"atan2", math_atan2, METH_VARARGS, "atan2(y, x)"},
    {"pow", math_pow, METH_VARARGS, "pow(x, y)"},
    {"fmod", math_fmod, METH_VARARGS, "fmod(x, y)"},
    {"ldexp", math_ldexp, METH_VARARGS, "ldexp(x, i)"},
    {"degrees", math_degrees, METH_VARARGS, "degrees(x)"},
    {"radians", math_radians, METH_VARARGS, "radians(x)"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef mathModule = {
    PyModuleDef_HEAD_INIT, "psp_math", nullptr, -1, mathMethods, nullptr, nullptr, nullptr, nullptr,
};

} // namespace

PyMODINIT_FUNC PyInit_psp_math(void)
{
    PyObject* m = PyModule_Create(&mathModule);
    if (m == nullptr)
        return nullptr;
    // Computed in double precision, stored as the single-precision values.
    double pi = static_cast<float>(std::atan(1.0) * 4.0);
    double e = static_cast<float>(std::exp(1.0));
    if (PyModule_AddObject(m, "pi", PyFloat_FromDouble(pi)) != 0 ||
        PyModule_AddObject(m, "e", PyFloat_FromDouble(e)) != 0) {
        // A successful PyModule_AddObject hands the float to the module, so releasing the module
        // also frees pi when adding e fails.
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
