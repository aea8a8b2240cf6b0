// One simulated console of the ad-hoc libraries: a UDP socket on 127.0.0.1,
// an input thread (datagrams and timers), a control-event thread and, while
// matching runs, a matching-event thread. Handlers are called on those
// threads, never inside an API call and never under the node's lock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "psp/net/adhoc_internal.h"
#include "psp/psp_internal.h"
#include "sce_errors.h"

namespace psp::host::adhoc {
namespace {

// Runs a small peer-to-peer protocol in which consoles that share a product id and group find each
// other by beacons, then pair up through matching or exchange blocks in game mode. API calls
// change state under m_ and send datagrams; the input thread runs the timers in tick and passes
// arriving datagrams through receive to handle, which updates the peer table, relations or
// replicas and queues events for the two handler threads. Setup goes netInit, adhocInit, then
// ctlInit or matchingInit. Private helpers that touch shared state, such as send and queueCtl,
// need m_ held by the caller.
constexpr auto kBeaconInterval = std::chrono::milliseconds(100);
constexpr auto kJoinInterval = std::chrono::milliseconds(200);
constexpr auto kPollInterval = std::chrono::milliseconds(5);
// A sender is kept at least this long after it was last heard (beacons come
// every 100 ms), and at least the matching keep-alive.
constexpr auto kPeerKeep = std::chrono::seconds(2);

// Set by bind for the calling thread and by each worker thread for itself, so that an sce* call
// made inside a handler reaches the node that called it.
thread_local Node* tlsNode = nullptr;

const Mac kNoMac{};

Mac macOf(const SceNetEtherAddr* a)
{
    Mac m{};
    std::memcpy(m.data(), a->data, 6);
    return m;
}

// At most 127 bytes, cut on a character boundary.
std::string clipNickname(std::string name)
{
    if (name.size() <= kNicknameSize - 1) return name;
    // name[n] is the first byte to be cut. If it continues a UTF-8 character, n steps back to that
    // character's lead byte: with a three-byte character at 126 to 128, n goes from 127 to 126 and
    // the whole character is dropped.
    std::size_t n = kNicknameSize - 1;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    name.resize(n);
    return name;
}

std::uint64_t nowUs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}

void nameThread(const char* name)
{
    pthread_setname_np(pthread_self(), name);
}

}  // namespace

NodeConfig configFromSettings()
{
    NodeConfig c;
    c.nickname = setting("VANTOR_NICKNAME", "PSP");
    std::string port = setting("VANTOR_ADHOC_PORT");
    if (!port.empty()) {
        char* end = nullptr;
        long v = std::strtol(port.c_str(), &end, 0);
        // The whole text must be a number, and all 16 slots must fit below 65536: the highest base
        // accepted is 65520, whose last slot is 65535. Anything else keeps the default base.
        if (end != port.c_str() && *end == '\0' && v >= 1024 && v + kSlots <= 65536) {
            c.portBase = static_cast<int>(v);
        }
    }
    std::string mac = setting("VANTOR_MAC");
    c.explicitMac = !mac.empty() && parseMac(mac, c.mac);
    std::string scale = setting("VANTOR_ADHOC_TIME_SCALE");
    if (!scale.empty()) {
        double v = std::strtod(scale.c_str(), nullptr);
        // The scale can shorten waits but not stretch them; 0, negatives, values above 1 and text
        // that is no number leave it at 1.0.
        if (v > 0.0 && v <= 1.0) c.timeScale = v;
    }
    return c;
}

Node::Node(const NodeConfig& config)
    : portBase_(config.portBase), nickname_(clipNickname(config.nickname)), timeScale_(config.timeScale)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        // The first slot that can be bound becomes this console's port: with 41960 and 41961 taken
        // it is 41962.
        for (int k = 0; k < kSlots; ++k) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(portBase_ + k));
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                port_ = portBase_ + k;
                break;
            }
        }
        // With no slot free fd_ stays -1: netInit then fails, send does nothing, and the threads
        // below still run so that the destructor can join them.
        if (port_ == 0) {
            ::close(fd);
        } else {
            fd_ = fd;
        }
    }
    mac_ = config.explicitMac ? config.mac : derivedMac(port_ != 0 ? port_ : portBase_);
    ioThread_ = std::thread([this] { ioLoop(); });
    ctlThread_ = std::thread([this] { ctlLoop(); });
}

Node::~Node()
{
    {
        // ctlTerm takes m_ itself, so the lock is given up around the call. It ends matching and
        // tells the peers while the socket is still open.
        Lock lock(m_);
        if (ctlInit_) {
            lock.unlock();
            ctlTerm();
            lock.lock();
        }
        // Set under m_: a loop that has tested the flag and is about to wait cannot then miss the
        // notify below.
        stopping_ = true;
    }
    ctlCond_.notify_all();
    matchCond_.notify_all();
    // A node must not be destroyed from its own handlers, as a thread cannot join itself. The
    // socket is closed after the input thread has ended, so no read meets a closed descriptor.
    ioThread_.join();
    ctlThread_.join();
    if (matchThread_.joinable()) matchThread_.join();
    if (fd_ >= 0) ::close(fd_);
}

Clock::duration Node::scaled(SceUInt us) const
{
    // Applies to the matching intervals and the game mode timeout, not to the fixed beacon, join
    // and poll intervals: at scale 0.5 a keep-alive of 1000000 becomes 500000 microseconds.
    return std::chrono::microseconds(static_cast<std::int64_t>(static_cast<double>(us) * timeScale_));
}

// ---- threads ----

