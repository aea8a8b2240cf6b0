// The script type vantor.Particles: constructor, methods, attributes and
// class constants.
#include <Python.h>
#include <structmember.h>

#include <cmath>
#include <cstring>

#include "lib/graphics/GraphicsModule.h"
#include "lib/graphics/Point.h"
#include "lib/graphics/Vector3d.h"
#include "lib/graphics/floatattribute_internal.h"
#include "lib/python/Binding.h"
#include "lib/graphics/Image.h"
#include "lib/particles/Particles.h"

namespace vantor {

namespace {

// Plain reinterpretation with no type check: Python calls the slots, methods and getters below
// with an instance of this type or a subclass, so the cast holds there. Do not use it on an object
// that a script passed as an argument.
Particles* asParticles(PyObject* object)
{
    return reinterpret_cast<Particles*>(object);
}

// False with RuntimeError for a system whose construction failed or never
// ran: it has no tank, views or physics.
bool ready(Particles* self)
{
    // tp_alloc hands out zeroed memory, so these three pointers are null until particles_create
    // has filled them. Entry points that touch the tank, views or physics call this first and
    // return at once on false, leaving the exception as set here.
    if (self->tank != nullptr && self->physicProfile != nullptr && self->positions != nullptr) {
        return true;
    }
    PyErr_SetString(PyExc_RuntimeError, "The Particles object was not initialised");
    return false;
}

// A slot index given by a script: an int in 0 .. maxParticlesCount - 1.
bool slotIndex(Particles* self, PyObject* arg, int& index)
{
    // PyLong_AsLong returns -1 both for an error and for a real -1, so PyErr_Occurred tells them
    // apart. A real -1 falls through to the range check and becomes an IndexError; negative
    // indices do not count from the end.
    const long value = PyLong_AsLong(arg);
    if (value == -1 && PyErr_Occurred()) {
        return false;
    }
    // The bound is the capacity, not the live count: with maxParticlesCount 100 and 10 live
    // particles, 50 is accepted and 100 is refused. Callers can therefore reach slots that hold no
    // live particle.
    if (value < 0 || value >= self->maxParticlesCount) {
        PyErr_Format(PyExc_IndexError, "particle index %ld out of range (0..%d)", value, self->maxParticlesCount - 1);
        return false;
    }
    index = static_cast<int>(value);
    return true;
}

// Allocates straight from the type, so the Vector3d constructor does not run and no argument tuple
// is built. Returns a new reference holding a copy of the values, or null with the allocation
// error set.
PyObject* newVector3d(float x, float y, float z)
{
    PyObject* object = vantor_vector3d_type.tp_alloc(&vantor_vector3d_type, 0);
    if (object != nullptr) {
        Vector3d* v = reinterpret_cast<Vector3d*>(object);
        v->x = x;
        v->y = y;
        v->z = z;
    }
    return object;
}

// Moves the centre by (dx, dy, dz) and every position slot and initial
// position with it.
void shiftSystem(Particles* self, float dx, float dy, float dz)
{
    // The three steps belong together. Positions are absolute, so moving the centre alone would
    // change each particle's offset from it, and initial positions left behind would make
    // restoreParticles jump back to the old place.
    self->x += dx;
    self->y += dy;
    self->z += dz;
    if (self->lockParticles(rkPTANKDFLAGPOSITION, rkPTANKLOCKWRITE)) {
        // Runs over the whole capacity, so slots past the live count keep their offset from the
        // centre too.
        for (int i = 0; i < self->maxParticlesCount; ++i) {
            RkV3d& p = (*self->positions)[i];
            p.x += dx;
            p.y += dy;
            p.z += dz;
        }
        self->unlockParticles();
    }
    if (self->initialPositions != nullptr) {
        for (V3D& p : *self->initialPositions) {
            p.x += dx;
            p.y += dy;
            p.z += dz;
        }
    }
}

// Copies the width and height fields into the tank's constant size. Changing the fields alone does
// not reach the tank, so setters call this after each change, and they need ready() first because
// the tank is used unchecked.
void setTankSize(Particles* self)
{
    const RkV2d size{self->particleWidth, self->particleHeight};
    RkPTankAtomicSetConstantSize(self->tank, &size);
}

// ---- type slots ----

int particles_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    return particles_create(asParticles(object), args, kwds);
}

// The order matters. Untracking comes first so that the garbage collector cannot visit a
// half-released object; weak references are cleared while the fields are still intact, since their
// callbacks can run Python code; the memory goes back after the contents are released. The counter
// balances the increment in particles_new.
void particles_dealloc(PyObject* object)
{
    Particles* self = asParticles(object);
    PyObject_GC_UnTrack(object);
    if (self->weakreflist != nullptr) {
        PyObject_ClearWeakRefs(object);
    }
    particles_release(self);
    Py_TYPE(object)->tp_free(object);
    particlesInstancesCount -= 1;
}

// Reports the owned Python references so that the collector can find cycles, for example a
// strategy in the list that refers back to this system. A new PyObject field that the struct owns
// must be added here and in particles_clear.
int particles_traverse(PyObject* object, visitproc visit, void* arg)
{
    Particles* self = asParticles(object);
    Py_VISIT(self->strategies);
    Py_VISIT(self->partixelImage);
    Py_VISIT(self->pixelTexturePath);
    Py_VISIT(self->partixture);
    return 0;
}

// Breaks cycles found through particles_traverse. Py_CLEAR nulls each field before dropping the
// reference, so code run by that drop sees null and not a dying object. The object can still be
// reached afterwards, which is why getters such as getStrategies turn null into None.
int particles_clear(PyObject* object)
{
    Particles* self = asParticles(object);
    Py_CLEAR(self->strategies);
    Py_CLEAR(self->partixelImage);
    Py_CLEAR(self->pixelTexturePath);
    Py_CLEAR(self->partixture);
    return 0;
}

// Works on an unbuilt system as well, so it needs no ready() check: it reads the C string copies,
// which may be null, and prints NULL for those.
PyObject* particles_repr(PyObject* object)
{
    Particles* self = asParticles(object);
    return PyUnicode_FromFormat("<vantor.Particles object at %p with partixelImage=%s and pixelTexturePath=%s>",
                                object, self->partixelImageText != nullptr ? self->partixelImageText : "NULL",
                                self->pixelTexturePathText != nullptr ? self->pixelTexturePathText : "NULL");
}

// ---- methods ----

PyObject* particles_setParticlesPosition2D(PyObject* object, PyObject* arg)
{
    if (!ready(asParticles(object))) {
        return nullptr;
    }
    if (!PyObject_TypeCheck(arg, &vantor_point_type)) {
        PyErr_SetString(PyExc_TypeError, "vantor.setParticlesPosition2D expected a Point instance as argument");
        return nullptr;
    }
    Particles* self = asParticles(object);
    const Point* point = reinterpret_cast<Point*>(arg);
    // The point is the new centre, not an offset. With the centre at (10, 20) and a point (25, 20)
    // the shift is (15, 0), so the arrangement of the particles around the centre is kept; z does
    // not change.
    shiftSystem(self, point->x - self->x, point->y - self->y, 0.0f);
    Py_RETURN_NONE;
}

// Passes on whatever Particles::update returns, including null with its exception.
PyObject* particles_update(PyObject* object, PyObject*)
{
    if (!ready(asParticles(object))) {
        return nullptr;
    }
    return asParticles(object)->update();
}

PyObject* particles_render(PyObject* object, PyObject*)
{
    if (!ready(asParticles(object))) {
        return nullptr;
    }
    asParticles(object)->render();
    // render() returns nothing, so an exception raised while drawing can be noticed only through
    // the error indicator. Returning None with an exception set would make the interpreter raise
    // SystemError.
    if (PyErr_Occurred()) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Puts the particles back at their initial positions plus the offset, then stops them. The offset
// is added on the way and not stored, so a second call without arguments returns to the plain
// initial positions. The live count and the centre stay as they are.
PyObject* particles_restoreParticles(PyObject* object, PyObject* args)
{
    if (!ready(asParticles(object))) {
        return nullptr;
    }
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    if (!PyArg_ParseTuple(args, "|fff", &x, &y, &z)) {
        return nullptr;
    }
    Particles* self = asParticles(object);
    // Initial positions exist only when the property mask asks for them. Without them the
    // positions are left alone, but the speeds and forces below are still cleared.
    if (self->initialPositions != nullptr && self->lockParticles(rkPTANKDFLAGPOSITION, rkPTANKLOCKWRITE)) {
        for (int i = 0; i < self->maxParticlesCount; ++i) {
            const V3D& p = (*self->initialPositions)[i];
            (*self->positions)[i] = RkV3d{p.x + x, p.y + y, p.z + z};
        }
        self->unlockParticles();
    }
    // settle() is called before the arrays are written directly, the same order as in
    // particles_setParticleSpeed. Keep it ahead of the loop.
    self->physicProfile->settle();
    for (int i = 0; i < self->physicProfile->capacity(); ++i) {
        self->physicProfile->speeds[i] = V3D{};
        self->physicProfile->forces[i] = V3D{};
    }
    Py_RETURN_NONE;
}

// Copies back the initial positions without an offset. Unlike restoreParticles it leaves speeds
// and forces alone, so the particles keep their motion from the restored places. Does nothing when
// the system has no initial positions.
PyObject* particles_resetParticlesPositions(PyObject* object, PyObject*)
{
    if (!ready(asParticles(object))) {
        return nullptr;
    }
    Particles* self = asParticles(object);
    if (self->initialPositions != nullptr) {
        for (int i = 0; i < self->maxParticlesCount; ++i) {
            const V3D& p = (*self->initialPositions)[i];
            (*self->positions)[i] = RkV3d{p.x, p.y, p.z};
        }
    }
    Py_RETURN_NONE;
}

PyObject* particles_getConstantSize(PyObject* object, PyObject*)
{
    if (!ready(asParticles(object))) {
        return nullptr;
    }
    // A null size from the tank is a normal answer, not an error, and becomes None for the script.
    const RkV2d* size = RkPTankAtomicGetConstantSize(asParticles(object)->tank);
    if (size == nullptr) {
        Py_RETURN_NONE;
    }
    return Py_BuildValue("(ff)", size->x, size->y);
}

// Slot i of a position view, read under a read lock.
bool readPosition(PyObject* object, PyObject* arg, bool graphic, RkV3d& out)
{
    Particles* self = asParticles(object);
    if (!ready(self)) {
        return false;
    }
    int i = 0;
    if (!slotIndex(self, arg, i)) {
        return false;
    }
    self->lockParticles(rkPTANKDFLAGPOSITION, rkPTANKLOCKREAD);
    // The value is copied out while the lock is held, so building the Python result happens after
    // the unlock. With the grid on, the two views differ: positions holds the unsnapped value and
    // graphicPositions the drawn one.
    out = graphic ? (*self->graphicPositions)[i] : (*self->positions)[i];
    self->unlockParticles();
    return true;
}

PyObject* particles_particlePosition(PyObject* object, PyObject* arg)
{
    RkV3d p;
    return readPosition(object, arg, false, p) ? Py_BuildValue("(ff)", p.x, p.y) : nullptr;
}

PyObject* particles_particlePos(PyObject* object, PyObject* arg)
{
    RkV3d p;
    return readPosition(object, arg, false, p) ? Py_BuildValue("(fff)", p.x, p.y, p.z) : nullptr;
}

PyObject* particles_particleGraphicPosition(PyObject* object, PyObject* arg)
{
    RkV3d p;
    return readPosition(object, arg, true, p) ? Py_BuildValue("(ff)", p.x, p.y) : nullptr;
}

PyObject* particles_particleGraphicPos(PyObject* object, PyObject* arg)
{
    RkV3d p;
    return readPosition(object, arg, true, p) ? Py_BuildValue("(fff)", p.x, p.y, p.z) : nullptr;
}

PyObject* particles_particleColor(PyObject* object, PyObject* arg)
{
    if (!ready(asParticles(object))) {
        return nullptr;
    }
    Particles* self = asParticles(object);
    // The colour view is optional and is tested before use. Without the COLOR bit the script gets
    // a TypeError, whatever index it passed.
    if (self->colors == nullptr) {
        PyErr_SetString(PyExc_TypeError, "Particles has no COLOR property");
        return nullptr;
    }
    int i = 0;
    if (!slotIndex(self, arg, i)) {
        return nullptr;
    }
    self->lockParticles(rkPTANKDFLAGCOLOR, rkPTANKLOCKREAD);
    // A copy, not a reference, because the slot is used again after unlockParticles. The channels
    // go out as ints in the order red, green, blue, alpha.
    const RkRGBA c = (*self->colors)[i];
    self->unlockParticles();
    return Py_BuildValue("(iiii)", c.red, c.green, c.blue, c.alpha);
}

PyObject* particles_removeParticle(PyObject* object, PyObject* arg)
{
    if (!ready(asParticles(object))) {
        return nullptr;
    }
    const long i = PyLong_AsLong(arg);
    if (i == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    // The range test has to come before the cast. Where long has 64 bits, 4294967296 would
    // otherwise narrow to 0 and remove particle 0. Such an index gives False here, while the slot
    // readers raise IndexError through slotIndex.
    const bool removed = i >= INT32_MIN && i <= INT32_MAX && asParticles(object)->removeParticle(static_cast<int>(i));
    return PyBool_FromLong(removed);
}

// The count defaults to 1. The result is the number really added, which may be below n because
// additions stop at the capacity, so a script should use the result and not n.
PyObject* particles_addParticles(PyObject* object, PyObject* args)
{
    if (!ready(asParticles(object))) {
        return nullptr;
    }
    int n = 1;
    if (!PyArg_ParseTuple(args, "|i", &n)) {
        return nullptr;
    }
    return PyLong_FromLong(asParticles(object)->addParticles(n));
}

// Takes a displacement: the centre, positions and initial positions all shift, so a later
// restoreParticles returns to the moved place. z is optional and defaults to no shift. Compare
// particles_translateSystem, which sets the centre alone.
PyObject* particles_move(PyObject* object, PyObject* args, PyObject* kwds)
{
    if (!ready(asParticles(object))) {
        return nullptr;
    }
    static const char* keywords[] = {"x", "y", "z", nullptr};
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "ff|f", const_cast<char**>(keywords), &x, &y, &z)) {
        // Replaces whatever error the parser raised, so a missing argument and a wrong type both
        // reach the script as this one TypeError.
        PyErr_SetString(PyExc_TypeError, "Expected a float value to set particles system y position.");
        return nullptr;
    }
    shiftSystem(asParticles(object), x, y, z);
    Py_RETURN_NONE;
}

// Sets the centre to absolute coordinates and leaves the particles where they are. Later
// operations relative to the centre, such as uniformScale, rotation2D and setParticlesPosition2D,
// then work from the new point.
PyObject* particles_translateSystem(PyObject* object, PyObject* args, PyObject* kwds)
{
    if (!ready(asParticles(object))) {
        return nullptr;
    }
    static const char* keywords[] = {"x", "y", "z", nullptr};
    Particles* self = asParticles(object);
    float x = 0.0f;
    float y = 0.0f;
    // Seeded with the current value so that leaving out z keeps it; a default of 0 would move the
    // centre in depth. The fields are assigned after parsing has succeeded, so a bad call changes
    // nothing.
    float z = self->z;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "ff|f", const_cast<char**>(keywords), &x, &y, &z)) {
        return nullptr;
    }
    self->x = x;
    self->y = y;
    self->z = z;
    Py_RETURN_NONE;
}

