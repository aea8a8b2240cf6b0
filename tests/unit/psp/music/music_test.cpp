#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <filesystem>
#include <fstream>
#include <thread>

#include "psp/CallbackHandler.h"
#include "psp/PspUmdManager.h"
#include "psp/audio/PspLibWaveAudio.h"
#include "psp/music/DvdUmdIo.h"
#include "psp/music/PspBackgroundMusicController.h"
#include "psp/music/StrFile.h"
#include "pspcontrol/control_mpeg.h"
#include "sce_atrac.h"
#include "sce_io.h"
#include "sce_umd.h"
#include "sce_wave.h"
#include "sound_env.h"
#include "watchdog.h"

using namespace soundtest;
using vantor::PspBackgroundMusicController;

namespace {

constexpr size_t kSecond = 44100;

// A PCM WAV file: 2 channels of 16 bits at `rate`, the given frames (the
// left sample in the low half of each word).
std::vector<uint8_t> pcmWav(uint32_t rate, const std::vector<uint32_t>& frames)
{
    std::vector<uint8_t> wav;
    auto bytes = [&](const char* text) { wav.insert(wav.end(), text, text + 4); };
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) wav.push_back(uint8_t(v >> (8 * i)));
    };
    const uint32_t data = uint32_t(frames.size()) * 4;
    bytes("RIFF"), le(36 + data, 4), bytes("WAVE");
    bytes("fmt "), le(16, 4), le(1, 2), le(2, 2), le(rate, 4), le(rate * 4, 4), le(4, 2), le(16, 2);
    bytes("data"), le(data, 4);
    for (uint32_t frame : frames) le(frame, 4);
    return wav;
}

// The fixture writer's files, decoded by FFmpeg: the frames it promised,
// the tone at the frequency of its index (a multiple of 16 of 44100/32768
// Hz), both channels alike, or silence.
TEST(Atrac3plusWriter, FfmpegDecodesTheToneOrTheSilence)
{
    struct Case {
        const char* arguments;
        size_t channels;
        size_t frames;
        double hz;  // 0: silence
    } cases[] = {
        {"--seconds 2", 2, 43, 320 * 44100.0 / 32768},
        {"--seconds 2 --mono", 1, 43, 320 * 44100.0 / 32768},
        {"--seconds 1 --tone 1000 --frame-bytes 1488", 2, 22, 736 * 44100.0 / 32768},
        {"--seconds 1 --tone 100 --mono --frame-bytes 192", 1, 22, 80 * 44100.0 / 32768},
        {"--seconds 1 --silent", 2, 22, 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::vector<uint8_t> file = makeAtrac3plus(dir / "t.at3", c.arguments);
        ASSERT_GT(file.size(), 100u);
        EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "WAVE");
        std::vector<int16_t> samples = ffmpegDecode(dir / "t.at3");
        ASSERT_EQ(samples.size(), c.frames * 2048 * c.channels);
        int peak = 0;
        for (size_t i = 0; i < samples.size(); i += c.channels) {
            peak = std::max(peak, std::abs(int(samples[i])));
            if (c.channels == 2) {
                ASSERT_EQ(samples[i], samples[i + 1]) << i;
            }
        }
        if (c.hz == 0) {
            EXPECT_EQ(peak, 0);
            continue;
        }
        EXPECT_NEAR(toneFrequency(samples, c.channels), c.hz, 1.0);
        EXPECT_GT(peak, 4000);  // the default level, about -16.5 dB
        EXPECT_LT(peak, 6000);
    }
}

