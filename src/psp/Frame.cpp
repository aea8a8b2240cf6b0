#include "psp/Frame.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

#include "psp/PspTarnelLog.h"
#include "sce_kernel.h"

namespace vantor {

namespace {

int frame_number = 0;
float frame_last_frame_time = 0.0f;
float frame_last_frame_duration = 0.0f;
float frame_last_frame_real_time = frame_time();
// Read by the callback thread.
std::atomic<float> frame_last_frame_real_duration{0.0f};
float frame_fps = 0.0f;
float frame_current_frame_count = 0.0f;
float frame_last_time_fps = 0.0f;
bool frame_toggle_show_fps = false;
bool frame_fake_current_frame = false;
// Written by the callback thread.
std::atomic<float> frame_fake_frame_duration{-1.0f};
float frame_multiplier = 1.0f;

// Seconds added for each wrap of the 32-bit microsecond counter.
constexpr float kWrapSeconds = 4294.967296f;
// A reading at most this far below the last one was taken before it.
constexpr std::uint32_t kEarlierReadingUs = 1000000;
constexpr std::int64_t kNoReading = -1;
// A wait at least this long may hide a wrap of the counter from the reading
// after it.
constexpr std::uint64_t kWrapHidingUs = std::uint64_t(1) << 31;

// The last reading, with the wraps counted before it above its 32 bits
// (kNoReading before the first). Every thread that reads the clock shares it.
std::atomic<std::int64_t> frame_last_clock{kNoReading};

// The reading `counter` made after `last`: past a wrap when it lies below
// it, except a little below, which is a reading taken just before `last`
// on another thread.
std::int64_t frame_widen_clock(std::int64_t last, std::uint32_t counter)
{
    if (last == kNoReading) {
        return counter;
    }
    const std::int64_t wraps = last >> 32;
    const std::uint32_t lastCounter = static_cast<std::uint32_t>(last);
    if (counter < lastCounter && lastCounter - counter > kEarlierReadingUs) {
        return ((wraps + 1) << 32) | counter;
    }
    return (wraps << 32) | counter;
}

float frame_seconds(std::int64_t wide)
{
    const auto counter = static_cast<std::uint32_t>(wide);
    return static_cast<float>(counter) / 1000000.0f + static_cast<float>(wide >> 32) * kWrapSeconds;
}

// Keeps `wide` as the last reading unless it lies before it.
bool frame_store_clock(std::int64_t& last, std::int64_t wide)
{
    if (last != kNoReading && wide <= last) {
        return true;
    }
    return frame_last_clock.compare_exchange_strong(last, wide);
}

// Waits `us` microseconds on the system's clock, in one wait. After a wait
// long enough to hide a wrap of the counter (or many), the last reading is
// moved on by the time waited, so that the next reading counts them.
void frame_delay(std::uint64_t us)
{
    const SceUInt64 before = sceKernelGetSystemTimeWide();
    const std::int64_t last = frame_last_clock.load();
    SceKernelSysClock delay{static_cast<SceUInt32>(us), static_cast<SceUInt32>(us >> 32)};
    sceKernelDelaySysClockThread(&delay);
    const SceUInt64 waited = sceKernelGetSystemTimeWide() - before;
    if (last == kNoReading || waited < kWrapHidingUs) {
        return;
    }
    std::int64_t seen = frame_last_clock.load();
    const std::int64_t moved = last + static_cast<std::int64_t>(waited);
    while (seen < moved && !frame_last_clock.compare_exchange_weak(seen, moved)) {
    }
}

}  // namespace

float frame_time()
{
    // The counter is read after the last reading is: a reading below it is
    // past a wrap. When another thread stored a reading meanwhile, this one
    // may be the older: read again.
    for (;;) {
        std::int64_t last = frame_last_clock.load();
        const std::int64_t wide = frame_widen_clock(last, static_cast<std::uint32_t>(frame_clock()));
        if (frame_store_clock(last, wide)) {
            return frame_seconds(wide);
        }
    }
}

unsigned long frame_clock()
{
    return static_cast<unsigned long>(static_cast<uint32_t>(sceKernelLibcClock()));
}

float frame_time_check_overflow(unsigned long counter)
{
    std::int64_t last = frame_last_clock.load();
    std::int64_t wide;
    do {
        wide = frame_widen_clock(last, static_cast<std::uint32_t>(counter));
    } while (!frame_store_clock(last, wide));
    return frame_seconds(wide);
}

void frame_incrementFrame()
{
    float now = frame_time();
    float fake = frame_fake_frame_duration.load(std::memory_order_relaxed);
    float duration;
    if (fake >= 0.0f) {
        duration = frame_multiplier * fake;
    } else if (frame_fake_current_frame) {
        duration = 0.0f;
    } else {
        duration = frame_multiplier * (now - frame_last_frame_real_time);
    }
    frame_last_frame_duration = duration;
    frame_last_frame_time += duration;

    frame_last_frame_real_duration.store(now - frame_last_frame_real_time, std::memory_order_relaxed);
    frame_last_frame_real_time = now;

    frame_number += 1;
    frame_fake_current_frame = false;

    if (frame_toggle_show_fps && frame_last_time_fps > 0.5f) {
        frame_fps = frame_current_frame_count / frame_last_time_fps;
        frame_current_frame_count = 0.0f;
        frame_last_time_fps = 0.0f;
        TN_LOG(1, "fps : '%f'", static_cast<double>(frame_fps));
    }
    frame_last_time_fps += duration;
    frame_current_frame_count += 1.0f;
}

int frame_getFrame()
{
    return frame_number;
}

void frame_resetFrameCount()
{
    frame_number = 0;
    float now = frame_time();
    frame_last_frame_real_time = now;
    frame_last_frame_time = now;
}

float frame_getLastFrameDuration()
{
    return frame_last_frame_duration;
}

float frame_getLastFrameRealDuration()
{
    return frame_last_frame_real_duration.load(std::memory_order_relaxed);
}

float frame_getLastFrameTime()
{
    return frame_last_frame_time;
}

float frame_getFrameMultiplier()
{
    return frame_multiplier;
}

void frame_setFrameMultiplier(float multiplier)
{
    frame_multiplier = multiplier;
}

float frame_getFakeFrameDuration()
{
    return frame_fake_frame_duration.load(std::memory_order_relaxed);
}

void frame_setFakeFrameDuration(float duration)
{
    frame_fake_frame_duration.store(duration, std::memory_order_relaxed);
}

float frame_lastTime()
{
    return frame_seconds(std::numeric_limits<std::int64_t>::max());
}

void frame_sleep(float seconds)
{
    const float end = frame_time() + seconds;
    if (!(end < frame_lastTime())) {
        return;  // NaN at once; a sleep past the clock's end is refused by the caller
    }
    // A wait on the clock, not a spin: each wait ends at or before the end
    // (in game time, the clock's time, as any kernel wait), then the clock is
    // read again.
    for (float now = frame_time(); now < end; now = frame_time()) {
        const double us = std::floor((static_cast<double>(end) - now) * 1e6);
        frame_delay(static_cast<std::uint64_t>(std::max(us, 1.0)));
    }
}

void frame_fakeCurrentFrame()
{
    frame_fake_current_frame = true;
}

void frame_toggleShowFps()
{
    frame_toggle_show_fps = !frame_toggle_show_fps;
}

}  // namespace vantor