PyObject* particles_getProperties(PyObject* object, PyObject*)
{
    if (!ready(asParticles(object))) {
        return nullptr;
    }
    return PyLong_FromLong(asParticles(object)->properties);
}

PyObject* particles_particleSpeed(PyObject* object, PyObject* arg)
{
    if (!ready(asParticles(object))) {
        return nullptr;
    }
    // Checked ahead of slotIndex so that a non-int gets this method's own message. A bool passes,
    // since it is a subclass of int.
    if (!PyLong_Check(arg)) {
        PyErr_SetString(PyExc_TypeError, "particleSpeed method expects an integrale particle number as argument");
        return nullptr;
    }
    Particles* self = asParticles(object);
    int i = 0;
    if (!slotIndex(self, arg, i)) {
        return nullptr;
    }
    const V3D& v = self->physicProfile->speeds[i];
    // The script receives a new vector. Changing it does not change the particle's speed; that
    // takes setParticleSpeed.
    return newVector3d(v.x, v.y, v.z);
}

PyObject* particles_setParticleSpeed(PyObject* object, PyObject* args)
{
    if (!ready(asParticles(object))) {
        return nullptr;
    }
    PyObject* index = nullptr;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    // The index is parsed as an object so that slotIndex can do the range check. Components left
    // out are 0, so setParticleSpeed(3) stops particle 3.
    if (!PyArg_ParseTuple(args, "O|fff", &index, &x, &y, &z)) {
        return nullptr;
    }
    Particles* self = asParticles(object);
    int i = 0;
    if (!slotIndex(self, index, i)) {
        return nullptr;
    }
    self->physicProfile->settle();
    self->physicProfile->speeds[i] = V3D{x, y, z, 0.0f};
    Py_RETURN_NONE;
}

