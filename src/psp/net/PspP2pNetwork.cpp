/*
 * Events from the ad-hoc control library and the power callbacks are reduced to integer codes in a
 * shared queue, and update later pops them, changes the room or game-mode state and calls the
 * matching method on each observer that has it. The handler itself only records flags and codes,
 * so script code runs from update and not from inside the callback. The queue, flags, error code
 * and busy mark are static and guarded by sharedMutex, while the two states are atomics that the
 * handler reads to decide whether an event was expected. init must succeed before events arrive,
 * and disconnect undoes it layer by layer.
 */
#include "psp/net/PspP2pNetwork.h"

#include <algorithm>

#include "psp/PspModuleManager.h"
#include "psp/PspTarnelLog.h"
#include "psp/net/PspP2pGameMode.h"
#include "psp/net/PspP2pMatchingRoom.h"
#include "sce_wlan.h"

namespace vantor {

namespace {
constexpr int kBusy = static_cast<int>(0x80410714);
}

std::mutex PspP2pNetwork::sharedMutex;
int PspP2pNetwork::errorCode = 0;
int PspP2pNetwork::eventFlag = 0;
bool PspP2pNetwork::isBusy = false;
std::deque<int> PspP2pNetwork::events;
const SceNetAdhocctlAdhocId PspP2pNetwork::adhocId = {0, {'T', 'Q', 'M', 'R', '5', '8', '2', '1', '3'}, {0, 0, 0}};

PspP2pNetwork::PspP2pNetwork()
    : handlerId(-1), modulesLoaded(false), wlanOn(false), resuming(false), roomState(IDLE), gameModeState(IDLE)
{
    CallbackHandler::getInstance()->addPowerObserver(this);
}

PspP2pNetwork::~PspP2pNetwork()
{
    // Unregistering comes first, so that no power event is delivered to an object being torn down.
    CallbackHandler::getInstance()->removePowerObserver(this);
    PspModulesManager::getInstance()->netUnload();
    clearObservers();
}

void PspP2pNetwork::push(int code)
{
    std::lock_guard<std::mutex> g(sharedMutex);
    events.push_back(code);
}

bool PspP2pNetwork::pop(int& code)
{
    std::lock_guard<std::mutex> g(sharedMutex);
    if (events.empty()) {
        return false;
    }
    code = events.front();
    events.pop_front();
    return true;
}

std::vector<int> PspP2pNetwork::pendingEvents()
{
    std::lock_guard<std::mutex> g(sharedMutex);
    return std::vector<int>(events.begin(), events.end());
}

// Brings the layers up in order: net, ad-hoc, control library, then the event handler. Layers
// started before a failing step stay up until disconnect terminates them. The last step returns
// the library's own negative code instead of -1, so test for a result below zero.
int PspP2pNetwork::init()
{
    wlanOn = true;
    {
        std::lock_guard<std::mutex> g(sharedMutex);
        errorCode = 0;
        eventFlag = 0;
        isBusy = false;
        events.clear();
    }
    roomState = IDLE;
    gameModeState = IDLE;

    // A nonzero result does not stop init; it only leaves modulesLoaded as it was.
    if (PspModulesManager::getInstance()->netLoad() == 0) {
        modulesLoaded = true;
    }
    int result = sceNetInit(0x20000, 0x28, 0, 0x28, 0);
    if (result < 0) {
        TN_LOG_WARNING("sceNetInit() failed. result = 0x%x\n", result);
        return -1;
    }
    result = sceNetAdhocInit();
    if (result < 0) {
        TN_LOG_WARNING("sceNetAdhocInit() failed. result = 0x%x\n", result);
        return -1;
    }
    result = sceNetAdhocctlInit(0x2C00, 0x30, &adhocId);
    if (result < 0) {
        TN_LOG_WARNING("sceNetAdhocctlInit() failed. result = 0x%x\n", result);
        return -1;
    }
    resetEventFlag();
    result = sceNetAdhocctlAddHandler(adhocCtlHandler, nullptr);
    if (result < 0) {
        TN_LOG_WARNING("sceNetAdhocctlAddHandler() failed. result = 0x%x\n", result);
        return result;
    }
    handlerId = result;
    TN_LOG(1, "NET initialized");
    return 0;
}

void PspP2pNetwork::disconnect()
{
    // Both states go to IDLE before the teardown, so a disconnect event raised by it queues
    // neither 4 nor 5.
    roomState = IDLE;
    gameModeState = IDLE;
    int result;
    // The steps reverse those of init, and a failure is logged without skipping the rest. Setting
    // handlerId to -1 keeps a second call from deleting the same handler again.
    if (handlerId >= 0) {
        result = sceNetAdhocctlDelHandler(handlerId);
        if (result < 0) {
            TN_LOG_WARNING("sceNetAdhocctlDelHandler() failed. result = 0x%x\n", result);
        }
        handlerId = -1;
    }
    result = sceNetAdhocctlTerm();
    if (result < 0) {
        TN_LOG_WARNING("sceNetAdhocctlTerm() failed. result = 0x%x\n", result);
    }
    result = sceNetAdhocTerm();
    if (result < 0) {
        TN_LOG_WARNING("sceNetAdhocTerm() failed. result = 0x%x\n", result);
    }
    result = sceNetTerm();
    if (result < 0) {
        TN_LOG_WARNING("sceNetTerm() failed. result = 0x%x\n", result);
    }
}

void PspP2pNetwork::finish()
{
    disconnect();
    if (PspModulesManager::getInstance()->netUnload() == 0) {
        modulesLoaded = false;
        TN_LOG(1, "net modules unloaded");
    }
}

// Codes are appended to events directly because push would lock sharedMutex again, and that mutex
// is not recursive.
void PspP2pNetwork::adhocCtlHandler(int event, int error, void*)
{
    PspP2pNetwork* self = getInstance();
    std::lock_guard<std::mutex> g(sharedMutex);
    // Any event that carries no error ends the busy period.
    if (error == 0) {
        isBusy = false;
    }
    switch (event) {
    case SCE_NET_ADHOCCTL_EVENT_ERROR:
        errorCode = error;
        eventFlag |= FLAG_ERROR;
        TN_LOG_WARNING("error received : 0x%08x", error);
        // Busy is kept as a mark and not queued: update returns -1 while it is set, and observers
        // are not told. Other errors are queued under their own value.
        if (error == kBusy) {
            isBusy = true;
        } else {
            events.push_back(error);
        }
        break;
    case SCE_NET_ADHOCCTL_EVENT_CONNECT:
        eventFlag |= FLAG_CONNECT;
        errorCode = 0;
        // The event is queued only if the state was already CONNECTING, so the state has to be set
        // before the connection is requested; otherwise just the flag records it.
        if (self->roomState == CONNECTING) {
            events.push_back(2);
        }
        break;
    case SCE_NET_ADHOCCTL_EVENT_DISCONNECT:
        eventFlag |= FLAG_DISCONNECT;
        errorCode = 0;
        if (self->roomState == DISCONNECTING) {
            events.push_back(4);
        }
        if (self->gameModeState == DISCONNECTING) {
            events.push_back(5);
        }
        break;
    case SCE_NET_ADHOCCTL_EVENT_SCAN:
        eventFlag |= FLAG_SCAN;
        errorCode = 0;
        break;
    case SCE_NET_ADHOCCTL_EVENT_GAMEMODE:
        eventFlag |= FLAG_GAMEMODE;
        errorCode = 0;
        if (self->gameModeState == CONNECTING) {
            events.push_back(3);
        }
        break;
    default:
        break;
    }
}

void PspP2pNetwork::onStandBy()
{
    push(6);
}

void PspP2pNetwork::onSuspend()
{
    push(6);
}

void PspP2pNetwork::onResume()
{
    push(7);
}

int PspP2pNetwork::getEventFlag()
{
    std::lock_guard<std::mutex> g(sharedMutex);
    return eventFlag;
}

void PspP2pNetwork::resetEventFlag()
{
    std::lock_guard<std::mutex> g(sharedMutex);
    eventFlag = 0;
}

PyObject* PspP2pNetwork::getErrorCode()
{
    int code;
    {
        std::lock_guard<std::mutex> g(sharedMutex);
        code = errorCode;
    }
    // Returns a new reference, made after the lock is released. Library errors come out negative:
    // 0x80410714 is seen by scripts as -2143221996.
    return PyLong_FromLong(code);
}

void PspP2pNetwork::setMatchingRoomState(unsigned state)
{
    // A conflict between room and game mode is only logged; the new state is stored regardless.
    if (state != IDLE && gameModeState != IDLE) {
        TN_LOG_ERROR("MatchingRoom has been set to an invalid state");
    }
    roomState = state;
}

void PspP2pNetwork::setGameModeState(unsigned state)
{
    if (state != IDLE && roomState != IDLE) {
        TN_LOG_ERROR("GameMode has been set to an invalid state");
    }
    gameModeState = state;
}

void PspP2pNetwork::addObserver(PyObject* observer)
{
    // The vector stays sorted by address, so a binary search finds the slot. Identity counts, not
    // equality, and adding the same object twice takes no second reference.
    auto it = std::lower_bound(observers.begin(), observers.end(), observer);
    if (it != observers.end() && *it == observer) {
        return;
    }
    Py_INCREF(observer);
    observers.insert(it, observer);
}

void PspP2pNetwork::removeObserver(PyObject* observer)
{
    auto it = std::lower_bound(observers.begin(), observers.end(), observer);
    if (it != observers.end() && *it == observer) {
        // The entry goes before the reference, since dropping the last one may run a finalizer
        // that calls back into this list.
        observers.erase(it);
        Py_DECREF(observer);
    }
}

void PspP2pNetwork::clearObservers()
{
    std::vector<PyObject*> old;
    // The list is emptied before any release, so a finalizer that reaches the observers finds a
    // consistent, empty vector.
    old.swap(observers);
    for (PyObject* o : old) {
        Py_DECREF(o);
    }
}

bool PspP2pNetwork::notifyObserver(const char* event)
{
    if (observers.empty()) {
        return true;  // nothing to call: the interpreter is not needed
    }
    PyObject* name = PyUnicode_FromString(event);
    if (name == nullptr) {
        return false;
    }
    // Observers may add or remove observers: walk a snapshot that holds them.
    std::vector<PyObject*> snapshot = observers;
    for (PyObject* o : snapshot) {
        Py_INCREF(o);
    }
    bool ok = true;
    // Observers without the method are skipped, and the first one that raises ends the walk. One
    // removed during the walk is still called; one added has to wait for the next event.
    for (PyObject* o : snapshot) {
        if (!ok) {
            break;
        }
        if (!PyObject_HasAttr(o, name)) {
            continue;
        }
        PyObject* result = PyObject_CallMethodNoArgs(o, name);
        if (result == nullptr) {
            TN_LOG_WARNING("notifyObserver failed with event %s", event);
            ok = false;
        } else {
            Py_DECREF(result);
        }
    }
    // Releasing may run finalizers: keep the error of the failed call.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    for (PyObject* o : snapshot) {
        Py_DECREF(o);
    }
    Py_DECREF(name);
    PyErr_Restore(type, value, traceback);
    return ok;
}

