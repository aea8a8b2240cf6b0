// Small strategies acting through translations or on the system itself:
// Pulse (beat along the pulse directions), SpriteRevert (back to the
// initial positions in a number of frames) and Size.
#include <cmath>

#include "lib/strategies/ParticlesStrategies.h"
#include "lib/strategies/strategies_internal.h"

namespace vantor {

using namespace strategies;

namespace {

// Pulse.

int particles_strategy_pulse_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"frequency", "amplitude", nullptr};
    auto* self = reinterpret_cast<ParticlesStrategyPulse*>(object);
    self->frequency = self->amplitude = self->elapsedTime = 0.0f;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|ff", const_cast<char**>(keywords), &self->frequency,
                                     &self->amplitude)) {
        return -1;
    }
    // Goes back to 0 together with the clock, as the offset at time 0 is 0. Resetting only one of
    // them would make the next visit shift the particles by a false difference.
    self->previousOffset = 0.0f;
    return 0;
}

PyObject* particles_strategy_pulse_visit_particles(PyObject* object, PyObject* arg)
{
    auto* self = reinterpret_cast<ParticlesStrategyPulse*>(object);
    // The clock runs with every visit.
    self->elapsedTime += frame_getLastFrameDuration();
    Particles* p = liveSystem(arg);
    // previousOffset is not updated on this path although the clock has moved. The next visit that
    // gets through applies the whole change since the last applied offset.
    if (p == nullptr || (p->physicProfile->properties & PhysicProfile::TRANSLATION) == 0 ||
        p->pulseDirections == nullptr) {
        Py_RETURN_NONE;
    }
    constexpr float kPi = 3.14159265358979f;
    // The absolute value keeps the beat on one side of the rest position and makes it repeat every
    // 1 / frequency seconds. With frequency 2 and amplitude 3, it peaks at 3 after 0.25 s and is
    // back at 0 after 0.5 s.
    const float v = std::fabs(self->amplitude * std::sin(kPi * self->frequency * self->elapsedTime));
    // Only the change since the last visit is applied: offsets 0, 3, 1 give shifts of +3 and -2,
    // whose sum is again the current offset.
    const float delta = v - self->previousOffset;
    // __restrict promises the compiler that the two arrays do not overlap, so they must stay
    // separate storage.
    const V3D* __restrict directions = p->pulseDirections->data();
    V3D* __restrict shift = p->physicProfile->translations.data();
    const int n = liveCount(p);
    for (int i = 0; i < n; ++i) {
        // Assigned, not added: a translation written for this particle earlier is replaced, while
        // SpriteRevert adds to what is there. The order of the two on one system therefore
        // matters.
        shift[i].x = directions[i].x * delta;
        shift[i].y = directions[i].y * delta;
        shift[i].z = directions[i].z * delta;
    }
    if (n > 0) {
        p->physicProfile->pendingFlags |= 1;
    }
    self->previousOffset = v;
    Py_RETURN_NONE;
}

PyMethodDef pulseMethods[] = {
    {"visitParticles", particles_strategy_pulse_visit_particles, METH_O, kVisitDoc},
    {"reactivated", reactivatedNothing, METH_NOARGS, kReactivatedDoc},
    {nullptr, nullptr, 0, nullptr},
};

