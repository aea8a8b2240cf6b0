// Projection effect: the picture mirrored left-right, top-bottom or both.
#pragma once

#include "lib/graphics/RenderKitFX.h"

namespace vantor {

class PspRenderKitFXMirror : public RenderKitFX {
public:
    PspRenderKitFXMirror(bool horizontal, bool vertical);
    void unapply() override;
    void apply() override;
    void process(void* data) override;

private:
    float scaleX;
    float scaleY;
    int savedCullMode;
};

}  // namespace vantor
