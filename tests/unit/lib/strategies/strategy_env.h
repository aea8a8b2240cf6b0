// Strategies on real particle systems: the interpreter with the types they
// need, systems with particles placed by hand, the game clock set to a
// chosen time and frame duration, and the visit itself.
#pragma once

#include <Python.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/graphics/GraphicsModule.h"
#include "lib/graphics/RenderKit.h"
#include "lib/graphics/SVGCurve.h"
#include "lib/particles/Particles.h"
#include "lib/particles/ParticlesModule.h"
#include "psp/Frame.h"
#include "VantorModuleTables.h"

namespace strategytest {

using vantor::Particles;

class StrategyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (ns != nullptr) {
            return;
        }
        Py_InitializeEx(0);
        ns = PyDict_New();
        PyDict_SetItemString(ns, "__builtins__", PyEval_GetBuiltins());
        // Curves are made of toolkit paths: the rendering service runs.
        vantor::RenderKit::getInstance().init();
        // The types the strategies meet, readied from the module's own
        // table (in its order) and finished on a stand-in module.
        PyObject* module = PyModule_New("vantor");
        for (const vantor::TypeEntry& t : vantor::vantorModuleTables().types) {
            const std::string name = t.name;
            if (name == "Color" || name == "Vector3d" || name == "SVGCurve" || name == "Particles" ||
                name.rfind("ParticlesStrategy", 0) == 0) {
                add(t.name, t.type);
                ASSERT_TRUE(t.finish == nullptr || t.finish(module) == 0) << name;
                if (name.size() > std::string("ParticlesStrategy").size()) {
                    strategies().push_back(t);
                }
            }
        }
        Py_DECREF(module);
    }

    // The 22 strategy types in their registration order.
    static std::vector<vantor::TypeEntry>& strategies()
    {
        static std::vector<vantor::TypeEntry> all;
        return all;
    }

    void TearDown() override
    {
        if (PyErr_Occurred()) {
            PyErr_Print();
            ADD_FAILURE() << "an exception was left set";
        }
        PyRun_String("globals().pop('p', None); globals().pop('s', None)", Py_file_input, ns, ns);
        PyErr_Clear();
    }

    static void add(const char* name, PyTypeObject* type)
    {
        ASSERT_EQ(PyType_Ready(type), 0) << name;
        PyDict_SetItemString(ns, name, reinterpret_cast<PyObject*>(type));
    }

    // Runs statements in the shared namespace; false (error printed) when
    // they raise.
    static bool run(const std::string& code)
    {
        PyObject* r = PyRun_String(code.c_str(), Py_file_input, ns, ns);
        if (r == nullptr) {
            PyErr_Print();
            return false;
        }
        Py_DECREF(r);
        return true;
    }

    // A name of the namespace (borrowed).
    static PyObject* get(const char* name) { return PyDict_GetItemString(ns, name); }

    static Particles* system(const char* name = "p") { return reinterpret_cast<Particles*>(get(name)); }

    // "p = Particles(<args>)" with the particles given live at these places.
    static Particles* make(const std::string& args, const std::vector<RkV3d>& at, const char* name = "p")
    {
        if (!run(std::string(name) + " = Particles(" + args + ")\n" + name + ".addParticles(" +
                 std::to_string(at.size()) + ")\n")) {
            return nullptr;
        }
        Particles* p = system(name);
        for (size_t i = 0; i < at.size(); ++i) {
            (*p->positions)[static_cast<int>(i)] = at[i];
        }
        return p;
    }

    // s.visitParticles(p): "" when it returned None, else the exception as
    // "Type: text" (cleared). The adds it held back are done, as whatever
    // reads p's forces next does them.
    static std::string visit(const char* strategy = "s", const char* target = "p")
    {
        PyObject* system = get(target);
        PyObject* r = PyObject_CallMethod(get(strategy), "visitParticles", "O", system);
        if (vantor::Particles_Check(system) && reinterpret_cast<vantor::Particles*>(system)->physicProfile != nullptr) {
            reinterpret_cast<vantor::Particles*>(system)->physicProfile->settle();
        }
        if (r != nullptr) {
            const bool none = r == Py_None;
            Py_DECREF(r);
            return none ? "" : "not None";
        }
        return error();
    }

    static std::string error()
    {
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        PyObject* s = value != nullptr ? PyObject_Str(value) : nullptr;
        std::string text = reinterpret_cast<PyTypeObject*>(type)->tp_name;
        text += ": ";
        text += s != nullptr ? PyUnicode_AsUTF8(s) : "";
        Py_XDECREF(s);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
        return text;
    }

    // Game time `now` (relative to this test's start) after a frame of dt.
    void clock(float now, float dt)
    {
        // The clock only moves forward: a time before it moves the test's
        // origin (whole seconds ahead, so that times stay exact in single
        // precision). Set the clock before taking times with at().
        if (!started || base + now - dt < vantor::frame_getLastFrameTime()) {
            base = static_cast<float>(static_cast<int>(vantor::frame_getLastFrameTime()) + 16);
            started = true;
        }
        vantor::frame_setFakeFrameDuration(base + now - dt - vantor::frame_getLastFrameTime());
        vantor::frame_incrementFrame();
        vantor::frame_setFakeFrameDuration(dt);
        vantor::frame_incrementFrame();
        vantor::frame_setFakeFrameDuration(-1.0f);
    }

    // A time of this test as the engine sees it.
    float at(float now) const { return base + now; }

    static float attr(const char* expression)
    {
        PyObject* v = PyRun_String(expression, Py_eval_input, ns, ns);
        if (v == nullptr) {
            PyErr_Print();
            return -12345.0f;
        }
        const double d = PyFloat_AsDouble(v);
        Py_DECREF(v);
        return static_cast<float>(d);
    }

    static PyObject* ns;
    float base = 0.0f;
    bool started = false;
};

inline PyObject* StrategyTest::ns = nullptr;

}  // namespace strategytest
