// The console's effect manager: connects the slots to the driver's hooks.
#pragma once

#include <cstdint>

#include "lib/graphics/RenderKitFXManager.h"
#include "sce_types.h"

namespace vantor {

class PspRenderKitFXManager : public RenderKitFXManager {
public:
    // Installs the view, projection and display hooks (no swap hook).
    void init() override;
    // Removes all four hooks.
    void shutdown() override;
    // Tell the driver whether the matrix hooks do nothing (both slots empty).
    void setViewMatrixFx(RenderKitFX* fx) override;
    void setProjectionMatrixFx(RenderKitFX* fx) override;
    // Installs the swap hook while a swap-buffer effect is set.
    void setSwapBufferFx(RenderKitFX* fx) override;
    void setDisplaySetFrameBufferFx(RenderKitFX* fx) override;

private:
    void tellMatrixHooksIdle();
};

// The hooks: each hands its arguments to the effect of its slot.
void swapBufferCallback(std::uint32_t* pixels, std::uint32_t stride, std::uint32_t width, std::uint32_t height);
void displaySetFrameBufferCallback(void* vramBase, std::uint32_t displayOffset, std::uint32_t bufferWidth,
                                   std::uint32_t pixelFormat);
void viewMatrixCallback(ScePspFMatrix4& matrix);
void projectionMatrixCallback(ScePspFMatrix4& matrix);

}  // namespace vantor
