// Swap-buffer effect: a shrunken copy of the frame bouncing across it.
#pragma once

#include <cstdint>

#include "lib/graphics/RenderKitFX.h"

namespace vantor {

class PspRenderKitFXScaleBounce : public RenderKitFX {
public:
    PspRenderKitFXScaleBounce(float scale, float speed, float fps);
    ~PspRenderKitFXScaleBounce() override;
    void unapply() override;
    void apply() override;
    void process(void* data) override;

    std::uint32_t getCopyWidth() const { return copyWidth; }
    std::uint32_t getCopyHeight() const { return copyHeight; }
    float getX() const { return x; }
    float getY() const { return y; }
    // Sets position and velocity as given, without the clamping or the speed of the constructor.
    void place(float px, float py, float pvx, float pvy) { x = px, y = py, vx = pvx, vy = pvy; }

private:
    // Owned; null until apply and again after unapply.
    std::uint32_t* buffer;
    std::uint32_t copyWidth;
    std::uint32_t copyHeight;
    // Largest left edge of the copy; process turns it back beyond this.
    std::uint32_t maxX;
    std::uint32_t maxY;
    float speed;
    float x;
    float y;
    // Velocity in pixels, multiplied by the time scale at each call.
    float vx;
    float vy;
};

}  // namespace vantor
