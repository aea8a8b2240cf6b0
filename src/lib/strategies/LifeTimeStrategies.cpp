// Strategies over the particles' life times: LifeTime (death times,
// removal, a callback with the removed places), FadeIn, FadeOut, ColorAnim
// (five key colours over the life, relative to the initial colour) and
// Emitter (a steady rate of new particles in a box).
#include <algorithm>
#include <cmath>

#include "lib/graphics/Color.h"
#include "psp/Utils.h"
#include "lib/strategies/ParticlesStrategies.h"
#include "lib/strategies/strategies_internal.h"

namespace vantor {

using namespace strategies;

namespace {

// Every death time below 0 (the whole capacity) becomes uniform in
// [t + L - B, t + L + B).
void initDeathTimes(Particles* p, float now, float lifeTime, float bias)
{
    // With now 10, lifeTime 2 and bias 0.5, base is 11.5 and spread scales a draw to a width of 1,
    // so the deaths fall between 11.5 and 12.5. A bias of 0 gives 12 to all.
    const float base = (now + lifeTime) - bias;
    const float spread = 2.0f * kRandScale * bias;
    for (float& d : *p->deathTimes) {
        // A negative death time marks a place not dated yet. Places that already hold 0 or more
        // keep their time, so a second strategy on the same system does not redraw them.
        if (d < 0.0f) {
            d = base + static_cast<float>(vantor::rand()) * spread;
        }
    }
}

// A callback of None is no callback.
bool isCallback(PyObject* callback)
{
    return callback != nullptr && callback != Py_None;
}

// The fade's alpha, 255 (d - t) / D in its own rounding, as an int.
inline unsigned char fadeAlpha(float value)
{
    // The cast to int drops the fraction (127.5 gives 127). The clamp comes before the narrowing,
    // since a value rounded just past the ends, such as 256, would otherwise wrap to 0.
    return static_cast<unsigned char>(std::clamp(static_cast<int>(value), 0, 255));
}

// LifeTime.

int particles_strategy_lifetime_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"lifeTime", "lifeTimeBias", "deathCallback", nullptr};
    auto* self = reinterpret_cast<ParticlesStrategyLifeTime*>(object);
    self->lifeTime = 1.0f;
    self->lifeTimeBias = 0.0f;
    // __init__ can run again on the same object, so the reference held from an earlier call is
    // dropped first.
    Py_CLEAR(self->deathCallback);
    PyObject* callback = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|ffO", const_cast<char**>(keywords), &self->lifeTime,
                                     &self->lifeTimeBias, &callback)) {
        return -1;
    }
    // The parser hands out a borrowed reference, so the object takes its own. An omitted callback
    // stays null.
    self->deathCallback = Py_XNewRef(callback);
    // Set only after the arguments parsed. A repeated __init__ thus makes the next visit date the
    // places that are still negative, and leaves the others alone.
    self->firstVisit = true;
    return 0;
}

