// Region tests with script callbacks: Boundaries (keep the particles in a
// rectangle of the x-y plane, or remove those outside) and BreakOut (the
// particles are bricks, the strategy's centre a ball).
#include "lib/strategies/ParticlesStrategies.h"
#include "lib/strategies/strategies_internal.h"

namespace vantor {

using namespace strategies;

namespace {

// Boundaries.

int particles_strategy_boundaries_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"xMin", "xMax", "yMin", "yMax", "boundariesCallback", "deleteParticles",
                                     nullptr};
    auto* self = reinterpret_cast<ParticlesStrategyBoundaries*>(object);
    // Defaults go in before parsing because the parser writes straight into these fields, and an
    // omitted argument leaves its field as it was.
    self->xMin = 0.0f;
    self->xMax = 480.0f;
    self->yMin = 0.0f;
    self->yMax = 272.0f;
    self->deleteParticles = 0;
    // __init__ can run again on the same object, so an earlier callback is released first. The
    // field then stays null if parsing fails, which the visit accepts.
    Py_CLEAR(self->boundariesCallback);
    PyObject* callback = Py_None;
    // The "b" format needs an unsigned char to write to, so the flag is parsed into a local and
    // copied into the char field afterwards. Any non-zero value selects deletion.
    unsigned char remove = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|ffffOb", const_cast<char**>(keywords), &self->xMin, &self->xMax,
                                     &self->yMin, &self->yMax, &callback, &remove)) {
        return -1;
    }
    if (callback != Py_None && !PyCallable_Check(callback)) {
        PyErr_SetString(PyExc_TypeError, "boundariesCallback must be a callable");
        return -1;
    }
    // The parser returns a borrowed reference, so the strategy takes its own. Without a callback
    // this stores None, not null.
    self->boundariesCallback = Py_NewRef(callback);
    self->deleteParticles = static_cast<char>(remove);
    return 0;
}

// Works in one of two modes over the live particles. With deleteParticles set, those outside the
// rectangle are removed; otherwise they are moved back to the edge they crossed. The callback runs
// at most once per visit, after the whole pass, however many particles were outside. z is not
// tested.
PyObject* particles_strategy_boundaries_visit_particles(PyObject* object, PyObject* arg)
{
    auto* self = reinterpret_cast<ParticlesStrategyBoundaries*>(object);
    if (!Particles_Check(arg)) {
        PyErr_SetString(PyExc_TypeError, "visitParticles only applies on vantor.Particles instances");
        return nullptr;
    }
    Particles* p = liveSystem(arg);
    if (p == nullptr) {
        Py_RETURN_NONE;
    }
    const float xMin = self->xMin;
    const float xMax = self->xMax;
    const float yMin = self->yMin;
    const float yMax = self->yMax;
    const StrideVector<RkV3d>& positions = *p->positions;
    bool touched = false;
    if (self->deleteParticles) {
        // Backwards: a particle moved into a freed place was tested already.
        ParticleRemovals removals(p);
        for (int i = liveCount(p) - 1; i >= 0; --i) {
            const RkV3d& at = positions[i];
            // The comparisons are strict, so a particle exactly on an edge counts as inside and
            // stays.
            if (at.x > xMax || at.x < xMin || at.y > yMax || at.y < yMin) {
                removals.remove(i);
                touched = true;
            }
        }
    } else {
        // settle() runs before the raw speeds pointer is taken, because the loop below reads and
        // writes that array directly.
        p->physicProfile->settle();
        V3D* __restrict speeds = p->physicProfile->speeds.data();
        const int n = liveCount(p);
        int crossed = 0;
        for (int i = 0; i < n; ++i) {
            RkV3d& at = positions[i];
            // The right edge wins over the left and the top over the bottom, so each axis is
            // corrected towards one edge at most.
            const bool right = at.x > xMax;
            const bool left = !right && at.x < xMin;
            const bool top = at.y > yMax;
            const bool bottom = !top && at.y < yMin;
            at.x = right ? xMax : (left ? xMin : at.x);
            at.y = top ? yMax : (bottom ? yMin : at.y);
            // Only the speed across the crossed edge is stopped, so the particle can still slide
            // along it. With xMax 480, a particle at x 500 goes to x 480 with speed x 0, while its
            // y and speed y are kept if y is in range.
            speeds[i].x = right || left ? 0.0f : speeds[i].x;
            speeds[i].y = top || bottom ? 0.0f : speeds[i].y;
            crossed |= static_cast<int>(right || left || top || bottom);
        }
        touched = crossed != 0;
    }
    // PyCallable_Check also filters out the None that init stores when no callback was given.
    if (touched && self->boundariesCallback != nullptr && PyCallable_Check(self->boundariesCallback)) {
        // The callback may assign a new boundariesCallback to this strategy, which drops the
        // field's reference. The extra reference keeps the running callable alive until the call
        // returns.
        PyObject* callback = Py_NewRef(self->boundariesCallback);
        PyObject* result = PyObject_CallOneArg(callback, arg);
        Py_DECREF(callback);
        if (result == nullptr) {
            PyErr_SetString(PyExc_TypeError, "Callback object passed does not respect the specified propotype");
            return nullptr;
        }
        Py_DECREF(result);
    }
    Py_RETURN_NONE;
}

