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
    // A depth of 8 makes a palette image with one byte per pixel, so the row number must stay
    // below 256.
    RkImage* image = RkImageCreate(width, height, 8);
    RkImageAllocatePixels(image);
    for (int y = 0; y < height; ++y) {
        // Rows are stride bytes apart, which may be more than the width; stepping by width could
        // write into the wrong row.
        std::memset(image->pixels + y * image->stride, y, static_cast<size_t>(width));
    }
    return image;
}

TEST_F(ImageLoaders, SplitGivesViewsOnTheRowsAboveAndBelow)
{
    RkImage* image = indexedRows(8, 6);
    RkImage* top = nullptr;
    RkImage* bottom = nullptr;
    // Row 4 is the first row of the lower half, so 6 rows split into 4 and 2.
    vantor::image_splitHorizontal(image, 4, &top, &bottom);
    ASSERT_NE(top, nullptr);
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(top->width, 8);
    EXPECT_EQ(top->height, 4);
    EXPECT_EQ(bottom->height, 2);
    EXPECT_EQ(top->depth, 8);
    EXPECT_EQ(bottom->stride, image->stride);
    EXPECT_EQ(top->pixels, image->pixels);
    // The lower view starts 4 * stride bytes into the shared pixels, where indexedRows stored the
    // value 4. It keeps the full image's stride, so its later rows line up too.
    EXPECT_EQ(bottom->pixels[0], 4);
    EXPECT_EQ(top->palette, image->palette);
    EXPECT_EQ(bottom->palette, image->palette);
    // The halves own nothing: the image's pixels outlive them.
    RkImageDestroy(top);
    RkImageDestroy(bottom);
    EXPECT_EQ(image->pixels[5 * image->stride], 5);
    RkImageDestroy(image);
}

TEST_F(ImageLoaders, TexturesKeepPowerOfTwoImagesAndWidenTheOthers)
{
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
        // indexedRows has already allocated pixels for the 8-bit images.
        if (c.depth == 32) {
            RkImageAllocatePixels(image);
        }
        RkTexture* texture = vantor::image_textureFromImage(image, "pic.png");
        ASSERT_NE(texture, nullptr);
        RkRaster* raster = RkTextureGetRaster(texture);
        // The raster reports the image's own width, 100 or 6, even where the log speaks of
        // resizing.
        EXPECT_EQ(RkRasterGetWidth(raster), c.width);
        EXPECT_EQ(RkRasterGetDepth(raster), c.rasterDepth);
        std::string log = psp::control::takeConsole();
        EXPECT_EQ(log.find("TARNEL ERROR: image_textureFromImage: Raster from image 'pic.png' is not a power of two, "
                           "and will be resized!! (unsafe RK code)") != std::string::npos,
                  c.logged)
            << log;
        RkTextureDestroy(texture);
        // The caller still owns the image after the texture is made, so both are destroyed here.
        RkImageDestroy(image);
    }
}

TEST_F(ImageLoaders, RasterFormatNames)
{
    // The texture type bit is ignored and only the format decides the name. Trailing spaces are
    // part of the expected text.
    EXPECT_STREQ(vantor::RasterFormatToString(rkRASTERTYPETEXTURE | rkRASTERFORMAT8888),
                 "rkRASTERFORMAT8888 - 32 bits - 8 bits per component  ");
    EXPECT_STREQ(vantor::RasterFormatToString(rkRASTERFORMAT1555),
                 "rkRASTERFORMAT1555 - 16 bits - 1 bit alpha, 5 bits red, green and blue");
    EXPECT_STREQ(vantor::RasterFormatToString(rkRASTERFORMAT555),
                 "rkRASTERFORMAT555 - 16 bits - 5 bits red, green and blue  ");
    EXPECT_STREQ(vantor::RasterFormatToString(0), "Invalid Raster Format!");
    // An unknown nonzero format gets the same fallback text as 0, not a null pointer.
    EXPECT_STREQ(vantor::RasterFormatToString(0xB00), "Invalid Raster Format!");
}

}  // namespace
