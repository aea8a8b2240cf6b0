// Rendering kit: rasters (pixel buffers for cameras, depth and textures).
//
// Every colour raster stores RGBA8888 (one 32-bit word per pixel, red in the
// lowest byte) whatever format was asked for; a depth raster stores one float
// per pixel. Sides go up to 16384.
#pragma once

#include "rk/rkcore.h"

// Raster types (bits 0-2 of the flags) and formats asked for (bits 8-11); all colour
// formats are stored as RGBA8888. Plain constants so that they combine with '|'.
typedef RkInt32 RkRasterType;
typedef RkInt32 RkRasterFormat;

constexpr RkInt32 rkRASTERTYPENORMAL = 0x00;
constexpr RkInt32 rkRASTERTYPEZBUFFER = 0x01;
constexpr RkInt32 rkRASTERTYPECAMERA = 0x02;
constexpr RkInt32 rkRASTERTYPETEXTURE = 0x04;
constexpr RkInt32 rkRASTERTYPEMASK = 0x07;

constexpr RkInt32 rkRASTERFORMATDEFAULT = 0x0000;
constexpr RkInt32 rkRASTERFORMAT1555 = 0x0100;
constexpr RkInt32 rkRASTERFORMAT565 = 0x0200;
constexpr RkInt32 rkRASTERFORMAT4444 = 0x0300;
constexpr RkInt32 rkRASTERFORMATLUM8 = 0x0400;
constexpr RkInt32 rkRASTERFORMAT8888 = 0x0500;
constexpr RkInt32 rkRASTERFORMAT888 = 0x0600;
constexpr RkInt32 rkRASTERFORMAT16 = 0x0700;
constexpr RkInt32 rkRASTERFORMAT24 = 0x0800;
constexpr RkInt32 rkRASTERFORMAT32 = 0x0900;
constexpr RkInt32 rkRASTERFORMAT555 = 0x0A00;
constexpr RkInt32 rkRASTERFORMATPIXELFORMATMASK = 0x0F00;
constexpr RkInt32 rkRASTERFORMATPAL8 = 0x2000;
constexpr RkInt32 rkRASTERFORMATPAL4 = 0x4000;

struct RkRaster {
    RkInt32 width;
    RkInt32 height;
    RkInt32 depth;     // depth asked for (kept for callers; storage is always 32 bits)
    RkInt32 type;      // RkRasterType
    RkInt32 format;    // flags as given (type in bits 0-2, format in bits 8-11 ...)
    RkInt32 stride;    // bytes per row
    RkUInt8* pixels;   // RGBA8888 words, or floats for a depth raster
    RkBool hasAlpha;   // some pixel has alpha < 255 (set by RkRasterSetFromImage)
    float* pendingRows;  // depth rasters: per row, the depth it holds but has not written yet, or < 0 (the kit's own)
    RkBool clearPending;   // colour rasters: the rows marked in heldRows are clearColor, not written yet (the kit's own)
    RkUInt32 clearColor;   // that colour as an RGBA8888 word
    float depthCeiling;    // depth rasters: no depth it holds or holds back is greater, NaNs aside (the kit's own)
    RkUInt8* heldRows;     // colour rasters: per row, non-zero while it holds clearColor unwritten (the kit's own)
    RkInt32 heldCount;     // how many rows are so marked (the kit's own)
    RkUInt32 serial;       // new whenever the pixels may change outside drawing: made, set from an
                           // image, handed out (the kit's own)
    RkBool cameraRaster;   // some camera draws into it, or did (the kit's own)
    // Colour rasters of a camera: per held row, the texels of a texture's
    // row that an opaque picture covered it with, held in place of
    // clearColor, or null (the kit's own).
    const RkUInt32** heldFrom;
    const void* heldOwner;  // the raster heldFrom points into (the kit's own)
    RkUInt8* opaqueRows;   // per row: what its texels are, 0 not looked at, 1 all opaque (the kit's own)
    // Depth rasters up to 512 wide: per row, one depth held over some of
    // its columns unwritten, where pendingRows says so (the kit's own).
    void* heldSpans;
    RkBool pagesMade;  // the pages of pixels were made resident at once (the kit's own)
};

// Null for a size <= 0 or when memory runs out. Pixels start at zero.
RkRaster* RkRasterCreate(RkInt32 width, RkInt32 height, RkInt32 depth, RkInt32 flags);
RkBool RkRasterDestroy(RkRaster* raster);

RkInt32 RkRasterGetWidth(const RkRaster* raster);
RkInt32 RkRasterGetHeight(const RkRaster* raster);
RkInt32 RkRasterGetDepth(const RkRaster* raster);
RkInt32 RkRasterGetStride(const RkRaster* raster);
RkInt32 RkRasterGetType(const RkRaster* raster);
RkInt32 RkRasterGetFormat(const RkRaster* raster);
// The pixels, with every clear the kit held back written first: read or
// write the raster's pixels through this rather than through `pixels`.
// A camera's raster may move to other memory when it is next cleared or
// drawn into: ask again then.
RkUInt8* RkRasterGetPixels(RkRaster* raster);
