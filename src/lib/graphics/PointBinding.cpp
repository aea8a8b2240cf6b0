// Script type vantor.Point: a 2D point of two floats.
#include <Python.h>
#include <structmember.h>

#include "lib/graphics/GraphicsModule.h"
#include "lib/graphics/Point.h"
#include "lib/python/Binding.h"
#include "psp/PspTarnelLog.h"

namespace vantor {

namespace {

// Up to two positional numbers are taken and a missing one counts as zero, so Point(3) gives (3,
// 0). Calling __init__ again on a live point sets both coordinates afresh by the same rule.
int point_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    Point* self = reinterpret_cast<Point*>(object);
    if (kwds != nullptr && PyDict_Size(kwds) > 0) {
        PyErr_SetString(PyExc_TypeError, "vantor.Point takes no keyword arguments");
        return -1;
    }
    // Zeroed before the parse, so bad arguments leave the point at (0, 0), not at its earlier
    // values.
    self->x = 0.0f;
    self->y = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
    if (!PyArg_ParseTuple(args, "|ff", &x, &y)) {
        return -1;
    }
    self->x = x;
    self->y = y;
    return 0;
}

PyObject* point_pp(PyObject* object, PyObject*)
{
    Point* self = reinterpret_cast<Point*>(object);
    TN_LOG(1, "[%f %f]", self->x, self->y);
    Py_RETURN_NONE;
}

// Equal points compare 0, any other pair -1: two different points are each
// less than the other.
PyObject* point_richcompare(PyObject* a, PyObject* b, int op)
{
    // NotImplemented lets the interpreter try the other operand before it settles the comparison
    // itself.
    if (!PyObject_TypeCheck(a, &vantor_point_type) || !PyObject_TypeCheck(b, &vantor_point_type)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    const Point* p = reinterpret_cast<Point*>(a);
    const Point* q = reinterpret_cast<Point*>(b);
    // For (1, 2) and (1, 3) the result is -1, so <, <= and != hold while ==, > and >= do not. A
    // NaN coordinate makes a point unequal even to itself.
    int result = p->x == q->x && p->y == q->y ? 0 : -1;
    Py_RETURN_RICHCOMPARE(result, 0, op);
}

PyMethodDef pointMethods[] = {
    {"pp", point_pp, METH_NOARGS, "print message"},
    {nullptr, nullptr, 0, nullptr},
};

// The zero flags leave both fields writable from scripts.
PyMemberDef pointMembers[] = {
    {"x", T_FLOAT, offsetof(Point, x), 0, "Value represents point in x-axis."},
    {"y", T_FLOAT, offsetof(Point, y), 0, "Value represents point in y-axis."},
    {nullptr, 0, 0, 0, nullptr},
};

}  // namespace

PyTypeObject vantor_point_type = [] {
    PyTypeObject type =
        makeTypeObject("vantor.Point", sizeof(Point), "Point object", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    type.tp_richcompare = point_richcompare;
    type.tp_methods = pointMethods;
    type.tp_members = pointMembers;
    type.tp_init = point_init;
    type.tp_new = PyType_GenericNew;
    return type;
}();

}  // namespace vantor
