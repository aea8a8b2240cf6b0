// Swap-buffer effect: every pixel of the frame copy inverted.
#pragma once

#include "lib/graphics/RenderKitFX.h"

namespace vantor {

class PspRenderKitFXNegative : public RenderKitFX {
public:
    PspRenderKitFXNegative();
    void unapply() override;
    void apply() override;
    void process(void* data) override;
};

}  // namespace vantor
