// The share of the module "vantor" that comes with labels, curves and 2D
// animations: the font-cache functions and the types.
#pragma once

#include <Python.h>

#include "python/ModulePart.h"

namespace vantor {

extern const ModulePart kLabelPart;

extern PyTypeObject vantor_label_type;
extern PyTypeObject vantor_anim2d_type;
extern PyTypeObject vantor_svgcurve_type;
extern PyTypeObject vantor_svgpathloader_type;

extern int labelInstancesCount;

}  // namespace vantor
