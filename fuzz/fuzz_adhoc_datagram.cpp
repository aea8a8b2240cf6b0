// Datagrams from peers: decoded and handled by a node that is in the group
// "room" with matching running, as a node in a lobby is. The node joins
// the group and starts matching for each input and stops and leaves at its
// end: its peer table and its matching relations start empty.
#include <cstdint>

#include "fuzz_adhoc.h"
#include "fuzz_base.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzzadhoc::Lobby* lobby = new fuzzadhoc::Lobby;
    lobby->enter();
    psp::host::adhoc::Datagram d;
    if (psp::host::adhoc::decode(data, size, d)) fuzzenv::reached();
    // The sender's port follows from a derived MAC when there is one.
    int port = 41961;
    if (size >= 30) port = data[28] << 8 | data[29];
    lobby->node->receive(data, size, 0x7F000001u, port);
    lobby->leave();
    return 0;
}
