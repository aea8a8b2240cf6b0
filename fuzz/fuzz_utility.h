// A system utility run through its calls, as the engine runs one.
#pragma once

#include "fuzz_base.h"
#include "sce_utility_dialogs.h"

namespace fuzzenv {

// Started, updated a frame at a time until finished, and shut down; a call
// that refuses, or a utility that never finishes, ends the process.
template <typename Param>
void runUtility(Param* p, int (*start)(Param*), int (*status)(), int (*update)(int), int (*shutdown)()) {
    if (int r = start(p)) fuzzenv::fail("the utility does not start: 0x%08x", unsigned(r));
    for (int frames = 0; status() != SCE_UTILITY_STATUS_FINISHED; ++frames) {
        if (frames == 100) fuzzenv::fail("the utility did not finish in 100 frames");
        update(1);
    }
    if (shutdown() != 0 || status() != SCE_UTILITY_STATUS_SHUTDOWN || status() != SCE_UTILITY_STATUS_NONE)
        fuzzenv::fail("the utility did not shut down as asked");
}

}  // namespace fuzzenv