// The clock and the previous offset are not exposed. A new frequency is multiplied by the full
// elapsed time, so the beat may jump in phase, and the next shift covers that jump.
PyMemberDef pulseMembers[] = {
    {"frequency", T_FLOAT, offsetof(ParticlesStrategyPulse, frequency), 0, "frequency"},
    {"amplitude", T_FLOAT, offsetof(ParticlesStrategyPulse, amplitude), 0, "amplitude"},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject makePulseType()
{
    PyTypeObject type = strategyType("vantor.ParticlesStrategyPulse", sizeof(ParticlesStrategyPulse),
                                     "ParticlesStrategyPulse object", &vantor_particles_strategy_type);
    type.tp_init = particles_strategy_pulse_init;
    type.tp_methods = pulseMethods;
    type.tp_members = pulseMembers;
    return type;
}

// SpriteRevert.

int particles_strategy_sprite_revert_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"frame", nullptr};
    auto* self = reinterpret_cast<ParticlesStrategySpriteRevert*>(object);
    self->frame = 0.0f;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|f", const_cast<char**>(keywords), &self->frame)) {
        return -1;
    }
    // The counter counts down from frame, and visits do nothing once it is used up. A frame of 0,
    // the default, means no movement at all.
    self->counter = self->frame;
    return 0;
}

PyObject* particles_strategy_sprite_revert_visit_particles(PyObject* object, PyObject* arg)
{
    auto* self = reinterpret_cast<ParticlesStrategySpriteRevert*>(object);
    Particles* p = liveSystem(arg);
    // At rest once the counter is spent (a fractional or negative count
    // never reaches 0 exactly).
    if (p == nullptr || !(self->counter > 0.0f)) {
        Py_RETURN_NONE;
    }
    if (p->initialPositions != nullptr) {
        // The last step, with less than one frame left, closes the gap.
        const float s = self->counter < 1.0f ? -1.0f : -1.0f / self->counter;
        // With the translations applied between visits, a counter of 4 closes 1/4 of the gap, then
        // 1/3, 1/2 and all of what is left, each time a quarter of the original distance. A
        // counter of 2.5 takes three steps: 0.4, 0.4 and 0.2 of it.
        const StrideVector<RkV3d>& positions = *p->positions;
        const V3D* __restrict initial = p->initialPositions->data();
        V3D* __restrict shift = p->physicProfile->translations.data();
        const int n = liveCount(p);
        for (int i = 0; i < n; ++i) {
            const RkV3d& at = positions[i];
            shift[i].x += (at.x - initial[i].x) * s;
            shift[i].y += (at.y - initial[i].y) * s;
            shift[i].z += (at.z - initial[i].z) * s;
        }
        if (n > 0) {
            p->physicProfile->pendingFlags |= 1;
        }
    }
    // Lowered after the step that used it, and also when there are no initial positions, so the
    // frames run out even if nothing could be moved.
    self->counter -= 1.0f;
    Py_RETURN_NONE;
}

// Rewinds the countdown, so a strategy that has come to rest pulls the particles back once more
// over the full number of frames.
PyObject* particles_strategy_sprite_revert_reactivated(PyObject* object, PyObject*)
{
    auto* self = reinterpret_cast<ParticlesStrategySpriteRevert*>(object);
    self->counter = self->frame;
    Py_RETURN_NONE;
}

PyObject* particles_strategy_sprite_revert_get_frame(PyObject* object, void*)
{
    return PyFloat_FromDouble(reinterpret_cast<ParticlesStrategySpriteRevert*>(object)->frame);
}

int particles_strategy_sprite_revert_set_frame(PyObject* object, PyObject* value, void*)
{
    auto* self = reinterpret_cast<ParticlesStrategySpriteRevert*>(object);
    // Python calls a setter with a null value for del, which is refused here because the field is
    // a plain float.
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "Can't delete attribute frame.");
        return -1;
    }
    // Parsed into a local, so a value that is refused leaves frame and counter as they were.
    float frame = 0.0f;
    if (!floatArgument(value, PyExc_TypeError, "Expected a float value to set number of frame.", frame)) {
        return -1;
    }
    // Setting frame also restarts the countdown, even in the middle of a revert.
    self->frame = self->counter = frame;
    return 0;
}

PyMethodDef spriteRevertMethods[] = {
    {"visitParticles", particles_strategy_sprite_revert_visit_particles, METH_O, kVisitDoc},
    {"reactivated", particles_strategy_sprite_revert_reactivated, METH_NOARGS, kReactivatedDoc},
    {nullptr, nullptr, 0, nullptr},
};

