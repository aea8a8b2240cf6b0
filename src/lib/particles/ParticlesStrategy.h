// The strategy protocol of particle systems and its base type
// vantor.ParticlesStrategy.
//
// A strategy is any object with a method visitParticles(particles). Each
// frame Particles::update calls it on every object of the system's
// `strategies` list, in order, with the system as the only argument, then
// integrates the physics. A visit
//  - works in place on the system's views and arrays (Particles.h) and its
//    physics profile (PhysicProfile.h): forces += ... (after settle()),
//    translations with pendingFlags bit 0, speeds; colour writes between
//    lockParticles(rkPTANKDFLAGCOLOR, rkPTANKLOCKWRITE) and unlockParticles();
//  - loops over 0 .. physicProfile->count - 1, reading the bound again after
//    each particle (removeParticle shrinks it and moves the last particle
//    into the freed slot: do not advance the index after a removal); a loop
//    that removes goes through a ParticleRemovals (Particles.h), which tells
//    the tank the new count once, and finishes it before calling a script;
//  - must do no harm when an array it wants is missing (null);
//  - returns None, or fails with an exception to stop the frame: later
//    strategies and the integration are skipped and the exception reaches
//    the script that called update().
// dt is frame_getLastFrameDuration() and now frame_getLastFrameTime().
//
// A class named in the `properties` argument of the Particles constructor
// carries an int PROPERTIES: the ParticlesProperty bits of the arrays it
// uses.
//
// Native strategy types: a static PyTypeObject whose tp_base is
// &vantor_particles_strategy_type (or a type derived from it), created by
// PyType_GenericNew, with its parameters as T_FLOAT / T_INT / T_OBJECT
// members (the ones `interpolate` walks), a visitParticles method and a
// finish hook `finish_vantor_particles_strategy_<name>_type()` that stores
// PROPERTIES with setStrategyClassProperties.
#pragma once

#include <Python.h>

namespace vantor {

extern PyTypeObject vantor_particles_strategy_type;

// The script method interpolate(t, a, b).
PyObject* particles_strategy_interpolate(PyObject* self, PyObject* args);
// self.m = a.m + t (b.m - a.m) for the members `type` and its bases declare
// (bases first): floats exactly, ints truncated towards zero, objects by
// their own interpolate(t, a.m, b.m); any other kind of member raises
// TypeError. None (new reference) or null with the error set.
PyObject* _particles_strategy_interpolate_type(PyTypeObject* type, PyObject* self, float t, PyObject* a, PyObject* b);
// The same on the type of self, for native callers.
PyObject* _particles_strategy_interpolate(PyObject* self, float t, PyObject* a, PyObject* b);

// Stores the class constant PROPERTIES in a strategy type's dictionary.
void setStrategyClassProperties(PyTypeObject* type, long properties);

}  // namespace vantor
