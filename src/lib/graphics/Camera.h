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

    // The default screen geometry, turned about the camera's own axes (z,
    // then x, then y) and moved along the world axes.
    void reComputeCameraGeometry();
    // The kit camera, or null (RuntimeError set) when it no longer draws
    // into the rendering service's rasters: the kit was stopped or
    // restarted since the camera was made.
    RkCamera* usableCamera();
};

}  // namespace vantor
