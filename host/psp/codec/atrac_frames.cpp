// The movie decoder's cutter of ATRAC3plus frames (in the codec library,
// and in the host for its tests).
#include "psp/codec/mpeg_internal.h"
#include "sce_mpeg.h"

namespace psp::host {

// Cuts a byte stream that arrives in pieces of any length into whole ATRAC3plus frames. add queues
// the bytes with their stamp, searches for a header, hands each complete frame to the callback and
// keeps an unfinished tail for the next call. The two table lookups read the header's codec word
// and give 0 for an index with no rate or channel count.
int AtracFrames::sampleRate(int word)
{
    static const int kRates[8] = {32000, 44100, 48000, 88200, 96000, 0, 0, 0};
    return kRates[(word >> 13) & 7];
}

int AtracFrames::channels(int word)
{
    static const int kChannels[8] = {0, 1, 2, 3, 4, 6, 7, 8};
    return kChannels[(word >> 10) & 7];
}

void AtracFrames::add(const uint8_t* data, size_t size, int64_t pts, const std::function<bool(const Frame&)>& take)
{
    if (pts >= 0) stamps_.emplace_back(base_ + pending_.size(), uint32_t(pts));
    pending_.insert(pending_.end(), data, data + size);
    size_t pos = 0;
    while (pending_.size() - pos >= 8) {
        const uint8_t* h = pending_.data() + pos;
        int word = h[2] << 8 | h[3];
        bool header = h[0] == 0x0F && h[1] == 0xD0 && sampleRate(word) != 0 && channels(word) != 0;
        // Once a frame was found, its codec word binds the stream: a lookalike header with another
        // word is passed over byte by byte.
        if (!header || (word_ >= 0 && word != word_)) {
            ++pos;
            continue;
        }
        size_t bytes = size_t(frameBytes(word));
        if (pending_.size() - pos < 8 + bytes) break;
        word_ = word;
        uint32_t stamp = SCE_MPEG_NO_PTS;
        while (!stamps_.empty() && stamps_.front().first <= base_ + pos) {
            stamp = stamps_.front().second;
            stamps_.pop_front();
        }
        if (!take(Frame{h + 8, int(bytes), word, stamp})) {
            clear();
            return;
        }
        pos += 8 + bytes;
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(pos));
    base_ += pos;
}

void AtracFrames::clear()
{
    pending_.clear();
    stamps_.clear();
}

}  // namespace psp::host
