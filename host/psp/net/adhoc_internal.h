// Ad-hoc libraries on loopback UDP: the wire format and the node (one
// simulated console). Not for the engine.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sce_net.h"

namespace psp::host::adhoc {

using Mac = std::array<std::uint8_t, 6>;
using Group = std::array<std::uint8_t, 8>;
using Product = std::array<std::uint8_t, 16>;
using Clock = std::chrono::steady_clock;

// ---- wire format ----
enum class Kind : std::uint8_t {
    Beacon = 1,       // nickname[128]
    Leave = 2,        // left the group
    Hello = 3,        // u32 length + hello option
    Request = 4,
    Accept = 5,
    Deny = 6,         // the target refused a request
    Cancel = 7,       // the requester withdrew its request
    Bye = 8,          // an established relation ended
    KeepAlive = 9,
    Established = 10, // crossing requests: both sides are established
    MatchLeave = 11,  // matching stopped while a request was pending
    Join = 12,        // game mode: a member asks the host
    Start = 13,       // game mode: the host lets the members in
    GameLeave = 14,   // game mode left
    Data = 15,        // u32 sequence + u32 length + master block
};
constexpr std::uint8_t kLastKind = 15;

constexpr std::size_t kHeaderSize = 48;
constexpr std::size_t kNicknameSize = 128;
constexpr std::size_t kMaxOption = 2048;
constexpr std::size_t kMaxBlock = 2048;
constexpr std::size_t kMaxDatagram = kHeaderSize + 8 + kMaxBlock;
constexpr int kSlots = 16;
// Senders a node lists at most; a new one beyond them is not heard until
// listed ones expire (not heard from for longer than the keep-alive).
constexpr std::size_t kMaxPeers = 256;
constexpr int kDefaultPortBase = 41960;

struct Datagram {
    Kind kind = Kind::Beacon;
    Product product{};
    Mac from{};
    Mac to{};         // all zero: every node of the group
    Group group{};
    std::uint32_t sequence = 0;
    std::vector<std::uint8_t> payload;  // nickname, hello option or block
};

// Header: "VADH", version 1, kind, u16 payload length (LE), product id[16],
// sender MAC, target MAC, group[8], 4 zero bytes. Sizes are exact per kind.
std::vector<std::uint8_t> encode(const Datagram& d);
// False for anything malformed: wrong magic, version, kind, length or size.
bool decode(const std::uint8_t* bytes, std::size_t size, Datagram& out);

// "02:00:7f:00:<port hi>:<port lo>": the default MAC of the node on `port`.
Mac derivedMac(int port);
bool isDerivedMac(const Mac& mac);
bool parseMac(const std::string& text, Mac& out);

// ---- the node ----
struct NodeConfig {
    std::string nickname = "PSP";
    bool explicitMac = false;
    Mac mac{};
    int portBase = kDefaultPortBase;
    double timeScale = 1.0;
};
// From VANTOR_NICKNAME, VANTOR_MAC, VANTOR_ADHOC_PORT, VANTOR_ADHOC_TIME_SCALE.
NodeConfig configFromSettings();

class Node {
public:
    explicit Node(const NodeConfig& config);
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    int port() const { return port_; }
    Mac mac() const { return mac_; }
    std::string nickname() const { return nickname_; }
    bool bound() const { return fd_ >= 0; }

    int netInit();
    int netTerm();
    int adhocInit();
    int adhocTerm();
    int ctlInit(const SceNetAdhocctlAdhocId* id);
    int ctlTerm();
    int addHandler(SceNetAdhocctlHandler handler, void* arg);
    int delHandler(int id);
    int connect(const SceNetAdhocctlGroupName* group);
    int disconnect();
    int getPeerInfo(const SceNetEtherAddr* addr, int size, SceNetAdhocctlPeerInfo* info);
    int createEnterGameMode(const SceNetAdhocctlGroupName* group, int num, const SceNetEtherAddr* members,
                            SceUInt timeout);
    int joinEnterGameMode(const SceNetAdhocctlGroupName* group, const SceNetEtherAddr* host, SceUInt timeout);
    int exitGameMode();

    int matchingInit();
    int matchingTerm();
    int matchingCreate(int mode, int maxPeers, int bufSize, SceUInt helloUs, SceUInt keepAliveUs, int initCount,
                       SceUInt rexmtUs, SceNetAdhocMatchingHandler handler);
    int matchingStart(int id, int optLen, const void* opt);
    int matchingStop(int id);
    int matchingDelete(int id);
    int setHelloOpt(int id, int optLen, const void* opt);
    int selectTarget(int id, const SceNetEtherAddr* target);
    int cancelTarget(int id, const SceNetEtherAddr* target);

    int createMaster(void* data, SceSize size);
    int updateMaster();
    int deleteMaster();
    int createReplica(const SceNetEtherAddr* mac, void* data, SceSize size);
    int updateReplica(int id, SceNetAdhocGameModeOptData* opt);
    int deleteReplica(int id);