void Node::ioLoop()
{
    nameThread("adhoc input");
    tlsNode = this;
    // One byte more than the largest valid datagram, 48 + 8 + 2048 = 2104. An oversized one
    // arrives as 2105 bytes and fails decoding, rather than being cut to a length that could pass.
    std::vector<std::uint8_t> buf(kMaxDatagram + 1);
    for (;;) {
        {
            Lock lock(m_);
            if (stopping_) return;
            tick(Clock::now());
        }
        if (fd_ < 0) {
            std::this_thread::sleep_for(kPollInterval);
            continue;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(kPollInterval.count())) <= 0) continue;
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) break;
            if (len != sizeof from || from.sin_family != AF_INET) continue;
            receive(buf.data(), static_cast<std::size_t>(n), ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
        }
    }
}

void Node::ctlLoop()
{
    nameThread("adhoc control");
    tlsNode = this;
    Lock lock(m_);
    for (;;) {
        if (stopping_) return;
        if (ctlQueue_.empty()) {
            ctlCond_.wait(lock);
            continue;
        }
        // Only the head of the queue is looked at, so events keep the order they were queued in. A
        // disconnect 10 ms after a connect is due at 60 ms but waits behind the connect event, due
        // at 100 ms.
        auto due = ctlQueue_.front().due;
        if (Clock::now() < due) {
            ctlCond_.wait_until(lock, due);
            continue;
        }
        CtlEvent e = ctlQueue_.front();
        ctlQueue_.pop_front();
        // Ids are copied because a handler, running unlocked, may add or remove handlers; each is
        // looked up again before its call.
        std::vector<int> ids;
        for (auto& h : handlers_) ids.push_back(h.first);
        for (int id : ids) {
            auto it = handlers_.find(id);
            if (it == handlers_.end()) continue;  // removed meanwhile
            auto [fn, arg] = it->second;
            // Tells delHandler and ctlTerm which handler is in progress, as they wait for it on
            // ctlCond_ from other threads.
            deliveringHandler_ = id;
            lock.unlock();
            fn(e.event, e.error, arg);
            lock.lock();
            deliveringHandler_ = -1;
            ctlCond_.notify_all();
        }
    }
}

void Node::matchLoop()
{
    nameThread("adhoc matching");
    tlsNode = this;
    Lock lock(m_);
    for (;;) {
        if (stopping_ || !matchingRunning_) return;
        if (matchQueue_.empty()) {
            matchCond_.wait(lock);
            continue;
        }
        MatchEvent e = std::move(matchQueue_.front());
        matchQueue_.pop_front();
        SceNetAdhocMatchingHandler fn = matchHandler_;
        int id = matchingId_;
        matchDelivering_ = true;
        lock.unlock();
        SceNetEtherAddr peer;
        std::memcpy(peer.data, e.peer.data(), 6);
        // A private copy for the handler, as the library gives.
        std::vector<std::uint8_t> opt = e.opt;
        fn(id, e.event, &peer, static_cast<int>(opt.size()), opt.empty() ? nullptr : opt.data());
        lock.lock();
        matchDelivering_ = false;
        matchCond_.notify_all();
    }
}

void Node::tick(Clock::time_point now)
{
    bool inGroup = ctl_ != CtlState::Idle;
    if (inGroup && now >= nextBeacon_) {
        std::vector<std::uint8_t> nick(nickname_.begin(), nickname_.end());
        send(Kind::Beacon, kNoMac, nick);
        nextBeacon_ = now + kBeaconInterval;
    }
    if (matchingRunning_) {
        if (now >= nextHello_) {
            sendHello();
            nextHello_ = now + hello_;
        }
        for (auto it = relations_.begin(); it != relations_.end();) {
            auto seen = peers_.find(it->first);
            // A relation whose peer has left the table counts as last heard at the clock's epoch,
            // so it times out here unless the keep-alive exceeds the clock's whole run.
            Clock::time_point last = seen != peers_.end() ? seen->second.last : Clock::time_point{};
            if (now - last > keepAlive_) {
                queueMatch(SCE_NET_ADHOC_MATCHING_EVENT_TIMEOUT, it->first);
                it = relations_.erase(it);
                continue;
            }
            Relation& r = it->second;
            if (now >= r.nextSend) {
                // selectTarget sent the first request, so an initCount of 3 leaves two repeats
                // here, one per rexmt_.
                if (r.state == RelState::OutRequest && r.sendsLeft > 0) {
                    send(Kind::Request, it->first);
                    --r.sendsLeft;
                } else if (r.state == RelState::Established) {
                    send(Kind::KeepAlive, it->first);
                }
                r.nextSend = now + rexmt_;
            }
            ++it;
        }
    }
    if (now >= nextExpiry_) {
        expirePeers(now);
        nextExpiry_ = now + kBeaconInterval;
    }
    // The deadline is tested before the join timer, so a joiner that has run out of time sends no
    // further Join; a timeout of 0 expires at the next tick.
    if ((ctl_ == CtlState::Hosting || ctl_ == CtlState::Joining) && now >= gameDeadline_) {
        endGameMode(true);
        queueCtl(SCE_NET_ADHOCCTL_EVENT_ERROR, SCE_NET_ADHOCCTL_ERROR_TIMEOUT);
    } else if (ctl_ == CtlState::Joining && now >= nextJoin_) {
        send(Kind::Join, host_);
        nextJoin_ = now + kJoinInterval;
    }
}

