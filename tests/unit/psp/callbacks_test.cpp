// The callbacks' logic, called directly on the test thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "life_env.h"
#include "psp/CallbackHandler.h"
#include "psp/Frame.h"
#include "psp/MemStickManager.h"
#include "sce_errors.h"

namespace {

using lifetest::LifeTest;
using vantor::CallbackHandler;

// Recorders can share one list, which shows the order of calls across observers as well as within
// one. The list is held by reference and must outlive them.
struct Recorder : vantor::PspPowerObserver {
    Recorder(std::vector<std::string>& events, const char* name) : events(events), name(name) {}
    void onStandBy() override { events.push_back(name + ".standby"); }
    void onSuspend() override { events.push_back(name + ".suspend"); }
    void onResume() override { events.push_back(name + ".resume"); }
    std::vector<std::string>& events;
    std::string name;
};

class Callbacks : public LifeTest {
protected:
    // The handler is a singleton and its state carries over between tests, so the time line, disc
    // status and stick flag are brought to known values. The log is emptied last, since these
    // calls may write to it.
    void SetUp() override
    {
        LifeTest::SetUp();
        handler = CallbackHandler::getInstance();
        CallbackHandler::restoreTimeLineSpeed();
        // Makes readable the last known disc status, so the first unreadable status in a test
        // counts as a change.
        CallbackHandler::umdFunction(1, 0x32, handler);
        CallbackHandler::resetMemoryStickInserted();
        psp::control::takeConsole();
    }
    void TearDown() override
    {
        // Leave the console running: later waits for resume must not block.
        power(0x20000);
        CallbackHandler::restoreTimeLineSpeed();
        LifeTest::TearDown();
    }
    // The disc is filled before initUmd looks at it. This file is what makes it the game's disc:
    // with it a remount lets the loop go on, while the wrong-disc test, which lacks it, stays
    // frozen.
    void discRun()
    {
        discFile("data/parxdict.dic", "dictionary");
        initUmd();
        ASSERT_EQ(vantor::PspUmdManager::getInstance()->getDataSource(), vantor::PspUmdManager::DATA_SOURCE_UMD);
    }
    // Takes the event bits as the system would pass them: 0x10000 is suspending, 0x80000 standing
    // by and 0x20000 resuming, as the expected logs show.
    static int power(int arg) { return CallbackHandler::powerFunction(1, arg, CallbackHandler::getInstance()); }
    static int umd(int arg) { return CallbackHandler::umdFunction(1, arg, CallbackHandler::getInstance()); }

