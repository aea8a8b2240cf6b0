// Where the sound of the wave channels goes: nowhere ("null"), one WAV file
// per output channel ("wav:DIR"), or the speakers ("sdl").
#pragma once

#include <cstdint>
#include <string>

namespace backend {

// `play` receives interleaved stereo 16-bit frames. A channel >= 0 is one
// block accepted by that output channel, after its volume, in write order;
// kAudioMix is the mix of all channels at the moment it is heard.
constexpr int kAudioMix = -1;

struct AudioDriver {
    const char* name;
    bool (*open)(const std::string& arg, int channels, int rate);
    void (*play)(int channel, const int16_t* frames, int count);
    void (*close)();
};

extern const AudioDriver kNullAudioDriver;
extern const AudioDriver kWavAudioDriver;
#ifdef VANTOR_HAVE_SDL
extern const AudioDriver kSdlAudioDriver;
#endif

// Opens the driver a VANTOR_AUDIO value names ("sdl", "null", "wav:DIR";
// empty: sdl when a device opens, else null). A driver that does not open
// falls back to null. Never null.
const AudioDriver* audioOpen(const std::string& setting, int channels, int rate);

}  // namespace backend
