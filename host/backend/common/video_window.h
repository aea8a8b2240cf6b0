// The window of the sdl back end; without SDL these do nothing.
#pragma once

#include <cstdint>

namespace backend {

// Opens the window; on failure it says why through noDisplay.
bool windowOpen(bool required);
// The one line for a window that could not be opened: a failure when sdl
// was asked for, else a note that the run goes on headless.
void noDisplay(bool required, const char* reason);
void windowShow(const uint32_t* pixels, int width, int height, int stride);
// True once per close request of the user.
bool windowPollClose();

}  // namespace backend
