// vantor.p2pnetwork with the engine on the process's console and raw extra
// consoles in the same process; observers are script objects recording calls,
// frames are explicit update() calls.
#include <Python.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "adhoc_env.h"
#include "lib/net/P2pNetworkModule.h"
#include "psp/CallbackHandler.h"
#include "psp/net/PspP2pGameMode.h"
#include "psp/net/PspP2pMatchingRoom.h"
#include "psp/net/PspP2pNetwork.h"

// Checks the script module from both sides: C++ injects control events or drives raw consoles,
// while embedded Python registers recording observers and pumps update() until the log shows the
// expected call. The fixture registers a fresh module and globals dictionary for each test, and
// names defined by one script stay visible to the next. BindAdhoc selects the console that the sce
// calls in its scope act on, so engine and raw consoles can share the process. Raw consoles are
// locals of a test body, so they are gone before TearDown finishes the module.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer calls this hook by name. Reports whose stack passes through the Python library
    // are dropped, since the interpreter is started once and not finalized here; other leaks still
    // show.
    return "leak:libpython3.11\n";
}

namespace {

using psp::control::AdhocMac;
using psp::control::AdhocNode;
using psp::control::BindAdhoc;
using testsupport::has;

// Observers, frames and waits on the script side.
const char* kPrelude = R"(
import gc, sys, time, weakref
p2p = sys.modules['vantor.p2pnetwork']
log = []
class Rec:
    def __init__(self, tag=''):
        self.tag = tag
    def __getattr__(self, name):
        if name.startswith('On'):
            return lambda: log.append(self.tag + name)
        raise AttributeError(name)
def frames(until, seconds=3.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        p2p.update()
        if until():
            return True
        time.sleep(0.002)
    raise AssertionError('waited in vain; log=%r' % log)
def lobby():
    p2p.init()
    p2p.addObserver(rec)
    p2p.connectToRoom()
    frames(lambda: 'OnRoomConnected' in log)
rec = Rec()
)";

class P2pModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes first, because the ports and settings that follow would otherwise be set
        // on state about to be cleared.
        psp::control::reset();
        testsupport::useOwnAdhocPorts();
        psp::control::setSetting("VANTOR_ADHOC_TIME_SCALE", "0.05");
        // The engine's own name, which RequestsAndSelection expects back from getPlayerName().
        psp::control::setSetting("VANTOR_NICKNAME", "Engine");
        testsupport::AdhocLog::get().clear();
        // The interpreter outlives a single test, so only the first SetUp starts it. The argument
        // 0 keeps Python from installing its signal handlers.
        if (!Py_IsInitialized()) {
            Py_InitializeEx(0);
        }
        PyObject* module = vantor::initp2pnetwork();
        ASSERT_NE(module, nullptr);
        // The prelude finds the module through sys.modules, so this entry must be in place before
        // kPrelude runs. The dictionary takes its own reference, which is why the one from
        // initp2pnetwork() is dropped right after.
        PyDict_SetItemString(PyImport_GetModuleDict(), "vantor.p2pnetwork", module);
        Py_DECREF(module);
        globals = PyDict_New();
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
        run(kPrelude);
    }
    void TearDown() override
    {
        // Runs before the globals are released, since the script looks up p2p in them.
        run("p2p.finish()");
        Py_XDECREF(globals);
    }

    // Runs script text; a raised exception fails the test with its text.
    void run(const std::string& code)
    {
        // The same dictionary serves as globals and locals, so top-level names land where
        // functions and lambdas of later scripts look them up.
        PyObject* r = PyRun_String(code.c_str(), Py_file_input, globals, globals);
        if (r == nullptr) {
            PyObject *t, *v, *tb;
            // Takes the pending exception and clears it, so the next script starts without an
            // error set. The three references are then owned here, and each may be null.
            PyErr_Fetch(&t, &v, &tb);
            PyObject* s = v != nullptr ? PyObject_Str(v) : nullptr;
            // The UTF-8 buffer belongs to the string object, so the text is copied before s is
            // released.
            std::string text = s != nullptr ? PyUnicode_AsUTF8(s) : "?";
            Py_XDECREF(s);
            Py_XDECREF(t);
            Py_XDECREF(v);
            Py_XDECREF(tb);
            // A non-fatal failure: the test body goes on after a script that raised, and TearDown
            // still runs.
            ADD_FAILURE() << "script raised: " << text << "\n" << code;
            return;
        }
        Py_DECREF(r);
    }
    PyObject* eval(const std::string& expr)
    {
        // Returns a new reference that the caller must release, or null with the Python error left
        // set; str() handles both.
        return PyRun_String(expr.c_str(), Py_eval_input, globals, globals);
    }
    std::string str(const std::string& expr)
    {
        // repr() turns a script value into text that C++ can compare whole, order and quotes
        // included, such as ['OnTimeout'].
        PyObject* o = eval("repr(" + expr + ")");
        std::string s = o != nullptr ? PyUnicode_AsUTF8(o) : "<error>";
        Py_XDECREF(o);
        // A failed expression leaves an exception pending, which must not leak into the next
        // Python call.
        PyErr_Clear();
        return s;
    }

    // Owned by the fixture: created in SetUp, released in TearDown.
    PyObject* globals = nullptr;
};

