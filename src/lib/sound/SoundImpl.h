#pragma once

namespace vantor {

// A loaded sound. Its own load does nothing.
class SoundImpl {
public:
    virtual ~SoundImpl() {}
    // 0 on success.
    virtual int load(const char* /*path*/) { return 0; }
    // Stops what plays it and waits for that to end (before it is deleted).
    virtual void stopPlaying() {}
};

// A new, unloaded sound of the console's data format.
SoundImpl* newSoundImpl();

}  // namespace vantor
