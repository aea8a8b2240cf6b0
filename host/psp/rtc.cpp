// Real-time clock: the host's local time at start-up, moved on by the
// system time (which is game time with VANTOR_VBLANK=fast).
#include <sys/time.h>

#include <cstdint>
#include <ctime>

#include "psp/psp_internal.h"
#include "sce_rtc.h"

namespace {

// Gives the host's local date and time by adding the system time to a fixed start date. That date
// is worked out once, at the first request: a host clock at 1000 s with the system time at 5 s
// gives 995 s. Later changes to the host's clock are therefore not followed.
std::uint64_t dateAtStartUs() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_usec) -
           psp::host::systemTimeUs();
}

}  // namespace

extern "C" int sceRtcGetCurrentClockLocalTime(SceRtcDateTime* out) {
    if (int rc = psp::host::enter("sceRtcGetCurrentClockLocalTime")) return rc;
    if (!out) return SCE_KERNEL_ERROR_ILLEGAL_ADDR;
    static const std::uint64_t start = dateAtStartUs();
    const std::uint64_t us = start + psp::host::systemTimeUs();
    timeval now{};
    now.tv_sec = static_cast<time_t>(us / 1000000u);
    now.tv_usec = static_cast<suseconds_t>(us % 1000000u);
    time_t seconds = now.tv_sec;
    tm local{};
    localtime_r(&seconds, &local);
    out->year = SceUShort(local.tm_year + 1900);
    out->month = SceUShort(local.tm_mon + 1);
    out->day = SceUShort(local.tm_mday);
    out->hour = SceUShort(local.tm_hour);
    out->minute = SceUShort(local.tm_min);
    // tm_sec can be 60 in a leap second; it is reported as 59.
    out->second = SceUShort(local.tm_sec > 59 ? 59 : local.tm_sec);
    out->microsecond = SceUInt32(now.tv_usec);
    return 0;
}
