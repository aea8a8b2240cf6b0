// Without SDL there is no window: frames stay in memory (and PNG files).
#ifndef VANTOR_HAVE_SDL
#include <cstdio>

#include "../common/video_window.h"

namespace backend {

bool windowOpen(bool required) {
    noDisplay(required, "built without SDL");
    return false;
}
void windowShow(const uint32_t*, int, int, int) {}
bool windowPollClose() { return false; }

}  // namespace backend
#endif
