// No keyboard or gamepad.
#include "backend/driver.h"

namespace backend {

extern const InputDriver kInputNone = {"none", [](PadInput&) { return false; }};

}  // namespace backend
