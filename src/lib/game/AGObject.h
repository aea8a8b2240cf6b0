// Native records of the asteroid mini-game's moving objects: vantor.AGObject
// and its two derived types, vantor.StarShip and vantor.PlayerBeam.
#pragma once

#include <Python.h>

#include "lib/game/GameModule.h"

namespace vantor {

// The vector fields hold vantor.Point or vantor.Vector3d objects (or
// subclasses): their x and y are read and written in place.
struct AGObject {
    PyObject_HEAD
    PyObject* position;
    PyObject* velocity;
    PyObject* size;
    int screenArea[4];
    char warp;
    char canWarp;
    char canMove;
};

struct StarShip {
    AGObject base;
    float maxSpeed;
    float inertia;
    float power;
    float rotationSpeed;
    float direction;
    float dragFactor;
    char canBoost;
    PyObject* accForce;
    PyObject* acceleration;
};

struct PlayerBeam {
    AGObject base;
    float distance;
    float limitedDistance;
    char outOfLimit;
};

}  // namespace vantor
