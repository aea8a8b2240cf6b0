// The graphics share of the module "vantor": the font-cache functions and
// the drawable types.
#pragma once

#include <Python.h>

#include "lib/python/ModulePart.h"

namespace vantor {

extern const ModulePart kGraphicsPart;

extern PyTypeObject vantor_image_type;
// render() of an object of exactly vantor_image_type (a static type, whose
// objects have no attributes of their own): what the method lookup finds.
PyObject* image_renderExact(PyObject* image);
extern PyTypeObject vantor_anim2d_type;
extern PyTypeObject vantor_color_type;
extern PyTypeObject vantor_label_type;
// The same for exactly vantor_label_type; `kept` tells whether the label
// keeps itself until the frame is shown (it does when it drew).
PyObject* label_renderExact(PyObject* label, bool& kept);
// render(label) with the main camera when its line was left out there last
// time and would be again: done (true) without a camera update, the label
// kept until the frame is shown as a draw keeps it. False when
// that cannot be told, having done nothing or only what the render does
// first.
bool label_renderOutsideAgain(PyObject* label);
// Whether a label's draw takes its last anchor while what that was made
// from is unchanged (the default), or works it out each time.
void label_setKeepAnchors(bool on);
extern PyTypeObject vantor_point_type;
extern PyTypeObject vantor_svgpathloader_type;
extern PyTypeObject vantor_svgcurve_type;
extern PyTypeObject vantor_vector3d_type;
extern PyTypeObject vantor_camera_type;

// Live vantor.Image, vantor.Label and vantor.Particles objects; the
// particles types keep theirs here, where the debugging output reads it.
extern int imageInstancesCount;
extern int labelInstancesCount;
extern int particlesInstancesCount;

}  // namespace vantor
