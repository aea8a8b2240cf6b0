// The graphics share of the module "vantor". Its frame and camera functions
// live with the module's own frame functions; the drawables are types.
#include "lib/graphics/GraphicsModule.h"

#include "lib/graphics/FontCache.h"
#include "lib/python/Binding.h"

namespace vantor {

int particlesInstancesCount = 0;

namespace {

PyObject* vantor_unloadFont(PyObject*, PyObject* arg)
{
    const char* name = pathArgument(arg, "Expected a string value for fontName");
    if (name == nullptr) {
        return nullptr;
    }
    unloadRkFont(name);
    Py_RETURN_NONE;
}

PyObject* vantor_clearFontCache(PyObject*, PyObject*)
{
    clearRkFontCache();
    Py_RETURN_NONE;
}

PyMethodDef graphicsMethods[] = {
    {"unloadFont", vantor_unloadFont, METH_O, "Removes a font from the font cache."},
    {"clearFontCache", vantor_clearFontCache, METH_NOARGS, "Empties the font cache."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

const ModulePart kGraphicsPart = {graphicsMethods, nullptr};

}  // namespace vantor
