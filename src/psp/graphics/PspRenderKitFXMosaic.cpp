/*
 * Covers the frame with single-coloured blocks whose edge follows an oscillating phase. Each
 * process call reads the shared phase, moves it on, then draws, so several running mosaics would
 * advance it together.
 */
#include "psp/graphics/PspRenderKitFXMosaic.h"

#include "psp/graphics/fxshared_internal.h"

namespace vantor {

namespace {
float incMosaic = 0.0f;
}  // namespace

PspRenderKitFXMosaic::PspRenderKitFXMosaic(float minBlock, float maxBlock, float speed, float fps)
    : RenderKitFX(fps), minBlock(minBlock), maxBlock(maxBlock), speed(speed) {}

void PspRenderKitFXMosaic::apply() { fx::manager()->setSwapBufferFx(this); }
void PspRenderKitFXMosaic::unapply() { fx::manager()->setSwapBufferFx(nullptr); }

float PspRenderKitFXMosaic::getPhase() { return incMosaic; }
void PspRenderKitFXMosaic::setPhase(float degrees) { incMosaic = degrees; }

void PspRenderKitFXMosaic::pixelate(const SwapBufferParams& p, float b) {
    // A zero or negative edge would never move the loops forward; written this way, the test turns
    // away NaN too.
    if (!(b > 0.0f)) return;
    const float width = float(p.width), height = float(p.height);
    for (float fy = 0.0f; fy < height; fy += b) {
        const std::uint32_t y0 = std::uint32_t(fy);
        // The lost fraction is added back so that blocks meet without gaps: with b = 2.5 the first
        // covers rows 0 and 1, the second rows 2 to 4.
        std::uint32_t bh = std::uint32_t(b + (fy - float(y0)));
        if (y0 + bh > p.height) bh = p.height - y0;
        for (float fx = 0.0f; fx < width; fx += b) {
            const std::uint32_t x0 = std::uint32_t(fx);
            std::uint32_t bw = std::uint32_t(b + (fx - float(x0)));
            if (x0 + bw > p.width) bw = p.width - x0;
            // Read before the fill below overwrites it.
            const std::uint32_t colour = p.pixels[std::size_t(y0) * p.stride + x0];
            for (std::uint32_t y = y0; y < y0 + bh; ++y) {
                std::uint32_t* row = p.pixels + std::size_t(y) * p.stride;
                for (std::uint32_t x = x0; x < x0 + bw; ++x) row[x] = colour;
            }
        }
    }
}

void PspRenderKitFXMosaic::process(void* data) {
    const auto& p = *static_cast<SwapBufferParams*>(data);
    const float ts = getTimeScale();
    const float s = fx::oscillation(incMosaic);
    incMosaic += speed * ts;
    pixelate(p, minBlock + s * (maxBlock - minBlock));
}

}  // namespace vantor
