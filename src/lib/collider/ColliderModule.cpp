/*
 * Gives scripts access to the ParticlesCollider singleton. Numbers are parsed signed and checked
 * before use; bad input sets a Python exception and returns null. collideParticles reports pairs
 * either as a list or through a script callback, by handing the collider one of two C callbacks.
 * The usual order is addParticles, then update once the particles have moved, then
 * collideParticles, as queries read the grids that the last update filled.
 */
#include "lib/collider/ColliderModule.h"

#include <cmath>
#include <new>
#include <stdexcept>

#include "lib/collider/ParticlesCollider.h"
#include "psp/PspTarnelLog.h"

namespace vantor {

namespace {

const char kUnregistered[] = "first argument must be a Particles which has been added to the collider with addParticles";

enum { OPTIONS_CALLBACK = 1, OPTIONS_LIST = 2 };

ParticlesCollider& collider()
{
    return *ParticlesCollider::getInstance();
}

// The object as a Particles, or null with TypeError naming the argument.
Particles* particlesArgument(PyObject* object, const char* name)
{
    if (!Particles_Check(object)) {
        PyErr_Format(PyExc_TypeError, "%s must be a vantor.Particles, not %.100s", name, Py_TYPE(object)->tp_name);
        return nullptr;
    }
    return reinterpret_cast<Particles*>(object);
}

// Sizes are parsed signed so that -1 is caught here instead of becoming 4294967295 in the cast to
// unsigned. Zero is allowed.
bool hitBoxArguments(int width, int height)
{
    if (width < 0 || height < 0) {
        PyErr_SetString(PyExc_ValueError, "hit box sizes must not be negative");
        return false;
    }
    return true;
}

// Runs a collider operation, turning its C++ failures into exceptions.
template <class F>
bool guarded(F f)
{
    // C++ exceptions must not unwind through the interpreter's C frames. False means a Python
    // error is set, so the caller has to return null.
    try {
        f();
        return true;
    } catch (const std::invalid_argument& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
    return false;
}

PyObject* collider_addParticles(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"particles",      "hitBoxWidth", "hitBoxHeight", "gridCellWidth",
                                     "gridCellHeight", "gridCols",    "gridRows",     nullptr};
    PyObject* object = nullptr;
    // The defaults cover 15 * 32 = 480 by 9 * 32 = 288 units; eight rows would reach only 256 of
    // the 272 units between the grid's top and 0.
    int hitW = 0, hitH = 0, cellW = 32, cellH = 32, cols = 15, rows = 9;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "Oii|iiii", const_cast<char**>(keywords), &object, &hitW, &hitH,
                                     &cellW, &cellH, &cols, &rows)) {
        return nullptr;
    }
    Particles* p = particlesArgument(object, "particles");
    if (p == nullptr || !hitBoxArguments(hitW, hitH)) {
        return nullptr;
    }
    // Negative sizes and counts are as unusable as 0: the grid refuses them.
    auto positive = [](int v) { return v > 0 ? unsigned(v) : 0u; };
    // For a new system, a cell width of 48 or 0 makes the grid throw, which ends as ValueError.
    // Adding a registered system again is no error: the collider keeps the first registration and
    // the result is ignored.
    if (!guarded([&] {
            collider().addCollidableParticles(p, unsigned(hitW), unsigned(hitH), positive(cellW), positive(cellH),
                                              positive(cols), positive(rows));
        })) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* collider_scaleParticlesCollisionBox(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"particles", "scale", nullptr};
    PyObject* object = nullptr;
    float scale = 0.0f;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "Of", const_cast<char**>(keywords), &object, &scale)) {
        return nullptr;
    }
    Particles* p = particlesArgument(object, "particles");
    if (p == nullptr) {
        return nullptr;
    }
    // The negated test also catches NaN, for which >= is false.
    if (!(scale >= 0.0f) || std::isinf(scale)) {
        PyErr_SetString(PyExc_ValueError, "scale must be a finite number, not negative");
        return nullptr;
    }
    // An unregistered system is left alone without an error, here and in removeParticles: the
    // result codes are not looked at.
    collider().scaleCollidableParticles(p, scale);
    Py_RETURN_NONE;
}

PyObject* collider_removeParticles(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"particles", nullptr};
    PyObject* object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O", const_cast<char**>(keywords), &object)) {
        return nullptr;
    }
    Particles* p = particlesArgument(object, "particles");
    if (p == nullptr) {
        return nullptr;
    }
    collider().removeCollidableParticles(p);
    Py_RETURN_NONE;
}

PyObject* collider_reset(PyObject*, PyObject*)
{
    collider().removeAllCollidableParticles();
    Py_RETURN_NONE;
}