// Sets both the initial and the current position of one slot, so the particle starts there and
// restoreParticles brings it back there. The vector is in absolute coordinates and does not move
// the centre.
PyObject* particles_initParticlePositionVector(PyObject* object, PyObject* args)
{
    if (!ready(asParticles(object))) {
        return nullptr;
    }
    PyObject* index = nullptr;
    PyObject* vector = nullptr;
    if (!PyArg_ParseTuple(args, "OO!", &index, &vantor_vector3d_type, &vector)) {
        return nullptr;
    }
    Particles* self = asParticles(object);
    int i = 0;
    if (!slotIndex(self, index, i)) {
        return nullptr;
    }
    const Vector3d* v = reinterpret_cast<Vector3d*>(vector);
    if (self->lockParticles(rkPTANKDFLAGPOSITION, rkPTANKLOCKWRITE)) {
        // Both writes depend on the INITIAL_POSITION array. For a system without it the call
        // changes nothing and still returns None.
        if (self->initialPositions != nullptr) {
            (*self->initialPositions)[i] = V3D{v->x, v->y, v->z, 0.0f};
            (*self->positions)[i] = RkV3d{v->x, v->y, v->z};
        }
        self->unlockParticles();
    }
    Py_RETURN_NONE;
}

PyObject* particles_particlePositionVector(PyObject* object, PyObject* arg)
{
    RkV3d p;
    return readPosition(object, arg, false, p) ? newVector3d(p.x, p.y, p.z) : nullptr;
}

