// The sdl back end's window: the frame drawn into the window's own surface,
// scaled by nearest neighbour and centred with its aspect kept, black
// around. Only window and quit events are taken from the queue; keyboard
// and controller events stay for the input layer.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "backend/driver.h"
#include "scale_internal.h"

namespace backend {
namespace {

struct Window {
    SDL_Window* window = nullptr;
    // The surface drawn into last and the picture's place in it; a surface
    // of another size or place is cleared before the picture is drawn.
    SDL_Surface* surface = nullptr;
    int surfaceWidth = 0, surfaceHeight = 0;
    window::Place place;
    bool resized = false;
    // The frame shown last (its presenter keeps it until the next), drawn
    // again when the window's size changes.
    window::Picture frame{nullptr, 0, 0, 0};
    // The picture in XRGB words, for surfaces of other pixels.
    std::vector<uint32_t> staging;
};

Window g_window;

// The layout of a surface of 32-bit pixels with 8-bit channels; false for others.
bool layoutOf(const SDL_PixelFormat& f, window::Layout& out) {
    if (f.BytesPerPixel != 4 || f.Rloss || f.Gloss || f.Bloss) return false;
    out.red = f.Rshift;
    out.green = f.Gshift;
    out.blue = f.Bshift;
    out.fill = f.Amask;
    return true;
}

// Draws the last frame into the window's surface and shows it: the
// picture's rectangle, or all of it when the surface is new or `all`.
void draw(bool all) {
    Window& w = g_window;
    if (!w.frame.pixels) return;
    SDL_Surface* s = SDL_GetWindowSurface(w.window);
    if (!s) return;
    const window::Place place = window::placePicture(w.frame.width, w.frame.height, s->w, s->h);
    const bool fresh = w.resized || s != w.surface || s->w != w.surfaceWidth || s->h != w.surfaceHeight ||
                       !(place == w.place);
    w.surface = s;
    w.surfaceWidth = s->w;
    w.surfaceHeight = s->h;
    w.place = place;
    w.resized = false;
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
    if (fresh) SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
    window::Layout layout;
    if (layoutOf(*s->format, layout)) {
        window::drawPicture(w.frame, {s->pixels, s->w, s->h, s->pitch}, place, layout, window::bestSimd());
    } else if (place.width > 0 && place.height > 0) {
        w.staging.resize(size_t(place.width) * size_t(place.height));
        const window::Place inStaging{0, 0, place.width, place.height};
        window::drawPicture(w.frame, {w.staging.data(), place.width, place.height, place.width * 4}, inStaging,
                            window::Layout{}, window::bestSimd());
        auto* at = static_cast<uint8_t*>(s->pixels) + size_t(place.y) * size_t(s->pitch) +
                   size_t(place.x) * s->format->BytesPerPixel;
        SDL_ConvertPixels(place.width, place.height, SDL_PIXELFORMAT_RGB888, w.staging.data(), place.width * 4,
                          s->format->format, at, s->pitch);
    }
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    const SDL_Rect rect{place.x, place.y, place.width, place.height};
    if (fresh || all || rect.w <= 0 || rect.h <= 0)
        SDL_UpdateWindowSurface(w.window);
    else
        SDL_UpdateWindowSurfaceRects(w.window, &rect, 1);
}

bool windowOpen(bool required) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        noDisplay(required, SDL_GetError());
        return false;
    }
    // A driver without a screen (chosen by SDL when nothing else opens) is no
    // display, unless asked for by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
        !(asked && std::strcmp(asked, driver) == 0)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        noDisplay(required, "no screen (only SDL's offscreen driver)");
        return false;
    }
    // On X11 the window's surface in shared memory of the X server: SDL's
    // default puts it in a texture of a renderer, which without a graphics
    // processor costs many times the copy. SDL_FRAMEBUFFER_ACCELERATION set
    // in the environment still chooses. (Drivers with no surface of their
    // own, such as Wayland's, need the renderer.)
    if (driver && std::strcmp(driver, "x11") == 0) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    g_window.window = SDL_CreateWindow("vantor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 544,
                                       SDL_WINDOW_RESIZABLE);
    if (!g_window.window || !SDL_GetWindowSurface(g_window.window)) {
        noDisplay(required, SDL_GetError());
        if (g_window.window) SDL_DestroyWindow(g_window.window);
        g_window.window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    return true;
}

void windowShow(const uint32_t* pixels, int width, int height, int stride) {
    if (!g_window.window) return;
    g_window.frame = {pixels, width, height, stride};
    draw(false);
}

bool windowPollClose() {
    if (!g_window.window) return false;
    SDL_PumpEvents();
    bool close = false, redraw = false, expose = false;
    SDL_Event ev;
    while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT) > 0) close = true;
    while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT) > 0) {
        if (ev.window.event == SDL_WINDOWEVENT_CLOSE) {
            close = true;
        } else if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            g_window.resized = redraw = true;
        } else if (ev.window.event == SDL_WINDOWEVENT_EXPOSED) {
            expose = true;
        }
    }
    // A new size needs the picture drawn again; an exposed window only the
    // surface shown again.
    if (redraw)
        draw(true);
    else if (expose && g_window.surface)
        SDL_UpdateWindowSurface(g_window.window);
    return close;
}

void windowSetTitle(const char* title) {
    if (g_window.window) SDL_SetWindowTitle(g_window.window, title);
}

}  // namespace

extern const VideoDriver kVideoSdl = {"sdl", windowOpen, windowShow, windowPollClose, windowSetTitle};

}  // namespace backend
