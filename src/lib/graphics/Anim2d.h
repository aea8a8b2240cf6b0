// vantor.Anim2d: a Reel 2D animation read from a file, fitted into a window
// of WinWidth x WinHeight device units at its layer depth.
#pragma once

#include <Python.h>

struct Tk2dReel;
struct Tk2dObject;

namespace vantor {

extern int WinWidth;
extern int WinHeight;

struct Anim2d {
    PyObject_HEAD
    Tk2dReel* reel;
    Tk2dObject* scene;  // owned by the reel
    float speed;
    float z;
};

extern PyTypeObject vantor_anim2d_type;

}  // namespace vantor
