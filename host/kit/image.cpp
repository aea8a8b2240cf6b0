// Rendering kit: images, the image-format registry and the image path.
#include "rk/rkimage.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_internal.h"
#include "pixel_blocks.h"
#include "rk/rkraster.h"

namespace {

// Keeps sizes well inside RkInt32: the widest 32-bit row is 16384 * 4 = 65536 bytes, and the
// largest image 65536 * 16384 = 2^30 bytes.
constexpr RkInt32 kMaxSide = 16384;

struct ImageFormat {
    std::string extension;  // without the dot
    RkImageCallBackRead reader;
    RkImageCallBackWrite writer;
};

// The list is built on first use, so formats can be registered even while other files' statics are
// being initialised.
std::vector<ImageFormat>& formats() {
    static std::vector<ImageFormat> list;
    return list;
}

std::string& imagePath() {
    static std::string path;
    return path;
}

// The extension of a file name (after the last '.' of its last component), or null.
const RkChar* extensionOf(const RkChar* name) {
    if (!name) return nullptr;
    const RkChar* dot = std::strrchr(name, '.');
    if (!dot) return nullptr;
    // A separator after the last dot means the dot belongs to a directory: "maps.old/sky" has no
    // extension, while "maps.old/sky.png" gives "png".
    for (const RkChar* p = dot; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') return nullptr;
    // Points into the caller's name. A name ending in a dot gives an empty extension, which
    // matches no format because registration refuses empty ones.
    return dot + 1;
}

// Case is ignored, so "PNG" finds "png". The pointer leads into the vector and lasts only until
// the registry is changed.
const ImageFormat* findFormat(const RkChar* extension) {
    if (!extension) return nullptr;
    for (const ImageFormat& f : formats())
        if (strcasecmp(f.extension.c_str(), extension) == 0) return &f;
    return nullptr;
}

// Counts entries, not bytes. Depth 32 also gets 256, but its pixels never look at a palette.
RkInt32 paletteSize(RkInt32 depth) { return depth == 4 ? 16 : 256; }

}  // namespace

// ---------------------------------------------------------------- images

RkImage* RkImageCreate(RkInt32 width, RkInt32 height, RkInt32 depth) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
    if (depth != 4 && depth != 8 && depth != 32) return nullptr;
    // Zeroed memory leaves the flags clear and both pointers null, so the new image owns no pixels
    // until they are allocated or set.
    RkImage* image = static_cast<RkImage*>(RkCalloc(1, sizeof(RkImage), 0));
    if (!image) return nullptr;
    image->width = width;
    image->height = height;
    image->depth = depth;
    // Palette images take one byte per pixel even at depth 4: a row of 10 pixels is 10 bytes,
    // against 40 at depth 32.
    image->stride = depth == 32 ? width * 4 : width;
    return image;
}

RkBool RkImageDestroy(RkImage* image) {
    if (!image) return FALSE;
    // Must come before the image itself is freed, as the ownership flags are read from it.
    RkImageFreePixels(image);
    RkFree(image);
    return TRUE;
}

RkImage* RkImageAllocatePixels(RkImage* image) {
    if (!image) return nullptr;
    RkImageFreePixels(image);
    // Any stride set earlier is replaced by the tightly packed one, which the allocation size
    // below relies on.
    image->stride = image->depth == 32 ? image->width * 4 : image->width;
    RkUInt8* pixels = static_cast<RkUInt8*>(rkinternal::pixelsAlloc((size_t)image->height * (size_t)image->stride, true));
    if (!pixels) return nullptr;
    RkRGBA* palette = nullptr;
    if (image->depth <= 8) {
        palette = static_cast<RkRGBA*>(RkCalloc((size_t)paletteSize(image->depth), sizeof(RkRGBA), 0));
        if (!palette) {
            // The image takes neither block until both exist, so a failure here leaves it without
            // pixels or palette rather than half filled.
            rkinternal::pixelsFree(pixels);
            return nullptr;
        }
    }
    image->pixels = pixels;
    image->palette = palette;
    image->flags |= rkIMAGEALLOCATED | (palette ? rkIMAGEPALETTEALLOCATED : 0);
    return image;
}

