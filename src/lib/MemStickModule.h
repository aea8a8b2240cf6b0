// The module part of files, memory stick and the system's quit request.
#pragma once

#include "lib/python/ModulePart.h"

namespace vantor {

extern const ModulePart kMemStickPart;

}  // namespace vantor
