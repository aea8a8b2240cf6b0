/*
 * Moves one unit at a time from the MPEG stream through the decoder into the sound or display
 * ring. Each step first asks its ring for a free slot, then decodes straight into it, stamps it
 * and publishes it. Video stamps pass through the sync queue, because a decoded unit need not
 * yield a picture at once.
 */
#include "psp/PspTarnelLog.h"
#include "psp/video/pspvideo.h"

namespace pspvideo {

namespace {

constexpr int kFrameWidth = 512;

// Gives the oldest queued stamp to the frame just decoded and shows it to
// the display side.
void publishFrame(t_avSyncControl* avsync)
{
    // The stamp has to be written before dispbuf_dataSet, which moves the write index on to the
    // next slot.
    unsigned int pts = 0;
    avsync_video_getPts(avsync, &pts);
    dispbuf_setPts(avsync->display, pts);
    dispbuf_dataSet(avsync->display);
}

}  // namespace

void decode_setStreamData(t_mpegStreamData* data, SceMpegStream* video, SceMpegAu* videoAu, SceMpegStream* audio,
                          SceMpegAu* audioAu)
{
    data->videoStream = video;
    data->videoAu = videoAu;
    data->audioStream = audio;
    data->audioAu = audioAu;
}

int decode_audioDecode(SceMpeg* mpeg, t_mpegStreamData* data, t_avSyncControl* avsync, int firstUnit)
{
    char* unit = nullptr;
    // The slot is checked before a unit is fetched, so a full ring returns 1 with the stream
    // untouched and the call can be repeated.
    if (soundbuf_getDrawbuf(avsync->sound, &unit) == 0) {
        return 1;
    }
    int result = sceMpegGetAtracAu(mpeg, data->audioStream, data->audioAu, nullptr);
    if (result != 0) {
        return result;
    }
    result = sceMpegAtracDecode(mpeg, data->audioAu, unit, firstUnit);
    if (result < 0) {
        TN_LOG_ERROR("fatal error : sceMpegAtracDecode() 0x%x\n", static_cast<unsigned>(result));
        return result;
    }
    soundbuf_setPts(avsync->sound, data->audioAu->pts);
    // The first unit is decoded but not published. Its slot stays the write slot and the next unit
    // overwrites it, while its stamp still serves as the base for a following unit without one.
    if (!firstUnit) {
        soundbuf_setBuf(avsync->sound);
    }
    return result;
}

int decode_videoDecode(SceMpeg* mpeg, t_mpegStreamData* data, t_avSyncControl* avsync)
{
    char* frame = nullptr;
    if (dispbuf_getDrawbuf(avsync->display, &frame) == 0) {
        return 1;
    }
    int result = sceMpegGetAvcAu(mpeg, data->videoStream, data->videoAu, nullptr);
    if (result != 0) {
        return result;
    }
    dispbuf = frame;
    int pictures = 0;
    result = sceMpegAvcDecode(mpeg, data->videoAu, kFrameWidth, &dispbuf, &pictures);
    if (result < 0) {
        TN_LOG_ERROR("fatal error : sceMpegAvcDecode() 0x%x\n", static_cast<unsigned>(result));
        return result;
    }
    // Queued even when no picture came out. If the first unit gives none and the second gives one,
    // that picture takes the first unit's stamp.
    avsync_video_setPts(avsync, data->videoAu->pts);
    if (pictures > 0) {
        publishFrame(avsync);
    }
    return result;
}

// Flushes a picture the decoder still holds at the end of the stream. No new stamp is queued, so
// the frame takes the oldest one left, or the last one used if the queue is empty.
int decode_videoDecodeEnd(SceMpeg* mpeg, t_avSyncControl* avsync)
{
    char* frame = nullptr;
    if (dispbuf_getDrawbuf(avsync->display, &frame) == 0) {
        return 1;
    }
    dispbuf = frame;
    int pictures = 0;
    int result = sceMpegAvcDecodeStop(mpeg, kFrameWidth, &dispbuf, &pictures);
    if (result < 0) {
        TN_LOG_ERROR("fatal error : sceMpegGetAvcDecodeStop() 0x%x\n", static_cast<unsigned>(result));
    }
    if (pictures > 0) {
        publishFrame(avsync);
    }
    return result;
}

}  // namespace pspvideo
