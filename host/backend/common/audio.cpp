// The audio driver a setting picks.
#include <cstdio>

#include "backend/driver.h"

namespace backend {

const AudioDriver* audioOpen(const std::string& setting, int channels, int rate)
{
    const AudioDriver* none = findAudioDriver("null");
    std::string name = setting.empty() ? "sdl" : setting;
    std::string arg;
    // "wav:out" gives the name "wav" and the folder "out"; a bare "wav" leaves the folder empty,
    // which the wav driver refuses to open.
    if (setting.rfind("wav:", 0) == 0) {
        name = "wav";
        arg = setting.substr(4);
    }
    const AudioDriver* wanted = findAudioDriver(name);
    if (wanted == nullptr) {
        // An empty setting or "sdl" falls back quietly when this build has no sdl driver.
        if (!setting.empty() && setting != "sdl") {
            std::fprintf(stderr, "audio: unknown VANTOR_AUDIO '%s', no sound\n", setting.c_str());
        }
        wanted = none;
    }
    if (!wanted->open(arg, channels, rate)) {
        if (wanted == findAudioDriver("sdl")) {
            std::fprintf(stderr, "vantor: no sound device, sound is off\n");
        } else if (wanted != none) {
            std::fprintf(stderr, "audio: the %s output did not open, no sound\n", wanted->name);
        }
        // The null driver's open is not called here; it does nothing but return true.
        wanted = none;
    }
    return wanted;
}

}  // namespace backend
