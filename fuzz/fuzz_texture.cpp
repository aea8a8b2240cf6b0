// Textures read with a mask: the input is a PNG picture, then (after its
// IEND chunk) the PNG of its mask, whose grey becomes the alpha; without a
// second picture the picture is its own mask. An input reaches the
// reader's end when a texel's alpha, the mask's grey there, is below 255.
#include <string_view>

#include "fuzz_env.h"

namespace {

bool masked(RkRaster* raster) {
    const RkUInt8* pixels = RkRasterGetPixels(raster);
    for (RkInt32 y = 0; y < RkRasterGetHeight(raster); ++y) {
        const RkUInt8* row = pixels + y * RkRasterGetStride(raster);
        for (RkInt32 x = 0; x < RkRasterGetWidth(raster); ++x) {
            if (row[4 * x + 3] != 255) return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    size_t iend = bytes.find("IEND");
    size_t split = iend == std::string_view::npos || iend + 8 >= size ? size : iend + 8;
    fuzzenv::writeHostFile("picture.png", data, split);
    if (split < size) {
        fuzzenv::writeHostFile("mask.png", data + split, size - split);
    } else {
        fuzzenv::writeHostFile("mask.png", data, size);
    }
    RkTexDictionarySetCurrent(nullptr);
    if (RkTexture* t = RkTextureRead("host0:picture.png", "host0:mask.png")) {
        if (masked(RkTextureGetRaster(t))) fuzzenv::reached("a mask's grey made alpha");
        RkTextureDestroy(t);
    }
    return 0;
}
