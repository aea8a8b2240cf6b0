// Forces independent of a centre: Friction (exponential damping, whatever
// the frame rate), ConstantForce, Random (a jitter in a box) and
// SpriteSpring (back towards the initial position).
#include <cmath>

#include "lib/strategies/ParticlesStrategies.h"
#include "lib/strategies/strategies_internal.h"

namespace vantor {

using namespace strategies;

namespace {

// Friction.

int particles_strategy_friction_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"coefficient", nullptr};
    auto* self = reinterpret_cast<ParticlesStrategyFriction*>(object);
    self->coefficient = 0.0f;
    // The parser returns non-zero on success, while tp_init expects 0 for success and -1 with an
    // exception set.
    return PyArg_ParseTupleAndKeywords(args, kwds, "|f", const_cast<char**>(keywords), &self->coefficient) ? 0 : -1;
}

// Turns the damping into a force proportional to each particle's speed and queues it on the
// physics profile, instead of changing the speeds here.
PyObject* particles_strategy_friction_visit_particles(PyObject* object, PyObject* arg)
{
    auto* self = reinterpret_cast<ParticlesStrategyFriction*>(object);
    Particles* p = liveSystem(arg);
    if (p == nullptr) {
        Py_RETURN_NONE;
    }
    const float dt = frame_getLastFrameDuration();
    const float c = self->coefficient;
    const float m = p->physicProfile->mass;
    // With v += F dt / m this makes v *= exp(-c dt / m).
    const float k = dt == 0.0f ? c : m * (1.0f - std::exp(-c * dt / m)) / dt;
    // A profile without the FORCE property gets no damping, and the visit ends without an error.
    if ((p->physicProfile->properties & PhysicProfile::FORCE) == 0) {
        Py_RETURN_NONE;
    }
    // The minus sign makes the force oppose the motion when the coefficient is positive.
    p->physicProfile->queueScaledSpeeds(-k, liveCount(p));
    Py_RETURN_NONE;
}

PyMethodDef frictionMethods[] = {
    {"visitParticles", particles_strategy_friction_visit_particles, METH_O, kVisitDoc},
    {"reactivated", reactivatedNothing, METH_NOARGS, kReactivatedDoc},
    {nullptr, nullptr, 0, nullptr},
};

// The coefficient is read afresh on each visit, so a change made by a script takes effect at the
// next one.
PyMemberDef frictionMembers[] = {
    {"coefficient", T_FLOAT, offsetof(ParticlesStrategyFriction, coefficient), 0, "coefficient"},
    {nullptr, 0, 0, 0, nullptr},
};

// This object holds a float and no Python references of its own, so it needs none of the traverse,
// clear and dealloc functions that the strategies with callbacks set.
PyTypeObject makeFrictionType()
{
    PyTypeObject type = strategyType("vantor.ParticlesStrategyFriction", sizeof(ParticlesStrategyFriction),
                                     "ParticlesStrategyFriction object", &vantor_particles_strategy_type);
    type.tp_init = particles_strategy_friction_init;
    type.tp_methods = frictionMethods;
    type.tp_members = frictionMembers;
    return type;
}

// ConstantForce.

int particles_strategy_constant_force_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"coefficient", "directionx", "directiony", "directionz", nullptr};
    auto* self = reinterpret_cast<ParticlesStrategyConstantForce*>(object);
    self->coefficient = self->directionx = self->directiony = self->directionz = 0.0f;
    return PyArg_ParseTupleAndKeywords(args, kwds, "|ffff", const_cast<char**>(keywords), &self->coefficient,
                                       &self->directionx, &self->directiony, &self->directionz)
               ? 0
               : -1;
}

// Queues one force vector for all live particles, so no loop is needed here. The direction is not
// normalised: coefficient 2 with direction (3, 4, 0) gives (6, 8, 0), a force of length 10.
// Scripts that want the coefficient to be the strength must pass a unit direction.
PyObject* particles_strategy_constant_force_visit_particles(PyObject* object, PyObject* arg)
{
    auto* self = reinterpret_cast<ParticlesStrategyConstantForce*>(object);
    Particles* p = liveSystem(arg);
    if (p == nullptr) {
        Py_RETURN_NONE;
    }
    p->physicProfile->queueForce(self->coefficient * self->directionx, self->coefficient * self->directiony,
                               self->coefficient * self->directionz, liveCount(p));
    Py_RETURN_NONE;
}

