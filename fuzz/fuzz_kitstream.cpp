// The kit's stream records: a matrix chunk, then a texture record.
#include "fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzenv::kit();
    fuzzenv::readMemory(data, size, [](RkStream* s) {
        RkMatrix* m = RkMatrixCreate();
        if (s && RkMatrixStreamRead(s, m)) {
            if (RkTexture* t = RkTextureStreamRead(s)) {
                fuzzenv::reached("a texture read after a matrix");
                RkTextureDestroy(t);
            }
        }
        RkMatrixDestroy(m);
        return 0;
    });
    return 0;
}
