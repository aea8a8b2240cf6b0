// Particle systems: creation from nothing, an image or tiles of it; adding,
// removing and cloning particles; the frame update and drawing.
#include "lib/particles/Particles.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "lib/graphics/Image.h"
#include "lib/graphics/RenderKit.h"
#include "psp/Frame.h"
#include "psp/PspTarnelLog.h"
#include "psp/devswitches.h"

namespace vantor {

namespace {

constexpr RkRGBA kWhite{255, 255, 255, 255};

// The copy comes from PyMem_Malloc and must go back through PyMem_Free. When memory runs out the
// result is null and no Python error is set.
char* copyText(const char* text)
{
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(PyMem_Malloc(n));
    if (copy != nullptr) {
        std::memcpy(copy, text, n);
    }
    return copy;
}

void setText(char*& field, const char* text)
{
    // The old text is freed first, so the new one must not point into the same field. A null text
    // just clears the field.
    PyMem_Free(field);
    field = text != nullptr ? copyText(text) : nullptr;
}

// Tank, colour view, optional arrays and the physics profile; -1 with
// MemoryError when the capacity could never fit in the console's memory or
// the kit cannot make the tank. Throws std::bad_alloc when an array cannot
// be allocated.
int particles_init_ptank(Particles* self, unsigned flags)
{
    // Checked before the tank is created, so that an absurd count ends in a readable MemoryError
    // instead of a huge allocation.
    if (self->maxParticlesCount > particles_max_count()) {
        PyErr_Format(PyExc_MemoryError, "%d particles can't fit in the console's memory (at most %d)",
                     self->maxParticlesCount, particles_max_count());
        return -1;
    }
    self->tank = RkPTankAtomicCreate(self->maxParticlesCount, flags, 0);
    if (self->tank == nullptr) {
        TN_LOG_ERROR("couldn't create atomic !");
        PyErr_SetString(PyExc_MemoryError, "couldn't create atomic !");
        return -1;
    }
    const RkV2d size{self->particleWidth, self->particleHeight};
    RkPTankAtomicSetConstantSize(self->tank, &size);
    RkPTankAtomicSetConstantRotate(self->tank, self->rotation2D);
    RkPTankAtomicSetActiveParticlesCount(self->tank, self->activeParticlesCount);
    const size_t n = static_cast<size_t>(self->maxParticlesCount);
    // The view keeps the address and stride found under this lock and is used after the unlock
    // too, so it is valid only as long as this tank exists.
    if (self->properties & PROPERTIES_COLOR) {
        RkPTankLockStruct record{};
        RkPTankAtomicLock(self->tank, &record, rkPTANKDFLAGCOLOR, rkPTANKLOCKWRITE);
        if (record.data == nullptr) {
            TN_LOG_FATAL("Couldn't lock ptank color");
        }
        self->colors = new StrideVector<RkRGBA>(record.data, self->maxParticlesCount, record.stride);
        RkPTankAtomicUnlock(self->tank);
    }
    if (self->properties & PROPERTIES_INITIAL_COLOR) {
        // The vectors here cover the full capacity, not just the active particles, so adding
        // particles later never resizes them.
        self->initialColors = new std::vector<RkRGBA>(n, RkRGBA{0, 0, 0, 0});
    }
    if (self->properties & PROPERTIES_INITIAL_POSITION) {
        self->initialPositions = new std::vector<V3D>(n);
    }
    // The two time arrays are created together. addParticles() and initParticle() test lifeTimes
    // alone and then write to both, so neither may exist without the other.
    if (self->properties & PROPERTIES_LIFETIME) {
        self->lifeTimes = new std::vector<float>(n, -1.0f);
        self->deathTimes = new std::vector<float>(n, -1.0f);
    }
    if (self->properties & PROPERTIES_PULSE_DIRECTION) {
        self->pulseDirections = new std::vector<V3D>(n);
    }
    // The physics profile uses its own bit layout: the translation bits stay in place and the
    // force bits move down by two.
    const int physics = (self->properties & PROPERTIES_TRANSLATION) | ((self->properties & PROPERTIES_FORCE) >> 2);
    self->physicProfile = new PhysicProfile(1.0f, self->activeParticlesCount, self->maxParticlesCount, physics);
    return 0;
}

// Position views over the tank (locked for writing until the caller
// unlocks) and, with the grid on, the grid storage.
void particles_position_views(Particles* self)
{
    // This lock stays open when the function returns. Each caller writes its positions and then
    // calls RkPTankAtomicUnlock.
    RkPTankLockStruct record{};
    RkPTankAtomicLock(self->tank, &record, rkPTANKDFLAGPOSITION, rkPTANKLOCKWRITE);
    if (record.data == nullptr) {
        TN_LOG_FATAL("Couldn't lock ptank position");
    }
    self->graphicPositions = new StrideVector<RkV3d>(record.data, self->maxParticlesCount, record.stride);
    // The positions field is an alias of one of the two views and owns nothing, which is why
    // particles_release() deletes the views but only clears this pointer.
    self->positions = self->graphicPositions;
    if (self->gridActivated) {
        // With the grid on, movement works on this separate storage and the tank receives what is
        // drawn. At least one element is allocated, so a capacity of 0 still has a valid array.
        // The stride of 12 is three packed floats.
        self->gridStorage = new RkV3d[std::max(1, self->maxParticlesCount)]();
        self->gridPositions = new StrideVector<RkV3d>(self->gridStorage, self->maxParticlesCount, 12);
        self->positions = self->gridPositions;
    }
}

void particles_white(Particles* self)
{
    RkPTankAtomicSetConstantColor(self->tank, &kWhite);
    RkMaterialSetColor(RkPTankAtomicGetMaterial(self->tank), &kWhite);
}

int particles_init_empty(Particles* self)
{
    // The material colour and the constant colour are set to opaque white, so that a texture or a
    // particle's own colour is not tinted.
    particles_white(self);
    particles_position_views(self);
    RkPTankAtomicUnlock(self->tank);
    return 0;
}

// The colour of pixel (c, r): 32-bit RGBA, or a palette entry.
RkRGBA pixelAt(const RkImage* image, int c, int r)
{
    // Rows are found through the stride, since they may be padded beyond the width.
    const RkUInt8* row = image->pixels + static_cast<size_t>(r) * image->stride;
    if (image->depth == 32) {
        return RkRGBA{row[4 * c], row[4 * c + 1], row[4 * c + 2], row[4 * c + 3]};
    }
    // A depth other than 32 or 8 is read as 4-bit, two pixels to a byte with the even column in
    // the low half. Column 5 is the high half of byte 2, column 4 its low half.
    const int index = image->depth == 8 ? row[c] : (c & 1 ? row[c / 2] >> 4 : row[c / 2] & 0xF);
    // An indexed image without a palette yields fully transparent pixels, so it produces no
    // particles.
    return image->palette != nullptr ? image->palette[index] : RkRGBA{0, 0, 0, 0};
}

// The alpha test must match the one in particles_init_from_image(): this count sets the capacity
// that the other function fills.
int particles_count_opaque_pixels(const RkImage* image)
{
    int count = 0;
    for (int r = 0; r < image->height; ++r) {
        for (int c = 0; c < image->width; ++c) {
            count += pixelAt(image, c, r).alpha != 0 ? 1 : 0;
        }
    }
    return count;
}

int particles_init_from_image(Particles* self, const RkImage* image)
{
    const int w = image->width;
    const int h = image->height;
    self->imageWidth = w;
    self->imageHeight = h;
    const float pw = self->particleWidth;
    const float ph = self->particleHeight;
    // Spreading needs both particle sizes to differ from 1 and both overall sizes to be nonzero;
    // otherwise the pixels touch each other.
    const bool spread = pw != 1.0f && ph != 1.0f && self->overallWidth != 0.0f && self->overallHeight != 0.0f;
    const RkV2d size{pw, ph};
    RkPTankAtomicSetConstantSize(self->tank, &size);
    particles_position_views(self);
    float gapX = 0.0f;
    // Without gaps the picture is centred on x. With 4 columns of width 2 and x = 10 the left edge
    // is 6 and the centres are 7, 9, 11 and 13.
    float left = self->x - w * pw / 2.0f;
    if (spread) {
        // There is one gap more than there are columns, so both edges get one. An overall width of
        // 100 with 4 columns of 10 gives gaps of 60 / 5 = 12, and the centres lie at x - 33, x -
        // 11, x + 11 and x + 33.
        gapX = (self->overallWidth - w * pw) / (w + 1);
        left = self->x - self->overallWidth / 2.0f + gapX;
    }
    float gapY = 0.0f;
    float bottom = self->y - h * ph / 2.0f;
    if (spread) {
        gapY = (self->overallHeight - h * ph) / (h + 1);
        // No gap is added here, unlike for the left edge, because the row formula below adds (h -
        // r) gaps, which is already one for the bottom row.
        bottom = self->y - self->overallHeight / 2.0f;
    }
    const float zTop = self->z + h * ph / 2.0f;
    StrideVector<RkV3d>& positions = *self->positions;
    int k = 0;
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const RkRGBA color = pixelAt(image, c, r);
            // Transparent pixels take no slot: k moves on only for visible ones, so the particles
            // lie packed from slot 0. The capacity test keeps the writes inside the arrays.
            if (color.alpha == 0 || k >= self->maxParticlesCount) {
                continue;
            }
            RkV3d p;
            p.x = left + (c + 0.5f) * pw + c * gapX;
            // Bit 1 mirrors across x and bit 2 across y, each as 2 * centre - value: with x = 10,
            // a particle at 7 moves to 13.
            if (self->symmetryType & 1) {
                p.x = 2.0f * self->x - p.x;
            }
            if (!self->flattened) {
                // Image rows run downwards and y runs upwards, so row 0 gets the highest y. With 2
                // rows of height 1, no gaps and y = 0, the rows lie at 0.5 and -0.5.
                p.y = bottom + (h - r - 0.5f) * ph + (h - r) * gapY;
                if (self->symmetryType & 2) {
                    p.y = 2.0f * self->y - p.y;
                }
                p.z = self->z;
            } else {
                // Flattened, the picture lies in the x-z plane: every particle has the same y, and
                // row 0 gets the smallest z. Neither the row gaps nor the y mirroring apply.
                p.y = self->y;
                p.z = zTop - (h - r - 0.5f) * ph;
            }
            positions[k] = p;
            if (self->initialPositions != nullptr) {
                (*self->initialPositions)[k] = V3D{p.x, p.y, p.z, 0.0f};
            }
            (*self->colors)[k] = color;
            if (self->initialColors != nullptr) {
                (*self->initialColors)[k] = color;
            }
            ++k;
        }
    }
    // Closes the position lock that particles_position_views() left open.
    RkPTankAtomicUnlock(self->tank);
    return 0;
}

