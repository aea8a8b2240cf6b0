// The image loaders the drawables share: split views, textures from images
// and the raster-format names.
#include <gtest/gtest.h>

#include <cstring>

#include "console_env.h"
#include "lib/graphics/Image.h"
#include "pspcontrol/control.h"

namespace {

using ImageLoaders = testsupport::ConsoleTest;

// A palette image whose pixel at row y is the index y.
RkImage* indexedRows(int width, int height)
{
    // The new image has no pixel storage yet, so the rows can be filled only after
    // RkImageAllocatePixels.
    RkImage* image = RkImageCreate(width, height, 8);
    RkImageAllocatePixels(image);
    for (int y = 0; y < height; ++y) {
        // Rows begin `stride` bytes apart, which may be more than `width`, so each row is
        // addressed through the stride and only its visible bytes are set.
        std::memset(image->pixels + y * image->stride, y, static_cast<size_t>(width));
    }
    return image;
}

TEST_F(ImageLoaders, SplitGivesViewsOnTheRowsAboveAndBelow)
{
    RkImage* image = indexedRows(8, 6);
    RkImage* top = nullptr;
    RkImage* bottom = nullptr;
    // Splitting 6 rows at 4 gives rows 0 to 3 to the top and rows 4 and 5 to the bottom. As each
    // row holds its own index, the bottom view must start with the value 4.
    vantor::image_splitHorizontal(image, 4, &top, &bottom);
    ASSERT_NE(top, nullptr);
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(top->width, 8);
    EXPECT_EQ(top->height, 4);
    EXPECT_EQ(bottom->height, 2);
    EXPECT_EQ(top->depth, 8);
    // A view steps through the parent's memory, so it needs the parent's stride, whatever its own
    // size.
    EXPECT_EQ(bottom->stride, image->stride);
    EXPECT_EQ(top->pixels, image->pixels);
    EXPECT_EQ(bottom->pixels[0], 4);
    EXPECT_EQ(top->palette, image->palette);
    EXPECT_EQ(bottom->palette, image->palette);
    // The halves own nothing: the image's pixels outlive them.
    RkImageDestroy(top);
    RkImageDestroy(bottom);
    // Row 5 belonged to the bottom view. Reading it after both views are destroyed shows that
    // neither took the pixels along, so the parent has to be destroyed last.
    EXPECT_EQ(image->pixels[5 * image->stride], 5);
    RkImageDestroy(image);
}

TEST_F(ImageLoaders, TexturesKeepPowerOfTwoImagesAndWidenTheOthers)
{
    // One side that is no power of two is enough: 6 x 4 logs the message, and its 8-bit palette
    // picture ends up in a 32-bit raster. The 8 x 4 palette picture keeps its 8 bits.
    struct Case {
        int width, height, depth;
        bool logged;
        int rasterDepth;
    } cases[] = {
        {8, 4, 32, false, 32},
        {8, 4, 8, false, 8},
        {100, 100, 32, true, 32},
        {6, 4, 8, true, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.depth);
        RkImage* image = c.depth == 8 ? indexedRows(c.width, c.height) : RkImageCreate(c.width, c.height, 32);
        if (c.depth == 32) {
            RkImageAllocatePixels(image);
        }
        RkTexture* texture = vantor::image_textureFromImage(image, "pic.png");
        ASSERT_NE(texture, nullptr);
        RkRaster* raster = RkTextureGetRaster(texture);
        // The raster keeps the picture's own width even in the cases where the message speaks of
        // resizing.
        EXPECT_EQ(RkRasterGetWidth(raster), c.width);
        EXPECT_EQ(RkRasterGetDepth(raster), c.rasterDepth);
        std::string log = psp::control::takeConsole();
        EXPECT_EQ(log.find("TARNEL ERROR: image_textureFromImage: Raster from image 'pic.png' is not a power of two, "
                           "and will be resized!! (unsafe RK code)") != std::string::npos,
                  c.logged)
            << log;
        RkTextureDestroy(texture);
        RkImageDestroy(image);
    }
}

// A 32-bit 8 x 4 picture whose pixels are `seed` + their index.
RkTexture* namedTexture(const char* name, unsigned seed)
{
    RkImage* image = RkImageCreate(8, 4, 32);
    RkImageAllocatePixels(image);
    for (int i = 0; i < 8 * 4; ++i) {
        // Seeds 7 and 8 give the words 7 to 38 and 8 to 39, so two pictures with different seeds
        // differ in every pixel.
        const unsigned word = seed + unsigned(i);
        std::memcpy(image->pixels + 4 * i, &word, 4);
    }
    RkTexture* texture = vantor::image_textureFromImage(image, name);
    // The image goes before the texture is used, so the texture must not depend on the image's
    // pixels.
    RkImageDestroy(image);
    RkTextureSetName(texture, name);
    return texture;
}

TEST_F(ImageLoaders, ImagesOfOneFileShareATextureOfTheSamePixels)
{
    RkTexture* first = vantor::image_shareTexture("a.png", namedTexture("a.png", 7));
    // The second texture has equal pixels but is a separate object. Only the returned pointer may
    // be used afterwards, and it carries one reference for each sharer.
    RkTexture* second = vantor::image_shareTexture("a.png", namedTexture("a.png", 7));
    EXPECT_EQ(second, first);
    EXPECT_EQ(RkTextureGetRefCount(first), 2);
    // Other pixels, another file, other filtering: textures of their own.
    RkTexture* changed = vantor::image_shareTexture("a.png", namedTexture("a.png", 8));
    RkTexture* other = vantor::image_shareTexture("b.png", namedTexture("b.png", 7));
    RkTexture* linear = namedTexture("a.png", 7);
    // The filter is set before sharing because it takes part in the comparison; name and pixels
    // equal those of `first`.
    RkTextureSetFilterMode(linear, rkFILTERLINEAR);
    linear = vantor::image_shareTexture("a.png", linear);
    for (RkTexture* own : {changed, other, linear}) {
        EXPECT_NE(own, first);
        EXPECT_EQ(RkTextureGetRefCount(own), 1);
    }
    // Once the last image let it go, an equal texture is not joined to it.
    for (RkTexture* texture : {first, second, changed, linear}) {
        // Each holder unshares while the texture still exists, then drops its reference. `first`
        // and `second` are one pointer, so the loop passes it twice, matching its count of 2.
        vantor::image_unshareTexture("a.png", texture);
        RkTextureDestroy(texture);
    }
    vantor::image_unshareTexture("b.png", other);
    RkTextureDestroy(other);
    RkTexture* fresh = namedTexture("a.png", 7);
    // The result is compared with `fresh` and not with `first`, which is destroyed by now and
    // whose address may have been used again.
    EXPECT_EQ(vantor::image_shareTexture("a.png", fresh), fresh);
    EXPECT_EQ(RkTextureGetRefCount(fresh), 1);
    vantor::image_unshareTexture("a.png", fresh);
    RkTextureDestroy(fresh);
}

TEST_F(ImageLoaders, RasterFormatNames)
{
    // The raster type bits are mixed in here, so the lookup has to ignore them and go by the
    // format alone. The trailing spaces belong to the expected text.
    EXPECT_STREQ(vantor::RasterFormatToString(rkRASTERTYPETEXTURE | rkRASTERFORMAT8888),
                 "rkRASTERFORMAT8888 - 32 bits - 8 bits per component  ");
    EXPECT_STREQ(vantor::RasterFormatToString(rkRASTERFORMAT1555),
                 "rkRASTERFORMAT1555 - 16 bits - 1 bit alpha, 5 bits red, green and blue");
    EXPECT_STREQ(vantor::RasterFormatToString(rkRASTERFORMAT555),
                 "rkRASTERFORMAT555 - 16 bits - 5 bits red, green and blue  ");
    EXPECT_STREQ(vantor::RasterFormatToString(0), "Invalid Raster Format!");
    EXPECT_STREQ(vantor::RasterFormatToString(0xB00), "Invalid Raster Format!");
}

}  // namespace
