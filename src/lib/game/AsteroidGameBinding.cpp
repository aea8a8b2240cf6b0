// Script type vantor.AsteroidGame: the collision sweeps of the asteroid
// mini-game (ship against enemies, enemies against beams), calling the game
// script back. The script may change its lists from manageCollision: the
// lengths are read again before every access.
#include <Python.h>

#include "lib/game/AGObject.h"
#include "lib/game/game_internal.h"
#include "lib/python/Binding.h"

namespace vantor {

namespace {

// A new reference to the attribute; null without an error when it is
// missing, null with the error for any other failure (*failed set).
PyObject* optionalAttr(PyObject* object, const char* name, bool* failed)
{
    PyObject* value = PyObject_GetAttrString(object, name);
    if (value == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
        } else {
            *failed = true;
        }
    }
    return value;
}

// 1 when the method answered the True object, 0 otherwise, -1 on error.
int collides(PyObject* object, PyObject* other)
{
    PyObject* answer = PyObject_CallMethod(object, "collision", "(O)", other);
    if (answer == nullptr) {
        return -1;
    }
    int hit = answer == Py_True ? 1 : 0;
    Py_DECREF(answer);
    return hit;
}

bool callWithIndex(PyObject* game, Py_ssize_t index)
{
    PyObject* number = PyLong_FromSsize_t(index);
    bool ok = number != nullptr && callMethod(game, "manageCollision", number);
    Py_XDECREF(number);
    return ok;
}

bool removeFrom(PyObject* list, PyObject* item)
{
    return callMethod(list, "remove", item);
}

// The beam that hit: its range used up, out of the live lists (into the
// pool when recycling). False with the error set.
bool retireBeam(PyObject* game, PyObject* renderlist, PyObject* beams, PyObject* pars, PyObject* beam, PyObject* par,
                bool recycle)
{
    PyObject* range = PyObject_GetAttrString(beam, "limitedDistance");
    if (range == nullptr) {
        return false;
    }
    int set = PyObject_SetAttrString(beam, "distance", range);
    Py_DECREF(range);
    if (set != 0 || !removeFrom(beams, beam)) {
        return false;
    }
    if (recycle) {
        PyObject* pool = PyObject_GetAttrString(game, "playerBeamPool");
        if (pool == nullptr) {
            return false;
        }
        bool pooled = callMethod(pool, "append", par);
        Py_DECREF(pool);
        if (!pooled) {
            return false;
        }
    }
    return removeFrom(renderlist, par) && removeFrom(pars, par);
}

// Enemy against the live beams, the last one first; one beam at most.
// 0 no hit, 1 hit, -1 error.
int sweepBeams(PyObject* game, PyObject* renderlist, PyObject* enemy, Py_ssize_t enemyIndex, bool recycle)
{
    bool failed = false;
    PyObject* beams = optionalAttr(game, "playerBeamList", &failed);
    PyObject* pars = beams != nullptr ? optionalAttr(game, "playerBeamParList", &failed) : nullptr;
    int outcome = failed ? -1 : 0;
    Py_ssize_t j = beams != nullptr && pars != nullptr ? PySequence_Size(beams) - 1 : -1;
    while (outcome == 0 && j >= 0) {
        Py_ssize_t beamCount = PySequence_Size(beams);
        Py_ssize_t parCount = PySequence_Size(pars);
        if (beamCount < 0 || parCount < 0) {
            outcome = -1;
            break;
        }
        if (j >= beamCount) {
            j = beamCount - 1;
        }
        // A particle list shorter than the beam list ends the test.
        if (j < 0 || j >= parCount) {
            break;
        }
        PyObject* beam = PySequence_GetItem(beams, j);
        PyObject* par = beam != nullptr ? PySequence_GetItem(pars, j) : nullptr;
        int hit = par != nullptr ? collides(enemy, beam) : -1;
        if (hit == 1) {
            outcome = callWithIndex(game, enemyIndex) && retireBeam(game, renderlist, beams, pars, beam, par, recycle)
                          ? 1
                          : -1;
        } else if (hit < 0) {
            outcome = -1;
        }
        Py_XDECREF(beam);
        Py_XDECREF(par);
        --j;
    }
    Py_XDECREF(beams);
    Py_XDECREF(pars);
    return outcome;
}

PyObject* sweep(PyObject* game, bool recycle)
{
    bool failed = false;
    PyObject* renderlist = optionalAttr(game, "renderlist", &failed);
    PyObject* enemies = failed ? nullptr : optionalAttr(game, "enemies", &failed);
    PyObject* ship = failed ? nullptr : optionalAttr(game, "ship", &failed);
    bool ok = !failed;
    if (ok && renderlist != nullptr && enemies != nullptr && ship != nullptr) {
        Py_ssize_t i = PySequence_Size(enemies) - 1;
        ok = i >= -1;
        while (ok && i >= 0) {
            Py_ssize_t count = PySequence_Size(enemies);
            if (count < 0) {
                ok = false;
                break;
            }
            if (i >= count) {
                i = count - 1;
                if (i < 0) {
                    break;
                }
            }
            PyObject* enemy = PySequence_GetItem(enemies, i);
            if (enemy == nullptr) {
                ok = false;
                break;
            }
            int hit = collides(ship, enemy);
            if (hit == 1) {
                ok = PyObject_SetAttrString(game, "hit", Py_True) == 0 && callWithIndex(game, i);
                Py_DECREF(enemy);
                break;
            }
            ok = hit == 0 && sweepBeams(game, renderlist, enemy, i, recycle) >= 0;
            Py_DECREF(enemy);
            --i;
        }
    }
    Py_XDECREF(renderlist);
    Py_XDECREF(enemies);
    Py_XDECREF(ship);
    if (!ok) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* asteroidgame_asteroidhit_update(PyObject*, PyObject* game)
{
    return sweep(game, false);
}

PyObject* asteroidgame_asteroidcellshit_update(PyObject*, PyObject* game)
{
    return sweep(game, true);
}

int asteroidgame_init(PyObject*, PyObject*, PyObject*)
{
    return 0;
}

PyMethodDef asteroidgameMethods[] = {
    {"asteroidhit_update", asteroidgame_asteroidhit_update, METH_O,
     "Handle part of collision routine of asteroid hit game."},
    {"asteroidcellshit_update", asteroidgame_asteroidcellshit_update, METH_O,
     "Handle part of collision routine of asteroidcells hit game."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject vantor_asteroidgame_type = [] {
    PyTypeObject t = makeTypeObject("vantor.AsteroidGame", sizeof(PyObject), "Asteroid Game Object",
                                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    t.tp_new = PyType_GenericNew;
    t.tp_init = asteroidgame_init;
    t.tp_methods = asteroidgameMethods;
    return t;
}();

}  // namespace vantor
