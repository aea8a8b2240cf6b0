// The allocation tracker's functions of the module "vantor".
#pragma once

#include "lib/python/ModulePart.h"

namespace vantor {

extern const ModulePart kDevtoolsPart;

}  // namespace vantor