// Dates undated places on the first visit, then removes each live particle whose death time is
// below the frame time. The places are gathered along the way and handed to the callback in one
// call after the removals are finished.
PyObject* particles_strategy_lifetime_visit_particles(PyObject* object, PyObject* arg)
{
    auto* self = reinterpret_cast<ParticlesStrategyLifeTime*>(object);
    Particles* p = liveSystem(arg);
    // firstVisit stays true on this path, so the draw waits for a visit to a system that has death
    // times.
    if (p == nullptr || p->deathTimes == nullptr) {
        Py_RETURN_NONE;
    }
    const float now = frame_getLastFrameTime();
    if (self->firstVisit) {
        initDeathTimes(p, now, self->lifeTime, self->lifeTimeBias);
        self->firstVisit = false;
    }
    // A reference of its own for the length of the visit: the callback may assign a new
    // deathCallback to this object and so release the one that is running.
    PyObject* callback = isCallback(self->deathCallback) ? Py_NewRef(self->deathCallback) : nullptr;
    // Without a callback no list is built and the loop makes no Python objects.
    PyObject* indices = callback != nullptr ? PyList_New(0) : nullptr;
    if (callback != nullptr && indices == nullptr) {
        Py_DECREF(callback);
        return nullptr;
    }
    const float* deaths = p->deathTimes->data();
    ParticleRemovals removals(p);
    // The dead from place i on; a place freed takes the last particle, which
    // is examined there next.
    int i = 0;
    // The count is read again on each round because removals lower it. With 5 live and places 1
    // and 4 dead, removing 1 brings particle 4 to place 1, where the scan resumes and finds it
    // dead as well. The list is then [1, 1]: it holds places at the time of each removal, and
    // these can repeat.
    while ((i = firstBelow(deaths, i, p->activeParticlesCount, now)) < p->activeParticlesCount) {
        removals.remove(i);
        if (indices != nullptr) {
            PyObject* index = PyLong_FromLong(i);
            // PyList_Append takes its own reference, so index is released on the failing path and
            // on the normal one.
            if (index == nullptr || PyList_Append(indices, index) < 0) {
                Py_XDECREF(index);
                Py_DECREF(indices);
                Py_DECREF(callback);
                return nullptr;
            }
            Py_DECREF(index);
        }
    }
    // The removals are completed before any Python code runs, so the callback meets a system whose
    // particle count is settled.
    removals.finish();
    // Starting from None means that a null result below can only come from a callback that raised.
    PyObject* result = Py_NewRef(Py_None);
    // Frames without a death do not call the callback, not even with an empty list.
    if (indices != nullptr && PyList_GET_SIZE(indices) > 0) {
        Py_SETREF(result, PyObject_CallOneArg(callback, indices));
    }
    Py_XDECREF(indices);
    Py_XDECREF(callback);
    // An exception from the callback is passed on to the caller of visitParticles. Any other
    // return value is dropped.
    if (result == nullptr) {
        return nullptr;
    }
    Py_DECREF(result);
    Py_RETURN_NONE;
}

// The callback may refer back to this strategy, for instance as a bound method of its owner.
// Reporting it lets the cyclic collector find such loops.
int lifetime_traverse(PyObject* object, visitproc visit, void* arg)
{
    Py_VISIT(reinterpret_cast<ParticlesStrategyLifeTime*>(object)->deathCallback);
    return 0;
}

// Py_CLEAR nulls the field before releasing the reference, so code run by that release no longer
// sees the old callback. The dealloc uses this function too.
int lifetime_clear(PyObject* object)
{
    Py_CLEAR(reinterpret_cast<ParticlesStrategyLifeTime*>(object)->deathCallback);
    return 0;
}

void lifetime_dealloc(PyObject* object)
{
    // Untracked first, so that a collection started while the callback is being released does not
    // traverse an object half taken down.
    PyObject_GC_UnTrack(object);
    lifetime_clear(object);
    Py_TYPE(object)->tp_free(object);
}

PyMethodDef lifetimeMethods[] = {
    {"visitParticles", particles_strategy_lifetime_visit_particles, METH_O, kVisitDoc},
    {"reactivated", reactivatedNothing, METH_NOARGS, kReactivatedDoc},
    {nullptr, nullptr, 0, nullptr},
};

// T_OBJECT reads a null field as None and accepts any object on assignment, None included. That is
// why the visit tests for both null and None before it calls anything.
PyMemberDef lifetimeMembers[] = {
    {"lifeTime", T_FLOAT, offsetof(ParticlesStrategyLifeTime, lifeTime), 0, "lifeTime"},
    {"lifeTimeBias", T_FLOAT, offsetof(ParticlesStrategyLifeTime, lifeTimeBias), 0, "lifeTime Bias"},
    {"deathCallback", T_OBJECT, offsetof(ParticlesStrategyLifeTime, deathCallback), 0, "death Callback"},
    {nullptr, 0, 0, 0, nullptr},
};

// Of the strategy types built here, this one alone passes true as the last argument and sets
// traverse and clear. tp_free has to stay PyObject_GC_Del, since memory from the collector's
// allocator cannot go back through the plain free.
PyTypeObject makeLifetimeType()
{
    PyTypeObject type = strategyType("vantor.ParticlesStrategyLifeTime", sizeof(ParticlesStrategyLifeTime),
                                     "ParticlesStrategyLifeTime object", &vantor_particles_strategy_type, true);
    type.tp_init = particles_strategy_lifetime_init;
    type.tp_methods = lifetimeMethods;
    type.tp_members = lifetimeMembers;
    type.tp_traverse = lifetime_traverse;
    type.tp_clear = lifetime_clear;
    type.tp_dealloc = lifetime_dealloc;
    type.tp_free = PyObject_GC_Del;
    return type;
}

// FadeIn and FadeOut.

