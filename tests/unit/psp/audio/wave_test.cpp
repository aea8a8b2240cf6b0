/*
 * Tests the wave output both through PspLibWaveAudio and through direct sceWave calls: volumes,
 * argument limits, saturation, pacing and the capture files. A capture is requested with the
 * VANTOR_AUDIO setting before init, a channel needs its length set before it is written, and its
 * channelN.wav is read back only after shutdown or exit. Lengths and return values count frames,
 * while the sample vectors hold two values per stereo frame. The tests that start the service with
 * sceWaveInit end it themselves with sceWaveExit.
 */
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include "psp/audio/PspLibWaveAudio.h"
#include "sce_wave.h"
#include "sound_env.h"

using namespace soundtest;
using vantor::PspLibWaveAudio;

namespace {

class WaveTest : public SoundTest {
protected:
    void TearDown() override
    {
        // A test may leave the wrapper initialised, as the first one does; without this shutdown
        // the next init would find the service already running.
        if (PspLibWaveAudio::getInstance()->isInitialized()) {
            PspLibWaveAudio::getInstance()->shutdown();
        }
        SoundTest::TearDown();
    }
};

TEST_F(WaveTest, UninitialisedServiceLogsAndWritesNothing)
{
    // 512 samples make 256 stereo frames. The refused write returns 0, no frames, rather than an
    // error code.
    std::vector<int16_t> block(512, 1);
    EXPECT_EQ(PspLibWaveAudio::getInstance()->writeBlocking(0, 1.0f, 1.0f, reinterpret_cast<char*>(block.data())), 0);
    EXPECT_NE(log().find("TARNEL ERROR: writeBlocking: PspLibWaveAudio not initialized"), std::string::npos);
    EXPECT_EQ(sceWaveAudioWriteBlocking(0, 0x8000, 0x8000, block.data()), SCE_WAVE_ERROR_NOT_INIT);

    PspLibWaveAudio::getInstance()->init();
    // A second init is harmless to the caller: it only logs.
    PspLibWaveAudio::getInstance()->init();
    EXPECT_NE(log().find("PspLibWave already initialized"), std::string::npos);
}

TEST_F(WaveTest, CaptureHoldsTheBlocksAfterTheirVolumes)
{
    psp::control::setSetting("VANTOR_AUDIO", "wav:" + dir.path());
    PspLibWaveAudio* wave = PspLibWaveAudio::getInstance();
    wave->init();
    wave->setStereo(0, true);
    wave->setLength(0, 256);
    std::vector<int16_t> ramp(512);
    for (size_t i = 0; i < ramp.size(); ++i) {
        // The ramp runs from -25600 to 511 * 100 - 25600 = 25500, inside the 16-bit range, so full
        // volume must return it unchanged.
        ramp[i] = static_cast<int16_t>(i * 100 - 25600);
    }
    EXPECT_EQ(wave->writeBlocking(0, 1.0f, 1.0f, reinterpret_cast<char*>(ramp.data())), 256);
    // The channel's volume scales the volumes given with each write. The left side stays as it was
    // and the right is halved: ramp[1] = -25500 is captured as -12750.
    wave->setVolume(0, 1.0f, 0.5f);
    EXPECT_EQ(wave->writeBlocking(0, 1.0f, 1.0f, reinterpret_cast<char*>(ramp.data())), 256);
    // Mono: one sample a frame, heard on both sides.
    wave->setStereo(1, false);
    wave->setLength(1, 64);
    EXPECT_EQ(wave->writeBlocking(1, 1.0f, 1.0f, reinterpret_cast<char*>(ramp.data())), 64);
    wave->shutdown();

    std::vector<int16_t> ch0 = wavSamples(dir / "channel0.wav");
    // Two writes of 256 frames with two samples each.
    ASSERT_EQ(ch0.size(), 1024u);
    EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), ch0.begin()));
    for (size_t i = 0; i < 512; i += 2) {
        EXPECT_EQ(ch0[512 + i], ramp[i]);
        EXPECT_EQ(ch0[512 + i + 1], ramp[i + 1] >> 1) << i;
    }
    std::vector<int16_t> ch1 = wavSamples(dir / "channel1.wav");
    ASSERT_EQ(ch1.size(), 128u);
    // Mono sample 5 becomes frame 5, which fills places 10 and 11 of the capture; 64 frames
    // therefore give 128 samples.
    EXPECT_EQ(ch1[10], ramp[5]);
    EXPECT_EQ(ch1[11], ramp[5]);

    std::string info = run("soxi '" + dir / "channel0.wav" + "' 2>&1");
    EXPECT_NE(info.find("44100"), std::string::npos) << info;
    EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
}

