// Datagrams from peers: decoded and handled by a node that is in the group
// "room" with matching running, as a node in a lobby is (fuzz_adhoc.h: it
// forgets what an input left at its end, and checks what it made of the
// datagram against the datagram's bytes). An input reaches the end of the
// node's reading when its sender is listed as a peer, and the ends of what
// it hands on when a beacon's nickname is listed and when a hello's option
// reaches matching.
#include <cstdint>

#include "fuzz_adhoc.h"
#include "fuzz_base.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzzadhoc::Lobby* lobby = new fuzzadhoc::Lobby;
    // The sender's port follows from a derived MAC when there is one.
    int port = 41961;
    if (size >= 30) port = data[28] << 8 | data[29];
    lobby->receive(data, size, port);
    if (lobby->node->peerCount() > 0) fuzzenv::reached("a sender listed as a peer");
    lobby->reset();
    return 0;
}