int fade_init(PyObject* object, PyObject* args, PyObject* kwds, const char* durationName)
{
    // Not static, unlike the other keyword lists: the third name differs between the two callers,
    // and a static array would keep the name of whichever came first.
    const char* keywords[] = {"lifeTime", "lifeTimeBias", durationName, nullptr};
    auto* self = reinterpret_cast<ParticlesStrategyFade*>(object);
    self->lifeTime = 1.0f;
    self->lifeTimeBias = 0.0f;
    self->fadeDuration = 0.5f;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|fff", const_cast<char**>(keywords), &self->lifeTime,
                                     &self->lifeTimeBias, &self->fadeDuration)) {
        return -1;
    }
    self->firstVisit = true;
    return 0;
}

int particles_strategy_fadein_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    return fade_init(object, args, kwds, "fadeInDuration");
}

int particles_strategy_fadeout_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    return fade_init(object, args, kwds, "fadeOutDuration");
}

// Raises alpha from 0 to 255 as the death time comes near and holds it at 255 once that time has
// passed. Nothing is removed here, so the life time acts as the moment when the fade is complete.
PyObject* particles_strategy_fadein_visit_particles(PyObject* object, PyObject* arg)
{
    auto* self = reinterpret_cast<ParticlesStrategyFade*>(object);
    Particles* p = liveSystem(arg);
    if (p == nullptr || p->deathTimes == nullptr) {
        Py_RETURN_NONE;
    }
    const float now = frame_getLastFrameTime();
    // The loops below run over the places both arrays have, live or not, so a place beyond the
    // live particles has its alpha kept up as well. Without colours n is 0.
    const int n = p->colors != nullptr ? std::min(static_cast<int>(p->deathTimes->size()), p->colors->count) : 0;
    // The death times are drawn even when there are no colours, and only the alpha part is
    // skipped, so other strategies on the system still find dated particles.
    if (self->firstVisit) {
        initDeathTimes(p, now, self->lifeTime, self->lifeTimeBias);
        for (int j = 0; j < n; ++j) {
            (*p->colors)[j].alpha = 0;
        }
        self->firstVisit = false;
    }
    if (n == 0) {
        Py_RETURN_NONE;
    }
    p->lockParticles(rkPTANKDFLAGCOLOR, rkPTANKLOCKWRITE);
    const float D = self->fadeDuration;
    const float end = now + D;
    // A duration of 0 makes scale infinite, but then end equals now and no death time can be at or
    // after now and below end, so the scale is never used.
    const float scale = 255.0f / D;
    const float* deaths = p->deathTimes->data();
    const StrideVector<RkRGBA>& colors = *p->colors;
    for (int j = 0; j < n; ++j) {
        const float d = deaths[j];
        if (d < now) {
            colors[j].alpha = 255;
        } else if (d < end) {
            // With now 10, D 0.5 and a death at 10.25, scale is 510 and the value is 5355 - 5227.5
            // = 127.5, stored as 127. A death at end gives 0, one at now gives 255. Later deaths
            // are not touched and keep the alpha they have.
            colors[j].alpha = fadeAlpha(end * scale - d * scale);
        }
    }
    p->unlockParticles();
    Py_RETURN_NONE;
}

// Mirror of the fade in, but with removal: alpha falls to 0 over the last fadeDuration before
// death, and a particle past its death time is taken out. Missing colours disable only the fade,
// not the removal.
PyObject* particles_strategy_fadeout_visit_particles(PyObject* object, PyObject* arg)
{
    auto* self = reinterpret_cast<ParticlesStrategyFade*>(object);
    Particles* p = liveSystem(arg);
    if (p == nullptr || p->deathTimes == nullptr) {
        Py_RETURN_NONE;
    }
    const bool colours = p->colors != nullptr;
    // The same flag decides the lock here and the unlock at the end, so the two stay paired. It
    // must not be worked out anew in between.
    if (colours) {
        p->lockParticles(rkPTANKDFLAGCOLOR, rkPTANKLOCKWRITE);
    }
    const float now = frame_getLastFrameTime();
    if (self->firstVisit) {
        initDeathTimes(p, now, self->lifeTime, self->lifeTimeBias);
        self->firstVisit = false;
    }
    const float D = self->fadeDuration;
    const float end = now + D;
    const float scale = 255.0f / D;
    const float* deaths = p->deathTimes->data();
    ParticleRemovals removals(p);
    int i = 0;
    while (i < p->activeParticlesCount) {
        const float d = deaths[i];
        if (d < now) {
            // i does not advance: the last particle now sits in this place and has to be examined
            // in this same frame, or it would miss its fade step or its own removal.
            removals.remove(i);
            continue;
        }
        if (d < end && colours) {
            (*p->colors)[i].alpha = fadeAlpha((255.0f - end * scale) + d * scale);
        }
        i += 1;
    }
    // Finished while the colour lock is still held. ColorAnim keeps the same order.
    removals.finish();
    if (colours) {
        p->unlockParticles();
    }
    Py_RETURN_NONE;
}

