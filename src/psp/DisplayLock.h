// The display's lock. Script threads may flip, stop and start the kit,
// apply effects and play movies at once: what they share (the frame
// buffers and the display, the kit's camera, its start and stop, the swap's
// hooks and their effects) is touched only under this lock.
//
// It is held for no wait and runs no script: a flip waits for the blank
// before it takes it, and the interpreter lock is released before it is
// taken, never taken while it is held.
#pragma once

#include <mutex>

namespace vantor {

std::mutex& displayMutex();

}  // namespace vantor
