// Test control API, audio part: the pace of the wave channels and the
// mixer's path.
#pragma once

namespace psp::control {

// Realtime (the default): the channels are heard at 44100 frames a second
// and a write waits for its turn. Otherwise a block is heard the moment it
// is written (the WAV files still get every block, in order).
void setAudioRealtime(bool realtime);
bool audioRealtime();

// The SAS mixer's per-sample path for every voice, never the block copy
// used at the normal pitch; both give the same samples.
void setSasPlainMix(bool plain);

}  // namespace psp::control
