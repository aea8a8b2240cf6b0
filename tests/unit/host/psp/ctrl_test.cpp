// The host controller and clock: sampling mode, pad sources, errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#if VANTOR_HAVE_SDL
#include <SDL.h>

#include "backend/driver.h"
#endif
#include "pspcontrol/control.h"
#include "pspcontrol/control_ctrl.h"
#include "sce_ctrl.h"
#include "sce_display.h"
#include "sce_kernel.h"
#include "sce_rtc.h"

namespace {

namespace fs = std::filesystem;

class AppCtrl : public ::testing::Test {
protected:
    void SetUp() override
    {
        psp::control::clearPad();
        psp::control::clearSetting("VANTOR_PAD");
        sceCtrlSetSamplingMode(SCE_CTRL_MODE_ANALOG);
    }
    void TearDown() override
    {
        psp::control::clearPad();
        psp::control::clearSetting("VANTOR_PAD");
        if (!script.empty()) {
            fs::remove(script);
        }
    }

    SceCtrlData peek()
    {
        SceCtrlData data{};
        EXPECT_EQ(sceCtrlPeekBufferPositive(&data, 1), 1);
        return data;
    }

    void writeScript(const std::string& text)
    {
        script = fs::temp_directory_path() / ("vantor-pad-" + std::to_string(::getpid()) + ".txt");
        std::ofstream(script) << text;
        psp::control::setSetting("VANTOR_PAD", script.string());
    }

