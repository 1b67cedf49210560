/*
 * Runs ICE agents over an in-memory datagram queue that a manual clock drives. Each TestEndpoint
 * owns one agent and acts as its owner, and it creates one Port per component to act as that
 * component's owner. Port::send only queues outgoing datagrams on the AgentWire.
 * AgentWire::deliverOne later pops one datagram, applies the NAT table, hands STUN to the matching
 * component or keeps other payloads as media, and then lets the agents process. exchange swaps
 * credentials and candidates so connectivity checks can begin. AgentWire sets up the ICE library
 * with its clock when constructed and shuts it down when destroyed, so tests declare the wire
 * before its endpoints.
 */
#include "tests/protocols/ice/agent/harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/wq_random/wq_random.h"
#include "protocols/demux/packet_demux.h"
#include "tests/protocols/ice/kit/test_address.h"

namespace IceTestKit {

namespace {

// Wake hook that does nothing, because the harness itself calls Ice::processPendingAgents after
// each delivery and each fired timer, so no thread needs waking.
class NoWake final : public Ice::IceThreadHelper {
public:
    void wake() override {}
};

// One shared instance, handed to Ice::initialise by every AgentWire.
NoWake g_noWake;

bool sameEndpoint(const IpAddress &a, uint16_t ap, const IpAddress &b, uint16_t bp)
{
    return ap == bp && ipAddressEqual(&a, &b);
}

}  // namespace

// Registers itself on the wire so deliverOne can route datagrams to its ports. The name is copied
// into the agent configuration and truncated to fit.
TestEndpoint::TestEndpoint(AgentWire *w, const char *n, bool controlling) : wire(w), name(n)
{
    Ice::AgentConfiguration c = Ice::defaultAgentConfiguration();
    c.controlling = controlling ? 1 : 0;
    std::snprintf(c.name, sizeof c.name, "%s", n);
    agent = Ice::Agent::create(c, this);
    wire->endpoints.push_back(this);
}

// The agent is destroyed before the ports are deleted. Each Port is the owner passed to
// createComponent, so deleting it first would leave components with a dead owner while the agent
// tears them down.
TestEndpoint::~TestEndpoint()
{
    if (agent != nullptr)
        agent->destroy();
    for (Port *p : ports)
        delete p;
}

// Every line is kept for tests to search. When ICE_TEST_VERBOSE is set, the line is also printed
// with the current manual-clock time.
void TestEndpoint::log(const char *line)
{
    lines.emplace_back(line);
    if (wire->verbose)
        std::printf("%llu %s\n", static_cast<unsigned long long>(wire->clock.nowMs()), line);
}

// The Port remembers the base address and port, which is what deliverOne compares a datagram's
// destination against.
Ice::Component *TestEndpoint::addComponent(uint32_t componentId, const char *address, uint16_t port)
{
    Ice::ComponentConfiguration *c = new Ice::ComponentConfiguration();
    std::memset(c, 0, sizeof *c);
    c->componentId = componentId;
    c->baseCount = 1;
    c->bases[0].address = makeAddress(address);
    c->bases[0].port = port;
    // An invalid TURN address leaves this base without a relay server.
    ipAddressInvalidate(&c->bases[0].turnServerAddress);
    Port *p = new Port();
    p->endpoint = this;
    p->base = c->bases[0].address;
    p->basePort = port;
    p->component = agent->createComponent(*c, p);
    delete c;
    ports.push_back(p);
    return p->component;
}

// The struct is zeroed first so unset fields read as zero, and a null turnServer leaves the TURN
// address invalid. Credentials are copied with truncation to the buffer size, and each length is
// taken from the stored copy, so text and length always agree.
Ice::LocalBase TestEndpoint::makeBase(const char *address, uint16_t port, const char *turnServer, uint16_t turnPort,
                                      const char *user, const char *password)
{
    Ice::LocalBase b;
    std::memset(&b, 0, sizeof b);
    b.address = makeAddress(address);
    b.port = port;
    if (turnServer != nullptr)
        b.turnServerAddress = makeAddress(turnServer);
    else
        ipAddressInvalidate(&b.turnServerAddress);
    b.turnServerPort = turnPort;
    std::snprintf(b.turnUserName, sizeof b.turnUserName, "%s", user);
    b.turnUserNameLength = static_cast<uint32_t>(std::strlen(b.turnUserName));
    std::snprintf(b.turnPassword, sizeof b.turnPassword, "%s", password);
    b.turnPasswordLength = static_cast<uint32_t>(std::strlen(b.turnPassword));
    return b;
}

Ice::Component *TestEndpoint::addComponent(uint32_t componentId, const std::vector<Ice::LocalBase> &bases,
                                           const char *turnHostName)
{
    Ice::ComponentConfiguration *c = new Ice::ComponentConfiguration();
    std::memset(c, 0, sizeof *c);
    c->componentId = componentId;
    // A null host name is stored as an empty string.
    std::snprintf(c->turnHostName, sizeof c->turnHostName, "%s", turnHostName != nullptr ? turnHostName : "");
    c->baseCount = static_cast<uint32_t>(bases.size());
    for (size_t i = 0; i < bases.size() && i < Ice::MAX_BASES_PER_COMPONENT; ++i)
        c->bases[i] = bases[i];
    Port *p = new Port();
    p->endpoint = this;
    p->base = bases.empty() ? makeAddress("0.0.0.0") : bases[0].address;
    p->basePort = bases.empty() ? 0 : bases[0].port;
    p->component = agent->createComponent(*c, p);
    delete c;
    ports.push_back(p);
    return p->component;
}

// Reads at most 32 candidates from the component at that position in ports. The index is not
// checked against ports.size().
std::vector<IceCandidate> TestEndpoint::localCandidates(uint32_t index)
{
    IceCandidate out[32];
    const uint32_t n = ports[index]->component->getLocalCandidates(out, 32);
    return std::vector<IceCandidate>(out, out + n);
}

// The datagram is queued rather than delivered, so a send made while an agent is running does not
// re-enter any agent. The copy kept in sent lets tests inspect traffic. The result is always true.
bool TestEndpoint::Port::send(const uint8_t *data, uint32_t length, const IpAddress &baseAddress, uint16_t port,
                              const IpAddress &toAddress, uint16_t toPort)
{
    WireDatagram d;
    d.bytes.assign(data, data + length);
    d.from = baseAddress;
    d.fromPort = port;
    d.to = toAddress;
    d.toPort = toPort;
    sent.push_back(d);
    endpoint->wire->post(d);
    return true;
}

// Starts the manual clock at 1000 ms. Printing is turned on whenever ICE_TEST_VERBOSE is set,
// whatever its value.
AgentWire::AgentWire()
{
    wq_random_initialise();
    Ice::initialise(nullptr, &clock, &g_noWake);
    clock.setNow(1000);
    verbose = std::getenv("ICE_TEST_VERBOSE") != nullptr;
}

AgentWire::~AgentWire() { Ice::shutdown(); }

// Several mappings may be added, and deliverOne checks them in the order they were added.
void AgentWire::addNat(const char *privateAddress, uint16_t privatePort, const char *publicAddress,
                       uint16_t publicPort)
{
    m_nats.push_back({makeAddress(privateAddress), privatePort, makeAddress(publicAddress), publicPort});
}

void AgentWire::post(const WireDatagram &datagram) { m_queue.push_back(datagram); }

bool AgentWire::deliverOne()
{
    if (m_queue.empty())
        return false;
    WireDatagram d = m_queue.front();
    m_queue.erase(m_queue.begin());
    // Source rewrite: the receiver sees the sender's public mapping, not its private base.
    for (const Nat &n : m_nats) {
        if (sameEndpoint(d.from, d.fromPort, n.privateAddress, n.privatePort)) {
            d.from = n.publicAddress;
            d.fromPort = n.publicPort;
        }
    }
    IpAddress to = d.to;
    uint16_t toPort = d.toPort;
    for (const Nat &n : m_nats) {
        if (sameEndpoint(to, toPort, n.privateAddress, n.privatePort)) {
            ++dropped;  // a private address behind a NAT cannot be reached
            return true;
        }
        if (sameEndpoint(to, toPort, n.publicAddress, n.publicPort)) {
            to = n.privateAddress;
            toPort = n.privatePort;
        }
    }
    // The first port whose recorded base matches takes the datagram. STUN goes to the component,
    // and anything else goes to the endpoint's media list.
    for (TestEndpoint *e : endpoints) {
        for (TestEndpoint::Port *p : e->ports) {
            if (!sameEndpoint(p->base, p->basePort, to, toPort))
                continue;
            if (packetIsStun(d.bytes.data(), static_cast<uint32_t>(d.bytes.size())))
                p->component->dataReceived(d.bytes.data(), static_cast<uint32_t>(d.bytes.size()), to, toPort, d.from,
                                           d.fromPort);
            else
                e->media.push_back(d.bytes);
            // Lets the agents act at once on what the component just received.
            Ice::processPendingAgents();
            return true;
        }
    }
    // No recorded base owns the destination.
    ++dropped;
    return true;
}

// Credentials go across in both directions first. Components are then paired by their position in
// ports, up to the shorter list. Candidates are read at this moment, so only those gathered by
// then are sent across.
void AgentWire::exchange(TestEndpoint &a, TestEndpoint &b)
{
    char ufrag[Ice::ICE_CREDENTIAL_BYTES], pwd[Ice::ICE_CREDENTIAL_BYTES];
    a.agent->getLocalCredentials(ufrag, pwd);
    b.agent->setRemoteCredentials(ufrag, pwd);
    b.agent->getLocalCredentials(ufrag, pwd);
    a.agent->setRemoteCredentials(ufrag, pwd);
    for (size_t i = 0; i < a.ports.size() && i < b.ports.size(); ++i) {
        std::vector<IceCandidate> ac = a.localCandidates(static_cast<uint32_t>(i));
        std::vector<IceCandidate> bc = b.localCandidates(static_cast<uint32_t>(i));
        b.ports[i]->component->configureRemoteCandidates(ac.data(), static_cast<uint32_t>(ac.size()));
        a.ports[i]->component->configureRemoteCandidates(bc.data(), static_cast<uint32_t>(bc.size()));
    }
}

}  // namespace IceTestKit