int particles_init_white_grid(Particles* self, int xTile, int yTile)
{
    particles_white(self);
    const RkV2d size{self->particleWidth, self->particleHeight};
    RkPTankAtomicSetConstantSize(self->tank, &size);
    particles_position_views(self);
    if (self->colors != nullptr) {
        // Colours are set over the whole capacity, including slots that are not active yet.
        for (int i = 0; i < self->maxParticlesCount; ++i) {
            (*self->colors)[i] = kWhite;
        }
    }
    if (self->initialColors != nullptr) {
        std::fill(self->initialColors->begin(), self->initialColors->end(), kWhite);
    }
    const float pw = self->particleWidth;
    const float ph = self->particleHeight;
    StrideVector<RkV3d>& positions = *self->positions;
    // Tiles fill from the lowest row upwards, each row from left to right. With 3 columns of width
    // 10 and x = 0 the columns lie at -10, 0 and 10, and particle 4 is column 1 of row 1.
    for (int i = 0; i < self->activeParticlesCount && i < positions.count; ++i) {
        RkV3d p{self->x - pw * xTile / 2.0f + pw / 2.0f + (i % xTile) * pw,
                self->y - ph * yTile / 2.0f + ph / 2.0f + (i / xTile) * ph, self->z};
        positions[i] = p;
        if (self->initialPositions != nullptr) {
            (*self->initialPositions)[i] = V3D{p.x, p.y, p.z, 0.0f};
        }
    }
    RkPTankAtomicUnlock(self->tank);
    return 0;
}

