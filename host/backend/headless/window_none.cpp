// Without SDL there is no window: frames stay in memory (and PNG files).
#ifndef VANTOR_HAVE_SDL
#include <cstdio>

#include "../common/video_window.h"
#include "backend/video.h"

namespace backend {

bool windowOpen(bool required) {
    if (required) std::fprintf(stderr, "vantor: built without SDL; video is headless\n");
    return false;
}
void windowShow(const uint32_t*, int, int, int) {}
bool windowPollClose() { return false; }
int videoMessageBox(const std::string&, bool, bool) { return -1; }

}  // namespace backend
#endif
