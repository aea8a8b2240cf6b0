#pragma once

#include "psp/Singleton.h"

namespace vantor {

struct Sound;
class SoundEngine;

struct SoundEngineCreationPolicy {
    static SoundEngine* createInstance();
};

// The sound-effect service: voices in two groups (0: 14 effect voices,
// 1: 2 voices of the game's looping music), each with a master volume.
class SoundEngine : public tn::util::Singleton<SoundEngine, SoundEngineCreationPolicy> {
public:
    ~SoundEngine() override {}

    virtual void init() = 0;
    virtual void shutdown() = 0;
    // A played-sound id, -1 on failure.
    virtual int playSound(const Sound& sound, int group, bool loop, float volume, float pitch) = 0;
    virtual int setVoicePitch(int playedSoundId, float pitch) = 0;
    virtual int stopSound(int playedSoundId) = 0;
    virtual int stopAllSounds() = 0;
    virtual void setSoundMasterVolume(int group, float volume) = 0;
    virtual float getSoundMasterVolume(int group) = 0;
    virtual void setLogLevel(int level) = 0;
    // Stops every voice reading `data` and returns once they are free, so
    // the data can be released.
    virtual void releaseData(const void* data) = 0;
};

}  // namespace vantor
