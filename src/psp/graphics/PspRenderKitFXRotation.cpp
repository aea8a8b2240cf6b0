/*
 * Rocks the view matrix about Z: apply puts the effect in the manager's view slot, and process
 * turns the matrix by an angle read from a sine phase.
 */
#include "psp/graphics/PspRenderKitFXRotation.h"

#include "psp/graphics/fxshared_internal.h"
#include "sce_vfpu.h"

namespace vantor {

PspRenderKitFXRotation::PspRenderKitFXRotation(float angleRange, float speed, float fps)
    : RenderKitFX(fps), minAngle(-angleRange / 2), maxAngle(angleRange / 2), speed(speed), phase(0.0f) {}

void PspRenderKitFXRotation::apply() { fx::manager()->setViewMatrixFx(this); }
void PspRenderKitFXRotation::unapply() { fx::manager()->setViewMatrixFx(nullptr); }

void PspRenderKitFXRotation::process(void* data) {
    auto& view = *static_cast<ScePspFMatrix4*>(data);
    const float ts = getTimeScale();
    // Phase 0 gives the middle of the range, so the picture starts level; with a range of 20,
    // phase 90 gives 10 degrees.
    const float a = minAngle + fx::oscillation(phase) * (maxAngle - minAngle);
    const float r = a * fx::kPi / 180.0f;
    phase += speed * ts;
    ScePspFMatrix4 result;
    sceVfpuMatrix4RotZ(&result, &view, r);
    view = result;
}

}  // namespace vantor
