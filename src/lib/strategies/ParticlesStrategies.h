// The 22 native particle strategies: their records, type objects and
// finish hooks (each stores the type's class constant PROPERTIES).
//
// Every type derives from vantor.ParticlesStrategy (BlackHole, BreakOut,
// CentralGravity and CentralSpring from ParticlesStrategyCentralForce), is
// made by PyType_GenericNew and configured by its constructor. The script
// members are the fields `interpolate` mixes. A visit runs over whole arrays
// of the system and its physics profile; see particles/ParticlesStrategy.h
// for the protocol.
#pragma once

#include <Python.h>

namespace vantor {

using StrategyForceFunction = float (*)(float r);

// The three share the signature of StrategyForceFunction, so any of them can be stored in a
// forceFunction field of the records below.
float force_inv_distance(float r);
float force_inv_sq_distance(float r);
float force_linear_distance(float r);

// BlackHole and BreakOut embed this record as their first member, and central_force_parse fills it
// for the derived types. A field added or moved here therefore shifts the layout of those records
// too, so they must be rebuilt together.
struct ParticlesStrategyCentralForce {
    PyObject_HEAD
    float coefficient;
    float centerx, centery, centerz;
    StrategyForceFunction forceFunction;
};

// It has no centre fields, so forceFunction lies at another offset than in
// ParticlesStrategyCentralForce. A pointer to one record must not be cast to the other.
struct ParticlesStrategyBoundCentralForce {
    PyObject_HEAD
    float coefficient;
    StrategyForceFunction forceFunction;
};

struct ParticlesStrategyBlackHole {
    // The base has to stay the first member: Python treats an instance of the derived type as an
    // instance of the base type, and inherited members are read at the base's offsets.
    ParticlesStrategyCentralForce base;
    float collisionRadius;
    float soundCollisionRadius;
    char playCollideSound;
    float attractionRadius;
    float revertAttractionRadius;
    // Both object pointers are NULL after PyType_GenericNew, which zero-fills the instance. Code
    // that can run on an object whose constructor was skipped or failed has to accept NULL here.
    PyObject* totalForce;
    PyObject* removeParticleCallback;
};

struct ParticlesStrategyFriction {
    PyObject_HEAD
    float coefficient;
};

struct ParticlesStrategyConstantForce {
    PyObject_HEAD
    float coefficient;
    float directionx, directiony, directionz;
};

struct ParticlesStrategyRandom {
    PyObject_HEAD
    float biasx, biasy, biasz;
};

struct ParticlesStrategySpriteSpring {
    PyObject_HEAD
    float coefficient;
};

struct ParticlesStrategyLifeTime {
    PyObject_HEAD
    float lifeTime;
    float lifeTimeBias;
    PyObject* deathCallback;
    // PyType_GenericNew runs no C++ constructor, so a default initialiser written here would have
    // no effect. The flag is false until other code sets it.
    bool firstVisit;
};

// FadeIn and FadeOut share one layout.
struct ParticlesStrategyFade {
    // The two aliases below name this same C++ type, so overloads and templates can't tell FadeIn
    // from FadeOut. The difference lies in their type objects.
    PyObject_HEAD
    float lifeTime;
    float lifeTimeBias;
    float fadeDuration;
    bool firstVisit;
};
using ParticlesStrategyFadeIn = ParticlesStrategyFade;
using ParticlesStrategyFadeOut = ParticlesStrategyFade;

struct ParticlesStrategyColorAnim {
    PyObject_HEAD
    PyObject* color0;
    PyObject* color1;
    PyObject* color2;
    PyObject* color3;
    PyObject* color4;
    float lifeTime;
    float lifeTimeBias;
    int looping;
    bool firstVisit;
};

struct ParticlesStrategyEmitter {
    PyObject_HEAD
    float emissionRate;
    float lifeTime;
    float lifeTimeBias;
    float emissionBudget;
    float posx, posy, posz;
    float sizex, sizey, sizez;
    float speedx, speedy, speedz;
};

// A visit reads these fields without writing them, so one instance can serve several particle
// systems without them affecting each other.
struct ParticlesStrategySimpleScroll {
    PyObject_HEAD
    float speed;
    float min;
    float max;
    // Added to the x translation once per visit and not scaled by the frame time: 0.5 over 60
    // visits gives 30 units at any frame rate.
    float deltaX;

    // The constructor and the script method of the type.
    static int init(PyObject* object, PyObject* args, PyObject* kwds);
    static PyObject* visitParticles(PyObject* object, PyObject* particles);
};

// Unlike SimpleScroll, this record carries state from visit to visit, in xOrigin. An instance that
// visits two systems per frame moves its origin twice per frame.
struct ParticlesStrategyCurvedScroll {
    PyObject_HEAD
    float speed;
    float min;
    float max;
    float deltaX;
    float xOrigin;
    // Multiplies z squared in the x offset: 0.01 at z = 10 shifts x by 1. The constructor neither
    // takes nor resets it, so it is 0 on a new object and survives a second __init__ call.
    float curvature;

