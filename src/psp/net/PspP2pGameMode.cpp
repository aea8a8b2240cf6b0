/*
 * Connects two paired consoles in ad hoc game mode and exchanges six integers each way through
 * Python dictionaries. createGame or joinGame takes both addresses from the matching room, derives
 * the group name from the creator's address and starts the connection. Once connected, initData
 * sets up the shared blocks that update and sendMessage use. update copies the peer's block into
 * peerDict and sends playerDict at intervals, and disconnectFromGame deletes the blocks before it
 * leaves. The state kept in PspP2pNetwork decides which calls act.
 */
#include "psp/net/PspP2pGameMode.h"

#include <cstdio>
#include <cstring>

#include "psp/PspTarnelLog.h"
#include "psp/net/PspP2pMatchingRoom.h"
#include "psp/net/PspP2pNetwork.h"

namespace vantor {

namespace {

// The order is the wire format: key i travels in bytes 4 * i to 4 * i + 3, so both consoles must
// use the same order. Index 4, "credits", gets its own start value in initData.
const char* const kKeyNames[PspP2pGameMode::kKeys] = {"numGamesPlayed", "numGamesWon", "disturbed!",
                                                      "gameState",      "credits",     "synchroState"};

bool isLostLink(int code)
{
    // These two codes count as a lost connection and are passed to notifyLost; other errors are
    // only logged.
    return code == static_cast<int>(0x80410D14) || code == static_cast<int>(0x8041071B);
}

std::string macText(const SceNetEtherAddr* mac)
{
    // A printed address has 17 characters, six pairs of digits and five separators, plus the final
    // zero.
    char text[18] = {};
    sceNetEtherNtostr(mac, text);
    return text;
}

}  // namespace

PspP2pGameMode::PspP2pGameMode()
    : playerDict(PyDict_New()), peerDict(PyDict_New()), replicaId(-1), noDataCount(0), sendCounter(0),
      lostReported(false)
{
    std::memset(&groupName, 0, sizeof groupName);
    std::memset(macs, 0, sizeof macs);
    std::memset(replica, 0, sizeof replica);
    std::memset(master, 0, sizeof master);
    std::memset(&replicaStatus, 0, sizeof replicaStatus);
    replicaStatus.size = 16;
    for (int i = 0; i < kKeys; ++i) {
        // The key strings are made once and held here, so polls and sends need not build them
        // again.
        keys[i] = PyUnicode_InternFromString(kKeyNames[i]);
    }
}

PspP2pGameMode::~PspP2pGameMode()
{
    // Once the interpreter is shut down, its objects must not be touched, so the references are
    // left alone.
    if (!Py_IsInitialized()) {
        return;
    }
    for (PyObject* k : keys) {
        Py_XDECREF(k);
    }
    Py_XDECREF(playerDict);
    Py_XDECREF(peerDict);
}

void PspP2pGameMode::hashGroupName(const char* text, SceNetAdhocctlGroupName& out)
{
    std::memset(&out, 0, sizeof out);
    std::uint32_t h = 0;
    if (*text != '\0') {
        h = 5381;
        for (const char* p = text; *p != '\0'; ++p) {
            // Each character is added as a signed value, so byte 0xE9 adds -23. Both consoles must
            // hash alike or they end up in different groups. For "A" the result is 5381 * 33 + 65
            // = 177638, written "2B5E6".
            h = h * 33u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
        }
        // Dropping the top bit leaves "7FFFFFFF" as the largest result, eight digits that fit both
        // the buffer and the group name. An empty text skips all this and gives "0".
        h &= 0x7FFFFFFFu;
    }
    char digits[9];
    std::snprintf(digits, sizeof digits, "%X", h);
    std::memcpy(out.data, digits, std::strlen(digits));
}

void PspP2pGameMode::setGroupName(const char* text)
{
    TN_LOG(1, "Desired group name: %s", text);
    hashGroupName(text, groupName);
    // A name of eight digits fills the field with no final zero, so it is copied into a longer
    // buffer before it is printed.
    char shown[9] = {};
    std::memcpy(shown, groupName.data, 8);
    TN_LOG(1, "GroupName from hashvalue set to: %s", shown);
}

void PspP2pGameMode::setGroupNameFromNetAddress(const SceNetEtherAddr* mac)
{
    std::string text = macText(mac);
    TN_LOG(1, "setting group name thanks to address %s", text.c_str());
    std::string name = "FENWIK" + text;
    TN_LOG(1, "gName = %s", name.c_str());
    setGroupName(name.c_str());
}

void PspP2pGameMode::init()
{
    PspP2pMatchingRoom* room = PspP2pMatchingRoom::getInstance();
    // Slot 0 is this console and slot 1 the peer. joinGame and initData rely on that when they
    // pass macs[1].
    macs[0] = *room->getPlayerAddr();
    macs[1] = *room->getPeerAddr();
}

int PspP2pGameMode::createGame()
{
    PspP2pNetwork* net = PspP2pNetwork::getInstance();
    if (net->getGameModeState() != PspP2pNetwork::IDLE) {
        TN_LOG_WARNING("createGame() : already connected !");
        net->notifyObserver("OnGameModeConnected");
        return -1;
    }
    if (!net->checkNetModules()) {
        TN_LOG_WARNING("net modules not loaded !");
        return -1;
    }
    // The state leaves IDLE before the request is made, which turns away a second call meanwhile.
    // A failed request puts it back to IDLE so that the game can be created later.
    net->setGameModeState(PspP2pNetwork::CONNECTING);
    SceNetEtherAddr local;
    // The address read here is not used further; a failure is only logged. The group name comes
    // from the matching room's player address.
    if (sceNetGetLocalEtherAddr(&local) < 0) {
        TN_LOG_WARNING("Couldn't get local mac address ... Timeout expected for game creation");
    }
    setGroupNameFromNetAddress(PspP2pMatchingRoom::getInstance()->getPlayerAddr());
    init();
    // Old flags are cleared before the request, so that those it raises itself are kept.
    PspP2pNetwork::resetEventFlag();
    int result = sceNetAdhocctlCreateEnterGameMode(&groupName, 1, 2, macs, 10000000, 0);
    if (result < 0) {
        TN_LOG_WARNING("sceNetAdhocctlCreateEnterGameMode() failed. result = 0x%x\n", result);
        net->setGameModeState(PspP2pNetwork::IDLE);
        return -1;
    }
    return 0;
}

int PspP2pGameMode::joinGame()
{
    PspP2pNetwork* net = PspP2pNetwork::getInstance();
    if (net->getGameModeState() != PspP2pNetwork::IDLE) {
        TN_LOG_WARNING("joinGame() : already connected !");
        net->notifyObserver("OnGameModeConnected");
        return -1;
    }
    if (!net->checkNetModules()) {
        TN_LOG_WARNING("net modules not loaded !");
        return -1;
    }
    net->setGameModeState(PspP2pNetwork::CONNECTING);
    const SceNetEtherAddr* peer = PspP2pMatchingRoom::getInstance()->getPeerAddr();
    TN_LOG(1, "Peeradr used to set groupname = %s", macText(peer).c_str());
    // The joiner hashes the peer's address and the creator its own. That is the same address, so
    // both arrive at the same group name.
    setGroupNameFromNetAddress(peer);
    init();
    PspP2pNetwork::resetEventFlag();
    int result = sceNetAdhocctlJoinEnterGameMode(&groupName, &macs[1], 10000000, 0);
    if (result < 0) {
        TN_LOG_WARNING("sceNetAdhocctlJoinEnterGameMode() failed. result = 0x%x\n", result);
        net->setGameModeState(PspP2pNetwork::IDLE);
        return -1;
    }
    return 0;
}

void PspP2pGameMode::initData()
{
    // The master block holds what this console sends, and the replica block receives the peer's.
    // Both have the same size, of which the six integers fill the first 24 bytes.
    int result = sceNetAdhocGameModeCreateMaster(master, kBlockSize);
    if (result < 0) {
        TN_LOG_WARNING("sceNetAdhocGameModeCreateMaster() failed. result = 0x%x\n", result);
    }
    replicaId = sceNetAdhocGameModeCreateReplica(&macs[1], replica, kBlockSize);
    if (replicaId < 0) {
        TN_LOG_WARNING("%s failed. result = 0x%x\n", "sceNetAdhocGameModeCreateReplica()", replicaId);
    }
    noDataCount = 0;
    lostReported = false;
    for (PyObject* dict : {playerDict, peerDict}) {
        for (int i = 0; i < kKeys; ++i) {
            // "credits" starts at -1 and the other five keys at 0, in both dictionaries.
            PyObject* v = PyLong_FromLong(i == 4 ? -1 : 0);
            if (v != nullptr) {
                PyDict_SetItem(dict, keys[i], v);
                Py_DECREF(v);
            }
        }
    }
    // A failed dictionary write is dropped here, so no Python exception stays pending for the
    // caller.
    PyErr_Clear();
}

void PspP2pGameMode::clearData()
{
    int result = sceNetAdhocGameModeDeleteMaster();
    if (result < 0) {
        TN_LOG_WARNING("sceNetAdhocGameModeDeleteMaster() failed. result = 0x%x\n", result);
    }
    result = sceNetAdhocGameModeDeleteReplica(replicaId);
    if (result < 0) {
        TN_LOG_WARNING("sceNetAdhocGameModeDeleteReplica() failed. result = 0x%x\n", result);
    }
}

int PspP2pGameMode::disconnectFromGame()
{
    // The shared blocks belong to the game mode, so they are deleted before it is left.
    clearData();
    PspP2pNetwork* net = PspP2pNetwork::getInstance();
    if (net->getGameModeState() == PspP2pNetwork::CONNECTED) {
        net->setGameModeState(PspP2pNetwork::DISCONNECTING);
        int result = sceNetAdhocctlExitGameMode();
        if (result < 0) {
            TN_LOG_WARNING("disconnectFromGameMode() failed. result = 0x%x\n", result);
            return -1;
        }
        return 0;
    }
    TN_LOG_WARNING("already disconnected !\n");
    net->notifyObserver("OnGameModeDisconnected");
    return -1;
}

bool PspP2pGameMode::notifyLost()
{
    if (lostReported) {
        // A loss already told counts as success, so update does not fail because of it.
        return true;
    }
    lostReported = true;
    return PspP2pNetwork::getInstance()->notifyObserver("OnConnectionLost");
}

int PspP2pGameMode::sendMessage()
{
    if (PspP2pNetwork::getInstance()->getGameModeState() != PspP2pNetwork::CONNECTED) {
        TN_LOG_WARNING("sendMessage : not connected !");
        return -1;
    }
    // Clearing the block first keeps the bytes behind the six integers at zero.
    std::memset(master, 0, sizeof master);
    for (int i = 0; i < kKeys; ++i) {
        long value = -1;
        PyObject* item = PyDict_GetItemWithError(playerDict, keys[i]);  // borrowed
        // A missing key or a value that is not an integer leaves -1 to be sent.
        if (item != nullptr && PyLong_Check(item)) {
            int overflow = 0;
            long v = PyLong_AsLongAndOverflow(item, &overflow);
            // Only what fits a 32-bit integer travels; anything else is -1.
            if (overflow == 0 && v >= INT32_MIN && v <= INT32_MAX && !(v == -1 && PyErr_Occurred())) {
                value = v;
            }
        }
        PyErr_Clear();
        std::uint32_t u = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
        for (int b = 0; b < 4; ++b) {
            // The lowest byte goes first: 300 is sent as 2C 01 00 00, and -1 as four bytes FF.
            master[4 * i + b] = static_cast<std::uint8_t>(u >> (8 * b));
        }
    }
    int result = sceNetAdhocGameModeUpdateMaster();
    if (result < 0) {
        TN_LOG_WARNING("sceNetAdhocGameModeUpdateMaster() failed. result = 0x%x\n", result);
        if (isLostLink(result)) {
            notifyLost();
        }
        return -1;
    }
    return 0;
}

int PspP2pGameMode::update()
{
    PspP2pNetwork* net = PspP2pNetwork::getInstance();
    if (net->getGameModeState() != PspP2pNetwork::CONNECTED) {
        return 0;
    }
    int result = sceNetAdhocGameModeUpdateReplica(replicaId, &replicaStatus);
    if (result < 0) {
        if (isLostLink(result)) {
            notifyLost();
            return -1;
        }
        TN_LOG_WARNING("sceNetAdhocGameModeUpdateReplica(peerId, &peerOpt) failed. result = 0x%x\n", result);
        return -1;
    }
    // New data end a run of empty polls and let a later loss be reported again.
    if (replicaStatus.newData == 1) {
        noDataCount = 0;
        lostReported = false;
        for (int i = 0; i < kKeys; ++i) {
            const std::uint8_t* p = replica + 4 * i;
            // The bytes are joined in the order sendMessage wrote them, so 2C 01 00 00 becomes 300
            // again.
            std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 |
                                                       static_cast<std::uint32_t>(p[3]) << 24);
            PyObject* o = PyLong_FromLong(v);
            if (o == nullptr || PyDict_SetItem(peerDict, keys[i], o) < 0) {
                Py_XDECREF(o);
                return -1;
            }
            // The dictionary holds its own reference, so the one made here is given up.
            Py_DECREF(o);
        }
    } else {
        ++noDataCount;
        // Equality makes this fire once per run of empty polls, at the 500th. The run goes on
        // counting until new data reset it.
        if (noDataCount == kLostAfterPolls && !notifyLost()) {
            return -1;
        }
    }
    ++sendCounter;
    if (sendCounter == kSendEveryPolls) {
        // A failed send does not fail the poll; the next attempt comes 50 counted polls later.
        // Polls that returned early above are not counted.
        sendMessage();
        sendCounter = 0;
    }
    int flag = PspP2pNetwork::getEventFlag();
    if (flag & PspP2pNetwork::FLAG_ERROR) {
        TN_LOG_WARNING("gameMode update() error = 0x%x\n", flag);
        return -1;
    }
    return 0;
}

}  // namespace vantor
