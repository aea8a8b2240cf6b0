/*
 * Stores one effect pointer for each of four display hooks and hands it back to whoever runs that
 * hook. The slots start empty, and setting null empties one again. Changing either matrix slot
 * also advances the change count.
 */
#include "lib/graphics/RenderKitFXManager.h"

#include "rk/rkframe.h"

namespace vantor {

RenderKitFXManager::RenderKitFXManager()
    : viewMatrixFx(nullptr), projectionMatrixFx(nullptr), swapBufferFx(nullptr), displaySetFrameBufferFx(nullptr) {}

RenderKitFXManager::~RenderKitFXManager() {}

void RenderKitFXManager::init() {}
void RenderKitFXManager::shutdown() {}
// A matrix slot is an input of what an update shows: its change is counted.
void RenderKitFXManager::setViewMatrixFx(RenderKitFX* fx)
{
    viewMatrixFx = fx;
    RkNextChange();
}
void RenderKitFXManager::setProjectionMatrixFx(RenderKitFX* fx)
{
    projectionMatrixFx = fx;
    RkNextChange();
}
// Only the pointer changes here: unlike the matrix slots, this slot and the next do not count as
// input to a camera update.
void RenderKitFXManager::setSwapBufferFx(RenderKitFX* fx) { swapBufferFx = fx; }
void RenderKitFXManager::setDisplaySetFrameBufferFx(RenderKitFX* fx) { displaySetFrameBufferFx = fx; }
RenderKitFX* RenderKitFXManager::getViewMatrixFx() { return viewMatrixFx; }
RenderKitFX* RenderKitFXManager::getProjectionMatrixFx() { return projectionMatrixFx; }
RenderKitFX* RenderKitFXManager::getSwapBufferFx() { return swapBufferFx; }
RenderKitFX* RenderKitFXManager::getDisplaySetFrameBufferFx() { return displaySetFrameBufferFx; }
bool RenderKitFXManager::matrixFxIdle() { return viewMatrixFx == nullptr && projectionMatrixFx == nullptr; }

}  // namespace vantor
