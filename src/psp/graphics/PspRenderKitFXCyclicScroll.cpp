/*
 * Shifts the rows or columns of the frame cyclically, by a steady, swaying or random amount. The
 * first switch in process draws with the present offset and the second prepares the offset for the
 * next frame; random rows instead draw a fresh offset per row while drawing. One file-level buffer
 * holds the row or column being moved.
 */
#include "psp/graphics/PspRenderKitFXCyclicScroll.h"

#include "psp/Utils.h"
#include "psp/graphics/fxshared_internal.h"

namespace vantor {

namespace {

std::uint32_t lineBuffer[fx::kRowPixels];

// Column x moved down (k > 0) or up (k < 0) cyclically by |k| rows.
void shiftColumn(const SwapBufferParams& p, std::uint32_t x, std::uint32_t height, int offset) {
    // The height must not be 0. With height 10 and offset 3, row 3 takes old row 0; with offset
    // -3, row 0 takes old row 3.
    const std::uint32_t k = std::uint32_t(offset < 0 ? -offset : offset) % height;
    for (std::uint32_t r = 0; r < height; ++r) lineBuffer[r] = p.pixels[std::size_t(r) * p.stride + x];
    for (std::uint32_t r = 0; r < height; ++r) {
        // Adding height before taking k away keeps the unsigned value from wrapping below zero.
        const std::uint32_t from = offset > 0 ? (r + height - k) % height : (r + k) % height;
        p.pixels[std::size_t(r) * p.stride + x] = lineBuffer[from];
    }
}

}  // namespace

PspRenderKitFXCyclicScroll::PspRenderKitFXCyclicScroll(float speed, EScrollingType type, float fps)
    : RenderKitFX(fps), type(type), offset(0.0f), speed(speed), phase(0.0f) {}

void PspRenderKitFXCyclicScroll::apply() { fx::manager()->setSwapBufferFx(this); }
void PspRenderKitFXCyclicScroll::unapply() { fx::manager()->setSwapBufferFx(nullptr); }

void PspRenderKitFXCyclicScroll::process(void* data) {
    const auto& p = *static_cast<SwapBufferParams*>(data);
    const float ts = getTimeScale();
    // The height goes through rowWidth as well, because shiftColumn puts a whole column into
    // lineBuffer.
    const std::uint32_t width = fx::rowWidth(p.width), height = fx::rowWidth(p.height);
    switch (type) {
    case SCROLL_HORIZONTAL:
    case SCROLL_HORIZONTAL_SINE:
        for (std::uint32_t y = 0; y < p.height; ++y)
            fx::shiftRow(p.pixels + std::size_t(y) * p.stride, width, int(offset), lineBuffer);
        break;
    case SCROLL_VERTICAL:
    case SCROLL_VERTICAL_SINE:
        if (height > 0 && int(offset) != 0)
            for (std::uint32_t x = 0; x < width; ++x) shiftColumn(p, x, height, int(offset));
        break;
    case SCROLL_RANDOM_ROWS: {
        // An empty jitter range (speed below 1) leaves the frame as drawn.
        const int m = int(speed);
        // Taking a remainder by 0 below would be a division by zero.
        if (m < 1) break;
        const int half = m / 2;
        for (std::uint32_t y = 0; y < p.height; ++y) {
            // Centres the draw on zero: with m = 5, remainders 0 to 4 become -2 to 2.
            offset = float(vantor::rand() % m - half);
            fx::shiftRow(p.pixels + std::size_t(y) * p.stride, width, int(offset), lineBuffer);
        }
        break;
    }
    }
    switch (type) {
    case SCROLL_HORIZONTAL:
    case SCROLL_VERTICAL:
        // The fraction is kept and cut off only when drawing, so a step of 0.4 gives shifts of 0,
        // 0, 0 and 1 pixel.
        offset += speed * ts;
        break;
    case SCROLL_HORIZONTAL_SINE:
    case SCROLL_VERTICAL_SINE: {
        const double extent = type == SCROLL_HORIZONTAL_SINE ? double(p.width) : double(p.height);
        // The phase is in degrees and the sway spans the whole frame: at 30 degrees a width of 480
        // gives 240 pixels.
        offset = float(std::sin(double(phase * fx::kPi / 180.0f)) * extent);
        phase += speed * ts;
        break;
    }
    default:
        break;
    }
}

}  // namespace vantor
