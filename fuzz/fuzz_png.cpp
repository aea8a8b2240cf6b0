// PNG images, read from a file as the kit reads textures. A picture libpng
// reads within the reader's limits (fuzz_png.h) gives an image, checked
// against the file's own pixels: its size, its depth (8-bit indices and a
// palette for a palette picture, else 32-bit RGBA) and the RGBA of every
// pixel.
#include "fuzz_env.h"
#include "fuzz_png.h"

namespace {

// The RGBA of the image's pixel, through its palette when it has one.
const RkUInt8* rgbaAt(const RkImage* image, RkInt32 x, RkInt32 y) {
    const RkUInt8* row = image->pixels + size_t(y) * image->stride;
    if (image->depth == 32) return row + 4 * x;
    return reinterpret_cast<const RkUInt8*>(&image->palette[row[x]]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    fuzzenv::writeHostFile("fuzz.png", data, size);
    RkImage* image = RkPNGImageRead("host0:fuzz.png");
    fuzzpng::Pixels want;
    const bool readable = fuzzpng::read(data, size, want);
    if (!image) {
        if (readable && fuzzpng::taken(want, size))
            fuzzenv::fail("a picture of %u x %u libpng reads (%zu bytes) is refused", want.width, want.height, size);
        return 0;
    }
    if (!readable) fuzzenv::fail("an image read from a file libpng refuses");
    if (uint32_t(image->width) != want.width || uint32_t(image->height) != want.height)
        fuzzenv::fail("an image of %d x %d read from a picture of %u x %u", image->width, image->height, want.width,
                      want.height);
    if (image->depth != (want.palette ? 8 : 32))
        fuzzenv::fail("a %s picture read as an image of depth %d", want.palette ? "palette" : "grey or colour",
                      image->depth);
    for (RkInt32 y = 0; y < image->height; ++y) {
        for (RkInt32 x = 0; x < image->width; ++x) {
            const RkUInt8* got = rgbaAt(image, x, y);
            const uint8_t* w = want.at(x, y);
            if (std::memcmp(got, w, 4) != 0)
                fuzzenv::fail("pixel (%d, %d) read as RGBA %02x%02x%02x%02x, the file holds %02x%02x%02x%02x", x, y,
                              got[0], got[1], got[2], got[3], w[0], w[1], w[2], w[3]);
        }
    }
    fuzzenv::reached("an image read as the file holds it");
    RkImageDestroy(image);
    return 0;
}
