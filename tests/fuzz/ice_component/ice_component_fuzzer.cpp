// ice_component_fuzzer: arbitrary datagrams into an ICE component with remote
// credentials and a candidate pair (direct, or inside a TURN channel frame),
// and into the TURN chooser's receive path. The first byte picks the path.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocols/ice/agent/agent.h"
#include "protocols/ice/chooser/turn_chooser.h"
#include "tests/protocols/ice/agent/agent_harness.h"
#include "tests/protocols/ice/kit/test_address.h"

using namespace IceTestKit;

namespace {

constexpr uint16_t kChannel = 0x4000;

class SilentProvider final : public Ice::TurnChooserProvider {
public:
    bool send(const IpAddress &, uint16_t, const uint8_t *, uint32_t) override { return true; }
    void wake() override {}
    void reachabilityChanged() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t path = data[0] % 3;
    const uint8_t *body = data + 1;
    const uint32_t length = static_cast<uint32_t>(size - 1);
    AgentWire wire;
    if (path == 2) {
        SilentProvider provider;
        Ice::TurnChooser *chooser = Ice::TurnChooser::create();
        chooser->setProvider(&provider);
        Ice::TurnChooserServerConfig c;
        std::memset(&c, 0, sizeof c);
        std::snprintf(c.hostName, sizeof c.hostName, "192.0.2.1");
        c.port = 3478;
        c.zelto = 1;
        chooser->setServers(&c, 1);
        chooser->process();
        chooser->receive(body, length);
        chooser->destroy();
        return 0;
    }
    TestEndpoint ours(&wire, "ours", (data[0] & 4) != 0);
    ours.addComponent(1, "10.0.0.2", 6000);
    ours.agent->activate();
    ours.agent->setRemoteCredentials("peer", "peerpasswordpeerpasswd");
    IceCandidate peer;
    std::memset(&peer, 0, sizeof peer);
    peer.type = IceCandidate::ICE_CANDIDATE_TYPE_HOST;
    peer.address = makeAddress("10.0.0.9");
    peer.port = 7000;
    peer.priority = 2130706431;
    ipAddressInvalidate(&peer.relatedAddress);
    ours.ports[0]->component->configureRemoteCandidates(&peer, 1);
    if (path == 0)
        ours.ports[0]->component->dataReceived(body, length, makeAddress("10.0.0.2"), 6000, makeAddress("10.0.0.9"),
                                               7000);
    else
        ours.ports[0]->component->channelDataReceived(body, length, makeAddress("10.0.0.2"), 6000,
                                                      makeAddress("192.0.2.1"), 3478, kChannel);
    Ice::processPendingAgents();
    while (wire.deliverOne()) {
    }
    return 0;
}
