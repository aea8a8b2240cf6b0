// A system utility run through its calls, as the engine runs one.
#pragma once

#include <cstdlib>

#include "sce_utility_dialogs.h"

namespace fuzzenv {

// Started, updated a frame at a time until finished, and shut down; a call
// that refuses, or a utility that never finishes, ends the process.
template <typename Param>
void runUtility(Param* p, int (*start)(Param*), int (*status)(), int (*update)(int), int (*shutdown)()) {
    if (start(p) != 0) abort();
    for (int frames = 0; status() != SCE_UTILITY_STATUS_FINISHED; ++frames) {
        if (frames == 100) abort();
        update(1);
    }
    if (shutdown() != 0 || status() != SCE_UTILITY_STATUS_SHUTDOWN || status() != SCE_UTILITY_STATUS_NONE) abort();
}

}  // namespace fuzzenv
