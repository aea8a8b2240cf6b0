// The ad-hoc network core: brings the ad-hoc stack up and down, queues the
// control library's and the power events, and once per frame turns them
// into calls of named methods on the script observers.
#pragma once

#include <Python.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "psp/CallbackHandler.h"
#include "psp/Singleton.h"
#include "sce_net.h"

namespace vantor {

class PspP2pNetwork : public tn::util::Singleton<PspP2pNetwork>, public PspPowerObserver {
public:
    enum State : unsigned { IDLE = 8, CONNECTING = 1, CONNECTED = 2, DISCONNECTING = 4 };
    enum Flag { FLAG_ERROR = 0x01, FLAG_CONNECT = 0x02, FLAG_DISCONNECT = 0x04, FLAG_SCAN = 0x08, FLAG_GAMEMODE = 0x10 };

    PspP2pNetwork();
    ~PspP2pNetwork() override;

    int init();
    void disconnect();
    void finish();
    // 0, or -1 (busy, a failed notification or a failed lobby / game-mode
    // update). A failed notification leaves the observer's exception set.
    int update();

    static void adhocCtlHandler(int event, int error, void* arg);

    // Observers are held with a reference until removed.
    void addObserver(PyObject* observer);
    void removeObserver(PyObject* observer);
    void clearObservers();
    // False when an observer method raised (the exception stays set).
    bool notifyObserver(const char* event);

    bool checkNetModules() const { return modulesLoaded; }
    static int getEventFlag();
    static void resetEventFlag();
    static PyObject* getErrorCode();
    unsigned getMatchingRoomState() const { return roomState.load(); }
    unsigned getGameModeState() const { return gameModeState.load(); }
    void setMatchingRoomState(unsigned state);
    void setGameModeState(unsigned state);

    void onStandBy() override;
    void onSuspend() override;
    void onResume() override;

    // Codes waiting for update (for tests).
    static std::vector<int> pendingEvents();

private:
    static void push(int code);
    static bool pop(int& code);

    int handlerId;
    bool modulesLoaded;
    bool wlanOn;
    bool resuming;
    std::vector<PyObject*> observers;  // ordered by address, one reference each
    std::atomic<unsigned> roomState;
    std::atomic<unsigned> gameModeState;

    static std::mutex sharedMutex;
    static int errorCode;
    static int eventFlag;
    static bool isBusy;
    static std::deque<int> events;

public:
    static const SceNetAdhocctlAdhocId adhocId;
};

}  // namespace vantor
