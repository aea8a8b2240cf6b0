// The movie decoder's cutting of ATRAC3plus frames out of the payloads of
// private stream 1, on any bytes: the input is the sound's stream (as
// `tools/make_atrac3plus.py --raw` writes it), handed over in payloads of
// a size its length picks, every other one stamped. Every byte of each
// frame is read; a frame whose bytes add up to a multiple of 7 is refused.
#include <cstddef>
#include <cstdint>

#include "fuzz_base.h"
#include "psp/codec/mpeg_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using psp::host::AtracFrames;
    AtracFrames frames;
    const size_t chunk = 1 + size % 2021;
    bool whole = false;  // a frame of its word's size was cut
    for (size_t at = 0, n = 0; at < size; at += chunk, ++n) {
        size_t piece = size - at < chunk ? size - at : chunk;
        frames.add(data + at, piece, n % 2 ? -1 : int64_t(n) * 4179, [&whole](const AtracFrames::Frame& f) {
            unsigned sum = 0;
            for (int i = 0; i < f.size; ++i) sum += f.data[i];
            if (f.size == AtracFrames::frameBytes(f.word)) whole = true;
            return f.size == AtracFrames::frameBytes(f.word) && sum % 7 != 0;
        });
    }
    if (whole) fuzzenv::reached("a whole frame cut");
    return 0;
}
