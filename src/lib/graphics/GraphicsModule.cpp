// The graphics share of the module "vantor". Its frame and camera functions
// live with the module's own frame functions; the drawables are types.
#include "lib/graphics/GraphicsModule.h"

#include "lib/graphics/FontCache.h"

namespace vantor {

int particlesInstancesCount = 0;

namespace {

PyObject* vantor_unloadFont(PyObject*, PyObject* arg)
{
    if (!PyUnicode_Check(arg)) {
        PyErr_SetString(PyExc_TypeError, "Expected a string value for fontName");
        return nullptr;
    }
    const char* name = PyUnicode_AsUTF8(arg);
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
