/*
 * Inverts the frame in place on each swap, covering the visible width and leaving the rest of the
 * stride alone.
 */
#include "psp/graphics/PspRenderKitFXNegative.h"

#include "psp/graphics/fxshared_internal.h"

namespace vantor {

PspRenderKitFXNegative::PspRenderKitFXNegative() : RenderKitFX(30.0f) {}

void PspRenderKitFXNegative::apply() { fx::manager()->setSwapBufferFx(this); }
void PspRenderKitFXNegative::unapply() { fx::manager()->setSwapBufferFx(nullptr); }

void PspRenderKitFXNegative::process(void* data) {
    const auto& p = *static_cast<SwapBufferParams*>(data);
    getTimeScale();
    for (std::uint32_t y = 0; y < p.height; ++y) {
        std::uint32_t* row = p.pixels + std::size_t(y) * p.stride;
        // All four bytes flip, the top one included; a second pass would restore the pixel.
        for (std::uint32_t x = 0; x < p.width; ++x) row[x] = ~row[x];
    }
}

}  // namespace vantor
