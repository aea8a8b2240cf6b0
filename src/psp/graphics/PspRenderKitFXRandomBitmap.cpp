/*
 * Stamps a randomly chosen picture on the frame at a random place, keeps it there for a set time,
 * then draws again. The constructor loads the container and then the pictures into a table shared
 * by all effects of this type. While no picture is available, process leaves the pixels untouched.
 */
#include "psp/graphics/PspRenderKitFXRandomBitmap.h"

#include "lib/cache/CacheFacade.h"
#include "lib/graphics/Image.h"
#include "psp/PspTarnelLog.h"
#include "psp/Utils.h"
#include "psp/graphics/fxshared_internal.h"
#include "rk/rkimage.h"

namespace vantor {

AvailableBitmap gs_availableBitmaps[1] = {{"data/korvale/common/graphics/disturb_randomBmp_looser.PNG", nullptr}};

const char* const PspRenderKitFXRandomBitmap::kContainer = "data/fatfiles/disturber_RandomBitmap.fat";

void AvailableBitmap::load() {
    // The image goes with its own deleter, so RkImageDestroy runs when the last holder lets go.
    image.reset(loadRkImage(path), RkImageDestroy);
    if (!image)
        TN_LOG_WARNING("CANNOT LOAD IMAGE '%s'", path);
    else
        TN_LOG(1, "IMAGE '%s' LOADED", path);
}

// The duration is in seconds at 30 frames each: 0.5 gives 15. Starting with remaining at 0 makes
// the first process call pick a picture.
PspRenderKitFXRandomBitmap::PspRenderKitFXRandomBitmap(float duration)
    : RenderKitFX(30.0f), showFrames(duration * 30.0f), remaining(0.0f), image(nullptr), x(0), y(0) {
    if (CacheFacade::getInstance()->loadFat(kContainer) != 0) {
        TN_LOG_WARNING("CANNOT LOAD FATFILE FOR PspRenderKitFXRandomBitmap EFFECT");
        return;
    }
    for (AvailableBitmap& entry : gs_availableBitmaps) entry.load();
}

// Lets go of the container only; the loaded pictures stay in the shared table.
PspRenderKitFXRandomBitmap::~PspRenderKitFXRandomBitmap() { CacheFacade::getInstance()->unload(kContainer); }

void PspRenderKitFXRandomBitmap::apply() { fx::manager()->setSwapBufferFx(this); }
void PspRenderKitFXRandomBitmap::unapply() { fx::manager()->setSwapBufferFx(nullptr); }

void PspRenderKitFXRandomBitmap::stamp(const SwapBufferParams& p, const RkImage* image, std::uint32_t x,
                                       std::uint32_t y) {
    const auto w = std::uint32_t(image->width), h = std::uint32_t(image->height);
    for (std::uint32_t j = 0; j < h && y + j < p.height; ++j) {
        std::uint32_t* out = p.pixels + std::size_t(y + j) * p.stride + x;
        // Clips at the right edge: x = 470 and w = 20 on a width of 480 leave 10 pixels, and an x
        // past the edge leaves none.
        const std::uint32_t n = x + w <= p.width ? w : (x < p.width ? p.width - x : 0);
        if (image->depth >= 24) {
            const auto* in = reinterpret_cast<const std::uint32_t*>(image->pixels + std::size_t(j) * (image->stride & ~3));
            // Alpha works as an on-off mask here: zero skips the pixel, and other values copy it
            // whole without blending.
            for (std::uint32_t i = 0; i < n; ++i)
                if (in[i] >> 24) out[i] = in[i];
        } else {
            const std::uint8_t* in = image->pixels + std::size_t(j) * image->stride;
            for (std::uint32_t i = 0; i < n; ++i) {
                // Below 24 bits, each byte is an index into the palette, whose alpha decides
                // whether the pixel is drawn.
                const RkRGBA& c = image->palette[in[i]];
                if (c.alpha) out[i] = std::uint32_t(c.red) | std::uint32_t(c.green) << 8 | std::uint32_t(c.blue) << 16;
            }
        }
    }
}

void PspRenderKitFXRandomBitmap::process(void* data) {
    const auto& p = *static_cast<SwapBufferParams*>(data);
    const float ts = getTimeScale();
    if (remaining <= 0.0f) {
        const int count = int(sizeof gs_availableBitmaps / sizeof gs_availableBitmaps[0]);
        // This holder keeps the picture alive even if another effect reloads the table entry.
        image = gs_availableBitmaps[vantor::rand() % count].image;
        // A picture as wide or as tall as the frame has no place to move: not shown.
        if (image && (std::uint32_t(image->width) >= p.width || std::uint32_t(image->height) >= p.height))
            image.reset();
        if (image) {
            // The size test above keeps the divisor at 1 or more. A picture 64 wide on a 480 frame
            // gets an x from 0 to 415, so it fits whole.
            x = std::uint32_t(vantor::rand()) % (p.width - std::uint32_t(image->width));
            y = std::uint32_t(vantor::rand()) % (p.height - std::uint32_t(image->height));
        }
        // Set even without a picture, so the next try also waits the full time.
        remaining = showFrames;
    }
    if (image) stamp(p, image.get(), x, y);
    remaining -= ts;
}

}  // namespace vantor
