// Rendering kit: images, image formats and PNG.
#pragma once

#include "rk/rkcore.h"

struct RkRaster;

enum RkImageFlag {
    rkIMAGEALLOCATED = 0x1,         // the image owns its pixels
    rkIMAGEPALETTEALLOCATED = 0x2,  // the image owns its palette
};

struct RkImage {
    RkInt32 flags;
    RkInt32 width;
    RkInt32 height;
    RkInt32 depth;      // 4 or 8 (palette indices, one byte per pixel) or 32 (RGBA, red first)
    RkInt32 stride;     // bytes per row
    RkUInt8* pixels;    // rows top first
    RkRGBA* palette;    // 16 or 256 entries for depths 4 and 8, else null
};

// An image header without pixels; depth 4, 8 or 32.
RkImage* RkImageCreate(RkInt32 width, RkInt32 height, RkInt32 depth);
// Frees the pixels only when the image allocated them.
RkBool RkImageDestroy(RkImage* image);
// Allocates zeroed pixels (and a palette for depth <= 8); the image owns them.
RkImage* RkImageAllocatePixels(RkImage* image);
RkImage* RkImageFreePixels(RkImage* image);
// Points the image at memory it does not own (pixels or palette it owned are freed).
RkImage* RkImageSetPixels(RkImage* image, RkUInt8* pixels);
RkImage* RkImageSetPalette(RkImage* image, RkRGBA* palette);
RkImage* RkImageSetStride(RkImage* image, RkInt32 stride);

inline RkInt32 RkImageGetWidth(const RkImage* image) { return image->width; }
inline RkInt32 RkImageGetHeight(const RkImage* image) { return image->height; }
inline RkInt32 RkImageGetDepth(const RkImage* image) { return image->depth; }
inline RkInt32 RkImageGetStride(const RkImage* image) { return image->stride; }
inline RkUInt8* RkImageGetPixels(const RkImage* image) { return image->pixels; }
inline RkRGBA* RkImageGetPalette(const RkImage* image) { return image->palette; }

// Copies a colour raster's pixels into a 32-bit image of at least its size
// (a depth raster gives its floats' raw bits). Null on a mismatch.
RkImage* RkImageSetFromRaster(RkImage* image, RkRaster* raster);
// Fills a colour raster from an image of the same size (palette images expanded).
RkRaster* RkRasterSetFromImage(RkRaster* raster, RkImage* image);
// The raster width, height, depth and format (type | format) the kit makes for
// the image; any pointer may be null.
RkImage* RkImageFindRasterFormat(RkImage* image, RkInt32 rasterType, RkInt32* width,
                                 RkInt32* height, RkInt32* depth, RkInt32* format);

// ---------------------------------------------------------------- formats
typedef RkImage* (*RkImageCallBackRead)(const RkChar* imageName);
typedef RkImage* (*RkImageCallBackWrite)(RkImage* image, const RkChar* imageName);

// Extensions are compared without case; a second registration of an extension
// replaces its reader and writer. False for an empty extension.
RkBool RkImageRegisterImageFormat(const RkChar* extension, RkImageCallBackRead reader,
                                  RkImageCallBackWrite writer);
// Forgets every registered format.
void RkImageUnregisterAllFormats();
// Reader registered for the extension of `name` (null when none).
RkImageCallBackRead RkImageFindReader(const RkChar* name);
// Reads `name` (as given, no image path) with the reader of its extension.
RkImage* RkImageRead(const RkChar* name);
// Writes with the writer of the name's extension; null when none or on failure.
RkImage* RkImageWrite(RkImage* image, const RkChar* name);

// ";"-separated prefixes used by RkTextureRead; "" = names as given.
const RkChar* RkImageSetPath(const RkChar* path);
const RkChar* RkImageGetPath();

// ---------------------------------------------------------------- PNG
// Through the file-system manager. Palette images (1-8 bits) give depth 8 with a
// 256-entry palette (transparency in its alpha); all others give depth 32 RGBA.
// A corrupt or truncated file gives null.
RkImage* RkPNGImageRead(const RkChar* name);
// Depth 32 is written as RGBA, depth 4/8 as a palette image.
RkImage* RkPNGImageWrite(RkImage* image, const RkChar* name);
