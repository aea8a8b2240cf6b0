// vantor.GraphicDisturber: a preset screen effect switched on and off by scripts.
#pragma once

#include <Python.h>

#include "lib/graphics/RenderKitFX.h"

namespace vantor {

struct GraphicDisturber {
    PyObject_HEAD
    RenderKitFX* fx;  // owned; null until __init__ succeeds
};

extern PyTypeObject vantor_graphicdisturber_type;

// The presets scripts choose by name, in lookup order; `create` builds the
// configured effect (null when out of memory). Defined by the platform.
struct GraphicDisturberPreset {
    const char* name;
    RenderKitFX* (*create)();
};
extern const GraphicDisturberPreset graphicDisturberPresets[];
extern const int graphicDisturberPresetCount;

}  // namespace vantor
