// Swap-buffer effect: the frame scrolls cyclically, sways, or its rows jitter.
#pragma once

#include "lib/graphics/RenderKitFX.h"

namespace vantor {

class PspRenderKitFXCyclicScroll : public RenderKitFX {
public:
    enum EScrollingType {
        SCROLL_HORIZONTAL = 0,
        SCROLL_VERTICAL = 1,
        SCROLL_HORIZONTAL_SINE = 2,
        SCROLL_VERTICAL_SINE = 3,
        SCROLL_RANDOM_ROWS = 4,
    };

    PspRenderKitFXCyclicScroll(float speed, EScrollingType type, float fps);
    void unapply() override;
    void apply() override;
    void process(void* data) override;

    EScrollingType getType() const { return type; }
    float getOffset() const { return offset; }
    // Lasts only for the steady scrolls, which add to it; the sine types replace it after one
    // frame.
    void setOffset(float pixels) { offset = pixels; }

private:
    EScrollingType type;
    float offset;
    // Pixels per time-scale unit for steady scrolls, degrees for the sine types, and the width of
    // the jitter range for random rows.
    float speed;
    float phase;
};

}  // namespace vantor
