// Projection effect: the picture shrinks, then pulses between two sizes.
#pragma once

#include "lib/graphics/RenderKitFX.h"

namespace vantor {

// Holds the two stages' state: process uses the steps while transitionLeft is positive, and the
// phases afterwards.
class PspRenderKitFXScale : public RenderKitFX {
public:
    PspRenderKitFXScale(float minX, float minY, float maxX, float maxY, float speedX, float speedY, float transition,
                        float fps);
    void unapply() override;
    void apply() override;
    void process(void* data) override;

    float getScaleX() const { return scaleX; }
    float getScaleY() const { return scaleY; }

private:
    float minX, minY, maxX, maxY;
    float speedX, speedY;
    // In degrees, advanced by speed times the time scale.
    float phaseX, phaseY;
    float oscX, oscY;
    float stepX, stepY;
    float scaleX, scaleY;
    // Counted in calls of process, not in seconds.
    float transitionLeft;
};

}  // namespace vantor
