// The pad script (VANTOR_PAD): every input is a script read anew (the
// setting alternates between two file names, and the script is read again
// when the name changes), sampled without waiting for a vertical blank.
#include "fuzz_env.h"
#include "sce_ctrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static unsigned inputs = [] {
        sceCtrlSetSamplingMode(SCE_CTRL_MODE_ANALOG);
        return 0u;
    }();
    std::string path = fuzzenv::writeHostFile(inputs++ % 2 ? "pad-b.txt" : "pad-a.txt", data, size);
    psp::control::setSetting("VANTOR_PAD", path);
    SceCtrlData pad;
    sceCtrlPeekBufferPositive(&pad, 1);
    // A state other than the pad at rest came from a line of this script.
    if (pad.buttons != 0 || pad.lx != SCE_CTRL_STICK_REST || pad.ly != SCE_CTRL_STICK_REST)
        fuzzenv::reached("a pad state read");
    return 0;
}
