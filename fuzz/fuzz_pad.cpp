// The pad script (VANTOR_PAD): loaded and sampled once.
#include "fuzz_env.h"
#include "sce_ctrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzzenv::writeHostFile("pad.txt", data, size);
    psp::control::setSetting("VANTOR_PAD", path);
    SceCtrlData pad;
    sceCtrlReadBufferPositive(&pad, 1);
    return 0;
}