TEST_F(WaveTest, RefusedArguments)
{
    ASSERT_EQ(sceWaveInit(), 0);
    EXPECT_EQ(sceWaveInit(), SCE_WAVE_ERROR_ALREADY_INIT);
    // The accepted lengths are multiples of 64, up to 65472 = 1023 * 64: 100 is within the range
    // but no multiple, and 65536 is a multiple but too long. Channels run from 0 to 7.
    struct Case {
        int channel;
        int samples;
        int expected;
    } cases[] = {
        {0, 0, SCE_WAVE_ERROR_INVALID_SIZE},     {0, 63, SCE_WAVE_ERROR_INVALID_SIZE},
        {0, 100, SCE_WAVE_ERROR_INVALID_SIZE},   {0, 65536, SCE_WAVE_ERROR_INVALID_SIZE},
        {0, 65472, 0},                           {7, 64, 0},
        {8, 64, SCE_WAVE_ERROR_INVALID_CHANNEL}, {-1, 64, SCE_WAVE_ERROR_INVALID_CHANNEL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sceWaveAudioSetSample(c.channel, c.samples), c.expected) << c.channel << " " << c.samples;
    }
    EXPECT_EQ(sceWaveAudioSetFormat(0, 0x20), SCE_WAVE_ERROR_INVALID_FORMAT);
    EXPECT_EQ(sceWaveAudioSetVolume(0, 0x10000, 0), SCE_WAVE_ERROR_INVALID_VOLUME);
    EXPECT_EQ(sceWaveAudioWriteBlocking(0, 0x8000, 0x8000, nullptr), SCE_WAVE_ERROR_INVALID_POINTER);
    // Channel 2 never had its length set, so the write is refused for its size although the
    // pointer is not null. Channel 0 in the line before has the length 65472 from the table, which
    // leaves the null pointer as the reason.
    EXPECT_EQ(sceWaveAudioWriteBlocking(2, 0x8000, 0x8000, "x"), SCE_WAVE_ERROR_INVALID_SIZE);
    EXPECT_EQ(sceWaveExit(), 0);
    EXPECT_EQ(sceWaveExit(), SCE_WAVE_ERROR_NOT_INIT);
}

TEST_F(WaveTest, LoudBlocksSaturate)
{
    psp::control::setSetting("VANTOR_AUDIO", "wav:" + dir.path());
    ASSERT_EQ(sceWaveInit(), 0);
    ASSERT_EQ(sceWaveAudioSetSample(3, 64), 0);
    std::vector<int16_t> block(128, 30000);
    block[1] = -30000;
    // 0x8000 is unchanged volume, so 0xFFFF nearly doubles: 30000 becomes about 59998 and must
    // stop at 32767. Plain 16-bit wrapping would give -5538, a loud click of the wrong sign.
    EXPECT_EQ(sceWaveAudioWriteBlocking(3, 0xFFFF, 0xFFFF, block.data()), 64);
    ASSERT_EQ(sceWaveExit(), 0);
    std::vector<int16_t> out = wavSamples(dir / "channel3.wav");
    ASSERT_EQ(out.size(), 128u);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
}