// The names listDownloadedMusics gives stand for the download folder's
// files, found by the listing's walk (sub-folders included, the first in
// the listing's order); every other path is the file itself.
TEST(DownloadedMusic, NamesStandForTheDownloadFolderFiles)
{
    TempDir stick;
    const std::string folder = "PSP/SAVEDATA/TQMR58213DOWNLOAD/MUSIC/";
    for (const char* file : {"Track01.AT3", "a.b.at3", ".hidden.at3", "x/track01.at3", "Sub/Track02.AT3",
                             "Sub/deeper/Three.at3"}) {
        std::filesystem::create_directories(std::filesystem::path(stick / (folder + file)).parent_path());
        std::ofstream(stick / (folder + file)) << file;
    }
    psp::control::setSetting("VANTOR_MS0_DIR", stick.path());
    const std::string device = std::string("ms0:/") + folder;
    struct Case {
        const char* path;
        std::string file;
    } cases[] = {
        {"ms0:/track01.mus", device + "x/track01.at3"},  // found after the top folder's: listed first
        {"ms0:/Track02.MUS", device + "Sub/track02.at3"},
        {"ms0:/three.mus", device + "Sub/deeper/three.at3"},
        {"ms0:/a.b.mus", device + "a.b.at3"},
        {"ms0:/.hidden.mus", device + ".hidden.at3"},
        {"ms0:/missing.mus", "ms0:/missing.mus"},
        {"ms0:/.mus", "ms0:/.mus"},
        {"ms0:/Sub/track02.mus", "ms0:/Sub/track02.mus"},
        {"ms0:/MUSIC/tone.mus", "ms0:/MUSIC/tone.mus"},
        {"ms0:/track01.at3", "ms0:/track01.at3"},
        {"ms0:/track01.mus.at3", "ms0:/track01.mus.at3"},
        {"ms0:track01.mus", "ms0:track01.mus"},
        {"host0:/track01.mus", "host0:/track01.mus"},
        {"data/track01.mus", "data/track01.mus"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vantor::downloadedMusicFile(c.path), c.file) << c.path;
    }
    psp::control::clearSetting("VANTOR_MS0_DIR");
}

class MusicTest : public SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        // The music thread is paced by the channel: unpaced it would write
        // as fast as it decodes.
        psp::control::setAudioRealtime(true);
        std::filesystem::create_directories(dir / "host0");
        std::filesystem::create_directories(dir / "ms0");
        std::filesystem::create_directories(dir / "out");
        psp::control::setSetting("VANTOR_HOST0_DIR", dir / "host0");
        psp::control::setSetting("VANTOR_MS0_DIR", dir / "ms0");
        psp::control::setSetting("VANTOR_DISC0_DIR", dir / "nodisc");
        psp::control::setSetting("VANTOR_AUDIO", "wav:" + dir / "out");
        vantor::PspUmdManager::getInstance()->setIoMode(vantor::PspUmdManager::IO_MODE_HOST);
        vantor::PspUmdManager::getInstance()->init();
        vantor::PspLibWaveAudio::getInstance()->init();
        // Open before the first track: no music thread here lags behind game
        // time after opening it (the clock's tests show that).
        psp::control::openCodec();
        music().init();
        ASSERT_TRUE(music().isInitialized());
        music().setMusicMasterVolume(1.0f);  // the controller outlives a test
    }
    void TearDown() override
    {
        music().shutdown();
        vantor::PspLibWaveAudio::getInstance()->shutdown();
        SoundTest::TearDown();
    }
    static PspBackgroundMusicController& music() { return PspBackgroundMusicController::getInstance(); }

    // A stereo 440 Hz tone written by sox.
    void tone(const std::string& path, int seconds, const char* type = "wav")
    {
        run("sox -n -r 44100 -c 2 -b 16 -t " + std::string(type) + " '" + path + "' synth " +
            std::to_string(seconds) + " sine 440 2>&1");
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
    }

    // An ATRAC3plus tone (430.66 Hz) from tools/make_atrac3plus.py.
    void at3(const std::string& path, const std::string& arguments = "--seconds 1")
    {
        ASSERT_FALSE(makeAtrac3plus(path, arguments).empty()) << path;
    }

    std::vector<int16_t> channel1() { return wavSamples(dir / "out/channel1.wav"); }

    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    bool framesAtLeast(size_t frames)
    {
        std::error_code ec;
        auto size = std::filesystem::file_size(dir / "out/channel1.wav", ec);
        return !ec && size >= 44 + frames * 4;
    }

    void stopAndWait()
    {
        music().stop();
        music().waitForMusicEnd();
    }
};

