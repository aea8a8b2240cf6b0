// Forces along the line to a centre: CentralForce (1/r), CentralGravity
// (1/r^2), CentralSpring (r), BoundCentralForce (1/r about the system's own
// centre) and BlackHole (1/r^2 inside two radii, eating what comes close).
#include <cfloat>
#include <cmath>

#include "lib/graphics/GraphicsModule.h"
#include "lib/graphics/Vector3d.h"
#include "lib/strategies/ParticlesStrategies.h"
#include "lib/strategies/strategies_internal.h"

namespace vantor {

using namespace strategies;

// This and the two laws after it also serve as marks: addCentralForces compares the stored pointer
// with them to choose an inlined loop. It asks them only for r above 0, since 1/r has no finite
// value at 0.
float force_inv_distance(float r)
{
    return 1.0f / r;
}

float force_inv_sq_distance(float r)
{
    return 1.0f / (r * r);
}

float force_linear_distance(float r)
{
    return r;
}

// Zeroing first means that arguments left out are 0 even when __init__ runs a second time. A bad
// argument gives -1 with the error set and the law untouched. Success leaves the 1/r law, so the
// inits that want another one set it afterwards.
int strategies::central_force_parse(ParticlesStrategyCentralForce* self, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"coefficient", "centerx", "centery", "centerz", nullptr};
    self->coefficient = 0.0f;
    self->centerx = self->centery = self->centerz = 0.0f;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|ffff", const_cast<char**>(keywords), &self->coefficient,
                                     &self->centerx, &self->centery, &self->centerz)) {
        return -1;
    }
    self->forceFunction = force_inv_distance;
    return 0;
}

namespace {

// forces[i] += d / r * (k f(r)) for every live particle, d = position - c;
// a particle on the centre gets nothing.
template <typename Function>
void addCentralForces(Particles* p, float cx, float cy, float cz, float k, Function f)
{
    const StrideVector<RkV3d>& positions = *p->positions;
    // settle() comes first so that the pointer taken next reflects whatever it did to the forces.
    p->physicProfile->settle();
    V3D* __restrict forces = p->physicProfile->forces.data();
    const int n = liveCount(p);
    for (int i = 0; i < n; ++i) {
        const RkV3d& at = positions[i];
        const float dx = at.x - cx;
        const float dy = at.y - cy;
        const float dz = at.z - cz;
        const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
        // d / r is the direction, k f(r) the strength. With k = 2, the 1/r law and d = (3, 4, 0),
        // r is 5 and s = 0.2 * 0.4 = 0.08, which adds (0.24, 0.32, 0), a push of 0.4. A positive k
        // pushes away from the centre, a negative one pulls.
        const float s = r > 0.0f ? (1.0f / r) * (k * f(r)) : 0.0f;
        forces[i].x += dx * s;
        forces[i].y += dy * s;
        forces[i].z += dz * s;
    }
}

// Picks the loop for the stored law; a null law adds nothing. The lambdas match the template above
// exactly, which beats converting them to a function pointer, so these calls go there and not back
// into this overload.
void addCentralForces(Particles* p, float cx, float cy, float cz, float k, StrategyForceFunction f)
{
    // The known laws inline into the loop; anything else is called.
    if (f == force_inv_distance) {
        addCentralForces(p, cx, cy, cz, k, [](float r) { return 1.0f / r; });
    } else if (f == force_inv_sq_distance) {
        addCentralForces(p, cx, cy, cz, k, [](float r) { return 1.0f / (r * r); });
    } else if (f == force_linear_distance) {
        addCentralForces(p, cx, cy, cz, k, [](float r) { return r; });
    } else if (f != nullptr) {
        // f is wrapped because passed bare it would choose this overload again, without end.
        addCentralForces(p, cx, cy, cz, k, [f](float r) { return f(r); });
    }
}

// CentralForce and the types derived from it.

int particles_strategy_central_force_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    return central_force_parse(reinterpret_cast<ParticlesStrategyCentralForce*>(object), args, kwds);
}

int particles_strategy_central_gravity_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    auto* self = reinterpret_cast<ParticlesStrategyCentralForce*>(object);
    if (central_force_parse(self, args, kwds) < 0) {
        return -1;
    }
    self->forceFunction = force_inv_sq_distance;
    return 0;
}

int particles_strategy_central_spring_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    auto* self = reinterpret_cast<ParticlesStrategyCentralForce*>(object);
    if (central_force_parse(self, args, kwds) < 0) {
        return -1;
    }
    // The force grows with distance: with a coefficient of -2 a particle 3 away gets 6 towards the
    // centre.
    self->forceFunction = force_linear_distance;
    return 0;
}

