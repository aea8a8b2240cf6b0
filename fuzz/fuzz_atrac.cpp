// The music decoder on any file (the music files are ATRAC3plus in
// RIFF/WAVE; seeds: fuzz/corpus/atrac/, made by tools/make_atrac3plus.py,
// and WAV and FLAC): the first block, then refills of the stream buffer,
// decoding until the end, a refusal, or 24 calls (about a second of sound,
// looped once: a longer file adds decoding, no reading). About 600 inputs
// a second, not 1,000: every input opens FFmpeg's demuxer, probes the
// format and opens a decoder, as the reader does for every file. An input
// reaches the decoder's end when a call gives a sample other than silence.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_base.h"
#include "sce_atrac.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    size_t first = std::min<size_t>(size, 16384);
    std::vector<uint8_t> buffer(data, data + first);
    int id = sceAtracSetDataAndGetID(buffer.data(), static_cast<SceSize>(buffer.size()));
    if (id < 0) {
        return 0;
    }
    sceAtracSetLoopNum(id, 1);
    size_t offset = first;
    std::vector<short> out(2048 * 2);
    int end = 0;
    bool decoded = false;
    for (int calls = 0; !end && calls < 24; ++calls) {
        int samples = 0;
        int remain = 0;
        std::fill(out.begin(), out.end(), short(0));
        int r = sceAtracDecodeData(id, out.data(), &samples, &end, &remain);
        if (r < 0 && r != SCE_ATRAC_ERROR_NEED_DATA) {
            break;
        }
        if (r >= 0 && samples > 0 &&
            std::any_of(out.begin(), out.begin() + std::min<size_t>(out.size(), size_t(samples) * 2),
                        [](short s) { return s != 0; }))
            decoded = true;
        if (r == SCE_ATRAC_ERROR_NEED_DATA) {
            unsigned char* write = nullptr;
            SceSize writable = 0;
            SceSize at = 0;
            sceAtracGetStreamDataInfo(id, &write, &writable, &at);
            size_t n = std::min<size_t>(writable, size - offset);
            std::memcpy(write, data + offset, n);
            offset += n;
            sceAtracAddStreamData(id, static_cast<SceSize>(n));
        }
    }
    sceAtracReleaseAtracID(id);
    if (decoded) fuzzenv::reached("sound decoded");
    return 0;
}
