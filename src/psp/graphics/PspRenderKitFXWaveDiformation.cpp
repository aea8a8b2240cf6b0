/*
 * Shifts each frame row cyclically by a sine of its row number plus a phase, which process
 * advances after the rows are done. The scratch row is shared by all instances, so two of them
 * must not process at once.
 */
#include "psp/graphics/PspRenderKitFXWaveDiformation.h"

#include "psp/graphics/fxshared_internal.h"

namespace vantor {

namespace {
std::uint32_t rowBuffer[fx::kRowPixels];
}  // namespace

PspRenderKitFXWaveDiformation::PspRenderKitFXWaveDiformation(float speed, float amplitude, float fps)
    : RenderKitFX(fps), speed(speed), phase(0.0f), amplitude(amplitude) {}

void PspRenderKitFXWaveDiformation::apply() { fx::manager()->setSwapBufferFx(this); }
void PspRenderKitFXWaveDiformation::unapply() { fx::manager()->setSwapBufferFx(nullptr); }

void PspRenderKitFXWaveDiformation::process(void* data) {
    const auto& p = *static_cast<SwapBufferParams*>(data);
    const float ts = getTimeScale();
    const std::uint32_t width = fx::rowWidth(p.width);
    for (std::uint32_t y = 0; y < p.height && width > 0; ++y) {
        // One degree per row: a full wave spans 360 rows.
        const float o = fx::sinDegrees(float(y) + phase) * amplitude;
        const int t = int(o);
        // An offset of -500.7 on a 480 wide row becomes a left shift of 20.
        const std::uint32_t k = std::uint32_t(t < 0 ? -t : t) % width;
        std::uint32_t* row = p.pixels + std::size_t(y) * p.stride;
        if (o > 0)
            fx::shiftRowRight(row, width, k, rowBuffer);
        else if (o < 0)
            fx::shiftRowLeft(row, width, k, rowBuffer);
    }
    phase += speed * ts;
}

}  // namespace vantor
