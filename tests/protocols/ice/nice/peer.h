#pragma once

// Interop harness: a libnice agent on its own GLib main loop thread, and one
// of our agents on a real UDP socket with the production timers and ICE
// thread, both on 127.0.0.1.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/session_description/ice_candidate.h"
#include "protocols/ice/agent/agent.h"

namespace IceNiceKit {

// Starts the ICE stack once per process on the real clock.
void startIceStack();

class NicePeer {
public:
    // One stream with one component; host candidates on 127.0.0.1 only.
    explicit NicePeer(bool controlling);
    ~NicePeer();

    // Gathers and waits for the end of gathering; false on timeout.
    bool gather();
    void credentials(std::string *ufrag, std::string *pwd);
    std::vector<IceCandidate> localCandidates();
    void setRemote(const std::string &ufrag, const std::string &pwd, const std::vector<IceCandidate> &candidates);
    // Waits until the component is ready (a pair is selected).
    bool waitReady(uint32_t timeoutMs);
    bool send(const uint8_t *data, uint32_t length);
    // Waits for a received payload of this length.
    bool waitMedia(size_t count, uint32_t timeoutMs);
    bool isControlling();
    // The selected pair's remote port (0 until selected).
    uint16_t selectedRemotePort();

    struct State;

private:
    State *m_state;
};

class OurPeer final : public Ice::AgentOwner, public Ice::ComponentOwner {
public:
    explicit OurPeer(bool controlling);
    // Relay only: one base with the TURN server at 127.0.0.1:turnPort
    // (user alice, password secret) behind a firewall that passes only
    // traffic to and from the TURN server.
    OurPeer(bool controlling, uint16_t turnPort);
    ~OurPeer();

    void credentials(std::string *ufrag, std::string *pwd);
    std::vector<IceCandidate> localCandidates();
    void setRemote(const std::string &ufrag, const std::string &pwd, const std::vector<IceCandidate> &candidates);
    bool waitComplete(uint32_t timeoutMs, Ice::SignalledCandidates *record);
    // Waits for the final candidates-gathered report.
    bool waitGathered(uint32_t timeoutMs);
    bool waitMedia(size_t count, uint32_t timeoutMs);
    // Sends a payload along the signalled path.
    bool sendMedia(const Ice::SignalledCandidates &record, const uint8_t *data, uint32_t length);
    bool isControlling() { return m_agent->isControlling(); }
    uint16_t port() const { return m_port; }
    // The role the peer's last Binding request claimed: 1 controlling,
    // 0 controlled, -1 none seen yet.
    int peerClaimedRole();

    // AgentOwner
    void allocationsReleased(bool) override {}
    void candidatesGathered(bool final) override;
    void log(const char *line) override;
    void iceComplete(const Ice::SignalledCandidates &record) override;

    // ComponentOwner
    bool send(const uint8_t *data, uint32_t length, const IpAddress &baseAddress, uint16_t basePort,
              const IpAddress &toAddress, uint16_t toPort) override;
    void keepaliveReceived() override {}
    void relayedDataReceived(const uint8_t *data, uint32_t length, const IpAddress &, uint16_t) override;
    bool openTcpConnection(const Ice::TcpConnectionDescriptor &) override { return false; }
    void closeTcpConnection(uint32_t) override {}
    bool sendTcp(uint32_t, const uint8_t *, uint32_t, bool) override { return false; }
    void activeDestinationSet() override {}
    void channelBound() override {}

private:
    void start(bool controlling);
    void receiveLoop();
    bool fromTurn(const IpAddress &address, uint16_t port) const;
    uint16_t m_turnPort = 0;
    bool m_gathered = false;

    Ice::Agent *m_agent = nullptr;
    Ice::Component *m_component = nullptr;
    int m_socket = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_signal;
    bool m_complete = false;
    Ice::SignalledCandidates m_record;
    std::vector<std::vector<uint8_t>> m_media;
    bool m_verbose = false;
    int m_peerRole = -1;
};

}  // namespace IceNiceKit
