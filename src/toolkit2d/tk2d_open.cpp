// 2D toolkit: global state, opening and closing, and the device (camera,
// metric, layer depth, flatness).
#include <cmath>

#include "toolkit2d/tk2dbrush.h"
#include "toolkit2d/tk2dfont.h"
#include "toolkit2d/tk2dglobals.h"
#include "toolkit2d/tk2dobject.h"
#include "toolkit2d/tk2dpath.h"

using namespace tk2d;

Tk2dGlobals tk2dGlobals;

namespace {

// The end-of-update callback each camera had before the toolkit's hook took
// its place. Kept for the whole run: the hook stays on a camera after the
// toolkit stops using it or closes.
struct SavedHook {
    RkCamera* camera;
    RkCameraCallBack callback;
};
SavedHook* savedHooks = nullptr;
RkInt32 numSavedHooks = 0;
RkInt32 savedHooksCapacity = 0;

// The pointer leads into an array that saveHook may move when it grows, so it must not be kept
// across a call to saveHook.
SavedHook* findSavedHook(RkCamera* camera) {
    for (RkInt32 i = 0; i < numSavedHooks; i++) {
        if (savedHooks[i].camera == camera) return &savedHooks[i];
    }
    return nullptr;
}

// A known camera has its entry overwritten, so there is one entry per camera. False means there
// was no memory for a new entry and nothing was stored.
bool saveHook(RkCamera* camera, RkCameraCallBack callback) {
    SavedHook* entry = findSavedHook(camera);
    if (!entry) {
        if (numSavedHooks == savedHooksCapacity) {
            // Capacity goes 4, 8, 16 and so on. The result is held in `grown` because a failed
            // reallocation leaves the old array valid, and its entries are still needed.
            RkInt32 capacity = savedHooksCapacity ? savedHooksCapacity * 2 : 4;
            auto* grown = static_cast<SavedHook*>(
                RkRealloc(savedHooks, sizeof(SavedHook) * static_cast<size_t>(capacity), tk2dPLUGINID));
            if (!grown) return false;
            savedHooks = grown;
            savedHooksCapacity = capacity;
        }
        entry = &savedHooks[numSavedHooks++];
        entry->camera = camera;
    }
    entry->callback = callback;
    return true;
}

// Passes the call on to the callback the camera had before, or just returns the camera if there
// was none.
RkCamera* endUpdateHook(RkCamera* camera) {
    SavedHook* entry = findSavedHook(camera);
    if (!entry || !entry->callback) return camera;
    return entry->callback(camera);
}

// Directions and lengths ignore the matrix's translation; positions need transformPoint, which
// applies it.
RkV3d transformVector(RkReal x, RkReal y, const RkMatrix* m) {
    RkV3d v = {x, y, 0.0f};
    RkV3dTransformVector(&v, &v, m);
    return v;
}

RkV3d transformPoint(RkReal x, RkReal y, const RkMatrix* m) {
    RkV3d v = {x, y, 0.0f};
    RkV3dTransformPoint(&v, &v, m);
    return v;
}

}  // namespace

// ---------------------------------------------------------------- open and close

RkBool Tk2dOpen(RkCamera* camera) {
    Tk2dSetPipelineFlags(0);
    _tk2dTriangulateOpen();
    _tk2dPathOpen();
    _tk2dBrushOpen();
    _tk2dFontOpen();
    _tk2dObjectOpen();
    _tk2dCTMOpen();
    // The camera comes last, once the modules it relies on are open. A null camera gives FALSE,
    // although the modules have been opened by then.
    return Tk2dDeviceSetCamera(camera);
}

// Closes the modules in the reverse order of opening.
RkBool Tk2dClose() {
    _tk2dCTMClose();
    _tk2dObjectClose();
    _tk2dFontClose();
    _tk2dBrushClose();
    _tk2dPathClose();
    _tk2dTriangulateClose();
    return Tk2dDeviceSetCamera(nullptr);
}

RkBool Tk2dSetPipelineFlags(RkUInt32 flags) {
    // Takes effect from the next strip drawn, as tk2dStripFlags adds these flags on every call.
    tk2dGlobals.pipelineFlags = flags;
    return TRUE;
}

// ---------------------------------------------------------------- device

namespace {
uint64_t transformChanges = RkNextChange();
}  // namespace

// Takes a new change stamp, so code that remembered an earlier one can tell that results based on
// the camera or device matrix are out of date.
void tk2d::_tk2dTransformChanged() { transformChanges = RkNextChange(); }

uint64_t Tk2dTransformChanges() { return transformChanges; }

// The tolerance is worked out from the inverse matrix, so it goes stale together with the matrix.
void tk2d::_tk2dInvalidateCTM() {
    tk2dGlobals.ctmValid = FALSE;
    tk2dGlobals.toleranceValid = FALSE;
}

// In perspective the visible area grows with depth: a view 2 wide at depth 1 is 10 wide at depth
// 5. A parallel view keeps its size, so its factor is 1.
RkReal tk2d::_tk2dEffectiveDepth() {
    if (tk2dGlobals.camera && RkCameraGetProjection(tk2dGlobals.camera) == rkPARALLEL) return 1.0f;
    return tk2dGlobals.layerDepth;
}

