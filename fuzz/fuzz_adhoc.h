// Nodes of the ad-hoc host layer for the datagram targets. Their port base
// is the process's own, so that no other program's node (another target's,
// a game's) is heard while an input runs; a lobby node forgets at the end
// of an input what the input left, so that it never changes the next, and
// checks what it made of each datagram against the datagram's bytes.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fuzz_base.h"
#include "psp/net/adhoc_internal.h"

namespace fuzzadhoc {

using psp::host::adhoc::Mac;
using psp::host::adhoc::Node;

// The events the matching handler was handed, on the matching thread.
struct Handed {
    struct Event {
        int event;
        Mac peer;
        std::vector<std::uint8_t> opt;
        bool operator==(const Event&) const = default;
    };
    std::mutex m;
    std::condition_variable arrived;
    std::vector<Event> events;

    static Handed& get() {
        static Handed* h = new Handed;
        return *h;
    }

    static void record(int, int event, SceNetEtherAddr* peer, int optLen, void* opt) {
        Handed& h = get();
        Event e{event, {}, {}};
        if (peer) std::memcpy(e.peer.data(), peer->data, 6);
        if (opt && optLen > 0) e.opt.assign(static_cast<std::uint8_t*>(opt), static_cast<std::uint8_t*>(opt) + optLen);
        std::lock_guard<std::mutex> lock(h.m);
        h.events.push_back(std::move(e));
        h.arrived.notify_all();
    }

    // Whether the event comes within 10 seconds (the matching thread hands
    // it over at once; the wait only catches one that never comes, well
    // before the input's time runs out).
    bool waitFor(const Event& e) {
        std::unique_lock<std::mutex> lock(m);
        return arrived.wait_for(lock, std::chrono::seconds(10), [&] {
            auto it = std::find(events.begin(), events.end(), e);
            if (it == events.end()) return false;
            events.erase(it);
            return true;
        });
    }

    void clear() {
        std::lock_guard<std::mutex> lock(m);
        events.clear();
    }
};

// The id the nodes' control library starts with: its 16 bytes are the
// product every datagram names.
constexpr SceNetAdhocctlAdhocId kAdhocId = {0, {'T', 'Q', 'M', 'R', '5', '8', '2', '1', '3'}, {0, 0, 0}};
inline const std::uint8_t* const kProduct = reinterpret_cast<const std::uint8_t*>(&kAdhocId);
static_assert(sizeof kAdhocId == 16);

// A MAC derived from a port: 02:00:7f:00, then the port's high and low byte.
inline Mac derivedFrom(int port) {
    return Mac{0x02, 0x00, 0x7f, 0x00, std::uint8_t(port >> 8), std::uint8_t(port)};
}
inline bool derived(const Mac& mac) { return mac[0] == 0x02 && mac[1] == 0x00 && mac[2] == 0x7f && mac[3] == 0x00; }

// The port base of the process's nodes: below those of the seeds'
// senders (MACs derived from ports 41960 and up) and below the machine's
// ephemeral ports.
inline int portBase() { return 20000 + static_cast<int>(getpid() % 790) * 16; }

// A node's own MAC, set by no setting: the one derived from the port it
// holds (the base's when it holds none).
inline Mac selfOf(Node* node) { return derivedFrom(node->port() > 0 ? node->port() : portBase()); }

// A datagram as its bytes say, read here apart from the node: a header of
// 48 bytes ("VADH", version 1, kind 1 to 15, the payload's length as u16
// little-endian, product id[16], sender MAC, target MAC, group[8], 4 zero
// bytes), then a payload of the kind's size: a beacon's nickname of 128
// bytes, a hello's u32 length (little-endian) and that many option bytes,
// a block's u32 sequence, u32 length (1 to 2048) and the block, else none.
struct Wire {
    bool valid = false;
    int kind = 0;
    std::uint8_t product[16], to[6], group[8];
    Mac from{};
    const std::uint8_t* payload = nullptr;  // a beacon's nickname, a hello's option, a block
    std::size_t length = 0;

    // Whether a node in `group` takes it: of the test product, in the
    // group, to the node or to all, from a sender other than itself and,
    // with a derived MAC, from the port it names.
    bool takenBy(Node* node, const char* groupName, int port) const {
        char named[8] = {};
        std::strncpy(named, groupName, sizeof named);
        const Mac self = selfOf(node);
        return valid && std::memcmp(product, kProduct, 16) == 0 && from != self && from != Mac{} &&
               (std::all_of(to, to + 6, [](std::uint8_t b) { return b == 0; }) || std::memcmp(to, self.data(), 6) == 0) &&
               std::memcmp(group, named, 8) == 0 && (!derived(from) || from == derivedFrom(port));
    }

