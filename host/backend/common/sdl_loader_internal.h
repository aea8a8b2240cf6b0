// Whether SDL could open a screen, told without loading it.
#pragma once

#include <string>

namespace backend::sdl {

// The places SDL's video drivers of this build look for a screen: X11's
// DISPLAY, Wayland's WAYLAND_SOCKET and the socket WAYLAND_DISPLAY names
// ("wayland-0" when unset) under XDG_RUNTIME_DIR, the DRM devices card* in
// driFolder; and SDL_VIDEODRIVER, a driver named for SDL to try. Null: unset.
struct DisplayPlaces {
    const char* videoDriver;
    const char* x11;
    const char* waylandSocket;
    const char* wayland;
    const char* runtimeDir;
    std::string driFolder;
};

DisplayPlaces displayPlaces();

// False only when no driver of SDL's could open a screen: no driver named,
// no X11 display, no Wayland socket, no DRM device this user may open.
bool displayMayOpen(const DisplayPlaces& places);

}  // namespace backend::sdl