RkBool Tk2dDeviceSetCamera(RkCamera* camera) {
    Tk2dGlobals& g = tk2dGlobals;
    _tk2dTransformChanged();
    if (!camera) {
        g.camera = nullptr;
        return FALSE;
    }
    RkRaster* raster = RkCameraGetRaster(camera);
    // The camera set before stays in use when the new one has no raster.
    if (!raster) return FALSE;
    g.rasterWidth = static_cast<RkReal>(RkRasterGetWidth(raster));
    g.rasterHeight = static_cast<RkReal>(RkRasterGetHeight(raster));
    const RkV2d* window = RkCameraGetViewWindow(camera);
    // The view window holds half extents, hence the doubling.
    g.viewWidth = 2.0f * window->x;
    g.viewHeight = 2.0f * window->y;

    RkCameraCallBack current = RkCameraGetEndUpdateCallBack(camera);
    // If the hook were saved as a camera's earlier callback, endUpdateHook would call itself
    // without end.
    if (current != endUpdateHook && camera != g.camera) {
        // The hook is installed only once the old callback is stored; otherwise that callback
        // would be lost.
        if (saveHook(camera, current)) RkCameraSetEndUpdateCallBack(camera, endUpdateHook);
    }
    g.camera = camera;
    _tk2dInvalidateCTM();

    g.metric[0] = 0.0f;
    g.metric[1] = 0.0f;
    // The default metric gives the shorter side length 1: a view of 1.6 by 1.2 becomes about 1.333
    // by 1.
    if (g.viewWidth > g.viewHeight) {
        g.metric[2] = g.viewWidth / g.viewHeight;
        g.metric[3] = 1.0f;
    } else {
        g.metric[2] = 1.0f;
        g.metric[3] = g.viewHeight / g.viewWidth;
    }
    return TRUE;
}

RkCamera* Tk2dDeviceGetCamera() {
    return tk2dGlobals.camera;
}

// Makes the rectangle x, y, w, h cover the whole raster, by measuring a pixel step with plain
// matrices and building the device matrix from it.
RkBool Tk2dDeviceSetMetric(RkReal x, RkReal y, RkReal w, RkReal h) {
    Tk2dGlobals& g = tk2dGlobals;
    if (!g.camera || w <= 0.0f || h <= 0.0f) return FALSE;
    if (!Tk2dCTMPush()) return FALSE;  // a full stack leaves the device matrix as it was
    // Device and current matrix are both reset before measuring, so that an earlier metric or the
    // caller's transform does not enter the new one. The push above keeps the caller's matrix for
    // the pop below.
    RkMatrixSetIdentity(&g.deviceMatrix);
    _tk2dTransformChanged();
    Tk2dCTMSetIdentity();
    RkV2d xstep, ystep, origin;
    RkBool measured = Tk2dDeviceGetStep(&xstep, &ystep, &origin);
    if (measured) {
        // Turns a step per pixel into a step per metric unit: on a raster 640 wide with w = 320,
        // one unit spans two pixels.
        xstep.x *= g.rasterWidth / w;
        xstep.y *= g.rasterWidth / w;
        ystep.x *= g.rasterHeight / h;
        ystep.y *= g.rasterHeight / h;
        RkV3d scale = {RkV2dLength(&xstep), RkV2dLength(&ystep), 1.0f};
        RkV3d toOrigin = {origin.x, origin.y, 0.0f};
        RkV3d fromCorner = {-x, -y, 0.0f};
        // Each step is put in front of those before it, so a point meets them in reverse: shifted
        // by -x, -y, then scaled, then moved to the origin. The point (x, y) thus lands on the
        // view's origin corner.
        RkMatrixTranslate(&g.deviceMatrix, &toOrigin, rkCOMBINEPRECONCAT);
        RkMatrixScale(&g.deviceMatrix, &scale, rkCOMBINEPRECONCAT);
        RkMatrixTranslate(&g.deviceMatrix, &fromCorner, rkCOMBINEPRECONCAT);
        g.metric[0] = x;
        g.metric[1] = y;
        g.metric[2] = w;
        g.metric[3] = h;
    }
    Tk2dCTMPop();
    // Done after the pop, so that the restored matrix is combined with the new device matrix at
    // its next use.
    _tk2dInvalidateCTM();
    return measured;
}

RkBool Tk2dDeviceGetMetric(RkReal* x, RkReal* y, RkReal* w, RkReal* h) {
    if (x) *x = tk2dGlobals.metric[0];
    if (y) *y = tk2dGlobals.metric[1];
    if (w) *w = tk2dGlobals.metric[2];
    if (h) *h = tk2dGlobals.metric[3];
    return TRUE;
}

