// Where shown frames go: kept in memory (always), written as PNG files when
// a folder is given, and shown in a window under the sdl back end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace backend {

struct VideoConfig {
    std::string mode;       // "sdl", "headless" or empty (sdl when a display opens)
    std::string framesDir;  // empty: no PNG files
};

// Presents one frame: `pixels` are 32-bit words, red in the lowest byte,
// the fourth byte ignored. They are not copied: the caller keeps them
// unchanged until it presents the next frame. Returns false when the frame
// could not be kept.
bool videoPresent(const VideoConfig& config, const uint32_t* pixels, int width, int height, int stride);
// Opens the window the mode asks for, once (the first present does it
// otherwise); call from the thread that presents.
void videoOpen(const VideoConfig& config);

struct ShownFrame {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // width * height, alpha forced to 255
    uint64_t serial = 0;           // 1 for the first frame shown
};
// The last frame presented (serial 0 when none yet).
ShownFrame videoShownFrame();
uint64_t videoFrameCount();

// Window events; call from the thread that presents.
void videoPump();
// Called (on the presenting thread) when the user closes the window.
void videoSetCloseHandler(void (*handler)());
// Opens the window now, as asked for by VANTOR_VIDEO=sdl; false (after its
// line) when no display could be opened.
bool videoOpenRequired();
// True when sdl was asked for and no window could be opened.
bool videoWindowMissing();
// Whether a window shows the frames.
bool videoWindowOpen();
// "sdl" once a window is open, else "headless".
std::string videoActiveMode();

// The window's title ("vantor" until set), taken on by the next pump.
void videoSetTitle(const std::string& title);

// Writes an RGB PNG; false on failure, and then no file is left at the path.
bool writePng(const std::string& path, const uint32_t* pixels, int width, int height, int stride);

}  // namespace backend
