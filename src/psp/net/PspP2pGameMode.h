// Game mode between the two paired consoles: a 256-byte block each way
// carrying six integers, from `playerDict` to the peer's `peerDict`.
#pragma once

#include <Python.h>

#include <cstdint>

#include "psp/Singleton.h"
#include "sce_net.h"

namespace vantor {

class PspP2pGameMode : public tn::util::Singleton<PspP2pGameMode> {
public:
    static constexpr int kBlockSize = 256;
    static constexpr int kKeys = 6;
    static constexpr int kLostAfterPolls = 500;
    static constexpr int kSendEveryPolls = 50;

    // Needs the interpreter: the dictionaries are made here.
    PspP2pGameMode();
    ~PspP2pGameMode() override;

    int createGame();
    int joinGame();
    void initData();
    void clearData();
    int disconnectFromGame();
    int sendMessage();
    int update();
    void init();
    void setGroupNameFromNetAddress(const SceNetEtherAddr* mac);
    void setGroupName(const char* text);
    PyObject* getPlayerDict() const { return playerDict; }
    PyObject* getPeerDict() const { return peerDict; }
    const char* getGroupName() const { return groupName.data; }
    const std::uint8_t* getMaster() const { return master; }

    // "%X" of the hash of `text`, zero-filled to 8 bytes.
    static void hashGroupName(const char* text, SceNetAdhocctlGroupName& out);

private:
    bool notifyLost();

    SceNetAdhocctlGroupName groupName;
    SceNetEtherAddr macs[2];
    PyObject* playerDict;
    PyObject* peerDict;
    PyObject* keys[kKeys];
    std::uint8_t replica[kBlockSize];
    std::uint8_t master[kBlockSize];
    int replicaId;
    SceNetAdhocGameModeOptData replicaStatus;
    int noDataCount;
    int sendCounter;
    bool lostReported;  // the lost link is told once, until data arrive again
};

}  // namespace vantor