RkImage* RkImageFreePixels(RkImage* image) {
    if (!image) return nullptr;
    // Only memory the image allocated is released. Buffers handed in through the setters are just
    // forgotten, and stay the caller's to free.
    if (image->flags & rkIMAGEALLOCATED) rkinternal::pixelsFree(image->pixels);
    if (image->flags & rkIMAGEPALETTEALLOCATED) RkFree(image->palette);
    image->pixels = nullptr;
    image->palette = nullptr;
    image->flags &= ~(rkIMAGEALLOCATED | rkIMAGEPALETTEALLOCATED);
    return image;
}

RkImage* RkImageSetPixels(RkImage* image, RkUInt8* pixels) {
    if (!image) return nullptr;
    // The image's own buffer is freed unless the same pointer is passed back. In that case it
    // survives, and clearing the flag below hands its ownership to the caller.
    if ((image->flags & rkIMAGEALLOCATED) && image->pixels != pixels) rkinternal::pixelsFree(image->pixels);
    image->flags &= ~rkIMAGEALLOCATED;
    image->pixels = pixels;
    return image;
}

RkImage* RkImageSetPalette(RkImage* image, RkRGBA* palette) {
    if (!image) return nullptr;
    // Same ownership rule as for pixels: an allocated palette is freed when replaced, and passing
    // it back makes it the caller's.
    if ((image->flags & rkIMAGEPALETTEALLOCATED) && image->palette != palette) RkFree(image->palette);
    image->flags &= ~rkIMAGEPALETTEALLOCATED;
    image->palette = palette;
    return image;
}

// Changes only the step between rows; the pixels are not moved, so the stride has to match the
// buffer already set.
RkImage* RkImageSetStride(RkImage* image, RkInt32 stride) {
    if (!image || stride <= 0) return nullptr;
    image->stride = stride;
    return image;
}

RkImage* RkImageSetFromRaster(RkImage* image, RkRaster* raster) {
    if (!image || !raster || !image->pixels || !raster->pixels || image->depth != 32) return nullptr;
    // The image may be larger than the raster: the copy fills its top left corner and leaves the
    // rest as it was.
    if (image->width < raster->width || image->height < raster->height) return nullptr;
    rkinternal::PixelGuard hold(rkinternal::pixelLock);
    // A clear still held back has to reach the raster's memory before the rows are read, or the
    // copy would get the pixels from before it. The lock is held until the copy is done.
    rkinternal::writePendingClear(raster);
    const size_t rowBytes = (size_t)raster->width * 4;
    // Rows are copied one by one because the two strides may differ.
    for (RkInt32 y = 0; y < raster->height; ++y)
        std::memcpy(image->pixels + (size_t)y * (size_t)image->stride, raster->pixels + (size_t)y * (size_t)raster->stride, rowBytes);
    return image;
}

RkRaster* RkRasterSetFromImage(RkRaster* raster, RkImage* image) {
    if (!raster || !image || !raster->pixels || !image->pixels) return nullptr;
    if (raster->type == rkRASTERTYPEZBUFFER) return nullptr;
    // Sizes must match exactly, as nothing is scaled and the code below counts on writing every
    // pixel.
    if (raster->width != image->width || raster->height != image->height) return nullptr;
    if (image->depth <= 8 && !image->palette) return nullptr;
    const RkInt32 entries = paletteSize(image->depth);
    if (raster->opaqueRows || raster->cameraRaster) {
        rkinternal::PixelGuard hold(rkinternal::pixelLock);
        rkinternal::pixelsChange(raster);
    }
    // Every pixel is written below: a clear held back has nothing left to fill.
    rkinternal::dropHeldClear(raster);
    // Draw replay compares the texture's serial, so draws kept from the old pixels no longer
    // match.
    rkinternal::newSerial(raster);
    // Every row is written below: a new raster's pages are made at once.
    if (!raster->pagesMade) {
        rkinternal::populatePages(raster->pixels, (size_t)raster->height * (size_t)raster->stride);
        raster->pagesMade = TRUE;
    }
    bool alpha = false;
    for (RkInt32 y = 0; y < image->height; ++y) {
        const RkUInt8* src = image->pixels + (size_t)y * (size_t)image->stride;
        RkUInt8* dst = raster->pixels + (size_t)y * (size_t)raster->stride;
        if (image->depth == 32) {
            std::memcpy(dst, src, (size_t)image->width * 4);
            // The row's pixels ANDed together: their alpha byte is 255 only
            // when every pixel's is.
            uint32_t all = ~0u;
            for (RkInt32 x = 0; x < image->width; ++x) {
                uint32_t pixel;
                std::memcpy(&pixel, src + 4 * x, 4);
                all &= pixel;
            }
            // Read back as bytes, the fourth is alpha whatever the machine's byte order. Alphas
            // 255 and 128 AND to 128, so the row counts as having alpha.
            RkUInt8 bytes[4];
            std::memcpy(bytes, &all, 4);
            alpha |= bytes[3] != 255;
        } else {
            for (RkInt32 x = 0; x < image->width; ++x) {
                RkInt32 index = src[x];
                // A depth 4 image still stores whole bytes, so an index of 16 or more lies past
                // its palette and becomes transparent black. At depth 8 every byte value is within
                // the 256 entries.
                RkRGBA c = index < entries ? image->palette[index] : RkRGBA{0, 0, 0, 0};
                dst[4 * x + 0] = c.red;
                dst[4 * x + 1] = c.green;
                dst[4 * x + 2] = c.blue;
                dst[4 * x + 3] = c.alpha;
                alpha |= c.alpha != 255;
            }
        }
    }
    // Worked out afresh from the whole image, so an opaque image clears the flag left by an
    // earlier one.
    raster->hasAlpha = alpha ? TRUE : FALSE;
    return raster;
}

