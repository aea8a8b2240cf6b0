// Swap-buffer effect: rows shifted sideways along a travelling sine wave.
#pragma once

#include "lib/graphics/RenderKitFX.h"

namespace vantor {

class PspRenderKitFXWaveDiformation : public RenderKitFX {
public:
    PspRenderKitFXWaveDiformation(float speed, float amplitude, float fps);
    void unapply() override;
    void apply() override;
    void process(void* data) override;

    void setPhase(float degrees) { phase = degrees; }

private:
    float speed;
    float phase;
    float amplitude;
};

}  // namespace vantor
