#pragma once

// What the TURN client (its transactions and allocations) sends through and
// reports to. The ICE component's owner implements it as part of its
// ComponentOwner; the TURN code sees only this.

#include <cstdint>

#include "common/ip_address/ip_address.h"

namespace Ice {

// A TCP connection the component needs (RFC 6062 and the Microsoft TCP
// relay).
struct TcpConnectionDescriptor {
    uint32_t connectionId;
    uint8_t toTurnServer;    // the remote is the allocation's TURN server
    uint8_t dataConnection;  // a TURN data connection (ConnectionBind)
    uint16_t microsoftEdge;
    IpAddress baseAddress;
    uint16_t basePort;
    IpAddress remoteAddress;
    uint16_t remotePort;
};

// Every call is made with the agent mutex held, on the owner's receiving
// threads or the ICE thread; an implementation must not call back into the
// same agent from another thread while waiting for its own lock here.
class TurnClientOwner {
public:
    // Sends one datagram from the base to the address; true when all bytes
    // went out.
    virtual bool send(const uint8_t *data, uint32_t length, const IpAddress &baseAddress, uint16_t basePort,
                      const IpAddress &toAddress, uint16_t toPort) = 0;
    // A Binding indication, or a Binding request with USE-CANDIDATE, arrived.
    virtual void keepaliveReceived() = 0;
    // A TCP connection is needed; false refuses it.
    virtual bool openTcpConnection(const TcpConnectionDescriptor &descriptor) = 0;
    virtual void closeTcpConnection(uint32_t connectionId) = 0;
    // Writes on a TCP connection; true when all bytes went out.
    virtual bool sendTcp(uint32_t connectionId, const uint8_t *data, uint32_t length, bool turnRequest) = 0;
    // A set-active-destination request succeeded.
    virtual void activeDestinationSet() = 0;
    // The first ChannelBind of a channel succeeded.
    virtual void channelBound() = 0;

protected:
    ~TurnClientOwner() = default;
};

}  // namespace Ice
