// Script types vantor.AGObject, vantor.StarShip and vantor.PlayerBeam: the
// moving objects of the asteroid mini-game.
#include <Python.h>
#include <structmember.h>

#include <cmath>
#include <cstddef>
#include <initializer_list>

#include "lib/game/AGObject.h"
#include "lib/graphics/GraphicsModule.h"
#include "lib/graphics/Point.h"
#include "lib/graphics/RenderKit.h"
#include "lib/graphics/Vector3d.h"
#include "lib/python/Binding.h"
#include "psp/Frame.h"

namespace vantor {

// xy() reads both types through Point, which works only while these offsets agree.
static_assert(offsetof(Point, x) == offsetof(Vector3d, x) && offsetof(Point, y) == offsetof(Vector3d, y),
              "the asteroid objects read both vector types alike");

namespace {

// This cast and the two below check nothing. As method receivers the objects have been checked by
// the interpreter; anything else, such as the argument of collision(), has to be type-checked
// first.
AGObject* asAG(PyObject* object)
{
    return reinterpret_cast<AGObject*>(object);
}

StarShip* asShip(PyObject* object)
{
    return reinterpret_cast<StarShip*>(object);
}

PlayerBeam* asBeam(PyObject* object)
{
    return reinterpret_cast<PlayerBeam*>(object);
}

// Subclasses made in scripts pass as well, since they begin with the same native fields.
bool isVector(PyObject* object)
{
    return PyObject_TypeCheck(object, &vantor_point_type) || PyObject_TypeCheck(object, &vantor_vector3d_type);
}

// x and y of a vector object (checked by isVector when it was stored).
float* xy(PyObject* vector)
{
    // Callers take y as element 1, so y has to follow x directly. The pointer leads into the
    // vector object and is good only as long as that object lives.
    return &reinterpret_cast<Point*>(vector)->x;
}

// A new vector of the type with x and y; null with the error set.
PyObject* newVector(PyTypeObject* type, float x, float y)
{
    // Allocates without running the type's constructor or initializer, so for a script subclass no
    // script code runs and only x and y are filled in; attributes of its own are not set.
    PyObject* vector = type->tp_alloc(type, 0);
    if (vector != nullptr) {
        xy(vector)[0] = x;
        xy(vector)[1] = y;
    }
    return vector;
}

// Describes one vector slot by name and byte offset, so that a single getter, setter and null
// check can serve all of them. The name is also what error messages show.
struct VectorField {
    const char* name;
    size_t offset;
};

const VectorField kPosition = {"position", offsetof(AGObject, position)};
const VectorField kVelocity = {"velocity", offsetof(AGObject, velocity)};
const VectorField kSize = {"size", offsetof(AGObject, size)};
// This offset and the next lie in StarShip's own part and may be used only on a StarShip. The
// three above work on all the types here, because the derived records begin with an AGObject.
const VectorField kAccForce = {"accForce", offsetof(StarShip, accForce)};
const VectorField kAcceleration = {"acceleration", offsetof(StarShip, acceleration)};

PyObject*& fieldOf(PyObject* self, const VectorField& field)
{
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + field.offset);
}

void* closure(const VectorField* field)
{
    // The property table wants a plain void pointer. The accessors cast it back to const and only
    // read it, and the constants it points to live as long as the program.
    return const_cast<VectorField*>(field);
}

// True means refused, with TypeError already set, so callers can return their failure value at
// once.
bool refuseNonVector(const char* name, PyObject* value)
{
    if (isVector(value)) {
        return false;
    }
    PyErr_Format(PyExc_TypeError, "%s must be a vantor.Point or vantor.Vector3d, not %.100s", name,
                 Py_TYPE(value)->tp_name);
    return true;
}

PyObject* agobject_getVector(PyObject* self, void* field)
{
    const VectorField& f = *static_cast<const VectorField*>(field);
    // The slot is null if the object was created but its initializer did not run or failed early,
    // for instance when a script subclass skips it. That shows up as AttributeError.
    PyObject* value = fieldOf(self, f);
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, f.name);
        return nullptr;
    }
    return Py_NewRef(value);
}

