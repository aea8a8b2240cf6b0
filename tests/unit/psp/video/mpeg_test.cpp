// The movie decoder on the project's PSMF fixtures: header, lazy ring,
// pictures and sound units with their stamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "movie_env.h"
#include "pspcontrol/control_mpeg.h"
#include "sce_mpeg.h"

using namespace movietest;

namespace {

// A movie served from memory to the ring, packet by packet.
struct Source {
    std::vector<uint8_t> bytes;
    size_t pos = SCE_MPEG_HEADER_SIZE;
    static int read(void* data, int packets, void* argument)
    {
        Source* s = static_cast<Source*>(argument);
        size_t n = std::min(size_t(packets) * SCE_MPEG_PACKET_SIZE, s->bytes.size() - s->pos);
        n -= n % SCE_MPEG_PACKET_SIZE;
        std::memcpy(data, s->bytes.data() + s->pos, n);
        s->pos += n;
        return int(n / SCE_MPEG_PACKET_SIZE);
    }
};

struct Decoder {
    Source source;
    std::vector<uint8_t> ringArea = std::vector<uint8_t>(240 * 2048);
    std::vector<uint8_t> work = std::vector<uint8_t>(64 * 1024);
    SceMpegRingbuffer ring{};
    SceMpeg mpeg{};
    SceMpegStream* video = nullptr;
    SceMpegStream* audio = nullptr;
    SceMpegAu videoAu{}, audioAu{};
    std::vector<uint8_t> es = std::vector<uint8_t>(2048);
    int size = 0;

