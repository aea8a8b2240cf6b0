// Rendering kit: the console driver's graphics state, buffer swap and matrix
// upload. An application may put its own swap and upload in their place
// (RkPspSetDriver); the kit calls the swap when a camera's raster is shown,
// after the frame has been drawn into the draw buffer and the vertical blank
// has begun, and the upload when a camera begins its update.
#pragma once

#include "rk/rkcore.h"
#include "sce_types.h"

// The display buffers in graphics memory: the frame drawn goes to the draw
// buffer, the display shows the display buffer (offsets from vramBase).
struct RkPspGfx {
    void* vramBase;
    unsigned pixelFormat;    // SCE_DISPLAY_PIXEL_RGBA8888
    unsigned bufferWidth;    // pixels per row: 512
    unsigned drawOffset;     // 0 or 0x88000
    unsigned displayOffset;  // the other one
    int displayEnabled;      // set while the engine is started
};
extern RkPspGfx g_pspGfx;

// The active matrices (tops of their stacks) and their dirty bits.
enum RkPspMatrixIndex {
    rkPSPMATRIXPROJECTION = 0,
    rkPSPMATRIXVIEW = 1,
    rkPSPMATRIXWORLD = 2,
    rkPSPMATRIXTEXTURE = 3,
};
enum RkPspMatrixUpdateFlag {
    rkPSPUPDATEPROJECTION = 1,
    rkPSPUPDATEVIEW = 2,
    rkPSPUPDATEWORLD = 4,
    rkPSPUPDATETEXTURE = 8,
};
extern ScePspFMatrix4* g_ActiveMatrix[4];
extern unsigned g_UpdateFlags;

// Sends one matrix to the graphics engine: what drawing uses from then on.
void RkPspUploadMatrix(RkPspMatrixIndex which, const ScePspFMatrix4* matrix);

struct RkPspDriver {
    // Exchanges the draw and display buffers and shows the new display
    // buffer; returns the new draw-buffer offset.
    unsigned (*swapBuffers)();
    // Uploads every dirty matrix and clears the dirty bits.
    void (*updateMatrix)();
};
// Installs a driver; a null table or a null entry puts the kit's own back.
// The upload of a driver so installed is taken as not plain (below).
void RkPspSetDriver(const RkPspDriver* driver);
// The application's word that its driver's upload now does what the kit's
// own does with the view and projection (its hooks on them change nothing).
// While it is plain, a camera update whose two matrices are those such an
// upload sent at the last update, with no other matrix dirty, leaves the
// upload out: it would send what the update holds already.
void RkPspSetPlainUpload(RkBool plain);
// Whether updates may leave such an upload out (the default), or upload
// every time.
void RkPspSetKeptUploads(RkBool on);
// The kit's own swap and upload.
unsigned RkPspDefaultSwapBuffers();
void RkPspDefaultUpdateMatrix();
