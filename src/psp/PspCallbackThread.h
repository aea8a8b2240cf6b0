#pragma once

#include <atomic>
#include <list>
#include <mutex>

#include "psp/LockObject.h"
#include "psp/Singleton.h"
#include "sce_types.h"

namespace vantor {

// Told of standby, suspend and resume on the callback thread. Observers are
// never deleted through this interface.
class PspPowerObserver {
public:
    virtual void onStandBy() {}
    virtual void onSuspend() {}
    virtual void onResume() {}

protected:
    ~PspPowerObserver() = default;
};

// Owns the thread "callbackHandler", on which the system's exit, memory-stick,
// power and disc callbacks run, and turns their events into state that the
// engine thread reads.
class CallbackHandler : public tn::util::Singleton<CallbackHandler> {
public:
    CallbackHandler();
    ~CallbackHandler() override;

    void start();

    static int callbackThreadMain(SceSize args, void* argp);

    void createCallback(const char* name, SceKernelCallbackFunction function, int& id);
    void registerExitCallback();
    void registerMSCallback();
    void registerPowerCallback();
    void registerUmdCallback();

    static int exitFunction(int count, int argument, void* common);
    static int msFunction(int count, int argument, void* common);
    static int powerFunction(int count, int argument, void* common);
    static int umdFunction(int count, int argument, void* common);

    void addPowerObserver(PspPowerObserver* observer);
    void removePowerObserver(PspPowerObserver* observer);

    // Blocks while the console is suspended or in standby.
    void waitPowerResume();

    bool needsReboot() const { return rebootFlag.load(std::memory_order_acquire); }

    static bool isMemoryStickInserted() { return _memoryStickInserted.load(std::memory_order_acquire); }
    static void resetMemoryStickInserted() { _memoryStickInserted.store(false, std::memory_order_release); }

    // Game time around suspend and disc loss (disc data source only).
    static void stopTimeLineSpeed();
    static void fakeTimeLineSpeed();
    static void restoreTimeLineSpeed();
    static bool isTimeLineStopped();
    static bool isTimeLineFaked();
    // True while the frame loop must only wait for the vertical blank.
    static bool isMainLoopFrozen();

    int getLastDiscStatus() const { return lastDiscStatus.load(); }

protected:
    static std::atomic<bool> _memoryStickInserted;

private:
    CallbackHandler(const CallbackHandler&) = delete;
    CallbackHandler& operator=(const CallbackHandler&) = delete;

    void notifyObservers(void (PspPowerObserver::*event)());

    std::atomic<bool> rebootFlag;
    int exitCallbackId;
    int msCallbackId;
    int powerCallbackId;
    int umdCallbackId;
    std::mutex observersMutex;
    std::recursive_mutex notifyMutex;
    std::list<PspPowerObserver*> powerObservers;
    PspEventFlag powerResume;
    std::atomic<int> lastDiscStatus;
};

}  // namespace vantor
