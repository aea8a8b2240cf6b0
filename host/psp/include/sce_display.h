/* Display, vertical blank and the graphics engine's memory. */
#ifndef VANTOR_HOST_PSP_SCE_DISPLAY_H
#define VANTOR_HOST_PSP_SCE_DISPLAY_H

#include "sce_types.h"

SCE_EXTERN_C_BEGIN

#define SCE_DISPLAY_PIXEL_RGB565    0
#define SCE_DISPLAY_PIXEL_RGBA5551  1
#define SCE_DISPLAY_PIXEL_RGBA4444  2
#define SCE_DISPLAY_PIXEL_RGBA8888  3

#define SCE_DISPLAY_UPDATETIMING_NEXTHSYNC  0  /* at once */
#define SCE_DISPLAY_UPDATETIMING_NEXTVSYNC  1  /* at the next vertical blank */

#define SCE_DISPLAY_ERROR_POINTER   ((int)0x80000103)
#define SCE_DISPLAY_ERROR_ARGUMENT  ((int)0x80000107)

/* Vertical blank: 59.94 Hz of system time. In game time (VANTOR_VBLANK=fast)
   a wait moves the clock on to the next blank as soon as every other
   console thread waits too. */
int sceDisplayWaitVblankStart(void);
int sceDisplayWaitVblankStartCB(void);
int sceDisplayWaitVblank(void);
int sceDisplayWaitVblankCB(void);
unsigned int sceDisplayGetVcount(void);
float sceDisplayGetFramePerSec(void);

/* Shows the 480 x 272 frame at topaddr (inside the graphics memory, 512
   pixels per row); NULL blanks the display. */
int sceDisplaySetFrameBuf(void* topaddr, int bufferwidth, int pixelformat, int sync);
int sceDisplayGetFrameBuf(void** topaddr, int* bufferwidth, int* pixelformat, int sync);

/* 2 MiB of graphics memory. */
void* sceGeEdramGetAddr(void);
unsigned int sceGeEdramGetSize(void);
/* Drawing is immediate: nothing to wait for; 0. */
int sceGeDrawSync(int mode);

SCE_EXTERN_C_END

#endif
