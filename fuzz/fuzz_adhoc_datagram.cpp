// Datagrams from peers: decoded and handled by a node that is in the group
// "room" with matching running, as a node in a lobby is. Before each input
// the node leaves the group and stops matching, then joins and starts
// again: its peer table (which empties otherwise only as its senders
// expire, by the clock) and its matching relations start empty, so that
// what one input leaves never changes the next.
#include <cstdint>
#include <cstring>

#include "fuzz_base.h"
#include "psp/net/adhoc_internal.h"

namespace {

void ignoreMatching(int, int, SceNetEtherAddr*, int, void*) {}

struct Lobby {
    psp::host::adhoc::Node node{psp::host::adhoc::NodeConfig{}};
    SceNetAdhocctlGroupName room{};
    int matching = 0;

    Lobby() {
        SceNetAdhocctlAdhocId id = {0, {'T', 'Q', 'M', 'R', '5', '8', '2', '1', '3'}, {0, 0, 0}};
        std::memcpy(room.data, "room", 4);
        node.netInit();
        node.adhocInit();
        node.ctlInit(&id);
        node.connect(&room);
        node.matchingInit();
        matching = node.matchingCreate(3, 2, 2048, 5000000, 10000000, 3, 500000, ignoreMatching);
        node.matchingStart(matching, 0, nullptr);
    }

    void reset() {
        node.matchingStop(matching);
        node.disconnect();
        node.connect(&room);
        node.matchingStart(matching, 0, nullptr);
        if (node.peerCount() != 0) abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Lobby* lobby = new Lobby;
    lobby->reset();
    psp::host::adhoc::Datagram d;
    if (psp::host::adhoc::decode(data, size, d)) fuzzenv::reached();
    // The sender's port follows from a derived MAC when there is one.
    int port = 41961;
    if (size >= 30) port = data[28] << 8 | data[29];
    lobby->node.receive(data, size, 0x7F000001u, port);
    return 0;
}
