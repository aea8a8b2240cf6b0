// Nodes of the ad-hoc host layer for the datagram targets. Their port base
// is the process's own, so that no other program's node (another target's,
// a game's) is heard while an input runs; a lobby node is in its group
// only while an input runs, so that what one input leaves never changes
// the next.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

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

// A node that joins the group "room" and starts matching for each input,
// as a node in a lobby does, and stops matching and leaves the group at
// its end: its peer table (which empties otherwise only as its senders
// expire, by the clock) and its matching relations start empty, and what
// the input allocated is freed by its end.
struct Lobby {
    Node* node = started();
    SceNetAdhocctlGroupName room{};
    int matching = 0;

    Lobby() {
        std::memcpy(room.data, "room", 4);
        node->matchingInit();
        matching = node->matchingCreate(3, 2, 2048, 5000000, 10000000, 3, 500000, ignoreMatching);
    }

    void enter() {
        node->connect(&room);
        node->matchingStart(matching, 0, nullptr);
    }

    void leave() {
        node->matchingStop(matching);
        node->disconnect();
        if (node->peerCount() != 0) abort();
    }
};

}  // namespace fuzzadhoc
