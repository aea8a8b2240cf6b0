// Controller input from the window's keyboard and the first game controller
// (sdl back end). Call from the thread that presents frames.
#pragma once

#include <cstdint>

namespace backend {

struct PadInput {
    uint32_t buttons = 0;  // the console's button bits
    uint8_t lx = 128;      // stick x: 0 left, 128 centre, 255 right
    uint8_t ly = 128;      // stick y: 0 up, 128 centre, 255 down
};

// Fills `out` from the keyboard and gamepad; false (out untouched) when no
// window is open.
bool inputRead(PadInput& out);

}  // namespace backend
