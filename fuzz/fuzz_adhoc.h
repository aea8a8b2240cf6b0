// Nodes of the ad-hoc host layer for the datagram targets. Their port base
// is the process's own, so that no other program's node (another target's,
// a game's) is heard while an input runs; a lobby node forgets at the end
// of an input what the input left, so that it never changes the next.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "psp/net/adhoc_internal.h"

namespace fuzzadhoc {

using psp::host::adhoc::Node;

inline void ignoreMatching(int, int, SceNetEtherAddr*, int, void*) {}

// A node of the test product with its control library started. Its ports
// lie below those of the seeds' senders (MACs derived from ports 41960 and
// up) and below the machine's ephemeral ports.
inline Node* started() {
    psp::host::adhoc::NodeConfig config;
    config.portBase = 20000 + static_cast<int>(getpid() % 790) * 16;
    auto* n = new Node(config);
    SceNetAdhocctlAdhocId id = {0, {'T', 'Q', 'M', 'R', '5', '8', '2', '1', '3'}, {0, 0, 0}};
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

    Lobby() {
        std::memcpy(room.data, "room", 4);
        node->matchingInit();
        matching = node->matchingCreate(3, 2, 2048, 5000000, 10000000, 3, 500000, ignoreMatching);
        node->connect(&room);
        node->matchingStart(matching, 0, nullptr);
    }

    // Hands one datagram to the node, from a sender at `port`.
    void receive(const std::uint8_t* data, std::size_t size, int port) {
        psp::host::adhoc::Datagram d;
        if (psp::host::adhoc::decode(data, size, d)) senders.insert(d.from);
        node->receive(data, size, 0x7F000001u, port);
    }

    void reset() {
        for (const auto& mac : senders) {
            SceNetEtherAddr addr;
            std::memcpy(addr.data, mac.data(), 6);
            node->cancelTarget(matching, &addr);
        }
        senders.clear();
        node->disconnect();
        if (node->peerCount() != 0) abort();
        node->connect(&room);
    }
};

}  // namespace fuzzadhoc
