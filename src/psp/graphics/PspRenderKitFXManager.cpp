#include "psp/graphics/PspRenderKitFXManager.h"

#include "psp/rk_override/callbacks_entries.h"

namespace vantor {

RenderKitFXManager* RenderKitFXManagerCreationPolicy::createInstance() { return new PspRenderKitFXManager(); }

void PspRenderKitFXManager::init() {
    RenderKitFXManager::init();
    setSwapBufferCallback(nullptr);
    setViewMatrixCallback(viewMatrixCallback);
    setProjectionMatrixCallback(projectionMatrixCallback);
    setDisplaySetFrameBufferCallback(displaySetFrameBufferCallback);
}

void PspRenderKitFXManager::shutdown() {
    RenderKitFXManager::shutdown();
    setSwapBufferCallback(nullptr);
    setViewMatrixCallback(nullptr);
    setProjectionMatrixCallback(nullptr);
    setDisplaySetFrameBufferCallback(nullptr);
}

void PspRenderKitFXManager::setSwapBufferFx(RenderKitFX* fx) {
    RenderKitFXManager::setSwapBufferFx(fx);
    setSwapBufferCallback(fx ? swapBufferCallback : nullptr);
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
