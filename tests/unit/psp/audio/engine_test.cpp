#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "psp/audio/PspLibSas.h"
#include "psp/audio/PspLibWaveAudio.h"
#include "psp/audio/PspVag.h"
#include "sce_sas.h"
#include "sce_wave.h"
#include "lib/sound/Sound.h"
#include "sound_env.h"

using namespace soundtest;
using vantor::PspLibSas;
using vantor::PspVag;

namespace {

// The engine on paced output, so its mixer thread runs at the output rate.
class EngineTest : public SoundTest {
protected:
    void SetUp() override
    {
        SoundTest::SetUp();
        psp::control::setAudioRealtime(true);
        psp::control::setSetting("VANTOR_HOST0_DIR", dir.path());
        vantor::staticVoiceGroupMasterVolumes[0] = vantor::staticVoiceGroupMasterVolumes[1] = 1.0f;
        // A fresh engine: the sounds' data go back through the singleton.
        vantor::SoundEngine::destroyInstance();
        engine = static_cast<PspLibSas*>(vantor::SoundEngine::getInstance());
    }
    void TearDown() override
    {
        vantor::SoundEngine::destroyInstance();
        SoundTest::TearDown();
    }

    // A loaded sound wrapped as the script object the engine takes.
    struct LoadedSound {
        PspVag vag;
        vantor::Sound object{};
    };
    std::unique_ptr<LoadedSound> load(const std::string& name, const std::string& args)
    {
        auto s = std::make_unique<LoadedSound>();
        makeVag(dir / name, args);
        EXPECT_EQ(s->vag.load(("host0:/" + name).c_str()), 0);
        s->object.impl = &s->vag;
        return s;
    }

    template <class Pred>
    bool waitFor(Pred done)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    PspLibSas* engine = nullptr;
};

TEST_F(EngineTest, VoicesRoundRobinThenSteal)
{
    engine->init();
    ASSERT_TRUE(engine->isInitialized());
    auto loop = load("loop.vag", "--sine 440 --seconds 0.05 --loop");
    // Fourteen effects take voices 1..13 then 0; the fifteenth steals voice 1.
    std::vector<int> expectedVoices = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0, 1};
    for (int i = 0; i < 15; ++i) {
        int id = engine->playSound(loop->object, 0, true, 1.0f, 1.0f);
        EXPECT_EQ(id, 20001 + i);
        EXPECT_EQ(engine->voiceSoundId(expectedVoices[i]), id) << i;
    }
    // Group 1: voice 15, then 14, then 15.
    EXPECT_EQ(engine->playSound(loop->object, 1, true, 1.0f, 1.0f), 20016);
    EXPECT_EQ(engine->voiceSoundId(15), 20016);
    EXPECT_EQ(engine->playSound(loop->object, 1, true, 1.0f, 1.0f), 20017);
    EXPECT_EQ(engine->voiceSoundId(14), 20017);
    EXPECT_EQ(engine->playSound(loop->object, 1, true, 1.0f, 1.0f), 20018);
    EXPECT_EQ(engine->voiceSoundId(15), 20018);
    EXPECT_EQ(engine->playSound(loop->object, 2, true, 1.0f, 1.0f), -1);

    // A steal whose key-off is refused fails instead of waiting for ever;
    // the group's cursor still moves to the voice it chose, so the next
    // steal takes the voice after it. The lines carry playSound's name.
    engine->setLogLevel(1);
    log();
    psp::control::inject("sceSasSetKeyOff", SCE_SAS_ERROR_INVALID_VOICE);
    EXPECT_EQ(engine->playSound(loop->object, 0, true, 1.0f, 1.0f), -1);
    std::string text = "\n" + log();
    EXPECT_NE(text.find("sceSasKeyOff() failed"), std::string::npos);
    EXPECT_NE(text.find("\nplaySound: Stopping voice 2 because no voices are free\n"), std::string::npos) << text;
    EXPECT_EQ(engine->playSound(loop->object, 0, true, 1.0f, 1.0f), 20019);
    EXPECT_EQ(engine->voiceSoundId(3), 20019);
    text = "\n" + log();
    EXPECT_NE(text.find("\nplaySound: Stopping voice 3 because no voices are free\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nplaySound: Playing new sound 20019 on voice 3\n"), std::string::npos) << text;
    engine->setLogLevel(0);

    engine->stopAllSounds();
    EXPECT_TRUE(waitFor([&] {
        for (int v = 0; v < 16; ++v)
            if (engine->voiceSoundId(v) != -1) return false;
        return true;
    }));
}

