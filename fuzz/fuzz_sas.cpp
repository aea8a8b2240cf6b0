// The SAS mixer on any ".vag" data: the bytes after the 48-byte header go to
// a voice as they are, played once and looping at a pitch from the input,
// four grains of 256 samples each way (at the highest pitch, 146 blocks).
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_base.h"
#include "sce_sas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 49) {
        return 0;
    }
    static bool ready = sceSasInitWithGrain(256) == 0;
    if (!ready) {
        return 0;
    }
    std::vector<uint8_t> adpcm(data + 48, data + size);  // exactly the data: overreads are caught
    int pitch = 1 + (data[8] << 8 | data[9]) % 0x4000;
    alignas(64) static int16_t out[512];
    for (int loop = 0; loop < 2; ++loop) {
        if (sceSasSetVoice(0, adpcm.data(), static_cast<int>(adpcm.size()), loop) != 0) {
            return 0;
        }
        sceSasSetPitch(0, pitch);
        sceSasSetVolume(0, 0x1000, 0x1000, 0, 0);
        sceSasSetKeyOn(0);
        for (int g = 0; g < 4 && !(sceSasGetEndFlag() & 1u); ++g) {
            sceSasCore(out);
        }
        // Played to its end within the grains: every block was decoded and passed.
        if (loop == 0 && (sceSasGetEndFlag() & 1u)) fuzzenv::reached("a sound played to its end");
        sceSasSetKeyOff(0);
        sceSasCore(out);
    }
    return 0;
}