    Wire(const std::uint8_t* d, std::size_t size) {
        auto u32 = [](const std::uint8_t* b) { return std::size_t(b[0] | b[1] << 8 | b[2] << 16) | std::size_t(b[3]) << 24; };
        if (size < 48 || std::memcmp(d, "VADH", 4) != 0 || d[4] != 1 || d[5] < 1 || d[5] > 15 ||
            size - 48 != std::size_t(d[6] | d[7] << 8) || (d[44] | d[45] | d[46] | d[47]) != 0)
            return;
        kind = d[5];
        std::memcpy(product, d + 8, 16);
        std::memcpy(from.data(), d + 24, 6);
        std::memcpy(to, d + 30, 6);
        std::memcpy(group, d + 36, 8);
        payload = d + 48;
        length = size - 48;
        if (kind == 1) {
            valid = length == 128;
        } else if (kind == 3) {
            valid = length >= 4 && u32(payload) <= 2048 && length == 4 + u32(payload);
            payload += 4;
            length -= 4;
        } else if (kind == 15) {
            valid = length >= 8 && u32(payload + 4) >= 1 && u32(payload + 4) <= 2048 && length == 8 + u32(payload + 4);
            payload += 8;
            length -= 8;
        } else {
            valid = length == 0;
        }
    }
};

// A node of the test product with its control library started, on the
// process's ports.
inline Node* started() {
    psp::host::adhoc::NodeConfig config;
    config.portBase = portBase();
    auto* n = new Node(config);
    SceNetAdhocctlAdhocId id = kAdhocId;
    n->netInit();
    n->adhocInit();
    n->ctlInit(&id);
    return n;
}

// A node in the group "room" with matching running, as a node in a lobby
// is. It stays there from input to input, with no thread started or ended
// for an input; at an input's end it cancels its relation with every sender
// the input named and leaves the group and enters it again, which empties
// its peer table (which empties otherwise only as its senders expire, by
// the clock): what one input leaves never changes the next.
struct Lobby {
    Node* node = started();
    SceNetAdhocctlGroupName room{};
    int matching = 0;
    std::set<psp::host::adhoc::Mac> senders;  // named by the input's datagrams
    std::set<psp::host::adhoc::Mac> heard;    // of those the node took

    Lobby() {
        std::memcpy(room.data, "room", 4);
        node->matchingInit();
        matching = node->matchingCreate(3, 2, 2048, 5000000, 10000000, 3, 500000, Handed::record);
        node->connect(&room);
        node->matchingStart(matching, 0, nullptr);
    }

    // Whether the node lists the sender, and the nickname it lists.
    bool listed(const Mac& mac, std::string* nickname = nullptr) {
        SceNetEtherAddr addr;
        std::memcpy(addr.data, mac.data(), 6);
        SceNetAdhocctlPeerInfo info{};
        if (node->getPeerInfo(&addr, sizeof info, &info) != 0) return false;
        if (nickname) nickname->assign(info.nickname, strnlen(info.nickname, sizeof info.nickname));
        return true;
    }

    // Hands one datagram to the node, from a sender at `port`, and checks
    // what it made of it. The node takes a datagram of its product and
    // group "room", to it or to all, from a sender other than itself (with
    // a derived MAC, from the port it names) while its table has room; it
    // then lists the sender (unless it left), with a beacon's nickname, and
    // hands a hello's option to matching. What it does not take changes
    // nothing: whether it lists the sender its bytes would name (bytes 24
    // to 29), its header read or refused.
    void receive(const std::uint8_t* data, std::size_t size, int port) {
        const Wire w(data, size);
        const bool taken =
            w.takenBy(node, "room", port) && (heard.count(w.from) || heard.size() < psp::host::adhoc::kMaxPeers);
        // The sender the bytes name where a header would, whether or not
        // the header reads; none in a datagram too short to hold one.
        const bool named = size >= 30;
        Mac from{};
        if (named) std::memcpy(from.data(), data + 24, 6);
        const bool before = named && listed(from);
        if (named) senders.insert(from);
        if (taken) heard.insert(w.from);
        node->receive(data, size, 0x7F000001u, port);
        if (!named) return;
        std::string nickname;
        const bool now = listed(from, &nickname);
        const unsigned last = from[5];
        if (!taken && now != before)
            fuzzenv::fail("a datagram the node must drop (%s, %zu bytes) changed whether it lists its sender ..:%02x",
                          w.kind ? ("kind " + std::to_string(w.kind)).c_str() : "its header refused", size, last);
        if (!taken && w.kind == 0) fuzzenv::reached("a datagram of a header refused dropped");
        if (!taken) return;
        if (now != (w.kind != 2))
            fuzzenv::fail("a datagram of kind %d from ..:%02x: the sender is %slisted", w.kind, last, now ? "" : "not ");
        if (w.kind == 1) {
            const char* named = reinterpret_cast<const char*>(w.payload);
            if (nickname != std::string(named, strnlen(named, 127)))
                fuzzenv::fail("a beacon from ..:%02x names '%.127s', the node lists '%s'", last, named, nickname.c_str());
            fuzzenv::reached("a beacon's nickname listed");
        }
        if (w.kind == 3) {
            const std::vector<std::uint8_t> option(w.payload, w.payload + w.length);
            if (!Handed::get().waitFor({SCE_NET_ADHOC_MATCHING_EVENT_HELLO, w.from, option}))
                fuzzenv::fail("a hello from ..:%02x with %zu option bytes was not handed to matching as it came", last,
                              w.length);
            fuzzenv::reached("a hello handed to matching");
        }
    }

    void reset() {
        for (const auto& mac : senders) {
            SceNetEtherAddr addr;
            std::memcpy(addr.data, mac.data(), 6);
            node->cancelTarget(matching, &addr);
        }
        senders.clear();
        heard.clear();
        node->disconnect();
        if (node->peerCount() != 0) fuzzenv::fail("the lobby node left its group and lists peers still");
        node->connect(&room);
        Handed::get().clear();
    }
};

}  // namespace fuzzadhoc