PyMethodDef fadeinMethods[] = {
    {"visitParticles", particles_strategy_fadein_visit_particles, METH_O, kVisitDoc},
    {"reactivated", reactivatedNothing, METH_NOARGS, kReactivatedDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef fadeoutMethods[] = {
    {"visitParticles", particles_strategy_fadeout_visit_particles, METH_O, kVisitDoc},
    {"reactivated", reactivatedNothing, METH_NOARGS, kReactivatedDoc},
    {nullptr, nullptr, 0, nullptr},
};

// fadeInDuration here and fadeOutDuration in the next table are two Python names for the one field
// fadeDuration, which lets both types share a struct and an init.
PyMemberDef fadeinMembers[] = {
    {"lifeTime", T_FLOAT, offsetof(ParticlesStrategyFade, lifeTime), 0, "lifeTime"},
    {"lifeTimeBias", T_FLOAT, offsetof(ParticlesStrategyFade, lifeTimeBias), 0, "lifeTimeBias"},
    {"fadeInDuration", T_FLOAT, offsetof(ParticlesStrategyFade, fadeDuration), 0, "fadeInDuration"},
    {nullptr, 0, 0, 0, nullptr},
};

PyMemberDef fadeoutMembers[] = {
    {"lifeTime", T_FLOAT, offsetof(ParticlesStrategyFade, lifeTime), 0, "lifeTime"},
    {"lifeTimeBias", T_FLOAT, offsetof(ParticlesStrategyFade, lifeTimeBias), 0, "lifeTimeBias"},
    {"fadeOutDuration", T_FLOAT, offsetof(ParticlesStrategyFade, fadeDuration), 0, "fadeOutDuration"},
    {nullptr, 0, 0, 0, nullptr},
};

// Both fade types come from here and differ only in name, doc, init and tables. Their objects own
// no Python references, so no dealloc is set.
PyTypeObject makeFadeType(const char* name, const char* doc, initproc init, PyMethodDef* methods,
                          PyMemberDef* members)
{
    PyTypeObject type = strategyType(name, sizeof(ParticlesStrategyFade), doc, &vantor_particles_strategy_type);
    type.tp_init = init;
    type.tp_methods = methods;
    type.tp_members = members;
    return type;
}

// ColorAnim.

constexpr int kKeys = 5;

int particles_strategy_color_anim_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"lifeTime", "lifeTimeBias", "looping", nullptr};
    auto* self = reinterpret_cast<ParticlesStrategyColorAnim*>(object);
    PyObject** keys[kKeys] = {&self->color0, &self->color1, &self->color2, &self->color3, &self->color4};
    // 128 in each channel is the neutral key: colourChannel then returns the initial colour
    // unchanged. Until keys are assigned, the animation therefore leaves the particles at their
    // initial colours.
    for (PyObject** key : keys) {
        PyObject* colour = PyObject_CallFunction(reinterpret_cast<PyObject*>(&vantor_color_type), "iiii", 128, 128,
                                                 128, 128);
        // Keys made before a failure stay in their fields and are released by the dealloc.
        if (colour == nullptr) {
            return -1;
        }
        // Takes over the new reference without another count and releases a key left from an
        // earlier __init__.
        Py_XSETREF(*key, colour);
    }
    self->lifeTime = 1.0f;
    self->lifeTimeBias = 0.0f;
    self->looping = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|ffi", const_cast<char**>(keywords), &self->lifeTime,
                                     &self->lifeTimeBias, &self->looping)) {
        return -1;
    }
    self->firstVisit = true;
    return 0;
}