// Threads playing looping sounds on one full group each take a voice: a
// voice freed for one thread and taken by another before it looks sends it
// to take the next, it never waits for a voice that plays on.
TEST_F(EngineTest, ThreadsStealingFromOneFullGroupAllPlay)
{
    engine->init();
    auto loop = load("loop.vag", "--sine 440 --seconds 0.05 --loop");
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                if (engine->playSound(loop->object, 1, true, 1.0f, 1.0f) <= 0) ++failed;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0) << log();
    engine->stopAllSounds();
}

TEST_F(EngineTest, PitchVolumeAndGroupChecks)
{
    engine->init();
    auto loop = load("loop.vag", "--sine 440 --seconds 0.05 --loop");
    int id = engine->playSound(loop->object, 0, true, 2.0f, 1.0f);  // volume clamped, not refused
    ASSERT_GT(id, 0);
    EXPECT_EQ(engine->playSound(loop->object, 0, true, -1.0f, 1.0f), id + 1);
    EXPECT_EQ(engine->setVoicePitch(id, 10.0f), 0);  // clamped to 0x4000
    EXPECT_EQ(engine->setVoicePitch(id, 0.0f), 0);   // clamped to 1
    EXPECT_EQ(engine->setVoicePitch(-1, 1.0f), -1);
    EXPECT_EQ(engine->playSound(loop->object, 0, false, 1.0f, 5.0f), -1);  // playSound does not clamp
    std::string text = log();
    EXPECT_EQ(text.find("sceSasSetVolume() failed"), std::string::npos);
    EXPECT_NE(text.find("sceSasSetPitch() failed (error=0x80420010 voiceId=-1 pitch=1.000000 pitchInt=4096)"),
              std::string::npos);

    engine->setSoundMasterVolume(0, 0.5f);
    EXPECT_FLOAT_EQ(engine->getSoundMasterVolume(0), 0.5f);
    EXPECT_FLOAT_EQ(engine->getSoundMasterVolume(1), 1.0f);
    engine->setSoundMasterVolume(2, 0.25f);
    engine->setSoundMasterVolume(-1, 0.25f);
    EXPECT_FLOAT_EQ(engine->getSoundMasterVolume(2), 0.0f);
    EXPECT_FLOAT_EQ(vantor::staticVoiceGroupMasterVolumes[1], 1.0f);
    EXPECT_NE(log().find("no voice group 2"), std::string::npos);
}

// A pitch reaches the mixer as pitch × 4096, truncated: playSound is refused
// where the mixer refuses it (beyond the int range and NaN among them, which
// never convert out of range), setVoicePitch clamps it to 1..0x4000 first
// and is refused only for NaN.
TEST_F(EngineTest, PitchesBeyondTheMixersRange)
{
    engine->init();
    auto loop = load("loop.vag", "--sine 440 --seconds 0.05 --loop");
    const int playing = engine->playSound(loop->object, 0, true, 1.0f, 1.0f);
    ASSERT_GT(playing, 0);
    log();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float pitch;
        const char* played;   // playSound: the refused integer, or null when it plays
        const char* changed;  // setVoicePitch: the refused integer, or null when it is set
    } cases[] = {
        {1.0f, nullptr, nullptr},
        {4.0f, nullptr, nullptr},
        {4.0f + 1.0f / 4096, "16385", nullptr},
        {0.0f, "0", nullptr},
        {1e10f, "2147483647", nullptr},
        {-1e10f, "-2147483648", nullptr},
        {inf, "2147483647", nullptr},
        {-inf, "-2147483648", nullptr},
        {nan, "0", "0"},
    };
    for (const Case& c : cases) {
        const int id = engine->playSound(loop->object, 0, true, 1.0f, c.pitch);
        std::string text = log();
        if (c.played == nullptr) {
            EXPECT_GT(id, 0) << c.pitch;
            engine->stopSound(id);
        } else {
            EXPECT_EQ(id, -1) << c.pitch;
            EXPECT_NE(text.find("sceSasSetPitch() failed (error=0x80420014 voiceId="), std::string::npos) << text;
            EXPECT_NE(text.find(std::string(" pitchInt=") + c.played + ")"), std::string::npos) << text;
        }
        EXPECT_EQ(engine->setVoicePitch(playing, c.pitch), c.changed == nullptr ? 0 : -1) << c.pitch;
        text = log();
        if (c.changed != nullptr) {
            EXPECT_NE(text.find("sceSasSetPitch() failed (error=0x80420014 voiceId=" + std::to_string(playing) +
                                " pitch=nan pitchInt=" + c.changed + ")"),
                      std::string::npos)
                << text;
        }
    }
    engine->stopAllSounds();
}

