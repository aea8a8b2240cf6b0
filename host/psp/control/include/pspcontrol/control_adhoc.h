// Test control API, ad-hoc part: extra simulated consoles in the same
// process, binding a thread's sce* calls to one of them, injected events,
// the wireless switch and hand-made datagrams.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace psp::host::adhoc {
class Node;
}

namespace psp::control {

using AdhocMac = std::array<std::uint8_t, 6>;

// Senders a node lists at most; those not heard from for longer than the
// matching keep-alive (and at least 2 s) leave the list.
constexpr std::size_t kAdhocMaxPeers = 256;

// One console: its own UDP slot on 127.0.0.1 (port base from
// VANTOR_ADHOC_PORT), its own threads; the MAC is derived from the port.
// Protocol intervals are multiplied by `timeScale` (0 < scale <= 1).
class AdhocNode {
public:
    explicit AdhocNode(std::string nickname = "PSP", double timeScale = 1.0);
    ~AdhocNode();
    AdhocNode(const AdhocNode&) = delete;
    AdhocNode& operator=(const AdhocNode&) = delete;

    int port() const;
    AdhocMac mac() const;
    // Events come on the node's control or matching thread, as real ones.
    void injectControl(int event, int error);
    void injectMatching(int event, const AdhocMac& peer);
    void setWlanSwitch(bool on);
    // Sends bytes as they are from this node's socket.
    void sendRaw(int port, const std::vector<std::uint8_t>& bytes);
    // Datagrams refused so far (foreign, malformed, wrong group, a new
    // sender while the table is full ...).
    std::uint64_t dropped() const;
    // Hands bytes to the node as a datagram from 127.0.0.1:sourcePort, on the
    // calling thread (no socket, nothing lost on the way).
    void receive(const std::vector<std::uint8_t>& bytes, int sourcePort);
    // Senders the node lists now (at most kAdhocMaxPeers).
    std::size_t peerCount() const;
    psp::host::adhoc::Node& node() { return *node_; }

    // The process's node (made from the settings on first use).
    static AdhocNode& process();

private:
    explicit AdhocNode(psp::host::adhoc::Node* borrowed);
    psp::host::adhoc::Node* node_;
    bool owned_;
};

// While it lives, the calling thread's sce* network calls go to `node`.
class BindAdhoc {
public:
    explicit BindAdhoc(AdhocNode& node);
    ~BindAdhoc();
    BindAdhoc(const BindAdhoc&) = delete;
    BindAdhoc& operator=(const BindAdhoc&) = delete;

private:
    psp::host::adhoc::Node* previous_;
};

// A datagram as the nodes send them (kinds: 1 beacon, 3 hello, 4 request,
// 5 accept, 12 join, 13 start, 14 game leave, 15 block ...).
struct AdhocDatagram {
    int kind = 1;
    std::array<std::uint8_t, 16> product{};
    AdhocMac from{};
    AdhocMac to{};
    std::array<std::uint8_t, 8> group{};
    std::uint32_t sequence = 0;
    std::vector<std::uint8_t> payload;
};
std::vector<std::uint8_t> encodeAdhoc(const AdhocDatagram& d);
// The product id a node was given by sceNetAdhocctlInit.
std::array<std::uint8_t, 16> adhocProduct(AdhocNode& node);

// Ends the process's node (its threads and socket); the next call makes a
// new one from the settings.
void resetAdhoc();

}  // namespace psp::control