    fs::path script;
};

TEST_F(AppCtrl, RestsWithoutASource)
{
    SceCtrlData data = peek();
    EXPECT_EQ(data.buttons, 0u);
    EXPECT_EQ(data.lx, 128);
    EXPECT_EQ(data.ly, 128);
}

TEST_F(AppCtrl, SamplingModeReturnsThePreviousOne)
{
    EXPECT_EQ(sceCtrlSetSamplingMode(SCE_CTRL_MODE_DIGITAL), SCE_CTRL_MODE_ANALOG);
    EXPECT_EQ(psp::control::padSamplingMode(), SCE_CTRL_MODE_DIGITAL);
    psp::control::setPad(SCE_CTRL_CROSS, 255, 0);
    SceCtrlData data = peek();
    EXPECT_EQ(data.buttons, unsigned(SCE_CTRL_CROSS));
    EXPECT_EQ(data.lx, 128) << "the stick is not sampled in digital mode";
    EXPECT_EQ(data.ly, 128);
    EXPECT_EQ(sceCtrlSetSamplingMode(2), SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT);
    int mode = -1;
    EXPECT_EQ(sceCtrlGetSamplingMode(&mode), 0);
    EXPECT_EQ(mode, SCE_CTRL_MODE_DIGITAL);
    EXPECT_EQ(sceCtrlSetSamplingMode(SCE_CTRL_MODE_ANALOG), SCE_CTRL_MODE_DIGITAL);
}

TEST_F(AppCtrl, BadArguments)
{
    SceCtrlData data[2];
    EXPECT_EQ(sceCtrlPeekBufferPositive(nullptr, 1), SCE_KERNEL_ERROR_ILLEGAL_ADDR);
    EXPECT_EQ(sceCtrlPeekBufferPositive(data, 0), SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT);
    EXPECT_EQ(sceCtrlPeekBufferPositive(data, 65), SCE_KERNEL_ERROR_ILLEGAL_ARGUMENT);
    EXPECT_EQ(sceCtrlReadBufferPositive(nullptr, 1), SCE_KERNEL_ERROR_ILLEGAL_ADDR);
    EXPECT_EQ(sceRtcGetCurrentClockLocalTime(nullptr), SCE_KERNEL_ERROR_ILLEGAL_ADDR);
}

TEST_F(AppCtrl, ControlApiStateFillsEveryRecord)
{
    psp::control::setPad(SCE_CTRL_UP | SCE_CTRL_WLAN_UP, 0, 255);
    SceCtrlData data[3];
    ASSERT_EQ(sceCtrlPeekBufferPositive(data, 3), 3);
    for (const SceCtrlData& d : data) {
        EXPECT_EQ(d.buttons, unsigned(SCE_CTRL_UP | SCE_CTRL_WLAN_UP));
        EXPECT_EQ(d.lx, 0);
        EXPECT_EQ(d.ly, 255);
    }
    psp::control::setPad(0, -5, 300);
    EXPECT_EQ(peek().lx, 0);
    EXPECT_EQ(peek().ly, 255);
}

TEST_F(AppCtrl, ScriptFollowsTheVerticalBlankCount)
{
    const unsigned now = sceDisplayGetVcount();
    writeScript("# vcount buttons lx ly\n"
                "\n" +
                std::to_string(now + 1) + " 0x4000\n" + std::to_string(now + 2) + " 16 200 7   # up, stick right of centre and up\n" +
                std::to_string(now + 3) + " nonsense\n" + std::to_string(now + 4) + " 0x8 300 1\n" +
                std::to_string(now + 5) + " 0\n");
    EXPECT_EQ(peek().buttons, 0u) << "nothing before the first line";
    SceCtrlData data{};
    ASSERT_EQ(sceCtrlReadBufferPositive(&data, 1), 1) << "a read waits for the next vertical blank";
    EXPECT_EQ(data.buttons, 0x4000u);
    sceDisplayWaitVblankStart();
    data = peek();
    EXPECT_EQ(data.buttons, 16u);
    EXPECT_EQ(data.lx, 200);
    EXPECT_EQ(data.ly, 7);
    sceDisplayWaitVblankStart();
    sceDisplayWaitVblankStart();
    EXPECT_EQ(peek().buttons, 16u) << "bad lines are skipped";
    psp::control::setPad(SCE_CTRL_SQUARE);
    EXPECT_EQ(peek().buttons, unsigned(SCE_CTRL_SQUARE)) << "the control API wins";
    psp::control::clearPad();
    sceDisplayWaitVblankStart();
    EXPECT_EQ(peek().buttons, 0u);
}

// After a sleep past 2^32 blanks (game time), the script's lines have all
// come: the count goes on past its low 32 bits, which sceDisplayGetVcount
// keeps.
TEST_F(AppCtrl, EveryScriptLineHasComePast2To32Blanks)
{
    writeScript(std::to_string(sceDisplayGetVcount() + 1) + " 0x4000\n4000000000 0x10\n");
    psp::control::setSetting("VANTOR_VBLANK", "fast");
    struct Run {
        unsigned vcount = 0;
        SceUInt32 buttons = 0;
        std::atomic<bool> done{false};
    } run;
    Run* argument = &run;
    // The engine's thread: its waits end at once in game time.
    const SceUID engine = sceKernelCreateThread(
        "vantor",
        [](SceSize, void* arg) {
            Run& r = **static_cast<Run**>(arg);
            const std::uint64_t us = 4300000000ull * 1001000 / 60;  // 4.3e9 blanks
            SceKernelSysClock delay{static_cast<SceUInt32>(us), static_cast<SceUInt32>(us >> 32)};
            sceKernelDelaySysClockThread(&delay);
            sceDisplayWaitVblankStart();
            r.vcount = sceDisplayGetVcount();
            SceCtrlData data{};
            sceCtrlPeekBufferPositive(&data, 1);
            r.buttons = data.buttons;
            r.done = true;
            return 0;
        },
        0x20, 0x10000, 0, nullptr);
    ASSERT_EQ(sceKernelStartThread(engine, sizeof argument, &argument), 0);
    // On the wall clock, only against a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!run.done && std::chrono::steady_clock::now() < deadline) {
        usleep(1000);
    }
    ASSERT_TRUE(run.done);
    SceUInt end = 1000000;
    EXPECT_GE(sceKernelWaitThreadEnd(engine, &end), 0);
    sceKernelDeleteThread(engine);
    psp::control::clearSetting("VANTOR_VBLANK");
    EXPECT_LT(run.vcount, 4000000000u) << "the console's count keeps its low 32 bits";
    EXPECT_EQ(run.buttons, 0x10u);
}