// Adds nothing when liveSystem gives null or when the profile's properties lack FORCE; the script
// gets None in either case.
PyObject* particles_strategy_central_force_visit_particles(PyObject* object, PyObject* arg)
{
    auto* self = reinterpret_cast<ParticlesStrategyCentralForce*>(object);
    Particles* p = liveSystem(arg);
    if (p != nullptr && (p->physicProfile->properties & PhysicProfile::FORCE) != 0) {
        addCentralForces(p, self->centerx, self->centery, self->centerz, self->coefficient, self->forceFunction);
    }
    Py_RETURN_NONE;
}

PyMethodDef centralForceMethods[] = {
    {"visitParticles", particles_strategy_central_force_visit_particles, METH_O, kVisitDoc},
    {"reactivated", reactivatedNothing, METH_NOARGS, kReactivatedDoc},
    {nullptr, nullptr, 0, nullptr},
};

// No entry is read-only, so a script may move the centre or change the coefficient between visits,
// and the next visit uses the new values.
PyMemberDef centralForceMembers[] = {
    {"coefficient", T_FLOAT, offsetof(ParticlesStrategyCentralForce, coefficient), 0, "coefficient"},
    {"centerx", T_FLOAT, offsetof(ParticlesStrategyCentralForce, centerx), 0, "center x"},
    {"centery", T_FLOAT, offsetof(ParticlesStrategyCentralForce, centery), 0, "center y"},
    {"centerz", T_FLOAT, offsetof(ParticlesStrategyCentralForce, centerz), 0, "center z"},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject makeCentralForceType()
{
    PyTypeObject type = strategyType("vantor.ParticlesStrategyCentralForce", sizeof(ParticlesStrategyCentralForce),
                                     "ParticlesStrategyCentralForce object", &vantor_particles_strategy_type);
    type.tp_init = particles_strategy_central_force_init;
    type.tp_methods = centralForceMethods;
    type.tp_members = centralForceMembers;
    return type;
}

// For types that differ from CentralForce in their law alone: same object layout, methods and
// members found through the base type, only __init__ its own.
PyTypeObject makeDerivedType(const char* name, const char* doc, initproc init)
{
    PyTypeObject type = strategyType(name, sizeof(ParticlesStrategyCentralForce), doc,
                                     &vantor_particles_strategy_central_force_type);
    type.tp_init = init;
    return type;
}

// BoundCentralForce.

int particles_strategy_bound_central_force_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"coefficient", nullptr};
    auto* self = reinterpret_cast<ParticlesStrategyBoundCentralForce*>(object);
    self->coefficient = 0.0f;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|f", const_cast<char**>(keywords), &self->coefficient)) {
        return -1;
    }
    self->forceFunction = force_inv_distance;
    return 0;
}

PyObject* particles_strategy_bound_central_force_visit_particles(PyObject* object, PyObject* arg)
{
    auto* self = reinterpret_cast<ParticlesStrategyBoundCentralForce*>(object);
    // Adds its forces whatever the profile's properties.
    if (Particles* p = liveSystem(arg)) {
        addCentralForces(p, p->x, p->y, p->z, self->coefficient, force_inv_distance);
    }
    Py_RETURN_NONE;
}

PyMethodDef boundCentralForceMethods[] = {
    {"visitParticles", particles_strategy_bound_central_force_visit_particles, METH_O, kVisitDoc},
    {"reactivated", reactivatedNothing, METH_NOARGS, kReactivatedDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef boundCentralForceMembers[] = {
    {"coefficient", T_FLOAT, offsetof(ParticlesStrategyBoundCentralForce, coefficient), 0, "coefficient"},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject makeBoundCentralForceType()
{
    PyTypeObject type =
        strategyType("vantor.ParticlesStrategyBoundCentralForce", sizeof(ParticlesStrategyBoundCentralForce),
                     "ParticlesStrategyBoundCentralForce object", &vantor_particles_strategy_type);
    type.tp_init = particles_strategy_bound_central_force_init;
    type.tp_methods = boundCentralForceMethods;
    type.tp_members = boundCentralForceMembers;
    return type;
}

// BlackHole.

int particles_strategy_central_black_hole_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    auto* self = reinterpret_cast<ParticlesStrategyBlackHole*>(object);
    // base must lie at the start of the object: the type derives from CentralForce, whose members
    // reach the coefficient and the centre at that layout's offsets.
    if (central_force_parse(&self->base, args, kwds) < 0) {
        return -1;
    }
    // Made before any of the black hole's own fields change, so a failure here leaves those as
    // they were.
    PyObject* total = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&vantor_vector3d_type));
    if (total == nullptr) {
        return -1;
    }
    // With a radius of 0 only a particle exactly on the centre is eaten, while FLT_MAX lets both
    // attraction tests pass at any finite distance.
    self->collisionRadius = 0.0f;
    Py_XSETREF(self->totalForce, total);
    Py_XSETREF(self->removeParticleCallback, Py_NewRef(Py_None));
    self->soundCollisionRadius = 0.0f;
    self->playCollideSound = 0;
    self->attractionRadius = FLT_MAX;
    self->revertAttractionRadius = FLT_MAX;
    return 0;
}

