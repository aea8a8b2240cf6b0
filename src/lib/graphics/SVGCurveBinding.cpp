// vantor.SVGCurve: construction, queries, translation and the two-colour stroke.
#include <Python.h>
#include <structmember.h>

#include <algorithm>
#include <cstddef>
#include <new>

#include "lib/graphics/Color.h"
#include "lib/graphics/RenderKit.h"
#include "lib/graphics/SVGCurve.h"
#include "lib/graphics/Vector3d.h"
#include "lib/python/Binding.h"
#include "toolkit2d/tk2d.h"

namespace vantor {

namespace {

// Returns a new reference, or null with the exception set. The record comes straight from the
// allocator, so the four channels are filled in here.
PyObject* newWhite()
{
    PyObject* object = vantor_color_type.tp_alloc(&vantor_color_type, 0);
    if (object != nullptr) {
        Color* color = reinterpret_cast<Color*>(object);
        color->r = color->g = color->b = color->a = 255;
    }
    return object;
}

// Runs both as the kit's release callback and from dealloc. The pointers are cleared as they are
// destroyed, so the second run finds nothing to free. The control points and colours stay, and the
// curve can still answer queries after the kit has stopped.
void releaseToolkitObjects(PyObject* object)
{
    SVGCurve* self = reinterpret_cast<SVGCurve*>(object);
    for (Tk2dBrush** brush : {&self->firstBrush, &self->secondBrush}) {
        if (*brush != nullptr) {
            Tk2dBrushDestroy(*brush);
            *brush = nullptr;
        }
    }
    for (Tk2dPath** path : {&self->firstPath, &self->secondPath}) {
        if (*path != nullptr) {
            Tk2dPathDestroy(*path);
            *path = nullptr;
        }
    }
}

// The two paths and brushes (what a curve lacks of them: all of them after
// the kit stopped), brushes half a pixel wide; false with an exception when
// the toolkit makes none.
bool makeToolkitObjects(SVGCurve* self)
{
    for (Tk2dPath** path : {&self->firstPath, &self->secondPath}) {
        if (*path == nullptr) {
            *path = Tk2dPathCreate();
        }
    }
    for (Tk2dBrush** brush : {&self->firstBrush, &self->secondBrush}) {
        // Only a newly made brush gets the default width; one that is already there keeps its own.
        if (*brush == nullptr && (*brush = Tk2dBrushCreate()) != nullptr) {
            (*brush)->halfWidth = 0.5f;
        }
    }
    // Whatever was made before a failure stays on the curve, to be completed by a later call or
    // freed with it.
    if (self->firstPath && self->secondPath && self->firstBrush && self->secondBrush) {
        return true;
    }
    if (!RenderKit::getInstance().isInitialized()) {
        PyErr_SetString(PyExc_RuntimeError, "Can't make a curve: the render kit is not started");
    } else {
        PyErr_NoMemory();
    }
    return false;
}

// False with RuntimeError for a curve whose brushes went with the kit.
bool hasBrushes(SVGCurve* self)
{
    if (self->firstBrush != nullptr && self->secondBrush != nullptr) {
        return true;
    }
    PyErr_SetString(PyExc_RuntimeError, "The curve's render kit was shut down");
    return false;
}

// Everything a curve needs is made here rather than in init, so a subclass that never calls the
// base __init__ still has its vectors, colours and brushes.
PyObject* svgcurve_new(PyTypeObject* type, PyObject*, PyObject*)
{
    SVGCurve* self = reinterpret_cast<SVGCurve*>(type->tp_alloc(type, 0));
    if (self == nullptr) {
        return nullptr;
    }
    PyObject* object = reinterpret_cast<PyObject*>(self);
    try {
        self->coefficients = new std::vector<float>();
        self->controlPoints = new std::vector<float>();
        self->arcLengths = new std::vector<float>(1, 0.0f);
    } catch (const std::bad_alloc&) {
        // The allocator zeroed the record, so dealloc can run on a half-built curve: pointers not
        // yet set are null and are skipped or deleted harmlessly.
        Py_DECREF(object);
        return PyErr_NoMemory();
    }
    self->color1 = newWhite();
    self->color2 = newWhite();
    // The holder is recorded before its paths and brushes exist, so there is no moment when the
    // curve owns toolkit objects the kit does not know about.
    if (self->color1 == nullptr || self->color2 == nullptr ||
        !RenderKit::getInstance().holdToolkitObjects(object, releaseToolkitObjects) || !makeToolkitObjects(self)) {
        Py_DECREF(object);
        return nullptr;
    }
    // The default depth is the camera's distance from the z = 0 plane, 240 with the kit's default
    // screen and field of view.
    self->z = RenderKit::getInstance().distance;
    return object;
}

// Arguments are ignored; a second call starts the curve afresh.
int svgcurve_init(PyObject* object, PyObject*, PyObject*)
{
    SVGCurve* self = reinterpret_cast<SVGCurve*>(object);
    // The steps that can fail come first, so an error here leaves the points and colours of an
    // existing curve as they were. After a restart of the kit this also replaces the paths and
    // brushes that went with the old one.
    if (!makeToolkitObjects(self)) {
        return -1;
    }
    PyObject* white1 = newWhite();
    PyObject* white2 = newWhite();
    if (white1 == nullptr || white2 == nullptr) {
        Py_XDECREF(white1);
        Py_XDECREF(white2);
        return -1;
    }
    // The macro stores the new colour before it releases the old one, whose finaliser may run
    // script code that reads this curve.
    Py_XSETREF(self->color1, white1);
    Py_XSETREF(self->color2, white2);
    self->coefficients->clear();
    self->controlPoints->clear();
    self->arcLengths->assign(1, 0.0f);
    self->firstBrush->halfWidth = 0.5f;
    self->secondBrush->halfWidth = 0.5f;
    self->z = RenderKit::getInstance().distance;
    self->pathDirty = 0;
    self->lengthsDirty = 0;
    self->thresholdSegment = 0;
    self->colorThreshold = 0.0f;
    self->thresholdT = 0.0f;
    return 0;
}

void svgcurve_dealloc(PyObject* object)
{
    SVGCurve* self = reinterpret_cast<SVGCurve*>(object);
    // Dropped from the kit first, or its next stop would call the release function on freed
    // memory.
    RenderKit::getInstance().dropToolkitObjects(object);
    releaseToolkitObjects(object);
    Py_XDECREF(self->color1);
    Py_XDECREF(self->color2);
    delete self->coefficients;
    delete self->controlPoints;
    delete self->arcLengths;
    Py_TYPE(object)->tp_free(object);
}

// The segment and local parameter of a fraction; -1 with ValueError set.
int locate(SVGCurve* self, float& t)
{
    // Tested apart from the range, because findPoint answers -1 for both cases and the script
    // should learn which one it is.
    if (svgcurve_segmentCount(self) == 0) {
        PyErr_SetString(PyExc_ValueError, "the curve has no segment");
        return -1;
    }
    int segment = findPoint(self, t);
    if (segment < 0) {
        // findPoint leaves t unchanged when it fails, so the message shows the value the script
        // passed.
        PyErr_Format(PyExc_ValueError, "t must be between 0 and 1 (got %g)", static_cast<double>(t));
    }
    return segment;
}

// Takes x and y of the four control points in order. Nothing requires a segment to start where the
// last one ended, and a gap between two segments adds nothing to the curve's length.
PyObject* svgcurve_addCurve(PyObject* object, PyObject* args)
{
    float p[8];
    if (!PyArg_ParseTuple(args, "ffffffff", &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &p[6], &p[7])) {
        return nullptr;
    }
    svgcurve_addSegment(reinterpret_cast<SVGCurve*>(object), p);
    Py_RETURN_NONE;
}

// t is a fraction of the whole chain's length, not a Bezier parameter. With segments of length 30
// and 10, t = 0.5 falls in segment 0 at 0.5 / 0.75, about 0.667.
PyObject* svgcurve_getPoint(PyObject* object, PyObject* args)
{
    float t = 0.0f;
    if (!PyArg_ParseTuple(args, "f", &t)) {
        return nullptr;
    }
    SVGCurve* self = reinterpret_cast<SVGCurve*>(object);
    int segment = locate(self, t);
    if (segment < 0) {
        return nullptr;
    }
    RkV3d point{};
    svgcurve_computeRkV3dPoint(self, segment, t, point);
    return Py_BuildValue("(ff)", static_cast<double>(point.x), static_cast<double>(point.y));
}

// The vector is the derivative by the segment's own parameter and is not normalised: its length
// varies along the curve, and it is zero at the start of a segment whose first two points
// coincide.
PyObject* svgcurve_getTangent(PyObject* object, PyObject* args)
{
    float t = 0.0f;
    if (!PyArg_ParseTuple(args, "f", &t)) {
        return nullptr;
    }
    SVGCurve* self = reinterpret_cast<SVGCurve*>(object);
    int segment = locate(self, t);
    if (segment < 0) {
        return nullptr;
    }
    float dx = 0.0f;
    float dy = 0.0f;
    svgcurve_computeDerivative(self, segment, t, dx, dy);
    PyObject* result = vantor_vector3d_type.tp_alloc(&vantor_vector3d_type, 0);
    if (result != nullptr) {
        Vector3d* v = reinterpret_cast<Vector3d*>(result);
        v->x = dx;
        v->y = dy;
        v->z = 0.0f;
    }
    return result;
}

// Two floats make a point and each segment brings four, so two joined segments report 8 with the
// shared joint counted twice.
PyObject* svgcurve_getNumControlPoints(PyObject* object, PyObject*)
{
    return PyLong_FromSsize_t(static_cast<Py_ssize_t>(reinterpret_cast<SVGCurve*>(object)->controlPoints->size() / 2));
}

PyObject* svgcurve_getControlPoint(PyObject* object, PyObject* args)
{
    int n = 0;
    if (!PyArg_ParseTuple(args, "i", &n)) {
        return nullptr;
    }
    const std::vector<float>& points = *reinterpret_cast<SVGCurve*>(object)->controlPoints;
    // Negative indices are refused, not counted from the end. The sign is tested before the cast,
    // which would turn -1 into a huge value. One segment holds 8 floats, so n runs from 0 to 3.
    if (n < 0 || static_cast<size_t>(n) >= points.size() / 2) {
        PyErr_SetString(PyExc_IndexError, "control point index out of range");
        return nullptr;
    }
    return Py_BuildValue("(ff)", static_cast<double>(points[2 * n]), static_cast<double>(points[2 * n + 1]));
}

PyObject* svgcurve_move(PyObject* object, PyObject* args)
{
    float dx = 0.0f;
    float dy = 0.0f;
    if (!PyArg_ParseTuple(args, "ff", &dx, &dy)) {
        return nullptr;
    }
    SVGCurve* self = reinterpret_cast<SVGCurve*>(object);
    std::vector<float>& c = *self->coefficients;
    for (size_t i = 0; i < c.size(); i += 8) {
        // Only the constant term of each axis moves, since the other three are built from
        // differences between points. The control points below shift by the same amount, or
        // getPoint and the drawn stroke would disagree.
        c[i + 3] += dx;
        c[i + 7] += dy;
    }
    std::vector<float>& p = *self->controlPoints;
    for (size_t i = 0; i < p.size(); i += 2) {
        p[i] += dx;
        p[i + 1] += dy;
    }
    // A translation changes no length, so the arc-length table stays valid and only the paths are
    // rebuilt.
    self->pathDirty = 1;
    Py_RETURN_NONE;
}

void addSegmentTo(Tk2dPath* path, const float* p)
{
    // Each segment begins with its own move, so segments that do not meet are not joined by a
    // line.
    Tk2dPathMoveto(path, p[0], p[1]);
    Tk2dPathCurveto(path, p[2], p[3], p[4], p[5], p[6], p[7]);
}

// Shares the chain between the two paths at the colour threshold. With three segments,
// thresholdSegment 1 and thresholdT 0.25, the first path gets segment 0 and segment 1 up to 0.25;
// the second gets the rest of segment 1 and segment 2. With a threshold of 0 the first path stays
// empty and the second takes everything.
void rebuildPaths(SVGCurve* self)
{
    Tk2dPathLock(Tk2dPathEmpty(self->firstPath));
    Tk2dPathLock(Tk2dPathEmpty(self->secondPath));
    const float* points = self->controlPoints->data();
    int segments = svgcurve_segmentCount(self);
    int next = 0;
    // The segment test keeps the cut from reading past the control points when the curve has fewer
    // segments than the stored index needs.
    if (self->colorThreshold > 0.0f && self->thresholdSegment < segments) {
        for (; next < self->thresholdSegment; ++next) {
            addSegmentTo(self->firstPath, points + 8 * next);
        }
        RkV3d s{};
        float dx = 0.0f;
        float dy = 0.0f;
        svgcurve_computeRkV3dPoint(self, next, self->thresholdT, s);
        svgcurve_computeDerivative(self, next, self->thresholdT, dx, dy);
        float left[8];
        float right[8];
        // The cut needs the point and the derivative at the same parameter, so both are computed
        // just above from the coefficients.
        svgcurve_cutBezier(points + 8 * next, left, right, self->thresholdT, s.x, s.y, dx, dy);
        addSegmentTo(self->firstPath, left);
        addSegmentTo(self->secondPath, right);
        ++next;
    }
    for (; next < segments; ++next) {
        addSegmentTo(self->secondPath, points + 8 * next);
    }
    Tk2dPathUnlock(self->firstPath);
    Tk2dPathUnlock(self->secondPath);
    self->pathDirty = 0;
}

// The colour is cast without a check, so the caller must have tested it. The same value is given
// for all four corners, which makes the stroke one flat colour.
void setBrushColor(Tk2dBrush* brush, PyObject* color)
{
    const Color* c = reinterpret_cast<const Color*>(color);
    RkRGBA rgba{c->r, c->g, c->b, c->a};
    Tk2dBrushSetRGBA(brush, &rgba, &rgba, &rgba, &rgba);
}

PyObject* svgcurve_render(PyObject* object, PyObject*)
{
    SVGCurve* self = reinterpret_cast<SVGCurve*>(object);
    RkCamera* camera = Tk2dDeviceGetCamera();
    // At a threshold of 0 the first path has nothing to show, so color1 is neither drawn nor
    // required to be a colour.
    bool first = self->colorThreshold > 0.0f;
    // Nothing is drawn without a camera, without the toolkit objects the
    // kit took when it stopped, or with a colour that is not one.
    auto usable = [](PyObject* color) { return color != nullptr && isColor(color); };
    if (camera == nullptr || self->firstPath == nullptr || self->secondPath == nullptr ||
        self->firstBrush == nullptr || self->secondBrush == nullptr || !usable(self->color2) ||
        (first && !usable(self->color1))) {
        Py_RETURN_NONE;
    }
    // Keeps the depth between the clip planes: with the kit's defaults of 0.05 and 10000, a z of 0
    // is drawn at 0.05.
    float depth = std::clamp(self->z, RkCameraGetNearClipPlane(camera), RkCameraGetFarClipPlane(camera));
    Tk2dDeviceSetLayerDepth(depth);
    if (self->pathDirty) {
        rebuildPaths(self);
    }
    RkRenderStateSet(rkRENDERSTATEZWRITEENABLE, reinterpret_cast<void*>(TRUE));
    RkRenderStateSet(rkRENDERSTATEZTESTENABLE, reinterpret_cast<void*>(TRUE));
    // A part wholly outside the view is not drawn.
    if (first) {
        setBrushColor(self->firstBrush, self->color1);
        if (!Tk2dPathStrokeOutside(self->firstPath, self->firstBrush)) {
            Tk2dPathStroke(self->firstPath, self->firstBrush);
        }
    }
    setBrushColor(self->secondBrush, self->color2);
    if (!Tk2dPathStrokeOutside(self->secondPath, self->secondBrush)) {
        Tk2dPathStroke(self->secondPath, self->secondBrush);
    }
    // Keeps the curve alive until the frame has been shown, so a script may drop it straight after
    // this call without its paths and brushes being freed in mid-frame.
    RenderKit::getInstance().addTemporaryRef(object);
    Py_RETURN_NONE;
}

PyObject* svgcurve_getWidth(PyObject* object, void*)
{
    SVGCurve* self = reinterpret_cast<SVGCurve*>(object);
    if (!hasBrushes(self)) {
        return nullptr;
    }
    // Both brushes are given the same width wherever it is set, so the first answers for the pair.
    return PyFloat_FromDouble(2.0 * self->firstBrush->halfWidth);
}

int svgcurve_setWidth(PyObject* object, PyObject* value, void*)
{
    // Python calls a setter with a null value when the attribute is deleted.
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "Can't delete attribute width.");
        return -1;
    }
    double width = PyFloat_AsDouble(value);
    // -1.0 is also a legal number, so only a pending exception marks a failed conversion.
    if (width == -1.0 && PyErr_Occurred()) {
        return -1;
    }
    SVGCurve* self = reinterpret_cast<SVGCurve*>(object);
    if (!hasBrushes(self)) {
        return -1;
    }
    // The brushes store half the width, so a width of 3 is kept as 1.5 in each.
    self->firstBrush->halfWidth = static_cast<float>(width / 2.0);
    self->secondBrush->halfWidth = static_cast<float>(width / 2.0);
    return 0;
}

