// Audio driver for the speakers through SDL2: the mix is queued on the
// device as it is heard.
#include <SDL.h>
#include <dlfcn.h>

#include "backend/driver.h"

namespace backend {

namespace {

SDL_AudioDeviceID g_device = 0;

// ALSA, which SDL loads by itself, writes its own lines to standard error
// while SDL looks for a device: on a machine without one, eight lines that
// say nothing the host's one line does not. Its error handler is silenced
// while SDL looks, then given back.
class QuietAlsa {
public:
    QuietAlsa()
    {
        library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (library != nullptr) {
            setHandler = reinterpret_cast<SetHandler>(dlsym(library, "snd_lib_error_set_handler"));
        }
        if (setHandler != nullptr) {
            setHandler(silent);
        }
    }
    ~QuietAlsa()
    {
        if (setHandler != nullptr) {
            setHandler(nullptr);  // ALSA's own handler again
        }
        if (library != nullptr) {
            dlclose(library);
        }
    }
    QuietAlsa(const QuietAlsa&) = delete;
    QuietAlsa& operator=(const QuietAlsa&) = delete;

private:
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    static void silent(const char*, int, const char*, int, const char*, ...) {}

    void* library = nullptr;
    SetHandler setHandler = nullptr;
};

bool sdlOpen(const std::string&, int, int rate)
{
    const QuietAlsa quiet;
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

extern const AudioDriver kAudioSdl = {"sdl", sdlOpen, sdlPlay, sdlClose, nullptr};

}  // namespace backend