// Goes over the live particles once: those within collisionRadius are removed, the others get a
// 1/r^2 force inside attractionRadius and count towards totalForce inside revertAttractionRadius.
// Afterwards the callback hears how many were eaten and the total becomes a mean. The force is
// computed here, so the law stored by the parse plays no part, nor do the profile's properties.
PyObject* particles_strategy_black_hole_visit_particles(PyObject* object, PyObject* arg)
{
    auto* self = reinterpret_cast<ParticlesStrategyBlackHole*>(object);
    Particles* p = liveSystem(arg);
    if (p == nullptr) {
        Py_RETURN_NONE;
    }
    // The mean pull is written only into a Vector3d.
    Vector3d* total = self->totalForce != nullptr && PyObject_TypeCheck(self->totalForce, &vantor_vector3d_type)
                          ? reinterpret_cast<Vector3d*>(self->totalForce)
                          : nullptr;
    float tx = 0.0f;
    float ty = 0.0f;
    float tz = 0.0f;
    if (total != nullptr) {
        // Zeroed before the early return, so a system with no live particles does not leave the
        // last visit's value standing.
        total->x = total->y = total->z = 0.0f;
    }
    if (liveCount(p) <= 0) {
        Py_RETURN_NONE;
    }
    Py_XINCREF(reinterpret_cast<PyObject*>(total));
    const float cx = self->base.centerx;
    const float cy = self->base.centery;
    const float cz = self->base.centerz;
    const float k = self->base.coefficient;
    int eaten = 0;
    ParticleRemovals removals(p);
    int i = 0;
    // liveCount is asked anew each round because removals lower it. i stays put after one, so that
    // the particle now at that index is looked at too; at the end i is the number of those left.
    while (i < liveCount(p)) {
        const RkV3d at = (*p->positions)[i];
        const float dx = at.x - cx;
        const float dy = at.y - cy;
        const float dz = at.z - cz;
        const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (r <= self->collisionRadius) {
            removals.remove(i);
            eaten += 1;
            continue;
        }
        // The two radii are independent: with 10 and 20, a particle at 15 is counted in the total
        // but feels no pull.
        const bool attracted = r <= self->attractionRadius;
        const bool counted = r <= self->revertAttractionRadius;
        // A particle on the centre (possible only with a negative collision
        // radius) gets no pull: it would not be finite.
        if ((attracted || counted) && r > 0.0f) {
            // d / r^3 is the direction times 1/r^2. With k = -8 and d = (2, 0, 0), r is 2, s is -1
            // and the force (-2, 0, 0): 8/4 towards the centre.
            const float s = k / (r * r * r);
            if (attracted) {
                p->physicProfile->settle();
                V3D& f = p->physicProfile->forces[i];
                f.x += dx * s;
                f.y += dy * s;
                f.z += dz * s;
            }
            if (counted) {
                tx += dx * s;
                ty += dy * s;
                tz += dz * s;
            }
        }
        self->playCollideSound = r <= self->soundCollisionRadius ? 1 : 0;
        i += 1;
    }
    // The removals are finished and the sum is stored before the callback, which may run any
    // script code.
    removals.finish();
    if (total != nullptr) {
        total->x = tx;
        total->y = ty;
        total->z = tz;
    }
    bool failed = false;
    if (eaten > 0 && self->removeParticleCallback != nullptr && PyCallable_Check(self->removeParticleCallback)) {
        PyObject* result = PyObject_CallFunction(self->removeParticleCallback, "i", eaten);
        // The callback's error stays pending until the total is scaled and its reference dropped;
        // only then is null returned.
        failed = result == nullptr;
        Py_XDECREF(result);
    }
    // The sum over the pulled particles, shared among all that are left.
    if (total != nullptr && i > 0) {
        // i counts all that are left, also those outside the radius: a summed x of -4 with 4 left
        // gives -1, even if only 2 were counted.
        const float share = 1.0f / static_cast<float>(i);
        total->x *= share;
        total->y *= share;
        total->z *= share;
    }
    // The callback may have replaced the vector: ours was held till here.
    Py_XDECREF(reinterpret_cast<PyObject*>(total));
    if (failed) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

int black_hole_traverse(PyObject* object, visitproc visit, void* arg)
{
    // The callback can lead back to this object, as a bound method of an object that keeps the
    // black hole does, and the collector finds such a cycle only through this visit.
    Py_VISIT(reinterpret_cast<ParticlesStrategyBlackHole*>(object)->removeParticleCallback);
    return 0;
}

int black_hole_clear(PyObject* object)
{
    Py_CLEAR(reinterpret_cast<ParticlesStrategyBlackHole*>(object)->removeParticleCallback);
    return 0;
}

void black_hole_dealloc(PyObject* object)
{
    // Untracked first, so that a collection started by the releases below does not walk a
    // half-emptied object.
    PyObject_GC_UnTrack(object);
    auto* self = reinterpret_cast<ParticlesStrategyBlackHole*>(object);
    Py_CLEAR(self->removeParticleCallback);
    Py_CLEAR(self->totalForce);
    Py_TYPE(object)->tp_free(object);
}

// reactivated is not listed because lookup finds it on the CentralForce base type.
PyMethodDef blackHoleMethods[] = {
    {"visitParticles", particles_strategy_black_hole_visit_particles, METH_O, kVisitDoc},
    {nullptr, nullptr, 0, nullptr},
};

// Scripts may store any object in totalForce and removeParticleCallback, and deleting either
// leaves null; hence the null, type and callable checks in the visit.
PyMemberDef blackHoleMembers[] = {
    {"playCollideSound", T_BYTE, offsetof(ParticlesStrategyBlackHole, playCollideSound), 0,
     "play collide sound ? (true/false)"},
    {"collisionRadius", T_FLOAT, offsetof(ParticlesStrategyBlackHole, collisionRadius), 0, "collision radius"},
    {"soundCollisionRadius", T_FLOAT, offsetof(ParticlesStrategyBlackHole, soundCollisionRadius), 0,
     "sound collision radius"},
    {"totalForce", T_OBJECT, offsetof(ParticlesStrategyBlackHole, totalForce), 0, "total attraction force"},
    {"attractionRadius", T_FLOAT, offsetof(ParticlesStrategyBlackHole, attractionRadius), 0, "attraction radius"},
    {"revertAttractionRadius", T_FLOAT, offsetof(ParticlesStrategyBlackHole, revertAttractionRadius), 0,
     "revert attraction radius"},
    {"removeParticleCallback", T_OBJECT, offsetof(ParticlesStrategyBlackHole, removeParticleCallback), 0,
     "removeParticleCallback is called when X particles are eaten with X as its only argument."},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject makeBlackHoleType()
{
    PyTypeObject type = strategyType("vantor.ParticlesStrategyBlackHole", sizeof(ParticlesStrategyBlackHole),
                                     "ParticlesStrategyBlackHole object",
                                     &vantor_particles_strategy_central_force_type, true);
    type.tp_init = particles_strategy_central_black_hole_init;
    type.tp_methods = blackHoleMethods;
    type.tp_members = blackHoleMembers;
    type.tp_traverse = black_hole_traverse;
    type.tp_clear = black_hole_clear;
    type.tp_dealloc = black_hole_dealloc;
    // Must match a collected type: such objects have the collector's header in front, which
    // PyObject_GC_Del takes into account.
    type.tp_free = PyObject_GC_Del;
    return type;
}

}  // namespace

PyTypeObject vantor_particles_strategy_central_force_type = makeCentralForceType();
PyTypeObject vantor_particles_strategy_central_gravity_type =
    makeDerivedType("vantor.ParticlesStrategyCentralGravity", "ParticlesStrategyCentralGravity object",
                    particles_strategy_central_gravity_init);
PyTypeObject vantor_particles_strategy_central_spring_type =
    makeDerivedType("vantor.ParticlesStrategyCentralSpring", "ParticlesStrategyCentralSpring object",
                    particles_strategy_central_spring_init);
PyTypeObject vantor_particles_strategy_bound_central_force_type = makeBoundCentralForceType();
PyTypeObject vantor_particles_strategy_black_hole_type = makeBlackHoleType();

// Like the four after it, sets PROPERTIES_FORCE on its own class, the derived classes included.
// The argument is not used and the result is 0 in each.
int finish_vantor_particles_strategy_central_force_type(PyObject*)
{
    setStrategyClassProperties(&vantor_particles_strategy_central_force_type, PROPERTIES_FORCE);
    return 0;
}

int finish_vantor_particles_strategy_central_gravity_type(PyObject*)
{
    setStrategyClassProperties(&vantor_particles_strategy_central_gravity_type, PROPERTIES_FORCE);
    return 0;
}

int finish_vantor_particles_strategy_central_spring_type(PyObject*)
{
    setStrategyClassProperties(&vantor_particles_strategy_central_spring_type, PROPERTIES_FORCE);
    return 0;
}

int finish_vantor_particles_strategy_bound_central_force_type(PyObject*)
{
    setStrategyClassProperties(&vantor_particles_strategy_bound_central_force_type, PROPERTIES_FORCE);
    return 0;
}

int finish_vantor_particles_strategy_black_hole_type(PyObject*)
{
    setStrategyClassProperties(&vantor_particles_strategy_black_hole_type, PROPERTIES_FORCE);
    return 0;
}

}  // namespace vantor