// A raw console in the room with matching running, for hand-made hellos.
struct RawPeer {
    explicit RawPeer(const char* nick) : node(nick, 0.05)
    {
        // Without this binding, the set-up calls below would not be directed at this peer's own
        // console.
        BindAdhoc b(node);
        sceNetInit(0x20000, 0x28, 0, 0x28, 0);
        sceNetAdhocInit();
        sceNetAdhocctlInit(0x2C00, 0x30, &testsupport::testProduct());
        sceNetAdhocctlAddHandler(testsupport::recordControl, nullptr);
        SceNetAdhocctlGroupName room{};
        // The name field is eight bytes; "room" fills four, and the braces above have zeroed the
        // rest.
        std::memcpy(room.data, "room", 4);
        sceNetAdhocctlConnect(&room);
        sceNetAdhocMatchingInit(0x8000);
        id = sceNetAdhocMatchingCreate(3, 2, 1, 2048, 5000000, 10000000, 3, 500000, testsupport::recordMatching);
        sceNetAdhocMatchingStart(id, 0x10, 0x4C00, 0x10, 0, 0, nullptr);
    }
    ~RawPeer()
    {
        BindAdhoc b(node);
        // The layers go down in the reverse of the order in which the constructor brought them up,
        // while the binding is still in force.
        sceNetAdhocctlTerm();
        sceNetAdhocTerm();
        sceNetTerm();
    }
    void hello(const std::vector<std::uint8_t>& bytes)
    {
        BindAdhoc b(node);
        // A later call replaces the earlier hello data. The cast is there only because the API
        // takes a non-const pointer. A failed assertion returns from this method, not from the
        // test that called it.
        ASSERT_EQ(sceNetAdhocMatchingSetHelloOpt(id, static_cast<int>(bytes.size()),
                                                 const_cast<std::uint8_t*>(bytes.data())),
                  0);
    }
    AdhocNode node;
    // The matching handle; tests also use it directly to select a target or to stop the matching.
    int id = -1;
};

