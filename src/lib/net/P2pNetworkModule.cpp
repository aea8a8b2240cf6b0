/*
 * Exposes the ad-hoc network, its matching room and its game mode to scripts as functions that
 * forward to three singletons. Calls into those singletons can run script observers, so a wrapper
 * may find a Python exception pending even after the native call succeeded. Such wrappers end in
 * noneUnlessRaised() or raiseUnlessRaised(), which let the observer's exception through. Peer
 * names cross the border as text that can be turned back into the same bytes. initp2pnetwork()
 * builds the module and adds the shared dictionaries and the numeric constants.
 */
#include "lib/net/P2pNetworkModule.h"

#include <cstdint>
#include <string>
#include <vector>

#include "psp/PspTarnelLog.h"
#include "psp/net/PspP2pGameMode.h"
#include "psp/net/PspP2pMatchingRoom.h"
#include "psp/net/PspP2pNetwork.h"

namespace vantor {

namespace {

PspP2pNetwork* net()
{
    return PspP2pNetwork::getInstance();
}

PspP2pMatchingRoom* room()
{
    return PspP2pMatchingRoom::getInstance();
}

PspP2pGameMode* game()
{
    return PspP2pGameMode::getInstance();
}

// None, or null when an observer raised during the call.
PyObject* noneUnlessRaised()
{
    // Returning None with an exception pending would make the interpreter raise SystemError in
    // place of the observer's own error.
    if (PyErr_Occurred()) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Gives a failed native call an exception. One raised by an observer during the call is kept, as
// it tells more than the general message.
PyObject* raiseUnlessRaised(const char* message)
{
    if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_RuntimeError, message);
    }
    return nullptr;
}

// The error handler decides what happens to bytes that are not UTF-8: "surrogateescape" keeps them
// in a reversible form, "ignore" drops them.
PyObject* textOf(const std::string& bytes, const char* errors)
{
    return PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), errors);
}

PyObject* p2p_init(PyObject*, PyObject*)
{
    net()->init();
    Py_RETURN_NONE;
}

PyObject* p2p_finish(PyObject*, PyObject*)
{
    net()->finish();
    Py_RETURN_NONE;
}

PyObject* p2p_update(PyObject*, PyObject*)
{
    // Observers may be called from here, so their errors surface in the script that called
    // update().
    net()->update();
    return noneUnlessRaised();
}

PyObject* p2p_addObserver(PyObject*, PyObject* observer)
{
    net()->addObserver(observer);
    Py_RETURN_NONE;
}

PyObject* p2p_removeObserver(PyObject*, PyObject* observer)
{
    net()->removeObserver(observer);
    Py_RETURN_NONE;
}

PyObject* p2p_isActive(PyObject*, PyObject*)
{
    return PyBool_FromLong(net()->checkNetModules());
}

PyObject* p2p_connectToRoom(PyObject*, PyObject*)
{
    if (room()->connect() != 0) {
        return raiseUnlessRaised("Error while connecting to room");
    }
    return noneUnlessRaised();
}

PyObject* p2p_setMode(PyObject*, PyObject* args)
{
    // The "b" format takes an integer from 0 to 255, bools included, and raises OverflowError
    // outside that range. The value is set only when parsing succeeds.
    unsigned char value;
    if (!PyArg_ParseTuple(args, "b", &value)) {
        return nullptr;
    }
    room()->setMode(value != 0);
    Py_RETURN_NONE;
}

