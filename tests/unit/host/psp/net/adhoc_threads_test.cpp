// The ad-hoc libraries on loopback UDP, several consoles in one process:
// control events, matching, game mode, datagram hygiene, handler removal.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>

#include "adhoc_env.h"
#include "sce_wlan.h"

namespace {

using psp::control::AdhocDatagram;
using psp::control::AdhocMac;
using psp::control::AdhocNode;
using psp::control::BindAdhoc;
using testsupport::AdhocLog;
using testsupport::describe;
using testsupport::has;

constexpr double kScale = 0.05;
// Values of an event's kind in AdhocLog: 1 for matching events, 0 for control events. They must
// agree with what the recording handlers store.
constexpr int kMatch = 1;
constexpr int kCtl = 0;

// The field starts zeroed and the copy is bounded by its size, so a short name is padded with
// zeros and a name that fills the field has no terminator.
SceNetAdhocctlGroupName group(const char* name)
{
    SceNetAdhocctlGroupName g{};
    std::memcpy(g.data, name, strnlen(name, sizeof g.data));
    return g;
}

SceNetEtherAddr addr(const AdhocMac& m)
{
    SceNetEtherAddr a;
    std::memcpy(a.data, m.data(), 6);
    return a;
}

// One console with the libraries started and a recording handler.
struct Console {
    explicit Console(const char* nick) : node(nick, kScale) {}

    // Starts the layers from the bottom up and adds the handler before connecting, so that the
    // connect event is recorded. The connect call only begins the work; meet() waits for its
    // event. A failed ASSERT leaves this function only, not the calling test.
    void up(bool matching = true)
    {
        // Selects the console that the sceNet calls of this thread act on until the end of the
        // scope. With several consoles in one process, each group of calls needs its own binding.
        BindAdhoc b(node);
        ASSERT_EQ(sceNetInit(0x20000, 0x28, 0, 0x28, 0), 0);
        ASSERT_EQ(sceNetAdhocInit(), 0);
        ASSERT_EQ(sceNetAdhocctlInit(0x2C00, 0x30, &testsupport::testProduct()), 0);
        handler = sceNetAdhocctlAddHandler(testsupport::recordControl, nullptr);
        ASSERT_GE(handler, 0);
        auto room = group("room");
        ASSERT_EQ(sceNetAdhocctlConnect(&room), 0);
        if (matching) {
            ASSERT_EQ(sceNetAdhocMatchingInit(0x8000), 0);
            // Every console creates its matching object with the same arguments, so either side of
            // a test can ask or accept.
            id = sceNetAdhocMatchingCreate(3, 2, 1, 2048, 5000000, 10000000, 3, 500000, testsupport::recordMatching);
            ASSERT_GT(id, 0);
            ASSERT_EQ(sceNetAdhocMatchingStart(id, 0x10, 0x4C00, 0x10, 0, 0, nullptr), 0);
        }
    }
    // Ends the layers in the reverse order of up(). Results are not checked, because tests come
    // here in different states: connected, disconnected or after game mode.
    void down()
    {
        BindAdhoc b(node);
        sceNetAdhocctlTerm();
        sceNetAdhocTerm();
        sceNetTerm();
    }
    // The log is shared by all consoles; the MAC picks out the events of this one.
    std::vector<testsupport::AdhocEvent> events() { return AdhocLog::get().of(node.mac()); }
    // The predicate gets the list of this console's recorded events, not just the newest one, so
    // an event that arrived before the call counts too. A test that expects a repeated event has
    // to ask for the number of occurrences.
    template <class P>
    bool waitFor(P pred, std::chrono::milliseconds d = std::chrono::seconds(20))
    {
        return AdhocLog::get().waitFor(node.mac(), pred, d);
    }

