// View effect: the picture rocks to and fro about the viewing axis.
#pragma once

#include "lib/graphics/RenderKitFX.h"

namespace vantor {

class PspRenderKitFXRotation : public RenderKitFX {
public:
    PspRenderKitFXRotation(float angleRange, float speed, float fps);
    void unapply() override;
    void apply() override;
    void process(void* data) override;

private:
    float minAngle;
    float maxAngle;
    float speed;
    float phase;
};

}  // namespace vantor