int agobject_setVector(PyObject* self, PyObject* value, void* field)
{
    const VectorField& f = *static_cast<const VectorField*>(field);
    if (value == nullptr) {
        PyErr_Format(PyExc_TypeError, "Can't delete attribute %s.", f.name);
        return -1;
    }
    if (refuseNonVector(f.name, value)) {
        return -1;
    }
    // Keeps the script's own object, not a copy: later changes to that vector move this object,
    // and move() writes into it. The macro stores the new value before it releases the old one, so
    // code run by that release finds a valid slot.
    Py_XSETREF(fieldOf(self, f), Py_NewRef(value));
    return 0;
}

// The vectors a method needs; false with AttributeError when one is empty.
bool haveVectors(PyObject* self, std::initializer_list<const VectorField*> fields)
{
    // The first empty slot in the list gives the error its name.
    for (const VectorField* field : fields) {
        if (fieldOf(self, *field) == nullptr) {
            PyErr_SetString(PyExc_AttributeError, field->name);
            return false;
        }
    }
    return true;
}

// A copy of the given vector, or a zero vector of `zeroType` when none was
// given; false with the error set.
bool storeCopy(PyObject* self, const VectorField& field, PyObject* given, PyTypeObject* zeroType)
{
    // Constructors copy their vectors, unlike the property setter, so two objects built from one
    // position do not move together. The copy has the type of the given vector. On failure the
    // slot keeps what it had.
    PyObject* copy;
    if (given != nullptr) {
        if (refuseNonVector(field.name, given)) {
            return false;
        }
        copy = newVector(Py_TYPE(given), xy(given)[0], xy(given)[1]);
    } else {
        copy = newVector(zeroType, 0.0f, 0.0f);
    }
    if (copy == nullptr) {
        return false;
    }
    Py_XSETREF(fieldOf(self, field), copy);
    return true;
}

PyTypeObject* zeroTypeFor(PyObject* position)
{
    // Vectors left out take the type of the position. The position may not have been checked yet
    // here, so initializers must store it first: a wrong type fails there and the chain stops
    // before this result is used to allocate.
    return position != nullptr ? Py_TYPE(position) : &vantor_point_type;
}

bool parseScreenArea(AGObject* self, PyObject* area)
{
    self->screenArea[0] = 0;
    self->screenArea[1] = 0;
    self->screenArea[2] = 480;
    self->screenArea[3] = 272;
    if (area == nullptr) {
        return true;
    }
    // Parsed into locals first, so a bad tuple leaves the default area in place. The message below
    // replaces the parser's own error.
    int values[4];
    if (!PyTuple_Check(area) || !PyArg_ParseTuple(area, "iiii", &values[0], &values[1], &values[2], &values[3])) {
        PyErr_SetString(PyExc_ValueError, "screenArea parameter should be specified as (xMin, yMin, xMax, yMax)");
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        self->screenArea[i] = values[i];
    }
    return true;
}

void setAGDefaults(AGObject* self)
{
    // `warp` is a result, set by a move that wrapped around an edge; the other two are switches
    // that scripts may change.
    self->warp = 0;
    self->canWarp = 1;
    self->canMove = 1;
}

int parseFailed()
{
    // Replaces the parser's more detailed exception, so scripts see ValueError for wrong types,
    // unknown names and surplus arguments alike.
    PyErr_SetString(PyExc_ValueError, "error parsing arguments");
    return -1;
}

int agobject_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"position", "velocity", "size", "screenArea", nullptr};
    PyObject* position = nullptr;
    PyObject* velocity = nullptr;
    PyObject* size = nullptr;
    PyObject* area = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OOOO", const_cast<char**>(keywords), &position, &velocity, &size,
                                     &area)) {
        return parseFailed();
    }
    // The parsed pointers are borrowed and are not released here; storeCopy() makes the objects
    // this one owns. Running the initializer again is fine, as it releases the earlier copies.
    AGObject* self = asAG(object);
    setAGDefaults(self);
    PyTypeObject* zero = zeroTypeFor(position);
    bool ok = storeCopy(object, kPosition, position, zero) && storeCopy(object, kVelocity, velocity, zero) &&
              storeCopy(object, kSize, size, zero) && parseScreenArea(self, area);
    return ok ? 0 : -1;
}

