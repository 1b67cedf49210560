#pragma once

// A stand-in for the ICE component around transactions and allocations: it
// implements TransactionHost over the manual clock and the capturing owner,
// keeps the allocations, and mimics the component's dispatch of answers and
// its processing of due work on the ICE thread.

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/ice/turn/allocation.h"
#include "protocols/ice/local_base.h"
#include "protocols/ice/turn/transaction.h"
#include "protocols/ice/turn/transaction_host.h"
#include "tests/protocols/ice/kit/capturing_logger.h"
#include "tests/protocols/ice/kit/capturing_owner.h"
#include "tests/protocols/ice/kit/manual_timers.h"

namespace IceTestKit {

class FakeComponent : public Ice::TransactionHost {
public:
    explicit FakeComponent(uint32_t componentId = 1);
    ~FakeComponent();

    // A UDP base with a TURN server and credentials.
    static Ice::LocalBase makeBase(const char *address, uint16_t port, const char *server, uint16_t serverPort,
                                   const char *user, const char *password);
    Ice::Allocation *addAllocation(const Ice::LocalBase &base, bool tcp = false);

    // Runs the ICE thread's due work: transactions, then allocations.
    void process();
    // Fires timers and processes until the clock reaches limitMs.
    void runUntil(uint64_t limitMs);

    // The component's answer dispatch: parse, find the transaction, hand it
    // to its allocation, destroy the transaction. False when dropped.
    bool receive(const uint8_t *bytes, uint32_t length, const IpAddress &from, uint16_t fromPort);

    // TransactionHost
    LoggingInterface *log() override { return &logger; }
    Ice::IceTimerProvider *timers() override { return &clock; }
    Ice::ComponentOwner *owner() override { return &sink; }
    uint32_t componentId() override { return m_componentId; }
    const Ice::TurnSettings &turnSettings() override { return settings; }
    Ice::Allocation *findAllocation(const IpAddress &base, uint16_t port) override;
    Ice::Allocation *findOtherComponentAllocation(const IpAddress &base) override;
    uint32_t nextConnectionId() override { return m_nextConnectionId++; }
    void transactionDue(Ice::Transaction *transaction) override { transactions.markDue(transaction); }
    void allocationDue(Ice::Allocation *allocation) override { m_dueAllocations.push_back(allocation); }
    void reportFailure(uint32_t reason) override { failures.push_back(reason); }
    void candidateInformationGathered() override { ++gathered; }
    void refreshCandidatePairs() override { ++pairRefreshes; }
    void startKeepaliveTimer() override { ++keepaliveStarts; }
    void checkAllocationsReleased() override { ++releaseChecks; }
    void checkSent(void *) override { ++checksSent; }
    void checkGaveUp(void *pair, bool keepalive) override { gaveUp.push_back({pair, keepalive}); }

    ManualTimerProvider clock;
    CapturingLogger logger;
    CapturingOwner sink;
    Ice::TurnSettings settings;
    Ice::TransactionTable transactions;
    FakeComponent *other = nullptr;  // the agent's other component

    std::vector<uint32_t> failures;
    uint32_t gathered = 0;
    uint32_t pairRefreshes = 0;
    uint32_t keepaliveStarts = 0;
    uint32_t releaseChecks = 0;
    uint32_t checksSent = 0;
    std::vector<std::pair<void *, bool>> gaveUp;
    std::vector<Ice::Allocation *> allocations;

private:
    uint32_t m_componentId;
    uint32_t m_nextConnectionId = 1;
    std::vector<Ice::Allocation *> m_dueAllocations;
};

// Datagrams between endpoints in memory: what one side sends is queued and
// handed to the receiver registered for the destination.
class InMemoryWire {
public:
    typedef std::function<void(const SentDatagram &)> Receiver;
    void attach(const IpAddress &address, uint16_t port, Receiver receiver);
    // Queues a datagram; false when no receiver is attached there.
    bool post(const SentDatagram &datagram);
    // Delivers queued datagrams (including those sent while delivering);
    // returns how many.
    uint32_t deliverAll();

private:
    struct Endpoint {
        IpAddress address;
        uint16_t port;
        Receiver receiver;
    };
    std::vector<Endpoint> m_endpoints;
    std::vector<SentDatagram> m_queue;
};

}  // namespace IceTestKit
