// The graphics share of the module "vantor". Its frame and camera functions
// live with the module's own frame functions; the drawables are types.
#include "graphics/GraphicsModule.h"

namespace vantor {

namespace {

PyMethodDef graphicsMethods[] = {
    {nullptr, nullptr, 0, nullptr},
};

int addGraphicsConstants(PyObject*)
{
    return 0;
}

}  // namespace

const ModulePart kGraphicsPart = {graphicsMethods, addGraphicsConstants};

}  // namespace vantor
