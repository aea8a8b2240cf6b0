// The cutting of a movie's ATRAC3plus frames out of its packets' payloads:
// frames split anywhere, their stamps, bytes that are no frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "psp/codec/mpeg_internal.h"
#include "sce_mpeg.h"

using psp::host::AtracFrames;

namespace {

constexpr int kWord = 1 << 13 | 2 << 10 | (744 / 8 - 1);  // 44100 Hz, stereo, 744 bytes

// Frame n: its header and 744 bytes of n.
std::vector<uint8_t> frame(int n, int word = kWord)
{
    std::vector<uint8_t> f(8 + AtracFrames::frameBytes(word), uint8_t(n));
    const uint8_t header[8] = {0x0F, 0xD0, uint8_t(word >> 8), uint8_t(word), 0, 0, 0, 0};
    std::copy(header, header + 8, f.begin());
    return f;
}

struct Taken {
    int first;  // first byte of the frame
    uint32_t stamp;
};

// Feeds the stream in payloads of `chunk` bytes, payload c stamped c x 100.
std::vector<Taken> cut(const std::vector<uint8_t>& stream, size_t chunk)
{
    AtracFrames frames;
    std::vector<Taken> taken;
    for (size_t at = 0, c = 0; at < stream.size(); at += chunk, ++c) {
        frames.add(stream.data() + at, std::min(chunk, stream.size() - at), int64_t(c) * 100,
                   [&](const AtracFrames::Frame& f) {
                       EXPECT_EQ(f.size, 744);
                       EXPECT_EQ(f.word, kWord);
                       for (int i = 0; i < f.size; ++i) EXPECT_EQ(f.data[i], f.data[0]);
                       taken.push_back({f.data[0], f.stamp});
                       return true;
                   });
    }
    return taken;
}

TEST(AtracFrames, FramesSplitAnywhereComeOutWholeWithTheStampOfTheirPacket)
{
    std::vector<uint8_t> stream;
    std::vector<size_t> starts;
    for (int n = 1; n <= 5; ++n) {
        starts.push_back(stream.size());
        std::vector<uint8_t> f = frame(n);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    for (size_t chunk : {1, 7, 8, 9, 751, 752, 753, 2016, 5000}) {
        SCOPED_TRACE(chunk);
        std::vector<Taken> taken = cut(stream, chunk);
        ASSERT_EQ(taken.size(), 5u);
        for (size_t j = 0; j < 5; ++j) {
            EXPECT_EQ(taken[j].first, int(j + 1));
            // A packet's stamp goes to the first frame that begins in it.
            size_t packet = starts[j] / chunk;
            bool first = j == 0 || starts[j - 1] / chunk != packet;
            EXPECT_EQ(taken[j].stamp, first ? uint32_t(packet * 100) : SCE_MPEG_NO_PTS) << j;
        }
    }
}

TEST(AtracFrames, BytesThatBeginNoFrameOfTheStreamArePassedOver)
{
    std::vector<uint8_t> stream = {0x0F, 0xD0, 0x00, 0x5C, 1, 2, 3};  // no channels: no header
    auto append = [&](const std::vector<uint8_t>& bytes) { stream.insert(stream.end(), bytes.begin(), bytes.end()); };
    append(frame(1));
    append({0x0F, 0xD0, 0x28});                          // a header cut short
    append(frame(9, 1 << 13 | 1 << 10 | (376 / 8 - 1)));  // another word: mono frames
    append(frame(2));
    std::vector<Taken> taken = cut(stream, 100);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].first, 1);
    EXPECT_EQ(taken[1].first, 2);
}

TEST(AtracFrames, RefusedFrameDropsTheRest)
{
    std::vector<uint8_t> stream = frame(1);
    std::vector<uint8_t> second = frame(2);
    stream.insert(stream.end(), second.begin(), second.end());
    AtracFrames frames;
    int calls = 0;
    frames.add(stream.data(), stream.size() - 10, -1, [&](const AtracFrames::Frame& f) {
        ++calls;
        EXPECT_EQ(f.stamp, SCE_MPEG_NO_PTS);
        return false;
    });
    frames.add(stream.data() + stream.size() - 10, 10, -1, [&](const AtracFrames::Frame&) { return ++calls > 0; });
    EXPECT_EQ(calls, 1);
}

TEST(AtracFrames, CodecWords)
{
    EXPECT_EQ(AtracFrames::frameBytes(kWord), 744);
    EXPECT_EQ(AtracFrames::sampleRate(kWord), 44100);
    EXPECT_EQ(AtracFrames::channels(kWord), 2);
    EXPECT_EQ(AtracFrames::channels(1 << 13 | 1 << 10), 1);
    EXPECT_EQ(AtracFrames::channels(1 << 13 | 5 << 10), 6);
    EXPECT_EQ(AtracFrames::channels(1 << 13), 0);
    EXPECT_EQ(AtracFrames::sampleRate(2 << 13 | 2 << 10), 48000);
    EXPECT_EQ(AtracFrames::sampleRate(5 << 13 | 2 << 10), 0);
    EXPECT_EQ(AtracFrames::frameBytes(0x3FF), 8192);
}

}  // namespace