// Unlike init, the setter refuses None, so a callback can be replaced through the attribute but
// not taken away. Py_XSETREF stores the new value before it releases the old one, since that
// release can run Python code.
int particles_strategy_boundaries_boundariesCallback(PyObject* object, PyObject* value, void*)
{
    auto* self = reinterpret_cast<ParticlesStrategyBoundaries*>(object);
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "Can't delete attribute boundariesCallback.");
        return -1;
    }
    if (!PyCallable_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "Expected a callable object for boundariesCallback");
        return -1;
    }
    Py_XSETREF(self->boundariesCallback, Py_NewRef(value));
    return 0;
}

// The callback can refer back to the strategy, for example as a bound method of an object that
// owns it. Reporting it here lets the garbage collector find such a cycle, and boundaries_clear
// breaks it.
int boundaries_traverse(PyObject* object, visitproc visit, void* arg)
{
    Py_VISIT(reinterpret_cast<ParticlesStrategyBoundaries*>(object)->boundariesCallback);
    return 0;
}

int boundaries_clear(PyObject* object)
{
    Py_CLEAR(reinterpret_cast<ParticlesStrategyBoundaries*>(object)->boundariesCallback);
    return 0;
}

void boundaries_dealloc(PyObject* object)
{
    // Untracking comes first, so that a collection started while the callback is released does not
    // traverse a half-destroyed object.
    PyObject_GC_UnTrack(object);
    boundaries_clear(object);
    Py_TYPE(object)->tp_free(object);
}

PyMethodDef boundariesMethods[] = {
    {"visitParticles", particles_strategy_boundaries_visit_particles, METH_O, kVisitDoc},
    {"reactivated", reactivatedNothing, METH_NOARGS, kReactivatedDoc},
    {nullptr, nullptr, 0, nullptr},
};

