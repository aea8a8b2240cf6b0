// Strategies over one system of 10,000 particles: gravity, friction and
// life time visited by the system's update, with the physics integration,
// in milliseconds per frame (no drawing).
#include <Python.h>

#include <benchmark/benchmark.h>

#include <random>

#include "graphics/GraphicsModule.h"
#include "particles/Particles.h"
#include "particles/ParticlesModule.h"
#include "psp/Frame.h"
#include "strategies/StrategiesModule.h"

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
    auto add = [](const char* name, PyTypeObject* type) {
        PyType_Ready(type);
        PyDict_SetItemString(ns, name, reinterpret_cast<PyObject*>(type));
    };
    add("Color", &vantor::vantor_color_type);
    add("Vector3d", &vantor::vantor_vector3d_type);
    add("Particles", &vantor::vantor_particles_type);
    vantor::finish_vantor_particles_type();
    add("ParticlesStrategy", &vantor::vantor_particles_strategy_type);
    for (const vantor::StrategyType& s : vantor::kStrategyTypes) {
        add(s.name, s.type);
        s.finish(nullptr);
    }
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
