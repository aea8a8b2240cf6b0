/*
 * Plays PspVag samples on the voices of the sceSas mixer, divided into groups that each take
 * voices from their own range. init brings up the output channel, the mixer, its semaphores and a
 * thread that mixes a block, notes which voices have ended and writes the block out. tryPlaySound
 * claims a free voice and returns a new sound id, or kGroupFull; makeRoom can then stop a voice
 * and keep it under a ticket for the next try. While the thread runs, the voice tables change
 * under voiceInfoSema, and a stopped voice becomes free once the thread sees its end flag.
 */
#include "psp/audio/PspLibSas.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "psp/PspModuleManager.h"
#include "psp/PspTarnelLog.h"
#include "psp/audio/PspLibWaveAudio.h"
#include "psp/audio/PspVag.h"
#include "psp_host.h"
#include "sce_kernel.h"
#include "sce_sas.h"
#include "lib/sound/Sound.h"

namespace vantor {

// A group owns the voices from its position up to position + size - 1: 0 to 13 for group 0, 14 and
// 15 for group 1. The ranges must not overlap, as each voice is scaled by its own group's master
// volume.
int staticVoiceGroupSizes[2] = {14, 2};
int staticVoiceGroupPositions[2] = {0, 14};
float staticVoiceGroupMasterVolumes[2] = {1.0f, 1.0f};

SoundEngine* SoundEngineCreationPolicy::createInstance() { return new PspLibSas(); }

namespace {

unsigned hex(int code) { return static_cast<unsigned>(code); }

// The lines of a play, its steal among them, under the name of playSound.
#define PLAY_LOG(level, format, ...) TN_LOG_AS_("playSound", level, "", format __VA_OPT__(, ) __VA_ARGS__)
#define PLAY_LOG_ERROR(format, ...) \
    TN_LOG_AS_("playSound", 0, "TARNEL ERROR: ", format __VA_OPT__(, ) __VA_ARGS__)

constexpr SceUInt kVoicePollMicros = 1000;
// At 1000 microseconds a poll, releaseData waits about 50 ms before it tries a key-off again.
constexpr int kRetryPolls = 50;
constexpr float kPitchUnit = 4096.0f;

// pitch × 4096, truncated, as the mixer's pitch integer. A value beyond the
// int range keeps to its end and NaN gives 0: the mixer refuses them all.
int pitchInteger(float pitch)
{
    // A pitch of 1.0 gives 4096 and 0.5 gives 2048.
    const float scaled = pitch * kPitchUnit;
    if (std::isnan(scaled)) {
        return 0;
    }
    // 2^31 is a float; every float below it converts.
    constexpr float kBeyond = 2147483648.0f;
    // Converting a float outside the int range is undefined in C++, so both ends are caught before
    // the cast.
    if (scaled >= kBeyond) {
        return std::numeric_limits<int>::max();
    }
    if (scaled <= -kBeyond) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(scaled);
}

}  // namespace

PspLibSas::PspLibSas()
    : initialized(0),
      sasInitialized(0),
      grain(256),
      groupLastVoices(nullptr),
      audioChannel(0),
      currentMixBuffer(0),
      soundThreadId(0),
      voiceInfoSema(-1),
      stealSema(-1),
      soundStarted(-1),
      soundThreadRunning(false),
      voicesStarted(false),
      groupCount(2),
      groupSizes(staticVoiceGroupSizes),
      groupPositions(staticVoiceGroupPositions),
      groupMasterVolumes(staticVoiceGroupMasterVolumes),
      lastSoundId(20000),
      logLevel(0),
      lastTicket(0)
{
    for (int v = 0; v < kVoiceCount; ++v) {
        voiceKeptFor[v] = 0;
        voiceSoundIds[v] = -1;
        voiceKeyedOff[v] = false;
        voiceVolumes[v] = 0.0f;
        voiceData[v] = nullptr;
    }
}

PspLibSas::~PspLibSas() { shutdown(); }

void PspLibSas::init()
{
    if (initialized) {
        return;
    }
    grain = 256;
    PspLibWaveAudio* wave = PspLibWaveAudio::getInstance();
    wave->init();
    if (!wave->isInitialized()) {
        // Without output the mixer thread would never be paced.
        failInit();
        return;
    }
    wave->setStereo(audioChannel, true);
    wave->setLength(audioChannel, static_cast<unsigned>(grain));

    groupLastVoices = new int[groupCount];
    // The cursor names the last voice taken and the search starts one after it, so the first sound
    // of group 0 goes to voice 1, not voice 0.
    std::copy(groupPositions, groupPositions + groupCount, groupLastVoices);
    for (Buffer& b : mixBuffers) {
        // Four bytes for each frame of 16-bit stereo: a grain of 256 needs 1024 bytes.
        b.create(static_cast<unsigned>(grain) * 4, 64);
    }
    PspModulesManager::getInstance()->avLoad(PspModulesManager::AV_MODULE_SASCORE);

    int result = sceSasInitWithGrain(grain);
    if (result != 0) {
        TN_LOG_ERROR("sceSasInitWithGrain() failed (error=0x%X grain=%d)", hex(result), grain);
        failInit();
        return;
    }
    // Must be true before the thread starts, since mixLoop returns as soon as this and
    // voicesStarted are both false.
    soundThreadRunning = true;
    sasInitialized = 1;

    soundThreadId = sceKernelCreateThread("TN sound (SAS)", soundThreadProc, 16, 0x10000, 0, nullptr);
    if (soundThreadId <= 0) {
        TN_LOG_ERROR("sceKernelCreateThread() failed when creating sound thread (error=0x%X)", hex(soundThreadId));
        soundThreadId = 0;
        failInit();
        return;
    }
    // From here to the end of the voice loop a refused setting is only a warning, and init goes
    // on.
    if ((result = sceSasSetEffectType(-1)) != 0) {
        TN_LOG_WARNING("sceSasSetEffectType() failed (error=0x%X)", hex(result));
    }
    for (int v = 0; v < kVoiceCount; ++v) {
        voiceSoundIds[v] = -1;
        voiceKeyedOff[v] = false;
        voiceVolumes[v] = 0.0f;
        voiceData[v] = nullptr;
        voiceKeptFor[v] = 0;
        // 0x1000 is kPitchUnit, a pitch of 1.0.
        if ((result = sceSasSetPitch(v, 0x1000)) != 0) {
            TN_LOG_WARNING("sceSasSetPitch() failed (error=0x%X)", hex(result));
        }
        if ((result = sceSasSetSL(v, 0x40000000)) != 0) {
            TN_LOG_WARNING("sceSasSetSL() failed (error=0x%X)", hex(result));
        }
        if ((result = sceSasSetADSRmode(v, 0xf, 0, 5, 5, 1)) != 0) {
            TN_LOG_WARNING("sceSasSetADSRmode() failed (error=0x%X)", hex(result));
        }
        if ((result = sceSasSetADSR(v, 0xf, 0x7fffffff, 0x7fffffff, 0, 0x7fffffff)) != 0) {
            TN_LOG_WARNING("sceSasSetADSR() failed (error=0x%X)", hex(result));
        }
    }
    // Created with a count and a maximum of 1, so it serves as a mutex.
    voiceInfoSema = sceKernelCreateSema("TN Sound (SAS) free voice info", 0, 1, 1, nullptr);
    if (voiceInfoSema <= 0) {
        TN_LOG_ERROR("sceKernelCreateSema() failed (error=0x%X)", hex(voiceInfoSema));
        failInit();
        return;
    }
    stealSema = sceKernelCreateSema("TN Sound (SAS) stealing", 0, 1, 1, nullptr);
    if (stealSema <= 0) {
        TN_LOG_ERROR("sceKernelCreateSema() failed (error=0x%X)", hex(stealSema));
        failInit();
        return;
    }
    soundStarted = sceKernelCreateEventFlag("TN sound (SAS) started", 0, 0, nullptr);
    if (soundStarted <= 0) {
        TN_LOG_ERROR("sceKernelCreateEventFlag() failed (error=0x%X)", hex(soundStarted));
        failInit();
        return;
    }
    PspLibSas* self = this;
    // The argument block is the pointer itself, which soundThreadProc reads back through a
    // PspLibSas**.
    result = sceKernelStartThread(soundThreadId, sizeof(self), &self);
    if (result != 0) {
        TN_LOG_ERROR("sceKernelStartThread() failed when starting sound thread (error=0x%X)", hex(result));
        failInit();
        return;
    }
    // Set last, because tryPlaySound, makeRoom and stopSound test it before they use the
    // semaphores created above.
    initialized = 1;
    TN_LOG(1, "PspLibSas initialized.");
}

// Undoes a partly finished init. The thread is not running on any path that leads here, so
// releaseAll is told not to wait for its end.
void PspLibSas::failInit()
{
    TN_LOG_ERROR("PspLibSas initialization failure, shutting down...");
    releaseAll(false);
}

void PspLibSas::shutdown()
{
    if (!initialized) {
        return;
    }
    stopAllSounds();
    releaseAll(true);
    initialized = 0;
    // The mixer thread may end before it has seen the end flag of every stopped voice, so the
    // tables are cleared here, once it is gone.
    for (int v = 0; v < kVoiceCount; ++v) {
        voiceSoundIds[v] = -1;
        voiceKeyedOff[v] = false;
        voiceData[v] = nullptr;
        voiceKeptFor[v] = 0;
    }
    TN_LOG(1, "PspLibSas shut down.");
}

// Copes with any stage init reached: each handle is tested, released and reset. The thread has to
// end first, because it uses the semaphores, the mixer and the buffers released after it.
void PspLibSas::releaseAll(bool threadStarted)
{
    soundThreadRunning = false;
    if (soundStarted > 0) {
        sceKernelSetEventFlag(soundStarted, 1);  // a mixer with nothing to play stops waiting
    }
    if (soundThreadId > 0) {
        if (threadStarted) {
            sceKernelWaitThreadEnd(soundThreadId, nullptr);
        }
        sceKernelDeleteThread(soundThreadId);
        soundThreadId = 0;
    }
    if (voiceInfoSema > 0) {
        sceKernelDeleteSema(voiceInfoSema);
        voiceInfoSema = -1;
    }
    if (stealSema > 0) {
        sceKernelDeleteSema(stealSema);
        stealSema = -1;
    }
    if (soundStarted > 0) {
        sceKernelDeleteEventFlag(soundStarted);
        soundStarted = -1;
    }
    if (sasInitialized) {
        sceSasExit();
        sasInitialized = 0;
    }
    // Also serves as the mark that init got as far as loading the module, since the array is
    // allocated just before avLoad.
    if (groupLastVoices != nullptr) {
        PspModulesManager::getInstance()->avUnload(PspModulesManager::AV_MODULE_SASCORE);
    }
    for (Buffer& b : mixBuffers) {
        b.release();
    }
    delete[] groupLastVoices;
    groupLastVoices = nullptr;
    if (PspLibWaveAudio::getInstance()->isInitialized()) {
        PspLibWaveAudio::getInstance()->shutdown();
    }
}

// Not recursive: a thread that calls this twice without unlocking blocks itself. findFreeVoice,
// stopVoice and setVoiceVolume leave the locking to their callers.
void PspLibSas::lockVoices() { sceKernelWaitSema(voiceInfoSema, 1, nullptr); }
void PspLibSas::unlockVoices() { sceKernelSignalSema(voiceInfoSema, 1); }

// Logs under the name of the public call it was made for, not its own.
bool PspLibSas::validGroup(int group, const char* function) const
{
    if (group >= 0 && group < groupCount) {
        return true;
    }
    TN_LOG_AS_(function, 0, "TARNEL ERROR: ", "no voice group %d", group);
    return false;
}

int PspLibSas::soundThreadProc(SceSize /*argumentSize*/, void* argument)
{
    PspLibSas* self = *static_cast<PspLibSas**>(argument);
    self->mixLoop();
    return 0;
}

void PspLibSas::mixLoop()
{
    PspLibWaveAudio* wave = PspLibWaveAudio::getInstance();
    wave->setVolume(audioChannel, 1.0f, 1.0f);
    currentMixBuffer = 0;
    if (sceSasGetEndFlag() != 0xffffffffu) {
        TN_LOG_ERROR("sceSasGetEndFlag() != 0xffffffff");
    }
    // voicesStarted keeps the loop going for one more pass when a sound was keyed on after the
    // last mix and a shutdown has begun.
    while (soundThreadRunning || voicesStarted) {
        // tryPlaySound stores the id before it sets the event flag, and the flag stays set until a
        // wait clears it. A sound that starts between this test and the wait therefore still wakes
        // the thread.
        if (!anyVoicePlaying()) {
            // Nothing to mix: the channel runs dry, which is silence, until
            // a sound starts.
            sceKernelWaitEventFlag(soundStarted, 1, SCE_KERNEL_EW_OR | SCE_KERNEL_EW_CLEAR_ALL, nullptr, nullptr);
            continue;
        }
        // In game time a pass mixes every call made up to its time, however
        // the threads ran: the calls of this time are done first.
        pspHostWaitInstantDone();
        // Held through the mix and the end-flag check, so that a voice is never mixed while
        // tryPlaySound is halfway through setting it up.
        lockVoices();
        Buffer& buffer = mixBuffers[currentMixBuffer];
        int result = sceSasCore(buffer.getData());
        if (result < 0) {
            TN_LOG_ERROR("sceSasCore() failed (error=0x%X)", hex(result));
        }
        voicesStarted = false;
        unsigned endFlags = sceSasGetEndFlag();
        for (int v = 0; v < kVoiceCount; ++v) {
            unsigned mask = 1u << v;
            // A set bit v means voice v has ended. Idle voices have their bit set too, hence the
            // id test. With flags 0xFFFFFFFD only voice 1 is still sounding.
            if ((endFlags & mask) && voiceSoundIds[v] != -1) {
                if (logLevel > 0) {
                    TN_LOG(1, "Played sound %d (voice %d) has just finished (mask: 0x%X, endflag: 0x%X)",
                           voiceSoundIds[v].load(), v, mask, endFlags);
                }
                voiceSoundIds[v] = -1;
                voiceKeyedOff[v] = false;
                voiceData[v] = nullptr;
            }
        }
        unlockVoices();
        // Blocks until the output takes the data, which paces the loop. The lock is released
        // before it, so that plays and stops need not wait for the output.
        int written = wave->writeBlocking(audioChannel, 1.0f, 1.0f, static_cast<const char*>(buffer.getData()));
        if (written < 0) {
            TN_LOG_ERROR("sceWaveAudioWriteBlocking() failed (error=0x%X)", hex(written));
        }
        // The next pass mixes into the other buffer and leaves the one just handed over untouched.
        currentMixBuffer ^= 1;
        sceKernelCheckThreadStack();
    }
}

// Called by the mixer thread without the lock. While it runs, only that thread sets ids back to
// -1, so a true answer holds until its next pass.
bool PspLibSas::anyVoicePlaying() const
{
    for (int v = 0; v < kVoiceCount; ++v) {
        if (voiceSoundIds[v] != -1) {
            return true;
        }
    }
    return false;
}

// Call without the voice lock, which the mixer needs to clear the id. Returns false when the polls
// run out or the mixer thread is told to stop first.
bool PspLibSas::waitVoiceFree(int voice, int playedSoundId, int polls)
{
    // The mixer frees it after its next pass; the wait is the kernel's, so
    // that the console's clock, which the mixer follows, goes on meanwhile.
    for (int i = 0; i < polls && voiceSoundIds[voice] == playedSoundId && soundThreadRunning; ++i) {
        sceKernelDelayThread(kVoicePollMicros);
    }
    // Compared with the old id rather than with -1, because another call may have put a new sound
    // on the voice already.
    return voiceSoundIds[voice] != playedSoundId;
}

// Picks a voice of the group; the caller holds the lock. A free voice gives allBusy false.
// Otherwise allBusy is true and voice is the one to stop, or -1 when every voice is kept for other
// tickets.
void PspLibSas::findFreeVoice(int group, int ticket, int* voice, bool* allBusy)
{
    const int first = groupPositions[group];
    const int count = groupSizes[group];
    const int last = first + count - 1;
    // The voice stopped for this call is its own.
    for (int v = first; ticket != 0 && v <= last; ++v) {
        if (voiceKeptFor[v] == ticket && voiceSoundIds[v] == -1) {
            *voice = v;
            *allBusy = false;
            return;
        }
    }
    int candidate = groupLastVoices[group] + 1;
    if (candidate > last) {
        candidate = first;
    }
    int steal = -1;
    for (int i = 0; i < count; ++i) {
        // Walks the group once round from the candidate. In group 0 with the cursor at 12 the
        // order is 13, 0, 1 and so on up to 12.
        int v = first + (candidate - first + i) % count;
        // A voice kept for another ticket counts neither as free nor as one to stop, or that call
        // would lose the voice it waited for.
        const bool kept = voiceKeptFor[v] != 0 && voiceKeptFor[v] != ticket;
        if (voiceSoundIds[v] == -1 && !kept) {
            *voice = v;
            *allBusy = false;
            return;
        }
        // The first voice after the cursor is chosen. Plays and steals both advance the cursor, so
        // repeated steals go round the group instead of hitting the same voice.
        if (steal < 0 && !kept) {
            steal = v;
        }
    }
    *voice = steal;
    *allBusy = true;
}

void PspLibSas::dropKept(int ticket)
{
    // Ticket 0 means no ticket, and 0 in voiceKeptFor means not kept, so there is nothing to drop.
    for (int v = 0; ticket != 0 && v < kVoiceCount; ++v) {
        if (voiceKeptFor[v] == ticket) {
            voiceKeptFor[v] = 0;
        }
    }
}

int PspLibSas::findVoice(int playedSoundId)
{
    // Free voices hold -1, so without this test a search for -1 would find one of them.
    if (playedSoundId == -1) {
        return -1;
    }
    for (int v = 0; v < kVoiceCount; ++v) {
        if (voiceSoundIds[v] == playedSoundId) {
            return v;
        }
    }
    return -1;
}

// Asks the mixer to end the voice; the sound id stays until the end flag is seen, so the voice is
// not yet free on return. A voice already keyed off counts as success and is not keyed off again.
bool PspLibSas::stopVoice(int voice)
{
    if (voiceKeyedOff[voice]) {
        return true;
    }
    int result = sceSasSetKeyOff(voice);
    if (result != 0) {
        TN_LOG_ERROR("sceSasKeyOff() failed (error=0x%X voiceId=%d)", hex(result), voice);
        return false;
    }
    voiceKeyedOff[voice] = true;
    if (logLevel > 0) {
        TN_LOG(1, "Stopped voice %d", voice);
    }
    return true;
}

void PspLibSas::setVoiceVolume(int group, int voice, float volume)
{
    // Kept without the master volume, so that setSoundMasterVolume can scale it afresh.
    voiceVolumes[voice] = volume;
    applyVoiceVolume(group, voice);
}

void PspLibSas::applyVoiceVolume(int group, int voice)
{
    // A volume of 0.5 under a master volume of 0.5 gives level 1024; the full level is 4096.
    float scaled = voiceVolumes[voice] * groupMasterVolumes[group] * 4096.0f;
    // Out-of-range volumes would be refused, leaving the previous sound's.
    int level = scaled >= 4096.0f ? 4096 : scaled > 0.0f ? static_cast<int>(scaled) : 0;
    int result = sceSasSetVolume(voice, level, level, 0, 0);
    if (result != 0) {
        TN_LOG_ERROR("sceSasSetVolume() failed (error=0x%X)", hex(result));
    }
}

// Meant for use after kGroupFull: it waits until the group has a free voice and fills in the
// ticket to hand to the next tryPlaySound.
bool PspLibSas::makeRoom(int group, int& ticket)
{
    if (!initialized || !validGroup(group, "playSound")) {
        return false;
    }
    // One call at a time stops a voice, so that each keeps one in turn.
    if (sceKernelWaitSema(stealSema, 1, nullptr) < 0) {
        return false;
    }
    // Held while stealVoice waits for the voice to end. It is separate from the voice lock, which
    // the mixer must be able to take meanwhile.
    const bool freed = stealVoice(group, ticket);
    sceKernelSignalSema(stealSema, 1);
    return freed;
}

bool PspLibSas::stealVoice(int group, int& ticket)
{
    lockVoices();
    // Incremented before use, so the first ticket is 1 and 0 stays free to mean none. A caller
    // that comes back with its ticket keeps it.
    if (ticket == 0) {
        ticket = ++lastTicket;
    }
    int voice = 0;
    bool allBusy = false;
    findFreeVoice(group, ticket, &voice, &allBusy);
    while (allBusy && voice < 0) {
        // Every voice is kept for calls that have yet to take it.
        unlockVoices();
        if (!soundThreadRunning) {
            return false;
        }
        sceKernelDelayThread(kVoicePollMicros);
        lockVoices();
        findFreeVoice(group, ticket, &voice, &allBusy);
    }
    // A voice that came free by itself is not marked as kept, so the play that follows may still
    // get kGroupFull.
    if (!allBusy) {
        unlockVoices();
        return true;
    }
    if (logLevel > 0) {
        PLAY_LOG(1, "Stopping voice %d because no voices are free", voice);
    }
    // The cursor moves past the voice taken even when the steal fails.
    groupLastVoices[group] = voice;
    // Read while the lock keeps the mixer from clearing it; the wait below needs the old id.
    const int stopped = voiceSoundIds[voice];
    if (!stopVoice(voice)) {
        unlockVoices();
        return false;
    }
    // Marked before the lock is released. Otherwise another play could take the voice the moment
    // the mixer clears its id.
    voiceKeptFor[voice] = ticket;
    unlockVoices();
    // With this many polls the wait in practice ends only when the voice is free or the mixer
    // thread stops.
    if (waitVoiceFree(voice, stopped, std::numeric_limits<int>::max())) {
        return true;
    }
    // The steal failed, so the voice must not stay kept for a call that will not take it.
    lockVoices();
    dropKept(ticket);
    unlockVoices();
    return false;
}

// Returns the new sound id, kGroupFull when no voice is free, or -1 on an error. It does not wait
// for a voice to end; that is left to makeRoom.
int PspLibSas::tryPlaySound(const Sound& sound, int group, bool loop, float volume, float pitch, int ticket)
{
    if (!initialized || !validGroup(group, "playSound")) {
        return -1;
    }
    lockVoices();
    int voice = 0;
    bool allBusy = false;
    findFreeVoice(group, ticket, &voice, &allBusy);
    // The ticket is spent whatever the outcome. The voice it kept is either claimed below under
    // the same lock or open to others again.
    dropKept(ticket);
    // The cast gives null both for a sound without an impl and for one of another class.
    const PspVag* vag = dynamic_cast<const PspVag*>(sound.impl);
    if (vag == nullptr || vag->getData() == nullptr) {
        unlockVoices();
        PLAY_LOG_ERROR("the sound holds no data");
        return -1;
    }
    if (allBusy) {
        unlockVoices();
        return kGroupFull;
    }
    // Advanced before the mixer calls, so after a failure the next play starts its search at a
    // different voice.
    groupLastVoices[group] = voice;
    setVoiceVolume(group, voice, volume);
    int result = sceSasSetVoice(voice, vag->getData(), vag->getSize(), loop ? 1 : 0);
    if (result != 0) {
        PLAY_LOG_ERROR("sceSasSetVoice() failed (error=0x%X voiceId=%d vag.size=%d loop=%d)", hex(result), voice,
                     vag->getSize(), loop ? 1 : 0);
        unlockVoices();
        return -1;
    }
    int pitchInt = pitchInteger(pitch);
    result = sceSasSetPitch(voice, pitchInt);
    if (result != 0) {
        PLAY_LOG_ERROR("sceSasSetPitch() failed (error=0x%X voiceId=%d pitch=%f pitchInt=%d)", hex(result), voice,
                     static_cast<double>(pitch), pitchInt);
        unlockVoices();
        return -1;
    }
    result = sceSasSetKeyOn(voice);
    if (result != 0) {
        PLAY_LOG_ERROR("sceSasKeyOn() failed (error=0x%X voiceId=%d)", hex(result), voice);
        unlockVoices();
        return -1;
    }
    // The id is stored only after the key-on succeeded, so a failed set-up leaves the voice free.
    // Ids count up from 20001.
    int id = ++lastSoundId;
    voiceSoundIds[voice] = id;
    // Lets releaseData find the voices that read this memory.
    voiceData[voice] = vag->getData();
    voicesStarted = true;
    sceKernelSetEventFlag(soundStarted, 1);
    if (logLevel > 0) {
        PLAY_LOG(1, "Playing new sound %d on voice %d", id, voice);
    }
    unlockVoices();
    return id;
}

int PspLibSas::setVoicePitch(int playedSoundId, float pitch)
{
    // Clamped to 1..0x4000 before the conversion; NaN gives 0, which the
    // mixer refuses.
    const float scaled = pitch * kPitchUnit;
    // A pitch of 2.0 gives 8192; 5.0 would give 20480 and is held at 16384, a pitch of 4.0.
    const int pitchInt = std::isnan(scaled) ? 0 : static_cast<int>(std::clamp(scaled, 1.0f, float(0x4000)));
    int voice = findVoice(playedSoundId);
    int result = sceSasSetPitch(voice, pitchInt);
    if (result != 0) {
        TN_LOG_ERROR("sceSasSetPitch() failed (error=0x%X voiceId=%d pitch=%f pitchInt=%d)", hex(result),
                     playedSoundId, static_cast<double>(pitch), pitchInt);
        return -1;
    }
    return 0;
}

// An id whose sound has already finished matches no voice and is ignored; the result is 0 either
// way.
int PspLibSas::stopSound(int playedSoundId)
{
    if (!initialized) {
        return 0;
    }
    lockVoices();
    int voice = findVoice(playedSoundId);
    if (voice >= 0) {
        stopVoice(voice);
    }
    unlockVoices();
    return 0;
}

int PspLibSas::stopAllSounds()
{
    if (!initialized) {
        return 0;
    }
    lockVoices();
    if (logLevel > 0) {
        TN_LOG(1, "Stopping all sounds");
    }
    for (int v = 0; v < kVoiceCount; ++v) {
        // Idle voices are skipped. The others keep their ids until the mixer thread sees them end.
        if (voiceSoundIds[v] != -1) {
            stopVoice(v);
        }
    }
    unlockVoices();
    return 0;
}

void PspLibSas::setSoundMasterVolume(int group, float volume)
{
    if (!validGroup(group, "setSoundMasterVolume")) {
        return;
    }
    // Before init there is no semaphore to lock and no mixer to tell, so the value is only stored.
    // tryPlaySound applies it to each voice it starts.
    if (!initialized) {
        groupMasterVolumes[group] = volume;
        return;
    }
    lockVoices();
    groupMasterVolumes[group] = volume;
    // Idle voices are updated as well, which does no harm: each play sets its voice's volume
    // again.
    for (int v = groupPositions[group]; v < groupPositions[group] + groupSizes[group]; ++v) {
        applyVoiceVolume(group, v);
    }
    unlockVoices();
}

float PspLibSas::getSoundMasterVolume(int group)
{
    if (!validGroup(group, "getSoundMasterVolume")) {
        return 0.0f;
    }
    return groupMasterVolumes[group];
}

void PspLibSas::setLogLevel(int level) { logLevel = level; }

// To be called before sample memory is freed: it stops every voice that plays the data and returns
// once none does, or once the mixer thread is told to stop. Must be called without the voice lock.
void PspLibSas::releaseData(const void* data)
{
    if (!initialized || data == nullptr) {
        return;
    }
    for (;;) {
        lockVoices();
        int busy = -1;
        int busyId = -1;
        // Several voices may share the data. All are keyed off in one pass but only the last is
        // waited for; the outer loop then looks again for the rest.
        for (int v = 0; v < kVoiceCount; ++v) {
            if (voiceSoundIds[v] != -1 && voiceData[v] == data) {
                stopVoice(v);
                busy = v;
                busyId = voiceSoundIds[v];
            }
        }
        unlockVoices();
        if (busy < 0) {
            return;
        }
        // A refused key-off is tried again after a while.
        waitVoiceFree(busy, busyId, kRetryPolls);
        // Once the mixer thread is stopping, it may no longer clear the ids, and the loop could go
        // on for ever.
        if (!soundThreadRunning) {
            return;
        }
    }
}

}  // namespace vantor