// A capture that runs out of room (here the file-size limit, as a full disk
// would) stops with one line: the header counts the whole frames in the
// file, and nothing more is written once there is room again.
TEST_F(WaveTest, ACaptureOutOfRoomStopsWithATrueHeader)
{
    psp::control::setSetting("VANTOR_AUDIO", "wav:" + dir.path());
    ASSERT_EQ(sceWaveInit(), 0);
    ASSERT_EQ(sceWaveAudioSetSample(0, 256), 0);
    std::vector<int16_t> block(512, 1000);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG, which is the error the capture has to handle.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit unlimited{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    rlimit small = unlimited;
    // Only the soft limit is lowered, so it can be raised again later. Two blocks fit (512
    // frames); the third is cut after 88 frames and 2 bytes.
    small.rlim_cur = 44 + 600 * 4 + 2;  // the header, 600 frames and half of one
    testing::internal::CaptureStderr();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (int i = 0; i < 4; ++i) {
        // A failing capture must not disturb playback: each write still reports its 256 frames.
        EXPECT_EQ(sceWaveAudioWriteBlocking(0, 0x8000, 0x8000, block.data()), 256);
    }
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    EXPECT_EQ(sceWaveAudioWriteBlocking(0, 0x8000, 0x8000, block.data()), 256);
    ASSERT_EQ(sceWaveExit(), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    std::signal(SIGXFSZ, previous);

    std::vector<uint8_t> wav = readFile(dir / "channel0.wav");
    // The 2 bytes of the half frame are gone from the file, not merely left out of the header's
    // count.
    ASSERT_EQ(wav.size(), 44u + 600 * 4);
    auto at = [&](size_t i) {
        // WAV sizes are little-endian. The top byte is made unsigned before its shift, as shifting
        // an int by 24 could reach the sign bit.
        return uint32_t(wav[i] | wav[i + 1] << 8 | wav[i + 2] << 16) | uint32_t(wav[i + 3]) << 24;
    };
    // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 plus the data; the size at
    // offset 40 counts the data alone.
    EXPECT_EQ(at(4), 36u + 600 * 4);
    EXPECT_EQ(at(40), 600u * 4);
    std::vector<int16_t> samples = wavSamples(dir / "channel0.wav");
    EXPECT_EQ(std::count(samples.begin(), samples.end(), 1000), 1200);
    // 600 frames at 44100 Hz last 0.0136 s, printed as 0.014.
    EXPECT_EQ(said,
              "audio: cannot write " + (dir / "channel0.wav") + " (File too large): its capture stops at 0.014 s\n");
}

// However little room is left when a capture starts (the file-size limit
// standing for a full disk), a channel's file is whole: no file where its
// header does not fit, else the header and as many whole frames as fit,
// counted by the header.
TEST_F(WaveTest, EveryFileLeftIsAWholeWav)
{
    constexpr uint32_t kBlock = 256 * 4;
    // The limits sit around each boundary: 43 is one byte short of a header, 44 to 47 hold a
    // header and no frame, 48 holds one frame, and the last has more room than the three blocks
    // need.
    const uint32_t limits[] = {0, 1, 20, 43, 44, 45, 47, 48, 44 + kBlock + 3, 44 + 2 * kBlock, 44 + 4 * kBlock};
    std::vector<int16_t> block(512, 1000);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit unlimited{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    for (uint32_t limit : limits) {
        const std::string folder = dir / ("limit" + std::to_string(limit));
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        psp::control::setSetting("VANTOR_AUDIO", "wav:" + folder);
        ASSERT_EQ(sceWaveInit(), 0);
        ASSERT_EQ(sceWaveAudioSetSample(0, 256), 0);
        rlimit small = unlimited;
        small.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(sceWaveAudioWriteBlocking(0, 0x8000, 0x8000, block.data()), 256);
        }
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
        ASSERT_EQ(sceWaveExit(), 0);

        const std::string path = folder + "/channel0.wav";
        if (limit < 44) {
            EXPECT_FALSE(std::filesystem::exists(path)) << limit << ": " << readFile(path).size() << " bytes left";
            continue;
        }
        // Rounds the room down to whole 4-byte frames: limit 47 gives 3 / 4 * 4 = 0, and one block
        // plus 3 bytes gives 1024. The cap is the three blocks written.
        const uint32_t data = std::min(3 * kBlock, (limit - 44) / 4 * 4);
        std::vector<uint8_t> wav = readFile(path);
        ASSERT_EQ(wav.size(), 44u + data) << limit;
        auto at = [&](size_t i) {
            return uint32_t(wav[i] | wav[i + 1] << 8 | wav[i + 2] << 16) | uint32_t(wav[i + 3]) << 24;
        };
        EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF") << limit;
        EXPECT_EQ(at(4), 36u + data) << limit;
        EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ") << limit;
        EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data") << limit;
        EXPECT_EQ(at(40), data) << limit;
        std::vector<int16_t> samples = wavSamples(path);
        EXPECT_EQ(std::count(samples.begin(), samples.end(), 1000), data / 2) << limit;
    }
    std::signal(SIGXFSZ, previous);
}

TEST_F(WaveTest, RealtimeChannelsAreHeardAtTheOutputRate)
{
    psp::control::setAudioRealtime(true);
    ASSERT_EQ(sceWaveInit(), 0);
    ASSERT_EQ(sceWaveAudioSetSample(1, 1024), 0);
    std::vector<int16_t> block(2048, 0);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(sceWaveAudioWriteBlocking(1, 0x8000, 0x8000, block.data()), 1024);
    ASSERT_EQ(sceWaveAudioWriteBlocking(1, 0x8000, 0x8000, block.data()), 1024);
    // The second write returned once the first block had been heard: only
    // the block now playing is left.
    EXPECT_LE(sceWaveAudioGetRestSample(1), 1024);
    // One second of blocks cannot be accepted faster than it is heard.
    for (int i = 2; i < 44; ++i) {
        // With these there are 44 writes. The last returns when 43 blocks have been heard, 43 *
        // 1024 / 44100 = 0.998 s, so the bound of 0.9 leaves some slack for timing.
        ASSERT_EQ(sceWaveAudioWriteBlocking(1, 0x8000, 0x8000, block.data()), 1024);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 0.9);
    EXPECT_EQ(sceWaveExit(), 0);
}

}  // namespace
