/*
 * Adds a wandering offset to the projection matrix. While steps remain, process moves the offset
 * by one step per call; when they run out it draws a random target and goTo works out the next
 * step towards it.
 */
#include "psp/graphics/PspRenderKitFXShake.h"

#include "psp/Utils.h"
#include "psp/graphics/fxshared_internal.h"
#include "sce_types.h"

namespace vantor {

PspRenderKitFXShake::PspRenderKitFXShake(float speed, float amplitude, float fps)
    : RenderKitFX(fps), speed(speed), amplitude(amplitude), offsetX(0), offsetY(0), stepsLeft(0), stepX(0),
      stepY(0) {}

void PspRenderKitFXShake::apply() { fx::manager()->setProjectionMatrixFx(this); }
void PspRenderKitFXShake::unapply() { fx::manager()->setProjectionMatrixFx(nullptr); }

void PspRenderKitFXShake::process(void* data) {
    auto& m = *static_cast<ScePspFMatrix4*>(data);
    getTimeScale();
    m.z.x += offsetX;
    m.z.y += offsetY;
    m.w.x -= offsetX;
    m.w.y -= offsetY;
    // The matrix was written above, so a step taken here shows at the next call.
    if (stepsLeft > 0) {
        offsetX += stepX;
        offsetY += stepY;
        stepsLeft -= 1.0f;
        return;
    }
    // The sine of any integer lies within -1 and 1, so the target stays within the amplitude.
    const float tx = float(std::sin(double(vantor::rand()))) * amplitude;
    const float ty = float(std::sin(double(vantor::rand()))) * amplitude;
    goTo(tx, ty, speed);
}

void PspRenderKitFXShake::goTo(float tx, float ty, float toSpeed) {
    const float dx = tx * 0.01f - offsetX, dy = ty * 0.01f - offsetY;
    const float d = std::sqrt(dx * dx + dy * dy);
    // Already at the target: leaving here avoids dividing by zero.
    if (d == 0) return;
    stepX = toSpeed * 0.01f * dx / d;
    stepY = toSpeed * 0.01f * dy / d;
    stepsLeft = toSpeed > 0 ? d / toSpeed : 0.0f;
}

}  // namespace vantor
