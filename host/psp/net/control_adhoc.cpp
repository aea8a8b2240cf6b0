// Test control API of the ad-hoc libraries.
#include "pspcontrol/control_adhoc.h"

#include <memory>
#include <mutex>

#include "psp/net/adhoc_internal.h"

namespace psp::control {

using psp::host::adhoc::Node;

// Gives tests a handle on an ad-hoc node, either one they create or the one current() returns.
// AdhocNode forwards its calls to a Node, and owned_ decides whether the destructor deletes it.
// BindAdhoc makes a node the bound one for a scope, and encodeAdhoc builds raw bytes that sendRaw
// or receive can take. The public peer limit must equal the internal one, or the build stops here.
static_assert(kAdhocMaxPeers == psp::host::adhoc::kMaxPeers);

AdhocNode::AdhocNode(std::string nickname, double timeScale) : owned_(true)
{
    // Settings supply the starting values; the name, explicitMac and time scale are then
    // overridden before the node is built from them.
    psp::host::adhoc::NodeConfig c = psp::host::adhoc::configFromSettings();
    c.nickname = std::move(nickname);
    c.explicitMac = false;
    c.timeScale = timeScale;
    node_ = new Node(c);
}

AdhocNode::AdhocNode(Node* borrowed) : node_(borrowed), owned_(false) {}

AdhocNode::~AdhocNode()
{
    if (owned_) delete node_;
}

AdhocNode& AdhocNode::process()
{
    // One view per node ever made; a reset makes a new node and a new view.
    static std::mutex m;
    // Views are held by pointer, so a reference handed out earlier stays valid when the vector
    // grows. They borrow their nodes and never delete them.
    static std::vector<std::unique_ptr<AdhocNode>> views;
    Node* n = &psp::host::adhoc::current();
    std::lock_guard g(m);
    for (auto& v : views) {
        if (v->node_ == n) return *v;
    }
    views.push_back(std::unique_ptr<AdhocNode>(new AdhocNode(n)));
    return *views.back();
}

int AdhocNode::port() const { return node_->port(); }
AdhocMac AdhocNode::mac() const { return node_->mac(); }
void AdhocNode::injectControl(int event, int error) { node_->injectControl(event, error); }
void AdhocNode::injectMatching(int event, const AdhocMac& peer) { node_->injectMatching(event, peer); }
void AdhocNode::setWlanSwitch(bool on) { node_->setWlanSwitch(on); }
void AdhocNode::sendRaw(int port, const std::vector<std::uint8_t>& bytes) { node_->sendRaw(port, bytes); }
std::uint64_t AdhocNode::dropped() const { return node_->dropped(); }
std::size_t AdhocNode::peerCount() const { return node_->peerCount(); }

void AdhocNode::receive(const std::vector<std::uint8_t>& bytes, int sourcePort)
{
    node_->receive(bytes.data(), bytes.size(), 0x7F000001u, sourcePort);
}

// The earlier binding is read before the body replaces it, and the destructor puts it back. Nested
// guards must therefore end in reverse order of creation.
BindAdhoc::BindAdhoc(AdhocNode& node) : previous_(psp::host::adhoc::bound())
{
    psp::host::adhoc::bind(&node.node());
}

BindAdhoc::~BindAdhoc()
{
    psp::host::adhoc::bind(previous_);
}

std::vector<std::uint8_t> encodeAdhoc(const AdhocDatagram& d)
{
    psp::host::adhoc::Datagram w;
    // The kind is cast without a range check, so a test can build datagrams that decode refuses,
    // such as kind 0.
    w.kind = static_cast<psp::host::adhoc::Kind>(d.kind);
    w.product = d.product;
    w.from = d.from;
    w.to = d.to;
    w.group = d.group;
    w.sequence = d.sequence;
    w.payload = d.payload;
    return psp::host::adhoc::encode(w);
}

std::array<std::uint8_t, 16> adhocProduct(AdhocNode& node)
{
    return node.node().product();
}

void resetAdhoc()
{
    psp::host::adhoc::resetDefault();
}

}  // namespace psp::control
