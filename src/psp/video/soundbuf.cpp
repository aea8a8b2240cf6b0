/*
 * Buffers decoded sound and plays it from a separate thread. The decoder fills and stamps a unit
 * and raises the count; the thread waits for the start flag, then copies each unit to an output
 * buffer, writes it to the channel and lowers the count. The end flag lets it drain the ring and
 * finish. The output buffers and counters at file level are shared, so only one sound ring can be
 * in use at a time.
 */
#include <algorithm>
#include <cstring>

#include "psp/PspTarnelLog.h"
#include "psp/video/VantorPyVideoPsp.h"
#include "psp/video/pspvideo.h"
#include "sce_kernel.h"
#include "sce_wave.h"

namespace pspvideo {

namespace {

constexpr int kChannel = 2;
constexpr int kSamples = 2048;

// Two buffers alternate, so that a new unit is not copied over the one handed to the channel just
// before.
char* output_buf[2] = {nullptr, nullptr};
int outputIndex = 0;

}  // namespace

// Step in stamp ticks for a unit without its own stamp: after 1000 comes 5179.
int soundIntervalSize = 4179;
int soundframeCount = 0;
int soundframeDelay = 0;

int soundbuf_create(t_soundBuffer* s, int unitSize, int slots)
{
    // Empty values come first, so that soundbuf_delete can tell what was really created if a later
    // step fails.
    s->units = nullptr;
    s->unitPts = nullptr;
    s->lockSema = -1;
    s->statusFlag = -1;
    s->slots = slots;
    s->unitSize = unitSize;
    if (sceWaveAudioSetSample(kChannel, kSamples) < 0) {
        return -1;
    }
    s->lockSema = sceKernelCreateSema("sound_lockSema", 0, 1, 1, nullptr);
    s->statusFlag = sceKernelCreateEventFlag("sound_status_eventflag", 0, 0, nullptr);
    s->units = static_cast<char**>(vantor::mallocForVideo(sizeof(char*) * unsigned(slots)));
    if (s->units != nullptr) {
        for (int i = 0; i < slots; ++i) {
            s->units[i] = static_cast<char*>(vantor::memalignForVideo(64, unsigned(unitSize)));
        }
    }
    s->unitPts = static_cast<unsigned int*>(vantor::mallocForVideo(sizeof(unsigned int) * unsigned(slots)));
    for (char*& out : output_buf) {
        out = static_cast<char*>(vantor::memalignForVideo(64, unsigned(unitSize)));
    }
    soundIntervalSize = 4179;
    bool complete = s->lockSema >= 0 && s->statusFlag >= 0 && s->units != nullptr && s->unitPts != nullptr &&
                    output_buf[0] != nullptr && output_buf[1] != nullptr;
    // Checking complete before each pass also keeps the loop from reading a null units array.
    for (int i = 0; complete && i < slots; ++i) {
        complete = s->units[i] != nullptr;
    }
    if (!complete) {
        soundbuf_delete(s);
        return -1;
    }
    soundbuf_reset(s);
    return 0;
}

// Takes no lock, so the sound thread must not be running on this ring.
void soundbuf_reset(t_soundBuffer* s)
{
    s->writeIndex = 0;
    s->readIndex = 0;
    s->filled = 0;
    s->lastPts = 0;
    outputIndex = 0;
    soundframeCount = 0;
    soundframeDelay = 0;
    // The mask names the bits to keep, so 0 clears them all. A start bit left from an earlier
    // movie would let the sound thread go at once.
    sceKernelClearEventFlag(s->statusFlag, 0);
}

// The sound thread must have ended first, since it uses the units, the flag and the semaphore
// freed here.
void soundbuf_delete(t_soundBuffer* s)
{
    for (char*& out : output_buf) {
        vantor::freeForVideo(out);
        out = nullptr;
    }
    vantor::freeForVideo(s->unitPts);
    s->unitPts = nullptr;
    if (s->units != nullptr) {
        for (int i = 0; i < s->slots; ++i) {
            vantor::freeForVideo(s->units[i]);
        }
        vantor::freeForVideo(s->units);
        s->units = nullptr;
    }
    if (s->statusFlag >= 0) {
        sceKernelDeleteEventFlag(s->statusFlag);
        s->statusFlag = -1;
    }
    if (s->lockSema >= 0) {
        sceKernelDeleteSema(s->lockSema);
        s->lockSema = -1;
    }
}

int soundbuf_getDrawbuf(t_soundBuffer* s, char** out)
{
    int capacity = soundbuf_getCapacity(s);
    *out = capacity > 0 ? s->units[s->writeIndex] : nullptr;
    return capacity;
}

void soundbuf_setPts(t_soundBuffer* s, unsigned int pts)
{
    if (pts == SCE_MPEG_NO_PTS) {
        pts = s->lastPts + unsigned(soundIntervalSize);
    }
    s->lastPts = pts;
    s->unitPts[s->writeIndex] = pts;
}

// The stamp of the oldest unit not yet played out: the one being written to
// channel 2, or the next one taken. Worked out from the decoder's own index
// and the count, so that it is always a unit published in this movie: the
// sound thread moves its index past a unit before the unit has played. A
// count that fell to 0 since the caller saw a unit gives the last one.
void soundbuf_getPts(t_soundBuffer* s, unsigned int* pts)
{
    // With 8 slots, writeIndex 2 and 3 units unplayed, the slot is (2 - 3 + 8) % 8 = 7. Without
    // the added slot count the remainder would be -1.
    const int unplayed = std::max(s->filled.load(), 1);
    *pts = s->unitPts[(s->writeIndex - unplayed + s->slots) % s->slots];
}

void soundbuf_setBuf(t_soundBuffer* s)
{
    sceKernelWaitSema(s->lockSema, 1, nullptr);
    // Raising the count hands the unit to the sound thread, so its samples and stamp must be in
    // place by now.
    ++s->filled;
    sceKernelSignalSema(s->lockSema, 1);
    s->writeIndex = (s->writeIndex + 1) % s->slots;
}

int soundbuf_getCapacity(t_soundBuffer* s) { return s->slots - s->filled; }

int soundbuf_getCurrentCount(t_soundBuffer* s) { return s->filled; }

// Sets the start bit too, because a movie that ends before playback was started would otherwise
// leave the thread waiting for it. Call it after the last unit is published.
void soundbuf_setDemuxEnd(t_soundBuffer* s) { sceKernelSetEventFlag(s->statusFlag, SOUND_START | SOUND_DEMUX_END); }

void soundbuf_setStartFlag(t_soundBuffer* s) { sceKernelSetEventFlag(s->statusFlag, SOUND_START); }

void soundbuf_output(t_soundBuffer* s)
{
    char* out = output_buf[outputIndex];
    std::memcpy(out, s->units[s->readIndex], size_t(s->unitSize));
    s->readIndex = (s->readIndex + 1) % s->slots;
    // Read anew for each unit, so a volume change is heard from the next unit on: 0.5 gives 16384
    // and 1 gives 32768.
    int volume = static_cast<int>(vantor::videoVolume.load() * 32768);
    sceWaveAudioWriteBlocking(kChannel, volume, volume, out);
    outputIndex ^= 1;
}

int soundbuf_func(SceSize, void* argp)
{
    // The thread's argument block contains a pointer to the sync record, hence the double
    // indirection.
    t_avSyncControl* avsync = *static_cast<t_avSyncControl**>(argp);
    t_soundBuffer* s = avsync->sound;
    sceKernelWaitEventFlag(s->statusFlag, SOUND_START, SCE_KERNEL_EW_OR, nullptr, nullptr);
    for (;;) {
        SceKernelEventFlagInfo info;
        info.size = sizeof info;
        // The flags are read before the count. In the other order, a last unit published between
        // the two reads could be missed and the thread would end without playing it.
        sceKernelReferEventFlagStatus(s->statusFlag, &info);
        bool ended = (info.currentPattern & (SOUND_START | SOUND_DEMUX_END)) == (SOUND_START | SOUND_DEMUX_END);
        if (ended && s->filled == 0) {
            break;
        }
        // The decoder is behind: wait 1000 microseconds and look again, rather than play a slot
        // that has not been filled.
        if (s->filled == 0) {
            ++soundframeDelay;
            sceKernelDelayThread(1000);
            continue;
        }
        soundbuf_output(s);
        // The count drops only after the output call, so the decoder cannot reuse the slot while
        // it is being copied.
        sceKernelWaitSema(s->lockSema, 1, nullptr);
        --s->filled;
        sceKernelSignalSema(s->lockSema, 1);
        ++soundframeCount;
        sceKernelCheckThreadStack();
    }
    // The last write can return with samples still to be played, so the thread stays until the
    // channel has run dry.
    while (sceWaveAudioGetRestSample(kChannel) > 0) {
        sceKernelDelayThread(1000);
    }
    TN_LOG(1, "sound count = %d\n", soundframeCount);
    TN_LOG(1, "sound delay = %d\n", soundframeDelay);
    sceKernelExitThread(0);
    return 0;
}

}  // namespace pspvideo