// One channel: the initial value moved by twice the key's offset from 128.
inline unsigned char colourChannel(unsigned char base, unsigned char from, unsigned char to, float f)
{
    const float lerp = static_cast<float>(from) * (1.0f - f) + static_cast<float>(to) * f;
    // base - 256 + 2 * lerp, which is base + 2 * (lerp - 128). For a base of 200 a key of 128
    // gives 200, a key of 64 gives 72, and a key of 255 gives 454, clamped to 255.
    const int v = static_cast<int>(static_cast<float>(static_cast<int>(base) - 256) + lerp + lerp);
    return static_cast<unsigned char>(std::clamp(v, 0, 255));
}

// Ages particles through the two arrays together: deaths minus lives is the birth time, and the
// share of life used up selects the two neighbouring keys to blend. At the end of its life a
// particle is removed or, when looping, given a new death time.
PyObject* particles_strategy_color_anim_visit_particles(PyObject* object, PyObject* arg)
{
    auto* self = reinterpret_cast<ParticlesStrategyColorAnim*>(object);
    Particles* p = liveSystem(arg);
    if (p == nullptr || p->deathTimes == nullptr || p->lifeTimes == nullptr) {
        Py_RETURN_NONE;
    }
    const float now = frame_getLastFrameTime();
    float* deaths = p->deathTimes->data();
    float* lives = p->lifeTimes->data();
    if (self->firstVisit) {
        // The bias is the whole width here, with lifeTime in the middle when random() spans 0 to
        // 1. initDeathTimes spreads a full bias to each side instead.
        const float low = self->lifeTime - self->lifeTimeBias * 0.5f;
        const size_t n = p->lifeTimes->size();
        for (size_t j = 0; j < n; ++j) {
            // The life time carries the mark here, not the death time, and both are written
            // together. The index runs to the size of lifeTimes, so deathTimes must be at least as
            // long.
            if (lives[j] < 0.0f) {
                lives[j] = low + vantor::random() * self->lifeTimeBias;
                deaths[j] = now + lives[j];
            }
        }
        self->firstVisit = false;
    }
    // The keys as they are now; without five colours (or without the
    // colour arrays) the particles live and die but keep their colours.
    Color* keys[kKeys] = {};
    bool colouring = p->colors != nullptr && p->initialColors != nullptr;
    PyObject* members[kKeys] = {self->color0, self->color1, self->color2, self->color3, self->color4};
    for (int k = 0; k < kKeys; ++k) {
        // Python code can assign anything to the key members or delete them, so they are checked
        // on each visit. The pointers are borrowed, and are followed only if all five passed.
        colouring = colouring && members[k] != nullptr && isColor(members[k]);
        keys[k] = reinterpret_cast<Color*>(members[k]);
    }
    if (colouring) {
        p->lockParticles(rkPTANKDFLAGCOLOR, rkPTANKLOCKWRITE);
    }
    ParticleRemovals removals(p);
    int i = 0;
    while (i < p->activeParticlesCount) {
        float d = deaths[i];
        const float lt = lives[i];
        // Compared in double because the small margin would vanish in float: near 1000,
        // neighbouring floats are already about 0.00006 apart.
        if (static_cast<double>(d) <= static_cast<double>(now) + 0.00001) {
            if (self->looping <= 0) {
                removals.remove(i);
                continue;
            }
            if (!(lt > 0.0f)) {
                // A life of no length cannot restart.
                i += 1;
                continue;
            }
            // Counting on from the old death time, not from now, keeps the loop in phase when a
            // frame comes late.
            d = d + lt;
            if (d <= now) {
                // More than one life was missed. With now 10, an old death at 3 and a life of 2, d
                // is 5 and the result is 12 - fmod(5, 2) = 11, the same as stepping 5, 7, 9, 11.
                // It lies after now and at most one life ahead.
                d = static_cast<float>((static_cast<double>(now) + lt) -
                                       std::fmod(static_cast<double>(now) - d, static_cast<double>(lt)));
            }
            deaths[i] = d;
        }
        if (colouring && lt > 0.0f) {
            // s grows from 0 at birth to 4 at death. With a life of 2 and 0.5 left it is (1 -
            // 0.25) * 4 = 3, which is exactly key 3.
            const float s = (1.0f - (d - now) / lt) * static_cast<float>(kKeys - 1);
            // k = trunc(s) in 0 .. n - 2 (a life not begun yet extrapolates
            // from key 0).
            if (s > -1.0f && s < static_cast<float>(kKeys - 1)) {
                // s stays below 4, so k is at most 3 and k + 1 never passes the last key.
                const int k = static_cast<int>(s);
                const float f = s - static_cast<float>(k);
                const Color& a = *keys[k];
                const Color& b = *keys[k + 1];
                // Blended from the stored initial colour, not from the current one, so the offset
                // does not add up from frame to frame.
                const RkRGBA& base = (*p->initialColors)[i];
                RkRGBA& out = (*p->colors)[i];
                out.red = colourChannel(base.red, a.r, b.r, f);
                out.green = colourChannel(base.green, a.g, b.g, f);
                out.blue = colourChannel(base.blue, a.b, b.b, f);
                out.alpha = colourChannel(base.alpha, a.a, b.a, f);
            }
        }
        i += 1;
    }
    removals.finish();
    if (colouring) {
        p->unlockParticles();
    }
    Py_RETURN_NONE;
}

