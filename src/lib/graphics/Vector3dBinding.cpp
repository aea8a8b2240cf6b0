// Script type vantor.Vector3d: a 3D vector of three floats with arithmetic.
#include <Python.h>
#include <structmember.h>

#include <cstdio>
#include <string>

#include "lib/graphics/GraphicsModule.h"
#include "lib/graphics/Vector3d.h"
#include "lib/python/Binding.h"
#include "rk/rkmath.h"

namespace vantor {

namespace {

// Shared by dotProduct, addition, subtraction and the comparisons.
const char kExpectedVector[] = "Expected vantor.Vector3d as second argument";

Vector3d* asVector(PyObject* object)
{
    return reinterpret_cast<Vector3d*>(object);
}

// Accepts script subclasses too; the arithmetic operators use this looser test.
bool isVector(PyObject* object)
{
    return PyObject_TypeCheck(object, &vantor_vector3d_type) != 0;
}

// Refuses subclasses; dotProduct, the comparisons and the copying form of the constructor use this
// stricter test.
bool isExactVector(PyObject* object)
{
    return Py_IS_TYPE(object, &vantor_vector3d_type);
}

// A new vantor.Vector3d, made without running the constructor.
PyObject* newVector(float x, float y, float z)
{
    // Allocating from the base type means that arithmetic on a subclass instance yields a plain
    // vantor.Vector3d. On failure the null goes straight back to the caller with the allocator's
    // error set.
    PyObject* object = vantor_vector3d_type.tp_alloc(&vantor_vector3d_type, 0);
    if (object != nullptr) {
        Vector3d* v = asVector(object);
        v->x = x;
        v->y = y;
        v->z = z;
    }
    return object;
}

// The math library needs a bare coordinate struct, while the script object starts with a Python
// header, so values are copied out here and back in fromRk.
RkV3d toRk(const Vector3d* v)
{
    return RkV3d{v->x, v->y, v->z};
}

void fromRk(Vector3d* v, const RkV3d& in)
{
    v->x = in.x;
    v->y = in.y;
    v->z = in.z;
}

// Works in place and returns None. The library call runs on a copy, so when it returns zero and
// ValueError is raised, the object keeps its old components.
PyObject* vector3d_normalize(PyObject* object, PyObject*)
{
    Vector3d* self = asVector(object);
    RkV3d v = toRk(self);
    if (RkV3dNormalize(&v, &v) == 0.0f) {
        PyErr_SetString(PyExc_ValueError, "Error in Vector3d.normalize");
        return nullptr;
    }
    fromRk(self, v);
    Py_RETURN_NONE;
}

// Turns the vector in place about the z axis by way of a temporary matrix. As in normalize, the
// object is written only after the transform has succeeded.
PyObject* vector3d_rotate2D(PyObject* object, PyObject* arg)
{
    float angle = 0.0f;
    if (!floatArgument(arg, PyExc_TypeError, "Float value expected in Vector3d.rotate2D", angle)) {
        return nullptr;
    }
    Vector3d* self = asVector(object);
    static const RkV3d zAxis = {0.0f, 0.0f, 1.0f};
    RkMatrix* rotation = RkMatrixCreate();
    RkMatrixRotate(rotation, &zAxis, angle, rkCOMBINEREPLACE);
    RkV3d v = toRk(self);
    RkV3d* done = RkV3dTransformVector(&v, &v, rotation);
    // The matrix is released before the result is tested, so both the error path and the normal
    // path free it.
    RkMatrixDestroy(rotation);
    if (done == nullptr) {
        PyErr_SetString(PyExc_ValueError, "Error using RkV3dTransformVector in Vector3d.rotate2D");
        return nullptr;
    }
    fromRk(self, v);
    Py_RETURN_NONE;
}

// Changes the vector itself and returns None, whereas the * operator leaves its operand alone and
// returns a new vector.
PyObject* vector3d_scale(PyObject* object, PyObject* arg)
{
    float factor = 0.0f;
    if (!floatArgument(arg, PyExc_TypeError, "Float value expected in RkV3dScale", factor)) {
        return nullptr;
    }
    Vector3d* self = asVector(object);
    self->x *= factor;
    self->y *= factor;
    self->z *= factor;
    Py_RETURN_NONE;
}

// An exact test without tolerance: -0.0 counts as zero, but a tiny remainder such as 1e-20 does
// not.
PyObject* vector3d_isNull(PyObject* object, PyObject*)
{
    const Vector3d* self = asVector(object);
    return PyBool_FromLong(self->x == 0.0f && self->y == 0.0f && self->z == 0.0f);
}

PyObject* vector3d_norm(PyObject* object, PyObject*)
{
    RkV3d v = toRk(asVector(object));
    return PyFloat_FromDouble(RkV3dLength(&v));
}

PyObject* vector3d_dotProduct(PyObject* object, PyObject* arg)
{
    // The argument arrives as an arbitrary object, so its type must be checked before the cast. A
    // subclass instance is refused here although + and - accept it.
    if (!isExactVector(arg)) {
        PyErr_SetString(PyExc_TypeError, kExpectedVector);
        return nullptr;
    }
    const Vector3d* a = asVector(object);
    const Vector3d* b = asVector(arg);
    float dot = (a->x * b->x + a->y * b->y) + a->z * b->z;
    return PyFloat_FromDouble(dot);
}

// Number protocol: the left operand reaches these functions even when only
// the right one is a vector. a + sign * b (negating is exact).
PyObject* addScaled(PyObject* a, PyObject* b, float sign)
{
    // NotImplemented lets Python go on to its usual TypeError for something like 1.0 + v. A wrong
    // right operand raises at once instead, so its own reflected method is not tried.
    if (!isVector(a)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    if (!isVector(b)) {
        PyErr_SetString(PyExc_TypeError, kExpectedVector);
        return nullptr;
    }
    const Vector3d* u = asVector(a);
    const Vector3d* v = asVector(b);
    // With sign -1, (1, 2, 3) and (1, 0, 5) give (0, 2, -2).
    return newVector(u->x + sign * v->x, u->y + sign * v->y, u->z + sign * v->z);
}

PyObject* vector3d_add(PyObject* a, PyObject* b)
{
    return addScaled(a, b, 1.0f);
}

PyObject* vector3d_subtract(PyObject* a, PyObject* b)
{
    return addScaled(a, b, -1.0f);
}

// Multiplies a vector on the left by a float on the right. An int factor is refused, so v * 2
// raises TypeError while v * 2.0 works.
PyObject* vector3d_multiply(PyObject* a, PyObject* b)
{
    // This test comes first and also catches 2.0 * v, where the vector is the right operand.
    // Python calls this slot only when one operand is a vector, so once b is ruled out, a must be
    // one and the cast below needs no check.
    if (isVector(b)) {
        PyErr_SetString(PyExc_NotImplementedError, "vantor.Vector3d's dotproduct is Not Implemented Yet !");
        return nullptr;
    }
    if (!PyFloat_Check(b)) {
        PyErr_SetString(PyExc_TypeError, "Expected vantor.Vector3d or Float instance as second operand !");
        return nullptr;
    }
    const Vector3d* u = asVector(a);
    float factor = static_cast<float>(PyFloat_AS_DOUBLE(b));
    return newVector(u->x * factor, u->y * factor, u->z * factor);
}

PyObject* vector3d_negative(PyObject* a)
{
    const Vector3d* u = asVector(a);
    return newVector(-u->x, -u->y, -u->z);
}

// 0 when the three components are equal, else 1; the other side must be
// exactly a vantor.Vector3d.
// a is a Vector3d of any kind (the type's own slot); only b must be exact.
PyObject* vector3d_richcompare(PyObject* a, PyObject* b, int op)
{
    // Applies to == and != as well: comparing a vector with None raises TypeError instead of
    // giving False.
    if (!isExactVector(b)) {
        PyErr_SetString(PyExc_TypeError, kExpectedVector);
        return nullptr;
    }
    const Vector3d* u = asVector(a);
    const Vector3d* v = asVector(b);
    // The 0 or 1 is then compared with 0 using the requested operator. For (1, 0, 0) and (2, 0, 0)
    // it is 1, so !=, > and >= hold and ==, < and <= do not, whichever operand is larger.
    int result = u->x == v->x && u->y == v->y && u->z == v->z ? 0 : 1;
    Py_RETURN_RICHCOMPARE(result, 0, op);
}

// A number as a standard output stream writes a double by default.
std::string streamNumber(float value)
{
    // %g keeps six significant digits, so 1234567 is written as 1.23457e+06, and 32 characters are
    // ample for any value.
    char text[32];
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
    return text;
}

PyObject* vector3d_str(PyObject* object)
{
    const Vector3d* v = asVector(object);
    std::string text = "vantor.Vector3d(x=" + streamNumber(v->x) + ", y=" + streamNumber(v->y) +
                       ", z=" + streamNumber(v->z) + ")";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyMethodDef vectorMethods[] = {
    {"normalize", vector3d_normalize, METH_NOARGS, "Normalizes the vector."},
    {"rotate2D", vector3d_rotate2D, METH_O, "Rotate the vector."},
    {"scale", vector3d_scale, METH_O, "Scale the vector."},
    {"isNull", vector3d_isNull, METH_NOARGS, "Returns true if the vector has all its components equals to 0."},
    {"norm", vector3d_norm, METH_NOARGS, "Returns the norm of the vector."},
    {"dotProduct", vector3d_dotProduct, METH_O, "Returns the dotProduct of the vectors."},
    {nullptr, nullptr, 0, nullptr},
};

// Exposes the struct's floats directly by offset; the zero flags make them writable from scripts.
PyMemberDef vectorMembers[] = {
    {"x", T_FLOAT, offsetof(Vector3d, x), 0, "Value represents point in x-axis."},
    {"y", T_FLOAT, offsetof(Vector3d, y), 0, "Value represents point in y-axis."},
    {"z", T_FLOAT, offsetof(Vector3d, z), 0, "Value represents point in z-axis."},
    {nullptr, 0, 0, 0, nullptr},
};

// Slots not named here stay null, so division is unsupported, and += falls back to nb_add, which
// binds the name to a new vector.
PyNumberMethods vectorNumbers = [] {
    PyNumberMethods numbers{};
    numbers.nb_add = vector3d_add;
    numbers.nb_subtract = vector3d_subtract;
    numbers.nb_multiply = vector3d_multiply;
    numbers.nb_negative = vector3d_negative;
    return numbers;
}();

}  // namespace

// Accepts nothing, up to three numbers, or another vector as the first argument. The first
// argument is parsed as a plain object so its type can select the case, while y and z are parsed
// straight into the fields.
int vector3d_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"x", "y", "z", nullptr};
    Vector3d* self = asVector(object);
    // Must precede parsing, which leaves omitted arguments untouched: Vector3d(2.0) relies on this
    // for y and z being 0, also when the constructor runs again on a used object.
    self->x = 0.0f;
    self->y = 0.0f;
    self->z = 0.0f;
    PyObject* first = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|Off", const_cast<char**>(keywords), &first, &self->y,
                                     &self->z)) {
        // Replaces the parser's more specific message with a fixed one.
        PyErr_SetString(PyExc_TypeError, "Error in ParseTupleAndKeywords");
        return -1;
    }
    if (first == nullptr) {
        return 0;
    }
    if (isExactVector(first)) {
        const Vector3d* other = asVector(first);
        // Copies all three components, so any y or z passed alongside a vector is overwritten.
        self->x = other->x;
        self->y = other->y;
        self->z = other->z;
        return 0;
    }
    if (PyFloat_Check(first)) {
        self->x = static_cast<float>(PyFloat_AS_DOUBLE(first));
        return 0;
    }
    if (PyLong_Check(first)) {
        double value = PyLong_AsDouble(first);
        // -1.0 is also a valid result, so only a pending exception marks failure, such as an int
        // too large for a double.
        if (value == -1.0 && PyErr_Occurred()) {
            return -1;
        }
        self->x = static_cast<float>(value);
        return 0;
    }
    PyErr_SetString(PyExc_TypeError, "Expected float or vantor.Vector3d as first argument");
    return -1;
}

// The base-type flag permits script subclasses, which is why the loose and exact type tests above
// differ. str and repr share one function, so vectors print the same inside a list as alone.
PyTypeObject vantor_vector3d_type = [] {
    PyTypeObject type = makeTypeObject("vantor.Vector3d", sizeof(Vector3d), "Vector3d object",
                                       Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    type.tp_as_number = &vectorNumbers;
    type.tp_richcompare = vector3d_richcompare;
    type.tp_str = vector3d_str;
    type.tp_repr = vector3d_str;
    type.tp_methods = vectorMethods;
    type.tp_members = vectorMembers;
    type.tp_init = vector3d_init;
    type.tp_new = PyType_GenericNew;
    return type;
}();

}  // namespace vantor
