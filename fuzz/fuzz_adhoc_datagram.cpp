// Datagrams from peers: decoded and handled by a node that is in the group
// "room" with matching running, as a node in a lobby is.
#include <cstdint>
#include <cstring>

#include "psp/net/adhoc_internal.h"

namespace {

void ignoreMatching(int, int, SceNetEtherAddr*, int, void*) {}

psp::host::adhoc::Node& lobbyNode()
{
    static psp::host::adhoc::Node* node = [] {
        psp::host::adhoc::NodeConfig c;
        auto* n = new psp::host::adhoc::Node(c);
        SceNetAdhocctlAdhocId id = {0, {'T', 'Q', 'M', 'R', '5', '8', '2', '1', '3'}, {0, 0, 0}};
        SceNetAdhocctlGroupName room{};
        std::memcpy(room.data, "room", 4);
        n->netInit();
        n->adhocInit();
        n->ctlInit(&id);
        n->connect(&room);
        n->matchingInit();
        int m = n->matchingCreate(3, 2, 2048, 5000000, 10000000, 3, 500000, ignoreMatching);
        n->matchingStart(m, 0, nullptr);
        return n;
    }();
    return *node;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    psp::host::adhoc::Datagram d;
    psp::host::adhoc::decode(data, size, d);
    // The sender's port follows from a derived MAC when there is one.
    int port = 41961;
    if (size >= 30) port = data[28] << 8 | data[29];
    lobbyNode().receive(data, size, 0x7F000001u, port);
    return 0;
}
