// Native record of the script type vantor.Camera: a view of its own onto the
// main camera's rasters.
#pragma once

#include <Python.h>

#include "rk/rk.h"

namespace vantor {

struct Camera {
    PyObject_HEAD
    RkCamera* camera;
    float rotateX;
    float rotateY;
    float rotateZ;
    float translateX;
    float translateY;
    float translateZ;
    // The rendering service's generation the camera was made in.
    unsigned generation;

    // The default screen geometry, turned about the camera's own axes (z,
    // then x, then y) and moved along the world axes.
    void reComputeCameraGeometry();
    // The kit camera, or null (RuntimeError set) when the rasters it draws
    // into are gone: the kit was stopped or restarted since it was made.
    RkCamera* usableCamera();
};

}  // namespace vantor
