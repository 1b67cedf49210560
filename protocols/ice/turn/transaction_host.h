#pragma once

// What transactions and TURN allocations need of their ICE component and
// agent. The ICE component implements it; the test kit has a capturing one.
// Every call runs on the ICE thread (or an agent caller) with the agent's
// locks held, except the two *Due calls, which timer callbacks make.

#include <cstdint>

#include "common/ip_address/ip_address.h"

class LoggingInterface;

namespace Ice {

class Allocation;
class TurnClientOwner;
class IceTimerProvider;
class Transaction;

// Agent settings the TURN and transaction code reads.
struct TurnSettings {
    const char *softwareName;      // SOFTWARE value; empty: not sent
    uint32_t allocationLifetimeS;  // LIFETIME of requests (600 unless overridden)
    bool remoteTrust;              // send ZeltoRemoteTrust on credential Allocates
    bool tcpRelayMode;             // non-UDP bases relay through set-active-destination
    bool reservePortPair;          // component 1 reserves an even port for component 2
    bool followAlternateServer;
    bool isPortPairRequester;      // this component asks for the even port
    bool isAlternateServerLeader;  // this component leads the alternate-server choice
    uint32_t componentCount;
};

// Failure reasons reported to the agent.
enum TurnFailureReason : uint32_t {
    TURN_FAILURE_TIMEOUT = 1,
    TURN_FAILURE_436 = 2,
    TURN_FAILURE_431 = 3,
    TURN_FAILURE_UNAUTHORIZED = 4,
};

class TransactionHost {
public:
    virtual LoggingInterface *log() = 0;
    virtual IceTimerProvider *timers() = 0;
    virtual TurnClientOwner *owner() = 0;
    virtual uint32_t componentId() = 0;
    virtual const TurnSettings &turnSettings() = 0;

    // The allocation of a base (port 0 matches any port), or null.
    virtual Allocation *findAllocation(const IpAddress &base, uint16_t port) = 0;
    // The allocation of the agent's other component with the same base
    // address (any port), or null.
    virtual Allocation *findOtherComponentAllocation(const IpAddress &base) = 0;
    virtual uint32_t nextConnectionId() = 0;

    // Timer callbacks: queue the object for the ICE thread and wake it.
    virtual void transactionDue(Transaction *transaction) = 0;
    virtual void allocationDue(Allocation *allocation) = 0;

    // Agent reports (Ice::Agent::reportFailure once per reason and
    // component, componentCandidateInformationGathered, ...).
    virtual void reportFailure(uint32_t reason) = 0;
    virtual void candidateInformationGathered() = 0;
    virtual void refreshCandidatePairs() = 0;
    virtual void startKeepaliveTimer() = 0;
    virtual void checkAllocationsReleased() = 0;

    // A connectivity check's transaction: sent (the pair stamps its
    // last-sent time) and given up after its last send (the pair fails;
    // keepalive checks also refresh the nominated pair).
    virtual void checkSent(void *pair) = 0;
    virtual void checkGaveUp(void *pair, bool keepalive) = 0;

protected:
    ~TransactionHost() = default;
};

}  // namespace Ice