// Senders not heard from for longer than the keep-alive leave the table; a
// related one has already timed out in the matching above.
void Node::expirePeers(Clock::time_point now)
{
    const Clock::duration keep = std::max<Clock::duration>(keepAlive_, kPeerKeep);
    for (auto it = peers_.begin(); it != peers_.end();) {
        it = now - it->second.last > keep ? peers_.erase(it) : std::next(it);
    }
}

// ---- datagrams ----

void Node::send(Kind kind, const Mac& to, const std::vector<std::uint8_t>& payload, std::uint32_t seq)
{
    if (fd_ < 0) return;
    Datagram d;
    d.kind = kind;
    d.product = product_;
    d.from = mac_;
    d.to = to;
    // The current group goes into the header, which is why leaving must send before group_ is
    // cleared.
    d.group = group_;
    d.sequence = seq;
    d.payload = payload;
    std::vector<std::uint8_t> bytes = encode(d);
    auto sendTo = [&](int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    };
    // A peer already heard is reached at its own port. An unknown target, such as a host before
    // its first beacon, is sent to every other slot, and the receivers drop what is not for their
    // MAC.
    auto known = peers_.find(to);
    if (to != kNoMac && known != peers_.end()) {
        sendTo(known->second.port);
        return;
    }
    // No broadcast on the loopback: every other slot gets its own copy.
    for (int k = 0; k < kSlots; ++k) {
        if (portBase_ + k != port_) sendTo(portBase_ + k);
    }
}

void Node::sendHello()
{
    send(Kind::Hello, kNoMac, helloOpt_);
}

void Node::receive(const std::uint8_t* bytes, std::size_t size, std::uint32_t source, int sourcePort)
{
    Datagram d;
    Lock lock(m_);
    // Loopback senders alone are accepted, and the datagram must be well formed, of this product
    // and group, not our own, and aimed at this MAC or at all nodes. The fields of d mean
    // something only after decode succeeds, so the order of the tests matters.
    bool ok = (source >> 24) == 127 && decode(bytes, size, d) && ctlInit_ && d.product == product_ &&
              d.from != mac_ && d.from != kNoMac && (d.to == kNoMac || d.to == mac_) &&
              ctl_ != CtlState::Idle && d.group == group_;
    if (ok) {
        // A MAC speaks from one port only; derived MACs name their port.
        auto it = peers_.find(d.from);
        if (isDerivedMac(d.from)) {
            // Port 41960 is 0xA3E8, so a derived MAC ending in a3:e8 is accepted from that port
            // alone.
            ok = d.from == derivedMac(sourcePort);
        } else {
            // An explicit MAC belongs to the first port heard until its entry leaves the table.
            ok = it == peers_.end() || it->second.port == sourcePort;
        }
        // A full table hears no new sender: made-up addresses cannot grow
        // it, and the listed senders go on being heard.
        ok = ok && (it != peers_.end() || peers_.size() < kMaxPeers);
    }
    if (!ok) {
        // Counts ordinary traffic of other groups and products too, since broadcasts go to all
        // slots.
        ++dropped_;
        return;
    }
    handle(d, sourcePort);
}

void Node::handle(const Datagram& d, int sourcePort)
{
    // Any accepted datagram adds the sender or renews its time, so KeepAlive does its work here
    // and needs no case of its own later.
    PeerSeen& seen = peers_[d.from];
    seen.last = Clock::now();
    seen.port = sourcePort;
    switch (d.kind) {
    case Kind::Beacon: {
        const char* p = reinterpret_cast<const char*>(d.payload.data());
        seen.nickname.assign(p, strnlen(p, kNicknameSize - 1));
        break;
    }
    case Kind::Leave:
        // seen refers to the erased entry and must not be used after this. A relation with the
        // sender is left to tick, which finds no entry and times it out.
        peers_.erase(d.from);
        break;
    case Kind::Join:
    case Kind::Start:
    case Kind::GameLeave:
    case Kind::Data:
        handleGame(d);
        break;
    default:
        if (matchingRunning_) handleMatching(d);
        break;
    }
}

void Node::handleMatching(const Datagram& d)
{
    auto it = relations_.find(d.from);
    // Null when there is no relation. It points into the map entry, so it must not be read after
    // the erases below. A reply counts only in a state that expects it, so a late or repeated one
    // changes nothing.
    RelState* st = it != relations_.end() ? &it->second.state : nullptr;
    switch (d.kind) {
    case Kind::Hello:
        queueMatch(SCE_NET_ADHOC_MATCHING_EVENT_HELLO, d.from, d.payload);
        break;
    case Kind::Request:
        if (st == nullptr) {
            relations_[d.from] = Relation{RelState::InRequest, 0, Clock::now() + rexmt_};
            queueMatch(SCE_NET_ADHOC_MATCHING_EVENT_REQUEST, d.from);
        } else if (*st == RelState::OutRequest) {
            // Both asked each other: established on both sides, no request event.
            *st = RelState::Established;
            // The other side may still be waiting, so this reply settles it. If it is already
            // established, its Established case ignores the message and no event comes twice.
            send(Kind::Established, d.from);
            queueMatch(SCE_NET_ADHOC_MATCHING_EVENT_ESTABLISHED, d.from);
        } else if (*st == RelState::Established) {
            // Our Accept may have been lost: the requester's repeated Request is answered again
            // until it stops asking.
            send(Kind::Established, d.from);
        }
        break;
    case Kind::Accept:
        if (st != nullptr && *st == RelState::OutRequest) {
            *st = RelState::Established;
            queueMatch(SCE_NET_ADHOC_MATCHING_EVENT_ACCEPT, d.from);
            queueMatch(SCE_NET_ADHOC_MATCHING_EVENT_ESTABLISHED, d.from);
        }
        break;
    case Kind::Established:
        if (st != nullptr && *st == RelState::OutRequest) {
            *st = RelState::Established;
            queueMatch(SCE_NET_ADHOC_MATCHING_EVENT_ESTABLISHED, d.from);
        }
        break;
    case Kind::Deny:
        if (st != nullptr && *st == RelState::OutRequest) {
            relations_.erase(it);
            queueMatch(SCE_NET_ADHOC_MATCHING_EVENT_DENY, d.from);
        }
        break;
    case Kind::Cancel:
        if (st != nullptr && *st == RelState::InRequest) {
            relations_.erase(it);
            queueMatch(SCE_NET_ADHOC_MATCHING_EVENT_CANCEL, d.from);
        }
        break;
    case Kind::Bye:
        if (st != nullptr && *st == RelState::Established) {
            relations_.erase(it);
            queueMatch(SCE_NET_ADHOC_MATCHING_EVENT_BYE, d.from);
        }
        break;
    case Kind::MatchLeave:
        if (st != nullptr && *st != RelState::Established) {
            relations_.erase(it);
            queueMatch(SCE_NET_ADHOC_MATCHING_EVENT_LEAVE, d.from);
        }
        break;
    default:
        break;
    }
}

