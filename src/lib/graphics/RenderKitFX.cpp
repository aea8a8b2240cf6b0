/*
 * Measures the time between calls in nominal frames, so effects can scale their steps by it.
 */
#include "lib/graphics/RenderKitFX.h"

#include "psp/Frame.h"

namespace vantor {

RenderKitFX::RenderKitFX(float fps) : fps(fps), frameDuration(1.0f / fps), lastTime(-1.0f) { resetTimeScale(); }

RenderKitFX::~RenderKitFX() { RenderKitFX::unapply(); }

void RenderKitFX::unapply() {}

float RenderKitFX::getTimeScale() {
    const float now = frame_time();
    // A gap of two frame durations gives 2.0; -1 marks no previous call.
    const float scale = lastTime == -1.0f ? 1.0f : (now - lastTime) / frameDuration;
    lastTime = now;
    return scale;
}

void RenderKitFX::resetTimeScale() { lastTime = -1.0f; }

}  // namespace vantor
