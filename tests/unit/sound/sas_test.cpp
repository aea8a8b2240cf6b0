/*
 * Drives the sceSas mixer with generated VAG sounds and checks the samples and the end flags it
 * produces. A test loads a voice and keys it on, then mixes grains of 256 samples until the
 * voice's end flag rises or a set number is done. Output is compared with ffmpeg's decoding, with
 * an earlier render or with silence. The mixer is one global instance, so the fixture starts it
 * before each test and exits it afterwards.
 */
#include <random>

#include "sce_sas.h"
#include "sound_env.h"

using namespace soundtest;

namespace {

// Samples per channel in one mix. The output buffer holds twice as many, left and right in turn.
constexpr int kGrain = 256;

class SasTest : public SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        ASSERT_EQ(sceSasInitWithGrain(kGrain), 0);
    }
    void TearDown() override
    {
        sceSasExit();
        // One test ends with the plain mix switched on, so it is switched off for the tests after
        // it.
        psp::control::setSasPlainMix(false);
        SoundTest::TearDown();
    }

    // Mixes one grain; the interleaved samples.
    std::vector<int16_t> core()
    {
        // A fatal assertion cannot be used in a function that returns a value. The samples are
        // copied out because the next mix overwrites the buffer.
        EXPECT_EQ(sceSasCore(out), 0);
        return std::vector<int16_t>(out, out + 2 * kGrain);
    }

    // Skips the 48-byte VAG header, since the voice takes bare 16-byte blocks. A pitch of 0x1000
    // is normal speed and a volume of 0x1000 is the highest accepted. Key-on comes last because it
    // is refused for a voice without data.
    void start(int voice, const std::vector<uint8_t>& vag, int pitch = 0x1000, int loop = 0, int volume = 0x1000)
    {
        ASSERT_EQ(sceSasSetVoice(voice, vag.data() + 48, static_cast<int>(vag.size()) - 48, loop), 0);
        ASSERT_EQ(sceSasSetPitch(voice, pitch), 0);
        ASSERT_EQ(sceSasSetVolume(voice, volume, volume, 0, 0), 0);
        ASSERT_EQ(sceSasSetKeyOn(voice), 0);
    }

    // Left samples until the voice's end flag rises (at most `limit` grains).
    std::vector<int16_t> playOut(int voice, int limit = 4000)
    {
        std::vector<int16_t> left;
        // The flag is tested before each mix, so a voice that has already ended gives an empty
        // result. The grain in which the flag rises is kept whole, zeros after the sound included.
        // The limit stops a looping voice, whose flag stays down.
        for (int g = 0; g < limit && !(sceSasGetEndFlag() & (1u << voice)); ++g) {
            std::vector<int16_t> grain = core();
            for (int i = 0; i < kGrain; ++i) {
                // Even indexes are the left channel. start() sets both sides to the same volume,
                // so one side is enough.
                left.push_back(grain[2 * i]);
            }
        }
        return left;
    }

    // The mixer refuses a misaligned buffer, as the "unaligned" case below shows.
    alignas(64) int16_t out[2 * kGrain];
};

TEST_F(SasTest, DecodingEqualsFfmpeg)
{
    for (std::string args : {"--sine 440 --seconds 0.1", "--noise 7 --blocks 40", "--noise 11 --blocks 33"}) {
        std::string path = dir / "s.vag";
        std::vector<uint8_t> vag = makeVag(path, args);
        std::vector<int16_t> reference = ffmpegDecode(path);
        ASSERT_FALSE(reference.empty()) << args;
        start(0, vag);
        std::vector<int16_t> played = playOut(0);
        // std::equal reads as many played samples as the reference has, so the length must be
        // settled first.
        ASSERT_GE(played.size(), reference.size()) << args;
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), played.begin())) << args;
        // A block decodes to 28 samples, so 40 blocks give 1120. Five grains hold 1280, and the
        // remaining 160 must be zero.
        for (size_t i = reference.size(); i < played.size(); ++i) {
            ASSERT_EQ(played[i], 0) << args << " at " << i;
        }
        // The end flag rose in the grain where the data ended.
        EXPECT_LT(played.size(), reference.size() + kGrain) << args;
    }
}

TEST_F(SasTest, PitchTwoHalvesTheLength)
{
    std::vector<uint8_t> vag = makeVag(dir / "a.vag", "--sine 440 --seconds 0.5");
    // Counts sign changes in the first n samples, with zero taken as positive. Both renders are
    // longer than the 4410 samples looked at.
    auto crossings = [](const std::vector<int16_t>& s, size_t n) {
        int c = 0;
        for (size_t i = 1; i < n; ++i) c += (s[i - 1] < 0) != (s[i] < 0);
        return c;
    };
    start(2, vag, 0x1000);
    std::vector<int16_t> normal = playOut(2);
    start(2, vag, 0x2000);
    std::vector<int16_t> doubled = playOut(2);
    // Lengths are rounded up to whole grains. With 788 blocks, for example, there are 22064
    // samples: 87 grains at normal pitch, and 44 for the 11032 left at double pitch.
    size_t samples = (vag.size() - 48) / 16 * 28;
    EXPECT_EQ(normal.size(), (samples + kGrain - 1) / kGrain * kGrain);
    EXPECT_EQ(doubled.size(), (samples / 2 + kGrain - 1) / kGrain * kGrain);
    // 440 Hz over 0.1 s is 88 crossings; at pitch 2.0, 176.
    EXPECT_NEAR(crossings(normal, 4410), 88, 2);
    EXPECT_NEAR(crossings(doubled, 4410), 176, 2);
}

