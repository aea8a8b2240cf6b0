// The module part of frame, drawing, camera, input and time.
#pragma once

#include "lib/python/ModulePart.h"

namespace vantor {

extern const ModulePart kFramePart;

}  // namespace vantor