// move and translateSystem take a third argument for keywords, which PyCFunction does not
// describe. METH_KEYWORDS makes Python call them with it, and the flag must stay paired with the
// cast. The cast goes through a plain function pointer to avoid compiler warnings about mismatched
// function types.
PyMethodDef particlesMethods[] = {
    {"setParticlesPosition2D", particles_setParticlesPosition2D, METH_O, "Set the particles position"},
    {"update", particles_update, METH_NOARGS, "Update the particles."},
    {"render", particles_render, METH_NOARGS, "Render the particles."},
    {"restoreParticles", particles_restoreParticles, METH_VARARGS,
     " (|fff) Restore particles position to initial position with optional offset."},
    {"resetParticlesPositions", particles_resetParticlesPositions, METH_VARARGS,
     "Reset particles position to initial position."},
    {"getConstantSize", particles_getConstantSize, METH_NOARGS,
     "Returns a tuple of (width, height) for particles size or null if the sizes are variable."},
    {"particlePosition", particles_particlePosition, METH_O,
     "self.particlePosition(i): Returns a tupple of (x, y) for particle at index i."},
    {"particlePos", particles_particlePos, METH_O,
     "self.particlePos(i): Returns a tuple of (x, y, z) for particle at index i."},
    {"particleGraphicPosition", particles_particleGraphicPosition, METH_O,
     "self.particleGraphicPosition(i): Returns a tuple of (x, y) for particle at index i."},
    {"particleGraphicPos", particles_particleGraphicPos, METH_O,
     "self.particleGraphicPos(i): Returns a tuple of (x, y, z) for particle at index i."},
    {"particleColor", particles_particleColor, METH_O,
     "self.particleColor(i): Returns a tuple of (r, g, b, a) for particle at index i."},
    {"removeParticle", particles_removeParticle, METH_O,
     "self.removeParticle(i): Removes particle i (replaced by the last one)"},
    {"addParticles", particles_addParticles, METH_VARARGS,
     "self.addParticle(n): adds n particles (at the end) and returns number of particles added"},
    {"move", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(particles_move)), METH_VARARGS | METH_KEYWORDS,
     "self.move(x, y, z): move particles in the specified direction"},
    {"translateSystem", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(particles_translateSystem)),
     METH_VARARGS | METH_KEYWORDS, "self.translateSystem(x, y, z): move the system center"},
    {"getProperties", particles_getProperties, METH_NOARGS, "self.getProperties(): return the properties available"},
    {"particleSpeed", particles_particleSpeed, METH_O,
     "self.particleSpeed(i): return the current value of the speed for a given particle."},
    {"setParticleSpeed", particles_setParticleSpeed, METH_VARARGS,
     "self.setParticleSpeed(i): set the current value of the speed for a given particle."},
    {"initParticlePositionVector", particles_initParticlePositionVector, METH_VARARGS,
     "(i|O) Init the particle position at index i"},
    {"particlePositionVector", particles_particlePositionVector, METH_O,
     "self.particlePositionVector(i): Returns a Vector3d for particle at index i."},
    {nullptr, nullptr, 0, nullptr},
};