TEST_F(SasTest, EndFlags)
{
    // Voices that have not been started count as ended, so all 32 bits are set after init.
    EXPECT_EQ(sceSasGetEndFlag(), 0xFFFFFFFFu);
    std::vector<uint8_t> vag = makeVag(dir / "e.vag", "--sine 440 --seconds 0.01");  // 441 samples: 2 grains
    start(5, vag, 0x1000, 0);
    // Key-on clears the bit at once, before anything is mixed.
    EXPECT_EQ(sceSasGetEndFlag(), ~(1u << 5));
    // The first grain uses 256 of the 441 samples, so the voice is still playing. The second
    // reaches the end.
    core();
    EXPECT_FALSE(sceSasGetEndFlag() & (1u << 5));
    core();
    EXPECT_TRUE(sceSasGetEndFlag() & (1u << 5));

    // A looping voice holds until key-off, which silences it in the next grain.
    start(6, vag, 0x1000, 1);
    // Twenty grains are 5120 samples, more than eleven times the length of the sound, so the voice
    // has passed its end many times.
    for (int i = 0; i < 20; ++i) {
        std::vector<int16_t> g = core();
        ASSERT_FALSE(sceSasGetEndFlag() & (1u << 6));
        ASSERT_TRUE(std::any_of(g.begin(), g.end(), [](int16_t s) { return s != 0; }));
    }
    ASSERT_EQ(sceSasSetKeyOff(6), 0);
    // Key-off alone does not raise the flag. It rises with the next mix, which is already silent.
    EXPECT_FALSE(sceSasGetEndFlag() & (1u << 6));
    std::vector<int16_t> g = core();
    EXPECT_TRUE(std::all_of(g.begin(), g.end(), [](int16_t s) { return s == 0; }));
    EXPECT_EQ(sceSasGetEndFlag(), 0xFFFFFFFFu);
}

TEST_F(SasTest, LoopRestartsAtTheLoopStartBlock)
{
    // Block flags by hand: block 0 plain, block 1 loop start, block 2 end.
    std::vector<uint8_t> vag = makeVag(dir / "l.vag", "--noise 5 --blocks 3 --no-end");
    // The second byte of a block holds its flags. Block 1 starts 16 bytes after the header and
    // block 2 starts 32 bytes after it.
    vag[48 + 16 + 1] = 0x04;
    vag[48 + 32 + 1] = 0x01;
    std::vector<uint8_t> once = vag;
    start(0, once, 0x1000, 0);
    std::vector<int16_t> single = playOut(0);
    // Three blocks of 28 samples make 84, the length of one pass.
    ASSERT_GE(single.size(), 84u);
    start(0, vag, 0x1000, 1);
    std::vector<int16_t> looped;
    for (int i = 0; i < 2; ++i) {
        std::vector<int16_t> g = core();
        for (int k = 0; k < kGrain; ++k) looped.push_back(g[2 * k]);
    }
    // Only the first pass can be compared with the single play. At sample 84 block 1 is decoded
    // after block 2 instead of block 0, so its samples may differ.
    EXPECT_TRUE(std::equal(single.begin(), single.begin() + 84, looped.begin()));
    EXPECT_FALSE(sceSasGetEndFlag() & 1u);
    // The second pass decodes blocks 1 and 2 again, with the history kept:
    // nothing silent, no end.
    EXPECT_TRUE(std::any_of(looped.begin() + 84, looped.begin() + 140, [](int16_t s) { return s != 0; }));
}