    CallbackHandler* handler = nullptr;
};

const char* const kStars50 = "**************************************************";

// Follows the frame duration through a whole cycle: 0 while time is stopped, 0.016 while it is
// faked after the resume, and -1 once the disc is back and nothing overrides it.
TEST_F(Callbacks, SuspendAndResumeOnADiscRun)
{
    discRun();
    std::vector<std::string> events;
    Recorder first(events, "first");
    Recorder second(events, "second");
    handler->addPowerObserver(&first);
    handler->addPowerObserver(&second);

    EXPECT_EQ(power(0x10000), 0);
    EXPECT_TRUE(CallbackHandler::isMainLoopFrozen());
    EXPECT_TRUE(CallbackHandler::isTimeLineStopped());
    EXPECT_EQ(vantor::frame_getFakeFrameDuration(), 0.0f);
    // A second suspend keeps the duration remembered by the first.
    power(0x80000);
    // The resume frees the loop at once, but the disc is not mounted yet, so game time runs on a
    // faked duration until it can be read.
    EXPECT_EQ(power(0x20000), 0);
    EXPECT_FALSE(CallbackHandler::isMainLoopFrozen());
    EXPECT_TRUE(CallbackHandler::isTimeLineFaked());
    EXPECT_FLOAT_EQ(vantor::frame_getFakeFrameDuration(), 0.016f);
    // Each event goes to all observers, in the order they were added, before the next event is
    // handled.
    EXPECT_EQ(events, (std::vector<std::string>{"first.suspend", "second.suspend", "first.standby", "second.standby",
                                                "first.resume", "second.resume"}));
    EXPECT_TRUE(inOrder(psp::control::takeConsole(),
                        {"powerFunction: SCE_POWER_CALLBACKARG_SUSPENDING",
                         "stopTimeLineSpeed: ++++++++++++ Stopping TimeLine Speed",
                         "powerFunction: SCE_POWER_CALLBACKARG_STANDINGBY", "powerFunction: SCE_POWER_CALLBACKARG_RESUMING",
                         "fakeTimeLineSpeed: ++++++++++++ Faking TimeLine Speed (0.016000)"}));

    // The disc mounts again: unreadable, then readable with the game's file.
    umd(0x02);
    // The eject freezes the loop again, although the resume had just released it.
    EXPECT_TRUE(CallbackHandler::isMainLoopFrozen());
    umd(0x32);
    EXPECT_FALSE(CallbackHandler::isMainLoopFrozen());
    EXPECT_FALSE(CallbackHandler::isTimeLineFaked());
    EXPECT_EQ(vantor::frame_getFakeFrameDuration(), -1.0f);
    // The restore reports 0.016 and not 0, so the stop caused by the eject kept the duration that
    // was in force before it.
    EXPECT_TRUE(inOrder(psp::control::takeConsole(),
                        {"umdFunction: ", std::string("umdFunction: ") + kStars50,
                         "umdFunction: ************ UMD has become unreadable (ejected ?)",
                         "stopTimeLineSpeed: ++++++++++++ Stopping TimeLine Speed",
                         "umdFunction: ************ UMD has become readable",
                         "restoreTimeLineSpeed: ++++++++++++ Restoring TimeLine Speed (from 0.016000)"}));

    handler->removePowerObserver(&first);
    handler->removePowerObserver(&second);
    // With both recorders removed the suspend adds nothing: the list stays at 2 observers times 3
    // events = 6.
    power(0x10000);
    EXPECT_EQ(events.size(), 6u);
}

TEST_F(Callbacks, SuspendAndResumeInOneCall)
{
    discRun();
    // 0x30000 is 0x10000 and 0x20000 together. The suspend has to be handled before the resume;
    // the other way round the loop would end up frozen.
    power(0x30000);
    EXPECT_FALSE(CallbackHandler::isMainLoopFrozen());
    EXPECT_TRUE(CallbackHandler::isTimeLineFaked());
    EXPECT_TRUE(inOrder(psp::control::takeConsole(),
                        {"SCE_POWER_CALLBACKARG_SUSPENDING", "Stopping TimeLine Speed",
                         "SCE_POWER_CALLBACKARG_RESUMING", "Faking TimeLine Speed"}));
    // A resume while running changes nothing.
    CallbackHandler::restoreTimeLineSpeed();
    // No suspend came before this one, so there is nothing to resume and time must not become
    // faked.
    power(0x20000);
    EXPECT_FALSE(CallbackHandler::isTimeLineFaked());
    EXPECT_EQ(vantor::frame_getFakeFrameDuration(), -1.0f);
}

// When files come from the host a missing disc does not matter, so neither power nor disc events
// stop time. The observers are still told.
TEST_F(Callbacks, HostRunKeepsTheTimeLine)
{
    initUmd(vantor::PspUmdManager::IO_MODE_HOST);
    std::vector<std::string> events;
    Recorder observer(events, "o");
    handler->addPowerObserver(&observer);
    power(0x10000);
    umd(0x01);
    power(0x20000);
    umd(0x32);
    EXPECT_FALSE(CallbackHandler::isMainLoopFrozen());
    EXPECT_FALSE(CallbackHandler::isTimeLineStopped());
    EXPECT_FALSE(CallbackHandler::isTimeLineFaked());
    EXPECT_EQ(vantor::frame_getFakeFrameDuration(), -1.0f);
    EXPECT_EQ(events, (std::vector<std::string>{"o.suspend", "o.resume"}));
    std::string log = psp::control::takeConsole();
    // Not even a message about the time line may appear, which rules out a stop that was undone
    // before the checks. The same goes for the test of the disc's content.
    EXPECT_EQ(log.find("TimeLine"), std::string::npos);
    EXPECT_EQ(log.find("Incorrect UMD"), std::string::npos);
    handler->removePowerObserver(&observer);
}

TEST_F(Callbacks, WrongDiscKeepsGameTimeStopped)
{
    discFile("a.txt", "not this game");
    initUmd();
    // The last status was readable, so this is a change and freezes the loop.
    umd(0x01);
    EXPECT_TRUE(CallbackHandler::isMainLoopFrozen());
    umd(0x04);
    // Being readable is not enough: the disc has only a.txt, so the loop stays frozen and the
    // player is asked for the right disc.
    umd(0x32);
    EXPECT_TRUE(CallbackHandler::isMainLoopFrozen());
    EXPECT_TRUE(inOrder(psp::control::takeConsole(),
                        {"umdFunction: ************ UMD has become unreadable (ejected ?)",
                         "umdFunction: *****************************************************",
                         "umdFunction: *** UMD is out (or a different disc has been inserted",
                         "umdFunction: ************ UMD has become readable",
                         "umdFunction: ************************************************",
                         "umdFunction: ******* Incorrect UMD - Please insert FenWik UMD"}));
    // Readable again while last was readable: nothing but the status.
    umd(0x32);
    // Only a change from unreadable to readable starts the disc check, so a repeated status
    // neither logs nor asks again.
    EXPECT_EQ(psp::control::takeConsole(), "");
    EXPECT_EQ(handler->getLastDiscStatus(), 0x32);
}

// The quit comes while a suspend holds the loop, and must release both the loop and the time line
// with no resume or disc event to do it.
TEST_F(Callbacks, QuitUnfreezesTheLoop)
{
    discRun();
    power(0x10000);
    ASSERT_TRUE(CallbackHandler::isMainLoopFrozen());
    CallbackHandler::exitFunction(1, 0, nullptr);
    EXPECT_TRUE(handler->needsReboot());
    EXPECT_FALSE(CallbackHandler::isMainLoopFrozen());
    EXPECT_EQ(vantor::frame_getFakeFrameDuration(), -1.0f);
}

TEST_F(Callbacks, MemoryStick)
{
    // Cleared first, so the check below shows that the insertion itself marks the stick as new.
    vantor::MemStickManager::getInstance()->setMemoryStickNew(false);
    CallbackHandler::msFunction(1, 1, nullptr);
    EXPECT_TRUE(CallbackHandler::isMemoryStickInserted());
    EXPECT_TRUE(vantor::MemStickManager::getInstance()->isMemoryStickNew());
    // A code that is neither insertion (1) nor removal (2) leaves the flag as it was.
    CallbackHandler::msFunction(1, 7, nullptr);
    EXPECT_TRUE(CallbackHandler::isMemoryStickInserted());
    CallbackHandler::resetMemoryStickInserted();
    EXPECT_FALSE(CallbackHandler::isMemoryStickInserted());
    // The flag was just reset, so the stick is inserted again to give the removal something to
    // clear.
    CallbackHandler::msFunction(1, 1, nullptr);
    CallbackHandler::msFunction(1, 2, nullptr);
    EXPECT_FALSE(CallbackHandler::isMemoryStickInserted());
    // Covers all the calls above: insertion, removal and the other code are handled without a
    // message.
    EXPECT_EQ(psp::control::takeConsole(), "");
    CallbackHandler::msFunction(1, static_cast<int>(0x80220081), nullptr);
    EXPECT_EQ(psp::control::takeConsole(), "TARNEL ERROR: msFunction: FATMS Assign Failed, NOT FAT Format MS (err:0x80220081)\n");
}

// Three error codes have a message of their own, and the last case takes the general one, which
// prints the code in hex.
TEST_F(Callbacks, CallbackCreationFailures)
{
    struct Case {
        int code;
        const char* message;
    } cases[] = {
        {SCE_KERNEL_ERROR_ILLEGAL_ADDR, "exit exit callback creation failed, illegal address"},
        {SCE_KERNEL_ERROR_NO_MEMORY, "exit callback creation failed, not enough memory"},
        {SCE_KERNEL_ERROR_ILLEGAL_CONTEXT, "exit exit callback creation failed, illegal creation context"},
        {SCE_KERNEL_ERROR_ERROR, "exit callback creation failed \\(err = 0x80020001\\)"},
    };
    for (const Case& c : cases) {
        // The statement runs in a child process, so the injected failure and the changed console
        // setting do not reach the next case. Capture is switched off so that the message goes to
        // stderr, where EXPECT_DEATH looks for it. The expected text is a regular expression,
        // hence the escaped brackets in the last case.
        EXPECT_DEATH(
            {
                psp::control::captureConsole(false);
                psp::control::inject("sceKernelCreateCallback", c.code);
                handler->registerExitCallback();
            },
            c.message);
    }
}

// Each registration must end the program when its system call fails. The (.|\n)* in the patterns
// lets other output, including line breaks, stand between the two messages.
TEST_F(Callbacks, RegistrationFailuresAreFatal)
{
    EXPECT_DEATH(
        {
            psp::control::captureConsole(false);
            psp::control::inject("scePowerRegisterCallback", SCE_KERNEL_ERROR_ERROR);
            handler->registerPowerCallback();
        },
        "failed to register power callback(.|\n)*scePowerRegisterCallback failed");
    EXPECT_DEATH(
        {
            psp::control::captureConsole(false);
            psp::control::inject("sceUmdRegisterUMDCallBack", SCE_KERNEL_ERROR_ERROR);
            handler->registerUmdCallback();
        },
        "failed to register UMD callback(.|\n)*sceUmdRegisterUMDCallBack failed");
    // The memory stick callback is registered through sceIoDevctl, so that is the call to fail,
    // although the message names sceFatmsRegisterNotifyCallback.
    EXPECT_DEATH(
        {
            psp::control::captureConsole(false);
            psp::control::inject("sceIoDevctl", SCE_KERNEL_ERROR_ERROR);
            handler->registerMSCallback();
        },
        "failed to register memStick callback(.|\n)*sceFatmsRegisterNotifyCallback failed");
    // Here the callback is created and only its registration fails, the step after the one tested
    // in CallbackCreationFailures.
    EXPECT_DEATH(
        {
            psp::control::captureConsole(false);
            psp::control::inject("sceKernelRegisterExitCallback", SCE_KERNEL_ERROR_ERROR);
            handler->registerExitCallback();
        },
        "sceKernelRegisterExitCallback failed");
}

}  // namespace
