// No window: frames stay in memory (and PNG files).
#include "backend/driver.h"

namespace backend {

extern const VideoDriver kVideoNone = {
    "none",
    [](bool) { return true; },
    [](const uint32_t*, int, int, int) {},
    [] { return false; },
    nullptr,
};

}  // namespace backend
