// Without SDL there is no keyboard or gamepad.
#ifndef VANTOR_HAVE_SDL
#include "backend/input.h"

namespace backend {

bool inputRead(PadInput&) { return false; }

}  // namespace backend
#endif
