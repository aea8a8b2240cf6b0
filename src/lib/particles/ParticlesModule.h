// The particles share of the module "vantor": cloneParticles, the types
// Particles and ParticlesStrategy and their finish hook.
#pragma once

#include <Python.h>

#include "python/ModulePart.h"

namespace vantor {

extern const ModulePart kParticlesPart;

extern PyTypeObject vantor_particles_type;
extern PyTypeObject vantor_particles_strategy_type;
void finish_vantor_particles_type();

// Live vantor.Particles objects.
extern int particlesInstancesCount;

}  // namespace vantor