PyObject* svgcurve_getColorThreshold(PyObject* object, void*)
{
    return PyFloat_FromDouble(reinterpret_cast<SVGCurve*>(object)->colorThreshold);
}

int svgcurve_setColorThreshold(PyObject* object, PyObject* value, void*)
{
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "Can't delete attribute colorThreshold.");
        return -1;
    }
    double number = PyFloat_AsDouble(value);
    if (number == -1.0 && PyErr_Occurred()) {
        return -1;
    }
    SVGCurve* self = reinterpret_cast<SVGCurve*>(object);
    float threshold = static_cast<float>(number);
    // locate overwrites its argument with the local parameter, so it works on a copy and the
    // script's fraction survives for the getter.
    float t = threshold;
    int segment = locate(self, t);
    if (segment < 0) {
        return -1;
    }
    // Stored only after the fraction has been located, so a rejected value leaves the previous
    // threshold in force. With length entries 0, 0.75, 1, a threshold of 0.9 is kept as segment 1
    // at about 0.6, which is where rebuildPaths cuts.
    self->colorThreshold = threshold;
    self->thresholdSegment = segment;
    self->thresholdT = t;
    self->pathDirty = 1;
    return 0;
}

// color1 and color2 hold any object (only a vantor.Color draws) and cannot
// be deleted.
struct ColorField {
    // Offset of the colour's pointer in SVGCurve; through it one getter and one setter serve both
    // attributes.
    size_t offset;
    const char* deleteText;
};