TEST_F(SasTest, RefusedCalls)
{
    std::vector<uint8_t> data(64, 0);
    // The calls are made while the table is built, from top to bottom, and the loop only compares
    // the results. Accepted limits stand next to refused values, such as pitch 0x4000 and 0x4001.
    // The last row is refused because the fixture has already started the mixer.
    struct Case {
        const char* what;
        int result;
        int expected;
    } cases[] = {
        {"voice -1", sceSasSetPitch(-1, 0x1000), SCE_SAS_ERROR_INVALID_VOICE},
        {"voice 32", sceSasSetKeyOn(32), SCE_SAS_ERROR_INVALID_VOICE},
        {"pitch 0", sceSasSetPitch(0, 0), SCE_SAS_ERROR_INVALID_PITCH},
        {"pitch 0x4001", sceSasSetPitch(0, 0x4001), SCE_SAS_ERROR_INVALID_PITCH},
        {"pitch 0x4000", sceSasSetPitch(0, 0x4000), 0},
        {"volume -1", sceSasSetVolume(0, -1, 0, 0, 0), SCE_SAS_ERROR_INVALID_VOLUME},
        {"volume 0x1001", sceSasSetVolume(0, 0, 0x1001, 0, 0), SCE_SAS_ERROR_INVALID_VOLUME},
        {"null data", sceSasSetVoice(0, nullptr, 64, 0), SCE_SAS_ERROR_INVALID_ADDRESS},
        {"size 15", sceSasSetVoice(0, data.data(), 15, 0), SCE_SAS_ERROR_INVALID_SIZE},
        {"size -16", sceSasSetVoice(0, data.data(), -16, 0), SCE_SAS_ERROR_INVALID_SIZE},
        {"loop 2", sceSasSetVoice(0, data.data(), 64, 2), SCE_SAS_ERROR_INVALID_LOOP},
        {"key-on without data", sceSasSetKeyOn(1), SCE_SAS_ERROR_INVALID_ADDRESS},
        {"unaligned", sceSasCore(reinterpret_cast<char*>(out) + 2), SCE_SAS_ERROR_ALIGNMENT},
        {"effect 7", sceSasSetEffectType(7), SCE_SAS_ERROR_INVALID_EFFECT},
        {"effect -1", sceSasSetEffectType(-1), 0},
        {"second init", sceSasInitWithGrain(256), SCE_SAS_ERROR_ALREADY_INIT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.what;
    }
    sceSasExit();
    EXPECT_EQ(sceSasInitWithGrain(100), SCE_SAS_ERROR_INVALID_GRAIN);
    EXPECT_EQ(sceSasInitWithGrain(4096), SCE_SAS_ERROR_INVALID_GRAIN);
    // Both refused inits leave the mixer stopped, so a voice call must report that.
    EXPECT_EQ(sceSasSetKeyOn(0), SCE_SAS_ERROR_NOT_INIT);
    ASSERT_EQ(sceSasInitWithGrain(kGrain), 0);

    // Bad filters, a trailing partial block and the stop flag play safely.
    std::vector<uint8_t> bad(16 * 4 + 5, 0xF7);
    bad[1] = 0x00;
    bad[17] = 0x02;
    bad[33] = 0x07;
    // The 69 bytes are four blocks and 5 bytes over. The size is accepted although it is not a
    // multiple of 16.
    ASSERT_EQ(sceSasSetVoice(3, bad.data(), static_cast<int>(bad.size()), 1), 0);
    ASSERT_EQ(sceSasSetKeyOn(3), 0);
    for (int i = 0; i < 4; ++i) core();
    EXPECT_FALSE(sceSasGetEndFlag() & (1u << 3));  // looping over blocks 0 and 1
}

TEST_F(SasTest, FastMixEqualsPlainMix)
{
    std::mt19937 rng(1234);
    std::vector<std::vector<uint8_t>> sounds;
    for (int i = 0; i < 6; ++i) {
        // Lengths run from 30 to 115 blocks, so voices end at different points of the render.
        sounds.push_back(makeVag(dir / ("d" + std::to_string(i) + ".vag"),
                                 "--noise " + std::to_string(i + 1) + " --blocks " + std::to_string(30 + 17 * i)));
    }
    // Normal pitch appears three times to make it frequent. The others cover the lowest and
    // highest accepted values and one just above normal.
    const int pitches[] = {0x1000, 0x1000, 0x1000, 0x0800, 0x1800, 0x4000, 0x0001, 0x1001};
    auto render = [&](bool plain) {
        psp::control::setSasPlainMix(plain);
        // Restarting the mixer drops all voices, so both renders begin from the same state.
        sceSasExit();
        EXPECT_EQ(sceSasInitWithGrain(kGrain), 0);
        // Works on a copy, and rng itself is never advanced, so both renders draw the same sounds,
        // pitches, loops and volumes.
        std::mt19937 local(rng);
        std::vector<int16_t> all;
        for (int v = 0; v < 32; ++v) {
            const auto& s = sounds[local() % sounds.size()];
            start(v, s, pitches[local() % 8], static_cast<int>(local() % 2), static_cast<int>(local() % 0x1001));
        }
        for (int g = 0; g < 40; ++g) {
            if (g == 20) {
                sceSasSetPitch(3, 0x1000);  // a voice leaves the interpolated path mid-way
                sceSasSetKeyOff(4);
            }
            std::vector<int16_t> grain = core();
            all.insert(all.end(), grain.begin(), grain.end());
        }
        return all;
    };
    std::vector<int16_t> fast = render(false);
    std::vector<int16_t> plain = render(true);
    ASSERT_EQ(fast.size(), plain.size());
    EXPECT_TRUE(fast == plain);
    // Two silent renders would also be equal, so the output must contain sound.
    EXPECT_TRUE(std::any_of(fast.begin(), fast.end(), [](int16_t s) { return s != 0; }));
}

}  // namespace
