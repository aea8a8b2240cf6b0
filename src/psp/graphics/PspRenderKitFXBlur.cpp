/*
 * Blurs each row of the frame sideways in place, with a width that moves between minWidth and
 * maxWidth. The swap hook calls process, which blurs with the current width and only then works
 * out the width for the next frame. The row copy and the timing figures are file-level, shared by
 * all blur effects.
 */
#include "psp/graphics/PspRenderKitFXBlur.h"

#include "psp/Frame.h"
#include "psp/PspTarnelLog.h"
#include "psp/graphics/fxshared_internal.h"

namespace vantor {

namespace {

std::uint32_t lineBuffer[fx::kRowPixels];
float profileMin = 0.0f;
float profileMax = 0.0f;
float profileAvg = 0.0f;
int profileCountdown = 100;

// Each output pixel: the mean of the n pixels from x - n/2 on, clipped to
// the row, per colour byte, truncated; the top byte cleared.
void blurRow(std::uint32_t* row, std::uint32_t width, int n) {
    const int w = int(width), h = n / 2;
    // The sums still need the original values of pixels already overwritten to the left of x, so
    // they read from this copy. The width must not exceed kRowPixels.
    std::memcpy(lineBuffer, row, width * 4);
    std::uint32_t r = 0, g = 0, b = 0;
    int lo = -h, hi = n - 1 - h;
    for (int i = 0; i <= hi && i < w; ++i) {
        r += lineBuffer[i] & 0xFF;
        g += (lineBuffer[i] >> 8) & 0xFF;
        b += (lineBuffer[i] >> 16) & 0xFF;
    }
    for (int x = 0; x < w; ++x, ++lo, ++hi) {
        // Only pixels inside the row count. With w = 8 and n = 4, x = 0 averages 2 pixels, x = 3
        // averages 4 and x = 7 averages 3.
        const std::uint32_t count = std::uint32_t((hi < w - 1 ? hi : w - 1) - (lo > 0 ? lo : 0) + 1);
        row[x] = (r / count) | (g / count) << 8 | (b / count) << 16;
        // The sums slide instead of being rebuilt: pixel lo leaves and pixel hi + 1 enters, each
        // only if it lies in the row.
        if (lo >= 0) {
            r -= lineBuffer[lo] & 0xFF;
            g -= (lineBuffer[lo] >> 8) & 0xFF;
            b -= (lineBuffer[lo] >> 16) & 0xFF;
        }
        if (hi + 1 < w) {
            r += lineBuffer[hi + 1] & 0xFF;
            g += (lineBuffer[hi + 1] >> 8) & 0xFF;
            b += (lineBuffer[hi + 1] >> 16) & 0xFF;
        }
    }
}

}  // namespace

PspRenderKitFXBlur::PspRenderKitFXBlur(float minWidth, float maxWidth, float speed, float fps)
    : RenderKitFX(fps), blurWidth(minWidth), minWidth(minWidth), maxWidth(maxWidth), speed(speed), phase(0.0f) {}

void PspRenderKitFXBlur::apply() { fx::manager()->setSwapBufferFx(this); }
// Not to be called from process: the swap already holds the display mutex that setSwapBufferFx
// locks.
void PspRenderKitFXBlur::unapply() { fx::manager()->setSwapBufferFx(nullptr); }

void PspRenderKitFXBlur::process(void* data) {
    const auto& p = *static_cast<SwapBufferParams*>(data);
    const float start = frame_time();
    const float ts = getTimeScale();
    const int n = int(blurWidth);
    // A width of 0 would make the count in blurRow 0 at the first pixel and divide by it.
    if (n >= 1 && p.height > 0) {
        const std::uint32_t width = fx::rowWidth(p.width);
        for (std::uint32_t y = 0; y < p.height; ++y) blurRow(p.pixels + std::size_t(y) * p.stride, width, n);
    }
    const float s = fx::oscillation(phase);
    phase += speed * ts;
    blurWidth = minWidth + s * (maxWidth - minWidth);

    const float d = frame_time() - start;
    if (profileMin == 0.0f) {
        profileMin = profileMax = profileAvg = d;
    } else {
        if (d < profileMin) profileMin = d;
        if (d > profileMax) profileMax = d;
        // The newest sample weighs half: times of 2, 4 and 4 give 2, 3 and 3.5.
        profileAvg = (profileAvg + d) * 0.5f;
    }
    if (--profileCountdown == 0) {
        TN_LOG(1, "BLURFX: Min Time = %f seconds", double(profileMin));
        TN_LOG(1, "BLURFX: Max Time = %f seconds", double(profileMax));
        TN_LOG(1, "BLURFX: Avg Time = %f seconds", double(profileAvg));
    }
}

}  // namespace vantor
