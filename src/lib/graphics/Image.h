// Native record of the script type vantor.Image and the image and texture
// loaders other drawables share.
#pragma once

#include <Python.h>

#include "rk/rk.h"
#include "toolkit2d/tk2d.h"
#include "toolkit2d/tk2dobject.h"

namespace vantor {

// The toolkit objects an image draws with the plain way (ImageBinding.cpp):
// made when first needed, a split image's when it is made.
struct ImageKit;

// A picture drawn at its own place: little more than that place, its look
// and a reference to the texture its file's images share. An upright,
// unscaled whole image draws from a strip shared by the images of its look.
struct Image {
    PyObject_HEAD
    RkTexture* texture;  // a whole image's (one reference), null for a split one
    char* imageUrl;
    ImageKit* kit;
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
    char zTest;
    char dirty;
    // The texture corners the brush takes (a row of kTexCoords), and
    // whether a colour was set (without one the brush is white).
    char corners;
    char colored;
    // The live images, linked for the kit's stops (image_releaseShared).
    Image* previousLive;
    Image* nextLive;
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
// On (the default): an upright, unscaled whole image draws from the strip
// of its look, others from the strip their shape kept; off: every render
// draws the plain way, through the image's own shape, which the others are
// checked against.
void image_setKeepStrips(bool on);
// On (the default): images drawn from kept strips take their position by
// axis where the transforms allow it; off: work it out every time.
void image_setPlaceByAxis(bool on);
// Before the toolkit closes: every live image lets go of its kit objects
// and texture, and the images let go of the objects they share.
void image_releaseShared();
const char* RasterFormatToString(int format);

}  // namespace vantor
