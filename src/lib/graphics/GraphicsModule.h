// The graphics share of the module "vantor": its functions and its types.
#pragma once

#include <Python.h>

#include "python/ModulePart.h"

namespace vantor {

extern const ModulePart kGraphicsPart;

extern PyTypeObject vantor_image_type;
extern PyTypeObject vantor_color_type;
extern PyTypeObject vantor_point_type;
extern PyTypeObject vantor_vector3d_type;
extern PyTypeObject vantor_camera_type;

// Live vantor.Image objects.
extern int imageInstancesCount;

}  // namespace vantor
