/*
 * Carries the time stamps of video units from decoding to display and decides when the next frame
 * is due. A stamp goes in when its unit is decoded and comes out, oldest first, when the decoder
 * delivers a picture. The comparison then takes the sound as the clock for the oldest waiting
 * frame.
 */
#include <cstdint>

#include "psp/PspTarnelLog.h"
#include "psp/video/VantorPyVideoPsp.h"
#include "psp/video/pspvideo.h"
#include "sce_display.h"

namespace pspvideo {

int videoIntervalSize = 3003;

int avsync_create(t_avSyncControl* a, t_displayBuffer* d, t_soundBuffer* s, int slots)
{
    a->display = d;
    a->sound = s;
    a->slots = slots;
    a->ptsQueue = static_cast<unsigned int*>(vantor::mallocForVideo(sizeof(unsigned int) * unsigned(slots)));
    if (a->ptsQueue == nullptr) {
        return -1;
    }
    float perSecond = sceDisplayGetFramePerSec();
    // Two display frames in ticks of 1/90000 second: at 59.94 frames a second, about 1501.5 +
    // 1501.5 = 3003.
    videoIntervalSize = static_cast<int>(90000.0f / perSecond + 90000.0f / perSecond);
    avsync_reset(a);
    return 0;
}

void avsync_reset(t_avSyncControl* a)
{
    a->writeIndex = 0;
    a->readIndex = 0;
    a->queued = 0;
    a->lastPts = 0;
}

void avsync_delete(t_avSyncControl* a)
{
    vantor::freeForVideo(a->ptsQueue);
    a->ptsQueue = nullptr;
}

void avsync_video_setPts(t_avSyncControl* a, unsigned int pts)
{
    // A unit without a stamp is placed one interval after the last: 6006 becomes 9009.
    if (pts == SCE_MPEG_NO_PTS) {
        pts = a->lastPts + unsigned(videoIntervalSize);
    }
    a->lastPts = pts;
    if (a->queued == a->slots) {
        TN_LOG_WARNING("video: stamp queue full, dropping the oldest stamp 0x%x", a->ptsQueue[a->readIndex]);
        a->readIndex = (a->readIndex + 1) % a->slots;
        --a->queued;
    }
    a->ptsQueue[a->writeIndex] = pts;
    a->writeIndex = (a->writeIndex + 1) % a->slots;
    ++a->queued;
}

void avsync_video_getPts(t_avSyncControl* a, unsigned int* pts)
{
    if (a->queued == 0) {
        *pts = a->lastPts;
        return;
    }
    *pts = a->ptsQueue[a->readIndex];
    a->readIndex = (a->readIndex + 1) % a->slots;
    --a->queued;
}

int avsync_Compare(t_avSyncControl* a)
{
    if (a->sound == nullptr || soundbuf_getCurrentCount(a->sound) < 1 || dispbuf_getCurrentCount(a->display) < 1) {
        return AVSYNC_SHOW;
    }
    unsigned int soundPts = 0;
    unsigned int videoPts = 0;
    soundbuf_getPts(a->sound, &soundPts);
    dispbuf_getPts(a->display, &videoPts);
    // Reading the unsigned difference as signed survives a stamp wrap: sound 0x10 against video
    // 0xfffffff0 gives 32. With an interval of 3003, sound over 6006 ticks behind holds the frame,
    // over 6006 ahead drops it.
    int64_t diff = static_cast<int32_t>(soundPts - videoPts);
    int64_t interval = videoIntervalSize;
    if (diff < -2 * interval) {
        return AVSYNC_HOLD;
    }
    if (diff > 2 * interval) {
        return AVSYNC_DROP;
    }
    return AVSYNC_SHOW;
}

}  // namespace pspvideo
