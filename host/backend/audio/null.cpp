// Audio driver that drops everything.
#include "backend/driver.h"

namespace backend {

extern const AudioDriver kAudioNull = {
    "null",
    [](const std::string&, int, int) { return true; },
    [](int, const int16_t*, int) {},
    [] {},
    nullptr,
};

}  // namespace backend
