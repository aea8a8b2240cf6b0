// Native record of the script type vantor.Image and the image and texture
// loaders other drawables share.
#pragma once

#include <Python.h>

#include "rk/rk.h"
#include "toolkit2d/tk2d.h"
#include "toolkit2d/tk2dobject.h"

namespace vantor {

struct Image {
    PyObject_HEAD
    RkTexture* texture;
    Tk2dPath* path;
    Tk2dBrush* brush;
    Tk2dObject* shape;
    char* imageUrl;
    float width;
    float height;
    float originalWidth;
    float originalHeight;
    int depth;
    int isVisible;
    float x;
    float y;
    float z;
    float angle;
    float scaleX;
    float scaleY;
    unsigned char color[4];
    char background;
    char fullscreenSplit;
    char flipX;
    char flipY;
    RkTexture* topTexture;
    Tk2dPath* topPath;
    Tk2dBrush* topBrush;
    Tk2dObject* topShape;
    RkTexture* bottomTexture;
    Tk2dPath* bottomPath;
    Tk2dBrush* bottomBrush;
    Tk2dObject* bottomShape;
    char zTest;
    char dirty;
    // What the whole image's shape drew last, drawn again while the brush
    // and the layer depth stay as they were.
    Tk2dShapeStrip strip;
};

// The kit's PNG reader on the name, through the kit's default file system.
RkImage* loadRkImage(const char* fileName);
// The kit's texture read by name, without a mask.
RkTexture* loadRkTexture(const char* textureName);
// An unnamed texture made from the image; null (logged) on failure.
RkTexture* image_textureFromImage(RkImage* image, const char* name);
// Many images of one file draw from one texture: `texture` (named after
// `url`) is given back and registered, or, when a live image of `url`
// holds a texture of the same pixels, format, filtering and name, it is
// destroyed and that one is given back with one reference more. A `source`
// other than 0 is the serial number of the cached file (cachedFileSerial)
// whose picture, of `depth` bits, the texture was made from: while `url`
// reads that very object, images of it take the shared texture without
// reading the file again.
RkTexture* image_shareTexture(const char* url, RkTexture* texture, std::uint64_t source = 0, int depth = 0);
// Before an image releases the texture image_shareTexture gave it.
void image_unshareTexture(const char* url, RkTexture* texture);
// Two headers viewing the rows above and from `row` on; the image must
// outlive them.
void image_splitHorizontal(RkImage* image, int row, RkImage** top, RkImage** bottom);
void ImageFormatToRasterFormat(RkImage* image, int& depth, int& format);
// On (the default): a whole image draws again from the strip its shape kept;
// off: every render draws the plain way, which the other is checked against.
void image_setKeepStrips(bool on);
const char* RasterFormatToString(int format);

}  // namespace vantor
