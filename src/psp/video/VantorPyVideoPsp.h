#pragma once

#include <atomic>

#include "lib/video/Video.h"
#include "psp/video/pspvideo.h"

namespace vantor {

// The movie sound volume, 0..1; read by the movie sound thread.
extern std::atomic<float> videoVolume;

void pspPlayFullscreenVideo(const char* path, bool loop);
void pspSetVideoVolume(float volume);
float pspGetVideoVolume();
void doPlayVideo(const char* path, bool loop);
void videoCancelCallback(void* argument);

// A movie's memory, from the locked volatile memory area.
void* mallocForVideo(unsigned int size);
void* memalignForVideo(int alignment, unsigned int size);
void freeForVideo(void* pointer);

}  // namespace vantor

namespace pspvideo {

extern std::atomic<bool> g_cancelVideoFlag;
extern int audioFlag;
extern int playInfo;
extern SceUID soundThread;

int readHeader(SceMpeg* mpeg, StrFile* file, int* streamSize, int* streamOffset);
int playMovie(SceMpeg* mpeg, SceMpegRingbuffer* ring, t_mpegStreamData* streamData, t_avSyncControl* avsync,
              int streamSize);
int ringbufferCallBack(void* data, int packets, void* file);

}  // namespace pspvideo
