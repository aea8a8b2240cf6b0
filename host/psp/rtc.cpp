// Real-time clock: the host's local time.
#include <sys/time.h>

#include <ctime>

#include "psp/psp_internal.h"
#include "sce_rtc.h"

extern "C" int sceRtcGetCurrentClockLocalTime(SceRtcDateTime* out) {
    if (int rc = psp::host::enter("sceRtcGetCurrentClockLocalTime")) return rc;
    if (!out) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    timeval now{};
    gettimeofday(&now, nullptr);
    time_t seconds = now.tv_sec;
    tm local{};
    localtime_r(&seconds, &local);
    out->year = SceUShort(local.tm_year + 1900);
    out->month = SceUShort(local.tm_mon + 1);
    out->day = SceUShort(local.tm_mday);
    out->hour = SceUShort(local.tm_hour);
    out->minute = SceUShort(local.tm_min);
    out->second = SceUShort(local.tm_sec > 59 ? 59 : local.tm_sec);
    out->microsecond = SceUInt32(now.tv_usec);
    return 0;
}
