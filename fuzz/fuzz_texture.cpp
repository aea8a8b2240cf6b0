// Textures read with a mask: the input is a PNG picture, then (after its
// IEND chunk) the PNG of its mask; without a second picture the picture
// is its own mask. Each texture is checked against the files' own pixels
// (fuzz_png.h): the picture's size, and each texel the picture's colour
// with the mask's grey there (the mean of its red, green and blue,
// rounded) as its alpha. An input reaches the reader's end when a texel's
// alpha is below 255.
#include <string_view>

#include "fuzz_env.h"
#include "fuzz_png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    size_t iend = bytes.find("IEND");
    size_t split = iend == std::string_view::npos || iend + 8 >= size ? size : iend + 8;
    const uint8_t* mask = split < size ? data + split : data;
    const size_t maskSize = split < size ? size - split : size;
    fuzzenv::writeHostFile("picture.png", data, split);
    fuzzenv::writeHostFile("mask.png", mask, maskSize);
    RkTexDictionarySetCurrent(nullptr);
    RkTexture* t = RkTextureRead("host0:picture.png", "host0:mask.png");
    if (!t) return 0;
    fuzzpng::Pixels picture, grey;
    if (!fuzzpng::read(data, split, picture) || !fuzzpng::read(mask, maskSize, grey))
        fuzzenv::fail("a texture read from a picture or mask libpng refuses");
    RkRaster* raster = RkTextureGetRaster(t);
    if (uint32_t(RkRasterGetWidth(raster)) != picture.width || uint32_t(RkRasterGetHeight(raster)) != picture.height ||
        grey.width != picture.width || grey.height != picture.height)
        fuzzenv::fail("a texture of %d x %d read from a picture of %u x %u and a mask of %u x %u",
                      RkRasterGetWidth(raster), RkRasterGetHeight(raster), picture.width, picture.height, grey.width,
                      grey.height);
    bool clear = false;
    for (uint32_t y = 0; y < picture.height; ++y) {
        const RkUInt8* row = RkRasterGetPixels(raster) + size_t(y) * RkRasterGetStride(raster);
        for (uint32_t x = 0; x < picture.width; ++x) {
            const uint8_t* p = picture.at(x, y);
            const uint8_t* m = grey.at(x, y);
            const uint8_t want[4] = {p[0], p[1], p[2], uint8_t((m[0] + m[1] + m[2] + 1) / 3)};
            const RkUInt8* got = row + 4 * x;
            if (std::memcmp(got, want, 4) != 0)
                fuzzenv::fail("texel (%u, %u) is RGBA %02x%02x%02x%02x, the picture and its mask give %02x%02x%02x%02x",
                              x, y, got[0], got[1], got[2], got[3], want[0], want[1], want[2], want[3]);
            clear = clear || want[3] != 255;
        }
    }
    if (clear) fuzzenv::reached("a mask's grey made alpha");
    RkTextureDestroy(t);
    return 0;
}
