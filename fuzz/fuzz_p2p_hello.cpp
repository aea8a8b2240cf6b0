// Hello data of lobby peers: the matching handler's reading of it and the
// script dictionary made from the table the input leaves. The input is
// records {u8 sender (its low 3 bits pick one of 8 MACs), u16 length
// (big-endian), the hello}, so that senders of one input share nicknames
// and suffixed keys are made. At the end of each input the room's table is
// emptied and its queued events are handed out (no observer listens): what
// one input leaves never changes the next. The dictionary is checked
// against the hellos: a sender's first whole hello (476 bytes: u8 mode, 1
// for a game made, 2 for one looked for, which takes the sender off the
// list instead; the nickname,
// NUL-ended, in bytes 1 to 127; then from byte 132 i32 playlist id, i32
// games to win, u8 difficulty, i32 initial credits at 144, f32 seed, i32
// game count, and the u16 game ids, at most 160) lists it under its
// nickname ("DEFAULT PLAYER" for none), " (n)" added where the name is
// taken, with its MAC and those values. An input reaches the reader's end
// when the script dictionary holds a peer.
#include <Python.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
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
    if (!room->peerKeys().empty() || !vantor::PspP2pMatchingRoom::pendingEvents().empty())
        fuzzenv::fail("the room keeps peers or events after it was emptied");
    Py_XDECREF(room->getPeersList());
    PyErr_Clear();
}

std::int32_t i32(const std::uint8_t* p) { return std::int32_t(p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24); }

// The value of a key of a dictionary of the peer's values.
long number(PyObject* values, const char* key)
{
    PyObject* v = PyDict_GetItemString(values, key);
    return v && PyLong_Check(v) ? PyLong_AsLong(v) : -999999;
}

// Checks the peer listed under `key` against its hello.
void checkPeer(const std::string& key, PyObject* value, int from, const std::vector<std::uint8_t>& hello)
{
    const char* what = nullptr;
    PyObject* values = nullptr;
    if (!PyTuple_Check(value) || PyTuple_Size(value) != 2 || !PyUnicode_Check(PyTuple_GetItem(value, 0)) ||
        !PyDict_Check(values = PyTuple_GetItem(value, 1))) {
        what = "no (MAC, values) pair";
    } else {
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:7f:00:01:%02x", from);
        const std::uint8_t* p = hello.data() + 132;
        std::uint32_t count = std::uint32_t(i32(p + 20));
        if (count > 160) count = 160;
        float seed;
        std::memcpy(&seed, p + 16, 4);
        PyObject* seedValue = PyDict_GetItemString(values, "seed");
        PyObject* games = PyDict_GetItemString(values, "gamesList");
        if (std::strcmp(PyUnicode_AsUTF8(PyTuple_GetItem(value, 0)), mac) != 0) what = "another MAC";
        else if (number(values, "playlistId") != i32(p)) what = "another playlist id";
        else if (number(values, "numGamesToWin") != i32(p + 4)) what = "another number of games to win";
        else if (number(values, "difficulty") != p[8]) what = "another difficulty";
        else if (number(values, "initialCredits") != i32(p + 12)) what = "other initial credits";
        else if (!seedValue || !PyFloat_Check(seedValue) ||
                 !(PyFloat_AsDouble(seedValue) == double(seed) || (std::isnan(seed) && std::isnan(PyFloat_AsDouble(seedValue)))))
            what = "another seed";
        else if (!games || !PyList_Check(games) || PyList_Size(games) != Py_ssize_t(count)) what = "another number of games";
        for (std::uint32_t i = 0; !what && i < count; ++i) {
            if (PyLong_AsLong(PyList_GetItem(games, i)) != (p[24 + 2 * i] | p[25 + 2 * i] << 8)) what = "another game id";
        }
    }
    if (what) fuzzenv::fail("the peer listed as '%s' has %s than sender %d's hello", key.c_str(), what, from);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static bool ready = [] {
        fuzzenv::quietLog();
        Py_InitializeEx(0);
        // Connected, so that an update hands the queued events out.
        vantor::PspP2pNetwork::getInstance()->setMatchingRoomState(vantor::PspP2pNetwork::CONNECTED);
        return true;
    }();
    (void)ready;
    vantor::PspP2pMatchingRoom* room = vantor::PspP2pMatchingRoom::getInstance();
    // The table the hellos make: key -> (sender, hello).
    std::map<std::string, std::pair<int, std::vector<std::uint8_t>>> want;
    bool listed[8] = {};
    for (std::size_t at = 0; at + 3 <= size;) {
        const int from = data[at] & 7;
        SceNetEtherAddr mac = sender(from);
        std::size_t length = std::size_t(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        if (length > size - at) length = size - at;
        // A copy of its own length, as the matching library hands it over.
        std::vector<std::uint8_t> hello(data + at, data + at + length);
        at += length;
        vantor::PspP2pMatchingRoom::handlerP2p(1, SCE_NET_ADHOC_MATCHING_EVENT_HELLO, &mac,
                                               static_cast<int>(hello.size()), hello.empty() ? nullptr : hello.data());
        if (hello.empty()) continue;
        if (hello[0] == 2) {
            // It looks for a game: it leaves the table.
            std::erase_if(want, [&](const auto& entry) { return entry.second.first == from; });
            listed[from] = false;
            continue;
        }
        if (hello.size() < 476 || listed[from]) continue;
        listed[from] = true;
        const char* nick = reinterpret_cast<const char*>(hello.data() + 1);
        const std::string base = strnlen(nick, 127) ? std::string(nick, strnlen(nick, 127)) : "DEFAULT PLAYER";
        std::string key = base;
        for (int n = 1; want.count(key); ++n) key = base + " (" + std::to_string(n) + ")";
        want[key] = {from, hello};
    }
    PyObject* peers = room->getPeersList();
    if (!peers || !PyDict_Check(peers)) fuzzenv::fail("no dictionary of peers");
    if (PyDict_Size(peers) != Py_ssize_t(want.size()))
        fuzzenv::fail("%zd peers listed, the hellos list %zu", PyDict_Size(peers), want.size());
    PyObject *name, *value;
    for (Py_ssize_t pos = 0; PyDict_Next(peers, &pos, &name, &value);) {
        PyObject* bytes = PyUnicode_AsEncodedString(name, "utf-8", "surrogateescape");
        const std::string key = bytes ? std::string(PyBytes_AsString(bytes), std::size_t(PyBytes_Size(bytes))) : "";
        Py_XDECREF(bytes);
        auto it = want.find(key);
        if (it == want.end()) fuzzenv::fail("a peer listed as '%s', a name no hello gives", key.c_str());
        checkPeer(key, value, it->second.first, it->second.second);
    }
    if (PyDict_Size(peers) > 0) fuzzenv::reached("a dictionary of peers built");
    Py_XDECREF(peers);
    PyErr_Clear();
    emptyRoom(room);
    return 0;
}
