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
    // A modal message box over the window: 1 yes (or OK), 2 no, 3 escape;
    // -1 when it can't be shown. Null: the driver has none.
    int (*messageBox)(const std::string& text, bool yesNo, bool defaultNo);
};

struct InputDriver {
    const char* name;
    // Fills `out`; false (out untouched) when the driver has nothing to give.
    bool (*read)(PadInput& out);
};

struct AudioDriver {
    const char* name;
    bool (*open)(const std::string& arg, int channels, int rate);
    void (*play)(int channel, const int16_t* frames, int count);
    void (*close)();
};

// The driver of that name, or null when this build has none.
const VideoDriver* findVideoDriver(const std::string& name);
const InputDriver* findInputDriver(const std::string& name);

}  // namespace backend