TEST_F(EngineTest, FinishedSoundsFreeTheirVoices)
{
    engine->setLogLevel(1);
    engine->init();
    auto shortSound = load("s.vag", "--sine 440 --seconds 0.01");
    int id = engine->playSound(shortSound->object, 0, false, 1.0f, 1.0f);
    ASSERT_EQ(id, 20001);
    EXPECT_TRUE(waitFor([&] { return engine->voiceSoundId(1) == -1; }));
    EXPECT_EQ(engine->stopSound(id), 0);  // finished: ignored
    EXPECT_EQ(engine->stopSound(-1), 0);
    std::string text = log();
    EXPECT_NE(text.find("Playing new sound 20001 on voice 1"), std::string::npos);
    EXPECT_NE(text.find("Played sound 20001 (voice 1) has just finished (mask: 0x2, endflag: 0xFFFFFFFF)"),
              std::string::npos);
}

TEST_F(EngineTest, ReleasingDataStopsItsVoices)
{
    engine->init();
    auto a = load("a.vag", "--sine 440 --seconds 0.05 --loop");
    auto b = load("b.vag", "--sine 220 --seconds 0.05 --loop");
    int idA = engine->playSound(a->object, 0, true, 1.0f, 1.0f);
    int idB = engine->playSound(b->object, 0, true, 1.0f, 1.0f);
    ASSERT_GT(idA, 0);
    engine->releaseData(a->vag.getData());
    EXPECT_EQ(engine->voiceSoundId(1), -1);
    EXPECT_EQ(engine->voiceSoundId(2), idB);
}

TEST_F(EngineTest, FailedOutputFailsInit)
{
    psp::control::inject("sceWaveInit", SCE_WAVE_ERROR_ALREADY_INIT);
    engine->init();
    EXPECT_FALSE(engine->isInitialized());
    auto mixer = psp::control::thread("TN sound (SAS)");
    EXPECT_TRUE(!mixer || mixer->state != psp::control::ThreadRecord::State::Running);
    std::string text = log();
    EXPECT_NE(text.find("sceWaveInit() failed"), std::string::npos);
    EXPECT_NE(text.find("PspLibSas initialization failure, shutting down..."), std::string::npos);
    auto s = load("x.vag", "--sine 440 --seconds 0.01");
    EXPECT_EQ(engine->playSound(s->object, 0, false, 1.0f, 1.0f), -1);

    // The mixer refusing its grain: everything acquired is given back.
    psp::control::inject("sceSasInitWithGrain", SCE_SAS_ERROR_INVALID_GRAIN);
    engine->init();
    EXPECT_FALSE(engine->isInitialized());
    EXPECT_FALSE(vantor::PspLibWaveAudio::getInstance()->isInitialized());
    engine->init();
    EXPECT_TRUE(engine->isInitialized());
    engine->shutdown();
    engine->shutdown();
}

// A failed step of the mixer thread is logged and the thread goes on.
// With no sound playing the mixer sleeps; a sound wakes it.
TEST_F(EngineTest, MixerSleepsWhileNoSoundPlays)
{
    engine->init();
    ASSERT_TRUE(engine->isInitialized());
    usleep(20000);
    const auto idle = psp::control::callCount("sceSasCore");
    usleep(200000);  // the time of some 34 blocks
    EXPECT_EQ(psp::control::callCount("sceSasCore"), idle);
    auto s = load("c.vag", "--sine 660 --seconds 0.05");
    ASSERT_GT(engine->playSound(s->object, 0, false, 1.0f, 1.0f), 0);
    EXPECT_TRUE(waitFor([&] { return engine->voiceSoundId(1) == -1; }));
    EXPECT_GT(psp::control::callCount("sceSasCore"), idle + 4);
}

TEST_F(EngineTest, MixerStepFailuresAreLogged)
{
    engine->init();
    ASSERT_TRUE(engine->isInitialized());
    // A looping sound keeps the mixer mixing.
    auto s = load("c.vag", "--sine 660 --seconds 0.05");
    ASSERT_GT(engine->playSound(s->object, 0, true, 1.0f, 1.0f), 0);
    const struct {
        const char* function;
        int code;
        const char* line;
    } cases[] = {
        {"sceSasCore", SCE_SAS_ERROR_NOT_INIT, "sceSasCore() failed (error=0x80420100)"},
        {"sceWaveAudioWriteBlocking", SCE_WAVE_ERROR_INVALID_POINTER,
         "sceWaveAudioWriteBlocking() failed (error=0x80260007)"},
    };
    for (const auto& c : cases) {
        psp::control::inject(c.function, c.code);
        EXPECT_TRUE(waitFor([&] { return log().find(c.line) != std::string::npos; })) << c.function;
    }
    const auto before = psp::control::callCount("sceSasCore");
    EXPECT_TRUE(waitFor([&] { return psp::control::callCount("sceSasCore") > before; }));
}

