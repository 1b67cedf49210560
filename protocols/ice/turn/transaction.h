#pragma once

// Ice::Transaction: one STUN or TURN message an ICE component sends, with
// its path (UDP from a base, a TURN channel, a Microsoft Send request, or a
// TCP connection), its retransmission timer and its give-up rules.
//
// Retransmission: sends at 0, 50, 200, 550, 1300, 2850, 6000, 12350,
// 25100 ms (timeout doubled plus 50 ms each time). TURN requests keep their
// timeout from the fifth send on (..., 2850, 4400, 5950, 7500). A Refresh
// (or Microsoft Send) request is finished at its fifth send; everything else
// at its ninth. A finished transaction is destroyed at its next expiry.
//
// Transactions are created, sent and destroyed on the ICE thread through
// their Ice::TransactionTable; the timer callback only queues the
// transaction through TransactionHost::transactionDue.

#include <cstdint>

#include "common/ip_address/ip_address.h"
#include "protocols/ice/stun/message.h"

namespace Ice {

class Allocation;
class IceTimer;
class TransactionHost;
class TransactionTable;

// What a connectivity check carries; the check builder of the candidate
// pairs fills it.
struct ConnectivityCheckParams {
    void *pair;                      // the candidate pair (opaque here)
    const char *remoteUfrag;
    const char *localUfrag;
    const char *remotePassword;      // null or empty: the check cannot be built
    uint32_t priority;               // PRIORITY value
    bool controlling;
    uint64_t tieBreaker;
    bool useCandidate;
    bool googleFormat;               // USERNAME without the colon
    bool lyncMode;                   // Microsoft ICE forms
    const char *candidateIdentifier; // Lync mode
    uint16_t channel;                // 0 unless relayed through a channel
    uint32_t connectionId;           // TCP connection the check belongs to
};

// What answering a connectivity check needs of the agent and the pair.
struct BindingResponseParams {
    void *pair;                 // the pair the request belongs to, or null
    bool googleFormat;          // the pair speaks the google-ice form
    bool controlling;           // the agent's role; cleared when it switches
    uint64_t tieBreaker;        // the agent's tie-breaker
    const char *localPassword;  // null or empty: no credentials, no answer
    uint16_t channel;           // the request came through this channel (0: none)
};

// How an answer to a Binding request turned out.
enum BindingResponseOutcome : uint32_t {
    BINDING_RESPONSE_SUCCESS = 0,
    BINDING_RESPONSE_ROLE_CONFLICT = 1,  // 487 sent; the agent keeps its role
    BINDING_RESPONSE_SWITCHED_ROLE = 2,  // the agent became controlled; success sent
};

class Transaction {
public:
    static constexpr uint32_t INITIAL_TIMEOUT_MS = 50;
    static constexpr uint32_t TIMEOUT_STEP_MS = 50;
    static constexpr uint8_t MAX_SENDS = 9;
    static constexpr uint8_t MAX_REFRESH_SENDS = 5;
    static constexpr uint8_t TURN_TIMEOUT_GROWTH_SENDS = 4;  // TURN timeouts stop growing after this
    static constexpr uint8_t KEEPALIVE_TIMEOUT_GROWTH_SENDS = 8;

    // Sends (or re-sends) the message on its path and re-arms the timer.
    // False when nothing could be sent this time; the timer stays armed so
    // the next expiry tries again.
    bool sendData();

    // Marks a connectivity check that keeps a nominated pair alive.
    void markKeepalive() { m_keepalive = true; }

    // The 16 bytes as 32 lower-case hex digits and a terminator.
    void hexTransactionId(char out[33]) const;

    // A TURN request: class 0 of Allocate, Refresh, 6, CreatePermission or
    // ChannelBind.
    bool isTurnRequest() const;