void Node::handleGame(const Datagram& d)
{
    bool member = std::find(members_.begin(), members_.end(), d.from) != members_.end();
    switch (d.kind) {
    case Kind::Join:
        // A host already in game mode still answers, because a member whose Start was lost keeps
        // sending Join.
        if ((ctl_ == CtlState::Hosting || (ctl_ == CtlState::GameMode && host_ == mac_)) && member) {
            joined_.insert(d.from);
            send(Kind::Start, d.from);
            // joined_ is a set and members_ holds no duplicates or own MAC, so equal sizes mean
            // that each member has asked: repeats from one member do not open the game.
            if (ctl_ == CtlState::Hosting && joined_.size() == members_.size()) {
                ctl_ = CtlState::GameMode;
                queueCtl(SCE_NET_ADHOCCTL_EVENT_GAMEMODE, 0);
            }
        }
        break;
    case Kind::Start:
        if (ctl_ == CtlState::Joining && d.from == host_) {
            ctl_ = CtlState::GameMode;
            queueCtl(SCE_NET_ADHOCCTL_EVENT_GAMEMODE, 0);
        }
        break;
    case Kind::GameLeave:
        // updateMaster then skips this member, and updateReplica reports its replica as lost.
        if (member) gone_.insert(d.from);
        break;
    case Kind::Data:
        if (ctl_ != CtlState::GameMode || !member) break;
        for (auto& [id, r] : replicas_) {
            // A block of another size is ignored, which keeps the copy in updateReplica within
            // r.latest. A newer block replaces one not yet fetched, so only the last is kept.
            if (r.mac == d.from && d.payload.size() == r.size) {
                r.latest = d.payload;
                r.fresh = true;
                r.timeUs = nowUs();
            }
        }
        break;
    default:
        break;
    }
}

void Node::queueCtl(int event, int error, Clock::duration delay)
{
    ctlQueue_.push_back(CtlEvent{event, error, Clock::now() + delay});
    ctlCond_.notify_all();
}

void Node::queueMatch(int event, const Mac& peer, std::vector<std::uint8_t> opt)
{
    matchQueue_.push_back(MatchEvent{event, peer, std::move(opt)});
    matchCond_.notify_all();
}

// ---- common, ad-hoc, control ----

int Node::netInit()
{
    Lock lock(m_);
    if (netInit_) return SCE_NET_ERROR_ALREADY_INITIALIZED;
    if (fd_ < 0) return SCE_KERNEL_ERROR_NO_MEMORY;
    netInit_ = true;
    return 0;
}

int Node::netTerm()
{
    // Called before m_ is taken, because each layer locks for itself and the mutex is not
    // recursive. Its result is ignored, so ending a net layer that never had ad-hoc on top still
    // works.
    adhocTerm();
    Lock lock(m_);
    if (!netInit_) return SCE_NET_ERROR_NOT_INITIALIZED;
    netInit_ = false;
    return 0;
}

int Node::adhocInit()
{
    Lock lock(m_);
    if (!netInit_) return SCE_NET_ERROR_NOT_INITIALIZED;
    if (adhocInit_) return SCE_NET_ADHOC_ERROR_ALREADY_INITIALIZED;
    adhocInit_ = true;
    return 0;
}

int Node::adhocTerm()
{
    ctlTerm();
    matchingTerm();
    Lock lock(m_);
    if (!adhocInit_) return SCE_NET_ADHOC_ERROR_NOT_INITIALIZED;
    adhocInit_ = false;
    return 0;
}

int Node::ctlInit(const SceNetAdhocctlAdhocId* id)
{
    Lock lock(m_);
    if (!adhocInit_) return SCE_NET_ADHOC_ERROR_NOT_INITIALIZED;
    if (ctlInit_) return SCE_NET_ADHOCCTL_ERROR_ALREADY_INITIALIZED;
    if (id == nullptr) return SCE_NET_ADHOCCTL_ERROR_INVALID_ARG;
    std::memcpy(product_.data(), id, 16);
    ctlInit_ = true;
    return 0;
}