// A field is a number only as a whole: one with a zero byte or anything
// else after its digits makes its line one not understood, skipped.
TEST_F(AppCtrl, ScriptFieldsAreWholeNumbers)
{
    using namespace std::string_literals;
    for (const std::string& bad : {"0 0x800\0junk\n"s, "0 0x800\0\n"s, "0\0 0x800\n"s, "0 0x800 1 2\0\n"s, "0 0x800x\n"s}) {
        writeScript("0 0x20\n" + bad);
        EXPECT_EQ(peek().buttons, 0x20u) << bad.size() << " bytes: " << bad.c_str();
        psp::control::clearSetting("VANTOR_PAD");
    }
}

TEST_F(AppCtrl, MissingScriptRests)
{
    psp::control::setSetting("VANTOR_PAD", "/nonexistent/pad.txt");
    EXPECT_EQ(peek().buttons, 0u);
    EXPECT_EQ(peek().lx, 128);
}

// A fault injected for one value of the call's argument: its key is the
// value as "0x%x", in lower case.
TEST_F(AppCtrl, FaultKeysAreLowerCaseHex)
{
    constexpr int kCode = int(0x80001234), kUpperCase = int(0x80005678);
    const struct {
        unsigned value;
        const char* key;
    } cases[] = {{0, "0x0"}, {1, "0x1"}, {0xab, "0xab"}, {0x7fffffff, "0x7fffffff"}, {0xffffffff, "0xffffffff"}};
    for (const auto& c : cases) {
        psp::control::inject("sceCtrlSetSamplingMode", kUpperCase, 1, "0xAB");
        psp::control::inject("sceCtrlSetSamplingMode", kCode, 1, c.key);
        EXPECT_EQ(sceCtrlSetSamplingMode(int(c.value)), kCode) << c.key;
        psp::control::clearInjections();
    }
    EXPECT_EQ(sceCtrlSetSamplingMode(SCE_CTRL_MODE_ANALOG), SCE_CTRL_MODE_ANALOG);
}

#if VANTOR_HAVE_SDL
// The window's keyboard: a key pressed and released between two reads (its
// press is queued, the state array no longer holds it) is held for one read.
TEST(AppCtrlWindow, TapBetweenTwoReadsIsHeldForOneRead)
{
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    const backend::InputDriver* sdl = backend::findInputDriver("sdl");
    ASSERT_NE(sdl, nullptr);
    backend::PadInput in;
    ASSERT_TRUE(sdl->read(in));
    EXPECT_EQ(in.buttons, 0u);
    auto tap = [](SDL_Scancode key) {
        SDL_Event ev{};
        ev.type = SDL_KEYDOWN;
        ev.key.state = SDL_PRESSED;
        ev.key.keysym.scancode = key;
        SDL_PushEvent(&ev);
        ev.type = SDL_KEYUP;
        ev.key.state = SDL_RELEASED;
        SDL_PushEvent(&ev);
    };
    tap(SDL_SCANCODE_K);
    tap(SDL_SCANCODE_A);
    ASSERT_TRUE(sdl->read(in));
    EXPECT_EQ(in.buttons, unsigned(SCE_CTRL_CROSS));
    EXPECT_EQ(in.lx, 0) << "a tapped stick key pushes the stick for the read";
    ASSERT_TRUE(sdl->read(in));
    EXPECT_EQ(in.buttons, 0u) << "only for one read";
    EXPECT_EQ(in.lx, 128);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
#endif

TEST(AppRtc, LocalTime)
{
    time_t before = time(nullptr);
    SceRtcDateTime now{};
    ASSERT_EQ(sceRtcGetCurrentClockLocalTime(&now), 0);
    time_t after = time(nullptr);
    tm local{};
    localtime_r(&before, &local);
    tm later{};
    localtime_r(&after, &later);
    EXPECT_TRUE(now.year == local.tm_year + 1900 || now.year == later.tm_year + 1900);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_GE(now.day, 1);
    EXPECT_LE(now.day, 31);
    EXPECT_LE(now.hour, 23);
    EXPECT_LE(now.minute, 59);
    EXPECT_LE(now.second, 59);
    EXPECT_LT(now.microsecond, 1000000u);
    EXPECT_TRUE(now.minute == local.tm_min || now.minute == later.tm_min);
}

}  // namespace
