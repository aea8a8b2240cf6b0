// The base type of the particle strategies and its member-wise
// interpolation.
#include <Python.h>
#include <structmember.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "lib/python/Binding.h"
#include "lib/particles/ParticlesStrategy.h"

namespace vantor {

namespace {

// Member offsets are counted in bytes from the start of the object, so the pointer is stepped as
// char* before the caller casts it to the member's own type.
char* fieldAt(PyObject* object, Py_ssize_t offset)
{
    return reinterpret_cast<char*>(object) + offset;
}

// a + trunc(t × float(b − a)), the difference and the sum taken wider than
// int: the result keeps to the int range, and a step that is not a number
// (an infinite t times no difference, or a NaN t) leaves a.
int interpolateInt(float t, int a, int b)
{
    // With t = 0.5, a = 1 and b = 4 the step is 1.5, cut to 1, and the result is 2; from 4 to 1 it
    // is -1.5, cut to -1, giving 3. The cut is on the step, so the result leans towards a in both
    // directions.
    const float step = t * static_cast<float>(static_cast<int64_t>(b) - a);
    if (std::isnan(step)) {
        return a;
    }
    const double value = static_cast<double>(a) + std::trunc(static_cast<double>(step));
    // The clamp comes before the cast because converting a double outside the int range is
    // undefined. An infinite step therefore ends on one of the two limits.
    return static_cast<int>(std::clamp(value, double(std::numeric_limits<int>::min()),
                                       double(std::numeric_limits<int>::max())));
}

PyMethodDef strategyMethods[] = {
    {"interpolate", particles_strategy_interpolate, METH_VARARGS, "Compute interpolation"},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject makeStrategyType()
{
    // No constructor and no allocation of its own: only derived types make
    // strategies.
    PyTypeObject type = makeTypeObject("vantor.ParticlesStrategy", sizeof(PyObject), "ParticlesStrategy object",
                                       Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    type.tp_methods = strategyMethods;
    return type;
}

}  // namespace

PyTypeObject vantor_particles_strategy_type = makeStrategyType();

// Recurses to the root of the tp_base chain first, then handles the members this type adds.
// Members are reached by offset alone, so self, a and b must all have the layout of `type`;
// nothing here checks it. A failure stops the walk and leaves the members already written as they
// are.
PyObject* _particles_strategy_interpolate_type(PyTypeObject* type, PyObject* self, float t, PyObject* a, PyObject* b)
{
    if (type->tp_base != nullptr) {
        PyObject* done = _particles_strategy_interpolate_type(type->tp_base, self, t, a, b);
        if (done == nullptr) {
            return nullptr;
        }
        Py_DECREF(done);
    }
    for (PyMemberDef* m = type->tp_members; m != nullptr && m->name != nullptr; ++m) {
        switch (m->type) {
        case T_FLOAT: {
            // Both inputs are read before the write, so self may be the same object as a or b.
            // With t = 0.25, 2 and 6 give 3.
            const float va = *reinterpret_cast<float*>(fieldAt(a, m->offset));
            const float vb = *reinterpret_cast<float*>(fieldAt(b, m->offset));
            *reinterpret_cast<float*>(fieldAt(self, m->offset)) = va + t * (vb - va);
            break;
        }
        case T_INT: {
            const int va = *reinterpret_cast<int*>(fieldAt(a, m->offset));
            const int vb = *reinterpret_cast<int*>(fieldAt(b, m->offset));
            *reinterpret_cast<int*>(fieldAt(self, m->offset)) = interpolateInt(t, va, vb);
            break;
        }
        case T_OBJECT:
        case T_OBJECT_EX: {
            // The three pointers are borrowed. The member of self is not replaced: its own
            // interpolate is called with the members of a and b, and only the call's result is
            // released. An unset member is passed as None.
            PyObject* mine = *reinterpret_cast<PyObject**>(fieldAt(self, m->offset));
            PyObject* ma = *reinterpret_cast<PyObject**>(fieldAt(a, m->offset));
            PyObject* mb = *reinterpret_cast<PyObject**>(fieldAt(b, m->offset));
            PyObject* result = PyObject_CallMethod(mine != nullptr ? mine : Py_None, "interpolate", "fOO",
                                                   static_cast<double>(t), ma != nullptr ? ma : Py_None,
                                                   mb != nullptr ? mb : Py_None);
            if (result == nullptr) {
                return nullptr;
            }
            Py_DECREF(result);
            break;
        }
        default:
            PyErr_Format(PyExc_TypeError,
                         "Unsupported member. The strategy has a member which cannot be interpolated. "
                         "Member's name is %s",
                         m->name);
            return nullptr;
        }
    }
    Py_RETURN_NONE;
}

PyObject* _particles_strategy_interpolate(PyObject* self, float t, PyObject* a, PyObject* b)
{
    return _particles_strategy_interpolate_type(Py_TYPE(self), self, t, a, b);
}

PyObject* particles_strategy_interpolate(PyObject* self, PyObject* args)
{
    float t = 0.0f;
    PyObject* a = nullptr;
    PyObject* b = nullptr;
    // The message set here replaces the one PyArg_ParseTuple left.
    if (!PyArg_ParseTuple(args, "fOO", &t, &a, &b)) {
        PyErr_SetString(PyExc_TypeError, "Invalid arguments. Expected : (float, ParticlesStrategy, ParticlesStrategy)");
        return nullptr;
    }
    // The types must match exactly, a derived type is refused too: the walk applies the member
    // offsets of self's type to a and b.
    if (Py_TYPE(a) != Py_TYPE(self) || Py_TYPE(b) != Py_TYPE(self)) {
        PyErr_SetString(PyExc_TypeError, "Invalid arguments. Received strategies of different type");
        return nullptr;
    }
    return _particles_strategy_interpolate(self, t, a, b);
}

void setStrategyClassProperties(PyTypeObject* type, long properties)
{
    // tp_dict must already exist. PyDict_SetItemString takes its own reference, so this one is
    // dropped below; on failure the error is cleared and the caller is not told.
    PyObject* value = PyLong_FromLong(properties);
    if (value == nullptr || PyDict_SetItemString(type->tp_dict, "PROPERTIES", value) < 0) {
        PyErr_Clear();
    }
    Py_XDECREF(value);
    // The dictionary was written directly, so the interpreter has to be told to drop its cached
    // attribute lookups for this type.
    PyType_Modified(type);
}

}  // namespace vantor