int Node::ctlTerm()
{
    // Matching and game mode end with the control library.
    matchingTerm();
    Lock lock(m_);
    if (!ctlInit_) return SCE_NET_ADHOCCTL_ERROR_NOT_INITIALIZED;
    // If game mode was on, this sets the state to Idle and leaveGroup then does nothing; otherwise
    // leaveGroup sends the Leave.
    endGameMode(true);
    leaveGroup();
    handlers_.clear();
    ctlQueue_.clear();
    ctlInit_ = false;
    // With the handlers gone the loop starts no further call, so the wait is for at most the one
    // in progress. From the control thread itself that wait would never end, hence the test.
    if (std::this_thread::get_id() != ctlThread_.get_id()) {
        ctlCond_.wait(lock, [this] { return deliveringHandler_ < 0; });
    }
    return 0;
}

int Node::addHandler(SceNetAdhocctlHandler handler, void* arg)
{
    Lock lock(m_);
    if (handler == nullptr) return SCE_NET_ADHOCCTL_ERROR_INVALID_ARG;
    if (handlers_.size() >= 4) return SCE_NET_ADHOCCTL_ERROR_HANDLER_MAX;
    // Ids start at 0 and are not reused, so deliveringHandler_ can use -1 for none and an old id
    // cannot remove a newer handler.
    int id = nextHandlerId_++;
    handlers_[id] = {handler, arg};
    return id;
}

int Node::delHandler(int id)
{
    Lock lock(m_);
    if (handlers_.erase(id) == 0) return SCE_NET_ADHOCCTL_ERROR_INVALID_ARG;
    // When another thread removes a handler, this waits until it is not running, so its arg may
    // then be freed. The caller must not hold a lock that the handler needs.
    if (std::this_thread::get_id() != ctlThread_.get_id()) {
        ctlCond_.wait(lock, [&] { return deliveringHandler_ != id; });
    }
    return 0;
}

void Node::enterGroup(const Group& group, CtlState state)
{
    group_ = group;
    ctl_ = state;
    // Senders of an earlier group must not be offered as peers here; setting nextBeacon_ to now
    // makes the next tick announce the node.
    peers_.clear();
    nextBeacon_ = Clock::now();
}

void Node::leaveGroup()
{
    if (ctl_ == CtlState::Idle) return;
    send(Kind::Leave, kNoMac);
    ctl_ = CtlState::Idle;
    group_ = Group{};
    peers_.clear();
}

int Node::connect(const SceNetAdhocctlGroupName* group)
{
    Lock lock(m_);
    if (!ctlInit_) return SCE_NET_ADHOCCTL_ERROR_NOT_INITIALIZED;
    if (ctl_ != CtlState::Idle) return SCE_NET_ADHOCCTL_ERROR_ALREADY_CONNECTED;
    // The call succeeds and the failure arrives as an event through the handlers.
    if (!wlanOn_) {
        queueCtl(SCE_NET_ADHOCCTL_EVENT_ERROR, SCE_NET_ADHOCCTL_ERROR_WLAN_SWITCH_OFF);
        return 0;
    }
    Group g{};
    if (group != nullptr) std::memcpy(g.data(), group->data, 8);
    enterGroup(g, CtlState::Connected);
    // The connect event comes about one beacon later, with or without peers.
    queueCtl(SCE_NET_ADHOCCTL_EVENT_CONNECT, 0, kBeaconInterval);
    return 0;
}

int Node::disconnect()
{
    Lock lock(m_);
    if (!ctlInit_) return SCE_NET_ADHOCCTL_ERROR_NOT_INITIALIZED;
    if (ctl_ == CtlState::Idle) return 0;
    endGameMode(true);
    leaveGroup();
    queueCtl(SCE_NET_ADHOCCTL_EVENT_DISCONNECT, 0, kBeaconInterval / 2);
    return 0;
}

int Node::getPeerInfo(const SceNetEtherAddr* addr, int size, SceNetAdhocctlPeerInfo* info)
{
    Lock lock(m_);
    if (!ctlInit_) return SCE_NET_ADHOCCTL_ERROR_NOT_INITIALIZED;
    if (addr == nullptr || info == nullptr || size < static_cast<int>(sizeof *info)) {
        return SCE_NET_ADHOCCTL_ERROR_INVALID_ARG;
    }
    auto it = peers_.find(macOf(addr));
    if (it == peers_.end()) return SCE_NET_ADHOCCTL_ERROR_NO_ENTRY;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->nickname, it->second.nickname.data(),
                std::min(it->second.nickname.size(), kNicknameSize - 1));
    std::memcpy(info->macAddr, addr->data, 6);
    info->lastRecv = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(it->second.last.time_since_epoch()).count());
    return 0;
}

// ---- game mode ----

void Node::endGameMode(bool tellPeers)
{
    bool inGame = ctl_ == CtlState::Hosting || ctl_ == CtlState::Joining || ctl_ == CtlState::GameMode;
    if (!inGame) return;
    if (tellPeers) {
        // GameLeave carries group_ and goes to members_, so it is sent before both are cleared.
        for (const Mac& m : members_) send(Kind::GameLeave, m);
    }
    // master_ and replicas_ are kept; updateMaster and updateReplica return errors until game mode
    // is entered again.
    ctl_ = CtlState::Idle;
    group_ = Group{};
    members_.clear();
    joined_.clear();
    gone_.clear();
    host_ = Mac{};
}