// Python reads and writes these fields directly, with no code of this type run. A new value is
// therefore seen when something next reads the field. Attributes whose change must reach the tank
// or the particles at once belong in particlesGetSet instead. A null object field reads as None.
PyMemberDef particlesMembers[] = {
    {"gridStep", T_FLOAT, offsetof(Particles, gridStep), 0, "Step of the Grid effect"},
    {"partixelImage", T_OBJECT, offsetof(Particles, partixelImage), 0,
     "The name of the image used to create the partixel"},
    {"imageWidth", T_INT, offsetof(Particles, imageWidth), 0, "Image width"},
    {"imageHeight", T_INT, offsetof(Particles, imageHeight), 0, "Image height"},
    {"pixelTextureWidth", T_INT, offsetof(Particles, pixelTextureWidth), 0, "Pixel texture width"},
    {"pixelTextureHeight", T_INT, offsetof(Particles, pixelTextureHeight), 0, "Pixel texture height"},
    {"xTile", T_INT, offsetof(Particles, xTile), 0, "Image xTile"},
    {"yTile", T_INT, offsetof(Particles, yTile), 0, "Image yTile"},
    {"zTest", T_BYTE, offsetof(Particles, zTest), 0,
     "Determines whether the particles should use depth testing for rendering or not"},
    {"additiveBlend", T_BYTE, offsetof(Particles, additiveBlend), 0, "True if additive Blending Mode"},
    {"partixture", T_OBJECT, offsetof(Particles, partixture), 0, "Partixture (optional)"},
    {"lifeTime", T_FLOAT, offsetof(Particles, lifeTime), 0, "Global lifetime"},
    {nullptr, 0, 0, 0, nullptr},
};

// ---- computed attributes ----

// `strategies` reads and writes like a plain attribute but cannot be
// deleted: the update needs something to iterate.
PyObject* getStrategies(PyObject* object, void*)
{
    // Returns the object itself, not a copy, so a script that appends to the list changes what
    // this system and its clones run.
    PyObject* list = asParticles(object)->strategies;
    return Py_NewRef(list != nullptr ? list : Py_None);
}

int setStrategies(PyObject* object, PyObject* value, void*)
{
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "Can't delete attribute strategies.");
        return -1;
    }
    // Py_XSETREF stores the new value before it drops the old one, because that drop can run
    // Python code that reads this attribute. Only this system is rebound: a clone that shared the
    // old list keeps it.
    Py_XSETREF(asParticles(object)->strategies, Py_NewRef(value));
    return 0;
}

PyObject* getPixelTexturePath(PyObject* object, void*)
{
    PyObject* path = asParticles(object)->pixelTexturePath;
    return Py_NewRef(path != nullptr ? path : Py_None);
}

// Replaces path and texture in a fixed order: check the argument, store the path, load, and only
// then give up the old texture. A wrong argument changes nothing, and a failed load leaves the old
// texture in use. None removes the texture and stores no path text.
int setPixelTexturePath(PyObject* object, PyObject* value, void*)
{
    Particles* self = asParticles(object);
    if (!ready(self)) {
        return -1;
    }
    static const char* const typeText = "Expected a string or None to set the pixel texture path.";
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, typeText);
        return -1;
    }
    // For None, text stays null and marks the case without a texture. A null text for any other
    // value means that pathArgument refused it.
    const char* text = value != Py_None ? pathArgument(value, typeText) : nullptr;
    if (value != Py_None && text == nullptr) {
        return -1;
    }
    Py_XSETREF(self->pixelTexturePath, Py_NewRef(value));
    PyMem_Free(self->pixelTexturePathText);
    // Nulled right after the free so that the field never points at released memory, whether the
    // value is None or the copy below cannot be allocated. The repr prints NULL in both cases.
    self->pixelTexturePathText = nullptr;
    RkTexture* loaded = nullptr;
    if (text != nullptr) {
        const size_t n = std::strlen(text) + 1;
        self->pixelTexturePathText = static_cast<char*>(PyMem_Malloc(n));
        if (self->pixelTexturePathText != nullptr) {
            std::memcpy(self->pixelTexturePathText, text, n);
        }
        RkImageSetPath("");
        // These switches take no texture argument, so they have to be set before the load and not
        // on its result.
        RkTextureSetMipmapping(FALSE);
        RkTextureSetAutoMipmapping(FALSE);
        loaded = loadRkTexture(text);
        // The path stays; the particles keep drawing with the old texture.
        if (loaded == nullptr) {
            PyErr_Format(PyExc_IOError, "Couldn't open pixel texture for Particles: %s", text);
            return -1;
        }
    }
    // The material lets go of the texture before it is destroyed; otherwise it would still refer
    // to a destroyed one.
    RkMaterialSetTexture(RkPTankAtomicGetMaterial(self->tank), nullptr);
    // A clone shares the texture of the system it was made from, which may still draw with it.
    // Only a system that is not a clone destroys the texture it replaces.
    if (self->texture != nullptr && !self->isClone) {
        RkTextureDestroy(self->texture);
    }
    self->texture = loaded;
    // Null here can only come from None, since a failed load has already returned. The system goes
    // on without a pixel texture.
    if (loaded == nullptr) {
        return 0;
    }
    // The texture loaded here is this system's own, also for a clone.
    self->isClone = 0;
    return particles_init_pixel_texture(self, loaded, false);
}

