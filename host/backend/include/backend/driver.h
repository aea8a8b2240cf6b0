// The back end's drivers, SDL's way: a table of each kind, one chosen at run
// time from the settings. Drivers that need SDL are in the tables only when
// the build has it.
#pragma once

#include <cstdint>
#include <string>

#include "backend/input.h"

namespace backend {

struct VideoDriver {
    const char* name;
    // Opens the driver's output; `required` makes a failure worth a message.
    bool (*open)(bool required);
    void (*show)(const uint32_t* pixels, int width, int height, int stride);
    // True once per close request of the user.
    bool (*pollClose)();
    // Sets the window's title. Null: the driver has no title.
    void (*setTitle)(const char* title);
};

struct InputDriver {
    const char* name;
    // Fills `out`; false (out untouched) when the driver has nothing to give.
    bool (*read)(PadInput& out);
};

// `play` receives interleaved stereo 16-bit frames. A channel >= 0 is one
// block accepted by that output channel, after its volume, in write order;
// kAudioMix is the mix of all channels at the moment it is heard.
constexpr int kAudioMix = -1;

struct AudioDriver {
    const char* name;
    bool (*open)(const std::string& arg, int channels, int rate);
    void (*play)(int channel, const int16_t* frames, int count);
    void (*close)();
    // `count` frames of silence accepted by an output channel, as `play`
    // would take them. Null: the driver keeps no channel's own stream.
    void (*silence)(int channel, uint64_t count);
};

// The one line for a window that could not be opened: a failure when sdl
// was asked for, else a note that the run goes on headless.
void noDisplay(bool required, const char* reason);

// The driver of that name, or null when this build has none.
const VideoDriver* findVideoDriver(const std::string& name);
const InputDriver* findInputDriver(const std::string& name);
const AudioDriver* findAudioDriver(const std::string& name);

// Opens the audio driver a VANTOR_AUDIO value names ("sdl", "null",
// "wav:DIR"; empty: sdl when a device opens, else null). A driver that does
// not open falls back to null. Never null.
const AudioDriver* audioOpen(const std::string& setting, int channels, int rate);

}  // namespace backend
