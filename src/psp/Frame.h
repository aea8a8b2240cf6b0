#pragma once

namespace vantor {

// The frame clock: real and game-time durations in float seconds.
float frame_time();
unsigned long frame_clock();
float frame_time_check_overflow(unsigned long counter);
void frame_incrementFrame();
int frame_getFrame();
void frame_resetFrameCount();
float frame_getLastFrameDuration();
float frame_getLastFrameRealDuration();
float frame_getLastFrameTime();
float frame_getFrameMultiplier();
void frame_setFrameMultiplier(float multiplier);
float frame_getFakeFrameDuration();
void frame_setFakeFrameDuration(float duration);
// Waits until frame_time() reaches its value at the call plus `seconds`,
// without spending the processor; NaN, 0, negative lengths and lengths that
// end past frame_lastTime() return at once.
void frame_sleep(float seconds);
// The last time the clock counts, in seconds from start-up (2^63 us).
float frame_lastTime();
void frame_fakeCurrentFrame();
void frame_toggleShowFps();

}  // namespace vantor
