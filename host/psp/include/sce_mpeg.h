/* Movie decoder: PSMF files (a 2048-byte header, then an MPEG program
   stream in 2048-byte packets) fed through a ring of packets, demultiplexed
   into AVC pictures and sound units with 90 kHz time stamps. */
#ifndef VANTOR_HOST_PSP_SCE_MPEG_H
#define VANTOR_HOST_PSP_SCE_MPEG_H

#include "sce_types.h"

#define SCE_MPEG_PACKET_SIZE 2048
#define SCE_MPEG_HEADER_SIZE 2048
/* Stream types of sceMpegRegistStream. */
#define SCE_MPEG_STREAM_AVC 0
#define SCE_MPEG_STREAM_ATRAC 1
/* A sound unit: 2048 stereo 16-bit samples at 44100 Hz. */
#define SCE_MPEG_AUDIO_SAMPLES 2048
#define SCE_MPEG_AUDIO_UNIT_BYTES (SCE_MPEG_AUDIO_SAMPLES * 4)
/* A time stamp that is not there. */
#define SCE_MPEG_NO_PTS 0xFFFFFFFFu

#define SCE_MPEG_ERROR_NO_DATA ((int)0x80618001)
#define SCE_MPEG_ERROR_INVALID_VALUE ((int)0x806101FE)
#define SCE_MPEG_ERROR_BAD_HEADER ((int)0x80618006)
#define SCE_MPEG_ERROR_NOT_INIT ((int)0x80618009)
#define SCE_MPEG_ERROR_NO_MEMORY ((int)0x80618005)
#define SCE_MPEG_ERROR_DECODE ((int)0x80618007)
#define SCE_MPEG_ERROR_BUSY ((int)0x80618004)

#ifdef __cplusplus
extern "C" {
#endif

/* Reads `packets` packets of 2048 bytes to `data`; the packets read, 0 or
   a negative value. */
typedef int (*sceMpegRingbufferCB)(void* data, int packets, void* argument);

typedef struct SceMpegRingbuffer {
    int packets;         /* capacity */
    int readIndex;       /* oldest packet not yet demultiplexed */
    int writeIndex;      /* where the next packet is read to */
    int filled;          /* packets held */
    sceMpegRingbufferCB callback;
    void* argument;
    unsigned char* data; /* packets * 2048 bytes */
    void* mpeg;          /* the decoder reading the ring, once created */
} SceMpegRingbuffer;

/* The decoder's handle, stored by sceMpegCreate. */
typedef struct SceMpeg {
    void* impl;
} SceMpeg;

typedef struct SceMpegStream {
    int type;
    int channel;
} SceMpegStream;

/* An access unit: its stamps (low 32 bits of the 33-bit clock) and size. */
typedef struct SceMpegAu {
    SceUInt32 ptsHigh;
    SceUInt32 pts;
    SceUInt32 dtsHigh;
    SceUInt32 dts;
    void* esBuffer;
    SceUInt32 size;
} SceMpegAu;

int sceMpegInit(void);
int sceMpegFinish(void);
int sceMpegRingbufferQueryMemSize(int packets);
int sceMpegRingbufferConstruct(SceMpegRingbuffer* ring, int packets, void* data, int size,
                               sceMpegRingbufferCB callback, void* argument);
int sceMpegRingbufferDestruct(SceMpegRingbuffer* ring);
/* Free packets of the ring. */
int sceMpegRingbufferAvailableSize(SceMpegRingbuffer* ring);
/* Reads up to min(packets, available, free) packets through the callback;
   the packets put, or the callback's negative result. */
int sceMpegRingbufferPut(SceMpegRingbuffer* ring, int packets, int available);

int sceMpegQueryMemSize(int mode);
int sceMpegCreate(SceMpeg* mpeg, void* data, int size, SceMpegRingbuffer* ring, int frameWidth, int mode,
                  int ddrTop);
int sceMpegDelete(SceMpeg* mpeg);
/* From the 2048-byte header: magic "PSMF", offset and size big-endian at
   bytes 8 and 12, both multiples of 2048, the offset at least 2048. */
int sceMpegQueryStreamOffset(SceMpeg* mpeg, void* header, int* offset);
int sceMpegQueryStreamSize(void* header, int* size);

/* NULL on failure. */
SceMpegStream* sceMpegRegistStream(SceMpeg* mpeg, int type, int channel);
int sceMpegUnRegistStream(SceMpeg* mpeg, SceMpegStream* stream);
void* sceMpegMallocAvcEsBuf(SceMpeg* mpeg);
int sceMpegFreeAvcEsBuf(SceMpeg* mpeg, void* buffer);
int sceMpegInitAu(SceMpeg* mpeg, void* esBuffer, SceMpegAu* au);
int sceMpegQueryAtracEsSize(SceMpeg* mpeg, int* esSize, int* outSize);

/* The next unit of the stream; SCE_MPEG_ERROR_NO_DATA when the ring holds
   none yet (or the stream has ended). */
int sceMpegGetAvcAu(SceMpeg* mpeg, SceMpegStream* stream, SceMpegAu* au, int* attribute);
int sceMpegGetAtracAu(SceMpeg* mpeg, SceMpegStream* stream, SceMpegAu* au, void* attribute);
/* Decodes the unit; a finished picture goes to *(void**)buffer as 32-bit
   RGBA rows of frameWidth pixels (columns from 480 black), *pictures = 1. */
int sceMpegAvcDecode(SceMpeg* mpeg, SceMpegAu* au, int frameWidth, void* buffer, int* pictures);
/* Ends the decoding: a picture still held goes out as with
   sceMpegAvcDecode (*pictures = 1) and the result is 1, call again; 0 with
   *pictures = 0 once none is left. */
int sceMpegAvcDecodeStop(SceMpeg* mpeg, int frameWidth, void* buffer, int* pictures);
int sceMpegAvcDecodeFlush(SceMpeg* mpeg);
/* One sound unit (SCE_MPEG_AUDIO_UNIT_BYTES) to `output`. */
int sceMpegAtracDecode(SceMpeg* mpeg, SceMpegAu* au, void* output, int init);

#ifdef __cplusplus
}
#endif

#endif
