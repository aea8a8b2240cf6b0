/*
 * Gives Python a cloneParticles function that checks its argument and hands the copying to
 * Particles::clone; the method table and constants hook are bundled in kParticlesPart.
 */
#include "lib/particles/ParticlesModule.h"

#include "lib/particles/Particles.h"

namespace vantor {

namespace {

PyObject* vantor_cloneParticles(PyObject*, PyObject* args)
{
    // Borrowed reference from "O", so no return path releases it.
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O", &object)) {
        return nullptr;
    }
    if (!Particles_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "Expected a vantor.Particles object");
        return nullptr;
    }
    Particles* source = reinterpret_cast<Particles*>(object);
    // The type check says nothing about these pointers, so clone() is reached only when both are
    // set.
    if (source->tank == nullptr || source->graphicPositions == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "The Particles object was not initialised");
        return nullptr;
    }
    return source->clone();
}

PyMethodDef particlesFunctions[] = {
    {"cloneParticles", vantor_cloneParticles, METH_VARARGS, "A copy of a particle system."},
    {nullptr, nullptr, 0, nullptr},
};

// Adds nothing and leaves the module untouched.
int addConstants(PyObject*)
{
    return 0;
}

}  // namespace

const ModulePart kParticlesPart = {particlesFunctions, addConstants};

}  // namespace vantor
