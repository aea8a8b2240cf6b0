// Rendering kit: rasters (pixel buffers for cameras, depth and textures).
//
// Every colour raster stores RGBA8888 (one 32-bit word per pixel, red in the
// lowest byte) whatever format was asked for; a depth raster stores one float
// per pixel. Any size is allowed.
#pragma once

#include "rk/rkcore.h"

enum RkRasterType {
    rkRASTERTYPENORMAL = 0x00,
    rkRASTERTYPEZBUFFER = 0x01,
    rkRASTERTYPECAMERA = 0x02,
    rkRASTERTYPETEXTURE = 0x04,
    rkRASTERTYPEMASK = 0x07,
};

// Formats asked for (bits 8-11 of the flags); all are stored as RGBA8888.
enum RkRasterFormat {
    rkRASTERFORMATDEFAULT = 0x0000,
    rkRASTERFORMAT1555 = 0x0100,
    rkRASTERFORMAT565 = 0x0200,
    rkRASTERFORMAT4444 = 0x0300,
    rkRASTERFORMATLUM8 = 0x0400,
    rkRASTERFORMAT8888 = 0x0500,
    rkRASTERFORMAT888 = 0x0600,
    rkRASTERFORMAT16 = 0x0700,
    rkRASTERFORMAT24 = 0x0800,
    rkRASTERFORMAT32 = 0x0900,
    rkRASTERFORMAT555 = 0x0A00,
    rkRASTERFORMATPIXELFORMATMASK = 0x0F00,
    rkRASTERFORMATPAL8 = 0x2000,
    rkRASTERFORMATPAL4 = 0x4000,
};

struct RkRaster {
    RkInt32 width;
    RkInt32 height;
    RkInt32 depth;     // depth asked for (kept for callers; storage is always 32 bits)
    RkInt32 type;      // RkRasterType
    RkInt32 format;    // flags as given (type in bits 0-2, format in bits 8-11 ...)
    RkInt32 stride;    // bytes per row
    RkUInt8* pixels;   // RGBA8888 words, or floats for a depth raster
    RkBool hasAlpha;   // some pixel has alpha < 255 (set by RkRasterSetFromImage)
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
RkUInt8* RkRasterGetPixels(RkRaster* raster);