void setFilter(RkTexture* texture, bool filter)
{
    RkTextureSetFilterMode(texture, filter ? rkFILTERLINEAR : rkFILTERNEAREST);
}

void takeTextureSize(Particles* self, RkTexture* texture)
{
    RkRaster* raster = RkTextureGetRaster(texture);
    // A texture without a raster is recorded as 0 by 0 rather than keeping an older size.
    self->pixelTextureWidth = raster != nullptr ? raster->width : 0;
    self->pixelTextureHeight = raster != nullptr ? raster->height : 0;
}

int particles_init_pixel_texture_with_tile(Particles* self, RkTexture* texture, bool filter)
{
    if (texture == nullptr) {
        return 0;
    }
    RkMaterialSetTexture(RkPTankAtomicGetMaterial(self->tank), texture);
    takeTextureSize(self, texture);
    setFilter(texture, filter);
    RkPTankLockStruct record{};
    if (RkPTankAtomicLock(self->tank, &record, rkPTANKDFLAGVTX2TEXCOORDS, rkPTANKLOCKWRITE)) {
        int k = 0;
        for (int r = 0; r < self->yTile; ++r) {
            // k runs on across the rows in the same order as the grid positions, so each particle
            // shows the part of the picture that belongs at its place. It stops at the capacity
            // even when more tiles are asked for.
            for (int c = 0; c < self->xTile && k < self->maxParticlesCount; ++c, ++k) {
                float* uv = reinterpret_cast<float*>(record.data + static_cast<size_t>(k) * record.stride);
                // Four floats per particle: left, top, right and bottom. The v axis is reversed
                // because particle row 0 is the lowest: with 2 rows it takes v from 0.5 to 1, and
                // row 1 takes 0 to 0.5.
                uv[0] = static_cast<float>(c) / self->xTile;
                uv[1] = static_cast<float>(self->yTile - r - 1) / self->yTile;
                uv[2] = static_cast<float>(c + 1) / self->xTile;
                uv[3] = static_cast<float>(self->yTile - r) / self->yTile;
            }
        }
        RkPTankAtomicUnlock(self->tank);
    }
    return 0;
}

PyObject* newText(const char* text)
{
    return PyUnicode_FromString(text);
}

}  // namespace

int particles_init_pixel_texture(Particles* self, RkTexture* texture, bool filter)
{
    // A null texture leaves the tank untouched and counts as success.
    if (texture == nullptr) {
        return 0;
    }
    // One pair of corners serves all particles, so each shows the whole texture. Tile systems use
    // coordinates per particle instead.
    const RkTexCoords uv[2] = {{0.0f, 0.0f}, {1.0f, 1.0f}};
    RkPTankAtomicSetConstantVtx2TexCoords(self->tank, uv);
    setFilter(texture, filter);
    RkMaterialSetTexture(RkPTankAtomicGetMaterial(self->tank), texture);
    takeTextureSize(self, texture);
    return 0;
}

void particles_release(Particles* self)
{
    // Each pointer is cleared once its object is gone, so a second release does nothing. Both a
    // repeated __init__ and a failed build depend on that.
    Py_CLEAR(self->strategies);
    Py_CLEAR(self->partixelImage);
    Py_CLEAR(self->pixelTexturePath);
    Py_CLEAR(self->partixture);
    PyMem_Free(self->partixelImageText);
    PyMem_Free(self->pixelTexturePathText);
    self->partixelImageText = self->pixelTexturePathText = nullptr;
    delete self->graphicPositions;
    delete self->gridPositions;
    delete[] self->gridStorage;
    delete self->colors;
    delete self->lifeTimes;
    delete self->deathTimes;
    delete self->initialPositions;
    delete self->initialColors;
    delete self->pulseDirections;
    delete self->physicProfile;
    self->positions = self->graphicPositions = self->gridPositions = nullptr;
    self->gridStorage = nullptr;
    self->colors = nullptr;
    self->lifeTimes = self->deathTimes = nullptr;
    self->initialPositions = self->pulseDirections = nullptr;
    self->initialColors = nullptr;
    self->physicProfile = nullptr;
    // A clone borrows the texture of its source, so only a system that is not a clone destroys it.
    // The pointer is cleared in both cases.
    if (self->texture != nullptr && !self->isClone) {
        RkTextureDestroy(self->texture);
    }
    self->texture = nullptr;
    if (self->tank != nullptr) {
        RkPTankAtomicDestroy(self->tank);
        self->tank = nullptr;
    }
}

int getStrategyProperties(PyObject* object)
{
    PyObject* value = PyObject_GetAttrString(object, "PROPERTIES");
    // A missing attribute and one of the wrong type share the error path below, where the
    // AttributeError is replaced by a TypeError that names the strategy.
    if (value != nullptr && PyLong_Check(value)) {
        const long properties = PyLong_AsLong(value);
        Py_DECREF(value);
        // -1 can be a real value or a failed conversion. Only the second has an exception pending,
        // such as OverflowError; a real -1 goes on to the range check.
        if (properties == -1 && PyErr_Occurred()) {
            return -1;
        }
        // Negative values are refused so that the function's own -1 can only mean failure. The
        // upper limit keeps the cast to int exact.
        if (properties < 0 || properties > INT_MAX) {
            PyErr_Format(PyExc_ValueError, "'PROPERTIES' of strategy %R must be from 0 to %d, not %ld", object,
                         INT_MAX, properties);
            return -1;
        }
        return static_cast<int>(properties);
    }
    Py_XDECREF(value);
    PyErr_Clear();
    // The object's repr() is script code and can raise too; that error is then dropped for a
    // message that does without the text.
    PyObject* repr = PyObject_Repr(object);
    if (repr == nullptr) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError,
                        "Supposed strategy which doesn't handle 'repr()' misses 'PROPERTIES' integer attribute");
        return -1;
    }
    PyErr_Format(PyExc_TypeError, "Supposed strategy %U misses 'PROPERTIES' integer attribute", repr);
    Py_DECREF(repr);
    return -1;
}

