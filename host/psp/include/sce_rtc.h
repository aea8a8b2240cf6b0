/* Real-time clock. */
#ifndef VANTOR_HOST_PSP_SCE_RTC_H
#define VANTOR_HOST_PSP_SCE_RTC_H

#include "sce_types.h"
#include "sce_errors.h"

SCE_EXTERN_C_BEGIN

typedef struct SceRtcDateTime {
    SceUShort year;     /* e.g. 2026 */
    SceUShort month;    /* 1 to 12 */
    SceUShort day;      /* 1 to 31 */
    SceUShort hour;     /* 0 to 23 */
    SceUShort minute;   /* 0 to 59 */
    SceUShort second;   /* 0 to 59 */
    SceUInt32 microsecond;
} SceRtcDateTime;

/* The local date and time; 0, or SCE_KERNEL_ERROR_ILLEGAL_ADDR for NULL. */
int sceRtcGetCurrentClockLocalTime(SceRtcDateTime* time);

SCE_EXTERN_C_END

#endif
