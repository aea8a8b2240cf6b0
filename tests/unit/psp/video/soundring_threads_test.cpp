// The sound ring between the engine thread and the movie sound thread:
// every published unit reaches channel 2 once, in order, the thread ends
// after the demux end once the ring is empty, and the sync goes by the unit
// the thread still plays.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "console_env.h"
#include "movie_env.h"
#include "psp/PspVolatileMemManager.h"
#include "psp/audio/PspLibWaveAudio.h"
#include "pspcontrol/control.h"
#include "pspcontrol/control_audio.h"
#include "psp/video/VantorPyVideoPsp.h"
#include "sce_kernel.h"
#include "sce_wave.h"

using namespace pspvideo;

namespace {

// Both tests act as the player's demuxing side: they create a ring of five 8192-byte units, start
// soundbuf_func on a kernel thread and feed it through soundbuf_getDrawbuf, soundbuf_setPts and
// soundbuf_setBuf. The ring is shared through a t_avSyncControl, so it has to outlive the thread.
// The first test records channel 2 to a WAV file and checks the samples; the second holds game
// time still during a write and looks at the ring and at avsync_Compare. Both then signal the
// demux end, wait for the thread, and only after that delete the ring, unlock the memory and shut
// the output down.
class SoundRingThreads : public testsupport::ConsoleTest {};

TEST_F(SoundRingThreads, EveryUnitIsPlayedOnceInOrder)
{
    char pattern[] = "/tmp/vantor_soundring_XXXXXX";
    std::string dir = mkdtemp(pattern);
    psp::control::setSetting("VANTOR_AUDIO", "wav:" + dir);
    psp::control::setAudioRealtime(false);
    vantor::PspLibWaveAudio::getInstance()->init();
    vantor::lockPspVolatileMemory();
    vantor::setVideoVolume(1.0f);

    t_soundBuffer sound;
    t_displayBuffer display = {};
    t_avSyncControl avsync = {};
    ASSERT_EQ(soundbuf_create(&sound, 8192, 5), 0);
    avsync.display = &display;
    avsync.sound = &sound;
    // The kernel copies the argument block, so the block is just this pointer: the thread then
    // works on the same avsync as the test, not on a copy.
    t_avSyncControl* address = &avsync;
    SceUID thread = sceKernelCreateThread("soundThread", soundbuf_func, 0x3d, 0x1000, 0, nullptr);
    ASSERT_GE(thread, 0);
    ASSERT_GE(sceKernelStartThread(thread, sizeof address, &address), 0);
    soundbuf_setStartFlag(&sound);

    constexpr int kUnits = 40;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int u = 0; u < kUnits; ++u) {
        char* unit = nullptr;
        // Zero means no unit is free. Forty units go through five slots, so the loop has to wait
        // for the thread to empty some; the deadline covers all forty together.
        while (soundbuf_getDrawbuf(&sound, &unit) == 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            sceKernelDelayThread(100);
        }
        int16_t* samples = reinterpret_cast<int16_t*>(unit);
        // 8192 bytes are 4096 samples. Unit 0 is filled with 1 and unit 39 with 40, so no unit
        // looks like silence or like another unit.
        for (int i = 0; i < 4096; ++i) samples[i] = int16_t(u + 1);
        soundbuf_setPts(&sound, SCE_MPEG_NO_PTS);
        soundbuf_setBuf(&sound);
    }
    soundbuf_setDemuxEnd(&sound);
    // In microseconds, so 20 seconds.
    SceUInt timeout = 20 * 1000 * 1000;
    ASSERT_EQ(sceKernelWaitThreadEnd(thread, &timeout), 0);
    sceKernelDeleteThread(thread);
    EXPECT_EQ(soundframeCount, kUnits);
    EXPECT_EQ(soundbuf_getCurrentCount(&sound), 0);
    soundbuf_delete(&sound);
    vantor::unlockPspVolatileMemory();
    vantor::PspLibWaveAudio::getInstance()->shutdown();

    std::ifstream in(dir + "/channel2.wav", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // A 44-byte header and 40 units make 327724 bytes; a lost or repeated unit changes the size,
    // and the reads below rely on it.
    ASSERT_EQ(bytes.size(), 44u + size_t(kUnits) * 8192);
    for (int u = 0; u < kUnits; ++u) {
        const int16_t* s = reinterpret_cast<const int16_t*>(bytes.data() + 44 + size_t(u) * 8192);
        EXPECT_EQ(s[0], u + 1);
        EXPECT_EQ(s[4095], u + 1);
    }
    std::filesystem::remove_all(dir);
}

TEST_F(SoundRingThreads, TheSyncComparesWithTheUnitStillPlaying)
{
    // In game time the clock stands still while a console thread works: the
    // sound thread's write of its one unit lasts while the helper looks.
    psp::control::setSetting("VANTOR_VBLANK", "fast");
    psp::control::setSetting("VANTOR_AUDIO", "null");
    psp::control::setAudioRealtime(true);
    vantor::PspLibWaveAudio::getInstance()->init();
    vantor::lockPspVolatileMemory();
    videoIntervalSize = 3003;

    t_soundBuffer sound;
    ASSERT_EQ(soundbuf_create(&sound, 8192, 5), 0);
    // Only slot 0 gets a new stamp below. A compare that used slot 1 would set 900000 against the
    // picture's 90000.
    for (int i = 0; i < 5; ++i) sound.unitPts[i] = 900000;  // an earlier movie's stamps
    char* unit = nullptr;
    ASSERT_GT(soundbuf_getDrawbuf(&sound, &unit), 0);
    std::memset(unit, 0, 8192);
    soundbuf_setPts(&sound, 90000);
    soundbuf_setBuf(&sound);
    unsigned framePts[4] = {90000, 0, 0, 0};
    unsigned queue[6] = {};
    t_displayBuffer display = {nullptr, framePts, 0, 0, 1, 4, AVSYNC_SHOW};
    t_avSyncControl avsync = {&display, &sound, queue, 0, 0, 0, 6, 0};
    t_avSyncControl* address = &avsync;
    SceUID thread = sceKernelCreateThread("soundThread", soundbuf_func, 0x3d, 0x1000, 0, nullptr);
    ASSERT_GE(thread, 0);

    int filled = -1, readIndex = -1, decision = 0;
    {
        movietest::ConsoleThread helper([&] {
            ASSERT_GE(sceKernelStartThread(thread, sizeof address, &address), 0);
            soundbuf_setStartFlag(&sound);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Samples left on channel 2 show that the thread has handed over its unit. The loop
            // yields instead of making a kernel wait, which would let game time run on.
            while (sceWaveAudioGetRestSample(2) == 0) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline);
                std::this_thread::yield();
            }
            // Taken during the write: filled stays 1 because the playing unit still counts, though
            // readIndex has moved from 0 to 1.
            filled = sound.filled;
            readIndex = sound.readIndex;
            decision = avsync_Compare(&avsync);
            soundbuf_setDemuxEnd(&sound);
        });
    }
    // The thread's index is past the unit it plays; the frame goes with that unit.
    EXPECT_EQ(filled, 1);
    EXPECT_EQ(readIndex, 1);
    EXPECT_EQ(decision, AVSYNC_SHOW);

    SceUInt timeout = 20 * 1000 * 1000;
    ASSERT_EQ(sceKernelWaitThreadEnd(thread, &timeout), 0);
    sceKernelDeleteThread(thread);
    EXPECT_EQ(soundframeCount, 1);
    soundbuf_delete(&sound);
    vantor::unlockPspVolatileMemory();
    vantor::PspLibWaveAudio::getInstance()->shutdown();
}

}  // namespace