// Py_CLEAR copes with keys that are null, as after an __init__ that failed early or a deleted
// attribute. The references have to go before tp_free gives back the memory that holds them.
void color_anim_dealloc(PyObject* object)
{
    auto* self = reinterpret_cast<ParticlesStrategyColorAnim*>(object);
    Py_CLEAR(self->color0);
    Py_CLEAR(self->color1);
    Py_CLEAR(self->color2);
    Py_CLEAR(self->color3);
    Py_CLEAR(self->color4);
    Py_TYPE(object)->tp_free(object);
}

PyMethodDef colorAnimMethods[] = {
    {"visitParticles", particles_strategy_color_anim_visit_particles, METH_O, kVisitDoc},
    {"reactivated", reactivatedNothing, METH_NOARGS, kReactivatedDoc},
    {nullptr, nullptr, 0, nullptr},
};

// Assigning a key or looping takes effect at the next visit, which reads them afresh. lifeTime and
// lifeTimeBias matter only to the draw of the first visit.
PyMemberDef colorAnimMembers[] = {
    {"lifeTime", T_FLOAT, offsetof(ParticlesStrategyColorAnim, lifeTime), 0, "lifeTime"},
    {"lifeTimeBias", T_FLOAT, offsetof(ParticlesStrategyColorAnim, lifeTimeBias), 0, "lifeTimeBias"},
    {"color0", T_OBJECT, offsetof(ParticlesStrategyColorAnim, color0), 0, "color 0"},
    {"color1", T_OBJECT, offsetof(ParticlesStrategyColorAnim, color1), 0, "color 1"},
    {"color2", T_OBJECT, offsetof(ParticlesStrategyColorAnim, color2), 0, "color 2"},
    {"color3", T_OBJECT, offsetof(ParticlesStrategyColorAnim, color3), 0, "color 3"},
    {"color4", T_OBJECT, offsetof(ParticlesStrategyColorAnim, color4), 0, "color 4"},
    {"looping", T_INT, offsetof(ParticlesStrategyColorAnim, looping), 0, "looping"},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject makeColorAnimType()
{
    PyTypeObject type = strategyType("vantor.ParticlesStrategyColorAnim", sizeof(ParticlesStrategyColorAnim),
                                     "ParticlesStrategyColorAnim object", &vantor_particles_strategy_type);
    type.tp_init = particles_strategy_color_anim_init;
    type.tp_methods = colorAnimMethods;
    type.tp_members = colorAnimMembers;
    type.tp_dealloc = color_anim_dealloc;
    return type;
}

// Emitter.

int particles_strategy_emitter_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"emissionRate", "lifeTime", "lifeTimeBias", nullptr};
    auto* self = reinterpret_cast<ParticlesStrategyEmitter*>(object);
    // The budget is reset with the rate, so a repeated __init__ forgets a fraction still owed. The
    // box and the speed are not arguments and are not touched here; they are set through the
    // members.
    self->emissionRate = 0.0f;
    self->emissionBudget = 0.0f;
    self->lifeTime = 1.0f;
    self->lifeTimeBias = 0.0f;
    return PyArg_ParseTupleAndKeywords(args, kwds, "|fff", const_cast<char**>(keywords), &self->emissionRate,
                                       &self->lifeTime, &self->lifeTimeBias)
               ? 0
               : -1;
}