int PspP2pNetwork::update()
{
    PspP2pMatchingRoom* room = PspP2pMatchingRoom::getInstance();
    {
        std::lock_guard<std::mutex> g(sharedMutex);
        if (isBusy) {
            return -1;
        }
    }
    // FLAG_ERROR stays set until resetEventFlag or init clears it, so a state that is CONNECTING
    // while it is still up falls back to IDLE here. The error's own code is queued separately and
    // handled further down.
    if (getEventFlag() & FLAG_ERROR) {
        if (gameModeState == CONNECTING) {
            TN_LOG_WARNING("error while creating / joining gamemode.");
            gameModeState = IDLE;
        }
        if (roomState == CONNECTING) {
            TN_LOG_WARNING("error while attempting connection.");
            roomState = IDLE;
            if (!notifyObserver(sceWlanGetSwitchState() == 0 ? "OnWlanSwitchOff" : "OnErrorConnectingRoom")) {
                return -1;
            }
        }
    }
    // wlanOn is cleared by code 0x80410B03 below, so the switch-on event is sent once per such
    // loss, when the switch reads on again.
    if (!wlanOn && sceWlanGetSwitchState() == 1) {
        wlanOn = true;
        if (!notifyObserver("OnWlanSwitchOn")) {
            return -1;
        }
    }
    // OnReceivedResume is repeated on every update that gets here until the room is CONNECTED;
    // that same update then also sends OnReconnectedAfterResume and ends the cycle.
    if (resuming) {
        if (!notifyObserver("OnReceivedResume")) {
            return -1;
        }
        if (roomState == CONNECTED) {
            TN_LOG(1, "...RECONNECTED!");
            resuming = false;
            if (!notifyObserver("OnReconnectedAfterResume")) {
                return -1;
            }
        }
    }

    int code;
    // pop holds the lock only while taking one code, so observers run unlocked and codes arriving
    // meanwhile are handled in this same loop. If a notification fails, its code is already
    // consumed and the rest wait for the next update.
    while (pop(code)) {
        const char* event = nullptr;
        // The cast turns the negative int back into the library's unsigned form, so the
        // hexadecimal labels match. Small values from 2 to 7 are this class's own codes.
        switch (static_cast<unsigned>(code)) {
        case 0x8041070B: event = "OnConnectionLost"; break;
        case 0x80410B05:
        case 0x80410715: event = "OnTimeout"; break;
        case 0x80410B03:
            wlanOn = false;
            event = "OnWlanSwitchOff";
            break;
        case 0x80410B02: event = "OnAlreadyConnected"; break;
        case 0x80410B09: event = "OnDisconnected"; break;
        case 0x80410B08: event = "OnNotInitialized"; break;
        case 0x80410B0E: event = "OnParentDisconnected"; break;
        case 2:
            room->startMatching();
            // The state changes before the notification, so observers already see CONNECTED.
            setMatchingRoomState(CONNECTED);
            event = "OnRoomConnected";
            break;
        case 3:
            PspP2pGameMode::getInstance()->initData();
            setGameModeState(CONNECTED);
            event = "OnGameModeConnected";
            break;
        case 4:
            roomState = IDLE;
            event = "OnRoomDisconnected";
            break;
        case 5:
            gameModeState = IDLE;
            event = "OnGameModeDisconnected";
            break;
        case 6:
            TN_LOG(1, "SUSPENDING...");
            if (!notifyObserver("OnReceivedStandBy")) {
                return -1;
            }
            TN_LOG(1, "...SUSPENDED!");
            break;
        case 7:
            TN_LOG(1, "START: EVENT_SLEEPMODE_RESUME");
            // The old stack is terminated before init starts a new one. resuming is set
            // afterwards, so the first OnReceivedResume goes out on the next update.
            disconnect();
            init();  // empties the queue: codes behind the resume are dropped
            resuming = true;
            TN_LOG(1, "END: EVENT_SLEEPMODE_RESUME");
            TN_LOG(1, "SUSPENDED...TRYING TO RECONNECT...");
            break;
        default:
            break;
        }
        if (event != nullptr && !notifyObserver(event)) {
            return -1;
        }
    }

    if (room->update() != 0) {
        return -1;
    }
    return PspP2pGameMode::getInstance()->update() == 0 ? 0 : -1;
}

}  // namespace vantor
