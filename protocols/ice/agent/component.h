#pragma once

// Ice::Component: one ICE component of an agent (RTP or RTCP). It keeps
// one TURN allocation per local base, builds the local candidates, stores
// the remote ones, forms and checks candidate pairs, answers the peer's
// checks and keeps the valid list. It sends nothing itself: every datagram
// leaves through its Ice::ComponentOwner.
//
// Every operation locks the agent mutex for its whole run. Received data may
// come from any of the owner's threads.

#include <cstdint>
#include <memory>
#include <vector>

#include "common/session_description/ice_candidate.h"
#include "protocols/ice/turn/allocation.h"
#include "protocols/ice/agent/component_owner.h"
#include "protocols/ice/local_base.h"
#include "protocols/ice/turn/transaction.h"
#include "protocols/ice/turn/transaction_host.h"

namespace Ice {

class Agent;
struct TurnLookup;

constexpr uint32_t MAX_BASES_PER_COMPONENT = 32;
constexpr uint32_t MAX_LOCAL_CANDIDATES = 32;
constexpr uint32_t MAX_REMOTE_CANDIDATES = 32;
constexpr uint32_t CHECK_PACING_MS = 20;
constexpr uint32_t TURN_HOST_NAME_BYTES = 128;

struct ComponentConfiguration {
    char turnHostName[TURN_HOST_NAME_BYTES];  // empty: each base carries its TURN address
    uint32_t componentId;                     // 1 or 2
    uint32_t baseCount;                       // at most 32
    LocalBase bases[MAX_BASES_PER_COMPONENT];
};

struct LocalCandidate {
    IceCandidate candidate;
    uint8_t vpnInterface;
    uint8_t reducedPreference;
    IpAddress baseAddress;
    uint16_t basePort;
};

enum PairState : uint32_t { Frozen = 0, Waiting = 1, InProgress = 2, Succeeded = 3, Failed = 4 };

struct CandidatePair {
    LocalCandidate local;
    IceCandidate remote;
    uint32_t connectionId = 0;
    uint64_t priority = 0;
    bool nominated = false;
    bool nominationAnswered = false;
    bool useCandidateSent = false;
    uint32_t state = Frozen;
    bool hasTransaction = false;
    uint8_t transactionId[STUN_TRANSACTION_BYTES] = {};
    bool keepaliveTransaction = false;
    bool isChannel = false;
    uint16_t channelNumber = 0;
    uint64_t lastKeepaliveSentMs = 0;
    uint64_t keepaliveFailureMs = 0;
    uint64_t firstSucceededMs = 0;
    uint64_t lastCreateAttemptMs = 0;
    uint64_t checkLastAttemptedMs = 0;
    uint64_t checkLastSentMs = 0;
    uint64_t lastCheckSuccessResponseMs = 0;
    uint64_t checkLastErrorResponseMs = 0;
    uint64_t rttEstimateMs = 0;
    bool googleFormat = false;
    bool prunedAndReplaced = false;
    const char *creationPlace = "";
};

// Called once per bound channel of a base.
typedef void (*ChannelVisitor)(void *context, const IpAddress &turnServer, uint16_t turnPort, uint16_t channel,
                               const IpAddress &peer, uint16_t peerPort);

class Component {
public:
    virtual void destroy() = 0;
    virtual void reconfigure(uint32_t baseCount, const LocalBase *bases) = 0;
    // A datagram received on a base (not through a TURN channel).
    virtual void dataReceived(const uint8_t *data, uint32_t length, const IpAddress &baseAddress, uint16_t basePort,
                              const IpAddress &source, uint16_t sourcePort) = 0;
    // A STUN message that arrived inside a ChannelData frame from the TURN
    // server (data is the message after the 4-byte header).
    virtual void channelDataReceived(const uint8_t *data, uint32_t length, const IpAddress &baseAddress,
                                     uint16_t basePort, const IpAddress &source, uint16_t sourcePort,
                                     uint16_t channel) = 0;
    virtual bool tcpIncomingConnection(const IpAddress &baseAddress, uint16_t basePort, const IpAddress &remote,
                                       uint16_t remotePort, uint32_t *connectionId) = 0;
    virtual void tcpOutgoingConnectionResult(uint32_t connectionId, bool success) = 0;
    virtual void tcpConnectionClosed(uint32_t connectionId) = 0;
    virtual void tcpDataReceived(uint32_t connectionId, const IpAddress &baseAddress, uint16_t basePort,
                                 const uint8_t *data, uint32_t length) = 0;
    // Stores the remote candidates (at most 32 are kept). The agent's remote
    // credentials must be set first.
    virtual void configureRemoteCandidates(const IceCandidate *candidates, uint32_t count) = 0;
    virtual bool bindChannel(const IpAddress &baseAddress, const IpAddress &peer, uint16_t peerPort) = 0;
    virtual uint32_t enumerateChannels(const IpAddress &baseAddress, ChannelVisitor visitor, void *context) = 0;
    virtual bool getTurnServerAddress(IpAddress *address) = 0;
    virtual uint32_t getLocalCandidates(IceCandidate *out, uint32_t capacity) = 0;
    virtual uint32_t getRemoteCandidates(IceCandidate *out, uint32_t capacity) = 0;
    virtual uint64_t getLastKeepaliveTime() = 0;
    virtual bool setActiveDestination(const IpAddress &baseAddress, uint16_t basePort, const IpAddress &destination,
                                      uint16_t destinationPort) = 0;

protected:
    ~Component() = default;
};

class ComponentImplementation final : public Component, public TransactionHost {
public:
    ComponentImplementation(Agent *agent, const ComponentConfiguration &configuration, ComponentOwner *owner);