PyObject* particles_strategy_emitter_visit_particles(PyObject* object, PyObject* arg)
{
    auto* self = reinterpret_cast<ParticlesStrategyEmitter*>(object);
    // A negative rate owes nothing: the budget never drops below 0.
    self->emissionBudget = std::max(0.0f, self->emissionBudget + self->emissionRate * frame_getLastFrameDuration());
    // Checked after the budget has grown, so the particles owed pile up while the argument is no
    // live system and come out together later.
    Particles* p = liveSystem(arg);
    if (p == nullptr) {
        Py_RETURN_NONE;
    }
    // Only whole particles are emitted and the fraction carries over: at 50 a second, a frame of
    // 0.03 s owes 1.5, emits 1 and leaves 0.5 for the next visit.
    const int n = static_cast<int>(self->emissionBudget);
    if (n > 0) {
        // Read before the add, so that the new particles are the places from first up to the new
        // count. The loop goes by that count and not by first + n, which keeps it right if fewer
        // were added.
        const int first = p->activeParticlesCount;
        p->addParticles(n);
        const float bx = p->x + self->posx;
        const float by = p->y + self->posy;
        const float bz = p->z + self->posz;
        // New slots: no held add reaches them.
        V3D* speeds = p->physicProfile->speeds.data();
        // Four random numbers a particle, in turn, taken from the stream a
        // run of particles at a time.
        constexpr int kRun = 64;
        float drawn[4 * kRun];
        for (int j = first; j < p->activeParticlesCount; ++j) {
            const int k = (j - first) % kRun;
            if (k == 0) {
                // The last run draws just what is left, so the stream advances by four numbers a
                // particle. For 100 new particles that is 256 numbers, then 144.
                vantor::randoms(drawn, 4 * std::min(kRun, p->activeParticlesCount - j));
            }
            const float* r = drawn + 4 * k;
            p->initParticle(j, self->lifeTime + (r[0] - 0.5f) * self->lifeTimeBias);
            // Subtracting 0.5 centres the box on the system's position plus the offset, so a sizex
            // of 4 reaches 2 to each side.
            const RkV3d at{bx + self->sizex * (r[1] - 0.5f), by + self->sizey * (r[2] - 0.5f),
                           bz + self->sizez * (r[3] - 0.5f)};
            (*p->positions)[j] = at;
            if (p->initialPositions != nullptr) {
                (*p->initialPositions)[j] = V3D{at.x, at.y, at.z, 0.0f};
            }
            speeds[j] = V3D{self->speedx, self->speedy, self->speedz, 0.0f};
        }
        // The whole of n is taken off, even if fewer particles could be added, so a full system
        // does not build up a debt to be emitted in a burst later.
        self->emissionBudget -= static_cast<float>(n);
    }
    if (p->deathTimes != nullptr) {
        // Every place in turn; a removal moves the last particle into place
        // j, which is examined again only next frame. Places past the live
        // particles have nothing to remove.
        const float now = frame_getLastFrameTime();
        const float* deaths = p->deathTimes->data();
        const int places = static_cast<int>(p->deathTimes->size());
        // Evaluated anew at each use because every removal lowers the live count. The minimum
        // keeps the scans inside deathTimes.
        auto live = [&] { return std::min(places, p->activeParticlesCount); };
        ParticleRemovals removals(p);
        if (particleFastPaths()) {
            // The next place found before this one's removal, its data
            // fetched meanwhile: the removal changes no death time between
            // them, and the one it drops at the end is past the next scan.
            int j = firstBelow(deaths, 0, live(), now);
            while (j < live()) {
                const int next = firstBelow(deaths, j + 1, live(), now);
                if (next < live()) {
                    p->prefetchParticle(next);
                }
                removals.remove(j);
                // If next was the last particle, the removal has just moved it to place j, and
                // next now equals the live count. With 5 live and places 1 and 4 dead, j becomes
                // 4, live() is 4 and the loop ends. The moved particle waits for the next visit,
                // as it does in the plain loop below.
                j = std::min(next, live());
            }
        } else {
            int j = 0;
            while ((j = firstBelow(deaths, j, live(), now)) < live()) {
                removals.remove(j);
                // Steps past the refilled place, where LifeTime would look at it again. Both
                // branches here have to remove the same places in the same order.
                j += 1;
            }
        }
    }
    Py_RETURN_NONE;
}