const ColorField kColor1 = {offsetof(SVGCurve, color1), "Can't delete attribute color1."};
const ColorField kColor2 = {offsetof(SVGCurve, color2), "Can't delete attribute color2."};

// Returns the field itself by reference, so the setter can replace the pointer in place.
PyObject*& colorAt(PyObject* object, const ColorField* field)
{
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(object) + field->offset);
}

PyObject* svgcurve_getColor(PyObject* object, void* closure)
{
    PyObject* color = colorAt(object, static_cast<const ColorField*>(closure));
    return Py_NewRef(color != nullptr ? color : Py_None);
}

int svgcurve_setColor(PyObject* object, PyObject* value, void* closure)
{
    const ColorField* field = static_cast<const ColorField*>(closure);
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, field->deleteText);
        return -1;
    }
    // The new reference is taken before the old one is dropped, so assigning the same object again
    // cannot free it.
    Py_XSETREF(colorAt(object, field), Py_NewRef(value));
    return 0;
}

PyMethodDef svgcurveMethods[] = {
    {"addCurve", svgcurve_addCurve, METH_VARARGS, "Add curve control points."},
    {"getPoint", svgcurve_getPoint, METH_VARARGS, "Get point at t parameter."},
    {"getTangent", svgcurve_getTangent, METH_VARARGS, "Get tangent at t parameter."},
    {"getNumControlPoints", svgcurve_getNumControlPoints, METH_NOARGS, "Get the number of control points."},
    {"getControlPoint", svgcurve_getControlPoint, METH_VARARGS, "Get nth control point."},
    {"move", svgcurve_move, METH_VARARGS, "Translate the Bezier curve."},
    {"render", svgcurve_render, METH_NOARGS, "Render the Bezier curve."},
    {nullptr, nullptr, 0, nullptr},
};

