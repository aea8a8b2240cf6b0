// Chains of cubic Bezier segments with an arc-length parameter over the
// whole chain (vantor.SVGCurve), and the curve-file loader type
// (vantor.SVGPathLoader).
#pragma once

#include <Python.h>

#include <vector>

#include "rk/rk.h"

struct Tk2dPath;
struct Tk2dBrush;

namespace vantor {

struct SVGCurve {
    PyObject_HEAD
    std::vector<float>* coefficients;   // per segment ax, bx, cx, dx, ay, by, cy, dy
    std::vector<float>* controlPoints;  // per segment x0, y0, x1, y1, x2, y2, x3, y3
    std::vector<float>* arcLengths;     // cumulative, normalised: 0 ... 1
    Tk2dPath* firstPath;
    Tk2dPath* secondPath;
    Tk2dBrush* firstBrush;
    Tk2dBrush* secondBrush;
    PyObject* color1;
    PyObject* color2;
    float z;
    char pathDirty;
    char lengthsDirty;
    int thresholdSegment;
    float colorThreshold;
    float thresholdT;
};

struct SVGPathLoader {
    PyObject_HEAD
};

extern PyTypeObject vantor_svgcurve_type;
extern PyTypeObject vantor_svgpathloader_type;

int svgcurve_segmentCount(const SVGCurve* curve);
// Appends a segment given by its four points (eight floats).
void svgcurve_addSegment(SVGCurve* curve, const float points[8]);
// Recomputes the normalised arc lengths (100 chords per segment).
void svgcurve_computeArcLengths(SVGCurve* curve);
// The segment of the fraction t of the length, t replaced by the parameter
// within it; -1 (t unchanged) for t outside [0, 1] or an empty curve.
int findPoint(SVGCurve* curve, float& t);
// x and y of the segment's point at parameter t; out.z is not touched.
void svgcurve_computeRkV3dPoint(SVGCurve* curve, int segment, float t, RkV3d& out);
// dx/dt and dy/dt of the segment at parameter t.
void svgcurve_computeDerivative(SVGCurve* curve, int segment, float t, float& dx, float& dy);
// Splits the control points `in` at t, given the point S and derivative D there.
void svgcurve_cutBezier(const float in[8], float left[8], float right[8], float t, float Sx, float Sy, float Dx,
                        float Dy);

// A new vantor.SVGCurve with the segments of a ".bin" file; an empty curve
// when the file cannot be opened (error logged). The first argument is not
// used; null with an exception for a name that is not a string.
PyObject* svgpathloader_loadCurve(PyObject* unused, PyObject* fileName);

}  // namespace vantor