// One row for each centre coordinate. The row's address is the closure of the x, y and z
// attributes, so one getter and one setter serve all three.
struct CentreAxis {
    size_t offset;
    const char* deleteName;
    const char* typeText;
};

// The row order is part of the logic: setCentre turns a row's position, 0, 1 or 2, into the axis
// to shift, and axis(k) hands out rows by the same number.
const CentreAxis kCentreAxes[3] = {
    {offsetof(Particles, x), "x", "Expected a float value to set particles system X position."},
    {offsetof(Particles, y), "y", "Expected a float value to set particles system y position."},
    {offsetof(Particles, z), "z", "Expected a float value to set particles system z position."},
};

PyObject* getCentre(PyObject* object, void* closure)
{
    const CentreAxis* axis = static_cast<const CentreAxis*>(closure);
    return PyFloat_FromDouble(floatAt(object, axis->offset));
}

// Assigning x, y or z moves the whole system along that axis, not just the stored centre.
int setCentre(PyObject* object, PyObject* value, void* closure)
{
    if (!ready(asParticles(object))) {
        return -1;
    }
    const CentreAxis* axis = static_cast<const CentreAxis*>(closure);
    const float old = floatAt(object, axis->offset);
    if (storeFloat(object, axis->offset, value, axis->deleteName, axis->typeText, nullptr) < 0) {
        return -1;
    }
    // storeFloat has already written the new value, while shiftSystem adds a difference. So the
    // old value is put back first. From x = 10 set to 25, d is 15, the field returns to 10, and
    // the shift brings it to 25 and moves each particle by 15. Without the restore the centre
    // would end at 40.
    const float d = floatAt(object, axis->offset) - old;
    floatAt(object, axis->offset) = old;
    // The closure points into kCentreAxes, so subtracting the array's start gives the axis number.
    const int k = static_cast<int>(axis - kCentreAxes);
    shiftSystem(asParticles(object), k == 0 ? d : 0.0f, k == 1 ? d : 0.0f, k == 2 ? d : 0.0f);
    return 0;
}

// Python calls a setter with a null value when the attribute is deleted, which is refused here.
// Returns 0 or -1 as setters do. Several callers pass the live field itself as out, so the value
// lands there without a further assignment.
int floatValue(PyObject* value, const char* deleteText, const char* typeText, float& out)
{
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, deleteText);
        return -1;
    }
    return floatArgument(value, PyExc_TypeError, typeText, out) ? 0 : -1;
}

PyObject* getMaxSpeed(PyObject* object, void*)
{
    if (!ready(asParticles(object))) {
        return nullptr;
    }
    return PyFloat_FromDouble(asParticles(object)->physicProfile->maxSpeed);
}

int setMaxSpeed(PyObject* object, PyObject* value, void*)
{
    if (!ready(asParticles(object))) {
        return -1;
    }
    // The result goes straight into the physics profile; no copy is kept in Particles.
    return floatValue(value, "Can't delete attribute maxSpeed.",
                      "Expected a float value to set the maximum speed of particles.",
                      asParticles(object)->physicProfile->maxSpeed);
}

PyObject* getMass(PyObject* object, void*)
{
    if (!ready(asParticles(object))) {
        return nullptr;
    }
    return PyFloat_FromDouble(asParticles(object)->physicProfile->mass);
}

int setMass(PyObject* object, PyObject* value, void*)
{
    if (!ready(asParticles(object))) {
        return -1;
    }
    return floatValue(value, "Can't delete attribute mass.", "Expected a float value to set particles mass.",
                      asParticles(object)->physicProfile->mass);
}

PyObject* getUniformScale(PyObject* object, void*)
{
    return PyFloat_FromDouble(asParticles(object)->particlesSize);
}

// The value is the new particlesSize, not a factor. Width and height grow by the same ratio, so
// their proportion is kept, and the positions spread out from the centre in x and y. z is not
// scaled.
int setUniformScale(PyObject* object, PyObject* value, void*)
{
    if (!ready(asParticles(object))) {
        return -1;
    }
    Particles* self = asParticles(object);
    float scale = 0.0f;
    if (floatValue(value, "Can't delete attribute uniformScale.", "Expected a float value to set particles scale.",
                   scale) < 0) {
        return -1;
    }
    // The ratio below divides by this size. A scale of 0 is accepted once: it puts the particles
    // on the centre and leaves the size at 0, after which each further call ends here.
    if (self->particlesSize == 0.0f) {
        PyErr_SetString(PyExc_ValueError, "Can't scale particles whose particlesSize is 0.");
        return -1;
    }
    // With particlesSize 4 and a new scale of 6, k is 1.5: a width of 4 becomes 6, and a particle
    // at x = 14 around a centre at 10 moves to 16.
    const float k = scale / self->particlesSize;
    self->particlesSize *= k;
    self->particleWidth *= k;
    self->particleHeight *= k;
    setTankSize(self);
    if (self->lockParticles(rkPTANKDFLAGPOSITION, rkPTANKLOCKWRITE)) {
        for (int i = 0; i < self->maxParticlesCount; ++i) {
            RkV3d& p = (*self->positions)[i];
            p.x = self->x + (p.x - self->x) * k;
            p.y = self->y + (p.y - self->y) * k;
        }
        self->unlockParticles();
    }
    return 0;
}

PyObject* getActiveCount(PyObject* object, void*)
{
    return PyLong_FromLong(asParticles(object)->activeParticlesCount);
}

PyObject* getMaxCount(PyObject* object, void*)
{
    return PyLong_FromLong(asParticles(object)->maxParticlesCount);
}

