/*
 * Lets scripts switch a preset screen effect on and off. __init__ finds the preset by name and
 * stores the effect it creates; apply and unapply forward to that effect and do nothing while
 * there is none. The object owns its effect, so replacing it or freeing the object unapplies and
 * deletes it.
 */
#include <cstring>
#include <string>

#include "lib/graphics/GraphicDisturber.h"
#include "lib/python/Binding.h"
#include "psp/PspTarnelLog.h"

namespace vantor {

namespace {

PyObject* graphicdisturber_new(PyTypeObject* type, PyObject*, PyObject*) {
    auto* self = reinterpret_cast<GraphicDisturber*>(type->tp_alloc(type, 0));
    if (self) self->fx = nullptr;
    return reinterpret_cast<PyObject*>(self);
}

// Takes the effect out of its slot and frees it.
void dropEffect(GraphicDisturber* self) {
    // Also reached for objects whose __init__ never succeeded, hence the null test.
    if (!self->fx) return;
    RenderKitFX* fx = self->fx;
    // The slot is emptied first so that self does not point at an effect being torn down. unapply
    // then runs whether or not apply did, so a preset's effect must accept that.
    self->fx = nullptr;
    fx->unapply();
    delete fx;
}

int graphicdisturber_init(PyObject* object, PyObject* args, PyObject* kwargs) {
    auto* self = reinterpret_cast<GraphicDisturber*>(object);
    static const char* keywords[] = {"fxName", nullptr};
    const char* name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|s", const_cast<char**>(keywords), &name)) {
        // Replaces the parser's own exception, so a wrong argument type also surfaces as
        // ValueError.
        PyErr_SetString(PyExc_ValueError, "error parsing arguments");
        return -1;
    }
    const GraphicDisturberPreset* preset = nullptr;
    // A missing name skips the loop and ends in the same ValueError as an unknown one; otherwise
    // the first exact match wins.
    for (int i = 0; name && i < graphicDisturberPresetCount && !preset; ++i)
        if (std::strcmp(name, graphicDisturberPresets[i].name) == 0) preset = &graphicDisturberPresets[i];
    if (!preset) {
        std::string names;
        for (int i = 0; i < graphicDisturberPresetCount; ++i)
            names += std::string(i ? ", " : "") + graphicDisturberPresets[i].name;
        if (name)
            TN_LOG_AS_("GraphicDisturber", 0, "TARNEL ERROR: ", "no effect named '%s' (the names, case-sensitive: %s)",
                       name, names.c_str());
        else
            TN_LOG_AS_("GraphicDisturber", 0, "TARNEL ERROR: ", "no fxName given (the names: %s)", names.c_str());
        PyErr_SetString(PyExc_ValueError, "Invalid argument for fxName");
        return -1;
    }
    // A second __init__ replaces the effect: the earlier one leaves its slot first.
    dropEffect(self);
    // A bad name returned earlier and kept the old effect; if creation fails here, the old one is
    // already gone and fx stays null.
    self->fx = preset->create();
    if (!self->fx) {
        TN_LOG_ERROR("NOT ENOUGH MEMORY TO CREATE GRAPHIC DISTURBER '%s'", name);
        PyErr_SetString(PyExc_MemoryError, "Not enough memory to create graphic disturber");
        return -1;
    }
    return 0;
}

void graphicdisturber_dealloc(PyObject* object) {
    // An applied effect ends with its object, so a script must keep a reference for as long as the
    // effect should show.
    dropEffect(reinterpret_cast<GraphicDisturber*>(object));
    Py_TYPE(object)->tp_free(object);
}

PyObject* graphicdisturber_apply(PyObject* object, PyObject*) {
    auto* self = reinterpret_cast<GraphicDisturber*>(object);
    if (self->fx) self->fx->apply();
    Py_RETURN_NONE;
}

PyObject* graphicdisturber_unapply(PyObject* object, PyObject*) {
    auto* self = reinterpret_cast<GraphicDisturber*>(object);
    if (self->fx) self->fx->unapply();
    Py_RETURN_NONE;
}

PyMethodDef graphicdisturberMethods[] = {
    {"apply", graphicdisturber_apply, METH_NOARGS, "Apply the RenderKitFX"},
    {"unapply", graphicdisturber_unapply, METH_NOARGS, "Unapply the RenderKitFX"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject vantor_graphicdisturber_type = [] {
    PyTypeObject type = makeTypeObject("vantor.GraphicDisturber", sizeof(GraphicDisturber), "GraphicDisturber object",
                                       Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    type.tp_new = graphicdisturber_new;
    type.tp_init = graphicdisturber_init;
    type.tp_dealloc = graphicdisturber_dealloc;
    type.tp_methods = graphicdisturberMethods;
    return type;
}();

}  // namespace vantor