// A create-mode hello with these settings.
std::vector<std::uint8_t> helloBytes(const std::string& nick, int playlist = 7, std::uint32_t count = 3)
{
    // Layout: mode at 0, name from 1, playlist at 132, games to win at 136, difficulty at 140,
    // credits at 144, seed at 148, list length at 152 and 160 two-byte game numbers from 156. That
    // ends at 156 + 320 = 476.
    std::vector<std::uint8_t> h(476, 0);
    h[0] = 1;
    // A name of 128 characters fills bytes 1 to 128 and leaves no terminator among them, which the
    // long-name case needs; a shorter one is ended by the zero fill.
    std::memcpy(h.data() + 1, nick.data(), std::min<std::size_t>(nick.size(), 128));
    auto put = [&](int off, std::uint32_t v) {
        // Least significant byte first: playlist 11 becomes 0B 00 00 00, and credits of -5 become
        // FB FF FF FF.
        for (int i = 0; i < 4; ++i) h[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(132, static_cast<std::uint32_t>(playlist));
    put(136, 3);
    h[140] = 200;
    put(144, static_cast<std::uint32_t>(-5));
    float seed = 0.1f;
    std::uint32_t bits;
    // Copies the float's bits unchanged. Scripts later see 0.10000000149011612, the
    // single-precision 0.1 widened to a double.
    std::memcpy(&bits, &seed, 4);
    put(148, bits);
    // Written as given, even above 160, so a test can announce 5000 games while only 160 entries
    // exist.
    put(152, count);
    for (int i = 0; i < 160; ++i) {
        // Entry 0 is 1 + 256 = 257 and the others are 2 to 160, so reading only the low byte of an
        // entry would show up in the first one.
        h[156 + 2 * i] = static_cast<std::uint8_t>(i + 1);
        h[157 + 2 * i] = static_cast<std::uint8_t>(i == 0 ? 1 : 0);
    }
    return h;
}

TEST_F(P2pModule, ModuleShape)
{
    // A list of 161 is refused with the exact text, while a tuple of 160 passes by keyword, so the
    // limit is inclusive and the argument need not be a list.
    run(R"(
assert p2p.__name__ == 'vantor.p2pnetwork'
names = ['init', 'finish', 'update', 'addObserver', 'removeObserver', 'isActive', 'connectToRoom', 'setMode',
         'setPlaylistParams', 'getPeersList', 'disconnectFromRoom', 'acceptPeer', 'refusePeer', 'getPeerName',
         'getPlayerName', 'getUnicodePeerName', 'createGame', 'joinGame', 'sendMessage', 'disconnectFromGame']
assert all(callable(getattr(p2p, n)) for n in names)
assert p2p.errorCode == 0
assert p2p.ERROR_WLAN_SWITCH_OFF == -2143220989 and p2p.ERROR_ADHOCCTRL_NOT_CONNECTED == -2143222005
assert p2p.ERROR_ADHOCCTRL_BUSY == -2143220976 and p2p.FLAG_IS_DISTURBED == 2
assert p2p.SYNCHRO_STATE_ACKNOWLEDGED_PEER_STATE == 2
assert p2p.isActive() is False
p2p.init()
assert p2p.isActive() is True
try:
    p2p.setPlaylistParams(1, 2, 3, 4, 0.5, 5)
    raise AssertionError('no TypeError')
except TypeError as e:
    assert str(e) == 'gamesList must be iterable !'
try:
    p2p.setPlaylistParams(1, 2, 3, 4, 0.5, list(range(161)))
    raise AssertionError('no ValueError')
except ValueError as e:
    assert str(e) == 'games list is too long : 161, max supported size is 160', str(e)
p2p.setPlaylistParams(playlistId=1, numGamesToWin=2, difficulty=3, initialCredits=4, seed=0.5,
                      gamesList=tuple([65536, -1] + [0] * 158))
try:
    p2p.acceptPeer(5)
    raise AssertionError('no TypeError')
except TypeError:
    pass
)");
    const std::uint8_t* hello = vantor::PspP2pMatchingRoom::getInstance()->getHelloData();
    EXPECT_EQ(hello[152], 160);
    // Game numbers are cut to their low 16 bits: 65536 turns into 0 here, and -1 into 65535 in the
    // next entry.
    EXPECT_EQ(hello[156] | hello[157] << 8, 0);
    EXPECT_EQ(hello[158] | hello[159] << 8, 65535);
}

// Every control error maps to its method; unknown ones are dropped; busy
// holds the queue until an event with no error.
TEST_F(P2pModule, ControlErrorsMapToMethods)
{
    run("p2p.init(); p2p.addObserver(rec)");
    AdhocNode& console = AdhocNode::process();
    // The script constants are the same codes read as signed integers: 0x80410B03 is -2143220989,
    // the module's ERROR_WLAN_SWITCH_OFF. That entry must stay last, because the step after the
    // loop expects OnWlanSwitchOn to follow it with no further event injected.
    const std::pair<unsigned, const char*> table[] = {
        {0x8041070B, "OnConnectionLost"}, {0x80410B05, "OnTimeout"},          {0x80410715, "OnTimeout"},
        {0x80410B02, "OnAlreadyConnected"}, {0x80410B09, "OnDisconnected"},   {0x80410B08, "OnNotInitialized"},
        {0x80410B0E, "OnParentDisconnected"}, {0x80410B03, "OnWlanSwitchOff"},
    };
    for (auto [code, name] : table) {
        SCOPED_TRACE(name);
        // Empties the list in place, so the comparison below sees only the calls for this code.
        run("del log[:]");
        console.injectControl(0, static_cast<int>(code));
        run("frames(lambda: log)");
        // Comparing the whole log also catches a second, unexpected call in the same frame.
        EXPECT_EQ(str("log"), std::string("['") + name + "']");
    }
    // The switch is on after all: told once.
    run("del log[:]; frames(lambda: log)");
    run("for _ in range(5): p2p.update()");
    EXPECT_EQ(str("log"), "['OnWlanSwitchOn']");

    run("del log[:]");
    // This code makes no call of its own but holds back the OnAlreadyConnected queued behind it,
    // so the log stays empty over 20 updates.
    console.injectControl(0, static_cast<int>(0x80410714));
    console.injectControl(0, static_cast<int>(0x80410B02));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Watches the queue from C++ because frames() would call update() and so work on the very
    // events being waited for.
    while (vantor::PspP2pNetwork::pendingEvents().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run("for _ in range(20): p2p.update()");
    EXPECT_EQ(str("log"), "[]");
    // An event with error 0 lifts the hold. It logs nothing itself, so the log then contains just
    // the held call.
    console.injectControl(SCE_NET_ADHOCCTL_EVENT_SCAN, 0);
    run("frames(lambda: log)");
    EXPECT_EQ(str("log"), "['OnAlreadyConnected']");
    console.injectControl(0, 0x12345);
    run("for _ in range(20): p2p.update()");
    EXPECT_EQ(str("log"), "['OnAlreadyConnected']");
}

TEST_F(P2pModule, SuspendResumeThenReconnectedOnce)
{
    // Started before the power events are injected, so the handler is there when they arrive.
    vantor::CallbackHandler::getInstance()->start();
    run("lobby(); del log[:]");
    ASSERT_TRUE(psp::control::wait(psp::control::injectEvent("suspend")));
    run("frames(lambda: 'OnReceivedStandBy' in log)");
    ASSERT_TRUE(psp::control::wait(psp::control::injectEvent("resume")));
    // OnReceivedResume repeats until the scripts reconnect, hence the wait for three of them.
    // After connectToRoom() the reconnect is told once, and 30 more updates must bring neither a
    // second one nor another OnReceivedResume.
    run(R"(
frames(lambda: log.count('OnReceivedResume') >= 3)
assert 'OnReconnectedAfterResume' not in log
p2p.connectToRoom()
frames(lambda: 'OnReconnectedAfterResume' in log)
for _ in range(30): p2p.update()
assert log.count('OnReconnectedAfterResume') == 1, log
after = log[log.index('OnReconnectedAfterResume') + 1:]
assert 'OnReceivedResume' not in after, log
)");
}

TEST_F(P2pModule, ObserversHeldRaisingAndChangedDuringAPass)
{
    AdhocNode& console = AdhocNode::process();
    // After del and a collection, the weak reference can only be alive if the module itself holds
    // the observer. Adding gone twice must still give one call per event, and Swap changes the
    // observer list from inside a pass.
    run(R"(
p2p.init()
class Boom:
    def OnTimeout(self):
        raise KeyError('boom')
class Swap:
    def OnTimeout(self):
        log.append('swap')
        p2p.removeObserver(self)
        p2p.addObserver(late)
late = Rec('late:')
p2p.addObserver(Swap())
gone = Rec('gone:')
ref = weakref.ref(gone)
p2p.addObserver(gone)
p2p.addObserver(gone)
del gone
gc.collect()
assert ref() is not None
)");
    console.injectControl(0, static_cast<int>(0x80410B05));
    // The swapped-in observer is not called in the pass that added it.
    run(R"(
frames(lambda: 'swap' in log)
assert log.count('gone:OnTimeout') == 1 and 'late:OnTimeout' not in log, log
p2p.removeObserver(ref())
gc.collect()
assert ref() is None
p2p.removeObserver(Rec())
boom = Boom()
p2p.addObserver(boom)
del log[:]
)");
    console.injectControl(0, static_cast<int>(0x80410B05));
    console.injectControl(0, static_cast<int>(0x80410B09));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Both events must be queued before the single update() below, so that the second one is
    // waiting when Boom raises on the first.
    while (vantor::PspP2pNetwork::pendingEvents().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The observer's exception comes out of update() to the script. The event behind it is not
    // lost: by the next update(), OnDisconnected has reached the late observer.
    run(R"(
try:
    p2p.update()
    raise AssertionError('no exception')
except KeyError:
    pass
p2p.removeObserver(boom)
p2p.update()
assert 'late:OnDisconnected' in log, log
)");
}

TEST_F(P2pModule, LobbyKeysSettingsAndHostileHellos)
{
    run("lobby(); p2p.setMode(False)");
    RawPeer b1("Bob"), b2("Bob"), b3("Bob"), anon(""), hostile("H");
    // Each hello waits until it is listed before the next is sent, which fixes who gets the plain
    // name and who gets the suffixes. Playlist numbers 11, 12 and 13 tell the three apart.
    b1.hello(helloBytes("Bob", 11));
    run("frames(lambda: len(p2p.getPeersList()) == 1)");
    b2.hello(helloBytes("Bob", 12));
    run("frames(lambda: len(p2p.getPeersList()) == 2)");
    b3.hello(helloBytes("Bob", 13));
    run("frames(lambda: len(p2p.getPeersList()) == 3)");
    anon.hello(helloBytes("", 14));
    run("frames(lambda: len(p2p.getPeersList()) == 4)");
    // A hello changes the table in its own frame and raises the change event in a following one.
    run("frames(lambda: log.count('OnPeerListChange') >= 4)");
    // The list is one object handed out each time, not a copy. An empty name is listed as DEFAULT
    // PLAYER, difficulty 200 must be read as unsigned and credits -5 as signed, and only 3 of the
    // 160 game entries are taken.
    run(R"(
peers = p2p.getPeersList()
assert peers is p2p.getPeersList()
assert sorted(peers) == ['Bob', 'Bob (1)', 'Bob (2)', 'DEFAULT PLAYER'], sorted(peers)
mac, settings = peers['Bob']
assert len(mac) == 17 and mac.startswith('02:00:7f:00:'), mac
assert settings == {'playlistId': 11, 'numGamesToWin': 3, 'difficulty': 200, 'initialCredits': -5,
                    'seed': 0.10000000149011612, 'gamesList': [257, 2, 3]}, settings
assert log.count('OnPeerListChange') >= 4
)");
    // A listed MAC's later hello changes nothing.
    b1.hello(helloBytes("Bob", 99));
    // No terminator within 128 bytes, a count of 5000, 100 bytes, bytes that are not UTF-8.
    std::vector<std::uint8_t> noEnd = helloBytes(std::string(128, 'A'), 1, 5000);
    // The key is built from the hello bytes, not from the console's nickname H. The 128 letters
    // are cut to 127, and the count of 5000 is limited to 160.
    hostile.hello(noEnd);
    run("frames(lambda: len(p2p.getPeersList()) == 5)");
    run(R"(
peers = p2p.getPeersList()
assert peers['Bob'][1]['playlistId'] == 11
long = 'A' * 127
assert long in peers, sorted(peers)
assert len(peers[long][1]['gamesList']) == 160
)");
    RawPeer shortHello("S"), bad("X");
    // The first byte is 1, as in a create-mode hello, so it is the short length that keeps this
    // console out of the list.
    shortHello.hello(std::vector<std::uint8_t>(100, 1));
    // The literal is split so that the B of Bob is not taken as another hex digit of the escape
    // before it. Bytes that are not UTF-8 become lone surrogates in the key, FF giving U+DCFF, so
    // the key can be turned back into the same bytes.
    bad.hello(helloBytes("\xff\xfe" "Bob\x80", 15));
    run("frames(lambda: len(p2p.getPeersList()) == 6)");
    run(R"(
key = [k for k in p2p.getPeersList() if k.startswith('\udcff')][0]
assert key == '\udcff\udcfeBob\udc80', ascii(key)
p2p.acceptPeer(key)
assert p2p.getPeerName() == key
assert p2p.getUnicodePeerName() == 'Bob'
)");
    // The accept reached the console behind the odd name: it hears a request.
    EXPECT_TRUE(testsupport::AdhocLog::get().waitFor(bad.node.mac(), has(1, SCE_NET_ADHOC_MATCHING_EVENT_REQUEST)));
    // Still six: accepting a peer removes nothing, and the 100-byte hello has not been listed
    // meanwhile.
    EXPECT_EQ(str("len(p2p.getPeersList())"), "6");
    // An unknown key: the table changed event, then the error; nothing stays selected.
    run(R"(
del log[:]
try:
    p2p.acceptPeer('nobody')
    raise AssertionError('no RuntimeError')
except RuntimeError as e:
    assert str(e) == 'Error while matching peer'
assert log == ['OnPeerListChange'], log
)");
}

// Requests: an unnamed requester is refused; an accepted one is told to
// the scripts; acceptPeer of a vanished target clears the selection.
TEST_F(P2pModule, RequestsAndSelection)
{
    run("lobby(); p2p.setPlaylistParams(1, 2, 3, 4, 0.5, [1]); p2p.setMode(True)");
    RawPeer joiner("Joe");
    SceNetEtherAddr engine;
    {
        BindAdhoc b(AdhocNode::process());
        sceNetGetLocalEtherAddr(&engine);
    }
    // Joe asks once both have heard each other's beacons.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each console has its own peer table, so the question is asked bound to self; a result of 0
    // means other is in it.
    auto known = [](AdhocNode& self, const AdhocMac& other) {
        BindAdhoc b(self);
        SceNetAdhocctlPeerInfo info;
        SceNetEtherAddr a;
        std::memcpy(a.data, other.data(), 6);
        return sceNetAdhocctlGetPeerInfo(&a, sizeof info, &info) == 0;
    };
    // Checks both directions, since one console hearing the other says nothing about the reverse.
    while (!(known(AdhocNode::process(), joiner.node.mac()) && known(joiner.node, AdhocNode::process().mac())) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        BindAdhoc b(joiner.node);
        ASSERT_EQ(sceNetAdhocMatchingSelectTarget(joiner.id, &engine, 0, nullptr), 0);
    }
    // Joe has sent no hello data yet, so the request alone lists him, with playlist 0 and no
    // games, and makes him the current peer.
    run(R"(
frames(lambda: 'OnPeerRequest' in log)
assert p2p.getPeerName() == 'Joe'
assert p2p.getPlayerName() == 'Engine'
peers = p2p.getPeersList()
assert peers['Joe'][1]['playlistId'] == 0 and peers['Joe'][1]['gamesList'] == []
)");
    // Joe's join-mode hello comes before the accept: Joe stays listed. Zed's
    // hello, sent after it, marks when the engine has read Joe's.
    std::vector<std::uint8_t> looking(476, 0);
    // Mode 2 in place of the 1 that helloBytes() writes; the remaining bytes stay zero.
    looking[0] = 2;
    joiner.hello(looking);
    RawPeer zed("Zed");
    zed.hello(helloBytes("Zed"));
    run(R"(
frames(lambda: 'Zed' in p2p.getPeersList())
assert 'Joe' in p2p.getPeersList(), sorted(p2p.getPeersList())
p2p.acceptPeer('Joe')
)");
    // Looked up under Joe's own MAC, so this shows that the accept arrived at his console, not
    // merely that the engine sent it.
    EXPECT_TRUE(testsupport::AdhocLog::get().waitFor(joiner.node.mac(), has(1, SCE_NET_ADHOC_MATCHING_EVENT_ACCEPT)));
    // Joe leaves the matching: the selected peer said goodbye.
    {
        BindAdhoc b(joiner.node);
        sceNetAdhocMatchingStop(joiner.id);
    }
    run("frames(lambda: 'OnConnectionFinished' in log)");
}

TEST_F(P2pModule, GameModeValuesPacingAndLostLink)
{
    SceNetAdhocctlGroupName g;
    vantor::PspP2pGameMode::hashGroupName("abc", g);
    // Seven characters and a terminator fill the eight-byte name. The explicit length keeps the
    // terminator in the comparison.
    EXPECT_EQ(std::string(g.data, 8), std::string("B885C8B\0", 8));

    run("lobby(); p2p.setMode(False)");
    RawPeer host("Host");
    host.hello(helloBytes("Host"));
    // Accepting the host comes first, because the game's group name is derived from the selected
    // peer's MAC. The room is left, and that is confirmed, before joinGame().
    run(R"(
frames(lambda: 'Host' in p2p.getPeersList())
p2p.acceptPeer('Host')
p2p.disconnectFromRoom()
frames(lambda: 'OnRoomDisconnected' in log)
p2p.joinGame()
)");
    // The raw console hosts the game the engine joins: the group is the
    // hash of the host's MAC text, on both sides.
    SceNetEtherAddr engine;
    {
        BindAdhoc b(AdhocNode::process());
        sceNetGetLocalEtherAddr(&engine);
    }
    // Seventeen characters of MAC text plus the terminator.
    char text[18];
    auto hm = host.node.mac();
    SceNetEtherAddr hostMac;
    std::memcpy(hostMac.data, hm.data(), 6);
    sceNetEtherNtostr(&hostMac, text);
    SceNetAdhocctlGroupName game;
    vantor::PspP2pGameMode::hashGroupName((std::string("FENWIK") + text).c_str(), game);
    EXPECT_EQ(std::string(vantor::PspP2pGameMode::getInstance()->getGroupName(), 8), std::string(game.data, 8));
    std::uint8_t master[256] = {}, replica[256] = {};
    int rid;
    {
        BindAdhoc b(host.node);
        sceNetAdhocctlDisconnect();
        // The host, too, must be out of the room before it enters game mode, so the disconnect is
        // awaited rather than assumed.
        ASSERT_TRUE(testsupport::AdhocLog::get().waitFor(hm, has(0, SCE_NET_ADHOCCTL_EVENT_DISCONNECT)));
        SceNetEtherAddr macs[2] = {hostMac, engine};
        ASSERT_EQ(sceNetAdhocctlCreateEnterGameMode(&game, 1, 2, macs, 10000000, 0), 0);
        ASSERT_TRUE(testsupport::AdhocLog::get().waitFor(hm, has(0, SCE_NET_ADHOCCTL_EVENT_GAMEMODE)));
        ASSERT_EQ(sceNetAdhocGameModeCreateMaster(master, 256), 0);
        rid = sceNetAdhocGameModeCreateReplica(&engine, replica, 256);
        ASSERT_GE(rid, 0);
    }
    run(R"(
frames(lambda: 'OnGameModeConnected' in log)
assert dict(p2p.peerDict) == {'numGamesPlayed': 0, 'numGamesWon': 0, 'disturbed!': 0, 'gameState': 0,
                              'credits': -1, 'synchroState': 0}
d = p2p.playerDict
d['numGamesPlayed'] = -1; d['numGamesWon'] = 0; d['disturbed!'] = 127; d['gameState'] = 128
d['credits'] = 100000; d['synchroState'] = 'two'
p2p.sendMessage()
)");
    // No update() runs while this polls, so the block it finds must have been sent by
    // sendMessage() itself. It asks the host's replica until new data is flagged, then unpacks six
    // 32-bit values in the order games played, games won, disturbed, game state, credits, synchro
    // state.
    auto readBlock = [&](std::vector<int>& out) {
        BindAdhoc b(host.node);
        SceNetAdhocGameModeOptData opt{16, 0, 0};
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            ASSERT_EQ(sceNetAdhocGameModeUpdateReplica(rid, &opt), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (opt.newData == 0 && std::chrono::steady_clock::now() < deadline);
        ASSERT_EQ(opt.newData, 1);
        out.clear();
        for (int i = 0; i < 6; ++i) {
            std::int32_t v;
            std::memcpy(&v, replica + 4 * i, 4);
            out.push_back(v);
        }
    };
    std::vector<int> got;
    readBlock(got);
    // 128 and 100000 arrive whole, so the fields are wider than a byte or a short; the text 'two'
    // is sent as -1.
    EXPECT_EQ(got, (std::vector<int>{-1, 0, 127, 128, 100000, -1}));
    // A number too big for 32 bits and a missing key also become -1, and True counts as 1. Entries
    // left alone keep their earlier values, as playerDict lives on between messages.
    run("d['synchroState'] = 2**40; d['numGamesWon'] = True; del d['gameState']; p2p.sendMessage()");
    readBlock(got);
    EXPECT_EQ(got, (std::vector<int>{-1, 1, 127, -1, 100000, -1}));

    // The host's block reaches peerDict.
    std::int32_t values[6] = {3, 2, 1, 0, -7, 2};
    std::memcpy(master, values, sizeof values);
    {
        BindAdhoc b(host.node);
        ASSERT_EQ(sceNetAdhocGameModeUpdateMaster(), 0);
    }
    run("frames(lambda: p2p.peerDict['credits'] == -7)");
    EXPECT_EQ(str("sorted(p2p.peerDict.items())"),
              "[('credits', -7), ('disturbed!', 1), ('gameState', 0), ('numGamesPlayed', 3), ('numGamesWon', 2), "
              "('synchroState', 2)]");

    // One block per 50 updates; the lost link at exactly the 500th silent poll, once.
    psp::control::resetCallCounts();
    // frames() returned right after the update that read the host's block, so the silent polls
    // count from zero here: 499 give nothing, the next one reports the loss, and 501 more must not
    // report it again.
    run(R"(
del log[:]
for i in range(499):
    p2p.update()
assert 'OnConnectionLost' not in log
p2p.update()
assert log == ['OnConnectionLost'], log
for i in range(501):
    p2p.update()
assert log == ['OnConnectionLost'], log
)");
    // 499 + 1 + 501 = 1001 updates, which at one block per 50 makes 20.
    EXPECT_EQ(psp::control::callCount("sceNetAdhocGameModeUpdateMaster"), 20u);

    // Data again, then the host leaves: the lost link is told once more, not every frame.
    values[4] = -8;
    std::memcpy(master, values, sizeof values);
    {
        BindAdhoc b(host.node);
        ASSERT_EQ(sceNetAdhocGameModeUpdateMaster(), 0);
    }
    run("frames(lambda: p2p.peerDict['credits'] == -8)");
    {
        BindAdhoc b(host.node);
        sceNetAdhocctlExitGameMode();
    }
    run(R"(
del log[:]
frames(lambda: log)
for i in range(100):
    p2p.update()
assert log == ['OnConnectionLost'], log
p2p.disconnectFromGame()
frames(lambda: 'OnGameModeDisconnected' in log)
)");
}

}  // namespace
