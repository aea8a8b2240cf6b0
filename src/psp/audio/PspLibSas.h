#pragma once

#include <atomic>

#include "lib/Buffer.h"
#include "sce_types.h"
#include "lib/sound/SoundEngine.h"

namespace vantor {

extern int staticVoiceGroupSizes[2];
extern int staticVoiceGroupPositions[2];
extern float staticVoiceGroupMasterVolumes[2];

// The sound engine on the SAS mixer. The thread "TN sound (SAS)" mixes one
// grain at a time into two alternating buffers written to wave channel 0,
// and is the only one that frees voices (from their end flags).
class PspLibSas : public SoundEngine {
public:
    static constexpr int kVoiceCount = 32;

    PspLibSas();
    ~PspLibSas() override;

    void init() override;
    void shutdown() override;
    int tryPlaySound(const Sound& sound, int group, bool loop, float volume, float pitch, int ticket) override;
    bool makeRoom(int group, int& ticket) override;
    int setVoicePitch(int playedSoundId, float pitch) override;
    int stopSound(int playedSoundId) override;
    int stopAllSounds() override;
    void setSoundMasterVolume(int group, float volume) override;
    float getSoundMasterVolume(int group) override;
    void setLogLevel(int level) override;
    void releaseData(const void* data) override;

    bool isInitialized() const { return initialized != 0; }
    // The played-sound id on a voice, -1 when free (for tests).
    int voiceSoundId(int voice) const { return voiceSoundIds[voice].load(); }

    static int soundThreadProc(SceSize argumentSize, void* argument);

private:
    PspLibSas(const PspLibSas&) = delete;
    PspLibSas& operator=(const PspLibSas&) = delete;

    // A free voice of the group not kept for another ticket; else
    // (allBusy) the one to stop next, -1 when all are kept.
    void findFreeVoice(int group, int ticket, int* voice, bool* allBusy);
    // Gives back the voices kept for `ticket`.
    void dropKept(int ticket);
    // makeRoom's work, one call at a time.
    bool stealVoice(int group, int& ticket);
    int findVoice(int playedSoundId);
    // false when the key-off was refused.
    bool stopVoice(int voice);
    void setVoiceVolume(int group, int voice, float volume);
    void applyVoiceVolume(int group, int voice);
    bool validGroup(int group, const char* function) const;
    void failInit();
    // Gives back what init acquired, in shutdown's order.
    void releaseAll(bool threadStarted);
    void lockVoices();
    void unlockVoices();
    // Waits, at most `polls` polls of a millisecond, until the mixer thread
    // has freed the voice of sound `playedSoundId` (or stopped); true when
    // that sound is off it.
    bool waitVoiceFree(int voice, int playedSoundId, int polls);
    bool anyVoicePlaying() const;
    void mixLoop();

    int initialized;
    int sasInitialized;
    int grain;
    int* groupLastVoices;
    int audioChannel;
    int currentMixBuffer;
    SceUID soundThreadId;
    SceUID voiceInfoSema;
    SceUID stealSema;  // taken by the call that stops a voice to take it
    SceUID soundStarted;  // event flag: a voice was keyed on, or the mixer is to stop
    std::atomic<bool> soundThreadRunning;
    // A voice was keyed on since the mixer's last pass (voice lock): the
    // mixer makes that pass before it stops, so that a sound played before
    // shutdown is heard.
    std::atomic<bool> voicesStarted;
    int groupCount;
    int* groupSizes;
    int* groupPositions;
    float* groupMasterVolumes;
    int lastSoundId;
    std::atomic<int> logLevel;
    Buffer mixBuffers[2];
    std::atomic<int> voiceSoundIds[kVoiceCount];
    bool voiceKeyedOff[kVoiceCount];
    float voiceVolumes[kVoiceCount];
    const void* voiceData[kVoiceCount];
    int voiceKeptFor[kVoiceCount];  // the ticket a stopped voice is kept for, 0 none
    int lastTicket;
};

}  // namespace vantor
