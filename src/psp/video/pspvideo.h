/*
 * Declares the shared records and the steps that work on them. Compressed units go from the stream
 * into two rings, one for pictures and one for sound; the display step empties the first and a
 * thread of its own the second. The sync record ties both rings together, so most playing steps
 * need only a pointer to it.
 */
#pragma once

#include <atomic>

#include "sce_mpeg.h"
#include "sce_types.h"

// The pieces a movie is played with: decoding steps, the display ring, the
// A/V sync record, the sound ring with its thread, the movie file and its
// disc-read layer.
namespace pspvideo {

// Holds borrowed pointers only. The streams and access units they refer to must outlive the
// decoding calls, which refill the access units each time.
struct t_mpegStreamData {
    SceMpegStream* videoStream;
    SceMpegAu* videoAu;
    SceMpegStream* audioStream;
    SceMpegAu* audioAu;
};

// Between calls writeIndex equals (readIndex + filled) % slots: with 4 slots, readIndex 3 and 2
// frames filled, the next write goes to slot 1. Equal indexes can mean empty or full, so filled
// tells them apart.
struct t_displayBuffer {
    char** frames;
    unsigned int* framePts;
    int writeIndex;
    int readIndex;
    int filled;
    int slots;
    int mode;  // last sync decision: 1 show, 2 drop, 3 hold
};

// The decoder fills units and the sound thread drains them. A unit remains counted in filled until
// its output call has returned, so readIndex may already be one past the oldest counted unit.
struct t_soundBuffer {
    SceUID lockSema;
    SceUID statusFlag;
    char** units;
    unsigned int* unitPts;
    int writeIndex;               // the decoder's
    std::atomic<int> readIndex;   // the sound thread's
    std::atomic<int> filled;      // changed only under lockSema
    int slots;
    int unitSize;
    unsigned int lastPts;
};

// Refers to both rings without owning them; only ptsQueue is allocated and freed with this record.
// With a null sound ring the comparison always answers show.
struct t_avSyncControl {
    t_displayBuffer* display;
    t_soundBuffer* sound;
    unsigned int* ptsQueue;
    int writeIndex;
    int readIndex;
    int queued;
    int slots;
    // Base for the next unit that arrives without a stamp.
    unsigned int lastPts;
};

struct StrFile {
    int fd;
    char device[8];
};

// Bits of the sound ring's event flag. The sound thread ends only when both are set and the ring
// is empty.
enum { SOUND_START = 0x1, SOUND_DEMUX_END = 0x2 };
enum { AVSYNC_SHOW = 1, AVSYNC_DROP = 2, AVSYNC_HOLD = 3 };

extern int videoIntervalSize;
extern int soundIntervalSize;
extern void* dispbuf;
extern int soundframeCount;
// Counts the sound thread's waits on an empty ring, not lost units.
extern int soundframeDelay;

// Decoding: the decoder's result, or 1 when the ring has no free slot.
void decode_setStreamData(t_mpegStreamData* data, SceMpegStream* video, SceMpegAu* videoAu, SceMpegStream* audio,
                          SceMpegAu* audioAu);
// A nonzero firstUnit decodes without publishing the unit.
int decode_audioDecode(SceMpeg* mpeg, t_mpegStreamData* data, t_avSyncControl* avsync, int firstUnit);
int decode_videoDecode(SceMpeg* mpeg, t_mpegStreamData* data, t_avSyncControl* avsync);
int decode_videoDecodeEnd(SceMpeg* mpeg, t_avSyncControl* avsync);

int dispbuf_create(t_displayBuffer* d, int frameBytes, int slots);
void dispbuf_reset(t_displayBuffer* d);
void dispbuf_delete(t_displayBuffer* d);
// Returns the number of free slots; on 0 the output pointer is set to null.
int dispbuf_getDrawbuf(t_displayBuffer* d, char** out);
void dispbuf_setPts(t_displayBuffer* d, unsigned int pts);
void dispbuf_getPts(t_displayBuffer* d, unsigned int* pts);
void dispbuf_dataSet(t_displayBuffer* d);
int dispbuf_getCapacity(t_displayBuffer* d);
int dispbuf_getCurrentCount(t_displayBuffer* d);
void dispbuf_setMode(t_displayBuffer* d, int mode);
int dispbuf_getMode(t_displayBuffer* d);
void dispbuf_display(void* avSync);

int avsync_create(t_avSyncControl* a, t_displayBuffer* d, t_soundBuffer* s, int slots);
void avsync_reset(t_avSyncControl* a);
void avsync_delete(t_avSyncControl* a);
void avsync_video_setPts(t_avSyncControl* a, unsigned int pts);
void avsync_video_getPts(t_avSyncControl* a, unsigned int* pts);
int avsync_Compare(t_avSyncControl* a);

int soundbuf_create(t_soundBuffer* s, int unitSize, int slots);
void soundbuf_reset(t_soundBuffer* s);
void soundbuf_delete(t_soundBuffer* s);
int soundbuf_getDrawbuf(t_soundBuffer* s, char** out);
// Must come before soundbuf_setBuf, which moves on to the next slot.
void soundbuf_setPts(t_soundBuffer* s, unsigned int pts);
void soundbuf_getPts(t_soundBuffer* s, unsigned int* pts);
void soundbuf_setBuf(t_soundBuffer* s);
int soundbuf_getCapacity(t_soundBuffer* s);
int soundbuf_getCurrentCount(t_soundBuffer* s);
void soundbuf_setDemuxEnd(t_soundBuffer* s);
void soundbuf_setStartFlag(t_soundBuffer* s);
int soundbuf_func(SceSize args, void* argp);
void soundbuf_output(t_soundBuffer* s);

int strFileAssign(StrFile* file, const char* path);
int strFileOpen(StrFile* file, const char* path, int flags);
int strFileClose(StrFile* file);
int strFileUnassign(StrFile* file);
int strFileRead(StrFile* file, void* buffer, unsigned int size);
int strFileReadNoRetry(StrFile* file, void* buffer, unsigned int size);
SceOff strFileLseek(StrFile* file, SceOff offset, int whence);

int DvdUmdIoInit();
int DvdUmdIoTerm();
SceUID DvdUmdRetryOpen(const char* path, int flags, int mode);
int DvdUmdRetryRead(SceUID fd, void* buffer, unsigned int size);

}  // namespace pspvideo
