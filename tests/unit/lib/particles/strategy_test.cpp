// The strategy base type: member-wise interpolation over a type and its
// bases, and the argument checks of the script method.
#include <Python.h>
#include <structmember.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>

#include "lib/python/Binding.h"
#include "lib/particles/ParticlesStrategy.h"

// The interpreter keeps its own allocations until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer calls this hook and drops each leak whose allocation stack has a frame
    // matching the pattern. The pattern names the library with its version, so it must follow the
    // interpreter that the test is linked with.
    return "leak:libpython3.11\n";
}

namespace {

// The object header comes first, so a `Plain*` and a `PyObject*` to the same object can be cast
// into each other. The tests read and write the fields directly through such casts.
struct Plain {
    PyObject_HEAD
    float coefficient;
    int steps;
    // An owned reference, filled by `make()`. Interpolation works on it by calling the object's
    // own `interpolate` method, so it has to be of a type that offers one.
    PyObject* box;
};

// `base` must stay the first field: code that casts to `Plain*`, and the offsets in
// `plainMembers`, then hold for this type too.
struct WithByte {
    Plain base;
    float radius;
    char flag;
};

PyMemberDef plainMembers[] = {
    {"coefficient", T_FLOAT, offsetof(Plain, coefficient), 0, nullptr},
    {"steps", T_INT, offsetof(Plain, steps), 0, nullptr},
    {"box", T_OBJECT, offsetof(Plain, box), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// The order matters: `radius` comes before the unsupported `flag`, so a walk in table order has
// already set it when `flag` stops the walk. One test relies on this.
PyMemberDef byteMembers[] = {
    {"radius", T_FLOAT, offsetof(WithByte, radius), 0, nullptr},
    {"flag", T_BYTE, offsetof(WithByte, flag), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// `tp_base` is still open here and is filled in by `SetUpTestSuite`. The BASETYPE flag is needed
// because `byteType` derives from this type.
PyTypeObject plainType = [] {
    PyTypeObject t = vantor::makeTypeObject("test.Plain", sizeof(Plain), nullptr, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    t.tp_members = plainMembers;
    // The strategy base type cannot be called, so the test type brings its own way to make
    // instances. The generic one gives zeroed memory, hence `box` is null until `make()` sets it.
    t.tp_new = PyType_GenericNew;
    return t;
}();

PyTypeObject byteType = [] {
    PyTypeObject t =
        vantor::makeTypeObject("test.WithByte", sizeof(WithByte), nullptr, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    // Lists just the members this type adds; those of `Plain` are reached through `tp_base`.
    t.tp_members = byteMembers;
    t.tp_new = PyType_GenericNew;
    return t;
}();

class Interpolate : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!Py_IsInitialized()) Py_InitializeEx(0);
        // The bases have to be in place before `PyType_Ready`, which would otherwise take `object`
        // as the base and derive the inherited slots and the lookup order from it.
        plainType.tp_base = &vantor::vantor_particles_strategy_type;
        byteType.tp_base = &plainType;
        ASSERT_EQ(PyType_Ready(&vantor::vantor_particles_strategy_type), 0);
        ASSERT_EQ(PyType_Ready(&plainType), 0);
        ASSERT_EQ(PyType_Ready(&byteType), 0);
        PyObject* globals = PyDict_New();
        // The script's `class` statement and the name `object` are looked up in the builtins,
        // which a fresh dictionary does not have.
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
        PyObject* done = PyRun_String(
            "class Box(object):\n"
            "    def __init__(self, v): self.v = v\n"
            "    def interpolate(self, t, a, b): self.v = a.v + t * (b.v - a.v)\n",
            Py_file_input, globals, globals);
        ASSERT_NE(done, nullptr);
        Py_DECREF(done);
        // The lookup gives a borrowed reference that `globals` keeps alive, so the class needs its
        // own reference before `globals` is released.
        boxClass = PyDict_GetItemString(globals, "Box");
        Py_INCREF(boxClass);
        Py_DECREF(globals);
    }

    static void TearDownTestSuite() {
        // The reference has to go while the interpreter still runs; releasing it after
        // `Py_FinalizeEx` would touch an interpreter that is gone.
        Py_CLEAR(boxClass);
        Py_FinalizeEx();
    }

    // Returns a new reference that the caller releases. It also serves `byteType`, whose `radius`
    // and `flag` then stay zero.
    PyObject* make(PyTypeObject* type, float c, int steps, double box) {
        PyObject* o = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type));
        EXPECT_NE(o, nullptr);
        Plain* p = reinterpret_cast<Plain*>(o);
        p->coefficient = c;
        p->steps = steps;
        p->box = PyObject_CallFunction(boxClass, "d", box);
        return o;
    }

    static double boxValue(PyObject* o) {
        PyObject* v = PyObject_GetAttrString(reinterpret_cast<Plain*>(o)->box, "v");
        const double d = PyFloat_AsDouble(v);
        Py_DECREF(v);
        return d;
    }

    // Takes the pending exception away, so the next call into Python starts without one. With none
    // pending the result is "other: " and no text.
    static std::string error() {
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        PyObject* s = value ? PyObject_Str(value) : nullptr;
        std::string text = s ? PyUnicode_AsUTF8(s) : "";
        // Compares for the very type, so an exception of a class derived from TypeError would
        // count as "other".
        const bool typeError = type == PyExc_TypeError;
        Py_XDECREF(s);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
        return (typeError ? "TypeError: " : "other: ") + text;
    }

    static PyObject* boxClass;
};

PyObject* Interpolate::boxClass = nullptr;

// With t = 0.25: 0 + 0.25 * 8 = 2 for the float, 2.5 cut to 2 for the int, and 1 + 0.25 * (5 - 1)
// = 2 inside the box.
TEST_F(Interpolate, FloatsIntsAndObjectsOfOneType) {
    PyObject* self = make(&plainType, 0, 0, 0);
    PyObject* a = make(&plainType, 0.0f, 0, 1.0);
    PyObject* b = make(&plainType, 8.0f, 10, 5.0);
    PyObject* r = PyObject_CallMethod(self, "interpolate", "fOO", 0.25, a, b);
    ASSERT_NE(r, nullptr) << error();
    EXPECT_EQ(r, Py_None);
    Py_DECREF(r);
    EXPECT_EQ(reinterpret_cast<Plain*>(self)->coefficient, 2.0f);
    EXPECT_EQ(reinterpret_cast<Plain*>(self)->steps, 2);  // trunc(2.5)
    EXPECT_DOUBLE_EQ(boxValue(self), 2.0);
    r = vantor::_particles_strategy_interpolate(self, 0.55f, a, b);
    ASSERT_NE(r, nullptr);
    Py_DECREF(r);
    EXPECT_EQ(reinterpret_cast<Plain*>(self)->steps, 5);
    // Downwards, the truncation goes towards zero.
    r = vantor::_particles_strategy_interpolate(self, 0.55f, b, a);
    ASSERT_NE(r, nullptr);
    Py_DECREF(r);
    EXPECT_EQ(reinterpret_cast<Plain*>(self)->steps, 5);  // 10 + trunc(-5.5)
    Py_DECREF(self);
    Py_DECREF(a);
    Py_DECREF(b);
}

// Int members are interpolated wider than int and kept to its range; a step
// that is not a number leaves a's value.
TEST_F(Interpolate, IntMembersKeepToTheIntRange) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const int lowest = std::numeric_limits<int>::min();
    const int highest = std::numeric_limits<int>::max();
    // Infinity times a difference of 0 is NaN, so (-inf, 7, 7) keeps 7. For (0.5, lowest, highest)
    // the difference 4294967295 becomes 4294967296 as a float; half of that, added to lowest,
    // gives 0. Doubling highest passes the range and ends at highest.
    struct Case {
        float t;
        int a, b;
        int steps;
    } cases[] = {
        {0.25f, 0, 10, 2},
        {inf, 0, 0, 0},
        {-inf, 7, 7, 7},
        {nan, 5, 9, 5},
        {inf, 0, 1, highest},
        {-inf, 0, 1, lowest},
        {1e30f, 1, 2, highest},
        {1.0f, lowest, highest, highest},
        {0.5f, lowest, highest, 0},
        {1.0f, highest, lowest, lowest},
        {2.0f, 0, highest, highest},
        {-1.0f, lowest, 0, lowest},
    };
    PyObject* self = make(&plainType, 0, 0, 0);
    for (const Case& c : cases) {
        PyObject* a = make(&plainType, 0.0f, c.a, 0.0);
        PyObject* b = make(&plainType, 1.0f, c.b, 0.0);
        PyObject* r = vantor::_particles_strategy_interpolate(self, c.t, a, b);
        ASSERT_NE(r, nullptr) << error();
        Py_DECREF(r);
        EXPECT_EQ(reinterpret_cast<Plain*>(self)->steps, c.steps) << c.t << " " << c.a << " " << c.b;
        Py_DECREF(a);
        Py_DECREF(b);
    }
    Py_DECREF(self);
}

TEST_F(Interpolate, ArgumentChecks) {
    PyObject* self = make(&plainType, 0, 0, 0);
    PyObject* a = make(&plainType, 0, 0, 0);
    // `byteType` derives from `plainType`, so this object would pass an "is an instance of" check;
    // the refusals below need the exact type to be compared.
    PyObject* other = make(&byteType, 0, 0, 0);
    EXPECT_EQ(PyObject_CallMethod(self, "interpolate", "sOO", "t", a, a), nullptr);
    EXPECT_EQ(error(), "TypeError: Invalid arguments. Expected : (float, ParticlesStrategy, ParticlesStrategy)");
    EXPECT_EQ(PyObject_CallMethod(self, "interpolate", "fO", 0.5, a), nullptr);
    EXPECT_EQ(error(), "TypeError: Invalid arguments. Expected : (float, ParticlesStrategy, ParticlesStrategy)");
    // Another type, or a subclass of the receiver's type, is refused.
    for (PyObject* wrong : {other}) {
        EXPECT_EQ(PyObject_CallMethod(self, "interpolate", "fOO", 0.5, wrong, a), nullptr);
        EXPECT_EQ(error(), "TypeError: Invalid arguments. Received strategies of different type");
        EXPECT_EQ(PyObject_CallMethod(self, "interpolate", "fOO", 0.5, a, wrong), nullptr);
        EXPECT_EQ(error(), "TypeError: Invalid arguments. Received strategies of different type");
    }
    // An object member that cannot interpolate fails the walk with its error.
    Py_SETREF(reinterpret_cast<Plain*>(self)->box, PyLong_FromLong(3));
    EXPECT_EQ(PyObject_CallMethod(self, "interpolate", "fOO", 0.5, a, a), nullptr);
    EXPECT_EQ(error().rfind("other: ", 0), 0u);
    Py_DECREF(self);
    Py_DECREF(a);
    Py_DECREF(other);
}

// At t = 0.5 `coefficient` goes to 1 + 0.5 * 2 = 2 and `radius` to 10 + 0.5 * 10 = 15, then the
// byte member ends the walk with an error.
TEST_F(Interpolate, BasesFirstThenAnUnsupportedMemberStops) {
    PyObject* self = make(&byteType, 0, 0, 0);
    PyObject* a = make(&byteType, 1.0f, 0, 0);
    PyObject* b = make(&byteType, 3.0f, 0, 0);
    reinterpret_cast<WithByte*>(a)->radius = 10.0f;
    reinterpret_cast<WithByte*>(b)->radius = 20.0f;
    EXPECT_EQ(PyObject_CallMethod(self, "interpolate", "fOO", 0.5, a, b), nullptr);
    EXPECT_EQ(error(),
              "TypeError: Unsupported member. The strategy has a member which cannot be interpolated. "
              "Member's name is flag");
    // Members before the failure keep their new values.
    EXPECT_EQ(reinterpret_cast<Plain*>(self)->coefficient, 2.0f);
    EXPECT_EQ(reinterpret_cast<WithByte*>(self)->radius, 15.0f);
    Py_DECREF(self);
    Py_DECREF(a);
    Py_DECREF(b);
}

TEST_F(Interpolate, BaseTypeCannotBeCalledAndPropertiesAreStored) {
    EXPECT_EQ(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&vantor::vantor_particles_strategy_type)), nullptr);
    EXPECT_EQ(error().rfind("TypeError: ", 0), 0u);
    // Set on `plainType` but read through `byteType`, so the value must be found by ordinary
    // attribute inheritance.
    vantor::setStrategyClassProperties(&plainType, 24);
    PyObject* p = PyObject_GetAttrString(reinterpret_cast<PyObject*>(&byteType), "PROPERTIES");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(PyLong_AsLong(p), 24);
    Py_DECREF(p);
}

}  // namespace
