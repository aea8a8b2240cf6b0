/*
 * Draws a reduced copy of the frame over the frame itself and moves it about, turning it back at
 * the edges. The constructor fixes the size, a random start and a random direction; apply
 * allocates the buffer that process samples into, and unapply frees it.
 */
#include "psp/graphics/PspRenderKitFXScaleBounce.h"

#include "psp/Utils.h"
#include "psp/graphics/fxshared_internal.h"
#include "rk/rkmath.h"

namespace vantor {

namespace {
constexpr std::uint32_t kFrameWidth = 480;
constexpr std::uint32_t kFrameHeight = 272;
}  // namespace

PspRenderKitFXScaleBounce::PspRenderKitFXScaleBounce(float scale, float speed, float fps)
    : RenderKitFX(fps), buffer(nullptr), speed(speed) {
    if (scale > 1.0f) scale = 1.0f;
    // Written as a negated test so that NaN becomes 0 as well.
    if (!(scale > 0.0f)) scale = 0.0f;
    copyWidth = std::uint32_t(scale * float(kFrameWidth));
    copyHeight = std::uint32_t(scale * float(kFrameHeight));
    // The copy keeps at least one position of room on each axis.
    if (copyWidth > kFrameWidth - 2) copyWidth = kFrameWidth - 2;
    if (copyHeight > kFrameHeight - 2) copyHeight = kFrameHeight - 2;
    // Scale 0.5 gives a width of 240 and a maxX of 239. The cap above keeps maxX at 1 or more, so
    // the modulo below never divides by zero.
    maxX = kFrameWidth - 1 - copyWidth;
    maxY = kFrameHeight - 1 - copyHeight;
    x = float(std::uint32_t(vantor::rand()) % maxX);
    y = float(std::uint32_t(vantor::rand()) % maxY);
    RkV2d direction;
    direction.x = float(vantor::rand() % 65536 - 32768);
    direction.y = float(vantor::rand() % 65536 - 32768);
    // Unit length first, so that speed alone sets how fast the copy travels.
    RkV2dNormalize(&direction, &direction);
    vx = direction.x * speed;
    vy = direction.y * speed;
}

PspRenderKitFXScaleBounce::~PspRenderKitFXScaleBounce() { delete[] buffer; }

void PspRenderKitFXScaleBounce::apply() {
    // A second apply without an unapply keeps the buffer it has.
    if (!buffer) buffer = new std::uint32_t[std::size_t(copyWidth) * copyHeight];
    fx::manager()->setSwapBufferFx(this);
}

void PspRenderKitFXScaleBounce::unapply() {
    // Out of the slot first: a swap in progress still reads the buffer.
    fx::manager()->setSwapBufferFx(nullptr);
    delete[] buffer;
    buffer = nullptr;
}

void PspRenderKitFXScaleBounce::process(void* data) {
    const auto& p = *static_cast<SwapBufferParams*>(data);
    const float ts = getTimeScale();
    if (buffer && copyWidth > 0 && copyHeight > 0) {
        // Nearest-pixel sampling: a 480 wide frame and a 240 wide copy give a step of 2, every
        // other pixel.
        const float stepX = float(p.width) / float(copyWidth), stepY = float(p.height) / float(copyHeight);
        float rowCursor = 0.0f;
        for (std::uint32_t j = 0; j < copyHeight; ++j, rowCursor += stepY) {
            const std::uint32_t* src = p.pixels + std::size_t(rowCursor) * p.stride;
            std::uint32_t* dst = buffer + std::size_t(j) * copyWidth;
            float columnCursor = 0.0f;
            for (std::uint32_t i = 0; i < copyWidth; ++i, columnCursor += stepX) dst[i] = src[std::size_t(columnCursor)];
        }
        // Drawing starts after the whole copy is sampled, since it overwrites pixels the sampling
        // reads.
        const std::uint32_t left = std::uint32_t(x), top = std::uint32_t(y);
        for (std::uint32_t j = 0; j < copyHeight && top + j < p.height; ++j) {
            const std::uint32_t n = left + copyWidth <= p.width ? copyWidth : (left < p.width ? p.width - left : 0);
            std::memcpy(p.pixels + std::size_t(top + j) * p.stride + left, buffer + std::size_t(j) * copyWidth, n * 4);
        }
    }
    x += vx * ts;
    y += vy * ts;
    // The velocity's sign is tested too, so a copy already heading back is not turned round again.
    if (vx > 0 && x > float(maxX)) {
        x = float(maxX);
        vx = -vx;
    } else if (vx < 0 && x < 0) {
        x = 0;
        vx = -vx;
    }
    if (vy > 0 && y > float(maxY)) {
        y = float(maxY);
        vy = -vy;
    } else if (vy < 0 && y < 0) {
        y = 0;
        vy = -vy;
    }
}

}  // namespace vantor