RkImage* RkImageFindRasterFormat(RkImage* image, RkInt32 rasterType, RkInt32* width, RkInt32* height,
                                 RkInt32* depth, RkInt32* format) {
    if (!image) return nullptr;
    if (width) *width = image->width;
    if (height) *height = image->height;
    // Always 32, whatever the image's depth, because palette images are expanded to four bytes per
    // pixel when put into a raster.
    if (depth) *depth = 32;
    // Only the type bits of the argument are kept; any format bits passed along are replaced by
    // 8888. Each output pointer may be null.
    if (format) *format = (rasterType & rkRASTERTYPEMASK) | rkRASTERFORMAT8888;
    return image;
}

// ---------------------------------------------------------------- formats

RkBool RkImageRegisterImageFormat(const RkChar* extension, RkImageCallBackRead reader, RkImageCallBackWrite writer) {
    if (!extension) return FALSE;
    // ".png" and "png" register the same format; only one leading dot is dropped.
    if (extension[0] == '.') ++extension;
    if (extension[0] == '\0') return FALSE;
    for (ImageFormat& f : formats()) {
        if (strcasecmp(f.extension.c_str(), extension) == 0) {
            // Registering an extension again replaces both callbacks, even with null ones, and
            // keeps its place in the order.
            f.reader = reader;
            f.writer = writer;
            return TRUE;
        }
    }
    // The extension is copied into a string, so the caller's buffer need not outlive the call.
    formats().push_back(ImageFormat{extension, reader, writer});
    return TRUE;
}

void RkImageUnregisterAllFormats() { formats().clear(); }

RkImageCallBackRead RkImageFindReader(const RkChar* name) {
    const ImageFormat* f = findFormat(extensionOf(name));
    return f ? f->reader : nullptr;
}

RkImage* RkImageRead(const RkChar* name) {
    // Null covers a name without an extension, an unknown extension and a format registered
    // without a reader. The reader gets the name as given, without the image path in front.
    RkImageCallBackRead reader = RkImageFindReader(name);
    return reader ? reader(name) : nullptr;
}

RkImage* RkImageWrite(RkImage* image, const RkChar* name) {
    if (!image || !name) return nullptr;
    const ImageFormat* f = findFormat(extensionOf(name));
    if (!f || !f->writer) return nullptr;
    return f->writer(image, name);
}

const RkChar* RkImageSetPath(const RkChar* path) {
    // A null path becomes the empty one. The returned pointer is to the stored copy and is good
    // only until the path is set again.
    imagePath() = path ? path : "";
    return imagePath().c_str();
}

const RkChar* RkImageGetPath() { return imagePath().c_str(); }

namespace rk {
std::vector<std::string> _rkImageReadableExtensions();
}  // namespace rk

// Used by the texture reader: extensions that have a reader, in registration order.
std::vector<std::string> rk::_rkImageReadableExtensions() {
    std::vector<std::string> out;
    // Formats that can only write are left out; the strings are copies, so later registry changes
    // do not affect them.
    for (const ImageFormat& f : formats())
        if (f.reader) out.push_back(f.extension);
    return out;
}