// The getter is null, so scripts can set the attribute but not read it.
PyGetSetDef boundariesGetSet[] = {
    {"boundariesCallback", nullptr, particles_strategy_boundaries_boundariesCallback,
     "callback(Particles particles) called once per frame only if one or more particles has touched a boundary",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject makeBoundariesType()
{
    PyTypeObject type = strategyType("vantor.ParticlesStrategyBoundaries", sizeof(ParticlesStrategyBoundaries),
                                     "ParticlesStrategyBoundaries object", &vantor_particles_strategy_type, true);
    type.tp_init = particles_strategy_boundaries_init;
    type.tp_methods = boundariesMethods;
    type.tp_getset = boundariesGetSet;
    type.tp_traverse = boundaries_traverse;
    type.tp_clear = boundaries_clear;
    type.tp_dealloc = boundaries_dealloc;
    // Memory of a garbage-collected type has to be freed with PyObject_GC_Del, which
    // boundaries_dealloc reaches through tp_free.
    type.tp_free = PyObject_GC_Del;
    return type;
}

// BreakOut.

int particles_strategy_breakout_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    auto* self = reinterpret_cast<ParticlesStrategyBreakOut*>(object);
    // The arguments belong to the central-force base, which holds the centre used as the ball. The
    // fields below take no arguments; scripts set them later as attributes.
    if (central_force_parse(&self->base, args, kwds) < 0) {
        return -1;
    }
    Py_CLEAR(self->collisionCallback);
    self->collisionRadius = 0.0f;
    self->collisionDirectionX = self->collisionDirectionY = 0.0f;
    self->oldPositionX = self->oldPositionY = 0.0f;
    return 0;
}

// Handles at most one brick per visit: finds the first one the ball overlaps, works out the side
// it came from, calls the callback, then removes the brick.
PyObject* particles_strategy_breakout_visit_particles(PyObject* object, PyObject* arg)
{
    auto* self = reinterpret_cast<ParticlesStrategyBreakOut*>(object);
    Particles* p = liveSystem(arg);
    if (p == nullptr) {
        Py_RETURN_NONE;
    }
    // Cleared on each visit to a live system, so a non-zero direction means that this visit hit a
    // brick.
    self->collisionDirectionX = self->collisionDirectionY = 0.0f;
    // The brick is grown by the ball's radius, so the ball can be tested as a point. A brick 20
    // wide and a radius of 5 give ex = 15: a brick at x 100 is hit while the centre lies strictly
    // between 85 and 115.
    const float ex = p->particleWidth * 0.5f + self->collisionRadius;
    const float ey = p->particleHeight * 0.5f + self->collisionRadius;
    const float bx = self->base.centerx;
    const float by = self->base.centery;
    const StrideVector<RkV3d>& positions = *p->positions;
    const int n = liveCount(p);
    int hit = -1;
    for (int i = 0; i < n; ++i) {
        const RkV3d& at = positions[i];
        if (at.x - ex < bx && bx < at.x + ex && at.y - ey < by && by < at.y + ey) {
            hit = i;
            break;
        }
    }
    if (hit < 0) {
        Py_RETURN_NONE;
    }
    const RkV3d brick = positions[hit];
    // The previous position tells which side was crossed. With brick.y 50 and ey 10, an old y of
    // 35 is below 40, so direction y becomes -1. Y is tested first, so a diagonal entry reports Y
    // alone. If the old position was already within both ranges, both directions stay 0 and the
    // brick still goes.
    if (self->oldPositionY < brick.y - ey || self->oldPositionY > brick.y + ey) {
        self->collisionDirectionY = -1.0f;
    } else if (self->oldPositionX < brick.x - ex || self->oldPositionX > brick.x + ex) {
        self->collisionDirectionX = -1.0f;
    }
    // Starting from None lets the null test further down cover both the case without a callback
    // and a callback that raised.
    PyObject* result = Py_NewRef(Py_None);
    // A callback of None is no callback.
    if (self->collisionCallback != nullptr && self->collisionCallback != Py_None) {
        PyObject* callback = Py_NewRef(self->collisionCallback);
        Py_SETREF(result, PyObject_CallFunction(callback, "Oi", arg, hit));
        Py_DECREF(callback);
    }
    // Removal follows the callback, so the index passed to the script still refers to the hit
    // brick during the call. It also takes place when the callback raised, before the exception is
    // passed on.
    p->removeParticle(hit);
    if (result == nullptr) {
        return nullptr;
    }
    Py_DECREF(result);
    Py_RETURN_NONE;
}

int breakout_traverse(PyObject* object, visitproc visit, void* arg)
{
    Py_VISIT(reinterpret_cast<ParticlesStrategyBreakOut*>(object)->collisionCallback);
    return 0;
}

int breakout_clear(PyObject* object)
{
    Py_CLEAR(reinterpret_cast<ParticlesStrategyBreakOut*>(object)->collisionCallback);
    return 0;
}

void breakout_dealloc(PyObject* object)
{
    PyObject_GC_UnTrack(object);
    breakout_clear(object);
    Py_TYPE(object)->tp_free(object);
}

PyMethodDef breakoutMethods[] = {
    {"visitParticles", particles_strategy_breakout_visit_particles, METH_O, kVisitDoc},
    {nullptr, nullptr, 0, nullptr},
};

// collisionCallback is a plain object member, so assignment does not check that the value is
// callable and None is accepted. The visit therefore tests for both null and None.
PyMemberDef breakoutMembers[] = {
    {"collisionRadius", T_FLOAT, offsetof(ParticlesStrategyBreakOut, collisionRadius), 0, "collision radius"},
    {"collisionDirectionX", T_FLOAT, offsetof(ParticlesStrategyBreakOut, collisionDirectionX), 0,
     "collision direction X"},
    {"collisionDirectionY", T_FLOAT, offsetof(ParticlesStrategyBreakOut, collisionDirectionY), 0,
     "collision direction Y"},
    {"oldPositionX", T_FLOAT, offsetof(ParticlesStrategyBreakOut, oldPositionX), 0,
     "the position x of the strategy in the last frame"},
    {"oldPositionY", T_FLOAT, offsetof(ParticlesStrategyBreakOut, oldPositionY), 0,
     "the position y of the strategy in the last frame"},
    {"collisionCallback", T_OBJECT, offsetof(ParticlesStrategyBreakOut, collisionCallback), 0,
     "callback(Particles particles, int index) called on each collision"},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject makeBreakoutType()
{
    PyTypeObject type = strategyType("vantor.ParticlesStrategyBreakOut", sizeof(ParticlesStrategyBreakOut),
                                     "ParticlesStrategyBreakOut object",
                                     &vantor_particles_strategy_central_force_type, true);
    type.tp_init = particles_strategy_breakout_init;
    type.tp_methods = breakoutMethods;
    type.tp_members = breakoutMembers;
    type.tp_traverse = breakout_traverse;
    type.tp_clear = breakout_clear;
    type.tp_dealloc = breakout_dealloc;
    type.tp_free = PyObject_GC_Del;
    return type;
}

}  // namespace

PyTypeObject vantor_particles_strategy_boundaries_type = makeBoundariesType();
PyTypeObject vantor_particles_strategy_breakout_type = makeBreakoutType();

int finish_vantor_particles_strategy_boundaries_type(PyObject*)
{
    setStrategyClassProperties(&vantor_particles_strategy_boundaries_type, PROPERTIES_NONE);
    return 0;
}

int finish_vantor_particles_strategy_breakout_type(PyObject*)
{
    setStrategyClassProperties(&vantor_particles_strategy_breakout_type, PROPERTIES_NONE);
    return 0;
}

}  // namespace vantor