namespace {

int particles_build(Particles* self, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"particlesCount", "partixelImage", "pixelTexturePath", "pixelTextureFilter",
                                     "particlesSize",  "x",             "y",                "z",
                                     "flattened",      "particleWidth", "particleHeight",   "overallWidth",
                                     "overallHeight",  "xTile",         "yTile",            "zTest",
                                     "properties",     "symmetryType",  "lifeTime",         nullptr};
    // A second __init__ starts from a clean system.
    particles_release(self);
    // All arguments are optional and the parser leaves missing ones untouched, so the defaults
    // have to be in place before it runs.
    self->particleWidth = self->particleHeight = self->particlesSize = 1.0f;
    self->lifeTime = 0.0f;
    self->activeParticlesCount = self->maxParticlesCount = 0;
    self->x = self->y = self->z = 0.0f;
    self->overallWidth = self->overallHeight = 0.0f;
    self->xTile = self->yTile = 0;
    self->symmetryType = 0;
    self->zTest = 1;
    const char* image = nullptr;
    const char* texturePath = nullptr;
    // The "b" format writes an unsigned char, so the flags are parsed into locals and copied to
    // the char fields afterwards.
    unsigned char filter = 0;
    unsigned char flattened = 0;
    unsigned char zTest = 1;
    PyObject* properties = nullptr;
    // None stands for an argument not given.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|izzbffffbffffiibOif", const_cast<char**>(keywords),
                                     &self->maxParticlesCount, &image, &texturePath, &filter, &self->particlesSize,
                                     &self->x, &self->y, &self->z, &flattened, &self->particleWidth,
                                     &self->particleHeight, &self->overallWidth, &self->overallHeight, &self->xTile,
                                     &self->yTile, &zTest, &properties, &self->symmetryType, &self->lifeTime)) {
        return -1;
    }
    self->flattened = static_cast<char>(flattened);
    self->zTest = static_cast<char>(zTest);
    if (self->maxParticlesCount < 0) {
        PyErr_SetString(PyExc_ValueError, "particlesCount must not be negative");
        return -1;
    }
    if (self->xTile < 0 || self->yTile < 0) {
        PyErr_SetString(PyExc_ValueError, "xTile and yTile must not be negative");
        return -1;
    }
    // The product is taken in 64 bits, because 65536 * 65536 does not fit an int. Later code
    // multiplies the two as ints and relies on this check.
    if (static_cast<long long>(self->xTile) * self->yTile > INT_MAX) {
        PyErr_Format(PyExc_ValueError, "xTile * yTile (%d * %d) is too many tiles", self->xTile, self->yTile);
        return -1;
    }
    // A given collection enables just the data its strategies ask for, and an empty one enables
    // none. Leaving the argument out, or passing None, enables everything.
    if (properties != nullptr && properties != Py_None) {
        self->properties = 0;
        PyObject* iterator = PyObject_GetIter(properties);
        if (iterator == nullptr) {
            PyErr_SetString(PyExc_TypeError,
                            "'properties' argument should be an iterable object containing strategy classes");
            return -1;
        }
        while (PyObject* item = PyIter_Next(iterator)) {
            const int bits = getStrategyProperties(item);
            Py_DECREF(item);
            if (bits < 0) {
                Py_DECREF(iterator);
                return -1;
            }
            // The bits are united, so data needed by several strategies is created once.
            self->properties |= bits;
        }
        Py_DECREF(iterator);
        // The loop also ends when the iterator raises, so a pending exception has to be told from
        // a normal end.
        if (PyErr_Occurred()) {
            return -1;
        }
    } else {
        self->properties = PROPERTIES_ALL;
    }
    // particlesSize applies only while both sizes still have their default of 1. A width of 1 with
    // a height of 3 is kept as given.
    if (self->particleWidth == 1.0f && self->particleHeight == 1.0f) {
        self->particleWidth = self->particleHeight = self->particlesSize;
    }
    const bool tiles = self->isTileSystem();
    const unsigned flags = tiles ? kTankFlagsTiles : kTankFlagsPlain;
    self->strategies = PyList_New(0);
    if (self->strategies == nullptr) {
        return -1;
    }
    if (image == nullptr) {
        // Without an image the active count stays 0: particlesCount is the capacity here, to be
        // used up by addParticles().
        if (particles_init_ptank(self, flags) < 0) {
            return -1;
        }
        particles_init_empty(self);
    } else {
        RkImage* picture = loadRkImage(image);
        if (picture == nullptr) {
            PyErr_Format(PyExc_IOError, "Couldn't open image for Particles: %s", image);
            return -1;
        }
        self->partixelImage = newText(image);
        setText(self->partixelImageText, image);
        int result = 0;
        if (tiles) {
            self->texture = image_textureFromImage(picture, image);
            self->imageWidth = picture->width;
            self->imageHeight = picture->height;
            // For tiles the given size is a scale on the tile's size in pixels. An image 128 wide
            // with 4 columns and a width of 1 gives 32; the division is in whole numbers, so 130
            // gives 32 as well.
            self->particleWidth *= static_cast<float>(self->imageWidth / self->xTile);
            self->particleHeight *= static_cast<float>(self->imageHeight / self->yTile);
            self->activeParticlesCount = self->xTile * self->yTile;
            // The image can raise the capacity above the requested count but never lowers it; any
            // surplus stays free for addParticles().
            self->maxParticlesCount = std::max(self->maxParticlesCount, self->activeParticlesCount);
            // The tank comes after the sizes and counts are final, because it takes both at
            // creation. Positions and texture coordinates are written into it afterwards.
            result = particles_init_ptank(self, flags);
            if (result == 0) {
                particles_init_white_grid(self, self->xTile, self->yTile);
                particles_init_pixel_texture_with_tile(self, self->texture, filter != 0);
            }
        } else {
            self->activeParticlesCount = particles_count_opaque_pixels(picture);
            self->maxParticlesCount = std::max(self->maxParticlesCount, self->activeParticlesCount);
            // Colour storage is forced on, whatever the strategies asked for, because
            // particles_init_from_image() writes to it without a null test.
            self->properties |= PROPERTIES_COLOR;
            result = particles_init_ptank(self, flags);
            if (result == 0) {
                particles_init_from_image(self, picture);
            }
        }
        // The picture is released before the result is looked at, so a refused tank does not keep
        // it in memory.
        RkImageDestroy(picture);
        if (result != 0) {
            return result;
        }
    }
    // Each direction points away from the system's centre and has length 1: from centre (0, 0, 0)
    // a particle at (3, 4, 0) gets (0.6, 0.8, 0).
    if (self->pulseDirections != nullptr) {
        const V3D centre{self->x, self->y, self->z, 0.0f};
        for (int i = 0; i < self->activeParticlesCount; ++i) {
            const RkV3d& p = (*self->positions)[i];
            V3D d{p.x, p.y, p.z, 0.0f};
            V3DSub(&d, &d, &centre);
            V3DNormalize(&(*self->pulseDirections)[i], &d);
            // A particle practically at the centre has no usable direction, so the tiny difference
            // itself is stored in place of the normalised result.
            if (V3DLength(&d) <= 1e-5f) {
                (*self->pulseDirections)[i] = d;
            }
        }
    }
    // A tile system already draws its own image as the texture, so a pixel texture path given with
    // it is not loaded.
    if (tiles || texturePath == nullptr) {
        return 0;
    }
    self->pixelTexturePath = newText(texturePath);
    setText(self->pixelTexturePathText, texturePath);
    RkImageSetPath("");
    RkTextureSetMipmapping(FALSE);
    RkTextureSetAutoMipmapping(FALSE);
    self->texture = loadRkTexture(texturePath);
    if (self->texture == nullptr) {
        PyErr_Format(PyExc_IOError, "Couldn't open pixel texture for Particles: %s", texturePath);
        return -1;
    }
    return particles_init_pixel_texture(self, self->texture, filter != 0);
}

}  // namespace