int starship_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"position", "size",      "maxSpeed",  "inertia", "power",
                                     "rotationSpeed", "direction", "screenArea", nullptr};
    StarShip* self = asShip(object);
    // Defaults have to be written before parsing: the parser stores straight into these fields and
    // leaves those of omitted arguments alone. dragFactor has neither an argument nor a script
    // attribute and keeps this value.
    self->maxSpeed = 200.0f;
    self->inertia = 0.1f;
    self->power = 20.0f;
    self->rotationSpeed = 0.05f;
    self->direction = 0.0f;
    self->dragFactor = 0.05f;
    self->canBoost = 1;
    PyObject* position = nullptr;
    PyObject* size = nullptr;
    PyObject* area = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OOfffffO", const_cast<char**>(keywords), &position, &size,
                                     &self->maxSpeed, &self->inertia, &self->power, &self->rotationSpeed,
                                     &self->direction, &area)) {
        return parseFailed();
    }
    setAGDefaults(&self->base);
    PyTypeObject* zero = zeroTypeFor(position);
    // A ship starts at rest: velocity, force and acceleration cannot be given and become zero
    // vectors of the position's type.
    bool ok = storeCopy(object, kPosition, position, zero) && storeCopy(object, kVelocity, nullptr, zero) &&
              storeCopy(object, kSize, size, zero) && storeCopy(object, kAccForce, nullptr, zero) &&
              storeCopy(object, kAcceleration, nullptr, zero) && parseScreenArea(&self->base, area);
    return ok ? 0 : -1;
}

int playerbeam_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"position", "velocity", "size", "limitedDistance", "screenArea", nullptr};
    PlayerBeam* self = asBeam(object);
    self->distance = 0.0f;
    // With the limit left at 0, the first move that covers any distance already sets outOfLimit.
    self->limitedDistance = 0.0f;
    self->outOfLimit = 0;
    PyObject* position = nullptr;
    PyObject* velocity = nullptr;
    PyObject* size = nullptr;
    PyObject* area = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OOOfO", const_cast<char**>(keywords), &position, &velocity, &size,
                                     &self->limitedDistance, &area)) {
        return parseFailed();
    }
    setAGDefaults(&self->base);
    PyTypeObject* zero = zeroTypeFor(position);
    bool ok = storeCopy(object, kPosition, position, zero) && storeCopy(object, kVelocity, velocity, zero) &&
              storeCopy(object, kSize, size, zero) && parseScreenArea(&self->base, area);
    return ok ? 0 : -1;
}

void agobject_clear(AGObject* self)
{
    // Each macro empties the slot before dropping the reference, so code that runs during the
    // release cannot reach a dying vector through it.
    Py_CLEAR(self->position);
    Py_CLEAR(self->velocity);
    Py_CLEAR(self->size);
}

void agobject_dealloc(PyObject* self)
{
    agobject_clear(asAG(self));
    // Freed through the object's actual type, because this function also serves derived types.
    Py_TYPE(self)->tp_free(self);
}

void starship_dealloc(PyObject* self)
{
    // The ship's own references go first; the base function afterwards frees the memory they sit
    // in.
    Py_CLEAR(asShip(self)->accForce);
    Py_CLEAR(asShip(self)->acceleration);
    agobject_dealloc(self);
}