TEST_F(EngineTest, CaptureOfChannelZeroIsTheDecoding)
{
    psp::control::setSetting("VANTOR_AUDIO", "wav:" + dir.path());
    engine->init();
    auto s = load("c.vag", "--sine 660 --seconds 0.05");
    std::vector<int16_t> reference = ffmpegDecode(dir / "c.vag");
    ASSERT_GT(engine->playSound(s->object, 0, false, 1.0f, 1.0f), 0);
    EXPECT_TRUE(waitFor([&] { return engine->voiceSoundId(1) == -1; }));
    engine->shutdown();
    std::vector<int16_t> capture = wavSamples(dir / "channel0.wav");
    auto firstSound = [](const std::vector<int16_t>& v, size_t step) {
        size_t i = 0;
        while (i < v.size() && v[i] == 0) i += step;
        return i;
    };
    size_t from = firstSound(capture, 1) & ~size_t(1);
    size_t skip = firstSound(reference, 1);
    ASSERT_LT(from, capture.size());
    ASSERT_GE(capture.size() - from, 2 * (reference.size() - skip));
    for (size_t i = skip; i < reference.size(); ++i) {
        ASSERT_EQ(capture[from + 2 * (i - skip)], reference[i]) << i;
        ASSERT_EQ(capture[from + 2 * (i - skip) + 1], reference[i]) << i;
    }
}

TEST_F(EngineTest, VagLoads)
{
    // The header is never read: only the first bytes of another sound
    // format refuse a file, and a file no longer than the header.
    const std::string refused = " not a .vag sound";
    const std::string warned = "does not start with \"VAGp\": its first 48 bytes are skipped";
    const std::string layout = " (a .vag is a 48-byte header, then SAS ADPCM data)";
    struct Case {
        size_t size;
        std::string head;  // the file's first bytes; 0x11 after them
        int expected;
        std::string line;  // in the log, after "Sound: <path> "
    } cases[] = {
        {0, "", -1, "is" + refused + ": its 0 bytes end before the 48-byte header does" + layout},
        {47, "VAGp", -1, "is" + refused + ": its 47 bytes end before the 48-byte header does" + layout},
        {48, "VAGp", -1, "is" + refused + ": it holds no data after its 48-byte header" + layout},
        {49, "VAGp", 0, ""},
        {200, "VAGp", 0, ""},
        {200, "VAGP", 0, warned},
        {200, "pGAV", 0, warned},
        {200, std::string("\0\0\0\0", 4), 0, warned},
        {200, "RIFF\x11\x11\x11\x11" "WAVE", -1, "is a WAV file (RIFF/WAVE)," + refused},
        {200, "RIFF\x11\x11\x11\x11" "AVI ", -1, "is a RIFF file," + refused},
        {200, "OggS", -1, "is an Ogg file," + refused},
        {200, "fLaC", -1, "is a FLAC file," + refused},
        {200, "ID3\x04", -1, "is an MP3 file (ID3 tag)," + refused},
        // MPEG-1 layer III, 128 kbit/s, 44100 Hz; MPEG-2 layer II, 8 kbit/s, 22050 Hz.
        {200, "\xFF\xFB\x90\x64", -1, "is an MP3 file," + refused},
        {200, "\xFF\xF4\x10", -1, "is an MP3 file," + refused},
        // Sync bits with a reserved version, layer, bit rate or sample rate.
        {200, "\xFF\xEB\x90\x64", 0, warned},
        {200, "\xFF\xF9\x90\x64", 0, warned},
        {200, "\xFF\xFB\xF0\x64", 0, warned},
        {200, "\xFF\xFB\x9C\x64", 0, warned},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "v" + std::to_string(n++) + ".vag";
        std::string path = "host0:/" + name;
        std::vector<uint8_t> bytes(c.size, 0x11);
        std::copy_n(c.head.begin(), std::min(c.size, c.head.size()), bytes.begin());
        writeFile(dir / name, bytes);
        PspVag vag;
        log();
        EXPECT_EQ(vag.load(path.c_str()), c.expected) << name;
        const std::string text = log();
        const std::string prefix = c.expected == 0 ? "TARNEL WARNING: Sound: " : "TARNEL ERROR: Sound: ";
        if (c.line.empty()) {
            EXPECT_EQ(text.find("Sound: "), std::string::npos) << name << text;
        } else {
            EXPECT_NE(text.find(prefix + path + " " + c.line), std::string::npos) << name << text;
        }
        if (c.expected == 0) {
            EXPECT_EQ(vag.getSize(), static_cast<int>(c.size) - 48);
            EXPECT_EQ(vag.getData()[0], 0x11);
            EXPECT_EQ(vag.load(path.c_str()), -1);
            EXPECT_NE(log().find("tried to call load() on a PspVag multiple times"), std::string::npos);
        }
    }
    PspVag missing;
    EXPECT_EQ(missing.load("host0:/none.vag"), -1);
    EXPECT_NE(log().find("couldn't open host0:/none.vag"), std::string::npos);
}

}  // namespace