int particles_create(Particles* self, PyObject* args, PyObject* kwds)
{
    // The result starts as a failure, so an allocation that throws takes the same cleanup path as
    // an ordinary error.
    int result = -1;
    try {
        result = particles_build(self, args, kwds);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
    // After a failure the object still exists. Null pointers and zero counts make it an empty
    // system, on which loops over the capacity do nothing.
    if (result != 0) {
        particles_release(self);
        self->activeParticlesCount = self->maxParticlesCount = 0;
    }
    return result;
}

int particles_max_count()
{
    // Counts a position, a colour and three vectors per particle and leaves the optional arrays
    // out, so this is an upper limit. With 12, 4 and 3 * 16 bytes it is 64 bytes, or 16384
    // particles per megabyte.
    const long long perParticle = sizeof(RkV3d) + sizeof(RkRGBA) + 3 * sizeof(V3D);
    // The limit is cut to INT_MAX while still in 64 bits, so the cast cannot wrap.
    return static_cast<int>(std::min<long long>(INT_MAX, getConsoleHeapBytes() / perParticle));
}

bool particles_set_grid(Particles* self, bool on)
{
    // Asking for the current mode changes nothing; in particular no positions are copied.
    if (on == (self->gridActivated != 0)) {
        return true;
    }
    if (on) {
        // The storage is kept when the grid is switched off, so switching it on again allocates
        // nothing.
        if (self->gridPositions == nullptr) {
            try {
                // The smart pointer holds the storage until the view exists. If the second
                // allocation throws, the first is freed and the system stays in its old mode with
                // its fields unchanged.
                auto storage = std::make_unique<RkV3d[]>(std::max(1, self->maxParticlesCount));
                self->gridPositions = new StrideVector<RkV3d>(storage.get(), self->maxParticlesCount, 12);
                self->gridStorage = storage.release();
            } catch (const std::bad_alloc&) {
                PyErr_NoMemory();
                return false;
            }
        }
        // The grid storage starts from the drawn positions, so particles do not jump when the mode
        // changes.
        for (int i = 0; i < self->maxParticlesCount; ++i) {
            (*self->gridPositions)[i] = (*self->graphicPositions)[i];
        }
        self->positions = self->gridPositions;
    } else {
        self->positions = self->graphicPositions;
        // Switching off copies the exact positions back over the snapped ones in the tank, so
        // movement goes on from where the particles really are.
        for (int i = 0; i < self->maxParticlesCount; ++i) {
            (*self->graphicPositions)[i] = (*self->gridPositions)[i];
        }
    }
    self->gridActivated = on ? 1 : 0;
    return true;
}

bool Particles::lockParticles(unsigned dataFlags, unsigned access)
{
    RkPTankLockStruct record{};
    // The lock record is dropped because the views already know the addresses. After true, the
    // lock stays open until unlockParticles().
    return RkPTankAtomicLock(tank, &record, dataFlags, access) != FALSE;
}

void Particles::unlockParticles()
{
    RkPTankAtomicUnlock(tank);
}

bool Particles::removeParticle(int i)
{
    if (i < 0 || i >= activeParticlesCount || physicProfile == nullptr) {
        return false;
    }
    RkPTankLockStruct uvs{};
    // Texture coordinates are needed only when another particle moves into the gap, and only in a
    // tile system. Otherwise the record stays empty and dropParticle() skips them.
    const bool locked = i != activeParticlesCount - 1 && isTileSystem() &&
                        RkPTankAtomicLock(tank, &uvs, rkPTANKDFLAGVTX2TEXCOORDS, rkPTANKLOCKWRITE);
    dropParticle(i, uvs);
    if (locked) {
        RkPTankAtomicUnlock(tank);
    }
    // The tank draws by its own count, so it has to be told after each removal.
    RkPTankAtomicSetActiveParticlesCount(tank, activeParticlesCount);
    return true;
}

void Particles::dropParticle(int i, const RkPTankLockStruct& uvs)
{
    // The last particle fills the gap, so removal takes constant time but changes the order. With
    // 5 active, removing 1 copies slot 4 to slot 1 and leaves 4. A forward loop must look at index
    // i again, since it now holds another particle.
    const int last = activeParticlesCount - 1;
    if (i != last) {
        (*positions)[i] = (*positions)[last];
        if (colors != nullptr) {
            (*colors)[i] = (*colors)[last];
        }
        for (std::vector<float>* a : {lifeTimes, deathTimes}) {
            if (a != nullptr) {
                (*a)[i] = (*a)[last];
            }
        }
        for (std::vector<V3D>* a : {pulseDirections, initialPositions}) {
            if (a != nullptr) {
                (*a)[i] = (*a)[last];
            }
        }
        if (initialColors != nullptr) {
            (*initialColors)[i] = (*initialColors)[last];
        }
        // Each tile particle carries its part of the picture with it; without this copy the moved
        // particle would show the removed one's tile.
        if (uvs.data != nullptr) {
            std::memcpy(uvs.data + static_cast<size_t>(i) * uvs.stride,
                        uvs.data + static_cast<size_t>(last) * uvs.stride, static_cast<size_t>(uvs.stride));
        }
    }
    // The profile is given the same index so that its arrays stay in step with the ones above. The
    // count is lowered last, and the caller passes it on to the tank.
    physicProfile->removeParticle(i);
    activeParticlesCount = last;
}

bool ParticleRemovals::remove(int i)
{
    // Without the fast paths each removal locks, unlocks and reports its count by itself, and
    // finish() has nothing left to do.
    if (!particleFastPaths()) {
        return p->removeParticle(i);
    }
    if (i < 0 || i >= p->activeParticlesCount || p->physicProfile == nullptr) {
        return false;
    }
    // The lock is taken at the first removal that needs it and held for the rest of the batch.
    // uvsTried stops a failed lock from being tried again for each particle.
    if (i != p->activeParticlesCount - 1 && !uvsTried && p->isTileSystem()) {
        uvsTried = true;
        if (!RkPTankAtomicLock(tank, &uvs, rkPTANKDFLAGVTX2TEXCOORDS, rkPTANKLOCKWRITE)) {
            // A failed lock may have left something in the record. Clearing it makes
            // dropParticle() skip the coordinates and finish() skip the unlock.
            uvs = RkPTankLockStruct{};
        }
    }
    p->dropParticle(i, uvs);
    removed = true;
    return true;
}

void ParticleRemovals::finish()
{
    // Must run after the last removal of a batch: until then the lock may be open and the tank
    // still has the old count.
    if (uvs.data != nullptr) {
        RkPTankAtomicUnlock(tank);
    }
    // Resetting the fields makes a second call harmless and lets the same object serve another
    // batch.
    uvs = RkPTankLockStruct{};
    uvsTried = false;
    if (removed) {
        RkPTankAtomicSetActiveParticlesCount(tank, p->activeParticlesCount);
        removed = false;
    }
}

void Particles::prefetchParticle(int i) const
{
    // Only a hint to the cache, with 1 announcing a write. It touches the same arrays that
    // dropParticle() or the physics will use and changes no data.
    __builtin_prefetch(&(*positions)[i], 1);
    if (colors != nullptr) {
        __builtin_prefetch(&(*colors)[i], 1);
    }
    for (const std::vector<float>* a : {lifeTimes, deathTimes}) {
        if (a != nullptr) {
            __builtin_prefetch(a->data() + i, 1);
        }
    }
    for (const std::vector<V3D>* a : {pulseDirections, initialPositions}) {
        if (a != nullptr) {
            __builtin_prefetch(a->data() + i, 1);
        }
    }
    if (initialColors != nullptr) {
        __builtin_prefetch(initialColors->data() + i, 1);
    }
    if (physicProfile != nullptr) {
        for (const std::vector<V3D>* a : {&physicProfile->speeds, &physicProfile->forces, &physicProfile->translations}) {
            __builtin_prefetch(a->data() + i, 1);
        }
    }
}

int Particles::addParticles(int n)
{
    if (physicProfile == nullptr) {
        return 0;
    }
    // Asks for more than the free room are cut down: with a capacity of 10 and 8 active, 5 becomes
    // 2. A negative count becomes 0. The return value tells the caller how many were really added.
    n = std::clamp(n, 0, maxParticlesCount - activeParticlesCount);
    // The time is read once, so all particles of one call share the same death time.
    const float now = frame_getLastFrameTime();
    for (int i = activeParticlesCount; i < activeParticlesCount + n; ++i) {
        (*positions)[i] = RkV3d{0.0f, 0.0f, 0.0f};
        // Slots are reused after removals, so each array that exists is reset; otherwise a new
        // particle would inherit old data.
        if (colors != nullptr) {
            (*colors)[i] = kWhite;
        }
        if (lifeTimes != nullptr) {
            (*lifeTimes)[i] = lifeTime;
            (*deathTimes)[i] = now + lifeTime;
        }
        if (pulseDirections != nullptr) {
            (*pulseDirections)[i] = V3D{};
        }
        if (initialPositions != nullptr) {
            (*initialPositions)[i] = V3D{};
        }
        if (initialColors != nullptr) {
            (*initialColors)[i] = kWhite;
        }
    }
    activeParticlesCount += n;
    RkPTankAtomicSetActiveParticlesCount(tank, activeParticlesCount);
    physicProfile->addParticles(n);
    return n;
}

void Particles::initParticle(int i, float life)
{
    // The limit is the capacity, not the active count, so a slot can be prepared before it is
    // active. Without lifetime data the call does nothing.
    if (lifeTimes == nullptr || i < 0 || i >= maxParticlesCount) {
        return;
    }
    (*lifeTimes)[i] = life;
    (*deathTimes)[i] = frame_getLastFrameTime() + life;
}

PyObject* Particles::clone()
{
    // Creates the bare object without running particles_build(), so no image is read again; the
    // fields are copied from the source by hand.
    PyObject* object = particles_new(Py_TYPE(this), nullptr, nullptr);
    if (object == nullptr) {
        return nullptr;
    }
    Particles* c = reinterpret_cast<Particles*>(object);
    // Set before the texture is shared below, so that releasing a half-finished clone leaves the
    // texture to its source.
    c->isClone = 1;
    c->flattened = flattened;
    c->additiveBlend = additiveBlend;
    c->x = x;
    c->y = y;
    c->z = z;
    c->particlesSize = particlesSize;
    c->particleWidth = particleWidth;
    c->particleHeight = particleHeight;
    c->overallWidth = overallWidth;
    c->overallHeight = overallHeight;
    c->imageWidth = imageWidth;
    c->imageHeight = imageHeight;
    c->pixelTextureWidth = pixelTextureWidth;
    c->pixelTextureHeight = pixelTextureHeight;
    c->rotation2D = rotation2D;
    // Has to be copied before the views are made, as particles_position_views() creates the grid
    // storage only when this flag is set.
    c->gridActivated = gridActivated;
    c->gridStep = gridStep;
    c->activeParticlesCount = activeParticlesCount;
    c->maxParticlesCount = maxParticlesCount;
    c->xTile = xTile;
    c->yTile = yTile;
    c->zTest = zTest;
    c->properties = properties;
    c->texture = texture;
    if (partixelImageText != nullptr) {
        setText(c->partixelImageText, partixelImageText);
    }
    if (pixelTexturePathText != nullptr) {
        setText(c->pixelTexturePathText, pixelTexturePathText);
    }
    // The clone refers to the same list object, not a copy, so a strategy added through one system
    // also acts on the other.
    Py_XINCREF(strategies);
    c->strategies = strategies;
    Py_XINCREF(partixture);
    c->partixture = partixture;
    Py_XINCREF(partixelImage);
    c->partixelImage = partixelImage;
    Py_XINCREF(pixelTexturePath);
    c->pixelTexturePath = pixelTexturePath;
    const unsigned flags = isTileSystem() ? kTankFlagsTiles : (pixelTexturePath != nullptr ? kTankFlagsPlain : kTankFlagsBare);
    try {
        // Reads the sizes, counts, rotation and properties copied above, so those assignments must
        // come first. The arrays it creates match the source's in length.
        if (particles_init_ptank(c, flags) < 0) {
            Py_DECREF(object);
            return nullptr;
        }
        particles_init_empty(c);
    } catch (const std::bad_alloc&) {
        Py_DECREF(object);
        return PyErr_NoMemory();
    }
    // Particle data, slot by slot over the capacity.
    for (int i = 0; i < maxParticlesCount; ++i) {
        (*c->graphicPositions)[i] = (*graphicPositions)[i];
        // Both views are copied: with the grid on, the tank holds the drawn positions and the grid
        // storage the exact ones.
        if (gridPositions != nullptr && c->gridPositions != nullptr) {
            (*c->gridPositions)[i] = (*gridPositions)[i];
        }
        if (colors != nullptr && c->colors != nullptr) {
            (*c->colors)[i] = (*colors)[i];
        }
    }
    // Copies the contents of the vectors, not the pointers, so each system owns its data. An array
    // missing on either side is skipped.
    auto copy = [](auto* from, auto* to) {
        if (from != nullptr && to != nullptr) {
            *to = *from;
        }
    };
    copy(pulseDirections, c->pulseDirections);
    copy(lifeTimes, c->lifeTimes);
    copy(deathTimes, c->deathTimes);
    copy(initialPositions, c->initialPositions);
    copy(initialColors, c->initialColors);
    // A tile clone draws the same bands of the texture as its source.
    RkPTankLockStruct from{};
    RkPTankLockStruct to{};
    // The source is locked for reading and the clone for writing, one inside the other, and each
    // is unlocked only if its own lock succeeded.
    if (isTileSystem() && RkPTankAtomicLock(tank, &from, rkPTANKDFLAGVTX2TEXCOORDS, rkPTANKLOCKREAD)) {
        if (RkPTankAtomicLock(c->tank, &to, rkPTANKDFLAGVTX2TEXCOORDS, rkPTANKLOCKWRITE)) {
            // The source's stride serves both sides, which works because both tanks were made with
            // the tile flags and the same capacity.
            std::memcpy(to.data, from.data, static_cast<size_t>(std::max(1, maxParticlesCount)) * from.stride);
            RkPTankAtomicUnlock(c->tank);
        }
        RkPTankAtomicUnlock(tank);
    }
    if (texture != nullptr) {
        particles_init_pixel_texture(c, texture, false);
    }
    return object;
}

PyObject* Particles::update()
{
    // When no list exists, iterating None raises TypeError, so updating a system that was never
    // built reports an error.
    PyObject* iterator = PyObject_GetIter(strategies != nullptr ? strategies : Py_None);
    if (iterator == nullptr) {
        return nullptr;
    }
    RkPTankLockStruct record{};
    // A strategy may build the system again (or fail to): the lock taken
    // here is on this tank, whatever the system holds afterwards.
    RkAtomic* locked = tank;
    RkPTankAtomicLock(locked, &record, rkPTANKDFLAGPOSITION, rkPTANKLOCKREAD);
    if (record.data == nullptr) {
        TN_LOG_FATAL("Couldn't lock ptank position");
    }
    PyObject* self = reinterpret_cast<PyObject*>(this);
    while (PyObject* strategy = PyIter_Next(iterator)) {
        // Strategies run in list order and each sees what the earlier ones changed. Their return
        // value is dropped; only an exception matters.
        PyObject* result = PyObject_CallMethod(strategy, "visitParticles", "(O)", self);
        Py_XDECREF(result);
        Py_DECREF(strategy);
        // The first failing strategy ends the update before any position is integrated. The
        // iterator and the lock are released, and the exception goes to the caller.
        if (PyErr_Occurred()) {
            Py_DECREF(iterator);
            RkPTankAtomicUnlock(locked);
            return nullptr;
        }
    }
    RkPTankAtomicUnlock(locked);
    Py_DECREF(iterator);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    // A system left unbuilt by a strategy has nothing to move.
    if (tank == nullptr || physicProfile == nullptr || positions == nullptr) {
        Py_RETURN_NONE;
    }
    // Taken on the current tank, which may be a new one if a strategy built the system again; the
    // earlier lock belonged to the old tank and is already closed.
    RkPTankAtomicLock(tank, &record, rkPTANKDFLAGPOSITION, rkPTANKLOCKWRITE);
    // Moves whichever view is active: the tank's positions directly, or the exact ones in the grid
    // storage.
    physicProfile->integratePositions(*positions);
    RkPTankAtomicUnlock(tank);
    // Only the drawn copy is snapped, and only in x and y. The exact positions keep their
    // fractions, so movement smaller than a grid step adds up over several frames instead of being
    // lost.
    if (gridActivated && gridStep != 0.0f && gridPositions != nullptr) {
        for (int i = 0; i < maxParticlesCount; ++i) {
            const RkV3d& p = (*gridPositions)[i];
            (*graphicPositions)[i] = RkV3d{snapToGrid(p.x, gridStep), snapToGrid(p.y, gridStep), p.z};
        }
    }
    Py_RETURN_NONE;
}

void Particles::render()
{
    RenderKit& service = RenderKit::getInstance();
    // The local name hides the member of the same name: here it is the Python object that stands
    // in for the texture, not the RkTexture.
    PyObject* texture = partixture;
    // Partixtures may nest to any depth; a system already being drawn
    // further up the chain (a loop) is skipped.
    static std::vector<const Particles*> chain;
    if (positions == nullptr || std::find(chain.begin(), chain.end(), this) != chain.end()) {
        return;
    }
    // When the partixture is itself a particle system, that whole system is drawn once at the
    // place of each particle, and this system's own tank is not drawn.
    if (texture != nullptr && Particles_Check(texture)) {
        RkCamera* camera = service.camera;
        RkFrame* frame = camera != nullptr ? RkCameraGetFrame(camera) : nullptr;
        if (frame != nullptr) {
            // A chain deeper than the interpreter's recursion limit raises
            // RecursionError rather than running out of stack.
            if (Py_EnterRecursiveCall(" while drawing a partixture chain") != 0) {
                return;
            }
            try {
                // The chain grows before the loop, so a partixture that leads back to this system
                // finds it there and returns at once.
                chain.push_back(this);
            } catch (const std::bad_alloc&) {
                Py_LeaveRecursiveCall();
                PyErr_NoMemory();
                return;
            }
            // Holds the partixture for the whole loop, even if the field is given another object
            // while the nested systems draw.
            Py_INCREF(texture);
            // A nested render() returns nothing, so the pending exception is the only sign of
            // failure and stops the remaining draws.
            for (int i = 0; i < activeParticlesCount && !PyErr_Occurred(); ++i) {
                const RkV3d p = (*positions)[i];
                // The camera's update is ended before its frame moves and begun again afterwards,
                // so the next draw uses the new position.
                RkCameraEndUpdate(camera);
                RkMatrix* m = RkFrameGetMatrix(frame);
                // The camera moves the opposite way, which shifts the nested system on screen
                // without changing its data. A particle at (100, 72, 0) puts the camera at (380,
                // 200, 240).
                m->pos = RkV3d{480.0f - p.x, 272.0f - p.y, 240.0f - p.z};
                RkMatrixUpdate(m);
                RkFrameUpdateObjects(frame);
                RkCameraBeginUpdate(camera);
                reinterpret_cast<Particles*>(texture)->render();
            }
            chain.pop_back();
            Py_LeaveRecursiveCall();
            // Puts the camera back to its default geometry; otherwise whatever is drawn next would
            // be seen from the last particle's offset.
            RkCameraEndUpdate(camera);
            service.initDefaultCameraGeometry(camera);
            RkCameraBeginUpdate(camera);
            Py_DECREF(texture);
        }
    } else if (tank != nullptr) {
        RkPTankAtomicSetVertexAlpha(tank, TRUE);
        RkRenderStateSet(rkRENDERSTATEZWRITEENABLE, reinterpret_cast<void*>(static_cast<intptr_t>(TRUE)));
        RkRenderStateSet(rkRENDERSTATEZTESTENABLE, reinterpret_cast<void*>(static_cast<intptr_t>(zTest ? TRUE : FALSE)));
        // Additive blending adds the particle's colour, scaled by its alpha, to what is already on
        // screen, so overlapping particles grow brighter.
        if (additiveBlend) {
            RkRenderStateSet(rkRENDERSTATESRCBLEND, reinterpret_cast<void*>(static_cast<intptr_t>(rkBLENDSRCALPHA)));
            RkRenderStateSet(rkRENDERSTATEDESTBLEND, reinterpret_cast<void*>(static_cast<intptr_t>(rkBLENDONE)));
        }
        RkAtomicRender(tank);
        // Render states outlast this call, so ordinary alpha blending is restored here and the
        // depth test below, for the benefit of later draws.
        if (additiveBlend) {
            RkRenderStateSet(rkRENDERSTATESRCBLEND, reinterpret_cast<void*>(static_cast<intptr_t>(rkBLENDSRCALPHA)));
            RkRenderStateSet(rkRENDERSTATEDESTBLEND, reinterpret_cast<void*>(static_cast<intptr_t>(rkBLENDINVSRCALPHA)));
        }
        if (!zTest) {
            RkRenderStateSet(rkRENDERSTATEZTESTENABLE, reinterpret_cast<void*>(static_cast<intptr_t>(TRUE)));
        }
    }
    // Reached from both branches, even when there was no camera to draw with. The early returns
    // for an unbuilt system, a loop, the recursion limit or lack of memory do not register the
    // system.
    service.addTemporaryRef(reinterpret_cast<PyObject*>(this));
}

}  // namespace vantor
