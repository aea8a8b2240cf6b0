// Sequences of datagrams from peers to three nodes: a node in the lobby
// (group "room", matching running), a game-mode host of the group "game"
// waiting for the members 02:00:7f:00:a4:06 and 02:00:7f:00:a4:07, and a
// member joining the host 02:00:7f:00:a4:06 there. The input is records
// {u8 node (modulo 3), u16 length (big-endian), the datagram}; the sender's
// port follows from its derived MAC. For each input the host and the
// member enter game mode anew, with a replica of each peer, and leave it
// at its end, and the lobby node forgets what the input left
// (fuzz_adhoc.h): what one input leaves never changes the next. After each
// record every replica in game mode is read: it holds the block of the
// record when that is a block the replica's node takes from the replica's
// peer in the group "game", of the replica's size, and has no new data
// otherwise; the lobby node checks each record it gets (fuzz_adhoc.h). An
// input reaches the end of game mode's reading when a replica of a peer
// reads, and the ends of what it hands on when a replica gets a block and
// when the lobby node lists a sender.
#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

#include "fuzz_adhoc.h"
#include "fuzz_base.h"

namespace {

using fuzzadhoc::Node;

const SceNetEtherAddr kPeerA = {{0x02, 0x00, 0x7f, 0x00, 0xa4, 0x06}};
const SceNetEtherAddr kPeerB = {{0x02, 0x00, 0x7f, 0x00, 0xa4, 0x07}};

struct Nodes {
    fuzzadhoc::Lobby lobby;
    Node* host = fuzzadhoc::started();
    Node* member = fuzzadhoc::started();
    std::uint8_t master[64] = {};
    std::uint8_t replicas[3][64] = {};
    std::vector<int> hostReplicas, memberReplicas;
    // Each replica's peer, size and buffer, in the order of the ids.
    struct Replica {
        SceNetEtherAddr peer;
        SceSize size;
        std::uint8_t* data;
    };
    const Replica hostOf[2] = {{kPeerA, 16, replicas[0]}, {kPeerB, 64, replicas[1]}};
    const Replica memberOf[1] = {{kPeerA, 16, replicas[2]}};

    // Game mode entered anew: the host waits for both peers, the member
    // joins peer A; each keeps a replica of the peers it hears.
    void enterGameMode() {
        SceNetAdhocctlGroupName game{};
        std::memcpy(game.data, "game", 4);
        SceNetEtherAddr members[3] = {{}, kPeerA, kPeerB};
        psp::host::adhoc::Mac self = host->mac();
        std::memcpy(members[0].data, self.data(), 6);
        host->createEnterGameMode(&game, 3, members, 60000000);
        member->joinEnterGameMode(&game, &kPeerA, 60000000);
        host->createMaster(master, sizeof master);
        member->createMaster(master, sizeof master);
        hostReplicas.clear();
        for (const Replica& r : hostOf) hostReplicas.push_back(host->createReplica(&r.peer, r.data, r.size));
        memberReplicas = {member->createReplica(&memberOf[0].peer, memberOf[0].data, memberOf[0].size)};
    }

    // Left again within the input, so that what it allocated is freed by it.
    void exitGameMode() {
        for (int id : hostReplicas) host->deleteReplica(id);
        for (int id : memberReplicas) member->deleteReplica(id);
        for (Node* n : {host, member}) n->exitGameMode();
    }
};

Nodes& nodes() {
    static Nodes* n = new Nodes;
    return *n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Nodes& n = nodes();
    n.enterGameMode();
    Node* targets[3] = {n.lobby.node, n.host, n.member};
    bool inLobby = false;     // a record went to the lobby node
    bool inGameMode = false;  // a replica was read: its node reached game mode
    for (std::size_t at = 0; at + 3 <= size;) {
        Node* to = targets[data[at] % 3];
        std::size_t length = std::size_t(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        if (length > size - at) length = size - at;
        const std::uint8_t* datagram = data + at;
        at += length;
        int port = 41961;
        if (length >= 30) port = datagram[28] << 8 | datagram[29];
        if (to == n.lobby.node) {
            n.lobby.receive(datagram, length, port);
            inLobby = true;
        } else {
            to->receive(datagram, length, 0x7F000001u, port);
        }
        const fuzzadhoc::Wire w(datagram, length);
        for (auto [node, ids, of] : {std::tuple{n.host, &n.hostReplicas, n.hostOf}, std::tuple{n.member, &n.memberReplicas, n.memberOf}}) {
            for (size_t k = 0; k < ids->size(); ++k) {
                SceNetAdhocGameModeOptData opt{};
                opt.size = sizeof opt;
                if (node->updateReplica((*ids)[k], &opt) != 0) continue;  // not in game mode
                inGameMode = true;
                const Nodes::Replica& r = of[k];
                const bool block = to == node && w.kind == 15 && w.takenBy(node, "game", port) &&
                                   std::memcmp(w.from.data(), r.peer.data, 6) == 0 && w.length == r.size;
                if (opt.newData != (block ? 1 : 0))
                    fuzzenv::fail("a datagram of kind %d to the %s: its replica of ..:%02x has %s", w.kind,
                                  node == n.host ? "host" : "member", r.peer.data[5],
                                  block ? "no new data, not its block" : "new data it did not carry");
                if (block && std::memcmp(r.data, w.payload, r.size) != 0)
                    fuzzenv::fail("a block to the %s: its replica of ..:%02x holds other bytes than the block",
                                  node == n.host ? "host" : "member", r.peer.data[5]);
                if (block) fuzzenv::reached("a block handed to a replica");
            }
        }
    }
    n.exitGameMode();
    if (inLobby && n.lobby.node->peerCount() > 0) fuzzenv::reached("a sender listed as a peer in the lobby");
    if (inLobby) n.lobby.reset();
    if (inGameMode) fuzzenv::reached("a replica read");
    return 0;
}
