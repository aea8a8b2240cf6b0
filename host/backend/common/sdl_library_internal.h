// The sdl back end (window, keyboard and gamepad, speakers) is a shared
// library of its own, opened by the host when one of its drivers is first
// used: a run without a window or SDL's sound maps none of SDL's libraries.
// What it needs from the host, what it gives, and the one function it
// exports.
#pragma once

#include "backend/driver.h"

namespace backend::sdl {

struct Host {
    void (*noDisplay)(bool required, const char* reason);
};

struct Drivers {
    const VideoDriver* video;
    const InputDriver* input;
    const AudioDriver* audio;
};

}  // namespace backend::sdl

extern "C" void vantorSdlOpen(const backend::sdl::Host* host, backend::sdl::Drivers* drivers);