    static int init(PyObject* object, PyObject* args, PyObject* kwds);
    static PyObject* visitParticles(PyObject* object, PyObject* particles);
};

struct ParticlesStrategyCurveAnim {
    PyObject_HEAD
    PyObject* curvePath;
    PyObject* curve;
    float duration;
    float scale;
    int loops;
    // Non-zero makes the visit use the duration field for all particles; zero makes it use the
    // life time of each particle.
    char useLifetimeDuration;
};

struct ParticlesStrategyBoundaries {
    PyObject_HEAD
    PyObject* boundariesCallback;
    float xMin, xMax;
    float yMin, yMax;
    char deleteParticles;
};

struct ParticlesStrategyBreakOut {
    // First for the same reason as in ParticlesStrategyBlackHole: the base type's code and member
    // offsets apply to this record as well.
    ParticlesStrategyCentralForce base;
    PyObject* collisionCallback;
    float collisionRadius;
    float collisionDirectionX;
    float collisionDirectionY;
    float oldPositionX;
    float oldPositionY;
};

struct ParticlesStrategyPulse {
    PyObject_HEAD
    float frequency;
    float amplitude;
    float elapsedTime;
    float previousOffset;
};

struct ParticlesStrategySpriteRevert {
    PyObject_HEAD
    float frame;
    float counter;
};

struct ParticlesStrategySize {
    PyObject_HEAD
    float particlesSize;
};

// The scroll and curve types are filled by function calls during dynamic initialisation. A static
// initialiser in another file may take their addresses but can't rely on their contents yet.
extern PyTypeObject vantor_particles_strategy_random_type;
extern PyTypeObject vantor_particles_strategy_pulse_type;
extern PyTypeObject vantor_particles_strategy_fadeout_type;
extern PyTypeObject vantor_particles_strategy_fadein_type;
extern PyTypeObject vantor_particles_strategy_friction_type;
extern PyTypeObject vantor_particles_strategy_central_force_type;
extern PyTypeObject vantor_particles_strategy_central_gravity_type;
extern PyTypeObject vantor_particles_strategy_central_spring_type;
extern PyTypeObject vantor_particles_strategy_color_anim_type;
extern PyTypeObject vantor_particles_strategy_curve_anim_type;
extern PyTypeObject vantor_particles_strategy_black_hole_type;
extern PyTypeObject vantor_particles_strategy_constant_force_type;
extern PyTypeObject vantor_particles_strategy_emitter_type;
extern PyTypeObject vantor_particles_strategy_lifetime_type;
extern PyTypeObject vantor_particles_strategy_sprite_spring_type;
extern PyTypeObject vantor_particles_strategy_sprite_revert_type;
extern PyTypeObject vantor_particles_strategy_simple_scroll_type;
extern PyTypeObject vantor_particles_strategy_curved_scroll_type;
extern PyTypeObject vantor_particles_strategy_breakout_type;
extern PyTypeObject vantor_particles_strategy_boundaries_type;
extern PyTypeObject vantor_particles_strategy_size_type;
extern PyTypeObject vantor_particles_strategy_bound_central_force_type;

// The signature is that of StrategyType::finish, so the hooks can be listed beside their types in
// kStrategyTypes.
int finish_vantor_particles_strategy_random_type(PyObject* module);
int finish_vantor_particles_strategy_pulse_type(PyObject* module);
int finish_vantor_particles_strategy_fadeout_type(PyObject* module);
int finish_vantor_particles_strategy_fadein_type(PyObject* module);
int finish_vantor_particles_strategy_friction_type(PyObject* module);
int finish_vantor_particles_strategy_central_force_type(PyObject* module);
int finish_vantor_particles_strategy_central_gravity_type(PyObject* module);
int finish_vantor_particles_strategy_central_spring_type(PyObject* module);
int finish_vantor_particles_strategy_color_anim_type(PyObject* module);
int finish_vantor_particles_strategy_curve_anim_type(PyObject* module);
int finish_vantor_particles_strategy_black_hole_type(PyObject* module);
int finish_vantor_particles_strategy_constant_force_type(PyObject* module);
int finish_vantor_particles_strategy_emitter_type(PyObject* module);
int finish_vantor_particles_strategy_lifetime_type(PyObject* module);
int finish_vantor_particles_strategy_sprite_spring_type(PyObject* module);
int finish_vantor_particles_strategy_sprite_revert_type(PyObject* module);
int finish_vantor_particles_strategy_simple_scroll_type(PyObject* module);
int finish_vantor_particles_strategy_curved_scroll_type(PyObject* module);
int finish_vantor_particles_strategy_breakout_type(PyObject* module);
int finish_vantor_particles_strategy_boundaries_type(PyObject* module);
int finish_vantor_particles_strategy_size_type(PyObject* module);
int finish_vantor_particles_strategy_bound_central_force_type(PyObject* module);

}  // namespace vantor
