// Motion along fixed paths: SimpleScroll (wrap-around scroll along z, by
// translations), CurvedScroll (the same, bent into a parabola in x) and
// CurveAnim (each particle on a loaded curve, by its age).
#include <cmath>

#include "lib/graphics/SVGCurve.h"
#include "lib/strategies/ParticlesStrategies.h"
#include "lib/strategies/strategies_internal.h"

namespace vantor {

using namespace strategies;

namespace {

// The particle system behind a scroll visit, or null with TypeError for
// anything else; a system never built leaves `live` null without error.
bool scrollTarget(PyObject* arg, Particles*& live)
{
    // liveSystem gives null both for a foreign object and for an unbuilt system. Testing the type
    // first separates the two: the first is an error, the second a visit with nothing to do.
    if (!Particles_Check(arg)) {
        PyErr_SetString(PyExc_TypeError, kNotParticles);
        return false;
    }
    // May be null although the function returns true, so callers test the result first, then the
    // pointer.
    live = liveSystem(arg);
    return true;
}

// Every argument is optional, and an omitted one leaves its variable untouched, so the caller must
// store the defaults before the call. The result is 0 or -1 with an exception set, as tp_init
// requires.
int scroll_parse(PyObject* args, PyObject* kwds, const char* fourth, float& speed, float& min, float& max,
                 float& last)
{
    // Not static, because the name of the fourth keyword differs between the callers.
    const char* keywords[] = {"speed", "min", "max", fourth, nullptr};
    return PyArg_ParseTupleAndKeywords(args, kwds, "|ffff", const_cast<char**>(keywords), &speed, &min, &max, &last)
               ? 0
               : -1;
}

}  // namespace

// SimpleScroll.

int ParticlesStrategySimpleScroll::init(PyObject* object, PyObject* args, PyObject* kwds)
{
    auto* self = reinterpret_cast<ParticlesStrategySimpleScroll*>(object);
    // These are the defaults scroll_parse relies on. They also make a repeated __init__ call start
    // from zero instead of keeping old values.
    self->speed = self->min = self->max = self->deltaX = 0.0f;
    return scroll_parse(args, kwds, "deltaX", self->speed, self->min, self->max, self->deltaX);
}

// Leaves the positions alone and adds this frame's move to the translations of the physics
// profile, so amounts already stored there are kept.
PyObject* ParticlesStrategySimpleScroll::visitParticles(PyObject* object, PyObject* arg)
{
    auto* self = reinterpret_cast<ParticlesStrategySimpleScroll*>(object);
    Particles* p = nullptr;
    if (!scrollTarget(arg, p)) {
        return nullptr;
    }
    if (p == nullptr) {
        Py_RETURN_NONE;
    }
    // Signed distance for this frame: a speed of 60 and a frame of 0.02 s give 1.2. Its sign
    // selects the limit that is tested below.
    const float step = self->speed * frame_getLastFrameDuration();
    const float range = self->max - self->min;
    const float dx = self->deltaX;
    const StrideVector<RkV3d>& positions = *p->positions;
    // __restrict promises the compiler that the translations don't overlap the positions read in
    // the same loop.
    V3D* __restrict shift = p->physicProfile->translations.data();
    const int n = liveCount(p);
    // Forwards, past max wraps back by the range; backwards, below min
    // wraps forward. The test uses the position before this frame's move.
    if (step > 0.0f) {
        // With min -10, max 10 and step 1, a particle at z = 9.5 would reach 10.5, so it gets 1 -
        // 20 = -19 and lands at -9.5. The overshoot is kept, which preserves the spacing between
        // particles. Landing exactly on max doesn't wrap.
        const float limit = self->max;
        for (int i = 0; i < n; ++i) {
            shift[i].x += dx;
            shift[i].z += positions[i].z + step > limit ? step - range : step;
        }
    } else {
        // A step of zero comes here too, so a resting scroll still lifts a particle that lies
        // below min. One range is added per visit at most: with limits -10 and 10, a particle at
        // -35 needs two visits to get back inside.
        const float limit = self->min;
        for (int i = 0; i < n; ++i) {
            shift[i].x += dx;
            shift[i].z += positions[i].z + step < limit ? step + range : step;
        }
    }
    // The bit is raised when translations were written; the OR keeps flags that are already
    // pending.
    if (n > 0) {
        p->physicProfile->pendingFlags |= 1;
    }
    Py_RETURN_NONE;
}

namespace {

PyMethodDef simpleScrollMethods[] = {
    {"visitParticles", ParticlesStrategySimpleScroll::visitParticles, METH_O, kVisitDoc},
    {nullptr, nullptr, 0, nullptr},
};

// The members are writable, and the visit reads them afresh each time, so a script's change to
// speed or limits takes effect at the next visit.
PyMemberDef simpleScrollMembers[] = {
    {"speed", T_FLOAT, offsetof(ParticlesStrategySimpleScroll, speed), 0, "Scrolling speed (world units/s)."},
    {"min", T_FLOAT, offsetof(ParticlesStrategySimpleScroll, min), 0, "Minimum value in scrolling axis."},
    {"max", T_FLOAT, offsetof(ParticlesStrategySimpleScroll, max), 0, "Maximum value in scrolling axis."},
    {"deltaX", T_FLOAT, offsetof(ParticlesStrategySimpleScroll, deltaX), 0,
     "Translation in X axis to apply at each update."},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject makeSimpleScrollType()
{
    // Built as a local value and copied into the global object below. That works because nothing
    // refers to the type by address yet.
    PyTypeObject type =
        strategyType("vantor.ParticlesStrategySimpleScroll", sizeof(ParticlesStrategySimpleScroll),
                     "ParticlesStrategySimpleScroll object", &vantor_particles_strategy_type);
    type.tp_init = ParticlesStrategySimpleScroll::init;
    type.tp_methods = simpleScrollMethods;
    type.tp_members = simpleScrollMembers;
    return type;
}

}  // namespace

// CurvedScroll.

int ParticlesStrategyCurvedScroll::init(PyObject* object, PyObject* args, PyObject* kwds)
{
    auto* self = reinterpret_cast<ParticlesStrategyCurvedScroll*>(object);
    self->speed = self->min = self->max = self->deltaX = self->xOrigin = 0.0f;
    // The fourth argument is named "x" and sets the origin, not deltaX. Both deltaX and curvature
    // are set through the members.
    return scroll_parse(args, kwds, "x", self->speed, self->min, self->max, self->xOrigin);
}

// Writes the positions directly instead of adding translations. z advances from its current value,
// while x is computed anew from the initial x, so an x change made elsewhere is overwritten. y is
// untouched.
PyObject* ParticlesStrategyCurvedScroll::visitParticles(PyObject* object, PyObject* arg)
{
    auto* self = reinterpret_cast<ParticlesStrategyCurvedScroll*>(object);
    Particles* p = nullptr;
    if (!scrollTarget(arg, p)) {
        return nullptr;
    }
    if (p == nullptr) {
        Py_RETURN_NONE;
    }
    const float step = self->speed * frame_getLastFrameDuration();
    // Advances once per visit, whatever the frame time, and before the check below, so the origin
    // drifts even when the system has no initial positions.
    self->xOrigin += self->deltaX;
    // liveSystem doesn't check this array, so it is tested here before use.
    if (p->initialPositions == nullptr) {
        Py_RETURN_NONE;
    }
    const float range = self->max - self->min;
    // The wrapping move is worked out once for the loop: with range 20, a step of 1 gives -19 and
    // a step of -1 gives 19.
    const float wrapped = step > 0.0f ? step - range : step + range;
    const float origin = self->xOrigin;
    const float curvature = self->curvature;
    const StrideVector<RkV3d>& positions = *p->positions;
    const V3D* __restrict initial = p->initialPositions->data();
    const int n = liveCount(p);
    for (int i = 0; i < n; ++i) {
        // A reference into the system's own array, so the assignments below move the particle.
        RkV3d& at = positions[i];
        const float moved = at.z + step;
        const bool wraps = step > 0.0f ? moved > self->max : moved < self->min;
        const float z = wraps ? at.z + wrapped : moved;
        at.z = z;
        // Uses the new z, so a particle that has just wrapped is already on the parabola at its
        // new place. With origin 2, initial x 1, curvature 0.01 and z = 10, x becomes 2 + 1 + 1 =
        // 4.
        at.x = (origin + initial[i].x) + (curvature * z) * z;
    }
    Py_RETURN_NONE;
}

namespace {

PyMethodDef curvedScrollMethods[] = {
    {"visitParticles", ParticlesStrategyCurvedScroll::visitParticles, METH_O, kVisitDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef curvedScrollMembers[] = {
    {"speed", T_FLOAT, offsetof(ParticlesStrategyCurvedScroll, speed), 0, "Scrolling speed (world units/s)."},
    {"min", T_FLOAT, offsetof(ParticlesStrategyCurvedScroll, min), 0, "Minimum value in scrolling axis."},
    {"max", T_FLOAT, offsetof(ParticlesStrategyCurvedScroll, max), 0, "Maximum value in scrolling axis."},
    {"deltaX", T_FLOAT, offsetof(ParticlesStrategyCurvedScroll, deltaX), 0,
     "Translation in X axis to apply at each update."},
    {"curvature", T_FLOAT, offsetof(ParticlesStrategyCurvedScroll, curvature), 0, "Curvature amount"},
    {"xOrigin", T_FLOAT, offsetof(ParticlesStrategyCurvedScroll, xOrigin), 0, "xOrigin."},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject makeCurvedScrollType()
{
    PyTypeObject type =
        strategyType("vantor.ParticlesStrategyCurvedScroll", sizeof(ParticlesStrategyCurvedScroll),
                     "ParticlesStrategyCurvedScroll object", &vantor_particles_strategy_type);
    type.tp_init = ParticlesStrategyCurvedScroll::init;
    type.tp_methods = curvedScrollMethods;
    type.tp_members = curvedScrollMembers;
    return type;
}

// CurveAnim.

int curveanim_init(PyObject* object, PyObject*, PyObject*)
{
    auto* self = reinterpret_cast<ParticlesStrategyCurveAnim*>(object);
    // Py_XSETREF releases what an earlier __init__ call or curvePath assignment left and accepts
    // the NULL of a new object. With None as curve, visits do nothing until a path is set.
    // Constructor arguments are ignored.
    Py_XSETREF(self->curvePath, Py_NewRef(Py_None));
    Py_XSETREF(self->curve, Py_NewRef(Py_None));
    self->duration = 0.0f;
    self->scale = 1.0f;
    self->loops = 1;
    self->useLifetimeDuration = 1;
    return 0;
}

PyObject* curveanim_visitParticles(PyObject* object, PyObject* arg)
{
    auto* self = reinterpret_cast<ParticlesStrategyCurveAnim*>(object);
    Particles* p = nullptr;
    if (!scrollTarget(arg, p)) {
        return nullptr;
    }
    // Nothing to do without a curve or the arrays the path is placed with.
    if (p == nullptr || self->curve == nullptr || !PyObject_TypeCheck(self->curve, &vantor_svgcurve_type) ||
        p->initialPositions == nullptr || p->lifeTimes == nullptr || p->deathTimes == nullptr) {
        Py_RETURN_NONE;
    }
    SVGCurve* curve = reinterpret_cast<SVGCurve*>(self->curve);
    // A curve without segments has no point to place a particle on, so the positions stay as they
    // are.
    if (svgcurve_segmentCount(curve) == 0) {
        Py_RETURN_NONE;
    }
    const float now = frame_getLastFrameTime();
    const float scale = self->scale;
    // The flag set means the strategy's own duration (kept as the scripts
    // know it).
    const bool ownDuration = self->useLifetimeDuration != 0;
    const float* deaths = p->deathTimes->data();
    const float* lives = p->lifeTimes->data();
    const V3D* initial = p->initialPositions->data();
    const int n = liveCount(p);
    for (int i = 0; i < n; ++i) {
        // The death time minus now is the life that remains, and the life time minus that is the
        // age. With death at 12, a life of 4 and now at 9, the age is 1.
        const float age = (now - deaths[i]) + lives[i];
        const float period = ownDuration ? self->duration : lives[i];
        // Written as a negation so that NaN is skipped along with zero and negative periods. It
        // also guards the division below.
        if (!(period > 0.0f)) {
            continue;
        }
        // The fraction of the current turn: age 5 over period 2 is 2.5, which gives 0.5. A whole
        // number of turns gives 0, the start of the path. fmod keeps the sign, so -0.25 stays
        // -0.25.
        float u = static_cast<float>(std::fmod(static_cast<double>(age / period), 1.0));
        // A negative or non-finite age has no place on the path: the
        // particle stays where it is.
        if (!std::isfinite(u)) {
            continue;
        }
        const int segment = findPoint(curve, u);
        // A negative index means that no segment was found for u; the particle keeps its position.
        if (segment < 0) {
            continue;
        }
        RkV3d point{0.0f, 0.0f, 0.0f};
        // The curve point is an offset from the particle's initial position, not from its current
        // one, so nothing accumulates. With initial x 10, scale 2 and point x 3, the particle is
        // placed at x = 16.
        svgcurve_computeRkV3dPoint(curve, segment, u, point);
        (*p->positions)[i] = RkV3d{initial[i].x + scale * point.x, initial[i].y + scale * point.y,
                                   initial[i].z + scale * point.z};
    }
    Py_RETURN_NONE;
}

PyObject* curveanim_getcurvepath(PyObject* object, void*)
{
    PyObject* path = reinterpret_cast<ParticlesStrategyCurveAnim*>(object)->curvePath;
    // An object made by __new__ alone still holds NULL, which is reported as None. The caller
    // receives its own reference.
    return Py_NewRef(path != nullptr ? path : Py_None);
}

int curveanim_setcurvepath(PyObject* object, PyObject* value, void*)
{
    auto* self = reinterpret_cast<ParticlesStrategyCurveAnim*>(object);
    // Python passes NULL as the value for a del statement.
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "Can't delete attribute curvePath.");
        return -1;
    }
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "expected str, %.200s found", Py_TYPE(value)->tp_name);
        return -1;
    }
    // Loading comes before either field is changed, so a failed load raises and leaves the old
    // path and curve in use together.
    PyObject* curve = svgpathloader_loadCurve(nullptr, value);
    if (curve == nullptr) {
        return -1;
    }
    Py_XSETREF(self->curvePath, Py_NewRef(value));
    // The loader's reference is handed over to the field, hence no Py_NewRef here, unlike for the
    // path, which the caller still owns.
    Py_XSETREF(self->curve, curve);
    return 0;
}

void curveanim_dealloc(PyObject* object)
{
    auto* self = reinterpret_cast<ParticlesStrategyCurveAnim*>(object);
    // Py_CLEAR accepts NULL, so an object whose constructor never ran can be destroyed as well.
    // The references must go before tp_free releases the memory that holds them.
    Py_CLEAR(self->curvePath);
    Py_CLEAR(self->curve);
    Py_TYPE(object)->tp_free(object);
}

PyMethodDef curveAnimMethods[] = {
    {"visitParticles", curveanim_visitParticles, METH_O, kVisitDoc},
    {nullptr, nullptr, 0, nullptr},
};

// The type codes have to match the field widths: T_BYTE for the char flag, T_INT for the int.
// curvePath is left to the getset table, because assigning it must also load the curve.
PyMemberDef curveAnimMembers[] = {
    {"duration", T_FLOAT, offsetof(ParticlesStrategyCurveAnim, duration), 0,
     "duration from beginning to the end of the curve"},
    {"scale", T_FLOAT, offsetof(ParticlesStrategyCurveAnim, scale), 0, "scale"},
    {"useLifetimeDuration", T_BYTE, offsetof(ParticlesStrategyCurveAnim, useLifetimeDuration), 0,
     "use Lifetime of the particle as the duration"},
    {"loops", T_INT, offsetof(ParticlesStrategyCurveAnim, loops), 0, "number of loops, negative is infinite"},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef curveAnimGetSet[] = {
    {"curvePath", curveanim_getcurvepath, curveanim_setcurvepath, "Path of the .bin curve file", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject makeCurveAnimType()
{
    PyTypeObject type = strategyType("vantor.ParticlesStrategyCurveAnim", sizeof(ParticlesStrategyCurveAnim),
                                     "ParticlesStrategyCurveAnim object", &vantor_particles_strategy_type);
    type.tp_init = curveanim_init;
    type.tp_methods = curveAnimMethods;
    type.tp_members = curveAnimMembers;
    type.tp_getset = curveAnimGetSet;
    type.tp_dealloc = curveanim_dealloc;
    return type;
}

}  // namespace

// These initialisers take only the address of the base type, so they don't depend on it being
// initialised first.
PyTypeObject vantor_particles_strategy_simple_scroll_type = makeSimpleScrollType();
PyTypeObject vantor_particles_strategy_curved_scroll_type = makeCurvedScrollType();
PyTypeObject vantor_particles_strategy_curve_anim_type = makeCurveAnimType();

int finish_vantor_particles_strategy_simple_scroll_type(PyObject*)
{
    // Matches the visit, which writes translations; the other two types work from the initial
    // positions and return early without them.
    setStrategyClassProperties(&vantor_particles_strategy_simple_scroll_type, PROPERTIES_TRANSLATION);
    return 0;
}

int finish_vantor_particles_strategy_curved_scroll_type(PyObject*)
{
    setStrategyClassProperties(&vantor_particles_strategy_curved_scroll_type, PROPERTIES_INITIAL_POSITION);
    return 0;
}

int finish_vantor_particles_strategy_curve_anim_type(PyObject*)
{
    setStrategyClassProperties(&vantor_particles_strategy_curve_anim_type, PROPERTIES_INITIAL_POSITION);
    return 0;
}

}  // namespace vantor
