/*
 * Mirrors the picture by changing signs in each projection matrix that passes the hook. Calls to
 * apply and unapply must pair up: a second apply would save the no-culling mode over the real one.
 */
#include "psp/graphics/PspRenderKitFXMirror.h"

#include <cstdint>

#include "psp/graphics/fxshared_internal.h"
#include "rk/rkrenderstate.h"
#include "sce_types.h"

namespace vantor {

PspRenderKitFXMirror::PspRenderKitFXMirror(bool horizontal, bool vertical)
    : RenderKitFX(30.0f), scaleX(horizontal ? -1.0f : 1.0f), scaleY(vertical ? -1.0f : 1.0f),
      savedCullMode(rkCULLMODECULLNONE) {}

// One mirrored axis reverses every triangle's winding: no culling meanwhile.
void PspRenderKitFXMirror::apply() {
    // The scales are 1 or -1, so they differ when exactly one axis is mirrored. Mirroring both is
    // a half turn, which keeps the winding.
    if (scaleX != scaleY) {
        RkInt32 mode = rkCULLMODECULLNONE;
        RkRenderStateGet(rkRENDERSTATECULLMODE, &mode);
        savedCullMode = mode;
        RkRenderStateSet(rkRENDERSTATECULLMODE, reinterpret_cast<void*>(std::intptr_t(rkCULLMODECULLNONE)));
    }
    fx::manager()->setProjectionMatrixFx(this);
}

void PspRenderKitFXMirror::unapply() {
    if (scaleX != scaleY)
        RkRenderStateSet(rkRENDERSTATECULLMODE, reinterpret_cast<void*>(std::intptr_t(savedCullMode)));
    fx::manager()->setProjectionMatrixFx(nullptr);
}

void PspRenderKitFXMirror::process(void* data) {
    auto& m = *static_cast<ScePspFMatrix4*>(data);
    getTimeScale();
    m.x.x *= scaleX;
    m.y.y *= scaleY;
}

}  // namespace vantor
