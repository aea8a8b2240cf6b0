// The movie decoder's cutting of ATRAC3plus frames out of the payloads of
// private stream 1, on any bytes: the input is the sound's stream (as
// `tools/make_atrac3plus.py --raw` writes it), handed over in payloads of
// a size its length picks, every other one stamped. A frame whose bytes
// add up to a multiple of 7 is refused, which drops what is left of its
// payload. The frames cut are checked against the stream, cut here: each
// frame behind an 8-byte header (0x0F 0xD0, the big-endian codec word,
// four bytes) whose word names a rate and channels, the first word holding
// for the stream (other bytes are passed over), its size from its word;
// each frame's bytes are the stream's there, and the first frame that
// begins in a stamped payload carries that payload's stamp.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_base.h"
#include "psp/codec/mpeg_internal.h"
#include "sce_mpeg.h"

namespace {

struct Cut {
    size_t at;  // of the header in the stream
    int word;
};

int frameBytes(int word) { return ((word & 0x3FF) + 1) * 8; }

bool header(const uint8_t* h, int word) {
    static const int kRates[8] = {32000, 44100, 48000, 88200, 96000, 0, 0, 0};
    static const int kChannels[8] = {0, 1, 2, 3, 4, 6, 7, 8};
    const int w = h[2] << 8 | h[3];
    return h[0] == 0x0F && h[1] == 0xD0 && kRates[w >> 13 & 7] && kChannels[w >> 10 & 7] && (word < 0 || w == word);
}

unsigned sum(const uint8_t* p, size_t n) {
    unsigned s = 0;
    for (size_t i = 0; i < n; ++i) s += p[i];
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using psp::host::AtracFrames;
    const size_t chunk = 1 + size % 2021;
    // The frames the stream holds, payload by payload.
    std::vector<Cut> want;
    int word = -1;
    for (size_t end = 0, pos = 0; end < size;) {
        end = std::min(size, end + chunk);
        while (end - pos >= 8) {
            if (!header(data + pos, word)) {
                ++pos;
                continue;
            }
            const int w = data[pos + 2] << 8 | data[pos + 3];
            if (end - pos < 8 + size_t(frameBytes(w))) break;
            word = w;
            want.push_back({pos, w});
            if (sum(data + pos + 8, size_t(frameBytes(w))) % 7 == 0) {
                pos = end;  // refused: the rest of the payload goes
                break;
            }
            pos += 8 + size_t(frameBytes(w));
        }
    }
    AtracFrames frames;
    size_t got = 0;
    for (size_t at = 0, n = 0; at < size; at += chunk, ++n) {
        size_t piece = size - at < chunk ? size - at : chunk;
        frames.add(data + at, piece, n % 2 ? -1 : int64_t(n) * 4179, [&](const AtracFrames::Frame& f) {
            if (got >= want.size()) fuzzenv::fail("frame %zu cut, the stream holds %zu", got, want.size());
            const Cut& c = want[got];
            const size_t bytes = size_t(frameBytes(c.word));
            if (f.word != c.word || size_t(f.size) != bytes)
                fuzzenv::fail("frame %zu cut as %d bytes of word 0x%04x, the stream has %zu bytes of word 0x%04x at %zu",
                              got, f.size, f.word, bytes, c.word, c.at);
            if (std::memcmp(f.data, data + c.at + 8, bytes) != 0)
                fuzzenv::fail("frame %zu's bytes are not the stream's after its header at %zu", got, c.at);
            // The first frame that begins in a stamped payload carries its stamp.
            const size_t in = c.at / chunk;
            const bool first = got == 0 || want[got - 1].at / chunk != in;
            if (in % 2 == 0 && first && f.stamp != uint32_t(in * 4179))
                fuzzenv::fail("frame %zu begins in payload %zu, stamped %zu, and carries %u", got, in, in * 4179,
                              unsigned(f.stamp));
            ++got;
            if (size_t(f.size) == bytes) fuzzenv::reached("a whole frame cut");
            return sum(f.data, size_t(f.size)) % 7 != 0;
        });
    }
    if (got != want.size()) fuzzenv::fail("%zu frames cut, the stream holds %zu", got, want.size());
    if (got > 0) fuzzenv::reached("a frame as the stream holds it");
    return 0;
}
