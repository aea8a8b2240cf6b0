#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "backend/video.h"
#include "video_window.h"

namespace backend {
namespace {

struct Video {
    std::mutex mutex;
    ShownFrame shown;
    void (*closeHandler)() = nullptr;
    bool windowTried = false;
    bool windowOpen = false;
    bool windowMissing = false;
};

Video& video() {
    static Video v;
    return v;
}

}  // namespace

bool videoPresent(const VideoConfig& config, const uint32_t* pixels, int width, int height, int stride) {
    if (!pixels || width <= 0 || height <= 0 || stride < width) return false;
    Video& v = video();
    uint64_t serial;
    {
        std::lock_guard<std::mutex> lock(v.mutex);
        v.shown.width = width;
        v.shown.height = height;
        v.shown.pixels.resize(size_t(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                v.shown.pixels[size_t(y) * width + x] = pixels[size_t(y) * stride + x] | 0xFF000000u;
        serial = ++v.shown.serial;
    }
    if (!config.framesDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(config.framesDir, ec);
        char name[64];
        std::snprintf(name, sizeof name, "/frame%06llu.png", static_cast<unsigned long long>(serial));
        if (!writePng(config.framesDir + name, pixels, width, height, stride))
            std::fprintf(stderr, "vantor: could not write frame %s%s\n", config.framesDir.c_str(), name);
    }
    if (!v.windowTried && config.mode != "headless") {
        v.windowTried = true;
        v.windowOpen = windowOpen(config.mode == "sdl");
        v.windowMissing = !v.windowOpen && config.mode == "sdl";
    }
    if (v.windowOpen) windowShow(pixels, width, height, stride);
    videoPump();
    return true;
}

ShownFrame videoShownFrame() {
    Video& v = video();
    std::lock_guard<std::mutex> lock(v.mutex);
    return v.shown;
}

uint64_t videoFrameCount() {
    Video& v = video();
    std::lock_guard<std::mutex> lock(v.mutex);
    return v.shown.serial;
}

void videoPump() {
    Video& v = video();
    if (!v.windowOpen) return;
    if (windowPollClose() && v.closeHandler) v.closeHandler();
}

void noDisplay(bool required, const char* reason) {
    if (required)
        std::fprintf(stderr, "vantor: VANTOR_VIDEO=sdl but no display could be opened: %s\n", reason);
    else
        std::fprintf(stderr, "vantor: no display could be opened (%s): running headless\n", reason);
}

bool videoWindowMissing() { return video().windowMissing; }

bool videoOpenRequired() {
    Video& v = video();
    if (!v.windowTried) {
        v.windowTried = true;
        v.windowOpen = windowOpen(true);
        v.windowMissing = !v.windowOpen;
    }
    return v.windowOpen;
}

void videoSetCloseHandler(void (*handler)()) { video().closeHandler = handler; }

std::string videoActiveMode() { return video().windowOpen ? "sdl" : "headless"; }

}  // namespace backend
