// The effects scripts reach through vantor.GraphicDisturber, by name.
#include <new>

#include "lib/graphics/GraphicDisturber.h"
#include "psp/Utils.h"
#include "psp/graphics/PspRenderKitFXBlur.h"
#include "psp/graphics/PspRenderKitFXCyclicScroll.h"
#include "psp/graphics/PspRenderKitFXMirror.h"
#include "psp/graphics/PspRenderKitFXMosaic.h"
#include "psp/graphics/PspRenderKitFXNegative.h"
#include "psp/graphics/PspRenderKitFXRandomBitmap.h"
#include "psp/graphics/PspRenderKitFXRotation.h"
#include "psp/graphics/PspRenderKitFXScale.h"
#include "psp/graphics/PspRenderKitFXScaleBounce.h"
#include "psp/graphics/PspRenderKitFXShake.h"
#include "psp/graphics/PspRenderKitFXWaveDiformation.h"

namespace vantor {

namespace {

// The type is drawn anew on each call, so two effects made under this name can scroll differently.
// The two vertical types are not among the choices.
RenderKitFX* cyclicScroll() {
    static const PspRenderKitFXCyclicScroll::EScrollingType types[3] = {
        PspRenderKitFXCyclicScroll::SCROLL_HORIZONTAL, PspRenderKitFXCyclicScroll::SCROLL_HORIZONTAL_SINE,
        PspRenderKitFXCyclicScroll::SCROLL_RANDOM_ROWS};
    return new (std::nothrow) PspRenderKitFXCyclicScroll(1, types[vantor::rand() % 3], 30);
}

// Two separate draws, each using the low bit, choose the axes. With both false, both scales are 1
// and the projection matrix keeps its values.
RenderKitFX* mirror() {
    const bool horizontal = vantor::rand() & 1;
    const bool vertical = vantor::rand() & 1;
    return new (std::nothrow) PspRenderKitFXMirror(horizontal, vertical);
}

}  // namespace

// Each row pairs a name with a function that builds a new effect on every call and keeps no
// pointer to it, so the caller has to look after the object. The nothrow form of new gives null
// when memory runs out, so the result needs a check before use. The lambdas spell out RenderKitFX*
// as their return type to share one signature with cyclicScroll and mirror.
const GraphicDisturberPreset graphicDisturberPresets[] = {
    {"mosaic", []() -> RenderKitFX* { return new (std::nothrow) PspRenderKitFXMosaic(4, 10, 4, 30); }},
    {"scale",
     []() -> RenderKitFX* { return new (std::nothrow) PspRenderKitFXScale(0.3f, 0.3f, 0.6f, 0.6f, 1.5f, 3, 32, 30); }},
    {"rotation", []() -> RenderKitFX* { return new (std::nothrow) PspRenderKitFXRotation(90, 4, 30); }},
    {"shake", []() -> RenderKitFX* { return new (std::nothrow) PspRenderKitFXShake(2.5f, 20, 30); }},
    {"cyclicScroll", cyclicScroll},
    {"waveDiformation", []() -> RenderKitFX* { return new (std::nothrow) PspRenderKitFXWaveDiformation(2, 48, 30); }},
    {"blur", []() -> RenderKitFX* { return new (std::nothrow) PspRenderKitFXBlur(1, 50, 8, 30); }},
    {"scaleBounce", []() -> RenderKitFX* { return new (std::nothrow) PspRenderKitFXScaleBounce(0.5f, 2, 30); }},
    {"negative", []() -> RenderKitFX* { return new (std::nothrow) PspRenderKitFXNegative(); }},
    {"mirror", mirror},
    {"randomBitmap", []() -> RenderKitFX* { return new (std::nothrow) PspRenderKitFXRandomBitmap(0.5f); }},
};
// Computed from the array, so a new row is counted without a second edit.
const int graphicDisturberPresetCount = int(sizeof graphicDisturberPresets / sizeof graphicDisturberPresets[0]);

}  // namespace vantor
