/* SAS software mixer: 32 voices of SAS ADPCM data, 44100 Hz stereo. */
#ifndef VANTOR_HOST_PSP_SCE_SAS_H
#define VANTOR_HOST_PSP_SCE_SAS_H

#include "sce_types.h"

#define SCE_SAS_VOICE_MAX 32
#define SCE_SAS_GRAIN_MAX 2048
#define SCE_SAS_PITCH_MIN 0x0001
#define SCE_SAS_PITCH_BASE 0x1000
#define SCE_SAS_PITCH_MAX 0x4000
#define SCE_SAS_VOLUME_MAX 0x1000
#define SCE_SAS_LOOP_DISABLE 0
#define SCE_SAS_LOOP_ENABLE 1

#define SCE_SAS_ERROR_NOT_INIT ((int)0x80420100)
#define SCE_SAS_ERROR_ALREADY_INIT ((int)0x80420101)
#define SCE_SAS_ERROR_INVALID_GRAIN ((int)0x80420001)
#define SCE_SAS_ERROR_INVALID_VOICE ((int)0x80420010)
#define SCE_SAS_ERROR_INVALID_ADDRESS ((int)0x80420011)
#define SCE_SAS_ERROR_INVALID_SIZE ((int)0x80420012)
#define SCE_SAS_ERROR_INVALID_LOOP ((int)0x80420013)
#define SCE_SAS_ERROR_INVALID_PITCH ((int)0x80420014)
#define SCE_SAS_ERROR_INVALID_VOLUME ((int)0x80420015)
#define SCE_SAS_ERROR_INVALID_ADSR ((int)0x80420016)
#define SCE_SAS_ERROR_INVALID_EFFECT ((int)0x80420017)
#define SCE_SAS_ERROR_ALIGNMENT ((int)0x80420018)
#define SCE_SAS_ERROR_VOICE_PAUSED ((int)0x80420019)

#ifdef __cplusplus
extern "C" {
#endif

/* grain: output frames per sceSasCore, a multiple of 64 from 64 to 2048. */
int sceSasInitWithGrain(int grain);
int sceSasExit(void);
int sceSasSetEffectType(int type);
int sceSasSetPitch(int voice, int pitch);
int sceSasSetSL(int voice, int level);
int sceSasSetADSRmode(int voice, int flag, int attack, int decay, int sustain, int release);
int sceSasSetADSR(int voice, int flag, int attack, int decay, int sustain, int release);
/* The data is read while the voice plays; it takes effect at the next key-on. */
int sceSasSetVoice(int voice, const void* adpcm, int size, int loop);
int sceSasSetVolume(int voice, int left, int right, int effectLeft, int effectRight);
int sceSasSetKeyOn(int voice);
int sceSasSetKeyOff(int voice);
/* Mixes one grain of every voice into out (grain x 2 samples, 64-byte aligned). */
int sceSasCore(void* out);
/* Bit n set: voice n is not sounding. */
unsigned int sceSasGetEndFlag(void);

#ifdef __cplusplus
}
#endif

#endif
