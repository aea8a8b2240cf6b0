// The module part of cache, memory and debugging.
#pragma once

#include "lib/python/ModulePart.h"

namespace vantor {

extern const ModulePart kCachePart;

}  // namespace vantor
