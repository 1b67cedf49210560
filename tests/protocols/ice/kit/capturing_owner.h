/*
 * CapturingOwner takes every callback a component makes to its owner and appends to a vector or
 * bumps a counter that tests read afterwards. Its sends and TCP opens return the flags sendResult
 * and acceptTcp. SentDatagram is one recorded send with its time, bytes, base and destination.
 */
#pragma once

// A ComponentOwner that records everything the component sends and
// reports, and optionally hands datagrams to an in-memory wire.

#include <cstdint>
#include <functional>
#include <vector>

#include "protocols/ice/agent/component_owner.h"

namespace IceTestKit {

struct SentDatagram {
    uint64_t timeMs;
    std::vector<uint8_t> bytes;
    IpAddress base;
    uint16_t basePort;
    IpAddress to;
    uint16_t toPort;
};

class CapturingOwner : public Ice::ComponentOwner {
public:
    bool send(const uint8_t *data, uint32_t length, const IpAddress &baseAddress, uint16_t basePort,
              const IpAddress &toAddress, uint16_t toPort) override;
    void keepaliveReceived() override { ++keepalives; }
    // Keeps only the payload and drops the peer address and port.
    void relayedDataReceived(const uint8_t *data, uint32_t length, const IpAddress &, uint16_t) override
    {
        relayed.emplace_back(data, data + length);
    }
    bool openTcpConnection(const Ice::TcpConnectionDescriptor &descriptor) override
    {
        tcpOpened.push_back(descriptor);
        return acceptTcp;
    }
    void closeTcpConnection(uint32_t connectionId) override { tcpClosed.push_back(connectionId); }
    // Always succeeds and records the connection id with the bytes, ignoring the last flag.
    bool sendTcp(uint32_t connectionId, const uint8_t *data, uint32_t length, bool) override
    {
        tcpSent.push_back({connectionId, std::vector<uint8_t>(data, data + length)});
        return true;
    }
    void activeDestinationSet() override { ++activeDestinations; }
    void channelBound() override { ++channelsBound; }

    // Clock for the send times (optional).
    std::function<uint64_t()> clock;
    // Called for every datagram sent (optional): the in-memory wire.
    std::function<bool(const SentDatagram &)> wire;
    // What send returns when there is no wire or the wire accepted the datagram.
    bool sendResult = true;
    // What openTcpConnection returns after recording the descriptor.
    bool acceptTcp = true;

    // Kept in send order even when the wire refuses, so tests compare entries by index.
    std::vector<SentDatagram> sent;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> tcpSent;
    std::vector<Ice::TcpConnectionDescriptor> tcpOpened;
    std::vector<uint32_t> tcpClosed;
    std::vector<std::vector<uint8_t>> relayed;
    uint32_t keepalives = 0;
    uint32_t activeDestinations = 0;
    uint32_t channelsBound = 0;
};

}  // namespace IceTestKit
