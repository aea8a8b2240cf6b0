// Swap-buffer effect: coarse blocks whose size swells and ebbs. Every mosaic
// shares one phase.
#pragma once

#include "lib/graphics/RenderKitFX.h"

namespace vantor {

class PspRenderKitFXMosaic : public RenderKitFX {
public:
    PspRenderKitFXMosaic(float minBlock, float maxBlock, float speed, float fps);
    void unapply() override;
    void apply() override;
    void process(void* data) override;

    // The shared phase in degrees.
    static float getPhase();
    static void setPhase(float degrees);
    // Fills the frame with blocks of edge b sampled at their top-left pixel.
    static void pixelate(const SwapBufferParams& frame, float b);

private:
    float minBlock;
    float maxBlock;
    float speed;
};

}  // namespace vantor
