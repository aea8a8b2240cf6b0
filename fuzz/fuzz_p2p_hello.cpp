// Hello data of lobby peers: the matching handler's reading of it and the
// script dictionary made from the table.
#include <Python.h>

#include <cstdint>
#include <cstring>

#include "fuzz_base.h"
#include "psp/net/PspP2pMatchingRoom.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static bool ready = [] {
        Py_InitializeEx(0);
        return true;
    }();
    (void)ready;
    if (size < 1) {
        return 0;
    }
    vantor::PspP2pMatchingRoom* room = vantor::PspP2pMatchingRoom::getInstance();
    // The first byte picks the sender, so keys collide and suffixes are made.
    SceNetEtherAddr mac = {{0x02, 0x00, 0x7f, 0x00, 0x01, static_cast<std::uint8_t>(data[0] & 7)}};
    std::vector<std::uint8_t> copy(data + 1, data + size);
    const size_t peers = room->peerKeys().size();
    vantor::PspP2pMatchingRoom::handlerP2p(1, 1, &mac, static_cast<int>(copy.size()),
                                           copy.empty() ? nullptr : copy.data());
    if (room->peerKeys().size() != peers) fuzzenv::reached();
    PyObject* dict = room->getPeersList();
    Py_XDECREF(dict);
    PyErr_Clear();
    if (room->peerKeys().size() > 32) {
        for (int i = 0; i < 8; ++i) {
            mac.data[5] = static_cast<std::uint8_t>(i);
            room->removePeerByAddress(&mac);
        }
    }
    return 0;
}
