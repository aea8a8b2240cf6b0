/*
 * Receives the system's exit, memory-stick, power and disc notifications on one dedicated thread
 * and turns them into flags, observer calls and changes of game time. start() creates the thread,
 * which registers the four callbacks and then sleeps so that they can run. Power and disc events
 * move the time line between running, stopped and faked when the game's data comes from the disc.
 * The frame loop and other threads see the outcome through atomics and the power event flag, so
 * the callbacks themselves do little work.
 */
#include "psp/PspCallbackThread.h"

#include <algorithm>
#include <vector>

#include "psp/Frame.h"
#include "psp/MemStickManager.h"
#include "psp/PspTarnelLog.h"
#include "psp/PspUmdManager.h"
#include "psp/music/PspBackgroundMusicController.h"
#include "sce_io.h"
#include "sce_kernel.h"
#include "sce_power.h"
#include "sce_umd.h"

namespace vantor {

std::atomic<bool> CallbackHandler::_memoryStickInserted{false};

namespace {

// Time line shared by the callbacks: running (both false), stopped (both
// true) or faked (only faked: fixed frame duration).
std::atomic<bool> timeLineSpeed_stopped{false};
std::atomic<bool> timeLineSpeed_faked{false};
// The frame duration saved when a running time line is stopped; fakeTimeLineSpeed() takes its
// fixed step from it.
std::atomic<float> timeLineSpeed_fakeFrameDuration{0.0f};
// Read by the frame loop at the start of every frame.
std::atomic<bool> freezeMainLoop{false};

const char* const kAsterisks50 = "**************************************************";
const char* const kAsterisks48 = "************************************************";
const char* const kAsterisks53 = "*****************************************************";

// Gates the time-line changes: with another data source, losing the disc or suspending leaves game
// time alone.
bool dataFromUmd()
{
    return PspUmdManager::getInstance()->getDataSource() == PspUmdManager::DATA_SOURCE_UMD;
}

// Five lines framed by asterisks, logged under the calling function's name.
#define LOG_BANNER(stars, text) \
    do {                        \
        TN_LOG(1, "%s", "");    \
        TN_LOG(1, "%s", stars); \
        TN_LOG(1, "%s", text);  \
        TN_LOG(1, "%s", stars); \
        TN_LOG(1, "%s", "");    \
    } while (0)

struct StartError {
    int code;
    const char* name;
};

const StartError kStartErrors[] = {
    {SCE_KERNEL_ERROR_ILLEGAL_THID, "SCE_KERNEL_ERROR_ILLEGAL_THID"},
    {SCE_KERNEL_ERROR_ILLEGAL_CONTEXT, "SCE_KERNEL_ERROR_ILLEGAL_CONTEXT"},
    {SCE_KERNEL_ERROR_ILLEGAL_ADDR, "SCE_KERNEL_ERROR_ILLEGAL_ADDR"},
    {SCE_KERNEL_ERROR_NOT_DORMANT, "SCE_KERNEL_ERROR_NOT_DORMANT"},
    {SCE_KERNEL_ERROR_UNKNOWN_THID, "SCE_KERNEL_ERROR_UNKNOWN_THID"},
    {SCE_KERNEL_ERROR_WAIT_TIMEOUT, "SCE_KERNEL_ERROR_WAIT_TIMEOUT"},
};

}  // namespace

// The disc status starts as ready, so a first "ready" notification is no change and skips the disc
// check, while a first "not ready" one counts as a loss.
CallbackHandler::CallbackHandler()
    : rebootFlag(false),
      exitCallbackId(0),
      msCallbackId(0),
      powerCallbackId(0),
      umdCallbackId(0),
      powerResume("TN.PowerResume"),
      lastDiscStatus(SCE_UMD_READY)
{
    _memoryStickInserted = false;
    powerResume.create();
    // Bit 1 set means the console is awake. Without this first signal, waitPowerResume() would
    // block until a suspend and resume had taken place.
    powerResume.signalEvent(1);
}

CallbackHandler::~CallbackHandler()
{
    powerResume.release();
}

void CallbackHandler::start()
{
    TN_LOG(1, "Initializing Callback thread...");
    SceUID id = sceKernelCreateThread("callbackHandler", callbackThreadMain, 0x10, 0x8000, 0, nullptr);
    if (id < 0) {
        TN_LOG_ERROR("sceKernelCreateThread() failed for the callback thread (err = 0x%X)", static_cast<unsigned>(id));
        // Without the thread no callback gets registered, so the flags simply keep their initial
        // values.
        return;
    }
    int result = sceKernelStartThread(id, 0, nullptr);
    for (const StartError& error : kStartErrors) {
        if (error.code == result) {
            TN_LOG_ERROR("%s", error.name);
            return;
        }
    }
    TN_LOG(1, "Callback handler thread started successfuly");
}

// Registration happens here and not in start() because the kernel delivers a callback to the
// thread that created it, and only while that thread waits in a call that allows callbacks.
int CallbackHandler::callbackThreadMain(SceSize /*args*/, void* /*argp*/)
{
    CallbackHandler* handler = getInstance();
    handler->registerExitCallback();
    handler->registerMSCallback();
    handler->registerPowerCallback();
    handler->registerUmdCallback();
    // Callbacks run on this thread while it sleeps; nothing else wakes it
    // (a timed wake would hold game time for nothing).
    for (;;) {
        sceKernelSleepThreadCB();
        sceKernelCheckThreadStack();
    }
    return 0;
}

// Passes this as the callback's common pointer, which powerFunction casts back. The id is written
// to the caller's field before it is checked, so it holds the error code on failure.
void CallbackHandler::createCallback(const char* name, SceKernelCallbackFunction function, int& id)
{
    id = sceKernelCreateCallback(name, function, this);
    switch (id) {
    case SCE_KERNEL_ERROR_ILLEGAL_ADDR:
        TN_LOG_FATAL("%s exit callback creation failed, illegal address", name);
    case SCE_KERNEL_ERROR_NO_MEMORY:
        TN_LOG_FATAL("%s callback creation failed, not enough memory", name);
    case SCE_KERNEL_ERROR_ILLEGAL_CONTEXT:
        TN_LOG_FATAL("%s exit callback creation failed, illegal creation context", name);
    default:
        break;
    }
    // Catches the negative codes that have no case of their own above.
    if (id < 0) {
        TN_LOG_FATAL("%s callback creation failed (err = 0x%X)", name, static_cast<unsigned>(id));
    }
    TN_LOG(1, "%s successfully created (id = %#x)", name, static_cast<unsigned>(id));
}

void CallbackHandler::registerExitCallback()
{
    createCallback("exit", exitFunction, exitCallbackId);
    if (sceKernelRegisterExitCallback(exitCallbackId) == SCE_KERNEL_ERROR_ERROR) {
        TN_LOG_FATAL("sceKernelRegisterExitCallback failed");
    }
    TN_LOG(1, "exit successfully registered");
}

void CallbackHandler::registerMSCallback()
{
    createCallback("memStick", msFunction, msCallbackId);
    // The driver takes the callback id through a 4-byte input buffer, hence the address of the
    // field. On refusal the callback is deleted before the fatal log, as in the power and disc
    // registrations.
    if (sceIoDevctl("fatms0:", SCE_MS_DEVCTL_REGISTER_CALLBACK, &msCallbackId, 4, nullptr, 0) < 0) {
        TN_LOG_ERROR("failed to register memStick callback");
        sceKernelDeleteCallback(msCallbackId);
        TN_LOG_FATAL("sceFatmsRegisterNotifyCallback failed");
    }
}

void CallbackHandler::registerPowerCallback()
{
    createCallback("power", powerFunction, powerCallbackId);
    // A slot of -1 lets the system choose a free one.
    if (scePowerRegisterCallback(-1, powerCallbackId) < 0) {
        TN_LOG_ERROR("failed to register power callback");
        sceKernelDeleteCallback(powerCallbackId);
        TN_LOG_FATAL("scePowerRegisterCallback failed");
    }
}

void CallbackHandler::registerUmdCallback()
{
    createCallback("umd", umdFunction, umdCallbackId);
    if (sceUmdRegisterUMDCallBack(umdCallbackId) < 0) {
        TN_LOG_ERROR("failed to register UMD callback");
        sceKernelDeleteCallback(umdCallbackId);
        TN_LOG_FATAL("sceUmdRegisterUMDCallBack failed");
    }
}

// Stopped implies faked: both flags end up true, and the frame loop is frozen as well.
void CallbackHandler::stopTimeLineSpeed()
{
    TN_LOG(1, "++++++++++++ Stopping TimeLine Speed");
    // Measured only when coming from the running state, so a stop during faked time keeps the
    // duration saved earlier.
    if (!timeLineSpeed_faked) {
        timeLineSpeed_fakeFrameDuration = frame_getLastFrameRealDuration();
    }
    frame_setFakeFrameDuration(0.0f);
    timeLineSpeed_faked = true;
    freezeMainLoop = true;
    timeLineSpeed_stopped = true;
}

// Lets the frame loop run again after a resume, at a fixed step, until the disc is known to be
// readable and umdFunction restores real time.
void CallbackHandler::fakeTimeLineSpeed()
{
    timeLineSpeed_faked = true;
    timeLineSpeed_stopped = false;
    // The saved duration has a floor: 0.033 stays 0.033, while 0.005, or 0.0 when nothing was
    // saved, becomes 0.016.
    float duration = std::max(timeLineSpeed_fakeFrameDuration.load(), 0.016f);
    timeLineSpeed_fakeFrameDuration = duration;
    frame_setFakeFrameDuration(duration);
    TN_LOG(1, "++++++++++++ Faking TimeLine Speed (%f)", static_cast<double>(duration));
    // Cleared last, so a frame loop that sees itself released also sees the new duration.
    freezeMainLoop = false;
}

// Ends both the stopped and the faked state. With the faked flag down, the next stop measures a
// fresh duration.
void CallbackHandler::restoreTimeLineSpeed()
{
    timeLineSpeed_stopped = false;
    timeLineSpeed_faked = false;
    frame_setFakeFrameDuration(-1.0f);
    TN_LOG(1, "++++++++++++ Restoring TimeLine Speed (from %f)",
           static_cast<double>(timeLineSpeed_fakeFrameDuration.load()));
    freezeMainLoop = false;
}

bool CallbackHandler::isTimeLineStopped()
{
    return timeLineSpeed_stopped;
}

bool CallbackHandler::isTimeLineFaked()
{
    return timeLineSpeed_faked;
}

bool CallbackHandler::isMainLoopFrozen()
{
    return freezeMainLoop.load(std::memory_order_acquire);
}

int CallbackHandler::exitFunction(int /*count*/, int /*argument*/, void* /*common*/)
{
    CallbackHandler* handler = getInstance();
    // Releases a frozen frame loop before the flag is raised, so that an exit request does not
    // find the engine still held by a missing disc.
    if (dataFromUmd() && (timeLineSpeed_stopped || timeLineSpeed_faked)) {
        restoreTimeLineSpeed();
    }
    // The request is only recorded here; the engine picks it up through needsReboot().
    handler->rebootFlag.store(true, std::memory_order_release);
    return 0;
}

// A negative argument reports a failed mount and leaves the inserted state as it was. Ejecting
// does not clear the "new stick" mark, which has its own setter.
int CallbackHandler::msFunction(int /*count*/, int argument, void* /*common*/)
{
    if (argument == SCE_MS_CB_INSERTED) {
        _memoryStickInserted.store(true, std::memory_order_release);
        MemStickManager::getInstance()->setMemoryStickNew(true);
    } else if (argument == SCE_MS_CB_EJECTED) {
        _memoryStickInserted.store(false, std::memory_order_release);
        PspBackgroundMusicController::getInstance().stopMSMusic();
    } else if (argument < 0) {
        TN_LOG_ERROR("FATMS Assign Failed, NOT FAT Format MS (err:0x%x)", static_cast<unsigned>(argument));
    }
    return 0;
}

// Two locks share the work: notifyMutex is held for the whole walk, observersMutex only while the
// list is touched and never during an observer's call. notifyMutex is recursive so that an
// observer can remove itself from inside its own event. One added during the walk first hears the
// next event.
void CallbackHandler::notifyObservers(void (PspPowerObserver::*event)())
{
    // Walks a copy, so observers may register while they are called; one
    // removed meanwhile is skipped, and its removal waits for this walk.
    std::lock_guard<std::recursive_mutex> walk(notifyMutex);
    std::vector<PspPowerObserver*> observers;
    {
        std::lock_guard<std::mutex> guard(observersMutex);
        observers.assign(powerObservers.begin(), powerObservers.end());
    }
    for (PspPowerObserver* observer : observers) {
        {
            std::lock_guard<std::mutex> guard(observersMutex);
            // If the removal comes just after this check, the call still goes ahead, but
            // removePowerObserver() then waits on notifyMutex, so the observer outlives it.
            if (std::find(powerObservers.begin(), powerObservers.end(), observer) == powerObservers.end()) {
                continue;
            }
        }
        (observer->*event)();
    }
}

// The argument is a bit mask and its bits are tested independently, so one call may handle several
// events, in the order suspend, standby, resume.
int CallbackHandler::powerFunction(int /*count*/, int argument, void* common)
{
    CallbackHandler* handler = static_cast<CallbackHandler*>(common);
    if (argument & SCE_POWER_CALLBACKARG_SUSPENDING) {
        TN_LOG(1, "SCE_POWER_CALLBACKARG_SUSPENDING");
        if (dataFromUmd() && !timeLineSpeed_stopped) {
            stopTimeLineSpeed();
        }
        handler->notifyObservers(&PspPowerObserver::onSuspend);
        // Cleared only after the observers have run; from here on waitPowerResume() blocks.
        handler->powerResume.clearEvent(1);
    }
    if (argument & SCE_POWER_CALLBACKARG_STANDINGBY) {
        TN_LOG(1, "SCE_POWER_CALLBACKARG_STANDINGBY");
        if (dataFromUmd() && !timeLineSpeed_stopped) {
            stopTimeLineSpeed();
        }
        handler->notifyObservers(&PspPowerObserver::onStandBy);
        handler->powerResume.clearEvent(1);
    }
    if (argument & SCE_POWER_CALLBACKARG_RESUMING) {
        TN_LOG(1, "SCE_POWER_CALLBACKARG_RESUMING");
        if (dataFromUmd() && timeLineSpeed_stopped) {
            fakeTimeLineSpeed();
        }
        handler->notifyObservers(&PspPowerObserver::onResume);
        // Signalled last, so waiting threads continue only once every observer's onResume() has
        // returned.
        handler->powerResume.signalEvent(1);
    }
    return 0;
}

// Compares the new status with the last one to find changes of the ready bit. Gaining it resumes
// music and time, losing it stops them, and an unchanged bit matters only if the disc is reported
// out or changed. For example, ready followed by media-out takes the second branch, and a repeated
// media-out takes the third.
int CallbackHandler::umdFunction(int /*count*/, int argument, void* /*common*/)
{
    CallbackHandler* handler = getInstance();
    int last = handler->lastDiscStatus;
    bool readable = (argument & SCE_UMD_READY) != 0;
    bool wasReadable = (last & SCE_UMD_READY) != 0;

    PspBackgroundMusicController& music = PspBackgroundMusicController::getInstance();
    if (readable && !wasReadable) {
        // This mark is set only when a disc loss cut off playing music, so music that was not
        // playing then is not started here.
        if (music.isDiscStopped()) {
            music.resumeUMDMusic();
            music.setDiscStopped(false);
        }
        LOG_BANNER(kAsterisks50, "************ UMD has become readable");
        if (dataFromUmd()) {
            // Opening a known data file tells whether this is the game's own disc; the handle is
            // closed at once.
            SceUID fd = sceIoOpen("disc0:/PSP_GAME/USRDIR/data/parxdict.dic", 0x000F0001, 0);
            if (fd < 0) {
                LOG_BANNER(kAsterisks48, "******* Incorrect UMD - Please insert FenWik UMD");
                // The wrong disc still counts as readable, so the check runs again only after that
                // disc has been lost. Until then the time line stays as it was.
                handler->lastDiscStatus = argument;
                return 0;
            }
            sceIoClose(fd);
            if (timeLineSpeed_stopped || timeLineSpeed_faked) {
                restoreTimeLineSpeed();
            }
        }
    } else if (!readable && wasReadable) {
        if (music.isPlaying()) {
            music.stopUMDMusic();
            music.setDiscStopped(true);
        }
        LOG_BANNER(kAsterisks50, "************ UMD has become unreadable (ejected ?)");
        if (dataFromUmd() && !timeLineSpeed_stopped) {
            stopTimeLineSpeed();
        }
    } else if (argument & (SCE_UMD_MEDIA_OUT | SCE_UMD_MEDIA_CHANGED)) {
        if (music.isPlaying()) {
            music.stopUMDMusic();
            music.setDiscStopped(true);
        }
        LOG_BANNER(kAsterisks53, "*** UMD is out (or a different disc has been inserted");
        if (dataFromUmd() && !timeLineSpeed_stopped) {
            stopTimeLineSpeed();
        }
    }
    // Stored last, because the comparison above needs the previous status.
    handler->lastDiscStatus = argument;
    return 0;
}

// Keeps the bare pointer without owning it, so an observer must be removed before it is destroyed.
// One added twice is called twice per event.
void CallbackHandler::addPowerObserver(PspPowerObserver* observer)
{
    std::lock_guard<std::mutex> guard(observersMutex);
    powerObservers.push_back(observer);
}

// Drops all entries for the observer. A caller on another thread must not hold a lock that an
// observer's event needs, since this waits for a running walk to finish.
void CallbackHandler::removePowerObserver(PspPowerObserver* observer)
{
    {
        std::lock_guard<std::mutex> guard(observersMutex);
        powerObservers.remove(observer);
    }
    // Once this returns the observer is no longer being called.
    std::lock_guard<std::recursive_mutex> walk(notifyMutex);
}

// Waiting does not consume the bit, so any number of threads pass while the console is awake.
void CallbackHandler::waitPowerResume()
{
    powerResume.waitEvent(1);
}

}  // namespace vantor