    StunMessage &message() { return m_message; }
    const StunMessage &message() const { return m_message; }
    uint32_t number() const { return m_number; }
    bool isFinished() const { return m_finished; }
    void setFinished() { m_finished = true; }
    uint8_t sendCount() const { return m_sendCount; }
    uint32_t timeoutMs() const { return m_timeoutMs; }
    uint64_t firstSendTimeMs() const { return m_firstSendTimeMs; }
    uint64_t lastSendTimeMs() const { return m_lastSendTimeMs; }
    uint64_t firstSuccessTimeMs() const { return m_firstSuccessTimeMs; }
    bool isDestroyMessage() const { return m_destroyMessage; }
    // The message carries MESSAGE-INTEGRITY (its answer must too).
    bool carriesIntegrity() const { return m_signed; }
    void *pair() const { return m_check.pair; }

    void setBase(const IpAddress &address, uint16_t port)
    {
        m_baseAddress = address;
        m_basePort = port;
    }
    void setRemote(const IpAddress &address, uint16_t port)
    {
        m_remoteAddress = address;
        m_remotePort = port;
    }
    const IpAddress &remoteAddress() const { return m_remoteAddress; }
    uint16_t remotePort() const { return m_remotePort; }
    const IpAddress &baseAddress() const { return m_baseAddress; }
    uint16_t basePort() const { return m_basePort; }
    const IpAddress &activeDestination() const { return m_activeDestination; }
    uint16_t activeDestinationPort() const { return m_activeDestinationPort; }

private:
    friend class TransactionTable;

    Transaction(TransactionHost *host, TransactionTable *table, uint32_t number);
    ~Transaction();

    bool generateInitialTurnAllocationMessage(Allocation *allocation, bool microsoft);
    bool generateCredentialTurnAllocationCreateMessage(Allocation *allocation, bool microsoft);
    bool generateRefreshTurnAllocationMessage(Allocation *allocation, bool microsoft, bool destroy);
    bool generateChannelBindMessage(Allocation *allocation, uint16_t channel, const IpAddress &peer,
                                    uint16_t peerPort);
    bool generateCreatePermissionMessage(Allocation *allocation, const IpAddress &peer);
    bool generateConnectionBindRequest(Allocation *allocation, uint32_t connectionId);
    bool generateSendRequest(Allocation *allocation, const uint8_t *data, uint32_t length, const IpAddress &peer,
                             uint16_t peerPort);
    bool generateSetActiveDestinationMessage(Allocation *allocation, const IpAddress &peer, uint16_t peerPort);
    bool generateConnectivityCheck(bool newId);
    bool generateKeepalive(uint16_t channel);
    bool generateBindingResponse(const StunMessage &request, const IpAddress &sender, uint16_t senderPort,
                                 BindingResponseParams &params, BindingResponseOutcome *outcome);
    // A fresh message under a newly drawn transaction ID; false when no ID
    // could be drawn.
    bool beginMessage(uint32_t messageClass, uint32_t method, uint16_t channel = 0);
    // False, with an error naming builder, until the server has given a
    // realm and a nonce.
    bool hasRealmAndNonce(Allocation *allocation, const char *builder);
    bool addRealmAndNonce(Allocation *allocation);
    // Legacy (unpadded) mode with the magic cookie and version attributes.
    bool addLegacyHeader();
    // A legacy request of the allocation's next sequence number, up to and
    // including its USERNAME.
    bool beginSequencedRequest(Allocation *allocation, uint32_t method, const char *builder);
    // USERNAME, REALM, NONCE in the form of the allocation.
    bool addCredentials(Allocation *allocation, bool microsoft, const char *builder);
    bool addSoftware();
    bool addIntegrity(Allocation *allocation, const char *builder);
    bool sendInSendRequest(Allocation *allocation, uint32_t tcpConnectionId, const IpAddress &peer, uint16_t peerPort);
    bool sendOverTcp(Allocation *allocation);
    void arm(uint64_t dueMs);
    static void timerCallback(void *argument);

