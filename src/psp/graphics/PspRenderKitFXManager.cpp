#include "psp/graphics/PspRenderKitFXManager.h"

#include "psp/DisplayLock.h"
#include "psp/rk_override/callbacks_entries.h"
#include "sce_display.h"

namespace vantor {

RenderKitFXManager* RenderKitFXManagerCreationPolicy::createInstance() { return new PspRenderKitFXManager(); }

// The swap runs the swap and display hooks under the display lock, on the
// thread that flips: their hooks and slots change under it, so an effect
// taken out of its slot is no longer running when the call returns.

void PspRenderKitFXManager::init() {
    std::lock_guard<std::mutex> hold(displayMutex());
    RenderKitFXManager::init();
    setSwapBufferCallback(nullptr);
    setViewMatrixCallback(viewMatrixCallback);
    setProjectionMatrixCallback(projectionMatrixCallback);
    setDisplaySetFrameBufferCallback(displaySetFrameBufferCallback);
    tellMatrixHooksIdle();
}

void PspRenderKitFXManager::shutdown() {
    std::lock_guard<std::mutex> hold(displayMutex());
    RenderKitFXManager::shutdown();
    setSwapBufferCallback(nullptr);
    setViewMatrixCallback(nullptr);
    setProjectionMatrixCallback(nullptr);
    setDisplaySetFrameBufferCallback(nullptr);
}

// The matrix hooks do nothing while both slots are empty.
void PspRenderKitFXManager::tellMatrixHooksIdle() { setMatrixHooksIdle(matrixFxIdle()); }

void PspRenderKitFXManager::setViewMatrixFx(RenderKitFX* fx) {
    RenderKitFXManager::setViewMatrixFx(fx);
    tellMatrixHooksIdle();
}

void PspRenderKitFXManager::setProjectionMatrixFx(RenderKitFX* fx) {
    RenderKitFXManager::setProjectionMatrixFx(fx);
    tellMatrixHooksIdle();
}

void PspRenderKitFXManager::setSwapBufferFx(RenderKitFX* fx) {
    std::lock_guard<std::mutex> hold(displayMutex());
    RenderKitFXManager::setSwapBufferFx(fx);
    setSwapBufferCallback(fx ? swapBufferCallback : nullptr);
}

void PspRenderKitFXManager::setDisplaySetFrameBufferFx(RenderKitFX* fx) {
    std::lock_guard<std::mutex> hold(displayMutex());
    RenderKitFXManager::setDisplaySetFrameBufferFx(fx);
}

void swapBufferCallback(std::uint32_t* pixels, std::uint32_t stride, std::uint32_t width, std::uint32_t height) {
    static SwapBufferParams params;
    RenderKitFXManager* manager = RenderKitFXManager::getInstance();
    if (!manager->getSwapBufferFx()) return;
    params = {pixels, stride, width, height};
    manager->getSwapBufferFx()->process(&params);
}

void displaySetFrameBufferCallback(void* vramBase, std::uint32_t displayOffset, std::uint32_t bufferWidth,
                                   std::uint32_t pixelFormat) {
    static DisplayBufferParams params;
    RenderKitFXManager* manager = RenderKitFXManager::getInstance();
    if (!manager->getDisplaySetFrameBufferFx()) return;
    // The effect may read the buffer: asking for graphics memory writes out
    // what the show left for later.
    (void)sceGeEdramGetAddr();
    params = {vramBase, displayOffset, bufferWidth, pixelFormat};
    manager->getDisplaySetFrameBufferFx()->process(&params);
}

void viewMatrixCallback(ScePspFMatrix4& matrix) {
    RenderKitFXManager* manager = RenderKitFXManager::getInstance();
    if (RenderKitFX* fx = manager->getViewMatrixFx()) fx->process(&matrix);
}

void projectionMatrixCallback(ScePspFMatrix4& matrix) {
    RenderKitFXManager* manager = RenderKitFXManager::getInstance();
    if (RenderKitFX* fx = manager->getProjectionMatrixFx()) fx->process(&matrix);
}

}  // namespace vantor