PyObject* p2p_setPlaylistParams(PyObject*, PyObject* args, PyObject* kwargs)
{
    // The names must keep the order of the format string and of the output pointers, and the list
    // has to end in null.
    static const char* names[] = {"playlistId", "numGamesToWin", "difficulty", "initialCredits", "seed",
                                  "gamesList",  nullptr};
    int playlistId, numGamesToWin, difficulty, initialCredits;
    float seed;
    PyObject* list;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "iiiifO", const_cast<char**>(names), &playlistId,
                                     &numGamesToWin, &difficulty, &initialCredits, &seed, &list)) {
        return nullptr;
    }
    // An iterator or a generator is refused here although it can be iterated, because the length
    // is needed first. A string passes and fails later, at its first character.
    if (!PySequence_Check(list)) {
        PyErr_SetString(PyExc_TypeError, "gamesList must be iterable !");
        return nullptr;
    }
    Py_ssize_t length = PySequence_Length(list);
    if (length < 0) {
        return nullptr;
    }
    // Refuses an oversized list before any item is converted. The count is checked again after the
    // loop, because item code may run in between and change the sequence.
    if (length > static_cast<Py_ssize_t>(PspP2pMatchingRoom::kMaxGames)) {
        PyErr_Format(PyExc_ValueError, "games list is too long : %zd, max supported size is %d", length,
                     static_cast<int>(PspP2pMatchingRoom::kMaxGames));
        return nullptr;
    }
    std::vector<std::uint16_t> ids;
    PyObject* iterator = PyObject_GetIter(list);
    if (iterator == nullptr) {
        return nullptr;
    }
    PyObject* item;
    while ((item = PyIter_Next(iterator)) != nullptr) {
        // Accepts ints and objects with __index__; a float or a string raises TypeError rather
        // than being rounded or parsed.
        PyObject* number = PyNumber_Index(item);
        Py_DECREF(item);
        if (number == nullptr) {
            Py_DECREF(iterator);
            return nullptr;
        }
        // Modulo 65536, also for negative and huge values.
        PyObject* mask = PyLong_FromLong(0xFFFF);
        // Masking is done on Python integers, so no size of value overflows: 65537 gives 1 and -1
        // gives 65535.
        PyObject* low = mask != nullptr ? PyNumber_And(number, mask) : nullptr;
        Py_XDECREF(mask);
        Py_DECREF(number);
        if (low == nullptr) {
            Py_DECREF(iterator);
            return nullptr;
        }
        // The masked value lies between 0 and 65535, so PyLong_AsLong cannot fail and the cast
        // loses nothing.
        ids.push_back(static_cast<std::uint16_t>(PyLong_AsLong(low)));
        Py_DECREF(low);
        if (ids.size() > PspP2pMatchingRoom::kMaxGames) {
            break;  // a sequence that grew while iterated
        }
    }
    Py_DECREF(iterator);
    // PyIter_Next returns null both at the end and on an error, and the pending exception is what
    // tells them apart.
    if (PyErr_Occurred()) {
        return nullptr;
    }
    // The loop stops one item past the limit, so a sequence that grew is refused here instead of
    // being cut short.
    if (ids.size() > PspP2pMatchingRoom::kMaxGames) {
        PyErr_Format(PyExc_ValueError, "games list is too long : %zd, max supported size is %d",
                     static_cast<Py_ssize_t>(ids.size()), static_cast<int>(PspP2pMatchingRoom::kMaxGames));
        return nullptr;
    }
    room()->setPlaylistParams(playlistId, numGamesToWin, static_cast<char>(difficulty), initialCredits, seed, ids);
    Py_RETURN_NONE;
}

PyObject* p2p_getPeersList(PyObject*, PyObject*)
{
    return room()->getPeersList();
}

PyObject* p2p_disconnectFromRoom(PyObject*, PyObject*)
{
    room()->disconnect();
    return noneUnlessRaised();
}

PyObject* p2p_acceptPeer(PyObject*, PyObject* key)
{
    if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "acceptPeer() argument must be str, not %.100s", Py_TYPE(key)->tp_name);
        return nullptr;
    }
    // The same bytes the key was made of (see getPeersList).
    PyObject* bytes = PyUnicode_AsEncodedString(key, "utf-8", "surrogateescape");
    if (bytes == nullptr) {
        return nullptr;
    }
    // The length is given explicitly, so a zero byte inside the name does not end it. The copy
    // must be made before the bytes object is released.
    std::string nickname(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    if (room()->acceptPeer(nickname) != 0) {
        return raiseUnlessRaised("Error while matching peer");
    }
    return noneUnlessRaised();
}

PyObject* p2p_refusePeer(PyObject*, PyObject*)
{
    room()->refusePeer();
    Py_RETURN_NONE;
}

PyObject* p2p_getPeerName(PyObject*, PyObject*)
{
    // A byte that is not UTF-8 becomes a lone surrogate, for example 0xFF becomes U+DCFF, and
    // acceptPeer() turns it back into the same byte.
    return textOf(room()->getPeerName(), "surrogateescape");
}

PyObject* p2p_getPlayerName(PyObject*, PyObject*)
{
    return textOf(room()->getPlayerName(), "surrogateescape");
}

PyObject* p2p_getUnicodePeerName(PyObject*, PyObject*)
{
    // Undecodable bytes are dropped here, so this form suits display. After such a loss it no
    // longer encodes to the peer's real name, which acceptPeer() needs.
    PyObject* name = textOf(room()->getPeerName(), "ignore");
    if (name == nullptr) {
        TN_LOG_WARNING("Couldn't create unicode peer name string");
    }
    return name;
}

PyObject* p2p_createGame(PyObject*, PyObject*)
{
    if (game()->createGame() != 0) {
        return raiseUnlessRaised("Error while creating game");
    }
    return noneUnlessRaised();
}

PyObject* p2p_joinGame(PyObject*, PyObject*)
{
    if (game()->joinGame() != 0) {
        return raiseUnlessRaised("Error while creating game");
    }
    return noneUnlessRaised();
}

PyObject* p2p_sendMessage(PyObject*, PyObject*)
{
    game()->sendMessage();
    return noneUnlessRaised();
}

PyObject* p2p_disconnectFromGame(PyObject*, PyObject*)
{
    game()->disconnectFromGame();
    return noneUnlessRaised();
}

