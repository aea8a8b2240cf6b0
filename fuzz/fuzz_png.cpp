// PNG images, read from a file as the kit reads textures.
#include "fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    fuzzenv::writeHostFile("fuzz.png", data, size);
    if (RkImage* image = RkPNGImageRead("host0:fuzz.png")) {
        fuzzenv::reached("an image read");
        RkImageDestroy(image);
    }
    return 0;
}
