// The particles share of the module "vantor": cloneParticles, the types
// Particles and ParticlesStrategy and their finish hook.
#pragma once

#include <Python.h>

#include "lib/python/ModulePart.h"

namespace vantor {

extern const ModulePart kParticlesPart;

extern PyTypeObject vantor_particles_type;
extern PyTypeObject vantor_particles_strategy_type;
// The class constants PROPERTIES_*, once the type is ready; -1 with the
// error set.
int finish_vantor_particles_type(PyObject* module);

}  // namespace vantor