PyObject* collider_update(PyObject*, PyObject*)
{
    // Filling a grid can throw std::bad_alloc, which becomes MemoryError; systems after the
    // failing one then keep their former grid contents.
    if (!guarded([] { collider().update(); })) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// PyList_Append takes its own reference, so the one from Py_BuildValue is dropped whether or not
// the append worked. False ends the query with the Python error still set.
bool appendPair(unsigned i, unsigned j, void* userData)
{
    PyObject* pair = Py_BuildValue("(II)", i, j);
    const bool ok = pair != nullptr && PyList_Append(static_cast<PyObject*>(userData), pair) == 0;
    Py_XDECREF(pair);
    return ok;
}

// The script's return value is not looked at: returning False does not end the query, raising an
// exception does.
bool callPair(unsigned i, unsigned j, void* userData)
{
    PyObject* result = PyObject_CallFunction(static_cast<PyObject*>(userData), "II", i, j);
    Py_XDECREF(result);
    return result != nullptr;
}

PyObject* collider_collideParticles(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"collidableParticles", "otherParticles", "hitBoxWidth", "hitBoxHeight",
                                     "options",             "callback",       nullptr};
    PyObject *first = nullptr, *second = nullptr, *callback = Py_None;
    int hitW = 0, hitH = 0, options = OPTIONS_LIST;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOii|iO", const_cast<char**>(keywords), &first, &second, &hitW,
                                     &hitH, &options, &callback)) {
        return nullptr;
    }
    Particles* a = particlesArgument(first, "collidableParticles");
    // The second argument is checked only if the first passed, so an error already set is not
    // overwritten.
    Particles* b = a == nullptr ? nullptr : particlesArgument(second, "otherParticles");
    if (b == nullptr || !hitBoxArguments(hitW, hitH)) {
        return nullptr;
    }
    // Only the low two bits count, and they must be exactly 2 for the list: options 2 and 6 select
    // it, while 0, 1 and 3 use the callback.
    const bool listMode = (options & 3) == OPTIONS_LIST;
    if (!listMode && !PyCallable_Check(callback)) {
        PyErr_SetString(PyExc_TypeError, "callback must be callable when options is not OPTIONS_LIST");
        return nullptr;
    }
    PyObject* list = nullptr;
    if (listMode && (list = PyList_New(0)) == nullptr) {
        return nullptr;
    }
    // The callback may drop the scripts' last references to the systems.
    Py_INCREF(first);
    Py_INCREF(second);
    Py_INCREF(callback);
    const int result = collider().collide(a, b, unsigned(hitW), unsigned(hitH), listMode ? appendPair : callPair,
                                          listMode ? list : callback);
    Py_DECREF(callback);
    Py_DECREF(second);
    Py_DECREF(first);
    // kStopped means that the C callback failed, so a Python error is already set and returning
    // null passes it on. An unregistered first system gives kNotRegistered, which ends as an empty
    // list or None.
    if (result == ParticlesCollider::kStopped) {
        Py_XDECREF(list);
        return nullptr;
    }
    if (listMode) {
        return list;
    }
    Py_RETURN_NONE;
}

PyObject* collider_getGridCellCount(PyObject*, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"collidableParticles", "col", "row", nullptr};
    PyObject* object = nullptr;
    int col = 0, row = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "Oii", const_cast<char**>(keywords), &object, &col, &row)) {
        return nullptr;
    }
    CollisionGrid* grid =
        Particles_Check(object) ? collider().getCollisionGrid(reinterpret_cast<Particles*>(object)) : nullptr;
    if (grid == nullptr) {
        PyErr_SetString(PyExc_TypeError, kUnregistered);
        return nullptr;
    }
    // getCellCount does no range check, so the indices are tested here. In the default 15 by 9
    // grid (14, 8) is the last cell and (15, 0) raises IndexError.
    if (col < 0 || row < 0 || unsigned(col) >= grid->cols || unsigned(row) >= grid->rows) {
        PyErr_Format(PyExc_IndexError, "grid cell (%d, %d) outside the grid of %u x %u cells", col, row, grid->cols,
                     grid->rows);
        return nullptr;
    }
    return PyLong_FromLong(grid->getCellCount(unsigned(col), unsigned(row)));
}

// Fills two fields of a table row. These functions take a third argument for keywords, which
// PyCFunction lacks; METH_KEYWORDS makes Python call them with all three.
#define KW(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f)), METH_VARARGS | METH_KEYWORDS

PyMethodDef colliderMethods[] = {
    {"addParticles", KW(collider_addParticles), "Add a particles system to the collision engine."},
    {"scaleParticlesCollisionBox", KW(collider_scaleParticlesCollisionBox),
     "Scales the collision box for a particles system that was previously added to the collision engine."},
    {"removeParticles", KW(collider_removeParticles), "Remove a particles system from the collision engine."},
    {"reset", collider_reset, METH_NOARGS, "Remove all particles system from the collision engine (releases memory.)"},
    {"update", collider_update, METH_NOARGS, "Update the collision engine (call each frame)."},
    {"collideParticles", KW(collider_collideParticles),
     "Test collisions between two particles (the first must have been added to the collision engine)."},
    {"getGridCellCount", KW(collider_getGridCellCount), "Get the number of objects in a grid cell."},
    {nullptr, nullptr, 0, nullptr},
};

#undef KW

// The size of -1 says that the module keeps its state outside the module object, here in the
// collider singleton.
PyModuleDef colliderModule = {
    PyModuleDef_HEAD_INIT, "vantor.collider", nullptr, -1, colliderMethods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyObject* initcollider()
{
    PyObject* module = PyModule_Create(&colliderModule);
    if (module == nullptr) {
        TN_LOG_ERROR("Could not create collider module !");
        return nullptr;
    }
    if (PyModule_AddIntConstant(module, "OPTIONS_CALLBACK", OPTIONS_CALLBACK) < 0 ||
        PyModule_AddIntConstant(module, "OPTIONS_LIST", OPTIONS_LIST) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

}  // namespace vantor
