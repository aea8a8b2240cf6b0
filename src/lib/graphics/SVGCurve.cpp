/*
 * Turns cubic Bezier control points into polynomial coefficients, evaluates points and derivatives
 * from them, and maps a fraction of the chain's length to a segment and a local parameter. Adding
 * a segment marks the length table stale, and findPoint rebuilds it before searching. The
 * evaluators do not check the segment index, so callers must pass one that exists.
 */
#include "lib/graphics/SVGCurve.h"

#include <cmath>

namespace vantor {

namespace {

// Chords measured per segment for the arc-length table.
const int kChords = 100;

}  // namespace

int svgcurve_segmentCount(const SVGCurve* curve)
{
    return static_cast<int>(curve->controlPoints->size() / 8);
}

void svgcurve_addSegment(SVGCurve* curve, const float p[8])
{
    float coefficients[8];
    for (int axis = 0; axis < 2; ++axis) {
        float p0 = p[axis], p1 = p[2 + axis], p2 = p[4 + axis], p3 = p[6 + axis];
        // Expands the Bezier form into a*t^3 + b*t^2 + c*t + p0. Points 0, 0, 1, 1 give c = 0, b =
        // 3 and a = -2, which is 0.5 at t = 0.5.
        float c = 3.0f * (p1 - p0);
        float b = 3.0f * (p2 - p1) - c;
        float a = p3 - p0 - c - b;
        coefficients[4 * axis + 0] = a;
        coefficients[4 * axis + 1] = b;
        coefficients[4 * axis + 2] = c;
        coefficients[4 * axis + 3] = p0;
    }
    curve->coefficients->insert(curve->coefficients->end(), coefficients, coefficients + 8);
    curve->controlPoints->insert(curve->controlPoints->end(), p, p + 8);
    curve->pathDirty = 1;
    curve->lengthsDirty = 1;
}

void svgcurve_computeRkV3dPoint(SVGCurve* curve, int segment, float t, RkV3d& out)
{
    const float* c = curve->coefficients->data() + 8 * segment;
    out.x = ((c[0] * t + c[1]) * t + c[2]) * t + c[3];
    out.y = ((c[4] * t + c[5]) * t + c[6]) * t + c[7];
}

void svgcurve_computeDerivative(SVGCurve* curve, int segment, float t, float& dx, float& dy)
{
    const float* c = curve->coefficients->data() + 8 * segment;
    dx = (3.0f * c[0] * t + 2.0f * c[1]) * t + c[2];
    dy = (3.0f * c[4] * t + 2.0f * c[5]) * t + c[6];
}

void svgcurve_computeArcLengths(SVGCurve* curve)
{
    int segments = svgcurve_segmentCount(curve);
    if (segments == 0) {
        curve->lengthsDirty = 0;
        return;
    }
    std::vector<float>& lengths = *curve->arcLengths;
    lengths.clear();
    float total = 0.0f;
    for (int s = 0; s < segments; ++s) {
        lengths.push_back(total);
        float length = 0.0f;
        RkV3d previous{};
        svgcurve_computeRkV3dPoint(curve, s, 0.0f, previous);
        for (int k = 1; k <= kChords; ++k) {
            RkV3d point{};
            svgcurve_computeRkV3dPoint(curve, s, static_cast<float>(k) / kChords, point);
            double dx = static_cast<double>(point.x) - previous.x;
            double dy = static_cast<double>(point.y) - previous.y;
            length = static_cast<float>(length + std::sqrt(dx * dx + dy * dy));
            previous = point;
        }
        total += length;
    }
    // A chain of zero length keeps its zeros: every fraction then lands on
    // the first segment's start instead of on a division by zero.
    if (total > 0.0f) {
        for (float& entry : lengths) {
            entry /= total;
        }
    }
    // The table has one entry more than there are segments: lengths 30 and 10 give 0, 0.75, 1. The
    // last entry is set exactly, so rounding cannot leave t = 1 without a segment.
    lengths.push_back(1.0f);
    curve->lengthsDirty = 0;
}

int findPoint(SVGCurve* curve, float& t)
{
    if (curve->lengthsDirty) {
        svgcurve_computeArcLengths(curve);
    }
    if (t < 0.0f || t > 1.0f || svgcurve_segmentCount(curve) == 0) {
        return -1;
    }
    const std::vector<float>& lengths = *curve->arcLengths;
    for (size_t i = 1; i < lengths.size(); ++i) {
        if (t <= lengths[i]) {
            float span = lengths[i] - lengths[i - 1];
            // With the table 0, 0.75, 1, a fraction of 0.9 becomes 0.6 in segment 1, while 0.75
            // itself becomes 1 in segment 0.
            t = span > 0.0f ? (t - lengths[i - 1]) / span : 0.0f;
            return static_cast<int>(i - 1);
        }
    }
    // Reached by NaN, which passes the range test but is not <= any entry.
    return -1;
}

void svgcurve_cutBezier(const float in[8], float left[8], float right[8], float t, float Sx, float Sy, float Dx,
                        float Dy)
{
    left[0] = in[0];
    left[1] = in[1];
    left[2] = in[0] + t * (in[2] - in[0]);
    left[3] = in[1] + t * (in[3] - in[1]);
    // The left part covers t of the parameter range, so its end derivative is t * D and its handle
    // lies a third of that before S. Evenly spaced points 0, 1, 2, 3 cut at 0.5 (S = 1.5, D = 3)
    // give 0, 0.5, 1, 1.5 and 1.5, 2, 2.5, 3.
    left[4] = Sx - (t / 3.0f) * Dx;
    left[5] = Sy - (t / 3.0f) * Dy;
    left[6] = Sx;
    left[7] = Sy;
    right[0] = Sx;
    right[1] = Sy;
    right[2] = Sx + ((1.0f - t) / 3.0f) * Dx;
    right[3] = Sy + ((1.0f - t) / 3.0f) * Dy;
    right[4] = in[6] - (1.0f - t) * (in[6] - in[4]);
    right[5] = in[7] - (1.0f - t) * (in[7] - in[5]);
    right[6] = in[6];
    right[7] = in[7];
}

}  // namespace vantor