// Each track loops on channel 1 as FFmpeg decodes it, sample for sample
// (give or take one for rounding), the right side at half volume: through
// the refills past the first 128 KiB block and across the seam of the loop.
TEST_F(MusicTest, TracksLoopAsFfmpegDecodesThem)
{
    struct Track {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* decodeOptions;
        size_t seconds;
    } tracks[] = {
        {"tone.at3", [&](const std::string& p) { at3(p, "--seconds 10"); }, "", 13},
        {"mono.at3", [&](const std::string& p) { at3(p, "--seconds 2 --mono"); }, "-ac 2", 5},
        {"tone.wav", [&](const std::string& p) { tone(p, 3); }, "", 7},
    };
    // Unpaced: the thread writes as fast as it decodes.
    psp::control::setAudioRealtime(false);
    for (const Track& track : tracks) {
        SCOPED_TRACE(track.name);
        std::string file = dir / (std::string("host0/") + track.name);
        track.make(file);
        std::vector<int16_t> reference = ffmpegDecode(file, track.decodeOptions);
        ASSERT_GT(reference.size(), 2 * kSecond);
        const size_t from = channel1().size();  // what the tracks before left

        music().play(std::string("host0:/") + track.name, 1.0f, 0.5f);
        EXPECT_TRUE(music().isPlaying());
        float left = 0, right = 0;
        music().getVolume(left, right);
        EXPECT_FLOAT_EQ(left, 1.0f);
        EXPECT_FLOAT_EQ(right, 0.5f);
        ASSERT_TRUE(waitUntil([&] { return framesAtLeast(from / 2 + track.seconds * kSecond); }));
        stopAndWait();
        EXPECT_FALSE(music().isPlaying());

        std::vector<int16_t> out = channel1();
        ASSERT_GE(out.size(), from + track.seconds * kSecond * 2);
        ASSERT_GT(track.seconds * kSecond * 2, reference.size() + 2 * kSecond);  // past the loop
        for (size_t i = 0; i < track.seconds * kSecond; ++i) {
            size_t k = (2 * i) % reference.size();
            ASSERT_NEAR(out[from + 2 * i], reference[k], 1) << i;
            ASSERT_NEAR(out[from + 2 * i + 1], reference[k + 1] >> 1, 1) << i;
        }
    }
}

TEST_F(MusicTest, VolumesMasterAndMute)
{
    at3(dir / "host0/tone.at3");
    music().play("host0:/tone.at3", 1.0f, 1.0f);
    music().setVolume(0.2f, 0.2f);
    music().setMusicMasterVolume(0.5f);
    float left = 0, right = 0;
    music().getVolume(left, right);
    EXPECT_FLOAT_EQ(left, 0.5f);  // from the volumes of play, not of setVolume
    EXPECT_FLOAT_EQ(right, 0.5f);

    music().toggle();
    music().getVolume(left, right);
    EXPECT_EQ(left, 0.0f);
    EXPECT_EQ(right, 0.0f);
    size_t mutedFrom = channel1().size();
    ASSERT_TRUE(waitUntil([&] { return framesAtLeast(mutedFrom / 2 + kSecond / 2); }));
    std::vector<int16_t> out = channel1();
    // Whatever was written a block after the mute is silent.
    for (size_t i = mutedFrom + 8192; i < out.size(); ++i) {
        ASSERT_EQ(out[i], 0) << i;
    }
    music().setVolume(0.25f, 0.5f);  // only what the next toggle restores
    music().getVolume(left, right);
    EXPECT_EQ(left, 0.0f);
    music().toggle();
    music().getVolume(left, right);
    EXPECT_FLOAT_EQ(left, 0.125f);
    EXPECT_FLOAT_EQ(right, 0.25f);
    music().toggle();
    music().toggle();
    music().getVolume(left, right);
    EXPECT_FLOAT_EQ(left, 0.125f);
    EXPECT_FLOAT_EQ(right, 0.25f);
    float master = 0;
    music().getMusicMasterVolume(master);
    EXPECT_FLOAT_EQ(master, 0.5f);
    stopAndWait();
}

