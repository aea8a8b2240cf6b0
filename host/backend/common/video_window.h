// The window of the sdl back end; without SDL these do nothing.
#pragma once

#include <cstdint>

namespace backend {

// Opens the window; `required` makes a failure worth a message.
bool windowOpen(bool required);
void windowShow(const uint32_t* pixels, int width, int height, int stride);
// True once per close request of the user.
bool windowPollClose();

}  // namespace backend
