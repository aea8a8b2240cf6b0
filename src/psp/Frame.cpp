#include "psp/Frame.h"

#include <atomic>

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

}  // namespace

float frame_time()
{
    return frame_time_check_overflow(frame_clock());
}

unsigned long frame_clock()
{
    return static_cast<unsigned long>(static_cast<uint32_t>(sceKernelLibcClock()));
}

float frame_time_check_overflow(unsigned long counter)
{
    static bool first = true;
    static unsigned long lastClock = 0;
    static float timeOffset = 0.0f;
    if (first) {
        first = false;
        lastClock = counter;
    }
    if (counter < lastClock) {
        timeOffset += 4294.967296f;
    }
    lastClock = counter;
    return static_cast<float>(counter) / 1000000.0f + timeOffset;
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

void frame_sleep(float seconds)
{
    float end = frame_time() + seconds;
    while (frame_time() < end) {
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
