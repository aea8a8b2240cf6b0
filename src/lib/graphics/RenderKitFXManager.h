// The engine's effect manager: one effect slot per display hook. The slots
// do not own their effects.
#pragma once

#include "lib/graphics/RenderKitFX.h"
#include "psp/Singleton.h"

namespace vantor {

class RenderKitFXManager;

// Makes the platform's manager (defined beside it).
struct RenderKitFXManagerCreationPolicy {
    static RenderKitFXManager* createInstance();
};

class RenderKitFXManager : public tn::util::Singleton<RenderKitFXManager, RenderKitFXManagerCreationPolicy> {
public:
    RenderKitFXManager();
    ~RenderKitFXManager() override;

    virtual void init();
    virtual void shutdown();
    virtual void setViewMatrixFx(RenderKitFX* fx);
    virtual void setProjectionMatrixFx(RenderKitFX* fx);
    virtual void setSwapBufferFx(RenderKitFX* fx);
    virtual void setDisplaySetFrameBufferFx(RenderKitFX* fx);
    virtual RenderKitFX* getViewMatrixFx();
    virtual RenderKitFX* getProjectionMatrixFx();
    virtual RenderKitFX* getSwapBufferFx();
    virtual RenderKitFX* getDisplaySetFrameBufferFx();
    // No effect in the view or the projection slot: a camera update takes
    // the matrices the camera builds.
    bool matrixFxIdle();

private:
    RenderKitFX* viewMatrixFx;
    RenderKitFX* projectionMatrixFx;
    RenderKitFX* swapBufferFx;
    RenderKitFX* displaySetFrameBufferFx;
};

}  // namespace vantor
