// Strategies over one system of 10,000 particles visited by the system's
// update, with the physics integration, per frame (no drawing).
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

// The system "p" that `code` makes, or null (the benchmark skipped).
vantor::Particles* systemOf(benchmark::State& state, const char* code)
{
    PyObject* ns = namespaceWithTypes();
    PyObject* done = PyRun_String(code, Py_file_input, ns, ns);
    if (done == nullptr) {
        PyErr_Print();
        state.SkipWithError("no particle system");
        return nullptr;
    }
    Py_DECREF(done);
    vantor::frame_setFakeFrameDuration(1.0f / 60.0f);
    return reinterpret_cast<vantor::Particles*>(PyDict_GetItemString(ns, "p"));
}

// The timed frames of p's update; then the names go.
void frames(benchmark::State& state, vantor::Particles* p, const char* names)
{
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
    PyObject* ns = namespaceWithTypes();
    PyRun_String((std::string("p.strategies[:] = []\ndel ") + names + "\n").c_str(), Py_file_input, ns, ns);
}

void BM_GravityFrictionLifeTime(benchmark::State& state)
{
    vantor::Particles* p = systemOf(
        state,
        "p = Particles(particlesCount=10000, properties=[ParticlesStrategyConstantForce, ParticlesStrategyFriction,"
        " ParticlesStrategyLifeTime])\n"
        "p.addParticles(10000)\n"
        "p.strategies.extend([ParticlesStrategyConstantForce(98.0, 0.0, -1.0, 0.0), ParticlesStrategyFriction(0.5),"
        " ParticlesStrategyLifeTime(1.0e6)])\n");
    if (p == nullptr) {
        return;
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> x(0.0f, 480.0f), y(0.0f, 272.0f), v(-20.0f, 20.0f);
    for (int i = 0; i < kParticles; ++i) {
        (*p->positions)[i] = RkV3d{x(rng), y(rng), 0.0f};
        (*p->deathTimes)[i] = -1.0f;
        p->physicProfile->speeds[static_cast<size_t>(i)] = vantor::V3D{v(rng), v(rng), 0.0f, 0.0f};
    }
    frames(state, p, "p");
}
BENCHMARK(BM_GravityFrictionLifeTime)->Unit(benchmark::kMillisecond);

// The frame bench's particles: a constant force, friction and an emitter
// filling the 10,000 places again each frame with particles of 1 to 2
// seconds; the plain paths (0) beside the fast paths (1).
void BM_ForceFrictionEmitter(benchmark::State& state)
{
    vantor::setParticleFastPaths(state.range(0) != 0);
    vantor::Particles* p = systemOf(
        state,
        "p = Particles(particlesCount=10000, x=240.0, y=200.0)\n"
        "e = ParticlesStrategyEmitter(1.0e6, 1.5, 1.0)\n"
        "e.sizex, e.sizey, e.speedx, e.speedy = 400.0, 60.0, 30.0, 40.0\n"
        "p.strategies.extend([ParticlesStrategyConstantForce(120.0, 0.0, -1.0, 0.0), ParticlesStrategyFriction(0.5),"
        " e])\n");
    if (p != nullptr) {
        // Past the first deaths: each frame removes and emits about 110.
        for (int frame = 0; frame < 150; ++frame) {
            vantor::frame_incrementFrame();
            Py_XDECREF(p->update());
        }
        frames(state, p, "p, e");
    }
    vantor::setParticleFastPaths(true);
}
BENCHMARK(BM_ForceFrictionEmitter)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