// Scripts write z directly with no dirty flag, because render reads the depth on every call and
// the paths do not contain it.
PyMemberDef svgcurveMembers[] = {
    {"z", T_FLOAT, offsetof(SVGCurve, z), 0, "Rendering Depth along z axis"},
    {nullptr, 0, 0, 0, nullptr},
};

// The table wants a plain void pointer, hence the const_cast; the accessors only read the field
// description.
PyGetSetDef svgcurveGetSet[] = {
    {"color1", svgcurve_getColor, svgcurve_setColor, "Curve's start color", const_cast<ColorField*>(&kColor1)},
    {"color2", svgcurve_getColor, svgcurve_setColor, "Curve's start color", const_cast<ColorField*>(&kColor2)},
    {"width", svgcurve_getWidth, svgcurve_setWidth, "Curve's width", nullptr},
    {"colorThreshold", svgcurve_getColorThreshold, svgcurve_setColorThreshold, "Curve's color threshold", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject makeSvgcurveType()
{
    PyTypeObject type = makeTypeObject("vantor.SVGCurve", sizeof(SVGCurve), "Path loader object",
                                       Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    type.tp_new = svgcurve_new;
    type.tp_init = svgcurve_init;
    type.tp_dealloc = svgcurve_dealloc;
    type.tp_methods = svgcurveMethods;
    type.tp_members = svgcurveMembers;
    type.tp_getset = svgcurveGetSet;
    return type;
}

}  // namespace

PyTypeObject vantor_svgcurve_type = makeSvgcurveType();

}  // namespace vantor
