// The A/V sync rule and the stamps of the display and sound rings.
#include <gtest/gtest.h>

#include "console_env.h"
#include "psp/PspVolatileMemManager.h"
#include "pspcontrol/control.h"
#include "psp/video/pspvideo.h"
#include "sce_kernel.h"

using namespace pspvideo;

namespace {

struct Rings {
    unsigned framePts[4] = {};
    unsigned unitPts[5] = {};
    unsigned queue[6] = {};
    t_displayBuffer display = {nullptr, framePts, 0, 0, 0, 4, AVSYNC_SHOW};
    t_soundBuffer sound;
    t_avSyncControl avsync = {&display, &sound, queue, 0, 0, 0, 6, 0};
    Rings()
    {
        sound.units = nullptr;
        sound.unitPts = unitPts;
        sound.writeIndex = 0;
        sound.readIndex = 0;
        sound.filled = 0;
        sound.slots = 5;
        sound.unitSize = 8192;
        sound.lastPts = 0;
    }
};

TEST(AvSync, ShowsDropsOrHoldsByTheStampDifference)
{
    videoIntervalSize = 3003;
    struct Case {
        int units;
        int frames;
        unsigned soundPts;
        unsigned videoPts;
        int expected;
    } cases[] = {
        {1, 1, 90000, 90000, AVSYNC_SHOW},
        {1, 1, 90000 + 6006, 90000, AVSYNC_SHOW},   // exactly 2i late: shown
        {1, 1, 90000 + 6007, 90000, AVSYNC_DROP},   // one tick more: dropped
        {1, 1, 90000 - 6006, 90000, AVSYNC_SHOW},
        {1, 1, 90000 - 6007, 90000, AVSYNC_HOLD},   // early by more than 2i: held
        {0, 1, 900000, 90000, AVSYNC_SHOW},         // no sound queued: shown whatever the stamps
        {1, 0, 900000, 90000, AVSYNC_SHOW},
        {1, 1, 0x00000100u, 0xFFFFFF00u, AVSYNC_SHOW},  // across the 32-bit wrap
        {1, 1, 0x00002000u, 0xFFFFF000u, AVSYNC_DROP},
    };
    for (const Case& c : cases) {
        Rings r;
        r.sound.filled = c.units;
        r.sound.writeIndex = c.units;
        r.display.filled = c.frames;
        r.unitPts[0] = c.soundPts;
        r.framePts[0] = c.videoPts;
        EXPECT_EQ(avsync_Compare(&r.avsync), c.expected) << c.soundPts << " vs " << c.videoPts;
    }
    Rings none;
    none.avsync.sound = nullptr;
    none.display.filled = 1;
    EXPECT_EQ(avsync_Compare(&none.avsync), AVSYNC_SHOW);
}

TEST(AvSync, ComparesWithTheUnitStillPlayingNotTheSlotAfterIt)
{
    videoIntervalSize = 3003;
    // Units at 90000 and 94179 were published; the sound thread has taken
    // both, so its index is past them, and still writes the second one. The
    // slot its index points at holds a stamp of an earlier movie.
    Rings r;
    r.unitPts[0] = 90000;
    r.unitPts[1] = 94179;
    r.unitPts[2] = 900000;
    r.sound.writeIndex = 2;
    r.sound.readIndex = 2;
    r.sound.filled = 1;
    r.display.filled = 1;
    r.framePts[0] = 94179 - 3003;
    EXPECT_EQ(avsync_Compare(&r.avsync), AVSYNC_SHOW);
    unsigned pts = 0;
    soundbuf_getPts(&r.sound, &pts);
    EXPECT_EQ(pts, 94179u);
    // Played out since the caller saw it: still the last unit published.
    r.sound.filled = 0;
    soundbuf_getPts(&r.sound, &pts);
    EXPECT_EQ(pts, 94179u);
}

TEST(AvSync, MissingStampsFollowTheLastOne)
{
    videoIntervalSize = 3003;
    Rings r;
    for (unsigned pts : {1000u, SCE_MPEG_NO_PTS, SCE_MPEG_NO_PTS, 50000u, SCE_MPEG_NO_PTS}) {
        avsync_video_setPts(&r.avsync, pts);
    }
    std::vector<unsigned> out;
    for (int i = 0; i < 5; ++i) {
        unsigned pts = 0;
        avsync_video_getPts(&r.avsync, &pts);
        out.push_back(pts);
    }
    EXPECT_EQ(out, (std::vector<unsigned>{1000, 4003, 7006, 50000, 53003}));
    unsigned pts = 0;
    avsync_video_getPts(&r.avsync, &pts);  // empty: the last stamp, nothing taken
    EXPECT_EQ(pts, 53003u);
    EXPECT_EQ(r.avsync.queued, 0);
}

class StampQueue : public testsupport::ConsoleTest {};

TEST_F(StampQueue, DropsTheOldestWhenFull)
{
    Rings r;
    for (unsigned i = 0; i < 8; ++i) {
        avsync_video_setPts(&r.avsync, 1000 * (i + 1));
    }
    EXPECT_EQ(r.avsync.queued, 6);
    unsigned pts = 0;
    avsync_video_getPts(&r.avsync, &pts);
    EXPECT_EQ(pts, 3000u);
    std::string log = psp::control::takeConsole();
    EXPECT_NE(log.find("video: stamp queue full, dropping the oldest stamp 0x3e8"), std::string::npos) << log;
    EXPECT_NE(log.find("dropping the oldest stamp 0x7d0"), std::string::npos) << log;
}

TEST(SoundRing, UnitStampsStepByTheUnitLength)
{
    soundIntervalSize = 4179;
    Rings r;
    struct Step {
        unsigned in;
        unsigned stored;
        bool publish;
    } steps[] = {
        {SCE_MPEG_NO_PTS, 4179, false},  // the first unit, never played, is overwritten
        {90000, 90000, true},
        {SCE_MPEG_NO_PTS, 94179, true},
        {SCE_MPEG_NO_PTS, 98358, true},
        {100000, 100000, true},
    };
    r.sound.lockSema = sceKernelCreateSema("test", 0, 1, 1, nullptr);
    std::vector<unsigned> stored;
    for (const Step& s : steps) {
        soundbuf_setPts(&r.sound, s.in);
        stored.push_back(r.unitPts[r.sound.writeIndex]);
        if (s.publish) soundbuf_setBuf(&r.sound);
    }
    EXPECT_EQ(stored, (std::vector<unsigned>{4179, 90000, 94179, 98358, 100000}));
    EXPECT_EQ(soundbuf_getCurrentCount(&r.sound), 4);
    EXPECT_EQ(soundbuf_getCapacity(&r.sound), 1);
    unsigned next = 0;
    soundbuf_getPts(&r.sound, &next);
    EXPECT_EQ(next, 90000u);
    sceKernelDeleteSema(r.sound.lockSema);
}

TEST_F(StampQueue, IntervalIsTwoDisplayFramesAt5994Hz)
{
    vantor::lockPspVolatileMemory();
    Rings r;
    t_avSyncControl a;
    ASSERT_EQ(avsync_create(&a, &r.display, &r.sound, 6), 0);
    EXPECT_EQ(videoIntervalSize, 3003);
    avsync_delete(&a);
    vantor::unlockPspVolatileMemory();
}

}  // namespace