int Node::createEnterGameMode(const SceNetAdhocctlGroupName* group, int num, const SceNetEtherAddr* members,
                              SceUInt timeout)
{
    Lock lock(m_);
    if (!ctlInit_) return SCE_NET_ADHOCCTL_ERROR_NOT_INITIALIZED;
    if (ctl_ != CtlState::Idle) return SCE_NET_ADHOCCTL_ERROR_ALREADY_CONNECTED;
    if (group == nullptr || members == nullptr || num < 2 || num > SCE_NET_ADHOC_GAMEMODE_MAX_MEMBERS) {
        return SCE_NET_ADHOCCTL_ERROR_INVALID_ARG;
    }
    std::vector<Mac> others;
    for (int i = 0; i < num; ++i) {
        Mac m = macOf(&members[i]);
        if (m == kNoMac) return SCE_NET_ADHOCCTL_ERROR_INVALID_ARG;
        // The list may name this console and repeat others; both are left out, so {own, B, B}
        // gives one member to wait for.
        if (m != mac_ && std::find(others.begin(), others.end(), m) == others.end()) others.push_back(m);
    }
    if (others.empty()) return SCE_NET_ADHOCCTL_ERROR_INVALID_ARG;
    if (!wlanOn_) {
        queueCtl(SCE_NET_ADHOCCTL_EVENT_ERROR, SCE_NET_ADHOCCTL_ERROR_WLAN_SWITCH_OFF);
        return 0;
    }
    Group g{};
    std::memcpy(g.data(), group->data, 8);
    enterGroup(g, CtlState::Hosting);
    members_ = others;
    host_ = mac_;
    joined_.clear();
    gone_.clear();
    gameDeadline_ = Clock::now() + scaled(timeout);
    return 0;
}

int Node::joinEnterGameMode(const SceNetAdhocctlGroupName* group, const SceNetEtherAddr* host, SceUInt timeout)
{
    Lock lock(m_);
    if (!ctlInit_) return SCE_NET_ADHOCCTL_ERROR_NOT_INITIALIZED;
    if (ctl_ != CtlState::Idle) return SCE_NET_ADHOCCTL_ERROR_ALREADY_CONNECTED;
    if (group == nullptr || host == nullptr || macOf(host) == kNoMac || macOf(host) == mac_) {
        return SCE_NET_ADHOCCTL_ERROR_INVALID_ARG;
    }
    if (!wlanOn_) {
        queueCtl(SCE_NET_ADHOCCTL_EVENT_ERROR, SCE_NET_ADHOCCTL_ERROR_WLAN_SWITCH_OFF);
        return 0;
    }
    Group g{};
    std::memcpy(g.data(), group->data, 8);
    enterGroup(g, CtlState::Joining);
    host_ = macOf(host);
    // A joiner knows just its host, so it takes replicas from and sends its master block to that
    // node alone.
    members_ = {host_};
    gone_.clear();
    gameDeadline_ = Clock::now() + scaled(timeout);
    nextJoin_ = Clock::now();
    return 0;
}

int Node::exitGameMode()
{
    Lock lock(m_);
    if (!ctlInit_) return SCE_NET_ADHOCCTL_ERROR_NOT_INITIALIZED;
    if (ctl_ != CtlState::Hosting && ctl_ != CtlState::Joining && ctl_ != CtlState::GameMode) {
        return SCE_NET_ADHOCCTL_ERROR_NOT_ENTER_GAMEMODE;
    }
    endGameMode(true);
    queueCtl(SCE_NET_ADHOCCTL_EVENT_DISCONNECT, 0, kBeaconInterval / 2);
    return 0;
}

int Node::createMaster(void* data, SceSize size)
{
    Lock lock(m_);
    if (data == nullptr || size == 0 || size > kMaxBlock) return SCE_NET_ADHOC_ERROR_INVALID_ARG;
    // The pointer is kept, not a copy: the memory stays the caller's and must be valid until
    // deleteMaster, as each updateMaster reads it.
    master_ = static_cast<std::uint8_t*>(data);
    masterSize_ = size;
    return 0;
}

int Node::updateMaster()
{
    Lock lock(m_);
    if (master_ == nullptr || ctl_ != CtlState::GameMode) return SCE_NET_ADHOC_ERROR_NOT_CREATED;
    std::vector<std::uint8_t> block(master_, master_ + masterSize_);
    int sent = 0;
    ++sequence_;
    for (const Mac& m : members_) {
        if (gone_.count(m) != 0) continue;
        send(Kind::Data, m, block, sequence_);
        ++sent;
    }
    return sent > 0 ? 0 : SCE_NET_ADHOC_ERROR_NOT_CREATED;
}

int Node::deleteMaster()
{
    Lock lock(m_);
    if (master_ == nullptr) return SCE_NET_ADHOC_ERROR_NOT_CREATED;
    master_ = nullptr;
    masterSize_ = 0;
    return 0;
}

int Node::createReplica(const SceNetEtherAddr* mac, void* data, SceSize size)
{
    Lock lock(m_);
    if (mac == nullptr || data == nullptr || size == 0 || size > kMaxBlock) return SCE_NET_ADHOC_ERROR_INVALID_ARG;
    Mac m = macOf(mac);
    // members_ is empty outside game mode, so a replica can be created only after entering it; the
    // hosting and joining states count too.
    if (m == kNoMac || std::find(members_.begin(), members_.end(), m) == members_.end()) {
        return SCE_NET_ADHOC_ERROR_INVALID_ARG;
    }
    int id = nextReplicaId_++;
    replicas_[id] = Replica{m, static_cast<std::uint8_t*>(data), size, {}, false, 0};
    return id;
}

