// The matching lobby: the group "room", this console's hello data, the table
// of offering peers and the selected peer.
#pragma once

#include <Python.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "psp/Singleton.h"
#include "sce_net.h"

namespace vantor {

struct PeerData {
    SceNetEtherAddr macAddr;
    std::uint8_t params[344];  // hello bytes 132 to 475
};

class PspP2pMatchingRoom : public tn::util::Singleton<PspP2pMatchingRoom> {
public:
    static constexpr int kHelloSize = 476;
    static constexpr int kParamsOffset = 132;
    static constexpr unsigned kMaxGames = 160;

    PspP2pMatchingRoom();
    ~PspP2pMatchingRoom() override;

    int connect();
    int disconnect();
    int startMatching();
    int stopMatching();
    int finishMatching();
    void setMode(bool create);
    // More than kMaxGames ids is refused by the caller (the script module).
    void setPlaylistParams(int playlistId, int numGamesToWin, char difficulty, int initialCredits, float seed,
                           const std::vector<std::uint16_t>& games);
    // `nickname` is the key as bytes.
    int acceptPeer(const std::string& nickname);
    int refusePeer();
    // New reference to the same dictionary on every call; null with an error.
    PyObject* getPeersList();
    std::string getPeerName();
    std::string getPlayerName();
    const SceNetEtherAddr* getPlayerAddr() const { return &playerMac; }
    const SceNetEtherAddr* getPeerAddr() const { return &peerMac; }
    int update();

    static void handlerP2p(int id, int event, SceNetEtherAddr* mac, int length, void* data);

    int setPeer(const PeerData& data);
    void resetPeer();
    bool hasPeer();
    bool isPeer(const SceNetEtherAddr* mac);
    std::string addPeer(const std::string& nickname, const PeerData& data);
    bool removePeerByAddress(const SceNetEtherAddr* mac);
    bool getPeerNameByAddress(const SceNetEtherAddr* mac, std::string& key);
    void debugPrintMap();

    // For tests: the keys of the table, in order, and the queued codes.
    std::vector<std::string> peerKeys();
    static std::vector<int> pendingEvents();
    const std::uint8_t* getHelloData() const { return helloData; }

private:
    void handle(int event, const SceNetEtherAddr* mac, int length, const std::uint8_t* data);
    static void push(int code);

    int matchingId;
    SceNetAdhocctlGroupName groupName;
    std::map<std::string, PeerData> peers;
    PyObject* peersDict;
    std::uint8_t helloData[kHelloSize];
    SceNetEtherAddr playerMac;
    SceNetEtherAddr peerMac;
    char peerName[128];
    std::recursive_mutex tableMutex;  // peers, peerMac, peerName

    static std::mutex queueMutex;
    static std::deque<int> matchingEvent;
};

}  // namespace vantor