PyMethodDef methods[] = {
    {"init", p2p_init, METH_NOARGS, "Loads the P2P network modules."},
    {"finish", p2p_finish, METH_NOARGS, "Unload the P2P network modules."},
    {"update", p2p_update, METH_NOARGS, "update P2P network."},
    {"addObserver", p2p_addObserver, METH_O, "Add an observer to the network module."},
    {"removeObserver", p2p_removeObserver, METH_O, "Remove an observer from the network module."},
    {"isActive", p2p_isActive, METH_NOARGS, "get network status."},
    {"connectToRoom", p2p_connectToRoom, METH_NOARGS, "Connect to the matching room."},
    {"setMode", p2p_setMode, METH_VARARGS, "Set the matching mode to create (true) or join (false)."},
    {"setPlaylistParams", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(p2p_setPlaylistParams)),
     METH_VARARGS | METH_KEYWORDS, "Set the playlist parameters."},
    {"getPeersList", p2p_getPeersList, METH_NOARGS, "List P2P network peers."},
    {"disconnectFromRoom", p2p_disconnectFromRoom, METH_NOARGS, "Exit from the matching room."},
    {"acceptPeer", p2p_acceptPeer, METH_O, "Tell a peer he's request is accepted."},
    {"refusePeer", p2p_refusePeer, METH_NOARGS, "Tell a peer he's request is rejected."},
    {"getPeerName", p2p_getPeerName, METH_NOARGS, "Get the name of the peer who wants to join."},
    {"getPlayerName", p2p_getPlayerName, METH_NOARGS, "Get the name of this PSP."},
    {"getUnicodePeerName", p2p_getUnicodePeerName, METH_NOARGS,
     "Get the name of the peer who wants to join (unicode Python string."},
    {"createGame", p2p_createGame, METH_NOARGS, "Create a P2P network game."},
    {"joinGame", p2p_joinGame, METH_NOARGS, "Join a P2P network game."},
    {"sendMessage", p2p_sendMessage, METH_NOARGS, "Send a message on a P2P network game."},
    {"disconnectFromGame", p2p_disconnectFromGame, METH_NOARGS, "Disconnect from a P2P network game."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT, "vantor.p2pnetwork", nullptr, -1, methods, nullptr, nullptr, nullptr, nullptr,
};

struct IntConstant {
    const char* name;
    long value;
};

// The error codes have their top bit set. The cast to 32 bits makes them negative whatever the
// width of long: 0x80410B03 becomes -2143220989.
const IntConstant kConstants[] = {
    {"ERROR_WLAN_SWITCH_OFF", static_cast<std::int32_t>(0x80410B03)},
    {"ERROR_ADHOCCTRL_NOT_INITIALIZED", static_cast<std::int32_t>(0x80410B08)},
    {"ERROR_ADHOCCTL_ALREADY_CONNECTED", static_cast<std::int32_t>(0x80410B02)},
    {"ERROR_ADHOCCTRL_DISCONNECTED", static_cast<std::int32_t>(0x80410B09)},
    {"ERROR_ADHOCCTRL_BUSY", static_cast<std::int32_t>(0x80410B10)},
    {"ERROR_ADHOCCTRL_TIMEOUT", static_cast<std::int32_t>(0x80410B05)},
    {"ERROR_ADHOCCTRL_PARENT_DISCONNECTED", static_cast<std::int32_t>(0x80410B0E)},
    {"ERROR_ADHOCCTRL_NOT_CONNECTED", static_cast<std::int32_t>(0x8041070B)},
    {"SYNCHRO_STATE_STILL_RUNNING", 0},
    {"SYNCHRO_STATE_WAITING_FOR_PEER_STATE", 1},
    {"SYNCHRO_STATE_ACKNOWLEDGED_PEER_STATE", 2},
    {"FLAG_DISTURB", 1},
    {"FLAG_IS_DISTURBED", 2},
};

}  // namespace

PyObject* initp2pnetwork()
{
    PyObject* module = PyModule_Create(&moduleDef);
    if (module == nullptr) {
        TN_LOG_ERROR("Could not create network module !");
        return nullptr;
    }
    PspP2pGameMode* gm = game();
    PyObject* errorCode = PspP2pNetwork::getErrorCode();
    // PyModule_AddObject takes over the reference only on success. On failure it is still ours,
    // and Py_XDECREF also covers the null case.
    if (errorCode == nullptr || PyModule_AddObject(module, "errorCode", errorCode) < 0) {
        Py_XDECREF(errorCode);
        Py_DECREF(module);
        return nullptr;
    }
    // AddObjectRef takes its own references, so the game mode keeps its dictionaries and scripts
    // see those same objects, not copies.
    if (PyModule_AddObjectRef(module, "playerDict", gm->getPlayerDict()) < 0 ||
        PyModule_AddObjectRef(module, "peerDict", gm->getPeerDict()) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    for (const IntConstant& c : kConstants) {
        if (PyModule_AddIntConstant(module, c.name, c.value) < 0) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    return module;
}

}  // namespace vantor