    explicit Decoder(const std::string& file) : Decoder(readFile(kFixtures + file)) {}
    explicit Decoder(std::vector<uint8_t> bytes)
    {
        source.bytes = std::move(bytes);
        EXPECT_EQ(sceMpegInit(), 0);
        EXPECT_EQ(sceMpegRingbufferConstruct(&ring, 240, ringArea.data(), int(ringArea.size()), Source::read, &source), 0);
        EXPECT_EQ(sceMpegCreate(&mpeg, work.data(), int(work.size()), &ring, 512, 0, 0), 0);
        int offset = 0;
        EXPECT_EQ(sceMpegQueryStreamOffset(&mpeg, source.bytes.data(), &offset), 0);
        EXPECT_EQ(sceMpegQueryStreamSize(source.bytes.data(), &size), 0);
        EXPECT_EQ(offset, 2048);
        video = sceMpegRegistStream(&mpeg, SCE_MPEG_STREAM_AVC, 0);
        audio = sceMpegRegistStream(&mpeg, SCE_MPEG_STREAM_ATRAC, 0);
        EXPECT_NE(video, nullptr);
        EXPECT_NE(audio, nullptr);
        sceMpegInitAu(&mpeg, es.data(), &videoAu);
        sceMpegInitAu(&mpeg, es.data(), &audioAu);
    }
    ~Decoder()
    {
        sceMpegUnRegistStream(&mpeg, video);
        sceMpegUnRegistStream(&mpeg, audio);
        sceMpegDelete(&mpeg);
        sceMpegRingbufferDestruct(&ring);
        sceMpegFinish();
    }
    void putAll()
    {
        while (sceMpegRingbufferPut(&ring, 32, sceMpegRingbufferAvailableSize(&ring)) > 0) {
        }
    }
};

std::vector<uint8_t> header(const char* magic, uint32_t offset, uint32_t size)
{
    std::vector<uint8_t> h(2048);
    std::memcpy(h.data(), magic, 4);
    for (int i = 0; i < 4; ++i) {
        h[8 + i] = uint8_t(offset >> (24 - 8 * i));
        h[12 + i] = uint8_t(size >> (24 - 8 * i));
    }
    return h;
}

TEST(MpegHeader, OffsetAndSizeAreCheckedWords)
{
    struct Case {
        const char* magic;
        uint32_t offset;
        uint32_t size;
        bool ok;
    } cases[] = {
        {"PSMF", 2048, 20480, true},   {"PSMF", 4096, 0, true},      {"PSMX", 2048, 20480, false},
        {"PSMF", 0, 20480, false},     {"PSMF", 1024, 20480, false}, {"PSMF", 2048, 20481, false},
        {"PSMF", 3000, 20480, false},  {"PSMF", 0x80000000u, 2048, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> h = header(c.magic, c.offset, c.size);
        int size = -1;
        int r = sceMpegQueryStreamSize(h.data(), &size);
        EXPECT_EQ(r == 0, c.ok) << c.magic << " " << c.offset << " " << c.size;
        EXPECT_EQ(c.ok ? size : r, c.ok ? int(c.size) : SCE_MPEG_ERROR_BAD_HEADER);
    }
}

TEST(Mpeg, PicturesAreRedWithBlackMarginAndStampedInOrder)
{
    {
        Decoder d("red.pmf");
        d.putAll();
        EXPECT_EQ(d.source.pos, d.source.bytes.size());
        // The packets stay in the ring until units are asked for.
        EXPECT_EQ(sceMpegRingbufferAvailableSize(&d.ring), 240 - d.size / 2048);
        std::vector<uint32_t> frame(512 * 272);
        void* target = frame.data();
        int pictures = 0, withStamp = 0;
        uint32_t firstPts = 0;
        while (sceMpegGetAvcAu(&d.mpeg, d.video, &d.videoAu, nullptr) == 0) {
            if (d.videoAu.pts != SCE_MPEG_NO_PTS && withStamp++ == 0) firstPts = d.videoAu.pts;
            int out = 0;
            ASSERT_EQ(sceMpegAvcDecode(&d.mpeg, &d.videoAu, 512, &target, &out), 0);
            if (out == 0) continue;
            ++pictures;
            for (auto [x, y] : {std::pair{0, 0}, {479, 0}, {240, 136}, {0, 271}, {479, 271}}) {
                ASSERT_TRUE(isRed(frame[size_t(y) * 512 + x])) << std::hex << frame[size_t(y) * 512 + x];
            }
            for (int x = 480; x < 512; ++x) ASSERT_EQ(frame[size_t(100) * 512 + x], 0xFF000000u);
        }
        int out = 0;
        while (sceMpegAvcDecodeStop(&d.mpeg, 512, &target, &out) > 0) pictures += out;
        EXPECT_EQ(pictures, 60);
        EXPECT_GE(withStamp, 1);
        EXPECT_GT(firstPts, 0u);
        // Sound units still wait: the ring counts as holding them.
        EXPECT_EQ(sceMpegRingbufferAvailableSize(&d.ring), 239);
        std::vector<uint8_t> unit(SCE_MPEG_AUDIO_UNIT_BYTES);
        while (sceMpegGetAtracAu(&d.mpeg, d.audio, &d.audioAu, nullptr) == 0) {
            sceMpegAtracDecode(&d.mpeg, &d.audioAu, unit.data(), 0);
        }
        EXPECT_EQ(sceMpegRingbufferAvailableSize(&d.ring), 240);
        EXPECT_EQ(psp::control::mpegInstances(), 1);
    }
    EXPECT_EQ(psp::control::mpegInstances(), 0);
}

// The sound units of a movie, in order, with their stamps.
struct SoundUnits {
    std::vector<int16_t> samples;
    std::vector<uint32_t> stamps;
};

SoundUnits soundUnits(Decoder& d)
{
    SoundUnits units;
    std::vector<int16_t> unit(SCE_MPEG_AUDIO_SAMPLES * 2);
    int es = 0, outSize = 0;
    EXPECT_EQ(sceMpegQueryAtracEsSize(&d.mpeg, &es, &outSize), 0);
    EXPECT_EQ(outSize, 8192);
    while (sceMpegGetAtracAu(&d.mpeg, d.audio, &d.audioAu, nullptr) == 0) {
        EXPECT_EQ(sceMpegAtracDecode(&d.mpeg, &d.audioAu, unit.data(), units.stamps.empty()), 0);
        units.stamps.push_back(d.audioAu.pts);
        units.samples.insert(units.samples.end(), unit.begin(), unit.end());
    }
    return units;
}

uint32_t unitTicks(size_t k) { return uint32_t(std::llround(double(k) * 2048 * 90000 / 44100)); }

// There are least to most units, each stamped a unit's length after the
// one before it.
void expectSteppedUnits(const SoundUnits& units, size_t least, size_t most, const std::string& what = "")
{
    EXPECT_GE(units.stamps.size(), least) << what;
    EXPECT_LE(units.stamps.size(), most) << what;
    for (size_t k = 1; k < units.stamps.size(); ++k) {
        EXPECT_EQ(units.stamps[k] - units.stamps[0], unitTicks(k)) << what << " " << k;
    }
}

// ATRAC3plus sound (private stream 1): one unit per frame, each FFmpeg's
// decoding of that frame (the movie's frames as a RIFF file beside it);
// a unit whose frame begins a PES packet has that packet's stamp, the
// others none (the sound ring steps on from the last stamp).
TEST(Mpeg, AtracSoundUnitsAreTheFramesAsFfmpegDecodesThem)
{
    Decoder d("red.pmf");
    d.putAll();
    std::vector<int16_t> reference = soundtest::ffmpegDecode(kFixtures + "red.at3");
    SoundUnits units = soundUnits(d);
    ASSERT_EQ(units.samples.size(), reference.size());
    EXPECT_EQ(units.stamps.size(), 44u);  // two seconds: 44 frames of 2048 samples
    for (size_t i = 0; i < reference.size(); ++i) {
        ASSERT_NEAR(units.samples[i], reference[i], 1) << i;
    }
    EXPECT_NEAR(toneFrequency(units.samples), 430.66, 1.0);
    ASSERT_EQ(sceMpegGetAvcAu(&d.mpeg, d.video, &d.videoAu, nullptr), 0);
    EXPECT_EQ(units.stamps[0], d.videoAu.pts);  // the sound starts with the pictures
    size_t stamped = 0;
    for (size_t k = 0; k < units.stamps.size(); ++k) {
        if (units.stamps[k] == SCE_MPEG_NO_PTS) continue;
        ++stamped;
        EXPECT_EQ(units.stamps[k] - units.stamps[0], unitTicks(k)) << k;
    }
    EXPECT_GE(stamped, units.stamps.size() / 3);  // one in each packet of 2.7 frames
}

// MPEG sound (stream 0xC0, 44100 Hz) and AC-3 sound (private stream 1,
// substream 0x80, 48000 Hz, resampled): units cut from the decoded
// samples, stamped from the first. The tone is measured over the middle
// second: a coded tone's edges ring.
TEST(Mpeg, DecodedSoundUnitsCarryTheToneStampedFromTheFirstStamp)
{
    for (const char* name : {"red_mp2.pmf", "red_ac3.pmf"}) {
        Decoder d(name);
        d.putAll();
        SoundUnits units = soundUnits(d);
        expectSteppedUnits(units, 42, 44, name);  // two seconds: 43 units of 2048 samples
        ASSERT_GE(units.samples.size(), 44100u * 2 * 3 / 2) << name;
        std::vector<int16_t> middle(units.samples.begin() + 44100, units.samples.begin() + 44100 * 3);
        EXPECT_NEAR(toneFrequency(middle), 440.0, 5.0) << name;
    }
}

TEST(Mpeg, AMovieWithoutSoundGetsSilentUnitsStampedWithThePictures)
{
    Decoder d("silent.pmf");
    d.putAll();
    std::vector<int16_t> unit(SCE_MPEG_AUDIO_SAMPLES * 2, 7);
    std::vector<uint32_t> stamps;
    int units = 0;
    while (sceMpegGetAtracAu(&d.mpeg, d.audio, &d.audioAu, nullptr) == 0) {
        ASSERT_EQ(sceMpegAtracDecode(&d.mpeg, &d.audioAu, unit.data(), 0), 0);
        for (int16_t s : unit) ASSERT_EQ(s, 0);
        stamps.push_back(d.audioAu.pts);
        ++units;
    }
    ASSERT_GE(units, 20);  // one second of pictures
    EXPECT_LE(units, 23);
    ASSERT_EQ(sceMpegGetAvcAu(&d.mpeg, d.video, &d.videoAu, nullptr), 0);
    EXPECT_EQ(stamps[0], d.videoAu.pts);
}

// ATRAC3plus at 48000 Hz (the 430.66 Hz frames of red.pmf with codec words
// naming 48000 Hz: 468.75 Hz), resampled to 44100 Hz, its units stamped
// from the first frame's stamp.
TEST(Mpeg, AtracAt48kHzIsResampledAndStampedFromItsFirstStamp)
{
    Decoder d("red_48k.pmf");
    d.putAll();
    SoundUnits units = soundUnits(d);
    expectSteppedUnits(units, 40, 41);  // 44 frames of 2048 samples at 48000 Hz: 40.4 units at 44100 Hz
    EXPECT_NEAR(toneFrequency(units.samples), 468.75, 1.0);
    ASSERT_EQ(sceMpegGetAvcAu(&d.mpeg, d.video, &d.videoAu, nullptr), 0);
    ASSERT_FALSE(units.stamps.empty());
    EXPECT_EQ(units.stamps[0], d.videoAu.pts);
}

// A movie's sound units are silent, as many as its 2 s of pictures take,
// stamped from the first picture.
void expectSilentUnits(Decoder& d, const char* name)
{
    SoundUnits units = soundUnits(d);
    expectSteppedUnits(units, 42, 44, name);
    size_t loud = std::count_if(units.samples.begin(), units.samples.end(), [](int16_t s) { return s != 0; });
    EXPECT_EQ(loud, 0u) << name;
    ASSERT_EQ(sceMpegGetAvcAu(&d.mpeg, d.video, &d.videoAu, nullptr), 0) << name;
    ASSERT_FALSE(units.stamps.empty()) << name;
    EXPECT_EQ(units.stamps[0], d.videoAu.pts) << name;
}

// A sound stream that yields no unit plays as silence, as no sound does:
// ATRAC3plus frames whose codec word names no rate, MP2 frames with the
// reserved sampling index, and MP2 frames of 44100 Hz whose headers name
// MPEG-2 at 24000 Hz (each a frame of another size than its own: the
// bytes after it begin no header, so none is decoded).
TEST(Mpeg, SoundThatYieldsNoUnitGivesSilentUnitsStampedWithThePictures)
{
    for (const char* name : {"red_norate.pmf", "red_mp2_reserved.pmf", "red_mp2_24k.pmf"}) {
        Decoder d(name);
        d.putAll();
        expectSilentUnits(d, name);
    }
}

// A long movie whose sound yields nothing goes silent within a full ring
// of packets from its first sound packet, before its end: red_norate.pmf
// followed by 300 packs of padding.
TEST(Mpeg, SoundThatYieldsNoUnitGoesSilentWithinARingOfPackets)
{
    std::vector<uint8_t> bytes = readFile(kFixtures + "red_norate.pmf");
    std::vector<uint8_t> pack(bytes.begin() + 2048, bytes.begin() + 2048 + 14);  // the first pack's header
    const uint8_t padding[] = {0x00, 0x00, 0x01, 0xBE, (2048 - 20) >> 8, (2048 - 20) & 0xFF};
    pack.insert(pack.end(), std::begin(padding), std::end(padding));
    pack.resize(2048, 0xFF);
    for (int n = 0; n < 300; ++n) bytes.insert(bytes.end(), pack.begin(), pack.end());
    const uint32_t size = uint32_t(bytes.size() - 2048);
    for (int i = 0; i < 4; ++i) bytes[12 + i] = uint8_t(size >> (24 - 8 * i));
    Decoder d(bytes);
    bool unit = false;
    while (!unit && d.source.pos < d.source.bytes.size()) {
        sceMpegRingbufferPut(&d.ring, 32, sceMpegRingbufferAvailableSize(&d.ring));
        unit = sceMpegGetAtracAu(&d.mpeg, d.audio, &d.audioAu, nullptr) == 0;
    }
    ASSERT_TRUE(unit);
    EXPECT_LT(d.source.pos, d.source.bytes.size());
    ASSERT_EQ(sceMpegGetAvcAu(&d.mpeg, d.video, &d.videoAu, nullptr), 0);
    EXPECT_EQ(d.audioAu.pts, d.videoAu.pts);
}

TEST(Mpeg, TheRingReadsOnlyWholePacketsAndStopsAtTheCallbacksEnd)
{
    Decoder d("red_short.pmf");
    EXPECT_EQ(sceMpegRingbufferPut(&d.ring, 32, 1), 1);
    EXPECT_EQ(sceMpegRingbufferAvailableSize(&d.ring), 239);
    EXPECT_EQ(sceMpegRingbufferPut(&d.ring, 32, 240), 2);  // the file has three packets
    EXPECT_EQ(sceMpegRingbufferPut(&d.ring, 32, 240), 0);
    int pictures = 0;
    std::vector<uint32_t> frame(512 * 272);
    void* target = frame.data();
    while (sceMpegGetAvcAu(&d.mpeg, d.video, &d.videoAu, nullptr) == 0) {
        int out = 0;
        ASSERT_EQ(sceMpegAvcDecode(&d.mpeg, &d.videoAu, 512, &target, &out), 0);
        pictures += out;
    }
    EXPECT_EQ(pictures, 3);
    EXPECT_EQ(sceMpegGetAvcAu(&d.mpeg, d.video, &d.videoAu, nullptr), SCE_MPEG_ERROR_NO_DATA);
}

}  // namespace
