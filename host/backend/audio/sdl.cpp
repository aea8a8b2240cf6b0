// Audio driver for the speakers through SDL2: the mix is queued on the
// device as it is heard.
#include <SDL.h>

#include "backend/driver.h"

namespace backend {

namespace {

SDL_AudioDeviceID g_device = 0;

bool sdlOpen(const std::string&, int, int rate)
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    g_device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (g_device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_PauseAudioDevice(g_device, 0);
    return true;
}

void sdlPlay(int channel, const int16_t* frames, int count)
{
    if (channel != kAudioMix || g_device == 0 || count <= 0) {
        return;
    }
    // Keep at most a fifth of a second queued: the mix is paced by its own
    // clock, and a device that runs slow must not build up delay.
    if (SDL_GetQueuedAudioSize(g_device) > 44100u * 4 / 5) {
        return;
    }
    SDL_QueueAudio(g_device, frames, static_cast<Uint32>(count) * 4);
}

void sdlClose()
{
    if (g_device != 0) {
        SDL_CloseAudioDevice(g_device);
        g_device = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

}  // namespace

extern const AudioDriver kAudioSdl = {"sdl", sdlOpen, sdlPlay, sdlClose};

}  // namespace backend
