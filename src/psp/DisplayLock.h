// The display's lock. Script threads may flip, stop and start the kit,
// apply effects and play movies at once: what they share (the frame
// buffers and the display, the kit's camera, its start and stop, the swap's
// hooks and their effects) is touched only under this lock. Drawing goes
// into the camera's raster, not into a frame buffer: each drawing call and
// clear holds the kit's own lock of pixels, which a flip's copy of the
// raster takes under this one, so a frame shown while another thread draws
// is the raster as it was between two of its calls.
//
// It is held for no wait and runs no script: a flip waits for the blank
// and releases the interpreter lock before it takes it, and the
// interpreter lock is never taken while it is held.
#pragma once

#include <mutex>

namespace vantor {

std::mutex& displayMutex();

}  // namespace vantor
