/*
 * Puts a guarded layer over the platform's wave output library. The flag that init() sets once
 * sceWaveInit() has succeeded gates each channel call; without it the call logs an error and
 * returns before reaching the library. Volumes arrive as floats and are scaled to integers on the
 * way through. Failures are logged with the library's code, and writeBlocking() is the one call
 * that also hands its result to the caller.
 */
#include "psp/audio/PspLibWaveAudio.h"

#include "psp/PspTarnelLog.h"
#include "sce_wave.h"

namespace vantor {

namespace {

// Scales 1.0 to 32768 and truncates, so 0.5 gives 16384. Nothing is clamped: the range is the
// caller's to keep.
int toWaveVolume(float volume) { return static_cast<int>(volume * 32768.0f); }

}  // namespace

void PspLibWaveAudio::init()
{
    if (initialized) {
        TN_LOG_WARNING("PspLibWave already initialized");
        return;
    }
    if (sceWaveInit() != 0) {
        TN_LOG_ERROR("sceWaveInit() failed");
        return;
    }
    TN_LOG(1, "libwave initialized correctly.");
    initialized = true;
}

void PspLibWaveAudio::shutdown()
{
    if (!initialized) {
        TN_LOG_WARNING("PspLibWave not initialized");
        return;
    }
    // On failure the flag stays set, so shutdown() can be tried again.
    if (sceWaveExit() != 0) {
        TN_LOG_ERROR("sceWaveExit() failed");
        return;
    }
    TN_LOG(1, "libwave shutdown correctly.");
    initialized = false;
}

void PspLibWaveAudio::setLength(int channel, unsigned int samples)
{
    if (!initialized) {
        TN_LOG_ERROR("PspLibWaveAudio not initialized");
        return;
    }
    int result = sceWaveAudioSetSample(channel, static_cast<int>(samples));
    if (result != 0) {
        TN_LOG_ERROR("sceWaveAudioSetSample() failed (error = 0x%X)", static_cast<unsigned>(result));
    }
}

void PspLibWaveAudio::setStereo(int channel, bool stereo)
{
    if (!initialized) {
        TN_LOG_ERROR("PspLibWaveAudio not initialized");
        return;
    }
    int result = sceWaveAudioSetFormat(channel, stereo ? 0 : 0x10);
    if (result != 0) {
        TN_LOG_ERROR("sceWaveAudioSetFormat() failed (error = 0x%X)", static_cast<unsigned>(result));
    }
}

void PspLibWaveAudio::setVolume(int channel, float left, float right)
{
    if (!initialized) {
        TN_LOG_ERROR("PspLibWaveAudio not initialized");
        return;
    }
    int result = sceWaveAudioSetVolume(channel, toWaveVolume(left), toWaveVolume(right));
    if (result != 0) {
        TN_LOG_ERROR("sceWaveAudioSetVolume() failed (error = 0x%X)", static_cast<unsigned>(result));
    }
}

int PspLibWaveAudio::writeBlocking(int channel, float left, float right, const char* buffer)
{
    if (!initialized) {
        TN_LOG_ERROR("PspLibWaveAudio not initialized");
        return 0;
    }
    int result = sceWaveAudioWriteBlocking(channel, toWaveVolume(left), toWaveVolume(right), buffer);
    // Only a negative result is an error here, while the setters treat anything but 0 as one.
    if (result < 0) {
        TN_LOG_ERROR("sceWaveAudioWriteBlocking() failed (error = 0x%X)", static_cast<unsigned>(result));
    }
    return result;
}

}  // namespace vantor