PyMethodDef constantForceMethods[] = {
    {"visitParticles", particles_strategy_constant_force_visit_particles, METH_O, kVisitDoc},
    {"reactivated", reactivatedNothing, METH_NOARGS, kReactivatedDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef constantForceMembers[] = {
    {"coefficient", T_FLOAT, offsetof(ParticlesStrategyConstantForce, coefficient), 0, "coefficient"},
    {"directionx", T_FLOAT, offsetof(ParticlesStrategyConstantForce, directionx), 0, "direction x"},
    {"directiony", T_FLOAT, offsetof(ParticlesStrategyConstantForce, directiony), 0, "direction y"},
    {"directionz", T_FLOAT, offsetof(ParticlesStrategyConstantForce, directionz), 0, "direction z"},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject makeConstantForceType()
{
    PyTypeObject type =
        strategyType("vantor.ParticlesStrategyConstantForce", sizeof(ParticlesStrategyConstantForce),
                     "ParticlesStrategyConstantForce object", &vantor_particles_strategy_type);
    type.tp_init = particles_strategy_constant_force_init;
    type.tp_methods = constantForceMethods;
    type.tp_members = constantForceMembers;
    return type;
}

// Random.

// The jitter's own generator, apart from rand().
unsigned randomForceState = 0x9E3779B9u;

int particles_strategy_random_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"biasx", "biasy", "biasz", nullptr};
    auto* self = reinterpret_cast<ParticlesStrategyRandom*>(object);
    self->biasx = self->biasy = self->biasz = 0.0f;
    return PyArg_ParseTupleAndKeywords(args, kwds, "|fff", const_cast<char**>(keywords), &self->biasx, &self->biasy,
                                       &self->biasz)
               ? 0
               : -1;
}

// Adds a fresh random force to each live particle, with every axis scaled by its own bias. The
// result is added to the forces already there, so it combines with other strategies.
PyObject* particles_strategy_random_visit_particles(PyObject* object, PyObject* arg)
{
    auto* self = reinterpret_cast<ParticlesStrategyRandom*>(object);
    Particles* p = liveSystem(arg);
    if (p == nullptr) {
        Py_RETURN_NONE;
    }
    // The loop writes to the force array directly instead of queueing, so settle() is called
    // before the pointer to it is taken.
    p->physicProfile->settle();
    V3D* __restrict forces = p->physicProfile->forces.data();
    const int n = liveCount(p);
    // The generator state is shared by all Random strategies. It is worked on as a local copy and
    // stored back after the loop; without that store, every visit would repeat the same numbers.
    unsigned state = randomForceState;
    for (int i = 0; i < n; ++i) {
        // Three separate statements fix the order of the draws as x, y, z. As arguments of one
        // call their order would be unspecified. An axis with bias 0 still uses up its draw, so
        // changing one bias does not shift the numbers the other axes get.
        const float ux = signedUnit(state);
        const float uy = signedUnit(state);
        const float uz = signedUnit(state);
        forces[i].x += ux * self->biasx;
        forces[i].y += uy * self->biasy;
        forces[i].z += uz * self->biasz;
    }
    randomForceState = state;
    Py_RETURN_NONE;
}

// Returns a new tuple built from the three fields, so it is a snapshot that later changes to the
// bias do not alter.
PyObject* particles_strategy_random_get_bias(PyObject* object, void*)
{
    auto* self = reinterpret_cast<ParticlesStrategyRandom*>(object);
    return Py_BuildValue("(fff)", static_cast<double>(self->biasx), static_cast<double>(self->biasy),
                         static_cast<double>(self->biasz));
}

// Sets the three biases in one assignment. The value must be a tuple of exactly three items; a
// list is refused even if it holds three numbers.
int particles_strategy_random_set_bias(PyObject* object, PyObject* value, void*)
{
    auto* self = reinterpret_cast<ParticlesStrategyRandom*>(object);
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "Can't delete attribute bias.");
        return -1;
    }
    if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 3) {
        PyErr_SetString(PyExc_TypeError, "bias expects a tuple of three numbers");
        return -1;
    }
    // The order of the pointers matches the tuple's items, x then y then z, so one loop can
    // convert and store them.
    float* fields[] = {&self->biasx, &self->biasy, &self->biasz};
    for (Py_ssize_t i = 0; i < 3; ++i) {
        const double v = PyFloat_AsDouble(PyTuple_GET_ITEM(value, i));
        // -1.0 is both the error return of PyFloat_AsDouble and a valid bias, so only a pending
        // exception tells the two apart.
        if (v == -1.0 && PyErr_Occurred()) {
            return -1;
        }
        *fields[i] = static_cast<float>(v);
    }
    return 0;
}

PyMethodDef randomMethods[] = {
    {"visitParticles", particles_strategy_random_visit_particles, METH_O, kVisitDoc},
    {"reactivated", reactivatedNothing, METH_NOARGS, kReactivatedDoc},
    {nullptr, nullptr, 0, nullptr},
};

