#pragma once

// Two (or more) ICE agents on an in-memory wire with the manual clock of the
// ICE test kit. Endpoints may sit behind a NAT that rewrites their source
// address and only lets answers back in on the mapped address.

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/ice/agent/agent.h"
#include "protocols/ice/agent/component.h"
#include "tests/protocols/ice/kit/manual_timers.h"

namespace IceTestKit {

struct WireDatagram {
    std::vector<uint8_t> bytes;
    IpAddress from;
    uint16_t fromPort;
    IpAddress to;
    uint16_t toPort;
};

class AgentWire;

// The media bridge's part for one agent: agent owner and component owners.
class TestEndpoint final : public Ice::AgentOwner {
public:
    TestEndpoint(AgentWire *wire, const char *name, bool controlling);
    ~TestEndpoint();

    // Adds a component with one UDP base at address:port (no TURN).
    Ice::Component *addComponent(uint32_t componentId, const char *address, uint16_t port);
    // Adds a component with these bases (at most 32) and TURN host name.
    Ice::Component *addComponent(uint32_t componentId, const std::vector<Ice::LocalBase> &bases,
                                 const char *turnHostName);
    // A UDP base, optionally with a TURN server and credentials.
    static Ice::LocalBase makeBase(const char *address, uint16_t port, const char *turnServer = nullptr,
                                   uint16_t turnPort = 0, const char *user = "", const char *password = "");
    std::vector<IceCandidate> localCandidates(uint32_t componentIndex);

    // AgentOwner
    void allocationsReleased(bool timedOut) override { released.push_back(timedOut); }
    void candidatesGathered(bool final) override { gathered.push_back(final); }
    void log(const char *line) override;
    void iceComplete(const Ice::SignalledCandidates &record) override { completions.push_back(record); }
    void iceFailure(Ice::FailureReason reason) override { failures.push_back(reason); }

    struct Port final : public Ice::ComponentOwner {
        TestEndpoint *endpoint = nullptr;
        Ice::Component *component = nullptr;
        IpAddress base;
        uint16_t basePort = 0;
        uint32_t keepalives = 0;
        std::vector<WireDatagram> sent;
        bool send(const uint8_t *data, uint32_t length, const IpAddress &baseAddress, uint16_t basePort,
                  const IpAddress &toAddress, uint16_t toPort) override;
        void keepaliveReceived() override { ++keepalives; }
        void relayedDataReceived(const uint8_t *, uint32_t, const IpAddress &, uint16_t) override {}
        bool openTcpConnection(const Ice::TcpConnectionDescriptor &) override { return false; }
        void closeTcpConnection(uint32_t) override {}
        bool sendTcp(uint32_t, const uint8_t *, uint32_t, bool) override { return false; }
        void activeDestinationSet() override {}
        void channelBound() override {}
    };

    AgentWire *wire;
    std::string name;
    Ice::Agent *agent = nullptr;
    std::vector<Port *> ports;
    std::vector<bool> released;
    std::vector<bool> gathered;
    std::vector<Ice::SignalledCandidates> completions;
    std::vector<Ice::FailureReason> failures;
    std::vector<std::string> lines;
    // Payloads that arrived on this endpoint's bases and were not STUN.
    std::vector<std::vector<uint8_t>> media;
};

class AgentWire {
public:
    AgentWire();
    ~AgentWire();

    // Puts the endpoint's base behind a NAT: its datagrams leave with
    // source publicAddress:publicPort, and only datagrams to that address
    // reach it (its private address is unreachable).
    void addNat(const char *privateAddress, uint16_t privatePort, const char *publicAddress, uint16_t publicPort);
    void post(const WireDatagram &datagram);
    // Delivers, processes the agents and fires timers until done() holds or
    // the clock reaches limitMs. Returns done().
    template <typename Done>
    bool runUntil(uint64_t limitMs, Done done)
    {
        for (;;) {
            if (done())
                return true;
            if (deliverOne())
                continue;
            if (!clock.fireNext(limitMs))
                return done();
            Ice::processPendingAgents();
        }
    }
    bool deliverOne();
    // Swaps two agents' credentials and candidates (every component).
    static void exchange(TestEndpoint &a, TestEndpoint &b);

    ManualTimerProvider clock;
    std::vector<TestEndpoint *> endpoints;
    uint32_t dropped = 0;
    bool verbose = false;

private:
    struct Nat {
        IpAddress privateAddress;
        uint16_t privatePort;
        IpAddress publicAddress;
        uint16_t publicPort;
    };
    std::vector<Nat> m_nats;
    std::vector<WireDatagram> m_queue;
};

}  // namespace IceTestKit