    int wlanSwitch() const;

    // Test hooks.
    void setWlanSwitch(bool on);
    void injectControl(int event, int error);
    void injectMatching(int event, const Mac& peer);
    void sendRaw(int port, const std::vector<std::uint8_t>& bytes);
    Product product() const;
    std::uint64_t dropped() const;
    std::size_t peerCount() const;

    // Handles one received datagram; `source` is the sender's IPv4 address
    // (host order) and port. Public for the datagram fuzzer.
    void receive(const std::uint8_t* bytes, std::size_t size, std::uint32_t source, int sourcePort);

private:
    enum class CtlState { Idle, Connecting, Connected, Hosting, Joining, GameMode };
    enum class RelState { InRequest, OutRequest, Established };
    struct Relation {
        RelState state;
        int sendsLeft = 0;
        Clock::time_point nextSend;
    };
    struct CtlEvent {
        int event;
        int error;
        Clock::time_point due;
    };
    struct MatchEvent {
        int event;
        Mac peer;
        std::vector<std::uint8_t> opt;
    };
    // A sender heard in the group: its nickname, when it was last heard and
    // the one port it speaks from.
    struct PeerSeen {
        std::string nickname;
        Clock::time_point last;
        int port = 0;
    };
    struct Replica {
        Mac mac;
        std::uint8_t* data;
        SceSize size;
        std::vector<std::uint8_t> latest;
        bool fresh = false;
        std::uint64_t timeUs = 0;
    };

    using Lock = std::unique_lock<std::mutex>;

    void ioLoop();
    void ctlLoop();
    void matchLoop();
    void tick(Clock::time_point now);
    void expirePeers(Clock::time_point now);
    void handle(const Datagram& d, int sourcePort);
    void handleMatching(const Datagram& d);
    void handleGame(const Datagram& d);
    void send(Kind kind, const Mac& to, const std::vector<std::uint8_t>& payload = {}, std::uint32_t seq = 0);
    void sendHello();
    void queueCtl(int event, int error, Clock::duration delay = {});
    void queueMatch(int event, const Mac& peer, std::vector<std::uint8_t> opt = {});
    void leaveGroup();
    void endMatching(Lock& lock);
    void endGameMode(bool tellPeers);
    void enterGroup(const Group& group, CtlState state);
    bool matchingUsable(int id) const;
    Clock::duration scaled(SceUInt us) const;

    // Fixed at construction.
    int fd_ = -1;
    int port_ = 0;
    int portBase_ = 0;
    Mac mac_{};
    std::string nickname_;
    double timeScale_ = 1.0;

    mutable std::mutex m_;
    std::condition_variable ctlCond_;
    std::condition_variable matchCond_;
    bool stopping_ = false;
    bool wlanOn_ = true;
    std::uint64_t dropped_ = 0;

    bool netInit_ = false;
    bool adhocInit_ = false;
    bool ctlInit_ = false;
    Product product_{};
    std::map<int, std::pair<SceNetAdhocctlHandler, void*>> handlers_;
    int nextHandlerId_ = 0;
    int deliveringHandler_ = -1;
    std::deque<CtlEvent> ctlQueue_;

    CtlState ctl_ = CtlState::Idle;
    Group group_{};
    Clock::time_point nextBeacon_;
    Clock::time_point nextExpiry_;
    std::map<Mac, PeerSeen> peers_;

    // Matching (one context).
    bool matchingInit_ = false;
    int matchingId_ = 0;
    int nextMatchingId_ = 1;
    bool matchingRunning_ = false;
    SceNetAdhocMatchingHandler matchHandler_ = nullptr;
    int bufSize_ = 0;
    Clock::duration hello_{}, keepAlive_{}, rexmt_{};
    int initCount_ = 0;
    std::vector<std::uint8_t> helloOpt_;
    Clock::time_point nextHello_;
    std::map<Mac, Relation> relations_;
    std::deque<MatchEvent> matchQueue_;
    bool matchDelivering_ = false;
    std::thread matchThread_;

    // Game mode.
    std::vector<Mac> members_;   // the other members
    std::set<Mac> joined_;
    std::set<Mac> gone_;
    Mac host_{};
    Clock::time_point gameDeadline_;
    Clock::time_point nextJoin_;
    std::uint8_t* master_ = nullptr;
    SceSize masterSize_ = 0;
    std::uint32_t sequence_ = 0;
    std::map<int, Replica> replicas_;
    int nextReplicaId_ = 1;

    std::thread ioThread_;
    std::thread ctlThread_;
};

// The node the calling thread's sce* calls go to: the one bound to the
// thread, else the process's node (made from the settings on first use).
Node& current();
void bind(Node* node);
Node* bound();
void resetDefault();

}  // namespace psp::host::adhoc
