// Textures read with a mask: the input is a PNG picture, then (after its
// IEND chunk) the PNG of its mask, whose grey becomes the alpha; without a
// second picture the picture is its own mask.
#include <string_view>

#include "fuzz_env.h"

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
        fuzzenv::reached();
        RkTextureDestroy(t);
    }
    return 0;
}
