// Hello data of lobby peers: the matching handler's reading of it and the
// script dictionary made from the table the input leaves. The input is
// records {u8 sender (its low 3 bits pick one of 8 MACs), u16 length
// (big-endian), the hello}, so that senders of one input share nicknames
// and suffixed keys are made. At the end of each input the room's table is
// emptied and its queued events are handed out (no observer listens): what
// one input leaves never changes the next. An input reaches the reader's
// end when the script dictionary holds a peer.
#include <Python.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_base.h"
#include "psp/net/PspP2pMatchingRoom.h"
#include "psp/net/PspP2pNetwork.h"

namespace {

SceNetEtherAddr sender(int n)
{
    return {{0x02, 0x00, 0x7f, 0x00, 0x01, static_cast<std::uint8_t>(n & 7)}};
}

// Empties the table, hands the queued events out and clears the script
// dictionary, so that what an input allocated is freed by its end.
void emptyRoom(vantor::PspP2pMatchingRoom* room)
{
    for (int n = 0; n < 8; ++n) {
        SceNetEtherAddr mac = sender(n);
        room->removePeerByAddress(&mac);
    }
    room->update();
    if (!room->peerKeys().empty() || !vantor::PspP2pMatchingRoom::pendingEvents().empty()) abort();
    Py_XDECREF(room->getPeersList());
    PyErr_Clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static bool ready = [] {
        Py_InitializeEx(0);
        // Connected, so that an update hands the queued events out.
        vantor::PspP2pNetwork::getInstance()->setMatchingRoomState(vantor::PspP2pNetwork::CONNECTED);
        return true;
    }();
    (void)ready;
    vantor::PspP2pMatchingRoom* room = vantor::PspP2pMatchingRoom::getInstance();
    for (std::size_t at = 0; at + 3 <= size;) {
        SceNetEtherAddr mac = sender(data[at]);
        std::size_t length = std::size_t(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        if (length > size - at) length = size - at;
        // A copy of its own length, as the matching library hands it over.
        std::vector<std::uint8_t> hello(data + at, data + at + length);
        at += length;
        vantor::PspP2pMatchingRoom::handlerP2p(1, SCE_NET_ADHOC_MATCHING_EVENT_HELLO, &mac,
                                               static_cast<int>(hello.size()), hello.empty() ? nullptr : hello.data());
    }
    PyObject* peers = room->getPeersList();
    if (peers && PyDict_Check(peers) && PyDict_Size(peers) > 0) fuzzenv::reached("a dictionary of peers built");
    Py_XDECREF(peers);
    PyErr_Clear();
    emptyRoom(room);
    return 0;
}
