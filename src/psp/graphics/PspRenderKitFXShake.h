// Projection effect: the picture trembles in small random steps.
#pragma once

#include "lib/graphics/RenderKitFX.h"

namespace vantor {

class PspRenderKitFXShake : public RenderKitFX {
public:
    PspRenderKitFXShake(float speed, float amplitude, float fps);
    void unapply() override;
    void apply() override;
    void process(void* data) override;

    // Aims at (tx, ty) / 100 in steps of speed / 100.
    void goTo(float tx, float ty, float speed);

    float getOffsetX() const { return offsetX; }
    float getOffsetY() const { return offsetY; }

private:
    float speed;
    float amplitude;
    float offsetX;
    float offsetY;
    float stepsLeft;
    float stepX;
    float stepY;
};

}  // namespace vantor