int Node::updateReplica(int id, SceNetAdhocGameModeOptData* opt)
{
    Lock lock(m_);
    auto it = replicas_.find(id);
    if (it == replicas_.end()) return SCE_NET_ADHOC_ERROR_INVALID_ARG;
    Replica& r = it->second;
    if (ctl_ != CtlState::GameMode || gone_.count(r.mac) != 0) return SCE_NET_ADHOC_ERROR_GAMEMODE_LOST;
    bool fresh = r.fresh;
    // The caller's memory is written here, on the calling thread, and never by the input thread;
    // with no new block it is left as it was and newData is 0.
    if (fresh) {
        std::memcpy(r.data, r.latest.data(), r.size);
        r.fresh = false;
    }
    if (opt != nullptr) {
        opt->size = 16;
        opt->newData = fresh ? 1 : 0;
        opt->time = r.timeUs;
    }
    return 0;
}

int Node::deleteReplica(int id)
{
    Lock lock(m_);
    return replicas_.erase(id) != 0 ? 0 : SCE_NET_ADHOC_ERROR_INVALID_ARG;
}

// ---- matching ----

bool Node::matchingUsable(int id) const
{
    return matchingInit_ && matchingId_ != 0 && id == matchingId_;
}

int Node::matchingInit()
{
    Lock lock(m_);
    if (!adhocInit_) return SCE_NET_ADHOC_MATCHING_ERROR_NOT_INITIALIZED;
    if (matchingInit_) return SCE_NET_ADHOC_MATCHING_ERROR_ALREADY_INITIALIZED;
    matchingInit_ = true;
    return 0;
}

void Node::endMatching(Lock& lock)
{
    if (matchingRunning_) {
        for (auto& [mac, r] : relations_) {
            send(r.state == RelState::Established ? Kind::Bye : Kind::MatchLeave, mac);
        }
        relations_.clear();
        matchQueue_.clear();
        matchingRunning_ = false;
        matchCond_.notify_all();
    }
    if (!matchThread_.joinable()) return;
    if (std::this_thread::get_id() == matchThread_.get_id()) {
        matchThread_.detach();  // stopped from its own handler: it ends after this call
        return;
    }
    // Moved out under the lock so that another caller finds nothing to join twice. m_ must be
    // released for the join, since matchLoop needs it to see matchingRunning_ and return.
    std::thread t = std::move(matchThread_);
    lock.unlock();
    t.join();
    lock.lock();
}

int Node::matchingTerm()
{
    Lock lock(m_);
    if (!matchingInit_) return SCE_NET_ADHOC_MATCHING_ERROR_NOT_INITIALIZED;
    endMatching(lock);
    matchingId_ = 0;
    matchingInit_ = false;
    return 0;
}

int Node::matchingCreate(int mode, int maxPeers, int bufSize, SceUInt helloUs, SceUInt keepAliveUs, int initCount,
                         SceUInt rexmtUs, SceNetAdhocMatchingHandler handler)
{
    Lock lock(m_);
    if (!matchingInit_) return SCE_NET_ADHOC_MATCHING_ERROR_NOT_INITIALIZED;
    if (mode != SCE_NET_ADHOC_MATCHING_MODE_P2P || maxPeers < 2 || bufSize <= 0 || handler == nullptr ||
        initCount < 1 || helloUs == 0 || keepAliveUs == 0 || rexmtUs == 0) {
        return SCE_NET_ADHOC_MATCHING_ERROR_INVALID_ARG;
    }
    if (matchingId_ != 0) return SCE_NET_ADHOC_MATCHING_ERROR_ID_NOT_AVAIL;
    // Ids go up and are not reused, so matchingUsable refuses the id of a deleted context.
    matchingId_ = nextMatchingId_++;
    matchHandler_ = handler;
    // A larger buffer size is accepted but cut to 2048, the limit that matchingStart and
    // setHelloOpt then apply to options.
    bufSize_ = std::min<int>(bufSize, static_cast<int>(kMaxOption));
    hello_ = scaled(helloUs);
    keepAlive_ = scaled(keepAliveUs);
    rexmt_ = scaled(rexmtUs);
    initCount_ = initCount;
    return matchingId_;
}

int Node::matchingStart(int id, int optLen, const void* opt)
{
    Lock lock(m_);
    if (!matchingUsable(id)) return SCE_NET_ADHOC_MATCHING_ERROR_INVALID_ID;
    if (matchingRunning_) return SCE_NET_ADHOC_MATCHING_ERROR_IS_RUNNING;
    if (optLen < 0 || optLen > bufSize_ || (optLen > 0 && opt == nullptr)) {
        return SCE_NET_ADHOC_MATCHING_ERROR_OPTLEN_TOO_LONG;
    }
    auto p = static_cast<const std::uint8_t*>(opt);
    helloOpt_.assign(p, p + optLen);
    relations_.clear();
    matchQueue_.clear();
    matchingRunning_ = true;
    nextHello_ = Clock::now();
    // endMatching has joined or detached any earlier thread, as assigning over a joinable one
    // would end the process. The new thread waits for m_ until this call returns.
    matchThread_ = std::thread([this] { matchLoop(); });
    return 0;
}

int Node::matchingStop(int id)
{
    Lock lock(m_);
    if (!matchingUsable(id)) return SCE_NET_ADHOC_MATCHING_ERROR_INVALID_ID;
    if (!matchingRunning_) return SCE_NET_ADHOC_MATCHING_ERROR_NOT_RUNNING;
    endMatching(lock);
    return 0;
}

int Node::matchingDelete(int id)
{
    Lock lock(m_);
    if (!matchingUsable(id)) return SCE_NET_ADHOC_MATCHING_ERROR_INVALID_ID;
    endMatching(lock);
    matchingId_ = 0;
    return 0;
}