PyMethodDef emitterMethods[] = {
    {"visitParticles", particles_strategy_emitter_visit_particles, METH_O, kVisitDoc},
    {"reactivated", reactivatedNothing, METH_NOARGS, kReactivatedDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef emitterMembers[] = {
    {"emissionRate", T_FLOAT, offsetof(ParticlesStrategyEmitter, emissionRate), 0, "Emission rate"},
    {"lifeTime", T_FLOAT, offsetof(ParticlesStrategyEmitter, lifeTime), 0, "lifetime"},
    {"lifeTimeBias", T_FLOAT, offsetof(ParticlesStrategyEmitter, lifeTimeBias), 0, "lifetime bias"},
    {"posx", T_FLOAT, offsetof(ParticlesStrategyEmitter, posx), 0, "emission box x offset"},
    {"posy", T_FLOAT, offsetof(ParticlesStrategyEmitter, posy), 0, "emission box y offset"},
    {"posz", T_FLOAT, offsetof(ParticlesStrategyEmitter, posz), 0, "emission box z offset"},
    {"sizex", T_FLOAT, offsetof(ParticlesStrategyEmitter, sizex), 0, "emission box x size"},
    {"sizey", T_FLOAT, offsetof(ParticlesStrategyEmitter, sizey), 0, "emission box y size"},
    {"sizez", T_FLOAT, offsetof(ParticlesStrategyEmitter, sizez), 0, "emission box z size"},
    {"speedx", T_FLOAT, offsetof(ParticlesStrategyEmitter, speedx), 0, "x speed of new particles"},
    {"speedy", T_FLOAT, offsetof(ParticlesStrategyEmitter, speedy), 0, "y speed of new particles"},
    {"speedz", T_FLOAT, offsetof(ParticlesStrategyEmitter, speedz), 0, "z speed of new particles"},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject makeEmitterType()
{
    PyTypeObject type = strategyType("vantor.ParticlesStrategyEmitter", sizeof(ParticlesStrategyEmitter),
                                     "ParticlesStrategyEmitter object", &vantor_particles_strategy_type);
    type.tp_init = particles_strategy_emitter_init;
    type.tp_methods = emitterMethods;
    type.tp_members = emitterMembers;
    return type;
}

}  // namespace

// Each object is a copy of what its maker returns. The method and member tables it points to are
// arrays at namespace scope, so they stay valid as long as the types do.
PyTypeObject vantor_particles_strategy_lifetime_type = makeLifetimeType();
PyTypeObject vantor_particles_strategy_fadein_type =
    makeFadeType("vantor.ParticlesStrategyFadeIn", "ParticlesStrategyFadeIn object", particles_strategy_fadein_init,
                 fadeinMethods, fadeinMembers);
PyTypeObject vantor_particles_strategy_fadeout_type =
    makeFadeType("vantor.ParticlesStrategyFadeOut", "ParticlesStrategyFadeOut object",
                 particles_strategy_fadeout_init, fadeoutMethods, fadeoutMembers);
PyTypeObject vantor_particles_strategy_color_anim_type = makeColorAnimType();
PyTypeObject vantor_particles_strategy_emitter_type = makeEmitterType();

int finish_vantor_particles_strategy_lifetime_type(PyObject*)
{
    setStrategyClassProperties(&vantor_particles_strategy_lifetime_type, PROPERTIES_COLOR | PROPERTIES_LIFETIME);
    return 0;
}

int finish_vantor_particles_strategy_fadein_type(PyObject*)
{
    setStrategyClassProperties(&vantor_particles_strategy_fadein_type, PROPERTIES_COLOR | PROPERTIES_LIFETIME);
    return 0;
}

int finish_vantor_particles_strategy_fadeout_type(PyObject*)
{
    setStrategyClassProperties(&vantor_particles_strategy_fadeout_type, PROPERTIES_COLOR | PROPERTIES_LIFETIME);
    return 0;
}

int finish_vantor_particles_strategy_color_anim_type(PyObject*)
{
    setStrategyClassProperties(&vantor_particles_strategy_color_anim_type, PROPERTIES_COLOR | PROPERTIES_LIFETIME);
    return 0;
}

// The visit tests deathTimes and initialPositions for null itself, so it does not depend on these
// properties having taken effect.
int finish_vantor_particles_strategy_emitter_type(PyObject*)
{
    setStrategyClassProperties(&vantor_particles_strategy_emitter_type,
                               PROPERTIES_LIFETIME | PROPERTIES_INITIAL_POSITION);
    return 0;
}

}  // namespace vantor
