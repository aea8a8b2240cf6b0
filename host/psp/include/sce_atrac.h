/* ATRAC3plus decoder fed with the bytes of a file through a stream buffer.
   Decodes to 16-bit stereo at 44100 Hz, at most 2048 samples a call. */
#ifndef VANTOR_HOST_PSP_SCE_ATRAC_H
#define VANTOR_HOST_PSP_SCE_ATRAC_H

#include "sce_types.h"

#define SCE_ATRAC_MAX_SAMPLES 2048
/* Not enough data buffered to decode: 0 samples, refill and call again. */
#define SCE_ATRAC_ERROR_ALL_DATA_DECODED ((int)0x80630024)
#define SCE_ATRAC_ERROR_NEED_DATA ((int)0x80630023)
#define SCE_ATRAC_ERROR_UNKNOWN_FORMAT ((int)0x80630006)
#define SCE_ATRAC_ERROR_BAD_ID ((int)0x80630005)
#define SCE_ATRAC_ERROR_NO_ID ((int)0x80630003)
#define SCE_ATRAC_ERROR_BAD_ARGUMENT ((int)0x80630004)
#define SCE_ATRAC_ERROR_ADD_DATA_TOO_BIG ((int)0x80630018)
#define SCE_ATRAC_ERROR_DECODE ((int)0x80630020)

#ifdef __cplusplus
extern "C" {
#endif

/* The first `size` bytes of the file, in `buffer`, which becomes the stream
   buffer later reads are written to. A decoder id >= 0, or an error. */
int sceAtracSetDataAndGetID(void* buffer, SceSize size);
int sceAtracSetLoopNum(int id, int loops);
/* Frames ahead in the stream buffer; -1 once the whole file is held. */
int sceAtracGetRemainFrame(int id, int* remainFrames);
int sceAtracDecodeData(int id, short* out, int* samples, int* end, int* remainFrames);
int sceAtracGetStreamDataInfo(int id, unsigned char** writePointer, SceSize* writableBytes, SceSize* readOffset);
int sceAtracAddStreamData(int id, SceSize bytes);
int sceAtracGetInternalErrorInfo(int id, int* error);
int sceAtracReleaseAtracID(int id);

#ifdef __cplusplus
}
#endif

#endif