PyObject* getGridActivated(PyObject* object, void*)
{
    return PyLong_FromLong(asParticles(object)->gridActivated ? 1 : 0);
}

int setGridActivated(PyObject* object, PyObject* value, void*)
{
    if (!ready(asParticles(object))) {
        return -1;
    }
    // Only True or False is taken; 1 or 0 is refused. Deleting the attribute arrives as null and
    // gets the same TypeError.
    if (value == nullptr || !PyBool_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "Expected a boolean value to set particles use grid.");
        return -1;
    }
    // Turning the grid on can fail for lack of memory; the MemoryError set there is passed on by
    // the -1.
    return particles_set_grid(asParticles(object), value == Py_True) ? 0 : -1;
}

PyObject* getParticlesSize(PyObject* object, void*)
{
    Particles* self = asParticles(object);
    // One number can describe the size only while the particles are square. The value comes from
    // the width, not from the particlesSize field, which uniformScale reads.
    if (self->particleWidth != self->particleHeight) {
        PyErr_SetString(PyExc_ValueError, "Get ParticlesSize is Different from width/height");
        return nullptr;
    }
    return PyFloat_FromDouble(self->particleWidth);
}

int setParticlesSize(PyObject* object, PyObject* value, void*)
{
    if (!ready(asParticles(object))) {
        return -1;
    }
    Particles* self = asParticles(object);
    float size = 0.0f;
    if (floatValue(value, "Can't delete attribute size.", "Expected a float value to set particles size.", size) < 0) {
        return -1;
    }
    // Makes the particles square and also resets the base that uniformScale scales from. The
    // positions stay where they are, unlike with uniformScale.
    self->particlesSize = self->particleWidth = self->particleHeight = size;
    setTankSize(self);
    return 0;
}

PyObject* getParticleWidth(PyObject* object, void*)
{
    return PyFloat_FromDouble(asParticles(object)->particleWidth);
}

// Changes one side and leaves the particlesSize field alone. While width and height differ,
// reading the particlesSize attribute raises ValueError; uniformScale still works and keeps the
// proportion.
int setParticleWidth(PyObject* object, PyObject* value, void*)
{
    if (!ready(asParticles(object))) {
        return -1;
    }
    Particles* self = asParticles(object);
    if (floatValue(value, "Can't delete attribute width.", "Expected a float value to set particles width.",
                   self->particleWidth) < 0) {
        return -1;
    }
    setTankSize(self);
    return 0;
}

PyObject* getParticleHeight(PyObject* object, void*)
{
    return PyFloat_FromDouble(asParticles(object)->particleHeight);
}

int setParticleHeight(PyObject* object, PyObject* value, void*)
{
    if (!ready(asParticles(object))) {
        return -1;
    }
    Particles* self = asParticles(object);
    if (floatValue(value, "Can't delete attribute height.", "Expected a float value to set particles height.",
                   self->particleHeight) < 0) {
        return -1;
    }
    setTankSize(self);
    return 0;
}

PyObject* getRotation(PyObject* object, void*)
{
    return PyFloat_FromDouble(asParticles(object)->rotation2D);
}

// Takes an absolute angle in radians. It turns each particle's quad through the tank's constant
// matrix and the positions around the centre, both in the same direction, so the picture turns as
// one. z is untouched.
int setRotation(PyObject* object, PyObject* value, void*)
{
    if (!ready(asParticles(object))) {
        return -1;
    }
    Particles* self = asParticles(object);
    float a = 0.0f;
    if (floatValue(value, "Can't delete attribute rotation2D.",
                   "Expected a float value to set particles constant rotation.", a) < 0) {
        return -1;
    }
    const float old = self->rotation2D;
    self->rotation2D = absmod(a, Pi_x_2);
    // The positions carry no record of their angle, so they are turned by the difference from the
    // old one. It is old minus new to match the negated angle given to the matrix. Whole turns in
    // a do not matter, as sine and cosine repeat.
    const float delta = old - a;
    RkMatrix* matrix = RkPTankAtomicGetConstantMatrix(self->tank);
    if (matrix != nullptr) {
        const RkV3d axis{0.0f, 0.0f, 1.0f};
        // Replaces the matrix's content, so the full angle is given and not the difference;
        // combining would add up over repeated calls. The factor 57.29578 turns radians into
        // degrees: a quarter turn gives -90.
        RkMatrixRotate(matrix, &axis, -self->rotation2D * 57.29578f, rkCOMBINEREPLACE);
        RkMatrixUpdate(matrix);
    }
    if (self->lockParticles(rkPTANKDFLAGPOSITION, rkPTANKLOCKWRITE)) {
        const float c = cosf(delta);
        const float s = sinf(delta);
        for (int i = 0; i < self->maxParticlesCount; ++i) {
            RkV3d& p = (*self->positions)[i];
            // Both offsets are taken before p is written, because p refers to the slot itself and
            // the y result needs the old x. Going from 0 to a quarter turn, delta is -pi/2, c is 0
            // and s is -1, so an offset of (1, 0) becomes (0, -1).
            const float dx = p.x - self->x;
            const float dy = p.y - self->y;
            p.x = self->x + dx * c - dy * s;
            p.y = self->y + dx * s + dy * c;
        }
        self->unlockParticles();
    }
    return 0;
}

// Setter of the two count attributes, which scripts may read but not change: the arrays and the
// tank are sized and filled to match them. The closure holds the attribute's name for the message,
// and a null value means deletion.
int refuseSet(PyObject*, PyObject* value, void* closure)
{
    if (value == nullptr) {
        PyErr_Format(PyExc_TypeError, "Can't delete attribute %s.", static_cast<const char*>(closure));
    } else {
        PyErr_Format(PyExc_AttributeError, "attribute '%s' of 'vantor.Particles' objects is not writable",
                     static_cast<const char*>(closure));
    }
    return -1;
}

