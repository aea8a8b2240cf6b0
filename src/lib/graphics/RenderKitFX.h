// A screen effect: once applied, called at one of the display hooks on every
// frame (or camera update) to change the frame copy or a matrix.
#pragma once

#include <cstdint>

namespace vantor {

// What a swap-buffer effect receives: the writable copy of the finished frame
// (32-bit pixels, red in the lowest byte).
struct SwapBufferParams {
    std::uint32_t* pixels;
    std::uint32_t stride;  // pixels from one row to the next
    std::uint32_t width;
    std::uint32_t height;
};

// What a display effect receives: the display buffer about to be shown.
struct DisplayBufferParams {
    void* vramBase;
    std::uint32_t displayOffset;
    std::uint32_t bufferWidth;
    std::uint32_t pixelFormat;
};

class RenderKitFX {
public:
    explicit RenderKitFX(float fps);
    // Runs the base unapply only: the owner unapplies before it deletes.
    virtual ~RenderKitFX();
    virtual void unapply();
    virtual void apply() = 0;
    virtual void process(void* data) = 0;

    // Nominal frames of real time since the previous call (1.0 the first time).
    float getTimeScale();
    void resetTimeScale();

protected:
    float fps;
    float frameDuration;
    float lastTime;
};

}  // namespace vantor