// Writing counter changes only the run in progress. frame keeps its value, and reactivated goes
// back to it.
PyMemberDef spriteRevertMembers[] = {
    {"counter", T_FLOAT, offsetof(ParticlesStrategySpriteRevert, counter), 0, "the local frame counter"},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef spriteRevertGetSet[] = {
    {"frame", particles_strategy_sprite_revert_get_frame, particles_strategy_sprite_revert_set_frame,
     "Number of frames for pixels to go back to initial position", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject makeSpriteRevertType()
{
    PyTypeObject type =
        strategyType("vantor.ParticlesStrategySpriteRevert", sizeof(ParticlesStrategySpriteRevert),
                     "ParticlesStrategySpriteRevert object", &vantor_particles_strategy_type);
    type.tp_init = particles_strategy_sprite_revert_init;
    type.tp_methods = spriteRevertMethods;
    type.tp_members = spriteRevertMembers;
    type.tp_getset = spriteRevertGetSet;
    return type;
}

// Size.

int particles_strategy_size_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"particlesSize", nullptr};
    auto* self = reinterpret_cast<ParticlesStrategySize*>(object);
    self->particlesSize = 0.0f;
    return PyArg_ParseTupleAndKeywords(args, kwds, "|f", const_cast<char**>(keywords), &self->particlesSize) ? 0
                                                                                                              : -1;
}

// Copies one float to the system and touches no particle. It is written on every visit, so a size
// set elsewhere lasts only until the next one, and an argument of another type is ignored without
// an error.
PyObject* particles_strategy_size_visit_particles(PyObject* object, PyObject* arg)
{
    if (Particles_Check(arg)) {
        reinterpret_cast<Particles*>(arg)->particlesSize = reinterpret_cast<ParticlesStrategySize*>(object)->particlesSize;
    }
    Py_RETURN_NONE;
}

PyMethodDef sizeMethods[] = {
    {"visitParticles", particles_strategy_size_visit_particles, METH_O, kVisitDoc},
    {"reactivated", reactivatedNothing, METH_NOARGS, kReactivatedDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef sizeMembers[] = {
    {"particlesSize", T_FLOAT, offsetof(ParticlesStrategySize, particlesSize), 0, "particles size"},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject makeSizeType()
{
    PyTypeObject type = strategyType("vantor.ParticlesStrategySize", sizeof(ParticlesStrategySize),
                                     "ParticlesStrategySize object", &vantor_particles_strategy_type);
    type.tp_init = particles_strategy_size_init;
    type.tp_methods = sizeMethods;
    type.tp_members = sizeMembers;
    return type;
}

}  // namespace

PyTypeObject vantor_particles_strategy_pulse_type = makePulseType();
PyTypeObject vantor_particles_strategy_sprite_revert_type = makeSpriteRevertType();
PyTypeObject vantor_particles_strategy_size_type = makeSizeType();

// The visit also tests the TRANSLATION bit of the system's own profile and the pulse directions,
// and does nothing if either is missing.
int finish_vantor_particles_strategy_pulse_type(PyObject*)
{
    setStrategyClassProperties(&vantor_particles_strategy_pulse_type, PROPERTIES_TRANSLATION);
    return 0;
}

// The revert needs both: initial positions as the target and translations as the means to get
// there.
int finish_vantor_particles_strategy_sprite_revert_type(PyObject*)
{
    setStrategyClassProperties(&vantor_particles_strategy_sprite_revert_type,
                               PROPERTIES_TRANSLATION | PROPERTIES_INITIAL_POSITION);
    return 0;
}

// No properties, since the visit reads and writes no per-particle array.
int finish_vantor_particles_strategy_size_type(PyObject*)
{
    setStrategyClassProperties(&vantor_particles_strategy_size_type, PROPERTIES_NONE);
    return 0;
}

}  // namespace vantor
