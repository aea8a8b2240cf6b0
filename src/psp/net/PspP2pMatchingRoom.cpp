/*
 * Finds other consoles over the ad hoc network, lists them and selects one as the peer. connect
 * joins the common group, startMatching starts the search and setMode announces this console by a
 * hello message. The matching library reports through handlerP2p, which updates the peer table
 * under tableMutex and queues a numeric code. update later takes the codes from the queue and
 * tells the observer, so the callback does not call the observer itself. Scripts read the table
 * through getPeersList and answer with acceptPeer or refusePeer.
 */
#include "psp/net/PspP2pMatchingRoom.h"

#include <cstring>

#include "psp/PspTarnelLog.h"
#include "psp/net/PspP2pNetwork.h"
#include "sce_utility.h"

namespace vantor {

namespace {

// This code means the library does not know the address. acceptPeer and refusePeer then drop the
// peer from the table as well.
constexpr int kUnknownTarget = static_cast<int>(0x8041080C);

bool sameMac(const SceNetEtherAddr& a, const SceNetEtherAddr& b)
{
    return std::memcmp(a.data, b.data, 6) == 0;
}

std::string macText(const SceNetEtherAddr* mac)
{
    char text[18] = {};
    sceNetEtherNtostr(mac, text);
    return text;
}

std::int32_t readI32(const std::uint8_t* p)
{
    // The value is built byte by byte, lowest first, so p needs no alignment. Each byte is widened
    // before the shift, which keeps the top one from overflowing a signed int.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

void writeI32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        // The lowest byte goes first: 0x12345678 is stored as 78 56 34 12.
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Bytes of the wire text as a script string; peer bytes that are not UTF-8
// survive as surrogate escapes.
PyObject* keyString(const std::string& key)
{
    return PyUnicode_DecodeUTF8(key.data(), static_cast<Py_ssize_t>(key.size()), "surrogateescape");
}

}  // namespace

// The queue has a lock of its own, apart from tableMutex. handle takes this one while it holds the
// other, so code that holds queueMutex must not ask for tableMutex.
std::mutex PspP2pMatchingRoom::queueMutex;
std::deque<int> PspP2pMatchingRoom::matchingEvent;

// peersDict stays null until getPeersList first needs it, so this constructor makes no Python
// objects.
PspP2pMatchingRoom::PspP2pMatchingRoom() : matchingId(-1), peersDict(nullptr)
{
    std::memset(&groupName, 0, sizeof groupName);
    // No final zero is copied; the bytes cleared above pad the name. Consoles meet only if they
    // use the same group name.
    std::memcpy(groupName.data, "room", 4);
    std::memset(helloData, 0, sizeof helloData);
    std::memset(&playerMac, 0, sizeof playerMac);
    std::memset(&peerMac, 0, sizeof peerMac);
    std::memset(peerName, 0, sizeof peerName);
}

PspP2pMatchingRoom::~PspP2pMatchingRoom()
{
    peers.clear();
    if (peersDict != nullptr && Py_IsInitialized()) {
        Py_DECREF(peersDict);
    }
}

void PspP2pMatchingRoom::push(int code)
{
    std::lock_guard<std::mutex> g(queueMutex);
    matchingEvent.push_back(code);
}

std::vector<int> PspP2pMatchingRoom::pendingEvents()
{
    std::lock_guard<std::mutex> g(queueMutex);
    // The codes are copied, not taken, so update still delivers them.
    return std::vector<int>(matchingEvent.begin(), matchingEvent.end());
}

int PspP2pMatchingRoom::connect()
{
    PspP2pNetwork* net = PspP2pNetwork::getInstance();
    if (net->getMatchingRoomState() != PspP2pNetwork::IDLE) {
        TN_LOG_WARNING("already connected !");
        // The observer gets the event again, so a script waiting for it can go on although the
        // call returns -1.
        net->notifyObserver("OnRoomConnected");
        return -1;
    }
    // The state is set before the checks, and each failure below puts it back to IDLE so that
    // connect can be called again.
    net->setMatchingRoomState(PspP2pNetwork::CONNECTING);
    if (!net->checkNetModules()) {
        TN_LOG_WARNING("net modules not loaded !");
        net->setMatchingRoomState(PspP2pNetwork::IDLE);
        return -1;
    }
    PspP2pNetwork::resetEventFlag();
    int result = sceNetAdhocctlConnect(&groupName);
    if (result < 0) {
        TN_LOG_WARNING("sceNetAdhocctlConnect(&groupName) failed. result = 0x%x\n", result);
        net->setMatchingRoomState(PspP2pNetwork::IDLE);
        return result;
    }
    return 0;
}

int PspP2pMatchingRoom::startMatching()
{
    // The library has to be initialised before a matching object is created, and that object
    // created before it is started. stopMatching and finishMatching undo these steps in reverse.
    int result = sceNetAdhocMatchingInit(0x8000);
    if (result < 0) {
        TN_LOG_WARNING("sceNetAdhocMatchingInit() failed. result = 0x%08x\n", result);
        return -1;
    }
    result = sceNetAdhocMatchingCreate(3, 2, 1, 2048, 5000000, 10000000, 3, 500000, handlerP2p);
    if (result < 0) {
        TN_LOG_WARNING("sceNetAdhocMatchingCreate() failed. result = 0x%08x\n", result);
        return -1;
    }
    // The id is kept because the later hello, select, cancel, stop and delete calls need it.
    matchingId = result;
    result = sceNetAdhocMatchingStart(matchingId, 0x10, 0x4C00, 0x10, 0, 0, nullptr);
    if (result < 0) {
        TN_LOG_WARNING("sceNetAdhocMatchingStart() failed. result = 0x%08x\n", result);
        return -1;
    }
    result = sceNetGetLocalEtherAddr(&playerMac);
    if (result < 0) {
        TN_LOG_WARNING("sceNetGetLocalEtherAddr() failed. result = 0x%x\n", result);
        return -1;
    }
    std::lock_guard<std::recursive_mutex> g(tableMutex);
    peers.clear();
    return 0;
}

int PspP2pMatchingRoom::stopMatching()
{
    int result = sceNetAdhocMatchingStop(matchingId);
    if (result < 0) {
        TN_LOG_WARNING("sceNetAdhocMatchingStop() failed. result = 0x%08x\n", result);
        return -1;
    }
    result = sceNetAdhocMatchingDelete(matchingId);
    if (result < 0) {
        TN_LOG_WARNING("sceNetAdhocMatchingDelete() failed. result = 0x%08x\n", result);
        return -1;
    }
    return 0;
}

int PspP2pMatchingRoom::finishMatching()
{
    int result = sceNetAdhocMatchingTerm();
    if (result < 0) {
        TN_LOG_WARNING("sceNetAdhocMatchingTerm() failed. result = 0x%08x\n", result);
        return -1;
    }
    return 0;
}

int PspP2pMatchingRoom::disconnect()
{
    PspP2pNetwork* net = PspP2pNetwork::getInstance();
    if (net->getMatchingRoomState() != PspP2pNetwork::CONNECTED) {
        TN_LOG_WARNING("already disconnected !");
        net->notifyObserver("OnRoomDisconnected");
        return -1;
    }
    net->setMatchingRoomState(PspP2pNetwork::DISCONNECTING);
    // Matching runs over the ad hoc connection, so it is stopped, deleted and shut down before the
    // connection is closed.
    if (stopMatching() != 0) {
        TN_LOG_WARNING("stopMatching() : error");
        return -1;
    }
    if (finishMatching() != 0) {
        TN_LOG_WARNING("finishMatching() : error");
        return -1;
    }
    int result = sceNetAdhocctlDisconnect();
    if (result < 0) {
        TN_LOG_WARNING("sceNetAdhocctlDisconnect() failed. result = 0x%x\n", result);
        net->setMatchingRoomState(PspP2pNetwork::CONNECTED);
        return result;
    }
    return 0;
}

void PspP2pMatchingRoom::setPlaylistParams(int playlistId, int numGamesToWin, char difficulty, int initialCredits,
                                           float seed, const std::vector<std::uint16_t>& games)
{
    std::lock_guard<std::recursive_mutex> g(tableMutex);
    // The hello has a fixed layout: the mode in byte 0, the nickname in bytes 1 to 128 and the
    // playlist values from byte 132 on. Other consoles read it by these offsets, so both sides
    // must agree. This method only fills the buffer; setMode gives it to the library.
    helloData[0] = 1;
    writeI32(helloData + 132, static_cast<std::uint32_t>(playlistId));
    writeI32(helloData + 136, static_cast<std::uint32_t>(numGamesToWin));
    helloData[140] = static_cast<std::uint8_t>(difficulty);
    writeI32(helloData + 144, static_cast<std::uint32_t>(initialCredits));
    std::uint32_t seedBits;
    // The seed travels as the bit pattern of the float, so the peer gets exactly the same value.
    std::memcpy(&seedBits, &seed, 4);
    writeI32(helloData + 148, seedBits);
    // Games beyond kMaxGames are left out, and the stored count is the shortened one.
    std::size_t count = games.size() > kMaxGames ? kMaxGames : games.size();
    writeI32(helloData + 152, static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        // Each game takes two bytes, lowest first. Game 0x0123 at index 1 puts 23 into byte 158
        // and 01 into byte 159.
        helloData[156 + 2 * i] = static_cast<std::uint8_t>(games[i]);
        helloData[157 + 2 * i] = static_cast<std::uint8_t>(games[i] >> 8);
    }
}

void PspP2pMatchingRoom::setMode(bool create)
{
    // Mode 1 offers a game and mode 2 looks for one. handle keeps senders of mode 2 out of the
    // list.
    std::uint8_t mode = create ? 1 : 2;
    if (helloData[0] == mode) {
        // The call goes on all the same, so playlist values changed since the last call still
        // reach the library.
        TN_LOG(1, "setting mode to what it already is !");
    }
    if (PspP2pNetwork::getInstance()->getMatchingRoomState() != PspP2pNetwork::CONNECTED) {
        TN_LOG_WARNING("cannot set mode while not connected !");
        return;
    }
    std::lock_guard<std::recursive_mutex> g(tableMutex);
    if (create) {
        // A peer still selected from before would make handle turn down new requests.
        resetPeer();
    }
    helloData[0] = mode;
    int result = sceUtilityGetSystemParamString(1, reinterpret_cast<char*>(helloData + 1), 128);
    if (result < 0) {
        TN_LOG_WARNING("sceUtilityGetSystemParamString() failed. result = 0x%x\n", result);
        return;
    }
    // The last byte of the nickname field is forced to zero, so the text ends inside its field
    // whatever its length.
    helloData[128] = 0;
    result = sceNetAdhocMatchingSetHelloOpt(matchingId, kHelloSize, helloData);
    if (result < 0) {
        TN_LOG_WARNING("sceNetAdhocMatchingSetHelloOpt() failed. result = 0x%x\n", result);
    }
}

void PspP2pMatchingRoom::handlerP2p(int, int event, SceNetEtherAddr* mac, int length, void* data)
{
    // The library calls a plain function without an object, so the call is passed on to the single
    // instance.
    getInstance()->handle(event, mac, length, static_cast<const std::uint8_t*>(data));
}

void PspP2pMatchingRoom::handle(int event, const SceNetEtherAddr* mac, int length, const std::uint8_t* data)
{
    // An event without an address is dropped, an error event included.
    if (mac == nullptr) {
        return;
    }
    switch (event) {
    case SCE_NET_ADHOC_MATCHING_EVENT_HELLO: {
        if (length <= 0 || data == nullptr) {
            return;
        }
        std::lock_guard<std::recursive_mutex> g(tableMutex);
        if (data[0] == 2) {
            // The selected requester looks for a game too: it stays listed
            // so that its request can still be accepted.
            if (!isPeer(mac) && removePeerByAddress(mac)) {
                // The list change is queued only if an entry really went away, so repeated hellos
                // of this kind cause no stream of events.
                push(1);
            }
            return;
        }
        // Peer data: only whole hellos are read.
        if (length < kHelloSize) {
            return;
        }
        std::string known;
        // A console that is already listed is skipped, since hellos keep coming. Its playlist
        // values therefore stay those of the first hello until its entry is removed.
        if (getPeerNameByAddress(mac, known)) {
            return;
        }
        PeerData peer;
        peer.macAddr = *mac;
        std::memcpy(peer.params, data + kParamsOffset, sizeof peer.params);
        const char* nick = reinterpret_cast<const char*>(data + 1);
        // The sender may have left out the final zero, so at most 127 characters are read.
        std::string nickname(nick, strnlen(nick, 127));
        std::string key = addPeer(nickname, peer);
        TN_LOG(1, "Adding %s to peer list under nick %s", nickname.c_str(), key.c_str());
        push(1);
        return;
    }
    case SCE_NET_ADHOC_MATCHING_EVENT_REQUEST: {
        std::lock_guard<std::recursive_mutex> g(tableMutex);
        // Only one peer can be selected at a time. While one is, a further request is cancelled
        // and the selection stays.
        if (hasPeer()) {
            sceNetAdhocMatchingCancelTarget(matchingId, mac);
            return;
        }
        TN_LOG(1, "PeerData.macAddr == %p <----", static_cast<const void*>(mac));
        PeerData peer;
        // A request carries no playlist values here, so a requester that was not listed before is
        // added with zeros.
        std::memset(&peer, 0, sizeof peer);
        peer.macAddr = *mac;
        // setPeer stores the address before it looks for the name, so a failure still leaves the
        // peer selected until resetPeer clears it.
        if (setPeer(peer) != 0) {
            // Nobody to name: refuse the requester rather than select it.
            resetPeer();
            sceNetAdhocMatchingCancelTarget(matchingId, mac);
            return;
        }
        push(2);
        return;
    }
    case SCE_NET_ADHOC_MATCHING_EVENT_LEAVE:
    case SCE_NET_ADHOC_MATCHING_EVENT_DENY:
    case SCE_NET_ADHOC_MATCHING_EVENT_CANCEL: {
        std::lock_guard<std::recursive_mutex> g(tableMutex);
        // Only the selected peer counts here. resetPeer clears its address but not its name, so
        // getPeerName still tells who left.
        if (isPeer(mac)) {
            resetPeer();
            push(4);
        }
        return;
    }
    case SCE_NET_ADHOC_MATCHING_EVENT_ACCEPT:
        if (isPeer(mac)) {
            // update has no observer event for code 3, nor for code 5 below. They can be seen
            // through pendingEvents until update removes them.
            push(3);
        }
        return;
    case SCE_NET_ADHOC_MATCHING_EVENT_ESTABLISHED:
        if (isPeer(mac)) {
            push(5);
        }
        return;
    case SCE_NET_ADHOC_MATCHING_EVENT_TIMEOUT:
        if (isPeer(mac)) {
            push(7);
        }
        return;
    case SCE_NET_ADHOC_MATCHING_EVENT_ERROR:
        push(7);
        return;
    case SCE_NET_ADHOC_MATCHING_EVENT_BYE:
        if (isPeer(mac)) {
            push(6);
        }
        return;
    default:
        return;
    }
}

std::string PspP2pMatchingRoom::addPeer(const std::string& nickname, const PeerData& data)
{
    std::lock_guard<std::recursive_mutex> g(tableMutex);
    auto found = peers.find(nickname);
    // The same name with the same address keeps the old entry, and the new data are not taken
    // over.
    if (found != peers.end() && sameMac(found->second.macAddr, data.macAddr)) {
        TN_LOG(1, "(Peer already added)");
        return nickname;
    }
    // An entry of this address under another name is removed first, so one address has only one
    // entry.
    removePeerByAddress(&data.macAddr);
    std::string base = nickname.empty() ? "DEFAULT PLAYER" : nickname;
    std::string key = base;
    // The table is keyed by name, so two consoles of one name need different keys. If "PLAYER" is
    // taken, the next becomes "PLAYER (1)", then "PLAYER (2)". An empty nickname starts from
    // "DEFAULT PLAYER".
    for (int n = 1; peers.count(key) != 0; ++n) {
        key = base + " (" + std::to_string(n) + ")";
    }
    TN_LOG(1, "adding peer %s", key.c_str());
    peers.emplace(key, data);
    return key;
}

bool PspP2pMatchingRoom::removePeerByAddress(const SceNetEtherAddr* mac)
{
    std::lock_guard<std::recursive_mutex> g(tableMutex);
    bool removed = false;
    for (auto it = peers.begin(); it != peers.end();) {
        if (sameMac(it->second.macAddr, *mac)) {
            // Erasing makes the old iterator invalid, so the loop goes on from the one that erase
            // returns.
            it = peers.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    return removed;
}

bool PspP2pMatchingRoom::getPeerNameByAddress(const SceNetEtherAddr* mac, std::string& key)
{
    std::lock_guard<std::recursive_mutex> g(tableMutex);
    for (const auto& entry : peers) {
        if (sameMac(entry.second.macAddr, *mac)) {
            key = entry.first;
            return true;
        }
    }
    return false;
}

int PspP2pMatchingRoom::setPeer(const PeerData& data)
{
    std::lock_guard<std::recursive_mutex> g(tableMutex);
    // The address is stored before the name is known. If the name cannot be found, -1 is returned
    // with the peer still selected, and the caller has to call resetPeer.
    peerMac = data.macAddr;
    std::string key;
    if (getPeerNameByAddress(&data.macAddr, key)) {
        std::snprintf(peerName, sizeof peerName, "%s", key.c_str());
        TN_LOG(1, "Setting peer %s with name %s", macText(&data.macAddr).c_str(), peerName);
        return 0;
    }
    SceNetAdhocctlPeerInfo info;
    std::memset(&info, 0, sizeof info);
    // A console missing from the table is looked up in the ad hoc connection's own peer
    // information, which supplies its nickname.
    int result = sceNetAdhocctlGetPeerInfo(&data.macAddr, sizeof info, &info);
    if (result != 0) {
        TN_LOG_WARNING("Could not retrieve peer's name of %s (error = %#x)", macText(&data.macAddr).c_str(),
                       static_cast<unsigned>(result));
        return -1;
    }
    const char* nick = reinterpret_cast<const char*>(&info) + 4;
    // addPeer may change the name to keep it unique, so the key it returns is used as the peer's
    // name.
    key = addPeer(std::string(nick, strnlen(nick, 127)), data);
    std::snprintf(peerName, sizeof peerName, "%s", key.c_str());
    TN_LOG(1, "Setting and adding peer %s with name %s", macText(&data.macAddr).c_str(), peerName);
    return 0;
}

void PspP2pMatchingRoom::resetPeer()
{
    std::lock_guard<std::recursive_mutex> g(tableMutex);
    // A zero address means that nobody is selected, which is what hasPeer tests. The name is left
    // as it was.
    std::memset(&peerMac, 0, sizeof peerMac);
}

bool PspP2pMatchingRoom::hasPeer()
{
    std::lock_guard<std::recursive_mutex> g(tableMutex);
    for (std::uint8_t b : peerMac.data) {
        if (b != 0) {
            return true;
        }
    }
    return false;
}

bool PspP2pMatchingRoom::isPeer(const SceNetEtherAddr* mac)
{
    std::lock_guard<std::recursive_mutex> g(tableMutex);
    return mac != nullptr && sameMac(*mac, peerMac);
}

int PspP2pMatchingRoom::acceptPeer(const std::string& nickname)
{
    PspP2pNetwork* net = PspP2pNetwork::getInstance();
    if (net->getMatchingRoomState() != PspP2pNetwork::CONNECTED) {
        TN_LOG_WARNING("cannot accept peers while not connected !");
        return -1;
    }
    bool known;
    {
        // The lock covers only the lookup and the selection. The observer and the library are
        // called without it, so handle is not held up in the meantime.
        std::lock_guard<std::recursive_mutex> g(tableMutex);
        auto it = peers.find(nickname);
        known = it != peers.end();
        if (known) {
            PeerData entry = it->second;
            // setPeer finds the name of this entry in the table, since the lock is held from the
            // lookup on.
            if (setPeer(entry) != 0) {
                return -1;
            }
        }
    }
    if (!known) {
        TN_LOG_WARNING("Peer '%s' is not in peerList !", nickname.c_str());
        net->notifyObserver("OnPeerListChange");
        return -1;
    }
    {
        int result = sceNetAdhocMatchingSelectTarget(matchingId, &peerMac, 0, nullptr);
        if (result >= 0) {
            return 0;
        }
        std::lock_guard<std::recursive_mutex> g(tableMutex);
        if (result == kUnknownTarget) {
            // The peer is gone from the library's view, so its entry goes too. Other errors leave
            // both the entry and the selection in place.
            peers.erase(nickname);
            // Nothing stays selected, so later requests are not refused.
            resetPeer();
            TN_LOG(1, "Tried to accept an unknown target !");
        } else {
            TN_LOG_WARNING("sceNetAdhocMatchingSelectTarget() failed. result = 0x%x\n", result);
        }
        return -1;
    }
}

int PspP2pMatchingRoom::refusePeer()
{
    if (PspP2pNetwork::getInstance()->getMatchingRoomState() != PspP2pNetwork::CONNECTED) {
        TN_LOG_WARNING("cannot refuse peers while not connected !");
        return -1;
    }
    std::lock_guard<std::recursive_mutex> g(tableMutex);
    int result = sceNetAdhocMatchingCancelTarget(matchingId, &peerMac);
    if (result >= 0) {
        resetPeer();
        return 0;
    }
    if (result == kUnknownTarget) {
        TN_LOG(1, "canceled unknown target");
        // This must come before resetPeer, because it searches by the address that resetPeer
        // clears.
        removePeerByAddress(&peerMac);
    } else {
        TN_LOG_WARNING("sceNetAdhocMatchingCancelTarget() failed. result = 0x%x\n", result);
    }
    // The selection is dropped even when the cancel failed, so the next request can be taken.
    resetPeer();
    return -1;
}

PyObject* PspP2pMatchingRoom::getPeersList()
{
    if (peersDict == nullptr) {
        peersDict = PyDict_New();
        if (peersDict == nullptr) {
            return nullptr;
        }
    }
    // The same dictionary is emptied and filled on each call, so a script that kept an earlier
    // result sees it change.
    PyDict_Clear(peersDict);
    std::map<std::string, PeerData> copy;
    {
        std::lock_guard<std::recursive_mutex> g(tableMutex);
        // The table is copied under the lock and the Python objects are built after it is
        // released, so handle need not wait for the interpreter.
        copy = peers;
    }
    for (const auto& [key, peer] : copy) {
        const std::uint8_t* p = peer.params;  // offsets below are hello offsets - 132
        // The count comes from the other console and is limited before it is used. As an unsigned
        // number, -1 becomes 4294967295 and is cut to kMaxGames like other values that are too
        // large. The offset 20 is byte 152 of the hello.
        std::uint32_t count = static_cast<std::uint32_t>(readI32(p + 20));
        if (count > kMaxGames) {
            count = kMaxGames;
        }
        float seed;
        std::memcpy(&seed, p + 16, 4);
        PyObject* games = PyList_New(count);
        if (games == nullptr) {
            return nullptr;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            // The list takes over the new reference, so it is not released here.
            PyList_SET_ITEM(games, i, PyLong_FromLong(p[24 + 2 * i] | p[25 + 2 * i] << 8));
        }
        // The "N" hands the list's reference over to the result, so games is not released
        // separately, even on failure.
        PyObject* params = Py_BuildValue("{s:i,s:i,s:i,s:i,s:d,s:N}", "playlistId", readI32(p), "numGamesToWin",
                                         readI32(p + 4), "difficulty", static_cast<int>(p[8]), "initialCredits",
                                         readI32(p + 12), "seed", static_cast<double>(seed), "gamesList", games);
        if (params == nullptr) {
            return nullptr;
        }
        PyObject* value = Py_BuildValue("(sN)", macText(&peer.macAddr).c_str(), params);
        PyObject* name = keyString(key);
        // Either object may be null here, which is why the failure path releases them with
        // Py_XDECREF.
        if (value == nullptr || name == nullptr || PyDict_SetItem(peersDict, name, value) < 0) {
            Py_XDECREF(value);
            Py_XDECREF(name);
            return nullptr;
        }
        // The dictionary holds references of its own, so both local ones are given up.
        Py_DECREF(value);
        Py_DECREF(name);
    }
    // The caller gets its own reference and has to release it; the class keeps the other for the
    // next call.
    Py_INCREF(peersDict);
    return peersDict;
}

std::string PspP2pMatchingRoom::getPeerName()
{
    std::lock_guard<std::recursive_mutex> g(tableMutex);
    // After resetPeer this is still the name of the peer selected last.
    return std::string(peerName, strnlen(peerName, sizeof peerName));
}

std::string PspP2pMatchingRoom::getPlayerName()
{
    // The player's name is read from the hello buffer, so it is empty until setMode has fetched
    // the system nickname.
    const char* nick = reinterpret_cast<const char*>(helloData + 1);
    return std::string(nick, strnlen(nick, 127));
}

std::vector<std::string> PspP2pMatchingRoom::peerKeys()
{
    std::lock_guard<std::recursive_mutex> g(tableMutex);
    std::vector<std::string> keys;
    for (const auto& entry : peers) {
        keys.push_back(entry.first);
    }
    return keys;
}

void PspP2pMatchingRoom::debugPrintMap()
{
    std::lock_guard<std::recursive_mutex> g(tableMutex);
    for (const auto& entry : peers) {
        TN_LOG(1, "DEBUG_PRINT_MAP : < %s , [%p, ...] >", entry.first.c_str(),
               static_cast<const void*>(&entry.second.macAddr));
    }
    TN_LOG(1, "-----");
}

int PspP2pMatchingRoom::update()
{
    PspP2pNetwork* net = PspP2pNetwork::getInstance();
    if (net->getMatchingRoomState() != PspP2pNetwork::CONNECTED) {
        // Codes that arrive while the room is not connected stay queued until a later call finds
        // it connected.
        return 0;
    }
    for (;;) {
        int code;
        {
            // The lock is held only to take one code. An observer that calls pendingEvents would
            // otherwise block on this mutex, which is not recursive.
            std::lock_guard<std::mutex> g(queueMutex);
            if (matchingEvent.empty()) {
                return 0;
            }
            code = matchingEvent.front();
            matchingEvent.pop_front();
        }
        // Codes without a name here, such as 3 and 5, are taken from the queue and told to nobody.
        const char* event = nullptr;
        switch (code) {
        case 1: event = "OnPeerListChange"; break;
        case 2: event = "OnPeerRequest"; break;
        case 4: event = "OnPeerRejected"; break;
        case 6: event = "OnConnectionFinished"; break;
        case 7: event = "OnConnectionAborted"; break;
        default: break;
        }
        // When the observer fails, the loop stops. Its code is already gone from the queue, but
        // the later ones wait for the next call.
        if (event != nullptr && !net->notifyObserver(event)) {
            return -1;
        }
    }
}

}  // namespace vantor
