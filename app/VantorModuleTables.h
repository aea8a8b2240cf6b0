// What the module "vantor" is made of: one line per subsystem part, per
// submodule and per type, in the module's fixed order.
#pragma once

#include "lib/VantorModule.h"

namespace vantor {

const ModuleTables& vantorModuleTables();

}  // namespace vantor
