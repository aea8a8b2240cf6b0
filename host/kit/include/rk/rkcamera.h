// Rendering kit: cameras.
//
// A camera draws into its colour raster and depth raster (it does not own
// them). Its frame places it in the world: +at is the viewing direction,
// +up is the screen's up, +right is the screen's LEFT. The view window gives
// the half-extents of the view at distance 1.
#pragma once

#include <cstdint>

#include "rk/rkcore.h"
#include "rk/rkframe.h"
#include "rk/rkmath.h"

struct RkRaster;
struct RkCamera;

enum RkCameraProjection {
    rkNACAMERAPROJECTION = 0,
    rkPERSPECTIVE = 1,
    rkPARALLEL = 2,
};

enum RkCameraClearMode {
    rkCAMERACLEARIMAGE = 0x1,
    rkCAMERACLEARZ = 0x2,
};

typedef RkCamera* (*RkCameraCallBack)(RkCamera* camera);

// A perspective camera with view window (1, 1), near 0.05, far 10, no
// frame and no rasters. The end-of-update callback ends the update.
RkCamera* RkCameraCreate();
// Never touches the camera's rasters or frame.
RkBool RkCameraDestroy(RkCamera* camera);

RkCamera* RkCameraSetRaster(RkCamera* camera, RkRaster* raster);
RkRaster* RkCameraGetRaster(const RkCamera* camera);
RkCamera* RkCameraSetZRaster(RkCamera* camera, RkRaster* zRaster);
RkRaster* RkCameraGetZRaster(const RkCamera* camera);
RkCamera* RkCameraSetFrame(RkCamera* camera, RkFrame* frame);
RkFrame* RkCameraGetFrame(const RkCamera* camera);
RkCamera* RkCameraSetViewWindow(RkCamera* camera, const RkV2d* viewWindow);
const RkV2d* RkCameraGetViewWindow(const RkCamera* camera);
RkCamera* RkCameraSetNearClipPlane(RkCamera* camera, RkReal nearPlane);
RkReal RkCameraGetNearClipPlane(const RkCamera* camera);
RkCamera* RkCameraSetFarClipPlane(RkCamera* camera, RkReal farPlane);
RkReal RkCameraGetFarClipPlane(const RkCamera* camera);
RkCamera* RkCameraSetProjection(RkCamera* camera, RkCameraProjection projection);
RkCameraProjection RkCameraGetProjection(const RkCamera* camera);
RkCamera* RkCameraSetEndUpdateCallBack(RkCamera* camera, RkCameraCallBack callback);
RkCameraCallBack RkCameraGetEndUpdateCallBack(const RkCamera* camera);

// Clears the image (1), the depth (2) or both of the camera's rasters; the
// depth becomes "farthest". Null when the camera has no raster to clear.
RkCamera* RkCameraClear(RkCamera* camera, const RkRGBA* color, RkInt32 clearMode);

// Makes the camera current and builds its view and projection from its
// frame as it is now. Null when the engine is not started or the camera
// has no raster.
RkCamera* RkCameraBeginUpdate(RkCamera* camera);
// Calls the camera's end-of-update callback and returns its result.
RkCamera* RkCameraEndUpdate(RkCamera* camera);
// The number of the view (matrices as the camera builds them, near plane,
// raster size) RkCameraBeginUpdate would begin with the camera now: the
// same number while all of it stays as it was at the last update begun;
// 0 when it is not that view, no update could begin, or boxes are not
// tested (RkIm3DBoxOutside answers FALSE). Matrix hooks of the driver
// are not part of it.
uint64_t RkCameraViewSerial(const RkCamera* camera);
// A number of the camera's raster, frame, view window, clip planes and
// projection, unique among all cameras made: it changes with every change
// of them (0: no camera). Its frame's matrix has its own (RkFrameChanges).
uint64_t RkCameraChanges(const RkCamera* camera);
// The camera of the update in progress, null outside updates.
RkCamera* RkCameraGetCurrentCamera();
// For tests: FALSE writes at once the depths that draws without a depth
// test mark in the rows of a camera's depth raster (written when a draw
// first reads them), the reference the marks are checked against; TRUE,
// as at start, marks them again. From the next camera update on.
void RkCameraSetDepthMarks(RkBool on);

enum RkCameraShowFlags {
    rkRASTERFLIPDONTWAIT = 0,
    rkRASTERFLIPWAITVSYNC = 1,
};
// Shows the camera's raster on the display (flag 1: at the vertical blank).
// Null when the engine is not started, the camera has no raster, or the
// display refuses the frame.
RkCamera* RkCameraShowRaster(RkCamera* camera, void* display, RkUInt32 flags);