// Position and wrap; false with the error set.
bool agMove(PyObject* object)
{
    AGObject* self = asAG(object);
    // Cleared on each call, even for an object that may not move, so the flag speaks of the latest
    // move only.
    self->warp = 0;
    if (self->canMove == 0) {
        return true;
    }
    // Size is required even when wrapping is off.
    if (!haveVectors(object, {&kPosition, &kVelocity, &kSize})) {
        return false;
    }
    float dt = frame_getLastFrameDuration();
    float* position = xy(self->position);
    const float* velocity = xy(self->velocity);
    position[0] += velocity[0] * dt;
    position[1] += velocity[1] * dt;
    if (self->canWarp == 0) {
        return true;
    }
    const float* size = xy(self->size);
    const RenderKit& kit = RenderKit::getInstance();
    const float edges[2] = {static_cast<float>(kit.width), static_cast<float>(kit.height)};
    for (int axis = 0; axis < 2; ++axis) {
        // Position is the centre, and an object wraps once it is wholly outside. With a width of
        // 480 and a size of 20, a centre at 490 goes to -10, and one at -11 goes to 489. Neither
        // new place meets the opposite condition (-10 + 10 is not below 0, and 489 - 10 is below
        // 480), so the object does not flip back at once.
        float half = size[axis] * 0.5f;
        if (edges[axis] <= position[axis] - half) {
            position[axis] = -half;
            self->warp = 1;
        } else if (position[axis] + half < 0.0f) {
            position[axis] = (edges[axis] - 1.0f) + half;
            self->warp = 1;
        }
    }
    return true;
}

