#pragma once

#include "psp/Singleton.h"

namespace vantor {

// The wave output channels: 0 carries the sound effects' mix, 1 the
// background music, 2 a movie's sound.
class PspLibWaveAudio : public tn::util::Singleton<PspLibWaveAudio> {
public:
    PspLibWaveAudio() : initialized(false) {}

    void init();
    void shutdown();
    bool isInitialized() const { return initialized; }

    void setLength(int channel, unsigned int samples);
    void setStereo(int channel, bool stereo);
    void setVolume(int channel, float left, float right);
    // The library's result; 0 at once when not initialised.
    int writeBlocking(int channel, float left, float right, const char* buffer);

private:
    bool initialized;
};

}  // namespace vantor
