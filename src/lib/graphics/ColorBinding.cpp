// Script type vantor.Color: four colour bytes with interpolation.
#include <Python.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/graphics/Color.h"
#include "lib/python/Binding.h"

namespace vantor {

namespace {

Color* asColor(PyObject* object)
{
    return reinterpret_cast<Color*>(object);
}

// The four bytes as one little-endian word, r lowest.
uint32_t packed(const Color* c)
{
    // Each byte is widened before its shift, since an alpha of 128 or more shifted by 24 would not
    // fit a signed int. Bytes r=1, g=2, b=3, a=4 give 0x04030201.
    return static_cast<uint32_t>(c->r) | static_cast<uint32_t>(c->g) << 8 | static_cast<uint32_t>(c->b) << 16 |
           static_cast<uint32_t>(c->a) << 24;
}

int color_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    Color* self = asColor(object);
    if (kwds != nullptr && PyDict_Size(kwds) > 0) {
        PyErr_SetString(PyExc_TypeError, "vantor.Color takes no keyword arguments");
        return -1;
    }
    // Opaque white goes in before parsing, so a call with bad positional arguments leaves the
    // object white rather than with its former bytes.
    self->r = self->g = self->b = self->a = 255;
    unsigned char r = 255;
    unsigned char g = 255;
    unsigned char b = 255;
    unsigned char a = 255;
    // Omitted trailing components stay 255. The b format raises OverflowError outside 0 to 255,
    // whereas the byte attribute setters keep the low byte.
    if (!PyArg_ParseTuple(args, "|bbbb", &r, &g, &b, &a)) {
        return -1;
    }
    self->r = r;
    self->g = g;
    self->b = b;
    self->a = a;
    return 0;
}

// (c1 + truncate(t * (c2 - c1))) modulo 256, the product in single precision.
unsigned char blend(float t, unsigned char c1, unsigned char c2)
{
    // t is not clamped, so results can wrap: t=0.5 from 10 to 20 gives 15, while t=2 from 200 to
    // 250 gives 200 + 100 = 300, stored as 44.
    float product = t * static_cast<float>(static_cast<int>(c2) - static_cast<int>(c1));
    // A NaN or infinite product counts as no step and yields c1; fmod keeps the step within -255
    // to 255, so the cast to int is defined.
    double step = std::isfinite(product) ? std::fmod(std::trunc(static_cast<double>(product)), 256.0) : 0.0;
    return static_cast<unsigned char>((static_cast<int>(c1) + static_cast<int>(step) + 256) & 0xFF);
}

// The blend lands in the object the method is called on, which may itself be one of the two
// colours: each channel is read before it is overwritten.
PyObject* color_interpolate(PyObject* object, PyObject* args)
{
    float t = 0.0f;
    PyObject* first = nullptr;
    PyObject* second = nullptr;
    if (!PyArg_ParseTuple(args, "fOO", &t, &first, &second)) {
        PyErr_SetString(PyExc_TypeError, "received invalid arguments (expected float, vantor.Color, vantor.Color");
        return nullptr;
    }
    // Exact type test: an object of a derived type is refused here, though color_richcompare
    // accepts it.
    if (!Py_IS_TYPE(first, &vantor_color_type) || !Py_IS_TYPE(second, &vantor_color_type)) {
        PyErr_SetString(PyExc_TypeError,
                        "received invalid arguments. Python objects should have been vantor.Color instances");
        return nullptr;
    }
    const Color* c1 = asColor(first);
    const Color* c2 = asColor(second);
    Color* self = asColor(object);
    unsigned char r = blend(t, c1->r, c2->r);
    unsigned char g = blend(t, c1->g, c2->g);
    unsigned char b = blend(t, c1->b, c2->b);
    unsigned char a = blend(t, c1->a, c2->a);
    self->r = r;
    self->g = g;
    self->b = b;
    self->a = a;
    Py_RETURN_NONE;
}

// Orders by the packed word, where alpha weighs most and red least: (255, 255, 255, 0) is
// 0x00FFFFFF and sorts below (0, 0, 0, 1), 0x01000000.
PyObject* color_richcompare(PyObject* a, PyObject* b, int op)
{
    if (!isColor(a) || !isColor(b)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    uint32_t left = packed(asColor(a));
    uint32_t right = packed(asColor(b));
    int result = left < right ? -1 : (left > right ? 1 : 0);
    Py_RETURN_RICHCOMPARE(result, 0, op);
}

// Byte attributes: the closure is the byte's offset in the record. They
// read back signed, and store the low byte of any int.
PyObject* color_getByte(PyObject* object, void* closure)
{
    unsigned char byte = reinterpret_cast<unsigned char*>(object)[reinterpret_cast<intptr_t>(closure)];
    // A stored 255 reads as -1; assigning -1 back stores 255 again, since color_setByte masks with
    // 0xFF.
    return PyLong_FromLong(static_cast<signed char>(byte));
}

int color_setByte(PyObject* object, PyObject* value, void* closure)
{
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "can't delete numeric/char attribute");
        return -1;
    }
    long number = PyLong_AsLong(value);
    // -1 is also a valid value, so only a pending exception marks a failure.
    if (number == -1 && PyErr_Occurred()) {
        return -1;
    }
    reinterpret_cast<unsigned char*>(object)[reinterpret_cast<intptr_t>(closure)] =
        static_cast<unsigned char>(number & 0xFF);
    return 0;
}

