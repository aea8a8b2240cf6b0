/* Wave output channels: eight channels of 16-bit samples at 44100 Hz. */
#ifndef VANTOR_HOST_PSP_SCE_WAVE_H
#define VANTOR_HOST_PSP_SCE_WAVE_H

#include "sce_types.h"

#define SCE_WAVE_CHANNELS 8
#define SCE_WAVE_FORMAT_STEREO 0x00
#define SCE_WAVE_FORMAT_MONO 0x10
#define SCE_WAVE_VOLUME_MAX 0xFFFF
#define SCE_WAVE_VOLUME_UNITY 0x8000
#define SCE_WAVE_SAMPLE_MIN 64
#define SCE_WAVE_SAMPLE_MAX 65472

#define SCE_WAVE_ERROR_NOT_INIT ((int)0x80260001)
#define SCE_WAVE_ERROR_ALREADY_INIT ((int)0x80260002)
#define SCE_WAVE_ERROR_INVALID_CHANNEL ((int)0x80260003)
#define SCE_WAVE_ERROR_INVALID_SIZE ((int)0x80260004)
#define SCE_WAVE_ERROR_INVALID_FORMAT ((int)0x80260005)
#define SCE_WAVE_ERROR_INVALID_VOLUME ((int)0x80260006)
#define SCE_WAVE_ERROR_INVALID_POINTER ((int)0x80260007)
#define SCE_WAVE_ERROR_EXITED ((int)0x80260008)

#ifdef __cplusplus
extern "C" {
#endif

int sceWaveInit(void);
int sceWaveExit(void);
int sceWaveAudioSetSample(int channel, int samples);
int sceWaveAudioSetFormat(int channel, int format);
int sceWaveAudioSetVolume(int channel, int left, int right);
/* Queues one block of the channel's sample count; blocks while a block is
   queued besides the one playing. Returns the sample count, or an error. */
int sceWaveAudioWriteBlocking(int channel, int left, int right, const void* buffer);
/* Frames still queued on the channel. */
int sceWaveAudioGetRestSample(int channel);

#ifdef __cplusplus
}
#endif

#endif
