// The sound and music functions of the module "vantor" and the Sound type.
#pragma once

#include <Python.h>

#include "lib/python/ModulePart.h"

namespace vantor {

extern const ModulePart kSoundPart;
extern PyTypeObject vantor_sound_type;

// The coefficient the game run applies to its looping music's group.
float vantor_getSoundMasterCoef_impl();
void vantor_stopAllSoundsImpl();

}  // namespace vantor