int Node::setHelloOpt(int id, int optLen, const void* opt)
{
    Lock lock(m_);
    if (!matchingUsable(id)) return SCE_NET_ADHOC_MATCHING_ERROR_INVALID_ID;
    if (!matchingRunning_) return SCE_NET_ADHOC_MATCHING_ERROR_NOT_RUNNING;
    if (optLen < 0 || optLen > bufSize_ || (optLen > 0 && opt == nullptr)) {
        return SCE_NET_ADHOC_MATCHING_ERROR_OPTLEN_TOO_LONG;
    }
    auto p = static_cast<const std::uint8_t*>(opt);
    helloOpt_.assign(p, p + optLen);
    // The new option goes out at once, and the regular hello moves a full interval on, so the two
    // do not follow closely.
    sendHello();
    nextHello_ = Clock::now() + hello_;
    return 0;
}

int Node::selectTarget(int id, const SceNetEtherAddr* target)
{
    Lock lock(m_);
    if (!matchingUsable(id)) return SCE_NET_ADHOC_MATCHING_ERROR_INVALID_ID;
    if (!matchingRunning_) return SCE_NET_ADHOC_MATCHING_ERROR_NOT_RUNNING;
    if (target == nullptr) return SCE_NET_ADHOC_MATCHING_ERROR_INVALID_ARG;
    Mac m = macOf(target);
    if (peers_.count(m) == 0) return SCE_NET_ADHOC_MATCHING_ERROR_UNKNOWN_TARGET;
    auto it = relations_.find(m);
    if (it != relations_.end()) {
        // A pending request from the target is accepted; one we sent, or an established relation,
        // is not ready to be selected again.
        if (it->second.state != RelState::InRequest) return SCE_NET_ADHOC_MATCHING_ERROR_TARGET_NOT_READY;
        it->second.state = RelState::Established;
        send(Kind::Accept, m);
        queueMatch(SCE_NET_ADHOC_MATCHING_EVENT_ESTABLISHED, m);
        return 0;
    }
    for (auto& [other, r] : relations_) {
        // Requests waiting from others do not block a new one, but an outgoing request or an
        // established relation does.
        if (r.state != RelState::InRequest) return SCE_NET_ADHOC_MATCHING_ERROR_EXCEED_MAXNUM;
    }
    relations_[m] = Relation{RelState::OutRequest, initCount_ - 1, Clock::now() + rexmt_};
    send(Kind::Request, m);
    return 0;
}

int Node::cancelTarget(int id, const SceNetEtherAddr* target)
{
    Lock lock(m_);
    if (!matchingUsable(id)) return SCE_NET_ADHOC_MATCHING_ERROR_INVALID_ID;
    if (!matchingRunning_) return SCE_NET_ADHOC_MATCHING_ERROR_NOT_RUNNING;
    if (target == nullptr) return SCE_NET_ADHOC_MATCHING_ERROR_INVALID_ARG;
    auto it = relations_.find(macOf(target));
    if (it == relations_.end()) return SCE_NET_ADHOC_MATCHING_ERROR_UNKNOWN_TARGET;
    // The message must match the peer's own state: our incoming request is its outgoing one, which
    // Deny ends; Cancel ends its incoming one, and Bye an established relation. No event is queued
    // here for the caller.
    switch (it->second.state) {
    case RelState::InRequest: send(Kind::Deny, it->first); break;
    case RelState::OutRequest: send(Kind::Cancel, it->first); break;
    case RelState::Established: send(Kind::Bye, it->first); break;
    }
    relations_.erase(it);
    return 0;
}

// ---- switch and test hooks ----

int Node::wlanSwitch() const
{
    Lock lock(m_);
    return wlanOn_ ? 1 : 0;
}

void Node::setWlanSwitch(bool on)
{
    Lock lock(m_);
    // Looked at when a group or game mode is entered; a connection already made stays up.
    wlanOn_ = on;
}

void Node::injectControl(int event, int error)
{
    Lock lock(m_);
    queueCtl(event, error);
}

void Node::injectMatching(int event, const Mac& peer)
{
    Lock lock(m_);
    // Nothing drains the queue while matching is stopped, and matchingStart clears it.
    if (matchingRunning_) queueMatch(event, peer);
}

void Node::sendRaw(int port, const std::vector<std::uint8_t>& bytes)
{
    if (fd_ < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

Product Node::product() const
{
    Lock lock(m_);
    return product_;
}

std::uint64_t Node::dropped() const
{
    Lock lock(m_);
    return dropped_;
}

std::size_t Node::peerCount() const
{
    Lock lock(m_);
    return peers_.size();
}

// ---- the process's node ----

namespace {
std::mutex defaultMutex;
Node* defaultNode = nullptr;
}  // namespace

Node& current()
{
    if (tlsNode != nullptr) return *tlsNode;
    // The mutex lets two first callers share one node, since a second one would take another port
    // slot.
    std::lock_guard g(defaultMutex);
    if (defaultNode == nullptr) defaultNode = new Node(configFromSettings());
    return *defaultNode;
}

void bind(Node* node)
{
    tlsNode = node;
}

Node* bound()
{
    return tlsNode;
}

void resetDefault()
{
    Node* old;
    {
        // Detached under the mutex and deleted outside it: the destructor joins threads, and
        // meanwhile current can make a fresh node. References obtained from current before this
        // are dead afterwards.
        std::lock_guard g(defaultMutex);
        old = defaultNode;
        defaultNode = nullptr;
    }
    delete old;
}

}  // namespace psp::host::adhoc
