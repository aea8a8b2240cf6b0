// Test control API, controller part: a pad state that replaces every other
// input source (VANTOR_PAD script, keyboard, gamepad) until cleared.
#pragma once

#include <cstdint>

namespace psp::control {

void setPad(std::uint32_t buttons, int lx = 128, int ly = 128);
void clearPad();
// The mode last set with sceCtrlSetSamplingMode (0 at start).
int padSamplingMode();

}  // namespace psp::control