PyObject* color_getRgba(PyObject* object, void*)
{
    // Signed 32-bit result: opaque white, 0xFFFFFFFF, reads as -1, which color_setRgba turns back
    // into four bytes of 255.
    return PyLong_FromLong(static_cast<int32_t>(packed(asColor(object))));
}

int color_setRgba(PyObject* object, PyObject* value, void*)
{
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "can't delete numeric/char attribute");
        return -1;
    }
    // The mask conversion accepts negative and oversized ints without an overflow error; bits
    // above the low 32 are dropped below.
    unsigned long long word = PyLong_AsUnsignedLongLongMask(value);
    if (word == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        return -1;
    }
    Color* self = asColor(object);
    self->r = static_cast<unsigned char>(word);
    self->g = static_cast<unsigned char>(word >> 8);
    self->b = static_cast<unsigned char>(word >> 16);
    self->a = static_cast<unsigned char>(word >> 24);
    return 0;
}

#define COLOR_BYTE(name, field, doc)                                                                        \
    {                                                                                                       \
        name, color_getByte, color_setByte, doc, reinterpret_cast<void*>(static_cast<intptr_t>(offsetof(Color, field))) \
    }

PyGetSetDef colorGetSet[] = {
    {"rgba", color_getRgba, color_setRgba, "Raw RGBA value casted as an int (depends on byte order).", nullptr},
    COLOR_BYTE("red", r, "Red component."),
    COLOR_BYTE("green", g, "Green component."),
    COLOR_BYTE("blue", b, "Blue component."),
    COLOR_BYTE("alpha", a, "Alpha component."),
    COLOR_BYTE("r", r, "Red component."),
    COLOR_BYTE("g", g, "Green component."),
    COLOR_BYTE("b", b, "Blue component."),
    COLOR_BYTE("a", a, "Alpha component."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef COLOR_BYTE

PyMethodDef colorMethods[] = {
    {"interpolate", color_interpolate, METH_VARARGS, "Compute interpolation between two colors"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject vantor_color_type = [] {
    PyTypeObject type =
        makeTypeObject("vantor.Color", sizeof(Color), "Color object", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    type.tp_richcompare = color_richcompare;
    type.tp_methods = colorMethods;
    type.tp_getset = colorGetSet;
    type.tp_init = color_init;
    // Zeroed memory: a derived type whose __init__ skips this one starts with four 0 bytes, not
    // white.
    type.tp_new = PyType_GenericNew;
    return type;
}();

}  // namespace vantor
