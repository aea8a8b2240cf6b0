// Textures read with a mask: the input is a PNG picture, then (after its
// IEND chunk) the PNG of its mask; without a second picture the picture
// is its own mask. Each texture is checked against the files' own pixels
// (fuzz_png.h): the picture's size, and each texel the picture's colour
// with the mask's grey there as its alpha; whether it says it has alpha
// below 255; its name and its mask's name as given. An input reaches the
// reader's end when a texel's alpha is below 255.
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
    fuzzpng::Pixels picture, grey;
    const bool readable = fuzzpng::read(data, split, picture) && fuzzpng::read(mask, maskSize, grey);
    if (!t) {
        if (readable && fuzzpng::taken(picture, split) && fuzzpng::taken(grey, maskSize) &&
            picture.width == grey.width && picture.height == grey.height)
            fuzzenv::fail("a picture of %u x %u and its mask, both read by libpng, give no texture", picture.width,
                          picture.height);
        return 0;
    }
    if (!readable) fuzzenv::fail("a texture read from a picture or mask libpng refuses");
    RkRaster* raster = RkTextureGetRaster(t);
    const bool clear = fuzzpng::checkTexels(raster, picture, grey);
    if (bool(raster->hasAlpha) != clear)
        fuzzenv::fail("the texture says %s alpha below 255, its texels have %s", raster->hasAlpha ? "it has" : "it has no",
                      clear ? "some" : "none");
    const std::string_view name = RkTextureGetName(t) ? RkTextureGetName(t) : "";
    const std::string_view maskName = RkTextureGetMaskName(t) ? RkTextureGetMaskName(t) : "";
    if (name != "host0:picture.png" || maskName != "host0:mask.png")
        fuzzenv::fail("the texture is named '%.*s' with the mask '%.*s', not 'host0:picture.png' and 'host0:mask.png'",
                      int(name.size()), name.data(), int(maskName.size()), maskName.data());
    if (clear) fuzzenv::reached("a mask's grey made alpha");
    RkTextureDestroy(t);
    return 0;
}
