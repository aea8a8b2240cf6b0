// The window as the X server shows it: each frame scaled into the window,
// centred with its aspect kept and black around, read back from a virtual X
// server (Xvfb) of the test's own; skipped when none starts.
#if defined(VANTOR_HAVE_SDL) && defined(VANTOR_HAVE_X11)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "backend/video.h"
#include "window_rule.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the test library's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using backend::window::Place;

// An Xvfb of this test, stopped at the end; name() is empty when none started.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const char* screen) {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", screen, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // The server writes its display number once it accepts clients.
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (pid_ > 0 && (number.empty() || number.back() != '\n')) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                   std::chrono::steady_clock::now());
            pollfd p{fds[0], POLLIN, 0};
            char c;
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0 || read(fds[0], &c, 1) != 1) break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty() && number.back() == '\n') name_ = ":" + number.substr(0, number.size() - 1);
    }
    ~VirtualDisplay() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

template <typename F>
bool eventually(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

::Window findWindow(::Display* d, const char* title) {
    ::Window root, parent, *children = nullptr, found = 0;
    unsigned count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name && std::strcmp(name, title) == 0) found = children[i];
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
}

// A frame of 480 x 272 words (stride 512) that differs at every pixel, alpha
// included (the window ignores it).
std::vector<uint32_t> pattern(uint32_t seed) {
    std::vector<uint32_t> frame(size_t(512) * 272);
    for (uint32_t& v : frame) v = seed = seed * 1664525u + 1013904223u;
    return frame;
}

// Channel c of an X pixel, and of a frame word cut to the X channel's bits.
int bitsOf(unsigned long mask) { return __builtin_popcountl(mask); }
unsigned channel(unsigned long pixel, unsigned long mask) { return unsigned((pixel & mask) >> __builtin_ctzl(mask)); }

// Where the window differs from the shown frame scaled into `place` (black
// around it); empty when it does not.
std::string difference(::Display* d, ::Window w, int width, int height, const Place& place) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.width != width || a.height != height)
        return "not shown at that size yet";
    const backend::ShownFrame shown = backend::videoShownFrame();
    XImage* image = XGetImage(d, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image) return "no image";
    const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
    std::string out;
    for (int y = 0; y < height && out.empty(); ++y) {
        for (int x = 0; x < width && out.empty(); ++x) {
            const int i = x - place.x, j = y - place.y;
            const bool inside = i >= 0 && i < place.width && j >= 0 && j < place.height;
            const uint32_t want = inside ? frameAt(shown.pixels.data(), shown.width, shown.height, shown.width,
                                                   place, i, j)
                                         : 0;
            const unsigned long got = XGetPixel(image, x, y);
            for (int c = 0; c < 3; ++c) {
                if (channel(got, masks[c]) != ((want >> (8 * c)) & 0xFF) >> (8 - bitsOf(masks[c]))) {
                    char line[128];
                    std::snprintf(line, sizeof line, "at %d,%d: 0x%lx, the frame's 0x%08x", x, y, got,
                                  unsigned(want));
                    out = line;
                }
            }
        }
    }
    XDestroyImage(image);
    return out;
}

struct Size {
    int width, height;
    Place place;
};

void showInWindow(const char* screen, const std::vector<Size>& sizes) {
    VirtualDisplay display(screen);
    if (display.name().empty()) GTEST_SKIP() << "no X server (Xvfb) could start";
    // The window opens once a process: run each case alone, as ctest does.
    if (backend::videoWindowOpen()) GTEST_SKIP() << "this process's window is open on another display";
    setenv("DISPLAY", display.name().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_FRAMEBUFFER_ACCELERATION");
    const backend::VideoConfig config{"sdl", ""};
    std::vector<uint32_t> frame = pattern(1);
    ASSERT_TRUE(backend::videoPresent(config, frame.data(), 480, 272, 512));
    ASSERT_TRUE(backend::videoWindowOpen());
    ::Display* x = XOpenDisplay(display.name().c_str());
    ASSERT_NE(x, nullptr);
    const ::Window w = findWindow(x, "vantor");
    ASSERT_NE(w, 0u);
    uint32_t seed = 2;
    for (const Size& s : sizes) {
        // The frame shown before the resize is drawn again at the new size,
        // with no frame after it; then the next frame is shown at that size.
        for (int step = 0; step < 2; ++step) {
            if (step == 0) {
                // All of it on the screen, where the server keeps its pixels.
                XMoveResizeWindow(x, w, 0, 0, unsigned(s.width), unsigned(s.height));
                XSync(x, False);
            } else {
                frame = pattern(seed++);
                ASSERT_TRUE(backend::videoPresent(config, frame.data(), 480, 272, 512));
            }
            std::string last;
            const bool same = eventually([&] {
                backend::videoPump();
                last = difference(x, w, s.width, s.height, s.place);
                return last.empty();
            });
            ASSERT_TRUE(same) << s.width << " x " << s.height << (step ? ", a new frame: " : ", resized: ") << last;
        }
    }

    // A dialog's title, as the message dialog writes it.
    const std::string title = "vantor: Continue? Zo\xC3\xAB's save   [Yes]  No";
    backend::videoSetTitle(title);
    std::string got;
    const bool titled = eventually([&] {
        backend::videoPump();
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x, w, XInternAtom(x, "_NET_WM_NAME", False), 0, 1024, False,
                               XInternAtom(x, "UTF8_STRING", False), &type, &format, &items, &after,
                               &data) == Success &&
            data) {
            got.assign(reinterpret_cast<char*>(data), items);
            XFree(data);
        }
        return got == title;
    });
    EXPECT_TRUE(titled) << got;
    backend::videoSetTitle("vantor");
    backend::videoPump();
    XCloseDisplay(x);
}

// The window opens at 960 x 544 (2x); the player resizes it.
TEST(Window, ShowsTheFrameScaledAndCentred) {
    showInWindow("1600x900x24", {{960, 544, {0, 0, 960, 544}},
                                 {480, 272, {0, 0, 480, 272}},
                                 {1440, 816, {0, 0, 1440, 816}},
                                 {700, 500, {0, 51, 700, 397}},
                                 {960, 600, {0, 28, 960, 544}},
                                 {1001, 544, {20, 0, 960, 544}}});
}

// A display of 16-bit pixels: the channels cut to 5, 6 and 5 bits.
TEST(Window, ShowsTheFrameOnSixteenBitDisplays) {
    showInWindow("1024x768x16", {{960, 544, {0, 0, 960, 544}}, {700, 500, {0, 51, 700, 397}}});
}

}  // namespace

#endif
