// The driver tables of this build.
#include "backend/driver.h"

namespace backend {

// A const at namespace scope is private to its file unless declared extern, so each driver's
// definition must be extern too for these names to link.
extern const VideoDriver kVideoNone;
extern const InputDriver kInputNone;
extern const AudioDriver kAudioNull;
extern const AudioDriver kAudioWav;
#if VANTOR_HAVE_SDL
// The sdl drivers, in a library opened on their first use.
extern const VideoDriver kVideoSdlLoader;
extern const InputDriver kInputSdlLoader;
extern const AudioDriver kAudioSdlLoader;
#endif

namespace {

const VideoDriver* const kVideoDrivers[] = {
#if VANTOR_HAVE_SDL
    &kVideoSdlLoader,
#endif
    &kVideoNone,
};

const InputDriver* const kInputDrivers[] = {
#if VANTOR_HAVE_SDL
    &kInputSdlLoader,
#endif
    &kInputNone,
};

// The null driver stays outside the condition: audioOpen falls back to it without checking that
// the lookup found it.
const AudioDriver* const kAudioDrivers[] = {
#if VANTOR_HAVE_SDL
    &kAudioSdlLoader,
#endif
    &kAudioWav,
    &kAudioNull,
};

// The table's length is deduced from the array, so a new entry is searched without a change here.
// Names match exactly, case included; an unknown one gives null.
template <typename Driver, size_t N>
const Driver* find(const Driver* const (&table)[N], const std::string& name)
{
    for (const Driver* d : table) {
        if (name == d->name) return d;
    }
    return nullptr;
}

}  // namespace

const VideoDriver* findVideoDriver(const std::string& name) { return find(kVideoDrivers, name); }
const InputDriver* findInputDriver(const std::string& name) { return find(kInputDrivers, name); }
const AudioDriver* findAudioDriver(const std::string& name) { return find(kAudioDrivers, name); }

}  // namespace backend
