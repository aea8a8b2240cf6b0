// Strategies over one system of 10,000 particles: gravity, friction and
// life time visited by the system's update, with the physics integration,
// in milliseconds per frame (no drawing).
#include <Python.h>

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "lib/particles/Particles.h"
#include "psp/Frame.h"
#include "VantorModuleTables.h"

namespace {

constexpr int kParticles = 10000;

PyObject* namespaceWithTypes()
{
    static PyObject* ns = nullptr;
    if (ns != nullptr) {
        return ns;
    }
    Py_InitializeEx(0);
    ns = PyDict_New();
    PyDict_SetItemString(ns, "__builtins__", PyEval_GetBuiltins());
    // The types from the module's own table, finished on a stand-in module.
    PyObject* module = PyModule_New("vantor");
    for (const vantor::TypeEntry& t : vantor::vantorModuleTables().types) {
        const std::string name = t.name;
        if (name == "Color" || name == "Vector3d" || name == "Particles" || name.rfind("ParticlesStrategy", 0) == 0) {
            PyType_Ready(t.type);
            PyDict_SetItemString(ns, t.name, reinterpret_cast<PyObject*>(t.type));
            if (t.finish != nullptr) {
                t.finish(module);
            }
        }
    }
    Py_DECREF(module);
    return ns;
}

void BM_GravityFrictionLifeTime(benchmark::State& state)
{
    PyObject* ns = namespaceWithTypes();
    PyObject* done = PyRun_String(
        "p = Particles(particlesCount=10000, properties=[ParticlesStrategyConstantForce, ParticlesStrategyFriction,"
        " ParticlesStrategyLifeTime])\n"
        "p.addParticles(10000)\n"
        "p.strategies.extend([ParticlesStrategyConstantForce(98.0, 0.0, -1.0, 0.0), ParticlesStrategyFriction(0.5),"
        " ParticlesStrategyLifeTime(1.0e6)])\n",
        Py_file_input, ns, ns);
    if (done == nullptr) {
        PyErr_Print();
        state.SkipWithError("no particle system");
        return;
    }
    Py_DECREF(done);
    auto* p = reinterpret_cast<vantor::Particles*>(PyDict_GetItemString(ns, "p"));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> x(0.0f, 480.0f), y(0.0f, 272.0f), v(-20.0f, 20.0f);
    for (int i = 0; i < kParticles; ++i) {
        (*p->positions)[i] = RkV3d{x(rng), y(rng), 0.0f};
        (*p->deathTimes)[i] = -1.0f;
        p->physicProfile->speeds[static_cast<size_t>(i)] = vantor::V3D{v(rng), v(rng), 0.0f, 0.0f};
    }
    vantor::frame_setFakeFrameDuration(1.0f / 60.0f);
    for (auto _ : state) {
        vantor::frame_incrementFrame();
        PyObject* r = p->update();
        if (r == nullptr) {
            PyErr_Print();
            state.SkipWithError("update failed");
            break;
        }
        Py_DECREF(r);
    }
    state.counters["particles"] = p->activeParticlesCount;
    PyRun_String("p.strategies[:] = []\ndel p\n", Py_file_input, ns, ns);
}
BENCHMARK(BM_GravityFrictionLifeTime)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
