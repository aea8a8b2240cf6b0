// Script type vantor.Image: a PNG picture drawn as a textured rectangle, and
// the image and texture loaders other drawables share.
#include <Python.h>
#include <structmember.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "lib/cache/CacheFileSystem.h"
#include "lib/graphics/Color.h"
#include "lib/graphics/GraphicsModule.h"
#include "lib/graphics/Image.h"
#include "lib/graphics/RenderKit.h"
#include "lib/graphics/floatattribute_internal.h"
#include "lib/python/Binding.h"
#include "psp/PspTarnelLog.h"
#include "toolkit2d/tk2dobject.h"

namespace vantor {

// Gives scripts an image object that loads a PNG picture and draws it as a textured rectangle, and
// holds the raster and texture helpers behind it. Creation takes the texture of a live image of
// the same cached file or reads the picture; a 512x272 picture is cut into two textures instead.
// Setters store into the record and at most mark it dirty or update a brush; the next render
// brings the placement up to date and draws. Upright, unscaled whole images draw from strips kept
// per look, others through shapes of their own. The texture table, the live list and the looks are
// common to the images, so image_releaseShared has to run before the toolkit closes.
int imageInstancesCount = 0;

namespace {

// The shared textures by file name. No reference of their own: an entry
// lives while images hold its texture.
struct SharedTexture {
    RkTexture* texture;
    // Counts images, not texture references: image_shareTexture and initShared raise it,
    // image_unshareTexture lowers it and drops the entry at zero.
    int images;
    // The cached file the texture is known to be made from (its serial
    // number; 0: none) and the depth of that file's picture.
    std::uint64_t source;
    int depth;
};

// The table is a function-local static, so it is built at the first call, whichever file's
// initialisers happen to run first.
std::unordered_map<std::string, SharedTexture>& sharedTextures()
{
    static std::unordered_map<std::string, SharedTexture> textures;
    return textures;
}

// Goes from cheap properties to the pixels, and the order matters: null rasters are ruled out
// before their fields are read, and stride and height are known to be equal before memcmp uses x's
// for both. For 256 rows with a stride of 1024 that compares 262144 bytes. A raster with rows or a
// clear still pending counts as different.
bool sameTexture(RkTexture* a, RkTexture* b)
{
    const RkRaster* x = RkTextureGetRaster(a);
    const RkRaster* y = RkTextureGetRaster(b);
    return RkTextureGetFilterAddressing(a) == RkTextureGetFilterAddressing(b) &&
           std::strcmp(RkTextureGetName(a), RkTextureGetName(b)) == 0 && x != nullptr && y != nullptr &&
           x->width == y->width && x->height == y->height && x->depth == y->depth && x->type == y->type &&
           x->format == y->format && x->stride == y->stride && x->hasAlpha == y->hasAlpha &&
           x->pendingRows == nullptr && y->pendingRows == nullptr && !x->clearPending && !y->clearPending &&
           std::memcmp(x->pixels, y->pixels, size_t(x->stride) * size_t(x->height)) == 0;
}

}  // namespace

// Takes over the caller's reference to `texture` and gives one back, so the caller must go on with
// the result and not with the pointer it passed in.
RkTexture* image_shareTexture(const char* url, RkTexture* texture, std::uint64_t source, int depth)
{
    // try_emplace leaves an existing entry as it is. A new one starts with zero images, because
    // the caller is counted further down in either case.
    auto [entry, made] = sharedTextures().try_emplace(url, SharedTexture{texture, 0, 0, 0});
    if (!made && entry->second.texture != texture) {
        if (!sameTexture(entry->second.texture, texture)) {
            // The name is in use for other content, so this texture stays private to its image and
            // is not counted. image_unshareTexture later sees that the pointers differ and leaves
            // the entry alone.
            return texture;
        }
        // The duplicate may go only now that its pixels have been compared. The reference added
        // next is the one the caller will release.
        RkTextureDestroy(texture);
        texture = RkTextureAddRef(entry->second.texture);
    }
    entry->second.images += 1;
    // A source of 0 must not wipe out a serial number recorded by an earlier image; a known one
    // replaces it, which is right because the pixels were just found equal.
    if (source != 0) {
        entry->second.source = source;
        entry->second.depth = depth;
    }
    return texture;
}

// Gives up the image's place in the count, not its texture reference. Call it while that reference
// is still held, so that the table never offers a texture that has already been destroyed.
void image_unshareTexture(const char* url, RkTexture* texture)
{
    auto& textures = sharedTextures();
    auto entry = url != nullptr ? textures.find(url) : textures.end();
    // The pointer is compared before the count is lowered: an image with a private texture of the
    // same name would otherwise take away another image's share.
    if (entry != textures.end() && entry->second.texture == texture && --entry->second.images == 0) {
        textures.erase(entry);
    }
}

namespace {

// A full-screen picture: cut at row 256 into two power-of-two textures.
constexpr int kSplitWidth = 512;
// 272 is 256 + 16, so the pieces are 512x256 and 512x16, and all their sides are powers of two.
constexpr int kSplitHeight = 272;
constexpr int kSplitRow = 256;

// Brush texture coordinates per (flipX, flipY), corners bottom-left,
// bottom-right, top-right, top-left.
const RkV2d kTexCoords[4][4] = {
    {{0, 1}, {1, 1}, {1, 0}, {0, 0}},
    {{1, 1}, {0, 1}, {0, 0}, {1, 0}},
    {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
    {{1, 0}, {0, 0}, {0, 1}, {1, 1}},
};

Image* asImage(PyObject* object)
{
    return reinterpret_cast<Image*>(object);
}

// The result is a row of kTexCoords: flipX adds 1 and flipY adds 2, so both flips give row 3. The
// range 0 to 3 is what setTexCoords relies on when it indexes the table.
int cornersOf(bool flipX, bool flipY)
{
    return (flipX ? 1 : 0) + (flipY ? 2 : 0);
}

void setTexCoords(Tk2dBrush* brush, int corners)
{
    const RkV2d* uv = kTexCoords[corners];
    Tk2dBrushSetUV(brush, &uv[0], &uv[1], &uv[2], &uv[3]);
}

// Off: every render draws the shape the plain way (the check of the kept
// strips and of the looks).
bool keepStrips = true;

// A power of two has a single bit set, which n - 1 turns off: 256 & 255 is 0, while 272 & 271 is
// 256. Zero would pass the bit test, hence the check on the sign first.
bool isPowerOfTwo(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

// What making a texture of a picture of that size says when a side is not a
// power of two; an image that shares its texture says it too. True then.
bool saysNotPowerOfTwo(int width, int height, const char* name)
{
    if (isPowerOfTwo(width) && isPowerOfTwo(height)) {
        return false;
    }
    TN_LOG_AS_("image_textureFromImage", 0, "TARNEL ERROR: ",
               "Raster from image '%s' is not a power of two, and will be resized!! (unsafe RK code)", name);
    return true;
}

void rebuildRect(Tk2dPath* path, float x, float y, float w, float h)
{
    Tk2dPathLock(path);
    // The path still holds the previous rectangle; without emptying it the new one would be added
    // to the old.
    Tk2dPathEmpty(path);
    Tk2dPathRect(path, x, y, w, h);
    Tk2dPathUnlock(path);
}

// A shape's brush and the shape, which owns its path.
void destroyShape(Tk2dPath*& path, Tk2dBrush*& brush, Tk2dObject*& shape)
{
    if (brush != nullptr) {
        Tk2dBrushDestroy(brush);
    }
    if (shape != nullptr) {
        Tk2dShapeDestroy(shape);
    }
    // The pointers are the caller's own, passed by reference. Clearing them makes a second release
    // find nothing, and the path needs no destroy call because it went with its shape.
    path = nullptr;
    brush = nullptr;
    shape = nullptr;
}

// A rectangle path, a brush with the texture (none: left white and bare)
// and a shape with one filled node; the shape owns the path. False, and
// none made, when the toolkit cannot make them (closed).
bool buildShape(RkTexture* texture, float x, float y, float w, float h, int corners, Tk2dPath*& path,
                Tk2dBrush*& brush, Tk2dObject*& shape)
{
    path = Tk2dPathCreate();
    brush = Tk2dBrushCreate();
    shape = Tk2dShapeCreate();
    if (path == nullptr || brush == nullptr || shape == nullptr) {
        // No node has been added yet, so the shape does not own the path. It has to be destroyed
        // by itself before destroyShape forgets the pointer.
        if (path != nullptr) {
            Tk2dPathDestroy(path);
        }
        destroyShape(path, brush, shape);
        return false;
    }
    Tk2dPathLock(path);
    Tk2dPathRect(path, x, y, w, h);
    Tk2dPathUnlock(path);
    Tk2dBrushSetTexture(brush, texture);
    setTexCoords(brush, corners);
    Tk2dShapeAddNode(shape, 1, path, brush);
    return true;
}

}  // namespace

// The toolkit objects of the plain draw: the whole image's shape and the
// strip it kept, or a split image's two halves with their textures.
struct ImageKit {
    Tk2dPath* path = nullptr;
    Tk2dBrush* brush = nullptr;
    Tk2dObject* shape = nullptr;
    RkTexture* topTexture = nullptr;
    Tk2dPath* topPath = nullptr;
    Tk2dBrush* topBrush = nullptr;
    Tk2dObject* topShape = nullptr;
    RkTexture* bottomTexture = nullptr;
    Tk2dPath* bottomPath = nullptr;
    Tk2dBrush* bottomBrush = nullptr;
    Tk2dObject* bottomShape = nullptr;
    // What the whole image's shape drew last, drawn again while the brush
    // and the layer depth stay as they were.
    Tk2dShapeStrip strip{};
};

namespace {

// Copes with a half-made kit, since each pointer may be null. The textures released here are a
// split image's two halves; a whole image's texture belongs to the Image and goes in
// releaseKitObjects.
void releaseKit(ImageKit* kit)
{
    Tk2dShapeStripReset(&kit->strip);
    destroyShape(kit->path, kit->brush, kit->shape);
    destroyShape(kit->topPath, kit->topBrush, kit->topShape);
    destroyShape(kit->bottomPath, kit->bottomBrush, kit->bottomShape);
    for (RkTexture** texture : {&kit->topTexture, &kit->bottomTexture}) {
        if (*texture != nullptr) {
            RkTextureDestroy(*texture);
            *texture = nullptr;
        }
    }
    delete kit;
}

// The brush's colour: the one set, else the white it starts with.
RkRGBA brushColour(const Image* self)
{
    // The colour bytes of a new object are zero, which would mean a brush with zero alpha. The
    // flag keeps them from being used until image_setColor has stored real ones.
    if (!self->colored) {
        return RkRGBA{255, 255, 255, 255};
    }
    return RkRGBA{self->color[0], self->color[1], self->color[2], self->color[3]};
}

// Puts red in the lowest byte and alpha in the highest: {255, 0, 0, 128} becomes 0x800000FF. The
// value serves only as a key when looks are compared.
std::uint32_t packed(RkRGBA c)
{
    return std::uint32_t(c.red) | std::uint32_t(c.green) << 8 | std::uint32_t(c.blue) << 16 |
           std::uint32_t(c.alpha) << 24;
}

// Gives the float's bit pattern, so that looks are compared exactly as integers. Unlike ==, this
// finds a NaN equal to itself, and it keeps 0.0 and -0.0 apart.
std::uint32_t realBits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// ---- looks ----

// The strip a whole image's shape keeps depends on the size of its file's
// picture, its texture corners, its colour and the layer depth alone: the
// images of one look draw from one strip, made on a shape of the same path
// and brush that is never drawn. The few looks drawn last are kept.
struct Look {
    // Held without a reference. It is compared with the texture of the image being drawn, and the
    // strip is used only when both are the same pointer.
    RkTexture* texture = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t colour = 0;
    std::uint32_t layer = 0;
    // Images have corners 0 to 3, so an unused slot with -1 matches none of them.
    int corners = -1;
    Tk2dShapeStrip strip{};
};

struct Looks {
    static constexpr int kKept = 8;
    Look kept[kKept];
    // The slot the next new look overwrites. It runs from 0 to 7 and round again, so a ninth look
    // takes the place of the first, even if that one was drawn a moment ago.
    int next = 0;
    // The shape the strips are made on.
    Tk2dPath* path = nullptr;
    Tk2dBrush* brush = nullptr;
    Tk2dObject* shape = nullptr;
};

Looks& looks()
{
    static Looks all;
    return all;
}

// The strip of the whole image's look at the layer depth `layer`, or null
// when the toolkit keeps none for it.
const Tk2dShapeStrip* lookStrip(const Image* self, float layer)
{
    Looks& all = looks();
    const std::uint32_t width = realBits(self->originalWidth), height = realBits(self->originalHeight);
    const RkRGBA rgba = brushColour(self);
    const std::uint32_t colour = packed(rgba), depth = realBits(layer);
    for (const Look& look : all.kept) {
        if (look.texture == self->texture && look.width == width && look.height == height &&
            look.corners == self->corners && look.colour == colour && look.layer == depth) {
            // A slot with an empty strip is a remembered refusal: null comes back at once, and the
            // toolkit is not asked again while the slot lasts.
            return look.strip.count > 0 ? &look.strip : nullptr;
        }
    }
    // The helper shape is built at the first look, and again if image_releaseShared took it away.
    // Its unit rectangle is a placeholder, replaced below for every new look.
    if (all.shape == nullptr && !buildShape(nullptr, 0.0f, 0.0f, 1.0f, 1.0f, 0, all.path, all.brush, all.shape)) {
        return nullptr;
    }
    // The rectangle is centred on the origin, as in wholeKit, so that a translation alone places
    // the image. A 64x32 picture gives the corner (-32, -16) and the size 64 by 32.
    rebuildRect(all.path, -self->originalWidth / 2.0f, -self->originalHeight / 2.0f, self->originalWidth,
                self->originalHeight);
    // The brush still carries the corners and colour of the look made before, so both are set each
    // time, before the strip is made.
    setTexCoords(all.brush, self->corners);
    Tk2dBrushSetRGBA(all.brush, &rgba, &rgba, &rgba, &rgba);
    Look& look = all.kept[all.next];
    all.next = (all.next + 1) % Looks::kKept;
    // The key is stored before the strip is attempted. That way a look without a strip is
    // remembered too, with a count of 0.
    look = Look{self->texture, width, height, colour, depth, self->corners, {}};
    // The strip is made at the layer depth the device has now. `layer` is only the key, so the
    // caller must have set the device to that same depth.
    Tk2dShapeStripMake(all.shape, &look.strip);
    // Drawn with the image's texture (the strip's vertices do not depend on it).
    look.strip.texture = self->texture;
    return look.strip.count > 0 ? &look.strip : nullptr;
}

// Draws a whole upright, unscaled image from the strip of its look, as its
// shape would draw; false, nothing drawn, where that strip is not kept.
bool renderLook(const Image* self, float layer)
{
    const Tk2dShapeStrip* strip = lookStrip(self, layer);
    if (strip == nullptr) {
        return false;
    }
    // The MTM recomputePath gives the shape.
    RkMatrix mtm;
    // Position is all there is to apply: image_render comes here only with angle 0 and both scales
    // 1.
    if (self->x != 0.0f || self->y != 0.0f) {
        Tk2dMatrixSetTranslation(&mtm, self->x, self->y);
    } else {
        Tk2dMatrixSetIdentity(&mtm);
    }
    // A refusal is passed on as false, and image_render then falls back to the image's own shape.
    return Tk2dShapeStripRenderAt(strip, &mtm);
}

// ---- the plain draw's objects ----

void recomputePath(Image* self)
{
    ImageKit* kit = self->kit;
    // Nothing to place once the kit took the shapes away.
    if (kit == nullptr || (self->fullscreenSplit && (kit->topShape == nullptr || kit->bottomShape == nullptr))) {
        // The dirty flag stays set on this way out, as nothing was placed.
        return;
    }
    if (self->fullscreenSplit) {
        Tk2dObjectMTMSetIdentity(kit->topShape);
        Tk2dObjectMTMSetIdentity(kit->bottomShape);
        float w = self->scaleX * self->originalWidth;
        // A split image has its position and scale worked into the paths, and 136 is half of 272.
        // With y at 0 and scaleY at 1 the bottom is -136: the lower piece covers -136 to -120 and
        // the upper one -120 to 136, so the two meet without a gap.
        float bottom = self->y - 136.0f * self->scaleY;
        rebuildRect(kit->topPath, self->x - w / 2.0f, bottom + 16.0f * self->scaleY, w, 256.0f * self->scaleY);
        rebuildRect(kit->bottomPath, self->x - w / 2.0f, bottom, w, 16.0f * self->scaleY);
        if (self->angle != 0.0f) {
            Tk2dObjectMTMRotate(kit->topShape, self->angle);
            Tk2dObjectMTMRotate(kit->bottomShape, self->angle);
            TN_LOG_WARNING("Setting an angle on a background image is an unsupported feature");
        }
        Tk2dObjectMTMChanged(kit->topShape);
        Tk2dObjectMTMChanged(kit->bottomShape);
    } else if (kit->shape != nullptr) {
        Tk2dObject* shape = kit->shape;
        // The path of a whole image stays centred on the origin and the matrix does the placing.
        // This first step must replace the old matrix, even with no translation, or the scale and
        // rotation below would be applied on top of those from the last time.
        if (self->x != 0.0f || self->y != 0.0f) {
            Tk2dObjectMTMSetTranslation(shape, self->x, self->y);
        } else {
            Tk2dObjectMTMSetIdentity(shape);
        }
        if (self->scaleX != 1.0f || self->scaleY != 1.0f) {
            Tk2dObjectMTMScale(shape, self->scaleX, self->scaleY);
        }
        if (self->angle != 0.0f) {
            Tk2dObjectMTMRotate(shape, self->angle);
        }
        Tk2dObjectMTMChanged(shape);
    }
    self->dirty = 0;
}

// The whole image's shape, made for the plain draw when first needed from
// what the image holds: false when it cannot be made.
bool wholeKit(Image* self)
{
    // A kit without a whole shape is a split image's, for which the answer is false. A whole
    // image's kit is attached only once its shape exists.
    if (self->kit != nullptr) {
        return self->kit->shape != nullptr;
    }
    // There is no texture before a successful __init__ or after image_releaseShared, and then
    // nothing can be drawn.
    if (self->texture == nullptr) {
        return false;
    }
    ImageKit* kit = new (std::nothrow) ImageKit;
    if (kit == nullptr) {
        return false;
    }
    if (!buildShape(self->texture, -self->originalWidth / 2.0f, -self->originalHeight / 2.0f, self->originalWidth,
                    self->originalHeight, self->corners, kit->path, kit->brush, kit->shape)) {
        delete kit;
        return false;
    }
    // A new brush is white. A colour set while there was no kit exists only in the image and has
    // to be carried over here.
    if (self->colored) {
        const RkRGBA rgba = brushColour(self);
        Tk2dBrushSetRGBA(kit->brush, &rgba, &rgba, &rgba, &rgba);
    }
    // The kit must be attached first, because recomputePath reaches the shape through self->kit.
    self->kit = kit;
    recomputePath(self);
    return true;
}

// ---- construction and destruction ----

// Everything a (possibly half-made) image holds.
void releaseKitObjects(Image* self)
{
    if (self->texture != nullptr) {
        // The table has to forget the texture while this image's reference still keeps it alive,
        // and while imageUrl, the key of the entry, is still allocated.
        image_unshareTexture(self->imageUrl, self->texture);
        RkTextureDestroy(self->texture);
        self->texture = nullptr;
    }
    if (self->kit != nullptr) {
        releaseKit(self->kit);
        self->kit = nullptr;
    }
}

// The first live image: each lets go of what it holds when the kit stops.
Image* firstLive = nullptr;

// Allocation zeroes the record, so fields not set here are null or 0. The release code depends on
// that when __init__ fails or never runs. The object also joins the live list here, so that
// image_dealloc can always unlink it.
PyObject* image_new(PyTypeObject* type, PyObject*, PyObject*)
{
    imageInstancesCount += 1;
    PyObject* object = type->tp_alloc(type, 0);
    if (object == nullptr) {
        imageInstancesCount -= 1;
        return nullptr;
    }
    Image* self = asImage(object);
    self->isVisible = 1;
    // The render kit's current distance becomes the starting z. It is copied once, so a later
    // change there does not move this image.
    self->z = RenderKit::getInstance().distance;
    self->scaleX = 1.0f;
    self->scaleY = 1.0f;
    self->zTest = 1;
    self->nextLive = firstLive;
    if (firstLive != nullptr) {
        firstLive->previousLive = self;
    }
    firstLive = self;
    return object;
}

// Takes over `picture` and destroys it on each way out. After a failure the kit stays attached
// with whatever was made, and the image's own release frees it.
int initSplit(Image* self, RkImage* picture)
{
    if (self->flipX || self->flipY) {
        TN_LOG_WARNING("flipping is not supported for splitted images");
    }
    self->fullscreenSplit = 1;
    ImageKit* kit = self->kit = new (std::nothrow) ImageKit;
    if (kit == nullptr) {
        RkImageDestroy(picture);
        PyErr_NoMemory();
        return -1;
    }
    RkImage* top = nullptr;
    RkImage* bottom = nullptr;
    image_splitHorizontal(picture, kSplitRow, &top, &bottom);
    kit->topTexture = top != nullptr ? image_textureFromImage(top, self->imageUrl) : nullptr;
    kit->bottomTexture = bottom != nullptr ? image_textureFromImage(bottom, self->imageUrl) : nullptr;
    if (top != nullptr) {
        RkImageDestroy(top);
    }
    if (bottom != nullptr) {
        RkImageDestroy(bottom);
    }
    // The halves only view this picture's pixels, so it has to outlive both headers and the making
    // of both textures.
    RkImageDestroy(picture);
    if (kit->topTexture == nullptr || kit->bottomTexture == nullptr) {
        PyErr_Format(PyExc_IOError, "Couldn't load texture %s", self->imageUrl);
        return -1;
    }
    RkTextureSetName(kit->topTexture, self->imageUrl);
    RkTextureSetName(kit->bottomTexture, self->imageUrl);
    // These are the rectangles recomputePath works out for an image at the origin with scale 1.
    // Corners 0 means unflipped, since flips do not apply to split images.
    buildShape(kit->topTexture, -256.0f, -120.0f, 512.0f, 256.0f, 0, kit->topPath, kit->topBrush, kit->topShape);
    buildShape(kit->bottomTexture, -256.0f, -136.0f, 512.0f, 16.0f, 0, kit->bottomPath, kit->bottomBrush,
               kit->bottomShape);
    return 0;
}

// `source`: the cached file the picture was read from, or 0.
int initWhole(Image* self, RkImage* picture, std::uint64_t source)
{
    self->texture = image_textureFromImage(picture, self->imageUrl);
    // The picture is needed only until the texture is made. Destroying it before the check covers
    // success and failure alike.
    RkImageDestroy(picture);
    if (self->texture == nullptr) {
        PyErr_Format(PyExc_IOError, "Couldn't load texture %s", self->imageUrl);
        return -1;
    }
    // The name must be set before sharing: sameTexture compares names, so an unnamed texture would
    // not match the one already shared.
    RkTextureSetName(self->texture, self->imageUrl);
    self->texture = image_shareTexture(self->imageUrl, self->texture, source, self->depth);
    return 0;
}

// A live image's texture made from the very cached file the kit would read
// now (`source`): the new image takes it, without reading the picture.
bool initShared(Image* self, std::uint64_t source)
{
    auto& textures = sharedTextures();
    // A source of 0 skips the search. Entries whose file is not known carry 0 as well, and
    // comparing the two would wrongly count as a match.
    auto entry = source != 0 ? textures.find(self->imageUrl) : textures.end();
    if (entry == textures.end() || entry->second.source != source) {
        return false;
    }
    SharedTexture& shared = entry->second;
    const RkRaster* raster = RkTextureGetRaster(shared.texture);
    self->width = self->originalWidth = static_cast<float>(raster->width);
    self->height = self->originalHeight = static_cast<float>(raster->height);
    // This is the depth of the picture, not of the raster, which image_textureFromImage may have
    // raised to 32.
    self->depth = shared.depth;
    saysNotPowerOfTwo(raster->width, raster->height, self->imageUrl);
    // The reference and the count go up together, because releaseKitObjects gives back one of
    // each.
    self->texture = RkTextureAddRef(shared.texture);
    shared.images += 1;
    return true;
}

int image_init(PyObject* object, PyObject* args, PyObject* kwds)
{
    static const char* keywords[] = {"imageUrl", "fullscreenSplit", "flipX", "flipY", nullptr};
    Image* self = asImage(object);
    const char* url = nullptr;
    unsigned char split = 0;
    unsigned char flipX = 0;
    unsigned char flipY = 0;
    // The "b" format writes unsigned chars, hence the types of the three flags. `url` points into
    // the argument's own string and is therefore copied before it is kept.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s|bbb", const_cast<char**>(keywords), &url, &split, &flipX,
                                     &flipY)) {
        return -1;
    }
    // A second __init__ starts from a clean object.
    releaseKitObjects(self);
    // The old name may be freed only after releaseKitObjects, which looks up the shared texture by
    // it.
    PyMem_Free(self->imageUrl);
    self->fullscreenSplit = 0;
    self->flipX = flipX != 0;
    self->flipY = flipY != 0;
    self->corners = static_cast<char>(cornersOf(self->flipX, self->flipY));
    // A new brush is white.
    self->colored = 0;
    size_t length = std::strlen(url) + 1;
    self->imageUrl = static_cast<char*>(PyMem_Malloc(length));
    if (self->imageUrl == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    std::memcpy(self->imageUrl, url, length);

    std::uint64_t source = cachedFileSerial(self->imageUrl);
    if (!initShared(self, source)) {
        RkImage* picture = loadRkImage(self->imageUrl);
        if (picture == nullptr) {
            PyErr_Format(PyExc_IOError, "Can't load PNG image: %s", self->imageUrl);
            return -1;
        }
        // The path read that object all along only if it still does: the
        // first object of a path changes only when it leaves the cache.
        if (source != 0 && cachedFileSerial(self->imageUrl) != source) {
            // With 0 the texture can still be shared by comparing pixels, but this load will not
            // let later images skip reading the file.
            source = 0;
        }
        self->width = self->originalWidth = static_cast<float>(picture->width);
        self->height = self->originalHeight = static_cast<float>(picture->height);
        self->depth = picture->depth;
        // The size of the picture alone decides: exactly 512x272 is cut in two, and any other size
        // becomes one texture. Both functions take the picture over.
        int result = picture->width == kSplitWidth && picture->height == kSplitHeight
                         ? initSplit(self, picture)
                         : initWhole(self, picture, source);
        if (result < 0) {
            return -1;
        }
    }
    self->x = 0.0f;
    self->y = 0.0f;
    return 0;
}

void image_dealloc(PyObject* object)
{
    Image* self = asImage(object);
    (self->previousLive != nullptr ? self->previousLive->nextLive : firstLive) = self->nextLive;
    // The object leaves the list before its contents are released, and the list head moves when
    // there was no previous image. image_releaseShared would otherwise walk into freed memory.
    if (self->nextLive != nullptr) {
        self->nextLive->previousLive = self->previousLive;
    }
    releaseKitObjects(self);
    PyMem_Free(self->imageUrl);
    Py_TYPE(object)->tp_free(object);
    imageInstancesCount -= 1;
}

// ---- methods ----

PyObject* image_render(PyObject* object, PyObject*)
{
    Image* self = asImage(object);
    // A hidden image returns before any render state is touched, and without a temporary
    // reference.
    if (!self->isVisible) {
        Py_RETURN_NONE;
    }
    // Upright and unscaled, a whole image draws from the strip of its look
    // (as its shape would); others through their shape.
    const bool look = keepStrips && self->texture != nullptr && self->angle == 0.0f && self->scaleX == 1.0f &&
                      self->scaleY == 1.0f;
    // `own` is the kit for a draw through the image's own shapes, which wholeKit makes here at the
    // first need. It is null for a draw by look, so an image that is never turned or scaled
    // normally needs no kit at all.
    ImageKit* const own = look ? nullptr : self->fullscreenSplit ? self->kit : wholeKit(self) ? self->kit : nullptr;
    // However many setters ran since the last draw, the placement is worked out once, here.
    if (own != nullptr && self->dirty) {
        recomputePath(self);
    }
    RenderKit& kit = RenderKit::getInstance();
    RkRenderStateSet(rkRENDERSTATEZWRITEENABLE, reinterpret_cast<void*>(TRUE));
    RkRenderStateSet(rkRENDERSTATEZTESTENABLE, reinterpret_cast<void*>(self->zTest ? TRUE : FALSE));
    float layer = self->z;
    // A background image ignores z and goes just inside the far clip plane, so that it is not
    // clipped and lies behind nearer images. Without a camera there is no such plane, and z is
    // used.
    if (self->background && kit.camera != nullptr) {
        layer = RkCameraGetFarClipPlane(kit.camera) - 0.0001f;
    }
    // This has to come before the drawing: strips are made at the device's current layer depth,
    // and lookStrip files them under this same value.
    Tk2dDeviceSetLayerDepth(layer);
    if (look) {
        // A look the toolkit keeps no strip for draws the plain way.
        if (!renderLook(self, layer) && wholeKit(self)) {
            // Draws by look do not clear the dirty flag, so a kit made earlier may still have an
            // old placement when the fallback gets here.
            if (self->dirty) {
                recomputePath(self);
            }
            Tk2dShapeRenderKept(self->kit->shape, &self->kit->strip);
        }
    } else if (own != nullptr && self->fullscreenSplit) {
        if (own->topShape != nullptr && own->bottomShape != nullptr) {
            Tk2dShapeRender(own->topShape);
            Tk2dShapeRender(own->bottomShape);
        }
    } else if (own != nullptr && own->shape != nullptr) {
        if (keepStrips) {
            Tk2dShapeRenderKept(own->shape, &own->strip);
        } else {
            Tk2dShapeRender(own->shape);
        }
    }
    // The depth test is a state of the whole renderer, so it is turned on again; later draws would
    // otherwise go without it too.
    if (!self->zTest) {
        RkRenderStateSet(rkRENDERSTATEZTESTENABLE, reinterpret_cast<void*>(TRUE));
    }
    // A draw keeps its object until the frame is shown, even if the script drops it right after
    // the call. It is registered here even when no shape could be drawn.
    kit.addTemporaryRef(object);
    Py_RETURN_NONE;
}

}  // namespace

void image_setKeepStrips(bool on)
{
    // The next render reads the flag. Strips already kept are not dropped, and the setters go on
    // resetting them while it is off.
    keepStrips = on;
}

void image_setPlaceByAxis(bool on)
{
    Tk2dShapeSetPlaceByAxis(on ? TRUE : FALSE);
}

void image_releaseShared()
{
    // The images stay linked and usable by scripts. With texture and kit null, a later render sets
    // its states but draws nothing, and setters only change the record.
    for (Image* image = firstLive; image != nullptr; image = image->nextLive) {
        releaseKitObjects(image);
    }
    Looks& all = looks();
    destroyShape(all.path, all.brush, all.shape);
    for (Look& look : all.kept) {
        look = Look{};
    }
}

PyObject* image_renderExact(PyObject* image)
{
    // Calls the function directly, past any method lookup. An override in a subclass would be
    // skipped, which is why the caller must pass an object of the exact type.
    return image_render(image, nullptr);
}

namespace {

bool parseTwoFloats(PyObject* args, PyObject* kwds, float& x, float& y)
{
    static const char* keywords[] = {"x", "y", nullptr};
    // Two floats by position, the usual call, without the parser.
    if (kwds == nullptr && PyTuple_GET_SIZE(args) == 2 && PyFloat_CheckExact(PyTuple_GET_ITEM(args, 0)) &&
        PyFloat_CheckExact(PyTuple_GET_ITEM(args, 1))) {
        x = static_cast<float>(PyFloat_AS_DOUBLE(PyTuple_GET_ITEM(args, 0)));
        y = static_cast<float>(PyFloat_AS_DOUBLE(PyTuple_GET_ITEM(args, 1)));
        return true;
    }
    // Ints, float subclasses, keywords and wrong calls all end up here. On failure the parser has
    // set the Python error, so callers only need to return null.
    return PyArg_ParseTupleAndKeywords(args, kwds, "ff", const_cast<char**>(keywords), &x, &y) != 0;
}

PyObject* image_move(PyObject* object, PyObject* args, PyObject* kwds)
{
    float x = 0.0f;
    float y = 0.0f;
    if (!parseTwoFloats(args, kwds, x, y)) {
        return nullptr;
    }
    Image* self = asImage(object);
    self->x += x;
    self->y += y;
    self->dirty = 1;
    Py_RETURN_NONE;
}

PyObject* image_scale(PyObject* object, PyObject* args, PyObject* kwds)
{
    float x = 0.0f;
    float y = 0.0f;
    if (!parseTwoFloats(args, kwds, x, y)) {
        return nullptr;
    }
    Image* self = asImage(object);
    // Scales multiply: scale(2, 2) and then scale(0.5, 1) on a fresh image leave 1 by 2. The size
    // is multiplied along with them, so a 64 wide picture goes to 128 and back to 64. At exactly 1
    // by 1 the image can draw by look again.
    self->scaleX *= x;
    self->width *= x;
    self->scaleY *= y;
    self->height *= y;
    self->dirty = 1;
    Py_RETURN_NONE;
}

PyObject* placeAt(Image* self, float x, float y)
{
    self->x = x;
    self->y = y;
    self->dirty = 1;
    Py_RETURN_NONE;
}

PyObject* image_setPosition(PyObject* object, PyObject* args, PyObject* kwds)
{
    float x = 0.0f;
    float y = 0.0f;
    if (!parseTwoFloats(args, kwds, x, y)) {
        return nullptr;
    }
    return placeAt(asImage(object), x, y);
}

// setPosition called the vector way: two floats by position, the usual
// call, without an argument tuple; others as a keyword call.
PyObject* image_setPositionFast(PyObject* object, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
{
    // Only exact floats are taken here, because the macros below read the value without conversion
    // or error checks.
    if (kwnames == nullptr && nargs == 2 && PyFloat_CheckExact(args[0]) && PyFloat_CheckExact(args[1])) {
        return placeAt(asImage(object), static_cast<float>(PyFloat_AS_DOUBLE(args[0])),
                       static_cast<float>(PyFloat_AS_DOUBLE(args[1])));
    }
    return viaTuple<image_setPosition>(object, args, nargs, kwnames);
}

PyObject* image_setIdentity(PyObject* object, PyObject*)
{
    Image* self = asImage(object);
    // Size, scale, position and angle go back to their starting values; z, colour, flips and
    // visibility are left as they are.
    self->width = self->originalWidth;
    self->height = self->originalHeight;
    self->scaleX = 1.0f;
    self->scaleY = 1.0f;
    self->x = 0.0f;
    self->y = 0.0f;
    self->angle = 0.0f;
    self->dirty = 1;
    Py_RETURN_NONE;
}

PyObject* image_setHorizontalFlipping(PyObject* object, PyObject* args)
{
    int flip = 0;
    if (!PyArg_ParseTuple(args, "i", &flip)) {
        return nullptr;
    }
    Image* self = asImage(object);
    // Split images hold no texture of their own in the record, so they are passed over and stay
    // upright.
    if (self->texture != nullptr) {
        self->corners = static_cast<char>(cornersOf(flip != 0, false));
        if (self->kit != nullptr && self->kit->brush != nullptr) {
            setTexCoords(self->kit->brush, self->corners);
            // The kept strip was made with the old texture corners and would go on being drawn
            // with them.
            Tk2dShapeStripReset(&self->kit->strip);
        }
    }
    Py_RETURN_NONE;
}

PyObject* image_getColor(PyObject* object, PyObject*)
{
    const Image* self = asImage(object);
    return Py_BuildValue("(iiii)", self->color[0], self->color[1], self->color[2], self->color[3]);
}

// ---- attributes ----

// A float field; the closure is the field's offset. Attribute names follow
// the field for the texts.
struct FloatField {
    const char* name;
    size_t offset;
    // What a change must do besides storing the value.
    void (*after)(Image* self);
};

void markDirty(Image* self)
{
    // No toolkit call is made here. The new value reaches the shape at the next render that draws
    // through it.
    self->dirty = 1;
}

void scaleXChanged(Image* self)
{
    // Keeps the size that scripts read in step with the scale: scaleX 2 on an original width of 64
    // gives 128.
    self->width = self->scaleX * self->originalWidth;
    self->dirty = 1;
}

void scaleYChanged(Image* self)
{
    self->height = self->scaleY * self->originalHeight;
    self->dirty = 1;
}

const FloatField kX = {"x", offsetof(Image, x), markDirty};
const FloatField kY = {"y", offsetof(Image, y), markDirty};
const FloatField kAngle = {"angle", offsetof(Image, angle), markDirty};
// Nothing has to follow a change of z: render passes it as the layer depth each time, and the
// shape's matrix does not contain it.
const FloatField kZ = {"z", offsetof(Image, z), nullptr};
const FloatField kScaleX = {"scaleX", offsetof(Image, scaleX), scaleXChanged};
const FloatField kScaleY = {"scaleY", offsetof(Image, scaleY), scaleYChanged};

PyObject* image_getFloat(PyObject* object, void* closure)
{
    // The closure is a pointer to one of the FloatField records, so a single getter and setter
    // serve all six float attributes.
    return PyFloat_FromDouble(floatAt(object, static_cast<const FloatField*>(closure)->offset));
}

int image_setFloat(PyObject* object, PyObject* value, void* closure)
{
    const FloatField* field = static_cast<const FloatField*>(closure);
    if (storeFloat(object, field->offset, value, field->name, "Expected a float value to set %s.", field->name) < 0) {
        return -1;
    }
    // The hook runs only after the value was stored. When storeFloat fails, the image and its
    // dirty flag are unchanged.
    if (field->after != nullptr) {
        field->after(asImage(object));
    }
    return 0;
}

// Ints and bools: the name for the texts, how to store the value.
struct IntField {
    const char* name;
    void (*store)(Image* self, long value);
    long (*load)(const Image* self);
};

void storeVisible(Image* self, long value)
{
    self->isVisible = static_cast<int>(value);
}

long loadVisible(const Image* self)
{
    return self->isVisible;
}

// A whole image's brush follows the pair of flips; a split one stays upright.
void flipsChanged(Image* self)
{
    if (!self->fullscreenSplit && self->texture != nullptr) {
        self->corners = static_cast<char>(cornersOf(self->flipX, self->flipY));
        if (self->kit != nullptr && self->kit->brush != nullptr) {
            setTexCoords(self->kit->brush, self->corners);
            // Only the image's own strip needs this. Looks have the corners in their key, so the
            // next draw simply finds or makes another one.
            Tk2dShapeStripReset(&self->kit->strip);
        }
    }
}

void storeFlipX(Image* self, long value)
{
    // The comparison comes before the narrowing to char, so 256 is stored as 1 and not cut down to
    // 0.
    self->flipX = value != 0;
    flipsChanged(self);
}

long loadFlipX(const Image* self)
{
    return self->flipX;
}

void storeFlipY(Image* self, long value)
{
    self->flipY = value != 0;
    flipsChanged(self);
}

long loadFlipY(const Image* self)
{
    return self->flipY;
}

const IntField kVisible = {"isVisible", storeVisible, loadVisible};
const IntField kFlipX = {"flipX", storeFlipX, loadFlipX};
const IntField kFlipY = {"flipY", storeFlipY, loadFlipY};

PyObject* image_getInt(PyObject* object, void* closure)
{
    return PyLong_FromLong(static_cast<const IntField*>(closure)->load(asImage(object)));
}

int image_setInt(PyObject* object, PyObject* value, void* closure)
{
    const IntField* field = static_cast<const IntField*>(closure);
    // Python calls a setter with a null value for `del`, so this must be tested before the type
    // check looks at the object.
    if (value == nullptr) {
        PyErr_Format(PyExc_TypeError, "Can't delete attribute %s.", field->name);
        return -1;
    }
    // bool is a subclass of int in Python, so True and False pass this check.
    if (!PyLong_Check(value)) {
        PyErr_Format(PyExc_TypeError, "Expected an int/bool value to set %s.", field->name);
        return -1;
    }
    long number = PyLong_AsLong(value);
    // -1 is also a valid number, so only a pending Python error shows that the conversion failed,
    // for instance on an int too large for a long.
    if (number == -1 && PyErr_Occurred()) {
        return -1;
    }
    field->store(asImage(object), number);
    return 0;
}

PyObject* image_getImageUrl(PyObject* object, void*)
{
    const char* url = asImage(object)->imageUrl;
    return PyUnicode_FromString(url != nullptr ? url : "");
}

// An assignment from a script is logged and has no other effect. It returns success, so no Python
// exception is raised.
int image_setImageUrl(PyObject*, PyObject*, void*)
{
    TN_LOG_ERROR("Do not call this function.");
    return 0;
}

int image_setColor(PyObject* object, PyObject* value, void*)
{
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "Can't delete attribute color.");
        return -1;
    }
    if (!isColor(value)) {
        PyErr_SetString(PyExc_TypeError, "Expected a vantor.Color value to set color.");
        return -1;
    }
    Image* self = asImage(object);
    const Color* color = reinterpret_cast<Color*>(value);
    self->color[0] = color->r;
    self->color[1] = color->g;
    self->color[2] = color->b;
    self->color[3] = color->a;
    RkRGBA rgba = {color->r, color->g, color->b, color->a};
    // From here on brushColour uses the stored bytes. That is enough for draws by look and for a
    // kit made later; only brushes that already exist need updating below.
    self->colored = 1;
    if (ImageKit* kit = self->kit) {
        // A whole image has only the first brush and a split one only the other two, so null
        // entries are normal.
        for (Tk2dBrush* brush : {kit->brush, kit->topBrush, kit->bottomBrush}) {
            if (brush != nullptr) {
                Tk2dBrushSetRGBA(brush, &rgba, &rgba, &rgba, &rgba);
            }
        }
        Tk2dShapeStripReset(&kit->strip);
    }
    return 0;
}

// PyGetSetDef wants a plain void pointer although the records are const. The accessors cast back
// to const, so the records are never written to.
void* closure(const void* field)
{
    return const_cast<void*>(field);
}

// The colour has no getter here, so reading the attribute raises AttributeError; scripts call
// getColor() instead.
PyGetSetDef imageGetSet[] = {
    {"x", image_getFloat, image_setFloat, "image x", closure(&kX)},
    {"y", image_getFloat, image_setFloat, "image y", closure(&kY)},
    {"angle", image_getFloat, image_setFloat, "image angle", closure(&kAngle)},
    {"z", image_getFloat, image_setFloat, "image z", closure(&kZ)},
    {"scaleX", image_getFloat, image_setFloat, "image scale X", closure(&kScaleX)},
    {"scaleY", image_getFloat, image_setFloat, "image scale Y", closure(&kScaleY)},
    {"isVisible", image_getInt, image_setInt, "image visibility", closure(&kVisible)},
    {"imageUrl", image_getImageUrl, image_setImageUrl, "image URL", nullptr},
    {"color", nullptr, image_setColor, "image color", nullptr},
    {"flipX", image_getInt, image_setInt, "specifies if the image should be flipped X wise", closure(&kFlipX)},
    {"flipY", image_getInt, image_setInt, "specifies if the image should be flipped Y wise", closure(&kFlipY)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// With flags 0 these fields can be written directly, with no hook: assigning width changes neither
// scaleX nor the drawing. background and zTest need none, since render reads them each time.
PyMemberDef imageMembers[] = {
    {"width", T_FLOAT, offsetof(Image, width), 0, "image width"},
    {"height", T_FLOAT, offsetof(Image, height), 0, "image height"},
    {"originalWidth", T_FLOAT, offsetof(Image, originalWidth), 0, "original width of image"},
    {"originalHeight", T_FLOAT, offsetof(Image, originalHeight), 0, "original height of image"},
    {"depth", T_INT, offsetof(Image, depth), 0, "image depth"},
    {"background", T_BYTE, offsetof(Image, background), 0, "background image layer"},
    {"zTest", T_BYTE, offsetof(Image, zTest), 0,
     "Determines whether the image should use depth testing for rendering or not"},
    {nullptr, 0, 0, 0, nullptr},
};

// The flags must fit each function's signature: setPosition takes an argument array with
// METH_FASTCALL, while move and scale take a tuple and a dictionary.
PyMethodDef imageMethods[] = {
    {"render", image_render, METH_NOARGS, "Render the image."},
    {"move", KW(image_move), METH_VARARGS | METH_KEYWORDS, "Move the image."},
    {"scale", KW(image_scale), METH_VARARGS | METH_KEYWORDS, "Scale the image."},
    {"setPosition", KW(image_setPositionFast), METH_FASTCALL | METH_KEYWORDS,
     "Set the absolute position of the image."},
    {"setIdentity", image_setIdentity, METH_NOARGS, "Reset transformation matrix."},
    {"setHorizontalFlipping", image_setHorizontalFlipping, METH_VARARGS, "Set horizontal flipping."},
    {"getColor", image_getColor, METH_NOARGS, "get image color attribute value"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// ---- loaders ----

RkImage* loadRkImage(const char* fileName)
{
    return RkPNGImageRead(fileName);
}

RkTexture* loadRkTexture(const char* textureName)
{
    return RkTextureRead(textureName, nullptr);
}

void ImageFormatToRasterFormat(RkImage* image, int& depth, int& format)
{
    depth = image->depth;
    format = rkRASTERTYPETEXTURE;
    // Only for 8-bit pictures is the toolkit asked which raster format suits them. Other depths
    // keep the plain texture type and their own depth.
    if (depth == 8) {
        RkInt32 found = rkRASTERTYPETEXTURE;
        RkImageFindRasterFormat(image, rkRASTERTYPETEXTURE, nullptr, nullptr, nullptr, &found);
        format = found;
    }
}

RkTexture* image_textureFromImage(RkImage* image, const char* name)
{
    int depth = 0;
    int format = 0;
    ImageFormatToRasterFormat(image, depth, format);
    if (saysNotPowerOfTwo(image->width, image->height, name)) {
        // Sizes that are not powers of two always get a 32-bit raster of the plain texture type:
        // an 8-bit picture of 100x64 becomes a raster of 100x64x32, and the format found above is
        // dropped.
        if (depth != 32) {
            depth = 32;
            format = rkRASTERTYPETEXTURE;
        }
    }
    RkRaster* raster = RkRasterCreate(image->width, image->height, depth, format);
    if (raster == nullptr) {
        TN_LOG_WARNING("couldn't create Raster %dx%dx%d", image->width, image->height, depth);
        return nullptr;
    }
    if (RkRasterSetFromImage(raster, image) == nullptr) {
        TN_LOG_ERROR("**couldn't set Raster %dx%dx%d", image->width, image->height, depth);
        // No texture has the raster yet, so it has to be freed here.
        RkRasterDestroy(raster);
        return nullptr;
    }
    return RkTextureCreate(raster);
}

void image_splitHorizontal(RkImage* image, int row, RkImage** top, RkImage** bottom)
{
    *top = RkImageCreate(image->width, row, image->depth);
    *bottom = RkImageCreate(image->width, image->height - row, image->depth);
    for (RkImage* half : {*top, *bottom}) {
        if (half == nullptr) {
            continue;
        }
        // Rows of the halves lie in the full picture's memory, so they keep its stride. Either
        // header may be null, and the caller has to check for that.
        RkImageSetStride(half, image->stride);
        // Pictures of 8 bits or fewer store palette indices, so both halves are pointed at the
        // palette of the whole picture.
        if (image->depth <= 8) {
            RkImageSetPalette(half, image->palette);
        }
    }
    if (*top != nullptr) {
        RkImageSetPixels(*top, image->pixels);
    }
    if (*bottom != nullptr) {
        // The lower half starts `row` full rows into the same memory: row 256 with a stride of
        // 2048 is 524288 bytes in. The casts make the multiplication run in size_t.
        RkImageSetPixels(*bottom, image->pixels + static_cast<size_t>(row) * static_cast<size_t>(image->stride));
    }
}

const char* RasterFormatToString(int format)
{
    // The mask leaves just the pixel format, so other flags in the same value do not matter. The
    // result is a string literal and must not be freed.
    switch (format & rkRASTERFORMATPIXELFORMATMASK) {
    case 0x100:
        return "rkRASTERFORMAT1555 - 16 bits - 1 bit alpha, 5 bits red, green and blue";
    case 0x200:
        return "rkRASTERFORMAT565 - 16 bits - 5 bits red and blue, 6 bits green  ";
    case 0x300:
        return "rkRASTERFORMAT4444 - 16 bits - 4 bits per component  ";
    case 0x400:
        return "rkRASTERFORMATLUM8 - Gray scale  ";
    case 0x500:
        return "rkRASTERFORMAT8888 - 32 bits - 8 bits per component  ";
    case 0x600:
        return "rkRASTERFORMAT888 - 24 bits - 8 bits per component  ";
    case 0x700:
        return "rkRASTERFORMAT16 - 16 bits - undefined: useful for things like Z buffers  ";
    case 0x800:
        return "rkRASTERFORMAT24 - 24 bits - undefined: useful for things like Z buffers  ";
    case 0x900:
        return "rkRASTERFORMAT32 - 32 bits - undefined: useful for things like Z buffers  ";
    case 0xA00:
        return "rkRASTERFORMAT555 - 16 bits - 5 bits red, green and blue  ";
    default:
        return "Invalid Raster Format!";
    }
}

// The lambda fills in the type object while statics are initialised. Scripts may subclass it,
// which is why image_new allocates through the type it is given and image_dealloc frees through
// the object's own type.
PyTypeObject vantor_image_type = [] {
    PyTypeObject type =
        makeTypeObject("vantor.Image", sizeof(Image), "Image object", Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE);
    type.tp_new = image_new;
    type.tp_init = image_init;
    type.tp_dealloc = image_dealloc;
    type.tp_methods = imageMethods;
    type.tp_members = imageMembers;
    type.tp_getset = imageGetSet;
    return type;
}();

}  // namespace vantor
