// Swap-buffer effect: a picture stamped at a random place, moving on every
// `duration` seconds.
#pragma once

#include <cstdint>
#include <memory>

#include "lib/graphics/RenderKitFX.h"

struct RkImage;

namespace vantor {

// A picture the effect can stamp. Each new effect decodes it again and
// replaces `image`; an effect keeps the picture it chose alive.
struct AvailableBitmap {
    const char* path;
    std::shared_ptr<RkImage> image;
    void load();
};
extern AvailableBitmap gs_availableBitmaps[1];

class PspRenderKitFXRandomBitmap : public RenderKitFX {
public:
    static const char* const kContainer;

    explicit PspRenderKitFXRandomBitmap(float duration);
    ~PspRenderKitFXRandomBitmap() override;
    void unapply() override;
    void apply() override;
    void process(void* data) override;

    // Copies the picture's opaque pixels into the frame at (x, y).
    static void stamp(const SwapBufferParams& frame, const RkImage* image, std::uint32_t x, std::uint32_t y);

    const RkImage* getImage() const { return image.get(); }
    std::uint32_t getX() const { return x; }
    std::uint32_t getY() const { return y; }

private:
    float showFrames;
    float remaining;
    std::shared_ptr<RkImage> image;
    std::uint32_t x;
    std::uint32_t y;
};

}  // namespace vantor