    TransactionHost *m_host;
    TransactionTable *m_table;
    uint32_t m_number;
    Transaction *m_next;
    IpAddress m_remoteAddress;
    uint16_t m_remotePort;
    IpAddress m_baseAddress;
    uint16_t m_basePort;
    IpAddress m_tcpPeerAddress;
    uint16_t m_tcpPeerPort;
    StunMessage m_message;
    bool m_finished;
    bool m_timerFired;
    bool m_due;
    uint8_t m_sendCount;
    uint64_t m_lastSendTimeMs;
    uint64_t m_firstSendTimeMs;
    uint64_t m_firstSuccessTimeMs;
    IceTimer *m_timer;
    uint32_t m_timeoutMs;
    bool m_keepalive;
    bool m_destroyMessage;
    bool m_signed;
    bool m_isCheck;
    ConnectivityCheckParams m_check;
    IpAddress m_activeDestination;
    uint16_t m_activeDestinationPort;
};

// The transactions of one component: creation, lookup by transaction ID,
// the ring of recently destroyed IDs (to tell late answers from answers to
// nothing) and the due work queued by timers.
class TransactionTable {
public:
    static constexpr uint32_t RECENT_IDS = 10;

    explicit TransactionTable(TransactionHost *host);
    ~TransactionTable();  // destroys every transaction left

    // The create operations of the component. Each builds the message and,
    // where noted, sends it at once. Null (logged) when building fails.
    Transaction *createBindingIndicationKeepalive(const IpAddress &address, uint16_t port, uint16_t channel);
    Transaction *createChannelBind(Allocation *allocation, uint16_t channel, const IpAddress &peer,
                                   uint16_t peerPort);  // sends
    Transaction *createConnectionBindRequest(Allocation *allocation, uint32_t connectionId, const IpAddress &peer,
                                             uint16_t peerPort);  // sends
    Transaction *createConnectivityCheck(const ConnectivityCheckParams &params, const IpAddress &remote,
                                         uint16_t remotePort, const IpAddress &base, uint16_t basePort);  // sends
    // Answers a parsed Binding request from sender (remote: where the answer
    // goes, the channel's TURN server when it came through one) and sends
    // it. params.controlling is cleared when the agent switches role.
    Transaction *createBindingResponse(const StunMessage &request, const IpAddress &sender, uint16_t senderPort,
                                       const IpAddress &remote, uint16_t remotePort, const IpAddress &base,
                                       uint16_t basePort, BindingResponseParams &params,
                                       BindingResponseOutcome *outcome);
    Transaction *createInitialTurnAllocation(Allocation *allocation, bool microsoft);
    Transaction *createCredentialTurnAllocation(Allocation *allocation, bool microsoft);
    Transaction *createRefreshTurnAllocation(Allocation *allocation, bool microsoft);
    Transaction *createDestroyTurnAllocation(Allocation *allocation, bool microsoft);
    Transaction *createPermission(Allocation *allocation, const IpAddress &peer);  // sends
    Transaction *createSendRequest(Allocation *allocation, const uint8_t *data, uint32_t length,
                                   const IpAddress &peer, uint16_t peerPort);  // sends
    Transaction *createSetActiveDestination(Allocation *allocation, const IpAddress &peer,
                                            uint16_t peerPort);  // sends

    // The transaction whose message has these 16 bytes, or null.
    Transaction *findTransaction(const uint8_t id[STUN_TRANSACTION_BYTES]) const;
    // Whether the ID belongs to one of the last 10 destroyed or superseded.
    bool isRecentTransaction(const uint8_t id[STUN_TRANSACTION_BYTES]) const;
    // Records the transaction's current ID in the ring without destroying.
    void supersede(Transaction *transaction);
    // Records the ID, destroys the timer and frees the transaction.
    void destroy(Transaction *transaction);

    // ICE thread: destroys every due transaction that is finished and
    // re-sends every other due one.
    void processDue();
    // Called by TransactionHost::transactionDue implementations that keep
    // no queue of their own.
    void markDue(Transaction *transaction);

    uint32_t count() const;
    // Drops (without destroying) a transaction's pair reference, for pairs
    // being destroyed.
    void forgetPair(void *pair);

private:
    Transaction *create();
    Transaction *fail(Transaction *transaction, const char *builder);
    // Aims a built request from the allocation's base at its server and
    // sends it.
    Transaction *sendToServer(Transaction *transaction, Allocation *allocation);
    void record(const uint8_t id[STUN_TRANSACTION_BYTES]);

    TransactionHost *m_host;
    Transaction *m_head;
    uint8_t m_recent[RECENT_IDS][STUN_TRANSACTION_BYTES];
    uint32_t m_recentWritten;
};

}  // namespace Ice