    AdhocNode node;
    int handler = -1;
    // Stays -1 when up(false) leaves matching out, so such a console must not be used with the
    // matching calls.
    int id = -1;
};

class AdhocHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        psp::control::reset();
        testsupport::useOwnAdhocPorts();
        // The log outlives a single test, and old events could satisfy a wait in the next one.
        AdhocLog::get().clear();
    }
    void TearDown() override
    {
        psp::control::resetAdhoc();
        psp::control::reset();
    }
    // Both see each other's beacons.
    void meet(Console& a, Console& b)
    {
        for (Console* c : {&a, &b}) {
            ASSERT_TRUE(c->waitFor(has(kCtl, SCE_NET_ADHOCCTL_EVENT_CONNECT)))
                << describe(c->events());
        }
        // Both directions are checked, since one console may have heard the other's beacon while
        // its own is still on the way.
        for (auto [self, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            SceNetAdhocctlPeerInfo info{};
            auto m = addr(other->node.mac());
            BindAdhoc bind(self->node);
            int r;
            // The peer table is polled until the other console is listed, with a limit of 20 s.
            // The steady clock keeps that limit right when the wall clock is changed.
            while ((r = sceNetAdhocctlGetPeerInfo(&m, sizeof info, &info)) != 0 &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_EQ(r, 0);
        }
    }
};

TEST_F(AdhocHost, ConnectEventsAndNicknamesOnLoopbackOnly)
{
    Console a("Alice"), b("Bob");
    a.up(false);
    b.up(false);
    meet(a, b);
    SceNetAdhocctlPeerInfo info{};
    auto m = addr(b.node.mac());
    {
        BindAdhoc bind(a.node);
        ASSERT_EQ(sceNetAdhocctlGetPeerInfo(&m, 152, &info), 0);
        // The nickname is read at byte offset 4 instead of through the member, which pins its
        // place in the structure.
        EXPECT_STREQ(reinterpret_cast<const char*>(&info) + 4, "Bob");
        char text[18];
        sceNetEtherNtostr(&m, text);
        char want[18];
        // The last two bytes of the MAC are the node's UDP port, high byte first: port 30001 is
        // 0x7531 and gives 02:00:7f:00:75:31.
        std::snprintf(want, sizeof want, "02:00:7f:00:%02x:%02x", b.node.port() >> 8, b.node.port() & 0xFF);
        EXPECT_STREQ(text, want);
        EXPECT_EQ(sceWlanGetSwitchState(), 1);
        // A second start of any layer fails.
        EXPECT_LT(sceNetInit(0x20000, 0x28, 0, 0x28, 0), 0);
        EXPECT_LT(sceNetAdhocInit(), 0);
        EXPECT_LT(sceNetAdhocctlInit(0x2C00, 0x30, &testsupport::testProduct()), 0);
        auto room = group("room");
        EXPECT_EQ(sceNetAdhocctlConnect(&room), SCE_NET_ADHOCCTL_ERROR_ALREADY_CONNECTED);
    }
    // Both sockets are bound on 127.0.0.1 only (local address 0100007F).
    std::ifstream udp("/proc/net/udp");
    std::string line;
    int found = 0;
    while (std::getline(udp, line)) {
        for (int port : {a.node.port(), b.node.port()}) {
            char local[32];
            // The kernel's table shows ports as four uppercase hex digits, so port 30001 is looked
            // up as ":7531 ".
            std::snprintf(local, sizeof local, ":%04X ", port);
            if (line.find(local) != std::string::npos && line.find(local) < 30) {
                EXPECT_NE(line.find("0100007F" + std::string(local)), std::string::npos) << line;
                ++found;
            }
        }
    }
    // One table line for each node; a further socket on either port would raise the count.
    EXPECT_EQ(found, 2);

    // Disconnect gives the disconnect event; switch off refuses the next connect.
    {
        BindAdhoc bind(a.node);
        ASSERT_EQ(sceNetAdhocctlDisconnect(), 0);
        ASSERT_TRUE(a.waitFor(has(kCtl, SCE_NET_ADHOCCTL_EVENT_DISCONNECT))) << describe(a.events());
        a.node.setWlanSwitch(false);
        EXPECT_EQ(sceWlanGetSwitchState(), 0);
        auto room = group("room");
        // Connect returns 0 even with the switch off. The refusal comes later, as an event with
        // code 0 and the error set.
        ASSERT_EQ(sceNetAdhocctlConnect(&room), 0);
        ASSERT_TRUE(a.waitFor(has(kCtl, 0, SCE_NET_ADHOCCTL_ERROR_WLAN_SWITCH_OFF))) << describe(a.events());
        // The one connect event is from up(); the refused attempt must not add another.
        EXPECT_EQ(testsupport::countOf(a.events(), kCtl, SCE_NET_ADHOCCTL_EVENT_CONNECT), 1);
    }
    a.down();
    b.down();
}

TEST_F(AdhocHost, HelloRequestAcceptEstablished)
{
    Console a("Host"), b("Joiner");
    a.up();
    b.up();
    meet(a, b);
    std::vector<std::uint8_t> hello(476);
    // The pattern runs 1, 8, 15 and wraps at i = 37, where 260 becomes 4. Since neighbouring bytes
    // differ, a shifted or cut hello would not compare equal.
    for (std::size_t i = 0; i < hello.size(); ++i) hello[i] = static_cast<std::uint8_t>(i * 7 + 1);
    {
        BindAdhoc bind(a.node);
        ASSERT_EQ(sceNetAdhocMatchingSetHelloOpt(a.id, 476, hello.data()), 0);
    }
    // The hello arrives byte-identical.
    ASSERT_TRUE(b.waitFor([&](const auto& v) {
        for (const auto& e : v) {
            // Hellos sent before the option was set may already be in the log, so any matching one
            // will do, not just the first.
            if (e.kind == kMatch && e.event == SCE_NET_ADHOC_MATCHING_EVENT_HELLO && e.opt == hello) return true;
        }
        return false;
    })) << describe(b.events());

    // b asks, a accepts: a request event on a, accept on b, established on both.
    auto am = addr(a.node.mac()), bm = addr(b.node.mac());
    {
        BindAdhoc bind(b.node);
        ASSERT_EQ(sceNetAdhocMatchingSelectTarget(b.id, &am, 0, nullptr), 0);
    }
    // The request has to reach a before a selects b. Otherwise a's call would be a request of its
    // own, the crossing case tested further down.
    ASSERT_TRUE(a.waitFor(has(kMatch, SCE_NET_ADHOC_MATCHING_EVENT_REQUEST))) << describe(a.events());
    {
        BindAdhoc bind(a.node);
        // The same call that asked on b's side accepts here, because a request from this target is
        // pending.
        ASSERT_EQ(sceNetAdhocMatchingSelectTarget(a.id, &bm, 0, nullptr), 0);
    }
    ASSERT_TRUE(b.waitFor(has(kMatch, SCE_NET_ADHOC_MATCHING_EVENT_ACCEPT))) << describe(b.events());
    ASSERT_TRUE(b.waitFor(has(kMatch, SCE_NET_ADHOC_MATCHING_EVENT_ESTABLISHED))) << describe(b.events());
    ASSERT_TRUE(a.waitFor(has(kMatch, SCE_NET_ADHOC_MATCHING_EVENT_ESTABLISHED))) << describe(a.events());
    // A second relation is refused; an unknown target is reported.
    {
        BindAdhoc bind(a.node);
        // A well-formed address that belongs to neither console, so both calls must fail on the
        // lookup of the target.
        AdhocMac stranger{0x02, 0, 0x7f, 0, 0, 1};
        auto sm = addr(stranger);
        EXPECT_EQ(sceNetAdhocMatchingSelectTarget(a.id, &sm, 0, nullptr),
                  SCE_NET_ADHOC_MATCHING_ERROR_UNKNOWN_TARGET);
        EXPECT_EQ(sceNetAdhocMatchingCancelTarget(a.id, &sm), SCE_NET_ADHOC_MATCHING_ERROR_UNKNOWN_TARGET);
    }
    // Cancel of an established relation: the peer hears bye.
    {
        BindAdhoc bind(a.node);
        ASSERT_EQ(sceNetAdhocMatchingCancelTarget(a.id, &bm), 0);
    }
    ASSERT_TRUE(b.waitFor(has(kMatch, SCE_NET_ADHOC_MATCHING_EVENT_BYE))) << describe(b.events());
    // b only asked. If a's accept had gone out as a new request, b would have recorded one.
    EXPECT_EQ(testsupport::countOf(b.events(), kMatch, SCE_NET_ADHOC_MATCHING_EVENT_REQUEST), 0);
    a.down();
    b.down();
}

TEST_F(AdhocHost, CrossingRequestsEstablishWithoutRequestEvent)
{
    Console a("A"), b("B");
    a.up();
    b.up();
    meet(a, b);
    auto am = addr(a.node.mac()), bm = addr(b.node.mac());
    // A thread of its own lets the two calls overlap. The binding is made inside it, since the
    // main thread binds b at the same time.
    std::thread ta([&] {
        BindAdhoc bind(a.node);
        EXPECT_EQ(sceNetAdhocMatchingSelectTarget(a.id, &bm, 0, nullptr), 0);
    });
    {
        BindAdhoc bind(b.node);
        int r = sceNetAdhocMatchingSelectTarget(b.id, &am, 0, nullptr);
        // Either both asked at once, or a's request came first and this accepts it.
        EXPECT_EQ(r, 0);
    }
    ta.join();
    // Which side was first is left open, so only the common result is checked: both end up
    // established.
    ASSERT_TRUE(a.waitFor(has(kMatch, SCE_NET_ADHOC_MATCHING_EVENT_ESTABLISHED))) << describe(a.events());
    ASSERT_TRUE(b.waitFor(has(kMatch, SCE_NET_ADHOC_MATCHING_EVENT_ESTABLISHED))) << describe(b.events());
    a.down();
    b.down();
}

// What the other side hears when one side cancels or stops in each state.
TEST_F(AdhocHost, CancelAndStopTable)
{
    struct Row {
        const char* what;
        bool accept;   // the relation is established first
        bool byTarget; // the target (not the requester) ends it
        bool stop;     // matching stopped instead of a cancel
        int heard;     // event at the other side
    };
    const Row rows[] = {
        {"target refuses", false, true, false, SCE_NET_ADHOC_MATCHING_EVENT_DENY},
        {"requester withdraws", false, false, false, SCE_NET_ADHOC_MATCHING_EVENT_CANCEL},
        {"established, cancelled", true, false, false, SCE_NET_ADHOC_MATCHING_EVENT_BYE},
        {"pending, target stops", false, true, true, SCE_NET_ADHOC_MATCHING_EVENT_LEAVE},
        {"established, stop", true, true, true, SCE_NET_ADHOC_MATCHING_EVENT_BYE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // An event from an earlier row must not satisfy a wait in this one.
        AdhocLog::get().clear();
        Console req("Req"), tgt("Tgt");
        req.up();
        tgt.up();
        meet(req, tgt);
        auto rm = addr(req.node.mac()), tm = addr(tgt.node.mac());
        {
            BindAdhoc bind(req.node);
            ASSERT_EQ(sceNetAdhocMatchingSelectTarget(req.id, &tm, 0, nullptr), 0);
        }
        // Every row starts from a request that has arrived; ending the relation earlier would test
        // a state the target does not know yet.
        ASSERT_TRUE(tgt.waitFor(has(kMatch, SCE_NET_ADHOC_MATCHING_EVENT_REQUEST))) << describe(tgt.events());
        if (row.accept) {
            BindAdhoc bind(tgt.node);
            ASSERT_EQ(sceNetAdhocMatchingSelectTarget(tgt.id, &rm, 0, nullptr), 0);
            // The requester learns of the accept last, so its event shows that the relation stands
            // before either side ends it.
            ASSERT_TRUE(req.waitFor(has(kMatch, SCE_NET_ADHOC_MATCHING_EVENT_ESTABLISHED)));
        }
        // Example: "target refuses" has byTarget set, so the target cancels and the requester must
        // hear DENY. In "requester withdraws" the roles swap and the target hears CANCEL.
        Console& actor = row.byTarget ? tgt : req;
        Console& other = row.byTarget ? req : tgt;
        {
            BindAdhoc bind(actor.node);
            auto peer = addr(other.node.mac());
            // A stop ends the whole matching object and takes no target, while a cancel names the
            // one peer.
            if (row.stop) {
                ASSERT_EQ(sceNetAdhocMatchingStop(actor.id), 0);
            } else {
                ASSERT_EQ(sceNetAdhocMatchingCancelTarget(actor.id, &peer), 0);
            }
        }
        // EXPECT instead of ASSERT, so the consoles are shut down and the remaining rows still run
        // after a failure.
        EXPECT_TRUE(other.waitFor(has(kMatch, row.heard))) << describe(other.events());
        req.down();
        tgt.down();
    }
}

TEST_F(AdhocHost, SilentRelatedPeerTimesOut)
{
    Console a("A"), b("B");
    a.up();
    b.up();
    meet(a, b);
    auto bm = addr(b.node.mac());
    {
        BindAdhoc bind(a.node);
        ASSERT_EQ(sceNetAdhocMatchingSelectTarget(a.id, &bm, 0, nullptr), 0);
    }
    // b must hold the request before it falls silent, or the timeout could come from a request
    // that never arrived.
    ASSERT_TRUE(b.waitFor(has(kMatch, SCE_NET_ADHOC_MATCHING_EVENT_REQUEST)));
    // b falls silent without a word: its socket stays, its traffic stops.
    b.node.setWlanSwitch(false);
    {
        BindAdhoc bind(b.node);
        // Leaving the group stops its beacons and hellos; no matching message is sent.
        sceNetAdhocctlDisconnect();
    }
    // b has not accepted, so what times out on a is a relation that is still pending.
    EXPECT_TRUE(a.waitFor(has(kMatch, SCE_NET_ADHOC_MATCHING_EVENT_TIMEOUT))) << describe(a.events());
    a.down();
    b.down();
}

TEST_F(AdhocHost, GameModeBlocksAndLeave)
{
    Console host("Host"), join("Join");
    host.up(false);
    join.up(false);
    meet(host, join);
    // Both consoles leave the ordinary group first, and each waits for its disconnect event before
    // it enters game mode.
    for (Console* c : {&host, &join}) {
        BindAdhoc bind(c->node);
        ASSERT_EQ(sceNetAdhocctlDisconnect(), 0);
        ASSERT_TRUE(c->waitFor(has(kCtl, SCE_NET_ADHOCCTL_EVENT_DISCONNECT)));
    }
    auto game = group("B885C8B");
    // Entry 0 is the host and entry 1 the joiner. The joiner names the host by entry 0, and each
    // side later makes its replica from the other's entry.
    SceNetEtherAddr macs[2] = {addr(host.node.mac()), addr(join.node.mac())};
    {
        BindAdhoc bind(host.node);
        ASSERT_EQ(sceNetAdhocctlCreateEnterGameMode(&game, 1, 2, macs, 10000000, 0), 0);
    }
    {
        BindAdhoc bind(join.node);
        ASSERT_EQ(sceNetAdhocctlJoinEnterGameMode(&game, &macs[0], 10000000, 0), 0);
    }
    // Both enter calls return at once; the game mode event tells when the blocks may be created.
    for (Console* c : {&host, &join}) {
        ASSERT_TRUE(c->waitFor(has(kCtl, SCE_NET_ADHOCCTL_EVENT_GAMEMODE))) << describe(c->events());
    }
    // Master and replica buffers for host and joiner. They are handed over once, and the later
    // update calls take no buffer, so they must stay alive while game mode lasts.
    std::uint8_t hm[256] = {}, hr[256] = {}, jm[256] = {}, jr[256] = {};
    int hid, jid;
    {
        BindAdhoc bind(host.node);
        ASSERT_EQ(sceNetAdhocGameModeCreateMaster(hm, 256), 0);
        hid = sceNetAdhocGameModeCreateReplica(&macs[1], hr, 256);
        ASSERT_GE(hid, 0);
        SceNetEtherAddr zero{};
        // The buffer and size are valid here; the all-zero address alone is the reason for the
        // failure.
        EXPECT_LT(sceNetAdhocGameModeCreateReplica(&zero, hr, 256), 0);
    }
    {
        BindAdhoc bind(join.node);
        ASSERT_EQ(sceNetAdhocGameModeCreateMaster(jm, 256), 0);
        jid = sceNetAdhocGameModeCreateReplica(&macs[0], jr, 256);
        ASSERT_GE(jid, 0);
    }
    // Two blocks sent; the replica gives the newest once, then no new data.
    {
        BindAdhoc bind(host.node);
        // The update sends the buffer as it is at the call, so the values 1 and 2 go out as two
        // blocks.
        hm[0] = 1;
        ASSERT_EQ(sceNetAdhocGameModeUpdateMaster(), 0);
        hm[0] = 2;
        ASSERT_EQ(sceNetAdhocGameModeUpdateMaster(), 0);
    }
    {
        BindAdhoc bind(join.node);
        SceNetAdhocGameModeOptData opt{16, 0, 0};
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The joiner may see 1 first or go straight to 2, depending on when the blocks arrive, so
        // the loop waits for the newest value.
        while (jr[0] != 2 && std::chrono::steady_clock::now() < deadline) {
            ASSERT_EQ(sceNetAdhocGameModeUpdateReplica(jid, &opt), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(jr[0], 2);
        ASSERT_EQ(sceNetAdhocGameModeUpdateReplica(jid, &opt), 0);
        // The block with 2 was taken in the loop and none followed, so this update succeeds
        // without new data.
        EXPECT_EQ(opt.newData, 0);
        EXPECT_EQ(opt.size, 16);
    }
    // The host leaves: the joiner's replica reports the lost link.
    {
        BindAdhoc bind(host.node);
        ASSERT_EQ(sceNetAdhocctlExitGameMode(), 0);
        // The last argument asks for a second disconnect event; the first was recorded when the
        // host left the ordinary group.
        ASSERT_TRUE(host.waitFor(has(kCtl, SCE_NET_ADHOCCTL_EVENT_DISCONNECT, 0, 2)));
    }
    {
        BindAdhoc bind(join.node);
        SceNetAdhocGameModeOptData opt{16, 0, 0};
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int r = 0;
        // The update keeps returning 0 until the loss has been noticed, so the error is polled for
        // and checked after the loop.
        while ((r = sceNetAdhocGameModeUpdateReplica(jid, &opt)) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(r, SCE_NET_ADHOC_ERROR_GAMEMODE_LOST);
        // The joiner did not leave game mode itself, yet its master is gone as well once the link
        // is lost.
        EXPECT_EQ(sceNetAdhocGameModeUpdateMaster(), SCE_NET_ADHOC_ERROR_NOT_CREATED);
    }
    host.down();
    join.down();
}

TEST_F(AdhocHost, GameModeTimesOutAlone)
{
    Console host("Host");
    host.up(false);
    ASSERT_TRUE(host.waitFor(has(kCtl, SCE_NET_ADHOCCTL_EVENT_CONNECT)));
    BindAdhoc bind(host.node);
    ASSERT_EQ(sceNetAdhocctlDisconnect(), 0);
    ASSERT_TRUE(host.waitFor(has(kCtl, SCE_NET_ADHOCCTL_EVENT_DISCONNECT)));
    auto game = group("12345678");
    // The second address belongs to no node, so the expected member never joins.
    SceNetEtherAddr macs[2] = {addr(host.node.mac()), addr(AdhocMac{0x02, 0, 0x7f, 0, 0, 9})};
    ASSERT_EQ(sceNetAdhocctlCreateEnterGameMode(&game, 1, 2, macs, 10000000, 0), 0);
    // The create call has already returned 0; the failure comes as an event with code 0 and the
    // timeout error.
    EXPECT_TRUE(host.waitFor(has(kCtl, 0, SCE_NET_ADHOCCTL_ERROR_TIMEOUT)))
        << describe(host.events());
    host.down();
}

// Foreign or malformed datagrams change nothing and are counted as dropped.
TEST_F(AdhocHost, HostileDatagramsAreDropped)
{
    // raw is a full console because the sender address must match the sending port. It runs
    // without matching, so it sends no requests of its own.
    Console a("A"), raw("Raw");
    a.up();
    raw.up(false);
    meet(a, raw);
    // Let the beacons and hellos of the meeting settle, then count.
    auto product = psp::control::adhocProduct(a.node);
    AdhocMac rawMac = raw.node.mac();
    std::array<std::uint8_t, 8> room{'r', 'o', 'o', 'm', 0, 0, 0, 0};
    // Builds a request that would be accepted. Each case below changes one thing in it, so a drop
    // can be put down to that change.
    auto base = [&] {
        AdhocDatagram d;
        d.kind = 4;  // request
        d.product = product;
        d.from = rawMac;
        d.group = room;
        return d;
    };
    std::vector<std::vector<std::uint8_t>> hostile;
    {
        auto d = base();
        d.product[0] ^= 1;  // another game
        hostile.push_back(psp::control::encodeAdhoc(d));
    }
    {
        auto d = base();
        d.group[0] = 'x';  // another group
        hostile.push_back(psp::control::encodeAdhoc(d));
    }
    {
        auto d = base();
        d.from = a.node.mac();  // our own MAC
        hostile.push_back(psp::control::encodeAdhoc(d));
    }
    {
        auto d = base();
        d.from = AdhocMac{0x02, 0, 0x7f, 0, 0x12, 0x34};  // not the sending port's MAC
        hostile.push_back(psp::control::encodeAdhoc(d));
    }
    {
        auto d = base();
        d.to = AdhocMac{0x02, 0, 0x7f, 0, 0x12, 0x35};  // for someone else
        hostile.push_back(psp::control::encodeAdhoc(d));
    }
    {
        auto bytes = psp::control::encodeAdhoc(base());
        bytes.push_back(0);  // one byte too many
        hostile.push_back(bytes);
    }
    {
        auto d = base();
        d.kind = 3;  // hello announcing more than it carries
        d.payload.assign(10, 1);
        auto bytes = psp::control::encodeAdhoc(d);
        bytes[48] = 200;
        hostile.push_back(bytes);
    }
    // Three bytes cannot even hold one of the six-byte addresses.
    hostile.push_back(std::vector<std::uint8_t>(3, 0xFF));
    // Taken before sending, since the traffic of the meeting may have been counted already.
    std::uint64_t before = a.node.dropped();
    for (const auto& bytes : hostile) raw.node.sendRaw(a.node.port(), bytes);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (a.node.dropped() < before + hostile.size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Other traffic may be dropped in the same time, so the count is a lower bound: from 5, the 8
    // datagrams must bring it to 13 or more.
    EXPECT_GE(a.node.dropped(), before + hostile.size());
    // The same request, well formed, is heard.
    raw.node.sendRaw(a.node.port(), psp::control::encodeAdhoc(base()));
    ASSERT_TRUE(a.waitFor(has(kMatch, SCE_NET_ADHOC_MATCHING_EVENT_REQUEST))) << describe(a.events());
    // Most of the bad datagrams were requests too; had one of them been taken, the count would be
    // above 1.
    EXPECT_EQ(testsupport::countOf(a.events(), kMatch, SCE_NET_ADHOC_MATCHING_EVENT_REQUEST), 1);
    a.down();
    raw.down();
}

// Beacons and hellos from 100,000 made-up addresses: the table stays within
// its limit, the real peer that keeps sending stays listed throughout, and
// the made-up senders expire once they have been silent long enough.
TEST_F(AdhocHost, RandomAddressFloodKeepsTheTableBounded)
{
    Console a("A"), b("B");
    a.up();
    b.up();
    meet(a, b);
    auto product = psp::control::adhocProduct(a.node);
    // A fixed seed gives the same sequence of addresses in every run.
    std::mt19937 rng(33);
    auto bm = addr(b.node.mac());
    SceNetAdhocctlPeerInfo info{};
    std::size_t most = 0;
    int missingB = 0;
    for (int i = 0; i < 100000; ++i) {
        AdhocDatagram d;
        d.product = product;
        d.group = {'r', 'o', 'o', 'm', 0, 0, 0, 0};
        d.from = AdhocMac{0x0A, 0, 0, 0, 0, 0};  // not a derived address: any port may claim it once
        for (int k = 1; k < 6; ++k) d.from[k] = static_cast<std::uint8_t>(rng());
        // Even rounds send beacons and odd rounds hellos, so both ways into the peer table are
        // flooded.
        if (i % 2 == 0) {
            d.kind = 1;
            d.payload.assign(128, 'x');
        } else {
            d.kind = 3;
            d.payload = {4, 0, 0, 0, 1, 2, 3, 4};
        }
        // Handed straight to the node, past the socket, so no datagram is lost in a full receive
        // buffer. The source ports cycle through 30000 to 30999.
        a.node.receive(psp::control::encodeAdhoc(d), 30000 + i % 1000);
        // Sampled at i = 999, 1999 and so on, 100 times in all, while the flood is still running.
        if (i % 1000 == 999) {
            most = std::max(most, a.node.peerCount());
            BindAdhoc bind(a.node);
            // Adds 1 for each sample in which B is not listed; the sum must stay 0.
            missingB += sceNetAdhocctlGetPeerInfo(&bm, sizeof info, &info) != 0;
        }
    }
    EXPECT_LE(most, psp::control::kAdhocMaxPeers);
    EXPECT_EQ(missingB, 0);
    // Silent for longer than the keep-alive, the made-up senders leave; B stays.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (a.node.peerCount() > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(a.node.peerCount(), 1u);
    {
        BindAdhoc bind(a.node);
        EXPECT_EQ(sceNetAdhocctlGetPeerInfo(&bm, sizeof info, &info), 0);
    }
    a.down();
    b.down();
}

// Shared between the slow handler and the test below. The handler writes the first three; the test
// sets removed once DelHandler has returned.
std::atomic<int> slowCalls{0};
std::atomic<bool> slowInside{false};
std::atomic<bool> callAfterRemoval{false};
std::atomic<bool> removed{false};

// Sleeps 20 ms so that the removal can meet a running call. The count goes up before slowInside is
// cleared, so a test that sees the handler idle also sees the finished call counted.
void slowHandler(int, int, void*)
{
    if (removed.load()) callAfterRemoval = true;
    slowInside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++slowCalls;
    slowInside = false;
}

// DelHandler and Term return only once the handler can no longer run.
TEST_F(AdhocHost, HandlerRemovalWaitsForTheRunningCall)
{
    AdhocNode node("N", kScale);
    BindAdhoc bind(node);
    ASSERT_EQ(sceNetInit(0x20000, 0x28, 0, 0x28, 0), 0);
    ASSERT_EQ(sceNetAdhocInit(), 0);
    ASSERT_EQ(sceNetAdhocctlInit(0x2C00, 0x30, &testsupport::testProduct()), 0);
    int id = sceNetAdhocctlAddHandler(slowHandler, nullptr);
    ASSERT_GE(id, 0);
    // Five events at 20 ms each keep the handler busy for about 100 ms, so calls may still be
    // queued when it is removed.
    for (int i = 0; i < 5; ++i) node.injectControl(SCE_NET_ADHOCCTL_EVENT_SCAN, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Removal has to begin while a call is running; before that it would have nothing to wait for.
    while (!slowInside.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(sceNetAdhocctlDelHandler(id), 0);
    removed = true;
    // A removal that returned at once would find the handler still asleep in its 20 ms.
    EXPECT_FALSE(slowInside.load());
    int calls = slowCalls.load();
    EXPECT_GE(calls, 1);
    node.injectControl(SCE_NET_ADHOCCTL_EVENT_SCAN, 0);
    // A fresh handler sees the next event; the removed one never again.
    id = sceNetAdhocctlAddHandler(testsupport::recordControl, nullptr);
    node.injectControl(SCE_NET_ADHOCCTL_EVENT_SCAN, 0);
    // An event recorded by the new handler shows that delivery went on after the removal, so the
    // next two checks are not made before anything could have happened.
    EXPECT_TRUE(AdhocLog::get().waitFor(node.mac(), has(kCtl, SCE_NET_ADHOCCTL_EVENT_SCAN)));
    EXPECT_FALSE(callAfterRemoval.load());
    EXPECT_EQ(slowCalls.load(), calls);
    sceNetAdhocctlTerm();
    sceNetAdhocTerm();
    sceNetTerm();
}

}  // namespace
