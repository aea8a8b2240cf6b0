/*
 * Records the latest frame, hands it to the PNG writer and the window, and lets other threads copy
 * it. videoPresent stores the frame under the mutex, then, with the lock released, writes the
 * file, opens the window if that was not tried yet, shows the frame and pumps events. The mutex
 * guards the frame's fields and the title; the window's fields and the close handler are used
 * without it and so belong to the presenting thread. The open window's driver name also selects
 * the input driver.
 */
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "backend/video.h"
#include "backend/driver.h"
#include "backend/input.h"

namespace backend {
namespace {

struct Video {
    std::mutex mutex;
    int width = 0, height = 0, stride = 0;
    const uint32_t* pixels = nullptr;  // the presenter's rows, read when the frame is asked for
    uint64_t serial = 0;
    void (*closeHandler)() = nullptr;
    // Set before the attempt, whatever comes of it, by videoOpen and videoOpenRequired alike: the
    // first of them to try decides for the whole run.
    bool windowTried = false;
    const VideoDriver* window = nullptr;  // the open window's driver, if any
    bool windowMissing = false;
    std::string title = "vantor";  // the window's title, set on the presenting thread
    bool titleChanged = false;
};

Video& video() {
    static Video v;
    return v;
}

// The window driver the mode names ("sdl"), or the first of the build that
// opens when none is named; null: frames stay in memory.
const VideoDriver* openWindow(const std::string& mode) {
    // An empty mode tries "sdl" as well, but then a failure is only a note and the run goes on
    // headless.
    bool required = !mode.empty();
    std::string name = required ? mode : "sdl";
    const VideoDriver* d = findVideoDriver(name);
    if (!d) {
        noDisplay(required, ("built without " + name).c_str());
        return nullptr;
    }
    return d->open(required) ? d : nullptr;
}

}  // namespace

bool videoPresent(const VideoConfig& config, const uint32_t* pixels, int width, int height, int stride) {
    if (!pixels || width <= 0 || height <= 0 || stride < width) return false;
    Video& v = video();
    uint64_t serial;
    {
        std::lock_guard<std::mutex> lock(v.mutex);
        v.width = width;
        v.height = height;
        v.stride = stride;
        v.pixels = pixels;
        serial = ++v.serial;
    }
    if (!config.framesDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(config.framesDir, ec);
        // Room enough: six characters, up to 20 digits, four more and the final zero make 31.
        // Serial 1 gives "/frame000001.png".
        char name[64];
        std::snprintf(name, sizeof name, "/frame%06llu.png", static_cast<unsigned long long>(serial));
        if (!writePng(config.framesDir + name, pixels, width, height, stride))
            std::fprintf(stderr, "vantor: could not write frame %s%s\n", config.framesDir.c_str(), name);
    }
    videoOpen(config);
    if (v.window) v.window->show(pixels, width, height, stride);
    videoPump();
    return true;
}

void videoOpen(const VideoConfig& config) {
    Video& v = video();
    // Headless does not count as a try, so videoOpenRequired can still open a window later.
    if (!v.windowTried && config.mode != "headless") {
        v.windowTried = true;
        v.window = openWindow(config.mode);
        v.windowMissing = !v.window && config.mode == "sdl";
    }
}

ShownFrame videoShownFrame() {
    Video& v = video();
    // Held for the whole copy: a presenter with a new frame waits in videoPresent, so the old
    // pixels are still its to keep unchanged.
    std::lock_guard<std::mutex> lock(v.mutex);
    ShownFrame f;
    f.serial = v.serial;
    if (!v.pixels) return f;
    f.width = v.width;
    f.height = v.height;
    f.pixels.resize(size_t(v.width) * v.height);
    // Rows are packed: with width 480 and stride 512, row 1 is read from word 512 and written to
    // word 480.
    for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x)
            f.pixels[size_t(y) * v.width + x] = v.pixels[size_t(y) * v.stride + x] | 0xFF000000u;
    return f;
}

uint64_t videoFrameCount() {
    Video& v = video();
    std::lock_guard<std::mutex> lock(v.mutex);
    return v.serial;
}

void videoPump() {
    Video& v = video();
    // Returns before titleChanged is cleared, so a title set early waits for the window.
    if (!v.window) return;
    std::string title;
    bool retitle = false;
    {
        std::lock_guard<std::mutex> lock(v.mutex);
        retitle = v.titleChanged && v.window->setTitle;
        if (retitle) title = v.title;
        v.titleChanged = false;
    }
    if (retitle) v.window->setTitle(title.c_str());
    // pollClose comes first, so a close request is used up even when no handler is set. The
    // handler runs without the lock and may call back into these functions.
    if (v.window->pollClose() && v.closeHandler) v.closeHandler();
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
        v.window = openWindow("sdl");
        v.windowMissing = !v.window;
    }
    return v.window != nullptr;
}

void videoSetCloseHandler(void (*handler)()) { video().closeHandler = handler; }

void videoSetTitle(const std::string& title) {
    Video& v = video();
    std::lock_guard<std::mutex> lock(v.mutex);
    if (v.title == title) return;
    v.title = title;
    v.titleChanged = true;
}

bool videoWindowOpen() { return video().window != nullptr; }

std::string videoActiveMode() { return video().window ? video().window->name : "headless"; }

// The input driver that goes with the open window.
bool inputRead(PadInput& out) {
    const VideoDriver* window = video().window;
    // Without a window this looks up "none", whose read gives false and leaves out as it was.
    const InputDriver* d = findInputDriver(window ? window->name : "none");
    return d && d->read(out);
}

}  // namespace backend
