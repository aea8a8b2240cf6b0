// Audio driver that drops everything; also picks the driver for a setting.
#include <cstdio>

#include "backend/audio.h"

namespace backend {

namespace {
bool nullOpen(const std::string&, int, int) { return true; }
void nullPlay(int, const int16_t*, int) {}
void nullClose() {}
}  // namespace

const AudioDriver kNullAudioDriver = {"null", nullOpen, nullPlay, nullClose};

const AudioDriver* audioOpen(const std::string& setting, int channels, int rate)
{
    const AudioDriver* wanted = nullptr;
    std::string arg;
    if (setting.rfind("wav:", 0) == 0) {
        wanted = &kWavAudioDriver;
        arg = setting.substr(4);
    } else if (setting == "null") {
        wanted = &kNullAudioDriver;
    }
#ifdef VANTOR_HAVE_SDL
    if (setting == "sdl" || setting.empty()) {
        wanted = &kSdlAudioDriver;
    }
#endif
    if (wanted == nullptr) {
        if (!setting.empty() && setting != "sdl") {
            std::fprintf(stderr, "audio: unknown VANTOR_AUDIO '%s', no sound\n", setting.c_str());
        }
        wanted = &kNullAudioDriver;
    }
    if (!wanted->open(arg, channels, rate)) {
        if (wanted != &kNullAudioDriver) {
            std::fprintf(stderr, "audio: the %s output did not open, no sound\n", wanted->name);
        }
        wanted = &kNullAudioDriver;
    }
    return wanted;
}

}  // namespace backend