    // Component
    void destroy() override;
    void reconfigure(uint32_t baseCount, const LocalBase *bases) override;
    void dataReceived(const uint8_t *data, uint32_t length, const IpAddress &baseAddress, uint16_t basePort,
                      const IpAddress &source, uint16_t sourcePort) override;
    void channelDataReceived(const uint8_t *data, uint32_t length, const IpAddress &baseAddress, uint16_t basePort,
                             const IpAddress &source, uint16_t sourcePort, uint16_t channel) override;
    bool tcpIncomingConnection(const IpAddress &baseAddress, uint16_t basePort, const IpAddress &remote,
                               uint16_t remotePort, uint32_t *connectionId) override;
    void tcpOutgoingConnectionResult(uint32_t connectionId, bool success) override;
    void tcpConnectionClosed(uint32_t connectionId) override;
    void tcpDataReceived(uint32_t connectionId, const IpAddress &baseAddress, uint16_t basePort, const uint8_t *data,
                         uint32_t length) override;
    void configureRemoteCandidates(const IceCandidate *candidates, uint32_t count) override;
    bool bindChannel(const IpAddress &baseAddress, const IpAddress &peer, uint16_t peerPort) override;
    uint32_t enumerateChannels(const IpAddress &baseAddress, ChannelVisitor visitor, void *context) override;
    bool getTurnServerAddress(IpAddress *address) override;
    uint32_t getLocalCandidates(IceCandidate *out, uint32_t capacity) override;
    uint32_t getRemoteCandidates(IceCandidate *out, uint32_t capacity) override;
    uint64_t getLastKeepaliveTime() override;
    bool setActiveDestination(const IpAddress &baseAddress, uint16_t basePort, const IpAddress &destination,
                              uint16_t destinationPort) override;

    // TransactionHost
    LoggingInterface *log() override;
    IceTimerProvider *timers() override;
    ComponentOwner *owner() override;
    uint32_t componentId() override { return m_configuration.componentId; }
    const TurnSettings &turnSettings() override { return m_turnSettings; }
    Allocation *findAllocation(const IpAddress &base, uint16_t port) override;
    Allocation *findOtherComponentAllocation(const IpAddress &base) override;
    uint32_t nextConnectionId() override { return m_nextConnectionId++; }
    void transactionDue(Transaction *transaction) override;
    void allocationDue(Allocation *allocation) override;
    void reportFailure(uint32_t reason) override;
    void candidateInformationGathered() override;
    void refreshCandidatePairs() override;
    void startKeepaliveTimer() override;
    void checkAllocationsReleased() override;
    void checkSent(void *pair) override;
    void checkGaveUp(void *pair, bool keepalive) override;

    // ----- used by the agent (agent mutex held) ----------------------
    void activate();
    // ICE thread: DNS results, allocation work, paced checks, transactions.
    void process();
    bool isGathering() const;
    bool allocationsReleased() const;
    // Every allocation with a TURN server: base and state, at most max.
    uint32_t allocationStates(IpAddress *bases, uint32_t *states, uint32_t max) const;
    uint32_t getAllocationInformation(AllocationInformation *out, uint32_t max) const;
    void releaseAllocations();
    void sendKeepalives(uint64_t passStartMs);
    void refreshNominatedPair();
    // The component's valid list, highest priority first.
    const std::vector<CandidatePair *> &validList() const { return m_valid; }
    uint32_t pairCount() const { return static_cast<uint32_t>(m_pairs.size()); }
    const std::vector<CandidatePair *> &pairs() const { return m_pairs; }
    void setSelectedPair(CandidatePair *pair) { m_selected = pair; }
    CandidatePair *selectedPair() const { return m_selected; }
    // Sends a Binding indication from the pair's base towards its remote.
    bool sendNatKeepalive(CandidatePair *pair);
    // Sends a check with USE-CANDIDATE for the pair now (triggered queue).
    void sendNominationCheck(CandidatePair *pair);
    uint32_t foundationNumberFor(uint32_t type, const IpAddress &base, uint16_t basePort) const;
    // Computes every pair's priority for the agent's current role and sorts
    // the check and valid lists again.
    void recomputePairPriorities();
    uint64_t gatheringTimedOutMs() const { return m_gatheringTimedOutMs; }
    void setGatheringTimedOut(uint64_t ms) { m_gatheringTimedOutMs = ms; }
    uint32_t id() const { return m_configuration.componentId; }
    void componentLog(const char *format, ...) const;
    const ComponentConfiguration &configuration() const { return m_configuration; }
    const std::vector<Allocation *> &allocations() const { return m_allocations; }
    uint32_t transactionCount() const { return m_transactions.count(); }
    void localCandidates(std::vector<LocalCandidate> &out) const { gatherLocalCandidates(out); }
    bool isValid(const CandidatePair *pair) const;

private:
    ~ComponentImplementation();
    friend class Agent;