// Gives the 2D vectors that match one pixel across and one pixel up, and the 2D position of the
// view's origin corner. Any of the three pointers may be null.
RkBool Tk2dDeviceGetStep(RkV2d* xstep, RkV2d* ystep, RkV2d* origin) {
    const Tk2dGlobals& g = tk2dGlobals;
    const RkMatrix* inverse = _tk2dCTMGetInverse();
    if (!inverse) {
        // A flattened space has no step: callers that ignore the result get zeros.
        const RkV2d zero = {0.0f, 0.0f};
        if (xstep) *xstep = zero;
        if (ystep) *ystep = zero;
        if (origin) *origin = zero;
        return FALSE;
    }
    RkReal d = _tk2dEffectiveDepth();
    if (xstep) {
        // Negative because the origin corner lies at positive x in camera space, and steps across
        // the raster run towards negative x.
        RkV3d v = transformVector(-(g.viewWidth / g.rasterWidth) * d, 0.0f, inverse);
        *xstep = RkV2d{v.x, v.y};
    }
    if (ystep) {
        RkV3d v = transformVector(0.0f, (g.viewHeight / g.rasterHeight) * d, inverse);
        *ystep = RkV2d{v.x, v.y};
    }
    if (origin) {
        RkV3d v = transformPoint(g.viewWidth * d / 2.0f, -g.viewHeight * d / 2.0f, inverse);
        *origin = RkV2d{v.x, v.y};
    }
    return TRUE;
}

RkBool Tk2dDeviceSetLayerDepth(RkReal depth) {
    // The negated test turns away NaN as well as zero and negative depths.
    if (!(depth > 0.0f)) return FALSE;
    tk2dGlobals.layerDepth = depth;
    _tk2dInvalidateCTM();
    return TRUE;
}

RkBool Tk2dDeviceSetFlat(RkReal flat) {
    if (!(flat > 0.0f)) return FALSE;
    tk2dGlobals.flatness = flat;
    // Flatness enters just the tolerance, so the matrices stay valid.
    tk2dGlobals.toleranceValid = FALSE;
    return TRUE;
}

// Returns a squared length in 2D units, so it can be compared with squared distances without a
// root. If a pixel is 0.004 units wide and flatness is 0.5, the result is 0.002 squared, or
// 0.000004. It is kept until the matrix, depth, camera or flatness changes.
RkReal tk2d::_tk2dGetTolerance() {
    Tk2dGlobals& g = tk2dGlobals;
    if (!g.toleranceValid) {
        const RkMatrix* inverse = g.camera ? _tk2dCTMGetInverse() : nullptr;
        if (inverse) {
            RkV3d v = transformVector((g.viewWidth / g.rasterWidth) * g.layerDepth * g.flatness, 0.0f, inverse);
            g.tolerance = v.x * v.x + v.y * v.y + v.z * v.z;
        } else {
            // Without a camera 2D units are taken as pixels.
            g.tolerance = g.flatness * g.flatness;
        }
        g.toleranceValid = TRUE;
    }
    return g.tolerance;
}

// Replaces the path's contents with the view's outline, taking its four corners back into 2D
// space. The path's count must be negative; each failure is found before the path is emptied.
RkBool Tk2dDeviceGetClippath(Tk2dPath* path) {
    const Tk2dGlobals& g = tk2dGlobals;
    if (!path || path->count >= 0) return FALSE;
    const RkMatrix* inverse = _tk2dCTMGetInverse();
    if (!inverse) return FALSE;
    RkReal d = _tk2dEffectiveDepth();
    RkReal hw = g.viewWidth * d / 2.0f;
    RkReal hh = g.viewHeight * d / 2.0f;
    const RkV2d corners[4] = {{-hw, -hh}, {-hw, hh}, {hw, hh}, {hw, -hh}};
    Tk2dPathEmpty(path);
    for (int i = 0; i < 4; i++) {
        RkV3d p = transformPoint(corners[i].x, corners[i].y, inverse);
        if (i == 0) {
            Tk2dPathMoveto(path, p.x, p.y);
        } else {
            Tk2dPathLineto(path, p.x, p.y);
        }
    }
    Tk2dPathClose(path);
    return TRUE;
}

RkBool Tk2dVisible(RkReal x, RkReal y, RkReal w, RkReal h) {
    const Tk2dGlobals& g = tk2dGlobals;
    // Called to bring `g.ctm` up to date before it is read below.
    _tk2dCTMGet();
    // The view's bounds are in camera space, so the corners are taken there.
    const RkMatrix* m = &g.ctm;
    RkReal d = _tk2dEffectiveDepth();
    RkReal hw = g.viewWidth * d / 2.0f;
    RkReal hh = g.viewHeight * d / 2.0f;
    const RkV2d corners[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    // Starts with all four edge bits set and keeps those shared by every corner. Corners with
    // codes 2, 2, 10 and 10 share bit 2, so the rectangle lies wholly beyond one edge and is not
    // visible. Codes 1 and 2 share nothing, as the rectangle may span the view. One that passes
    // diagonally outside a corner can therefore still count as visible.
    RkUInt32 common = 0xF;
    for (const RkV2d& c : corners) {
        RkV3d p = transformPoint(c.x, c.y, m);
        RkUInt32 code = 0;
        if (p.x > hw) code |= 2;
        if (p.x < -hw) code |= 1;
        if (p.y > hh) code |= 8;
        if (p.y < -hh) code |= 4;
        common &= code;
    }
    return common ? FALSE : TRUE;
}
