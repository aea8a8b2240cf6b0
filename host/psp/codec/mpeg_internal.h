// What the movie decoder keeps to itself: the ATRAC3plus frames cut out of
// the payloads of private stream 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace psp::host {

// A movie's ATRAC3plus sound: frames of one size, each behind an 8-byte
// header (0x0F 0xD0, the big-endian codec word, four more bytes), back to
// back over the payloads of its packets. The codec word: sample-rate index
// << 13 | channel configuration << 10 | frame size / 8 - 1.
class AtracFrames {
public:
    struct Frame {
        const uint8_t* data;  // after the header
        int size;
        int word;
        uint32_t stamp;  // of the packet the frame begins in, SCE_MPEG_NO_PTS for none
    };

    static int frameBytes(int word) { return ((word & 0x3FF) + 1) * 8; }
    // 0 when the word names none.
    static int sampleRate(int word);
    static int channels(int word);

    // Takes the payload of one packet (after its 4 header bytes) with the
    // packet's stamp (negative: none) and hands each frame now complete to
    // `take`, in order; `take` returns false to drop the rest of the
    // stream. The first header's codec word holds for the stream: bytes
    // that do not begin a header with it are passed over.
    void add(const uint8_t* data, size_t size, int64_t pts, const std::function<bool(const Frame&)>& take);
    void clear();

private:
    std::vector<uint8_t> pending_;  // not yet cut, from stream offset base_ on
    uint64_t base_ = 0;
    int word_ = -1;
    // The packets' stamps, by the stream offset their payload starts at.
    std::deque<std::pair<uint64_t, uint32_t>> stamps_;
};

}  // namespace psp::host