PyObject* noneOrNull(bool ok)
{
    if (!ok) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* agobject_move(PyObject* self, PyObject*)
{
    return noneOrNull(agMove(self));
}

PyObject* agobject_collision(PyObject* self, PyObject* other)
{
    // The argument can be any object, so it is checked before it is cast. Ships and beams pass as
    // derived types.
    if (!PyObject_TypeCheck(other, &vantor_agobject_type)) {
        PyErr_Format(PyExc_TypeError, "collision expects a vantor.AGObject, not %.100s", Py_TYPE(other)->tp_name);
        return nullptr;
    }
    if (!haveVectors(self, {&kPosition, &kSize}) || !haveVectors(other, {&kPosition, &kSize})) {
        return nullptr;
    }
    const float* p1 = xy(asAG(self)->position);
    const float* p2 = xy(asAG(other)->position);
    float dx = p1[0] - p2[0];
    float dy = p1[1] - p2[1];
    float d = std::sqrt(dx * dx + dy * dy);
    // Both objects count as circles with the x size as diameter; the y size plays no part. They
    // must overlap by more than 3 units: sizes 20 and 10 give a reach of 15 - 3 = 12, so a
    // distance of 11 collides and 12 does not. Sizes that add up to 6 or less never collide.
    float reach = xy(asAG(self)->size)[0] * 0.5f + xy(asAG(other)->size)[0] * 0.5f - 3.0f;
    return PyBool_FromLong(d < reach);
}

PyObject* starship_move(PyObject* object, PyObject*)
{
    StarShip* self = asShip(object);
    // Position and size are checked later by agMove(), after the velocity has been updated.
    if (!haveVectors(object, {&kVelocity, &kAccForce, &kAcceleration})) {
        return nullptr;
    }
    float dt = frame_getLastFrameDuration();
    float* force = xy(self->accForce);
    float* acceleration = xy(self->acceleration);
    float* velocity = xy(self->base.velocity);
    for (int axis = 0; axis < 2; ++axis) {
        // Drag is taken from the force before it becomes acceleration. With the defaults, a boost
        // along x from rest gives force 20, acceleration 20 / 0.1 = 200 and, for a duration of
        // 0.5, velocity 100. The next move without a boost has force -100 * 0.05 = -5 and so slows
        // the ship by 50 per unit of time.
        force[axis] -= velocity[axis] * self->dragFactor;
        acceleration[axis] = force[axis] / self->inertia;
        velocity[axis] += acceleration[axis] * dt;
    }
    for (int axis = 0; axis < 2; ++axis) {
        // Each axis is limited by itself, so a diagonal course can reach about 1.41 times
        // maxSpeed.
        if (velocity[axis] > self->maxSpeed) {
            velocity[axis] = self->maxSpeed;
        } else if (velocity[axis] < -self->maxSpeed) {
            velocity[axis] = -self->maxSpeed;
        }
    }
    // A force acts for one move only; continued thrust needs a boost before each move. The
    // position step below uses the velocity just computed. With canMove off, the velocity still
    // changes while the ship stays in place.
    force[0] = 0.0f;
    force[1] = 0.0f;
    return noneOrNull(agMove(object));
}

PyObject* starship_spinleft(PyObject* self, PyObject*)
{
    // The angle is in degrees, as the conversion in boost shows, and grows to the left. At the
    // default speed a frame duration of 20 turns the ship by 1 degree. It is not brought back into
    // 0 to 360, which sine and cosine do not need.
    asShip(self)->direction += asShip(self)->rotationSpeed * frame_getLastFrameDuration();
    Py_RETURN_NONE;
}

PyObject* starship_spinright(PyObject* self, PyObject*)
{
    asShip(self)->direction -= asShip(self)->rotationSpeed * frame_getLastFrameDuration();
    Py_RETURN_NONE;
}

PyObject* starship_boost(PyObject* object, PyObject*)
{
    StarShip* self = asShip(object);
    // A ship that may not boost ignores the call without an error and keeps its present force.
    if (self->canBoost == 0) {
        Py_RETURN_NONE;
    }
    if (!haveVectors(object, {&kAccForce})) {
        return nullptr;
    }
    // Degrees to radians. The force is replaced, not added to, so two boosts before one move act
    // like one, and a force a script stored earlier is lost. Direction 90 with power 20 gives
    // about (0, 20).
    float angle = self->direction * 0.017453f;
    xy(self->accForce)[0] = self->power * std::cos(angle);
    xy(self->accForce)[1] = self->power * std::sin(angle);
    Py_RETURN_NONE;
}

PyObject* playerbeam_move(PyObject* object, PyObject*)
{
    PlayerBeam* self = asBeam(object);
    if (!haveVectors(object, {&kVelocity})) {
        return nullptr;
    }
    float dt = frame_getLastFrameDuration();
    const float* velocity = xy(self->base.velocity);
    // The path is computed from the velocity rather than from the change of position, because
    // agMove() may wrap the beam to the other edge, and that jump must not count as distance
    // flown.
    float sx = velocity[0] * dt;
    float sy = velocity[1] * dt;
    self->distance += std::sqrt(sx * sx + sy * sy);
    if (!agMove(object)) {
        return nullptr;
    }
    // Strictly beyond the limit: at 50 per move and a limit of 100, the second move leaves the
    // flag at 0 and the third sets it. It is worked out anew each time, so a raised limit clears
    // it. The beam itself is not stopped; acting on the flag is left to the script.
    self->outOfLimit = self->limitedDistance < self->distance ? 1 : 0;
    Py_RETURN_NONE;
}

PyMethodDef agobjectMethods[] = {
    {"move", agobject_move, METH_NOARGS, "Move the object."},
    {"collision", agobject_collision, METH_O, "Handle collision between 2 objects."},
    {nullptr, nullptr, 0, nullptr},
};

// This "move" hides the base type's when looked up on a ship, while "collision" is inherited.
PyMethodDef starshipMethods[] = {
    {"move", starship_move, METH_NOARGS, "Move the starship"},
    {"spinLeft", starship_spinleft, METH_NOARGS, "Spin (left) the starship"},
    {"spinRight", starship_spinright, METH_NOARGS, "Spin (right) the starship"},
    {"boost", starship_boost, METH_NOARGS, "Boost the starship"},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef playerbeamMethods[] = {
    {"move", playerbeam_move, METH_NOARGS, "Move the playerbeam"},
    {nullptr, nullptr, 0, nullptr},
};

// Scripts see these as integers, not booleans, and may write all of them.
PyMemberDef agobjectMembers[] = {
    {"warp", T_BYTE, offsetof(AGObject, warp), 0, "Does object warp at the edge"},
    {"canWarp", T_BYTE, offsetof(AGObject, canWarp), 0, "Can object warp at the edge"},
    {"canMove", T_BYTE, offsetof(AGObject, canMove), 0, "Can object move"},
    {nullptr, 0, 0, 0, nullptr},
};

// The last entry of each row tells the shared accessors which slot to use.
PyGetSetDef agobjectGetSet[] = {
    {"position", agobject_getVector, agobject_setVector, "Position of the object", closure(&kPosition)},
    {"velocity", agobject_getVector, agobject_setVector, "Velocity of the object", closure(&kVelocity)},
    {"size", agobject_getVector, agobject_setVector, "Size of the object", closure(&kSize)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef starshipMembers[] = {
    {"maxSpeed", T_FLOAT, offsetof(StarShip, maxSpeed), 0, "Maximum speed of the starship."},
    {"inertia", T_FLOAT, offsetof(StarShip, inertia), 0, "Inertia of the starship."},
    {"power", T_FLOAT, offsetof(StarShip, power), 0, "Power of the starship."},
    {"rotationSpeed", T_FLOAT, offsetof(StarShip, rotationSpeed), 0, "Rotation speed of the starship."},
    {"direction", T_FLOAT, offsetof(StarShip, direction), 0, "Direction of the starship."},
    {"canBoost", T_BYTE, offsetof(StarShip, canBoost), 0, "canBoost"},
    {nullptr, 0, 0, 0, nullptr},
};

// The acceleration has no property: starship_move() overwrites it from the force each time.
PyGetSetDef starshipGetSet[] = {
    {"accForce", agobject_getVector, agobject_setVector, "Accumulative force of the starship.", closure(&kAccForce)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// All writable, so a script can set the distance back to 0 to use a beam again.
PyMemberDef playerbeamMembers[] = {
    {"distance", T_FLOAT, offsetof(PlayerBeam, distance), 0, "Distance"},
    {"limitedDistance", T_FLOAT, offsetof(PlayerBeam, limitedDistance), 0, "Maximum distance of the beam."},
    {"outOfLimit", T_BYTE, offsetof(PlayerBeam, outOfLimit), 0, "True if the beam goes out of its maximum range."},
    {nullptr, 0, 0, 0, nullptr},
};

// The second flag lets scripts derive classes from these types.
constexpr unsigned long kFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;

}  // namespace

PyTypeObject vantor_agobject_type = [] {
    PyTypeObject t = makeTypeObject("vantor.AGObject", sizeof(AGObject), "Asteroid Game Object", kFlags);
    // Gives zeroed memory, so the vector slots start out null. The initializers and deallocators
    // rely on that when they release whatever a slot holds.
    t.tp_new = PyType_GenericNew;
    t.tp_init = agobject_init;
    t.tp_dealloc = agobject_dealloc;
    t.tp_methods = agobjectMethods;
    t.tp_members = agobjectMembers;
    t.tp_getset = agobjectGetSet;
    return t;
}();

PyTypeObject vantor_starship_type = [] {
    PyTypeObject t = makeTypeObject("vantor.StarShip", sizeof(StarShip), "StarShip object", kFlags);
    // Valid because StarShip begins with an AGObject: the inherited attributes and methods find
    // their fields at the same offsets.
    t.tp_base = &vantor_agobject_type;
    t.tp_new = PyType_GenericNew;
    t.tp_init = starship_init;
    t.tp_dealloc = starship_dealloc;
    t.tp_methods = starshipMethods;
    t.tp_members = starshipMembers;
    t.tp_getset = starshipGetSet;
    return t;
}();

PyTypeObject vantor_playerbeam_type = [] {
    PyTypeObject t = makeTypeObject("vantor.PlayerBeam", sizeof(PlayerBeam), "PlayerBeam object", kFlags);
    t.tp_base = &vantor_agobject_type;
    t.tp_new = PyType_GenericNew;
    t.tp_init = playerbeam_init;
    // The base deallocator is enough, as a beam adds only plain numbers and no references.
    t.tp_dealloc = agobject_dealloc;
    t.tp_methods = playerbeamMethods;
    t.tp_members = playerbeamMembers;
    return t;
}();

}  // namespace vantor