// PyGetSetDef wants a non-const closure, hence the cast. The rows are still never written:
// getCentre and setCentre cast back to const.
void* axis(int k)
{
    return const_cast<CentreAxis*>(&kCentreAxes[k]);
}

// The last column must suit the functions in its row: x, y and z need a CentreAxis row, and
// refuseSet needs a name string, since each casts the closure without a check.
PyGetSetDef particlesGetSet[] = {
    {"strategies", getStrategies, setStrategies, "Strategies list", nullptr},
    {"pixelTexturePath", getPixelTexturePath, setPixelTexturePath, "The partixel texture of the particles system",
     nullptr},
    {"x", getCentre, setCentre, "The X of the center of the particles system", axis(0)},
    {"y", getCentre, setCentre, "the Y of the center of the particles system", axis(1)},
    {"z", getCentre, setCentre, "the Z of the center of the particles system", axis(2)},
    {"maxSpeed", getMaxSpeed, setMaxSpeed, "The maximum speed of the particle system", nullptr},
    {"uniformScale", getUniformScale, setUniformScale, "Scale the paricles. This also changes particlesSize", nullptr},
    {"activeParticlesCount", getActiveCount, refuseSet, "the number of active particles",
     const_cast<char*>("activeParticlesCount")},
    {"gridActivated", getGridActivated, setGridActivated, "True if the particles system use Grid", nullptr},
    {"particlesSize", getParticlesSize, setParticlesSize, "the size of particles", nullptr},
    {"particleWidth", getParticleWidth, setParticleWidth, "the width of particles", nullptr},
    {"particleHeight", getParticleHeight, setParticleHeight, "the height of particles", nullptr},
    {"physicProfileMass", getMass, setMass, "the mass of physic profile for particles", nullptr},
    {"maxParticlesCount", getMaxCount, refuseSet, "max number of particles", const_cast<char*>("maxParticlesCount")},
    {"rotation2D", getRotation, setRotation, "The 2D rotation of the particles", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The flag for garbage collection ties together traverse, clear and the untracking in
// particles_dealloc; none of them can be dropped alone. The base type flag lets scripts derive
// from Particles, and the weak list offset tells Python where to keep an instance's weak
// references.
PyTypeObject makeParticlesType()
{
    PyTypeObject type = makeTypeObject("vantor.Particles", sizeof(Particles), "Particles object",
                                       Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC);
    type.tp_dealloc = particles_dealloc;
    type.tp_traverse = particles_traverse;
    type.tp_clear = particles_clear;
    type.tp_repr = particles_repr;
    type.tp_weaklistoffset = offsetof(Particles, weakreflist);
    type.tp_methods = particlesMethods;
    type.tp_members = particlesMembers;
    type.tp_getset = particlesGetSet;
    type.tp_init = particles_init;
    type.tp_new = particles_new;
    return type;
}

}  // namespace

// Only allocates; the arguments are left to particles_init. The zeroed memory is what makes
// ready() report an object whose constructor failed or did not run. The counter goes up here and
// not in the constructor, because deallocation lowers it for unbuilt objects too.
PyObject* particles_new(PyTypeObject* type, PyObject*, PyObject*)
{
    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) {
        return nullptr;
    }
    particlesInstancesCount += 1;
    // Depth testing is on by default, so this field is set explicitly over the zeroed memory.
    asParticles(object)->zTest = 1;
    return object;
}

PyTypeObject vantor_particles_type = makeParticlesType();

// Adds the property bits as class attributes, so a script can combine them, such as COLOR with
// LIFETIME as 1 + 8 = 9. Must run after the type has been readied, because tp_dict does not exist
// before that. Returns -1 with the exception set at the first failure.
int finish_vantor_particles_type(PyObject*)
{
    static const struct {
        const char* name;
        long value;
    } constants[] = {
        {"PROPERTIES_COLOR", PROPERTIES_COLOR},
        {"PROPERTIES_TRANSLATION", PROPERTIES_TRANSLATION},
        {"PROPERTIES_FORCE", PROPERTIES_FORCE},
        {"PROPERTIES_LIFETIME", PROPERTIES_LIFETIME},
        {"PROPERTIES_INITIAL_POSITION", PROPERTIES_INITIAL_POSITION},
        {"PROPERTIES_INITIAL_COLOR", PROPERTIES_INITIAL_COLOR},
        {"PROPERTIES_PULSE_DIRECTION", PROPERTIES_PULSE_DIRECTION},
        {"PROPERTIES_NONE", PROPERTIES_NONE},
        {"PROPERTIES_ALL", PROPERTIES_ALL},
    };
    for (const auto& c : constants) {
        PyObject* value = PyLong_FromLong(c.value);
        // PyDict_SetItemString takes its own reference, so ours is dropped below on success and
        // failure alike; Py_XDECREF also covers a null value.
        int failed = value == nullptr || PyDict_SetItemString(vantor_particles_type.tp_dict, c.name, value) < 0;
        Py_XDECREF(value);
        if (failed) {
            return -1;
        }
    }
    // The dictionary was written directly, past the type's own attribute setting, so Python's
    // cached lookups for this type have to be invalidated by hand.
    PyType_Modified(&vantor_particles_type);
    return 0;
}

}  // namespace vantor
