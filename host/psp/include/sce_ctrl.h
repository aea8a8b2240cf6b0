/* Controller: buttons and analog stick, sampled once per vertical blank. */
#ifndef VANTOR_HOST_PSP_SCE_CTRL_H
#define VANTOR_HOST_PSP_SCE_CTRL_H

#include "sce_types.h"
#include "sce_errors.h"

SCE_EXTERN_C_BEGIN

/* button bits */
#define SCE_CTRL_SELECT    0x000001
#define SCE_CTRL_START     0x000008
#define SCE_CTRL_UP        0x000010
#define SCE_CTRL_RIGHT     0x000020
#define SCE_CTRL_DOWN      0x000040
#define SCE_CTRL_LEFT      0x000080
#define SCE_CTRL_L         0x000100
#define SCE_CTRL_R         0x000200
#define SCE_CTRL_TRIANGLE  0x001000
#define SCE_CTRL_CIRCLE    0x002000
#define SCE_CTRL_CROSS     0x004000
#define SCE_CTRL_SQUARE    0x008000
#define SCE_CTRL_HOLD      0x020000  /* hold switch: the stick reads as centred */
#define SCE_CTRL_WLAN_UP   0x040000  /* the engine's quit key */

/* sampling modes */
#define SCE_CTRL_MODE_DIGITAL  0     /* stick not sampled: it reads 128, 128 */
#define SCE_CTRL_MODE_ANALOG   1

#define SCE_CTRL_STICK_REST    128
#define SCE_CTRL_MAX_BUFFERS   64

/* One sample: time stamp in microseconds, button bits, stick x and y
   (0 left/up .. 255 right/down, 128 at rest). */
typedef struct SceCtrlData {
    SceUInt32 timeStamp;
    SceUInt32 buttons;
    SceUInt8 lx;
    SceUInt8 ly;
    SceUInt8 reserved[6];
} SceCtrlData;

/* Returns the previous mode, or SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT. */
int sceCtrlSetSamplingMode(int mode);
int sceCtrlGetSamplingMode(int* mode);
/* Fill `count` (1 to 64) records with the current state at once; return
   count, SCE_KERNEL_ERROR_ILLEGAL_ADDR for NULL or
   SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT for a bad count. Read first waits for
   the next vertical blank. */
int sceCtrlPeekBufferPositive(SceCtrlData* pad, int count);
int sceCtrlReadBufferPositive(SceCtrlData* pad, int count);

SCE_EXTERN_C_END

#endif
