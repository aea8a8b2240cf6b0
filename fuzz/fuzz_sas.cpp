// The SAS mixer on any ".vag" data: the bytes after the 48-byte header go to
// a voice as they are, played once and looping at a pitch from the input,
// four grains of 256 samples each way (at the highest pitch, 146 blocks),
// then a grain after the key-off. Every grain is checked against the input:
// the samples its blocks give (SAS ADPCM, decoded here), stepped through at
// the pitch with linear interpolation, at the input's volume on each side
// (its own on the left and on the right, 0 to 0x1000 in 4096ths), and
// silence once the data has ended, when the end flag is set, and after the
// key-off. An input reaches the mixer's end when the voice plays a sample
// other than silence and, played once, ends within the grains.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_base.h"
#include "sce_sas.h"

namespace {

constexpr int kGrain = 256;

// The samples a voice plays from SAS ADPCM data, as far as asked for: the
// blocks in the order the voice plays them (16 bytes each: filter and
// shift, flags, 28 four-bit samples, low nibble first), decoded with the
// filters' history running on over the whole order.
class Played {
public:
    Played(const std::vector<uint8_t>& data, bool loop) : data_(data), loop_(loop) {}

    // The sample at `n`, or 0 past the end; whether the voice has one there.
    bool at(size_t n, int32_t& sample) {
        while (samples_.size() <= n && !ended_) addBlock();
        sample = n < samples_.size() ? samples_[n] : 0;
        return n < samples_.size();
    }

private:
    // Where a block may not be played: the data's end, a block flagged 7,
    // or after a block whose flags have bit 0 (the last one).
    bool stopsAt(size_t at) const { return stop_ || at + 16 > data_.size() || data_[at + 1] == 7; }

    void addBlock() {
        if (stopsAt(next_)) {
            // A looping voice goes on from the last block flagged with bit 2, else the first.
            stop_ = false;
            next_ = loopFrom_;
            if (!loop_ || stopsAt(next_)) {
                ended_ = true;
                return;
            }
        }
        const uint8_t* b = data_.data() + next_;
        static const int kFilters[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};
        const int* filter = kFilters[(b[0] >> 4) < 5 ? b[0] >> 4 : 0];
        for (int i = 0; i < 28; ++i) {
            int nibble = b[2 + i / 2] >> (i % 2 * 4) & 15;
            int32_t value = (nibble >= 8 ? nibble - 16 : nibble) * 4096;
            int32_t s = (value >> (b[0] & 15)) + (older_ * filter[1] + old_ * filter[0]) / 64;
            older_ = old_;
            old_ = s;
            samples_.push_back(std::clamp<int32_t>(s, -32768, 32767));
        }
        if (b[1] & 4) loopFrom_ = next_;
        stop_ = b[1] & 1;
        next_ += 16;
    }

    const std::vector<uint8_t>& data_;
    const bool loop_;
    std::vector<int16_t> samples_;
    size_t next_ = 0, loopFrom_ = 0;
    bool stop_ = false, ended_ = false;
    int32_t old_ = 0, older_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 49) {
        return 0;
    }
    static bool ready = sceSasInitWithGrain(kGrain) == 0;
    if (!ready) fuzzenv::fail("the mixer does not start");
    std::vector<uint8_t> adpcm(data + 48, data + size);  // exactly the data: overreads are caught
    const int pitch = 1 + (data[8] << 8 | data[9]) % 0x4000;
    // Volumes of the header's bytes 10-11 and 40-41, full where they are 0,
    // never the same on both sides: a side taken for the other shows.
    const int left = 0x1000 - (data[10] << 8 | data[11]) % 0x1001;
    int right = 0x1000 - (data[40] << 8 | data[41]) % 0x1001;
    if (right == left) right = left ? left / 2 : 0x1000;
    alignas(64) static int16_t out[kGrain * 2];
    bool sounded = false;
    for (int loop = 0; loop < 2; ++loop) {
        if (sceSasSetVoice(0, adpcm.data(), static_cast<int>(adpcm.size()), loop) != 0) {
            return 0;
        }
        if (sceSasSetPitch(0, pitch) != 0 || sceSasSetVolume(0, left, right, 0, 0) != 0 || sceSasSetKeyOn(0) != 0)
            fuzzenv::fail("pitch 0x%x, volumes 0x%x and 0x%x or the key-on refused", pitch, left, right);
        Played played(adpcm, loop);
        size_t position = 0;  // of the voice in its samples, and the phase of 4096 between two
        uint32_t phase = 0;
        bool ended = false;
        for (int g = 0; g < 4 && !ended; ++g) {
            sceSasCore(out);
            for (int i = 0; i < kGrain; ++i) {
                int32_t want = 0, here, next;
                if (!ended && played.at(position, here)) {
                    played.at(position + 1, next);
                    want = here + (((next - here) * int32_t(phase)) >> 12);
                    phase += uint32_t(pitch);
                    position += phase >> 12;
                    phase &= 0xFFF;
                } else {
                    ended = true;
                }
                // One voice: a side is the sample times its volume, never past 16 bits.
                const int32_t wantLeft = (want * left) >> 12, wantRight = (want * right) >> 12;
                if (out[2 * i] != wantLeft || out[2 * i + 1] != wantRight)
                    fuzzenv::fail("%s at pitch 0x%x, volumes 0x%x and 0x%x, grain %d: sample %d is (%d, %d), the data gives (%d, %d)",
                                  loop ? "looping" : "played once", pitch, left, right, g, i, out[2 * i], out[2 * i + 1],
                                  wantLeft, wantRight);
                sounded = sounded || want != 0;
            }
            int32_t unused;
            ended = ended || !played.at(position, unused);
            if (bool(sceSasGetEndFlag() & 1u) != ended)
                fuzzenv::fail("%s at pitch 0x%x, grain %d: the end flag is %s, the data has %s",
                              loop ? "looping" : "played once", pitch, g, ended ? "not set" : "set",
                              ended ? "ended" : "not ended");
        }
        if (loop == 0 && ended) fuzzenv::reached("a sound played to its end");
        sceSasSetKeyOff(0);
        sceSasCore(out);
        for (int i = 0; i < kGrain * 2; ++i) {
            if (out[i] != 0) fuzzenv::fail("sample %d of the grain after the key-off is %d, not silence", i / 2, out[i]);
        }
    }
    if (sounded) fuzzenv::reached("a sample as the data gives it");
    return 0;
}
