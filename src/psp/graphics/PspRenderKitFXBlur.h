// Swap-buffer effect: a horizontal box blur whose width swells and ebbs.
#pragma once

#include "lib/graphics/RenderKitFX.h"

namespace vantor {

class PspRenderKitFXBlur : public RenderKitFX {
public:
    PspRenderKitFXBlur(float minWidth, float maxWidth, float speed, float fps);
    void unapply() override;
    void apply() override;
    void process(void* data) override;

    float getBlurWidth() const { return blurWidth; }

private:
    float blurWidth;
    float minWidth;
    float maxWidth;
    float speed;
    float phase;
};

}  // namespace vantor
