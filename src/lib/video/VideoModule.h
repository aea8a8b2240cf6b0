// The movie functions of the module "vantor".
#pragma once

#include "lib/python/ModulePart.h"

namespace vantor {

extern const ModulePart kVideoPart;

}  // namespace vantor
