#pragma once

// Ice::Allocation: the TURN relay of one local base of an ICE component
// (RFC 8656 over UDP or TCP, RFC 6062 TCP connections, or the Microsoft
// variant towards a Microsoft edge server). It obtains the relayed address,
// keeps it alive with refreshes, binds channels to peers and releases the
// relay. All operations run on the ICE thread with the agent's locks held;
// the two timer callbacks only queue the allocation through
// TransactionHost::allocationDue.
//
// Answers are accepted only from the allocation's TURN server address and
// port, for a transaction ID the allocation (or its channel) is waiting
// for, and, where they carry MESSAGE-INTEGRITY, only when it verifies in
// the form the server uses. A success answer to an RFC 5389 request that
// carried integrity must carry valid integrity.

#include <cstdint>

#include "common/ip_address/ip_address.h"
#include "protocols/ice/local_base.h"
#include "protocols/ice/stun/constants.h"

namespace Ice {

class IceTimer;
class StunMessage;
class Transaction;
class TransactionHost;
class TransactionTable;

enum AllocationState : uint32_t {
    ALLOCATION_IDLE = 0,
    ALLOCATION_WAITING_FOR_RESERVATION_TOKEN = 1,
    ALLOCATION_WAITING_FOR_ALTERNATE_SERVER = 2,
    ALLOCATION_INITIAL_PENDING = 3,
    ALLOCATION_CREDENTIAL_PENDING = 4,
    ALLOCATION_REFRESH_PENDING = 5,
    ALLOCATION_DESTROY_PENDING = 6,
    ALLOCATION_DESTROY_SENT = 7,
    ALLOCATION_DESTROYED = 8,
};

// "Idle", "WaitingForReservationToken", ..., "Destroyed"; "unknown".
const char *allocationStateName(uint32_t state);

struct AllocationInformation {
    IpAddress baseAddress;
    uint16_t basePort;
    bool hasMapped;
    IpAddress mappedAddress;
    uint16_t mappedPort;
    bool hasRelayed;
    IpAddress relayedAddress;
    uint16_t relayedPort;
};

class Allocation {
public:
    static constexpr uint32_t TEXT_BYTES = 512;  // realm and nonce: 511 bytes at most
    static constexpr uint32_t DEFAULT_LIFETIME_S = 600;     // RFC 8656 when LIFETIME is absent
    static constexpr uint32_t REFRESH_MARGIN_S = 60;
    static constexpr uint32_t MIN_REFRESH_DELAY_S = 1;
    static constexpr uint32_t REFRESH_RETRY_MS = 50;
    static constexpr uint64_t CHANNEL_REFRESH_MS = 100000;  // permissions last 300 s, channels 600 s
    static constexpr uint32_t MAX_STALE_NONCE_RETRIES = 3;

    struct Channel {
        uint16_t number;
        IpAddress peer;
        uint16_t peerPort;
        uint64_t lastSuccessMs;
        uint64_t lastRefreshAttemptMs;
        uint64_t requestSentMs;
        uint64_t boundMs;
        bool pending;
        uint8_t pendingId[STUN_TRANSACTION_BYTES];
        Channel *next;
        bool isBound() const { return boundMs != 0; }
    };

    // TCP connection states.
    enum TcpConnectionState : uint32_t { TCP_CONNECTING = 0, TCP_CONNECTED = 1, TCP_FAILED = 2, TCP_CLOSED = 3 };
    struct TcpState {
        uint32_t connectionId;
        IpAddress remote;
        uint16_t remotePort;
        IpAddress peer;
        uint16_t peerPort;
        uint32_t state;
        TcpState *next;
    };

    // A new allocation of the base in state Idle, or null. transactions is
    // the component's table (not owned).
    static Allocation *create(TransactionHost *host, TransactionTable *transactions, const LocalBase &base,
                              bool tcpAllocation);
    // Destroys channels, TCP states and timers and frees the allocation.
    void destroy();

    // The start rules of the component: Idle to WaitingForReservationToken,
    // WaitingForAlternateServer, InitialPending or Destroyed.
    bool start();

    void setState(uint32_t state);
    bool sendAllocate(bool withCredentials);
    void sendRefresh();
    void scheduleRefresh();
    void refreshChannels();
    // ICE thread: runs due refresh and permission work.
    void processTimers();
    // Releases the relay; true when nothing failed.
    bool disconnect();
    void configureReservationToken(const uint8_t token[STUN_RESERVATION_TOKEN_BYTES], const uint8_t *realm,
                                   uint32_t realmLength, const uint8_t *nonce, uint32_t nonceLength);
    void configureAlternateServer(const IpAddress &address, uint16_t port);

    // Entry point for every answer to one of this allocation's transactions:
    // checks source, transaction ID and integrity, then dispatches by
    // method. Returns false when the answer was dropped. The component
    // destroys the transaction afterwards either way.
    bool handleResponse(const StunMessage &message, Transaction *transaction, const IpAddress &source,
                        uint16_t sourcePort);
    void handleAllocateResponse(const StunMessage &message);
    void handleRefreshResponse(const StunMessage &message, Transaction *transaction);
    void handleChannelBindResponse(const StunMessage &message, Transaction *transaction);
    void handleCreatePermissionResponse(const StunMessage &message, Transaction *transaction);
    void handleSetActiveDestinationResponse(const StunMessage &message, Transaction *transaction,
                                            const IpAddress &source, uint16_t sourcePort);