    // rewrite: give every base the resolved TURN address of its family
    // (withTurn) or none; then start an allocation for each new base.
    void startAllocations(bool rewrite, bool withTurn);
    void handleDnsResults();
    void gatherLocalCandidates(std::vector<LocalCandidate> &out) const;
    void makeLocalCandidate(LocalCandidate &candidate, uint32_t type, const Allocation *allocation,
                            uint32_t index) const;
    int32_t allocationIndex(const IpAddress &base, uint16_t port) const;
    void handleStunMessage(const StunMessage &message, const IpAddress &baseAddress, uint16_t basePort,
                           const IpAddress &source, uint16_t sourcePort, Allocation::Channel *channel);
    void handleIndication(const StunMessage &message, const IpAddress &baseAddress, uint16_t basePort,
                          const IpAddress &source, uint16_t sourcePort);
    void handleDataIndication(const StunMessage &message, Allocation *allocation);
    void handleConnectionAttemptIndication(const StunMessage &message, Allocation *allocation,
                                           const IpAddress &source, uint16_t sourcePort);
    void handleResponse(const StunMessage &message, const IpAddress &baseAddress, uint16_t basePort,
                        const IpAddress &source, uint16_t sourcePort);
    void handleStunBindingRequest(const StunMessage &request, const IpAddress &baseAddress, uint16_t basePort,
                                  const IpAddress &source, uint16_t sourcePort, Allocation::Channel *channel);
    bool handleStunBindingResponse(const StunMessage &response, Transaction *transaction, const IpAddress &source,
                                   uint16_t sourcePort);
    bool sendRoleConflict(const StunMessage &request, const IpAddress &baseAddress, uint16_t basePort,
                          const IpAddress &to, uint16_t toPort, uint16_t channel);

    CandidatePair *createCandidatePair(const LocalCandidate &local, const IceCandidate &remote, const char *place);
    void destroyPair(CandidatePair *pair);
    void setPairState(CandidatePair *pair, uint32_t state);
    void addToValidList(CandidatePair *pair);
    void removeFromCheckLists(CandidatePair *pair);
    void insertByPriority(std::vector<CandidatePair *> &list, CandidatePair *pair);
    CandidatePair *findPairByTransaction(const uint8_t id[STUN_TRANSACTION_BYTES]) const;
    Transaction *pairTransaction(CandidatePair *pair) const;
    bool createConnectivityCheck(CandidatePair *pair);
    void performChecks();
    void performTriggeredCheck();
    void armCheckTimer();
    static void checkTimerCallback(void *argument);
    bool isLivePair(const void *pair) const;

    Agent *m_agent;
    ComponentOwner *m_owner;
    ComponentConfiguration m_configuration;
    TurnSettings m_turnSettings;
    bool m_timeoutReported = false;
    uint64_t m_gatheringTimedOutMs = 0;
    uint32_t m_nextConnectionId = 1;
    std::vector<Allocation *> m_allocations;
    std::vector<Allocation *> m_dueAllocations;  // guarded by iceListMutex
    TransactionTable m_transactions;
    std::shared_ptr<TurnLookup> m_lookup;
    IpAddress m_turnV4;
    IpAddress m_turnV6;
    bool m_remoteConfigured = false;
    std::vector<CandidatePair *> m_pairs;
    std::vector<CandidatePair *> m_checkList;
    std::vector<CandidatePair *> m_triggered;
    std::vector<CandidatePair *> m_valid;
    CandidatePair *m_selected = nullptr;
    IceTimer *m_checkTimer = nullptr;
    bool m_checksPending = false;  // guarded by iceListMutex
    bool m_destroying = false;     // guarded by iceListMutex: timers queue nothing more
    std::vector<IceCandidate> m_remote;
    uint64_t m_lastKeepaliveReceivedMs = 0;
    uint64_t m_lastKeepaliveResponseMs = 0;
};

}  // namespace Ice