// A channel volume is bounded to what the output takes (0..0xFFFF) before it
// becomes an integer, so getVolume reads the bound; a zero factor mutes
// whatever the other; a NaN volume or master is refused (logged) and changes
// nothing. A track played beyond the bound is heard at it.
TEST_F(MusicTest, VolumesBeyondTheOutputsRange)
{
    at3(dir / "host0/tone.at3");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float top = float(SCE_WAVE_VOLUME_MAX) / 32768.0f;
    enum Operation { SetVolume, Play, SetMaster };
    struct Case {
        Operation operation;
        float value;  // the left volume (right 0.5), or the master
        float left, right;
        float master;
        const char* refused;  // the refusal's log line, or null
    } cases[] = {
        {SetVolume, 1.5f, 1.5f, 0.5f, 1.0f, nullptr},
        {SetVolume, 2.0f, top, 0.5f, 1.0f, nullptr},
        {SetVolume, 1e10f, top, 0.5f, 1.0f, nullptr},
        {SetVolume, -1e10f, 0.0f, 0.5f, 1.0f, nullptr},
        {SetVolume, inf, top, 0.5f, 1.0f, nullptr},
        {SetVolume, -inf, 0.0f, 0.5f, 1.0f, nullptr},
        {SetVolume, nan, 0.25f, 0.25f, 1.0f, "TARNEL ERROR: setMusicVolume: a music volume is not a number"},
        {Play, 1e10f, top, 0.5f, 1.0f, nullptr},
        {Play, -inf, 0.0f, 0.5f, 1.0f, nullptr},
        {Play, nan, 0.25f, 0.25f, 1.0f, "TARNEL ERROR: playMusic: a music volume is not a number"},
        {SetMaster, 1e10f, top, top, 1e10f, nullptr},
        {SetMaster, inf, top, top, inf, nullptr},
        {SetMaster, -inf, 0.0f, 0.0f, -inf, nullptr},
        {SetMaster, 0.0f, 0.0f, 0.0f, 0.0f, nullptr},
        {SetMaster, nan, 0.25f, 0.25f, 1.0f, "TARNEL ERROR: setMusicMasterVolume: a music volume is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.operation << " " << c.value);
        music().setMusicMasterVolume(1.0f);
        music().play("host0:/tone.at3", 0.25f, 0.25f);
        log();
        switch (c.operation) {
        case SetVolume:
            music().setVolume(c.value, 0.5f);
            break;
        case Play:
            music().play("host0:/tone.at3", c.value, 0.5f);
            break;
        case SetMaster:
            music().setMusicMasterVolume(c.value);
            break;
        }
        float left = -1, right = -1, master = -1;
        music().getVolume(left, right);
        music().getMusicMasterVolume(master);
        EXPECT_FLOAT_EQ(left, c.left);
        EXPECT_FLOAT_EQ(right, c.right);
        EXPECT_EQ(master, c.master);
        EXPECT_TRUE(music().isPlaying());
        const std::string text = log();
        EXPECT_EQ(text.find(c.refused != nullptr ? c.refused : "not a number") != std::string::npos,
                  c.refused != nullptr)
            << text;
        if (c.operation == SetVolume && c.value == 1e10f) {
            // Heard at the bound: the output takes every block.
            const size_t from = channel1().size();
            ASSERT_TRUE(waitUntil([&] { return framesAtLeast(from / 2 + kSecond / 2); }));
            std::vector<int16_t> out = channel1();
            int peak = 0;
            for (size_t i = from + 16384; i < out.size(); i += 2) {
                peak = std::max(peak, std::abs(int(out[i])));
            }
            EXPECT_GT(peak, 8000);  // the tone's level, about 5000, times 2
        }
        stopAndWait();
    }
    music().setMusicMasterVolume(1.0f);
}

TEST_F(MusicTest, StickAndDiscEvents)
{
    at3(dir / "host0/tone.at3");
    at3(dir / "ms0/stick.at3");
    // Stick music: a lost disc leaves it, a removed stick stops it.
    music().play("ms0:/stick.at3", 1.0f, 1.0f);
    vantor::CallbackHandler::umdFunction(0, 0, nullptr);
    EXPECT_TRUE(music().isPlaying());
    vantor::CallbackHandler::msFunction(0, SCE_MS_CB_EJECTED, nullptr);
    EXPECT_FALSE(music().isPlaying());
    music().waitForMusicEnd();
    vantor::CallbackHandler::umdFunction(0, SCE_UMD_READY | SCE_UMD_MEDIA_IN, nullptr);
    EXPECT_FALSE(music().isPlaying());

    // Game music: the stick leaves it, a lost disc stops it until it is back.
    music().play("host0:/tone.at3", 0.5f, 0.25f);
    vantor::CallbackHandler::msFunction(0, SCE_MS_CB_EJECTED, nullptr);
    EXPECT_TRUE(music().isPlaying());
    vantor::CallbackHandler::umdFunction(0, SCE_UMD_MEDIA_OUT, nullptr);
    EXPECT_FALSE(music().isPlaying());
    EXPECT_TRUE(music().isDiscStopped());
    music().waitForMusicEnd();
    vantor::CallbackHandler::umdFunction(0, SCE_UMD_READY | SCE_UMD_MEDIA_IN, nullptr);
    EXPECT_TRUE(music().isPlaying());
    EXPECT_FALSE(music().isDiscStopped());
    float left = 0, right = 0;
    music().getVolume(left, right);
    EXPECT_FLOAT_EQ(left, 0.5f);
    EXPECT_FLOAT_EQ(right, 0.25f);
    stopAndWait();
}

// A track that cannot start ends its thread, with one line saying why: a
// missing file that it is missing, a file of no audio that the decoder
// refused it; nothing follows about the decoding it never began.
TEST_F(MusicTest, UnplayableTracksEndTheThread)
{
    writeFile(dir / "host0/noise.wav", std::vector<uint8_t>(5000, 0x5A));
    struct Case {
        const char* path;
        const char* line;
    } cases[] = {
        {"host0:/missing.wav", "TARNEL ERROR: playMusic: the music file host0:/missing.wav is missing (on host0:), no "
                               "music plays"},
        {"host0:/noise.wav", "TARNEL ERROR: init_atrac3plus: cannot get ATRAC ID (error code 0x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        log();
        music().play(c.path, 1.0f, 1.0f);
        music().waitForMusicEnd();
        EXPECT_FALSE(music().isPlaying());
        std::string text = log();
        const size_t at = text.find(c.line);
        EXPECT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.find("ERROR", at + std::strlen(c.line)), std::string::npos) << text;
        EXPECT_EQ(text.rfind("ERROR", at - 1), std::string::npos) << text;
    }
}

// Tracks of no samples (a valid header and 0 frames, or frames no decoder
// takes) end their thread by themselves: a stop, or the next track, then
// finds it ended.
TEST_F(MusicTest, TracksOfNoSamplesEndTheThread)
{
    testsupport::Watchdog watchdog(std::chrono::seconds(120));
    writeFile(dir / "host0/empty.wav", pcmWav(44100, {}));
    at3(dir / "host0/empty.at3", "--seconds 0");
    std::vector<uint8_t> damaged = makeAtrac3plus(dir / "host0/damaged.at3", "--seconds 1");
    const size_t data = std::string(damaged.begin(), damaged.end()).find("data");
    ASSERT_NE(data, std::string::npos);
    std::fill(damaged.begin() + std::ptrdiff_t(data + 8), damaged.end(), uint8_t(0xFF));
    writeFile(dir / "host0/damaged.at3", damaged);
    for (const char* path : {"host0:/empty.wav", "host0:/empty.at3", "host0:/damaged.at3"}) {
        SCOPED_TRACE(path);
        music().play(path, 1.0f, 1.0f);
        music().waitForMusicEnd();
        EXPECT_FALSE(music().isPlaying());
        stopAndWait();
    }
    EXPECT_EQ(log().find("decode err"), std::string::npos);
}

// A file of no samples ends at once, looped for ever or not: its pass gave
// nothing to loop. A file of one frame looped for ever gives a whole call of
// its frame each call, and opens its demuxer once.
TEST_F(MusicTest, DecoderEndsFilesOfNoSamplesAndLoopsShortOnesInWholeCalls)
{
    testsupport::Watchdog watchdog(std::chrono::seconds(120));
    writeFile(dir / "empty.wav", pcmWav(44100, {}));
    at3(dir / "empty.at3", "--seconds 0");
    run("sox -n -r 44100 -c 2 -b 16 -t flac '" + dir / "empty.flac" + "' trim 0 0 2>&1");
    std::vector<int16_t> out(2048 * 2);
    for (const char* name : {"empty.wav", "empty.at3", "empty.flac"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> file = readFile(dir / name);
        ASSERT_FALSE(file.empty());
        int id = sceAtracSetDataAndGetID(file.data(), static_cast<SceSize>(file.size()));
        ASSERT_GE(id, 0);
        ASSERT_EQ(sceAtracSetLoopNum(id, -1), 0);
        int samples = -1, end = 0, remain = 0;
        int r = sceAtracDecodeData(id, out.data(), &samples, &end, &remain);
        if (r == SCE_ATRAC_ERROR_NEED_DATA) {
            // No header gives the FLAC file's size: the refill that finds
            // nothing more tells.
            unsigned char* write = nullptr;
            SceSize writable = 0, offset = 0;
            ASSERT_EQ(sceAtracGetStreamDataInfo(id, &write, &writable, &offset), 0);
            ASSERT_EQ(sceAtracAddStreamData(id, 0), 0);
            r = sceAtracDecodeData(id, out.data(), &samples, &end, &remain);
        }
        EXPECT_EQ(r, 0);
        EXPECT_EQ(samples, 0);
        EXPECT_EQ(end, 1);
        EXPECT_EQ(sceAtracReleaseAtracID(id), 0);
    }
    std::vector<uint8_t> one = pcmWav(44100, {0x12345678});
    const int opens = psp::control::atracDemuxerOpens();
    int id = sceAtracSetDataAndGetID(one.data(), static_cast<SceSize>(one.size()));
    ASSERT_GE(id, 0);
    ASSERT_EQ(sceAtracSetLoopNum(id, -1), 0);
    for (int call = 0; call < 20; ++call) {
        SCOPED_TRACE(call);
        int samples = 0, end = 0, remain = 0;
        ASSERT_EQ(sceAtracDecodeData(id, out.data(), &samples, &end, &remain), 0);
        EXPECT_EQ(end, 0);
        ASSERT_EQ(samples, 2048);
        for (int i = 0; i < samples; ++i) {
            EXPECT_EQ(out[2 * i], 0x5678);
            EXPECT_EQ(out[2 * i + 1], 0x1234);
        }
    }
    EXPECT_EQ(psp::control::atracDemuxerOpens() - opens, 1);
    EXPECT_EQ(sceAtracReleaseAtracID(id), 0);
}

// The first `count` stereo samples of a file looped for ever, handed to the
// decoder whole (a FLAC file's end told when it asks for more).
std::vector<int16_t> looped(std::vector<uint8_t>& file, size_t count)
{
    std::vector<int16_t> decoded;
    int id = sceAtracSetDataAndGetID(file.data(), static_cast<SceSize>(file.size()));
    if (id < 0 || sceAtracSetLoopNum(id, -1) != 0) {
        ADD_FAILURE() << "the decoder refused the file: " << std::hex << id;
        return decoded;
    }
    std::vector<int16_t> out(2048 * 2);
    while (decoded.size() < count * 2) {
        int samples = 0, end = 0, remain = 0;
        int r = sceAtracDecodeData(id, out.data(), &samples, &end, &remain);
        if ((r != 0 && r != SCE_ATRAC_ERROR_NEED_DATA) || end != 0) {
            ADD_FAILURE() << "decoding stopped: " << std::hex << r << " end " << end;
            break;
        }
        decoded.insert(decoded.end(), out.begin(), out.begin() + samples * 2);
        if (r == SCE_ATRAC_ERROR_NEED_DATA && sceAtracAddStreamData(id, 0) != 0) {
            ADD_FAILURE() << "the end of the file was refused";
            break;
        }
    }
    EXPECT_EQ(sceAtracReleaseAtracID(id), 0);
    decoded.resize(count * 2);
    return decoded;
}

// A looping file of a short pass is decoded once and its frames replayed:
// the samples are those of a pass decoded anew every time, through the
// resampler too (rates other than the output's keep state from pass to
// pass), with one demuxer open in place of one a pass.
TEST_F(MusicTest, DecoderReplaysShortLoopsAsPassesDecodedAnew)
{
    testsupport::Watchdog watchdog(std::chrono::seconds(240));
    struct Case {
        size_t frames;
        uint32_t rate;
        const char* type;
    } cases[] = {
        {1, 44100, "wav"},     {63, 44100, "wav"},    {64, 44100, "flac"},  {1023, 44100, "wav"},
        {1025, 44100, "flac"}, {4000, 44100, "wav"},  {4000, 44100, "flac"}, {1023, 48000, "wav"},
        {100, 22050, "flac"},  {3001, 32000, "flac"},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.frames) + "-" + std::to_string(c.rate) + "." + c.type;
        SCOPED_TRACE(name);
        std::vector<uint32_t> frames;
        for (size_t i = 0; i < c.frames; ++i) {
            const uint32_t left = uint16_t(int16_t((i * 7919 + 13) % 20011 - 10005));
            frames.push_back(left | uint32_t(uint16_t(int16_t(-int32_t(i) * 3))) << 16);
        }
        const std::string wav = dir / (name + ".wav");
        writeFile(wav, pcmWav(c.rate, frames));
        const bool flac = std::string(c.type) == "flac";
        const std::string path = flac ? dir / name : wav;
        if (flac) {
            run("sox '" + wav + "' '" + path + "' 2>&1");
        }
        std::vector<uint8_t> file = readFile(path);
        ASSERT_GT(file.size(), 40u);
        // Three passes, two calls at least.
        const size_t count = std::max<size_t>(3 * c.frames * 44100 / c.rate, 2 * 2048);

        psp::control::setAtracPlainLoops(true);
        int opens = psp::control::atracDemuxerOpens();
        std::vector<int16_t> plain = looped(file, count);
        const int plainOpens = psp::control::atracDemuxerOpens() - opens;
        psp::control::setAtracPlainLoops(false);
        opens = psp::control::atracDemuxerOpens();
        std::vector<int16_t> replayed = looped(file, count);
        const int replayOpens = psp::control::atracDemuxerOpens() - opens;

        ASSERT_EQ(plain.size(), count * 2);
        const size_t differs = std::mismatch(plain.begin(), plain.end(), replayed.begin()).first - plain.begin();
        EXPECT_EQ(differs, plain.size()) << "the replay differs from sample " << differs / 2;
        EXPECT_EQ(replayOpens, 1);
        EXPECT_GE(plainOpens, 3);
    }
}

// A disc open or read that fails while the disc is readable is the file's
// own failure: returned after one call, never tried again.
TEST_F(MusicTest, DiscFailuresWhileTheDiscIsInAreReturned)
{
    std::filesystem::create_directories(dir / "disc0/PSP_GAME/USRDIR");
    writeFile(dir / "disc0/PSP_GAME/USRDIR/t.bin", std::vector<uint8_t>(100, 7));
    psp::control::setSetting("VANTOR_DISC0_DIR", dir / "disc0");
    ASSERT_EQ(sceUmdActivate(SCE_UMD_MODE_POWERON, "disc0:"), 0);
    const char* path = "disc0:/PSP_GAME/USRDIR/t.bin";
    ASSERT_EQ(vantor::DvdUmdIoInit(), 0);
    for (const char* function : {"sceIoOpen", "sceIoRead"}) {
        SCOPED_TRACE(function);
        SceUID fd = sceIoOpen(path, SCE_O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        psp::control::resetCallCounts();
        psp::control::inject(function, SCE_ERROR_ERRNO_EIO, 3);
        std::vector<uint8_t> buffer(100);
        int result = std::string(function) == "sceIoRead" ? vantor::DvdUmdRetryRead(fd, buffer.data(), 100)
                                                          : vantor::DvdUmdRetryOpen(path, SCE_O_RDONLY, 0);
        EXPECT_EQ(result, SCE_ERROR_ERRNO_EIO);
        EXPECT_EQ(psp::control::callCount(function), 1u);
        psp::control::clearInjections();
        sceIoClose(fd);
    }
    vantor::DvdUmdIoTerm();
}

// Decoder calls on bytes handed over piecewise: an ATRAC3plus file, whose
// RIFF header gives its size, and a FLAC file, whose size no header gives
// and which is known whole only once a refill comes back short.
TEST_F(MusicTest, DecoderStreamsThroughItsBuffer)
{
    at3(dir / "t.at3", "--seconds 4");
    tone(dir / "t.flac", 2, "flac");
    for (const char* name : {"t.at3", "t.flac"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> file = readFile(dir / name);
        std::vector<int16_t> reference = ffmpegDecode(dir / name);
        ASSERT_GT(file.size(), 40000u);
        ASSERT_GT(reference.size(), kSecond * 2);
        std::vector<uint8_t> buffer(file.begin(), file.begin() + 40000);
        int id = sceAtracSetDataAndGetID(buffer.data(), static_cast<SceSize>(buffer.size()));
        ASSERT_GE(id, 0);
        ASSERT_EQ(sceAtracSetLoopNum(id, 0), 0);
        size_t offsetRead = buffer.size();
        std::vector<int16_t> decoded;
        int end = 0;
        for (int calls = 0; !end && calls < 10000; ++calls) {
            std::vector<int16_t> out(2048 * 2);
            int samples = 0;
            int remain = 0;
            int r = sceAtracDecodeData(id, out.data(), &samples, &end, &remain);
            ASSERT_TRUE(r == 0 || r == SCE_ATRAC_ERROR_NEED_DATA) << std::hex << r;
            ASSERT_LE(samples, 2048);
            decoded.insert(decoded.end(), out.begin(), out.begin() + samples * 2);
            int frames = 0;
            ASSERT_EQ(sceAtracGetRemainFrame(id, &frames), 0);
            if (r == SCE_ATRAC_ERROR_NEED_DATA) {
                ASSERT_EQ(frames, 0);
                unsigned char* write = nullptr;
                SceSize writable = 0, offset = 0;
                ASSERT_EQ(sceAtracGetStreamDataInfo(id, &write, &writable, &offset), 0);
                EXPECT_EQ(offset, offsetRead);
                size_t n = std::min<size_t>(writable, file.size() - offsetRead);
                std::memcpy(write, file.data() + offsetRead, n);
                offsetRead += n;
                ASSERT_EQ(sceAtracAddStreamData(id, static_cast<SceSize>(n)), 0);
            }
        }
        EXPECT_EQ(end, 1);
        EXPECT_TRUE(decoded == reference);
        EXPECT_EQ(sceAtracReleaseAtracID(id), 0);
        EXPECT_EQ(sceAtracReleaseAtracID(id), SCE_ATRAC_ERROR_BAD_ID);
    }
}

// Every refill refused (the stick pulled, an injected read failure): the
// starved thread logs the refusal once, waits between tries, and still ends
// at once on a stop or a shutdown.
TEST_F(MusicTest, AStarvedTrackStillStops)
{
    at3(dir / "host0/tone.at3", "--seconds 10");  // more than the first block
    psp::control::setAudioRealtime(false);
    for (bool byShutdown : {false, true}) {
        SCOPED_TRACE(byShutdown ? "shutdown" : "stop");
        log();
        psp::control::inject("sceIoReadAsync", SCE_ERROR_ERRNO_EIO, -1);
        const uint64_t before = psp::control::callCount("sceIoReadAsync");  // the round before counted too
        music().play("host0:/tone.at3", 1.0f, 1.0f);
        // The first block plays out, then every refill is refused.
        ASSERT_TRUE(waitUntil([&] { return psp::control::callCount("sceIoReadAsync") >= before + 3; }));
        uint64_t tries = psp::control::callCount("sceIoReadAsync");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_LT(psp::control::callCount("sceIoReadAsync") - tries, 100u);  // paced, not spinning
        std::atomic<bool> ended{false};
        std::thread stopper([&] {
            if (byShutdown) {
                music().shutdown();
            } else {
                stopAndWait();
            }
            ended = true;
        });
        // The deadline only catches a thread that never ends.
        bool stopped = waitUntil([&] { return ended.load(); });
        stopper.join();
        EXPECT_TRUE(stopped);
        EXPECT_FALSE(music().isPlaying());
        psp::control::clearInjections();
        std::string text = log();
        size_t first = text.find("error in strFileReadAsync (error code 0x");
        EXPECT_NE(first, std::string::npos) << text;
        EXPECT_EQ(text.find("error in strFileReadAsync", first + 1), std::string::npos) << text;
        music().init();
    }
}

// A FLAC file whose header says stereo while its frames are mono (a frame
// may change the channels): the resampler follows the frames, so the file
// plays as FFmpeg's own conversion of the mono tone to stereo.
TEST_F(MusicTest, DecoderFollowsFramesThatChangeTheirLayout)
{
    run("sox -n -r 44100 -c 1 -b 16 -t flac '" + dir / "mono.flac" + "' synth 1 sine 440 2>&1");
    std::vector<uint8_t> file = readFile(dir / "mono.flac");
    std::string pcm = run("ffmpeg -v error -i '" + dir / "mono.flac" + "' -ac 2 -f s16le - 2>/dev/null");
    std::vector<int16_t> reference = toSamples(std::vector<uint8_t>(pcm.begin(), pcm.end()));
    ASSERT_GT(file.size(), 21u);
    ASSERT_EQ(std::memcmp(file.data(), "fLaC", 4), 0);
    file[20] = uint8_t((file[20] & ~0x0E) | 0x02);  // STREAMINFO: channels - 1 = 1
    std::vector<int16_t> decoded = decodeWholeFile(file);
    EXPECT_TRUE(decoded == reference) << decoded.size() << " samples, want " << reference.size();
}

// The 48-byte WAV header (PCM, 2 channels, 16 bits, one sample) at rates
// PCM uses plays; a rate no format uses is refused before a resampler is
// built for it (1 Hz would make 44100 samples of each one).
TEST_F(MusicTest, DecoderRefusesRatesNoFormatUses)
{
    struct Case {
        uint32_t rate;
        bool plays;
    };
    for (Case c : {Case{44100, true}, Case{8000, true}, Case{192000, true}, Case{1409330244, false}, Case{1, false}}) {
        std::vector<uint8_t> wav = pcmWav(c.rate, {0x12345678});
        ASSERT_EQ(wav.size(), 48u);
        int id = sceAtracSetDataAndGetID(wav.data(), static_cast<SceSize>(wav.size()));
        if (!c.plays) {
            EXPECT_EQ(id, SCE_ATRAC_ERROR_UNKNOWN_FORMAT) << c.rate;
            continue;
        }
        ASSERT_GE(id, 0) << c.rate;
        std::vector<int16_t> out(2048 * 2);
        int end = 0;
        for (int calls = 0; !end && calls < 4; ++calls) {
            int samples = 0, remain = 0;
            ASSERT_EQ(sceAtracDecodeData(id, out.data(), &samples, &end, &remain), 0) << c.rate;
        }
        EXPECT_EQ(end, 1) << c.rate;
        EXPECT_EQ(sceAtracReleaseAtracID(id), 0);
    }
}

}  // namespace
