// What the strategy families share: the frame clock, the checks on the
// visited object, and the type-object and constant helpers.
#pragma once

#include <Python.h>
#include <structmember.h>

#include "lib/python/Binding.h"
#include "lib/particles/Particles.h"
#include "lib/particles/ParticlesStrategy.h"
#include "psp/Frame.h"
#include "lib/strategies/ParticlesStrategies.h"

namespace vantor::strategies {

// dt and the current game time, read once per visit.
struct Clock {
    float dt;
    float now;
};

inline Clock frameClock()
{
    return {frame_getLastFrameDuration(), frame_getLastFrameTime()};
}

// The visited object as a particle system with its views and physics, or
// null: not a vantor.Particles, or one whose construction never completed
// (nothing to work on).
inline Particles* liveSystem(PyObject* object)
{
    if (!Particles_Check(object)) {
        return nullptr;
    }
    Particles* p = reinterpret_cast<Particles*>(object);
    if (p->physicProfile == nullptr || p->positions == nullptr || p->tank == nullptr) {
        return nullptr;
    }
    return p;
}

// Live particles of the profile, never past the position views.
inline int liveCount(const Particles* p)
{
    const int n = p->physicProfile->count;
    return n < p->positions->count ? n : p->positions->count;
}

// A strategy type: derived from `base`, subclassable, generic allocation.
inline PyTypeObject strategyType(const char* name, Py_ssize_t size, const char* doc, PyTypeObject* base,
                                 bool collected = false)
{
    PyTypeObject type = makeTypeObject(name, size, doc,
                                       Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | (collected ? Py_TPFLAGS_HAVE_GC : 0));
    type.tp_base = base;
    type.tp_new = PyType_GenericNew;
    return type;
}

inline PyObject* reactivatedNothing(PyObject*, PyObject*)
{
    Py_RETURN_NONE;
}

// The frame's per-visit random generator of the random-force strategy: a
// 32-bit xorshift, uniform in [-1, 1).
inline float signedUnit(unsigned& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<float>(state >> 8) * (2.0f / 16777216.0f) - 1.0f;
}

// The constructor of ParticlesStrategyCentralForce, shared by the types
// derived from it: defaults, then coefficient, centerx, centery, centerz.
int central_force_parse(ParticlesStrategyCentralForce* self, PyObject* args, PyObject* kwds);

constexpr const char* kVisitDoc = "Apply the strategy.";
constexpr const char* kReactivatedDoc = "Called when the strategy is reactivated.";
constexpr const char* kNotParticles = "tried to visit an object which is not a Particles";

// rand() scaled to [0, 1] by 2^-31, as the life-time families draw it.
constexpr float kRandScale = 1.0f / 2147483648.0f;

}  // namespace vantor::strategies
