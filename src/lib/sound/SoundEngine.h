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
    // What tryPlaySound gives when every voice of the group plays.
    static constexpr int kGroupFull = -2;
    // Rounds before giving up on a group that other threads keep full.
    static constexpr int kRoomTries = 64;

    // A played-sound id, -1 on failure. When every voice of the group plays,
    // the one taken next is stopped, kept for this call and waited for,
    // through `wait(f)`, which runs f (the wait, which reads no sound) and
    // may let other threads run meanwhile.
    template <class Wait>
    int playSound(const Sound& sound, int group, bool loop, float volume, float pitch, Wait wait)
    {
        int ticket = 0;
        int id = tryPlaySound(sound, group, loop, volume, pitch, ticket);
        for (int tries = 1; id == kGroupFull && tries < kRoomTries; ++tries) {
            bool freed = false;
            wait([&] { freed = makeRoom(group, ticket); });
            if (!freed) {
                return -1;
            }
            id = tryPlaySound(sound, group, loop, volume, pitch, ticket);
        }
        return id == kGroupFull ? -1 : id;
    }
    int playSound(const Sound& sound, int group, bool loop, float volume, float pitch)
    {
        return playSound(sound, group, loop, volume, pitch, [](auto f) { f(); });
    }
    // playSound without waiting: kGroupFull when every voice of the group
    // plays. It may take the voice kept for `ticket`, and gives back
    // whatever it did not take.
    virtual int tryPlaySound(const Sound& sound, int group, bool loop, float volume, float pitch, int ticket) = 0;
    // For a full group: stops the voice the next play takes, keeps it for
    // `ticket` (given one when 0) and waits for the mixer to free it (first
    // for the calls that keep every voice to take theirs). False, keeping
    // nothing, when the voice could not be stopped or the mixer stopped.
    virtual bool makeRoom(int group, int& ticket) = 0;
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
