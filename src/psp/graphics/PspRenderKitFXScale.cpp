/*
 * Scales the X and Y diagonal terms of the projection matrix. The scale first moves from 1 to the
 * minimum in equal steps, then follows a sine between minimum and maximum on each axis.
 */
#include "psp/graphics/PspRenderKitFXScale.h"

#include "psp/graphics/fxshared_internal.h"
#include "sce_types.h"

namespace vantor {

// The phases start at -90 degrees, where oscillation() is 0, so the pulse begins at the minimum,
// just where the transition ends.
PspRenderKitFXScale::PspRenderKitFXScale(float minX, float minY, float maxX, float maxY, float speedX, float speedY,
                                         float transition, float fps)
    : RenderKitFX(fps), minX(minX), minY(minY), maxX(maxX), maxY(maxY), speedX(speedX), speedY(speedY),
      phaseX(-90.0f), phaseY(-90.0f), oscX(0.0f), oscY(0.0f), stepX(0.0f), stepY(0.0f), scaleX(1.0f), scaleY(1.0f),
      transitionLeft(transition) {
    if (transition > 0) {
        // With minX 0.5 and a transition of 10, each call adds -0.05.
        stepX = (minX - 1.0f) / transition;
        stepY = (minY - 1.0f) / transition;
    }
}

void PspRenderKitFXScale::apply() { fx::manager()->setProjectionMatrixFx(this); }
void PspRenderKitFXScale::unapply() { fx::manager()->setProjectionMatrixFx(nullptr); }

void PspRenderKitFXScale::process(void* data) {
    auto& m = *static_cast<ScePspFMatrix4*>(data);
    const float ts = getTimeScale();
    m.x.x *= scaleX;
    m.y.y *= scaleY;
    if (transitionLeft > 0) {
        // One step per call, whatever the time.
        scaleX += stepX;
        scaleY += stepY;
        transitionLeft -= 1.0f;
        // The phases stand still until the transition is over.
        return;
    }
    if (maxX != minX) {
        oscX = fx::oscillation(phaseX);
        phaseX += speedX * ts;
        scaleX = minX + oscX * (maxX - minX);
    }
    if (maxY != minY) {
        oscY = fx::oscillation(phaseY);
        phaseY += speedY * ts;
        scaleY = minY + oscY * (maxY - minY);
    }
}

}  // namespace vantor