// These members and the bias property below reach the same three floats, so a script can set one
// axis alone or all of them together.
PyMemberDef randomMembers[] = {
    {"biasx", T_FLOAT, offsetof(ParticlesStrategyRandom, biasx), 0, "The X bias"},
    {"biasy", T_FLOAT, offsetof(ParticlesStrategyRandom, biasy), 0, "The Y bias"},
    {"biasz", T_FLOAT, offsetof(ParticlesStrategyRandom, biasz), 0, "The Z bias"},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef randomGetSet[] = {
    {"bias", particles_strategy_random_get_bias, particles_strategy_random_set_bias, "random bias", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject makeRandomType()
{
    PyTypeObject type = strategyType("vantor.ParticlesStrategyRandom", sizeof(ParticlesStrategyRandom),
                                     "ParticlesStrategyRandom object", &vantor_particles_strategy_type);
    type.tp_init = particles_strategy_random_init;
    type.tp_methods = randomMethods;
    type.tp_members = randomMembers;
    type.tp_getset = randomGetSet;
    return type;
}

// SpriteSpring.

int particles_strategy_sprite_spring_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"coefficient", nullptr};
    auto* self = reinterpret_cast<ParticlesStrategySpriteSpring*>(object);
    self->coefficient = 0.0f;
    return PyArg_ParseTupleAndKeywords(args, kwds, "|f", const_cast<char**>(keywords), &self->coefficient) ? 0 : -1;
}

// Pulls each live particle towards its own starting point with a force that grows in proportion to
// the distance, like a spring of rest length zero.
PyObject* particles_strategy_sprite_spring_visit_particles(PyObject* object, PyObject* arg)
{
    auto* self = reinterpret_cast<ParticlesStrategySpriteSpring*>(object);
    Particles* p = liveSystem(arg);
    // Both the stored initial positions and the FORCE property are needed. Lacking either, the
    // visit does nothing, and the null test has to come before initialPositions is dereferenced
    // below.
    if (p == nullptr || p->initialPositions == nullptr ||
        (p->physicProfile->properties & PhysicProfile::FORCE) == 0) {
        Py_RETURN_NONE;
    }
    // The sign is folded into k once, so the loop can use current minus initial position. With
    // coefficient 3, a particle at x 12 that started at x 10 gets (12 - 10) * -3 = -6, back
    // towards 10. A negative coefficient would push it away instead.
    const float k = -self->coefficient;
    const StrideVector<RkV3d>& positions = *p->positions;
    const V3D* __restrict initial = p->initialPositions->data();
    p->physicProfile->settle();
    V3D* __restrict forces = p->physicProfile->forces.data();
    const int n = liveCount(p);
    for (int i = 0; i < n; ++i) {
        // Current and initial positions are matched by index, so the two arrays must keep the same
        // particle order when particles are removed or moved.
        const RkV3d& at = positions[i];
        forces[i].x += (at.x - initial[i].x) * k;
        forces[i].y += (at.y - initial[i].y) * k;
        forces[i].z += (at.z - initial[i].z) * k;
    }
    Py_RETURN_NONE;
}

PyMethodDef spriteSpringMethods[] = {
    {"visitParticles", particles_strategy_sprite_spring_visit_particles, METH_O, kVisitDoc},
    {"reactivated", reactivatedNothing, METH_NOARGS, kReactivatedDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef spriteSpringMembers[] = {
    {"coefficient", T_FLOAT, offsetof(ParticlesStrategySpriteSpring, coefficient), 0, "coefficient"},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject makeSpriteSpringType()
{
    PyTypeObject type =
        strategyType("vantor.ParticlesStrategySpriteSpring", sizeof(ParticlesStrategySpriteSpring),
                     "ParticlesStrategySpriteSpring object", &vantor_particles_strategy_type);
    type.tp_init = particles_strategy_sprite_spring_init;
    type.tp_methods = spriteSpringMethods;
    type.tp_members = spriteSpringMembers;
    return type;
}

}  // namespace

PyTypeObject vantor_particles_strategy_friction_type = makeFrictionType();
PyTypeObject vantor_particles_strategy_constant_force_type = makeConstantForceType();
PyTypeObject vantor_particles_strategy_random_type = makeRandomType();
PyTypeObject vantor_particles_strategy_sprite_spring_type = makeSpriteSpringType();

// Declares that Friction works through forces, the same property its visit tests for before it
// queues anything.
int finish_vantor_particles_strategy_friction_type(PyObject*)
{
    setStrategyClassProperties(&vantor_particles_strategy_friction_type, PROPERTIES_FORCE);
    return 0;
}

int finish_vantor_particles_strategy_constant_force_type(PyObject*)
{
    setStrategyClassProperties(&vantor_particles_strategy_constant_force_type, PROPERTIES_FORCE);
    return 0;
}

int finish_vantor_particles_strategy_random_type(PyObject*)
{
    setStrategyClassProperties(&vantor_particles_strategy_random_type, PROPERTIES_FORCE);
    return 0;
}

int finish_vantor_particles_strategy_sprite_spring_type(PyObject*)
{
    // The two flags match the two conditions in the visit function: a force to add to and initial
    // positions to return to. If the visit comes to need other data, this set has to change with
    // it.
    setStrategyClassProperties(&vantor_particles_strategy_sprite_spring_type,
                               PROPERTIES_FORCE | PROPERTIES_INITIAL_POSITION);
    return 0;
}

}  // namespace vantor