    Channel *createChannel(const IpAddress &peer, uint16_t peerPort);
    bool bindChannel(Channel *channel);
    Channel *findChannel(const IpAddress &peer, uint16_t peerPort) const;
    Channel *findChannelByNumber(uint16_t number) const;
    Channel *findChannelByPending(const uint8_t id[STUN_TRANSACTION_BYTES]) const;

    TcpState *findOrConnectTcpState(const IpAddress &remote, uint16_t port);
    TcpState *connectDataTcpState(const IpAddress &remote, uint16_t port, const IpAddress &peer, uint16_t peerPort);
    uint32_t acceptTcpState(const IpAddress &remote, uint16_t port);
    TcpState *findTcpState(uint32_t connectionId) const;
    TcpState *findTcpStateByRemote(const IpAddress &remote, uint16_t port) const;
    void tcpConnectionResult(uint32_t connectionId, bool success);
    void closeOtherTcpStates(TcpState *kept);
    void closeTcpState(TcpState *state);

    void getInformation(AllocationInformation *information) const;

    // The long-term key for a message of method; false when realm, nonce,
    // user or password is missing.
    bool longTermKey(uint32_t method, uint8_t key[STUN_LONG_TERM_KEY_BYTES]) const;
    // The next Microsoft sequence number (starts at 1); false without a
    // connection identifier from the server.
    bool nextMsSequence(uint8_t connectionId[STUN_MS_CONNECTION_ID_BYTES], uint32_t *number);

    uint32_t state() const { return m_state; }
    const LocalBase &base() const { return m_base; }
    bool isTcp() const { return m_tcp; }
    bool isMicrosoftEdge() const { return m_base.microsoftEdge != 0; }
    const IpAddress &turnServer() const { return m_server; }
    uint16_t turnServerPort() const { return m_serverPort; }
    const uint8_t *realm() const { return m_realm; }
    uint32_t realmLength() const { return m_realmLength; }
    const uint8_t *nonce() const { return m_nonce; }
    uint32_t nonceLength() const { return m_nonceLength; }
    bool hasReservationToken() const { return m_hasReservationToken; }
    const uint8_t *reservationToken() const { return m_reservationToken; }
    bool lifetimeSet() const { return m_lifetimeSet; }
    uint32_t lifetimeS() const { return m_lifetimeS; }
    bool hasActiveDestinationConfirmed() const { return m_activeDestinationConfirmedMs != 0; }
    uint16_t lastErrorCode() const { return m_lastAllocateErrorCode; }
    Allocation *next() const { return m_next; }
    void setNext(Allocation *next) { m_next = next; }

private:
    Allocation() = default;
    bool storeText(const StunMessage &message, uint16_t type, uint8_t *field, uint32_t *length, const char *what);
    bool verifyAnswer(const StunMessage &message, const Transaction *transaction) const;
    void moveTo(uint32_t state);
    TcpState *newTcpState(const IpAddress &remote, uint16_t port, uint32_t state);
    bool requestTcpConnection(TcpState *state, bool dataConnection);
    static void refreshTimerCallback(void *argument);
    static void permissionTimerCallback(void *argument);

    TransactionHost *m_host;
    TransactionTable *m_transactions;
    Allocation *m_next;
    LocalBase m_base;
    bool m_tcp;
    uint32_t m_state;
    IpAddress m_server;
    uint16_t m_serverPort;
    IceTimer *m_refreshTimer;
    IceTimer *m_permissionTimer;
    bool m_refreshDue;
    bool m_permissionDue;
    TcpState *m_tcpStates;
    uint64_t m_firstAllocateSentMs;
    uint64_t m_lastAllocateAnswerMs;
    uint64_t m_lastAllocateErrorMs;
    uint16_t m_lastAllocateErrorCode;
    uint64_t m_first438Ms;
    uint32_t m_staleNonceRetries;
    uint64_t m_lastRefreshSentMs;
    uint64_t m_lastRefreshAnswerMs;
    uint64_t m_lastRefreshSuccessMs;
    uint64_t m_lastRefreshErrorMs;
    uint64_t m_activeDestinationConfirmedMs;
    uint64_t m_lastActiveDestinationErrorMs;
    bool m_lifetimeSet;
    uint32_t m_lifetimeS;
    bool m_hasReservationToken;
    uint8_t m_reservationToken[STUN_RESERVATION_TOKEN_BYTES];
    bool m_hasAllocateId;
    uint8_t m_allocateId[STUN_TRANSACTION_BYTES];
    bool m_hasRefreshId;
    uint8_t m_refreshId[STUN_TRANSACTION_BYTES];
    uint8_t m_realm[TEXT_BYTES];
    uint32_t m_realmLength;
    uint8_t m_nonce[TEXT_BYTES];
    uint32_t m_nonceLength;
    bool m_hasRelayed;
    IpAddress m_relayed;
    uint16_t m_relayedPort;
    bool m_hasMapped;
    IpAddress m_mapped;
    uint16_t m_mappedPort;
    bool m_hasMsSequence;
    uint8_t m_msConnectionId[STUN_MS_CONNECTION_ID_BYTES];
    uint32_t m_msSequence;
    bool m_hasBandwidth;
    uint32_t m_bandwidth;
    Channel *m_channels;
    uint16_t m_nextChannel;
};

}  // namespace Ice
