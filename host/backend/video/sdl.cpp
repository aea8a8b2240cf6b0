// The sdl back end's window: the frame scaled into a resizable window with
// its aspect kept. Only window and quit events are taken from the queue;
// keyboard and controller events stay for the input layer.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend/driver.h"

namespace backend {
namespace {

struct Window {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int width = 0, height = 0;
};

Window g_window;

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
    g_window.window = SDL_CreateWindow("vantor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 544,
                                       SDL_WINDOW_RESIZABLE);
    if (g_window.window) g_window.renderer = SDL_CreateRenderer(g_window.window, -1, 0);
    if (!g_window.window || !g_window.renderer) {
        noDisplay(required, SDL_GetError());
        if (g_window.window) SDL_DestroyWindow(g_window.window);
        g_window.window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    return true;
}

void windowShow(const uint32_t* pixels, int width, int height, int stride) {
    if (!g_window.renderer) return;
    if (!g_window.texture || g_window.width != width || g_window.height != height) {
        if (g_window.texture) SDL_DestroyTexture(g_window.texture);
        g_window.texture = SDL_CreateTexture(g_window.renderer, SDL_PIXELFORMAT_RGBA32,
                                             SDL_TEXTUREACCESS_STREAMING, width, height);
        g_window.width = width;
        g_window.height = height;
        SDL_RenderSetLogicalSize(g_window.renderer, width, height);
    }
    if (!g_window.texture) return;
    SDL_UpdateTexture(g_window.texture, nullptr, pixels, stride * 4);
    SDL_SetTextureBlendMode(g_window.texture, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(g_window.renderer, 0, 0, 0, 255);
    SDL_RenderClear(g_window.renderer);
    SDL_RenderCopy(g_window.renderer, g_window.texture, nullptr, nullptr);
    SDL_RenderPresent(g_window.renderer);
}

bool windowPollClose() {
    if (!g_window.window) return false;
    SDL_PumpEvents();
    bool close = false;
    SDL_Event ev;
    while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT) > 0) close = true;
    while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT) > 0) {
        if (ev.window.event == SDL_WINDOWEVENT_CLOSE) close = true;
        else if (ev.window.event == SDL_WINDOWEVENT_EXPOSED && g_window.texture) {
            SDL_RenderClear(g_window.renderer);
            SDL_RenderCopy(g_window.renderer, g_window.texture, nullptr, nullptr);
            SDL_RenderPresent(g_window.renderer);
        }
    }
    return close;
}

void windowSetTitle(const char* title) {
    if (g_window.window) SDL_SetWindowTitle(g_window.window, title);
}

}  // namespace

extern const VideoDriver kVideoSdl = {"sdl", windowOpen, windowShow, windowPollClose, windowSetTitle};

}  // namespace backend
