/*
 * Builds, sends and retransmits STUN and TURN transactions and keeps them in a per-component
 * table. TransactionTable::create numbers a transaction, gives it a timer and puts it at the head
 * of the list; a generate builder then fills its message, and a builder failure destroys it.
 * sendData counts the attempt, picks TCP, a Microsoft Send wrapper or plain UDP, and rearms the
 * timer with a growing timeout. Timer callbacks only flag the transaction to the host; processDue
 * later resends flagged transactions or destroys finished ones. IDs of destroyed or superseded
 * transactions go into a ring that isRecentTransaction searches.
 */
#include "protocols/ice/turn/transaction.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "protocols/ice/turn/allocation.h"
#include "protocols/ice/turn/client_owner.h"
#include "protocols/ice/log.h"
#include "protocols/ice/timer.h"
#include "protocols/ice/turn/transaction_host.h"

namespace Ice {

namespace {

// Shared by every table and pre-incremented in create, so the first transaction is number 1; the
// temporary Send wrapper uses 0 instead.
uint32_t g_transactionCounter = 0;

// Only IPv4 or IPv6 counts; a base or TCP peer of any other type is treated as unset.
bool validAddress(const IpAddress &a)
{
    return a.type == IpAddress::IP_ADDRESS_V4 || a.type == IpAddress::IP_ADDRESS_V6;
}

}  // namespace

Transaction::Transaction(TransactionHost *host, TransactionTable *table, uint32_t number)
    : m_host(host), m_table(table), m_number(number), m_next(nullptr), m_remotePort(0), m_basePort(0),
      m_tcpPeerPort(0), m_finished(false), m_timerFired(false), m_due(false), m_sendCount(0), m_lastSendTimeMs(0),
      m_firstSendTimeMs(0), m_firstSuccessTimeMs(0), m_timer(nullptr), m_timeoutMs(INITIAL_TIMEOUT_MS),
      m_keepalive(false), m_destroyMessage(false), m_signed(false), m_isCheck(false), m_check(), m_activeDestinationPort(0)
{
    // The initializer list leaves the four addresses out, so they are zeroed byte by byte here.
    std::memset(&m_remoteAddress, 0, sizeof m_remoteAddress);
    std::memset(&m_baseAddress, 0, sizeof m_baseAddress);
    std::memset(&m_tcpPeerAddress, 0, sizeof m_tcpPeerAddress);
    std::memset(&m_activeDestination, 0, sizeof m_activeDestination);
}

// The timer is attached by TransactionTable::create; a wrapper built on the stack has none, hence
// the check.
Transaction::~Transaction()
{
    if (m_timer != nullptr)
        m_timer->destroy();
}

// Only the request class counts, and the Send method is included. The result tells sendTcp the
// kind of write, and sendData uses it to cap timeout growth and to report TURN timeouts.
bool Transaction::isTurnRequest() const
{
    if (m_message.getClass() != STUN_CLASS_REQUEST)
        return false;
    switch (m_message.getMethod()) {
    case STUN_METHOD_ALLOCATE:
    case STUN_METHOD_REFRESH:
    case STUN_METHOD_SEND_INDICATION:
    case STUN_METHOD_CREATE_PERMISSION:
    case STUN_METHOD_CHANNEL_BIND:
        return true;
    default:
        return false;
    }
}

// Writes two lowercase hex digits per ID byte. snprintf with size 3 ends each pair with a NUL that
// the next pair overwrites, so out needs twice the ID length plus one byte.
void Transaction::hexTransactionId(char out[33]) const
{
    const uint8_t *id = m_message.getTransactionIdBytes();
    for (uint32_t i = 0; i < STUN_TRANSACTION_BYTES; ++i)
        std::snprintf(out + 2 * i, 3, "%02x", id[i]);
}

// Runs from the timer, so it only marks the transaction and hands it to the host; the resend or
// destroy happens later in processDue.
void Transaction::timerCallback(void *argument)
{
    Transaction *t = static_cast<Transaction *>(argument);
    t->m_timerFired = true;
    t->m_host->transactionDue(t);
}

// Does nothing without a timer. dueMs is an absolute time, and a later call replaces the pending
// one.
void Transaction::arm(uint64_t dueMs)
{
    if (m_timer != nullptr)
        m_timer->set(dueMs, timerCallback, this);
}

// Wraps this message's body in a Send request to the peer and sends it once. Over TCP the inner
// bytes start with a big-endian length: a 100-byte body becomes 00 64 followed by 100 bytes, 102
// in all. The buffer leaves two extra bytes for that prefix. The wrapper is a numberless,
// timerless transaction outside the table, so it is never retransmitted.
bool Transaction::sendInSendRequest(Allocation *allocation, uint32_t tcpConnectionId, const IpAddress &peer,
                                    uint16_t peerPort)
{
    uint32_t bodyLength = 0;
    const uint8_t *body = m_message.getBody(&bodyLength);
    uint8_t inner[StunMessage::BUFFER_BYTES + 2];
    uint32_t innerLength = 0;
    if (tcpConnectionId != 0) {
        // Over TCP the wrapped message keeps its own 16-bit length.
        inner[0] = static_cast<uint8_t>(bodyLength >> 8);
        inner[1] = static_cast<uint8_t>(bodyLength);
        innerLength = 2;
    }
    std::memcpy(inner + innerLength, body, bodyLength);
    innerLength += bodyLength;
    Transaction wrapper(m_host, m_table, 0);
    if (!wrapper.generateSendRequest(allocation, inner, innerLength, peer, peerPort))
        return false;
    const StunMessage &w = wrapper.message();
    if (tcpConnectionId != 0)
        return m_host->owner()->sendTcp(tcpConnectionId, w.getData(), w.getSize(), isTurnRequest());
    return m_host->owner()->send(w.getData(), w.getSize(), m_baseAddress, m_basePort, m_remoteAddress, m_remotePort);
}

// The TCP state is looked up by the message's connection ID, then by the stored TCP peer, then by
// the remote address, in that order.
bool Transaction::sendOverTcp(Allocation *allocation)
{
    Allocation::TcpState *tcp = nullptr;
    if (m_message.m_connectionId != 0)
        tcp = allocation->findTcpState(m_message.m_connectionId);
    if (tcp == nullptr && validAddress(m_tcpPeerAddress))
        tcp = allocation->findTcpStateByRemote(m_tcpPeerAddress, m_tcpPeerPort);
    if (tcp == nullptr)
        tcp = allocation->findOrConnectTcpState(m_remoteAddress, m_remotePort);
    // Once the server has confirmed an active destination, the transaction is finished and
    // reported as sent without writing anything.
    if (allocation->hasActiveDestinationConfirmed()) {
        m_finished = true;
        return true;
    }
    if (m_firstSuccessTimeMs != 0)
        return true;  // TCP does not retransmit
    if (tcp == nullptr) {
        iceLog(m_host->log(), ICE_LOG_ERROR, "failed to find tcp state for remote address %#I:%u (peer %#I:%u, id:%u)",
               &m_remoteAddress, m_remotePort, &m_tcpPeerAddress, m_tcpPeerPort, m_message.m_connectionId);
        return false;
    }
    // A failed or closed connection finishes the transaction so processDue destroys it at its next
    // due time.
    if (tcp->state == Allocation::TCP_FAILED || tcp->state == Allocation::TCP_CLOSED) {
        m_finished = true;
        return false;
    }
    // While still connecting, false is returned without finishing, so the next timer run tries
    // again.
    if (tcp->state != Allocation::TCP_CONNECTED)
        return false;
    // Channel-prefixed messages towards a Microsoft edge go to the channel's peer inside a Send
    // request; otherwise only the bytes getBody returns are written.
    const uint16_t channel = m_message.getChannelPrefix();
    if (channel != 0) {
        Allocation::Channel *ch = allocation->findChannelByNumber(channel);
        if (allocation->isMicrosoftEdge() && ch != nullptr)
            return sendInSendRequest(allocation, tcp->connectionId, ch->peer, ch->peerPort);
        uint32_t bodyLength = 0;
        const uint8_t *body = m_message.getBody(&bodyLength);
        return m_host->owner()->sendTcp(tcp->connectionId, body, bodyLength, isTurnRequest());
    }
    return m_host->owner()->sendTcp(tcp->connectionId, m_message.getData(), m_message.getSize(), isTurnRequest());
}

bool Transaction::sendData()
{
    // The base selects the allocation and the sending socket; without a valid one nothing is
    // counted or armed.
    if (!validAddress(m_baseAddress)) {
        iceLog(m_host->log(), ICE_LOG_ERROR, "$RED$invalid address for transaction (%s %s)",
               stunMethodName(m_message.getMethod()), stunClassName(m_message.getClass()));
        return false;
    }
    const uint64_t now = m_host->timers()->nowMs();
    // Every call counts as a send, including the deferred TCP call and the waits for an unbound
    // channel below.
    ++m_sendCount;
    m_lastSendTimeMs = now;
    if (m_firstSendTimeMs == 0)
        m_firstSendTimeMs = now;

    // A connectivity check rebuilds its request before every send while its pair is still known;
    // forgetPair clears the pair to stop this.
    if (m_isCheck && m_message.getClass() == STUN_CLASS_REQUEST && m_message.getMethod() == STUN_METHOD_BINDING &&
        m_check.pair != nullptr)
        generateConnectivityCheck(false);

    Allocation *allocation = m_host->findAllocation(m_baseAddress, m_basePort);
    if (allocation == nullptr) {
        iceLog(m_host->log(), ICE_LOG_DEBUG, "$BLUE$Transaction::sendData, allocation == NULL");
        return false;
    }
    // The first TCP call only arms the timer for now. Example: the count becomes 1 and the call
    // returns; the next processDue run reaches 2 and really sends.
    if (allocation->isTcp() && m_sendCount < 2) {
        arm(now);
        return true;
    }
    const uint16_t channelNumber = m_message.getChannelPrefix();
    Allocation::Channel *channel = nullptr;
    // An unknown channel finishes the transaction. An unbound one waits one timeout and retries
    // without sending.
    if (channelNumber != 0) {
        channel = allocation->findChannelByNumber(channelNumber);
        if (channel == nullptr) {
            m_finished = true;
            arm(now + m_timeoutMs);
            return false;
        }
        if (!channel->isBound()) {
            arm(now + m_timeoutMs);
            return true;
        }
    }

    const bool turnRequest = isTurnRequest();
    // Refresh requests stop after MAX_REFRESH_SENDS, all others after MAX_SENDS. The message still
    // goes out once more here, and the finished flag lets processDue destroy it when the timer
    // next fires. A TURN request that runs out reports a timeout and marks its allocation
    // destroyed.
    if (m_message.getClass() == STUN_CLASS_REQUEST && m_message.getMethod() == STUN_METHOD_REFRESH &&
        m_sendCount >= MAX_REFRESH_SENDS) {
        m_finished = true;
    } else if (m_sendCount >= MAX_SENDS) {
        if (m_isCheck && m_check.pair != nullptr) {
            m_host->checkGaveUp(m_check.pair, m_keepalive);
        } else {
            iceLog(m_host->log(), ICE_LOG_INFO, "destroying %s %s transaction after 10 retransmits",
                   stunMethodName(m_message.getMethod()), stunClassName(m_message.getClass()));
            if (turnRequest) {
                m_host->reportFailure(TURN_FAILURE_TIMEOUT);
                allocation->setState(ALLOCATION_DESTROYED);
                m_host->candidateInformationGathered();
            }
        }
        m_finished = true;
    }

    bool sent;
    if (allocation->isTcp()) {
        sent = sendOverTcp(allocation);
    } else if (channel != nullptr && allocation->isMicrosoftEdge()) {
        sent = sendInSendRequest(allocation, 0, channel->peer, channel->peerPort);
    } else {
        sent = m_host->owner()->send(m_message.getData(), m_message.getSize(), m_baseAddress, m_basePort,
                                     m_remoteAddress, m_remotePort);
    }
    // A Binding response or indication is done after one successful send; a check request tells
    // the host each time it goes out.
    if (sent) {
        if (m_message.getMethod() == STUN_METHOD_BINDING) {
            if (m_message.getClass() != STUN_CLASS_REQUEST)
                m_finished = true;
            else if (m_isCheck && m_check.pair != nullptr)
                m_host->checkSent(m_check.pair);
        }
        // sendOverTcp checks this time to stop sending again after the first success.
        if (m_firstSuccessTimeMs == 0)
            m_firstSuccessTimeMs = now;
    }
    // The timer uses the current timeout; only then does the timeout grow to twice its value plus
    // TIMEOUT_STEP_MS (100 becomes 200 plus the step). Growth stops once a TURN request has passed
    // TURN_TIMEOUT_GROWTH_SENDS sends, or a keepalive has passed KEEPALIVE_TIMEOUT_GROWTH_SENDS.
    arm(now + m_timeoutMs);
    const bool keepTimeout = (turnRequest && m_sendCount > TURN_TIMEOUT_GROWTH_SENDS) ||
                             (m_keepalive && m_sendCount > KEEPALIVE_TIMEOUT_GROWTH_SENDS);
    if (!keepTimeout)
        m_timeoutMs = 2 * m_timeoutMs + TIMEOUT_STEP_MS;
    return sent;
}

// ----- TransactionTable ------------------------------------------------

TransactionTable::TransactionTable(TransactionHost *host) : m_host(host), m_head(nullptr), m_recentWritten(0)
{
    // The zeroed slots never match, because isRecentTransaction scans only slots that were
    // written.
    std::memset(m_recent, 0, sizeof m_recent);
}

TransactionTable::~TransactionTable()
{
    // destroy unlinks the head each time, and also records each ID.
    while (m_head != nullptr)
        destroy(m_head);
}

// Timer creation failure deletes the transaction. New entries go first, so findTransaction meets
// the newest one first.
Transaction *TransactionTable::create()
{
    Transaction *t = new (std::nothrow) Transaction(m_host, this, ++g_transactionCounter);
    if (t == nullptr)
        return nullptr;
    t->m_timer = m_host->timers()->createTimer();
    if (t->m_timer == nullptr) {
        delete t;
        return nullptr;
    }
    t->m_next = m_head;
    m_head = t;
    return t;
}

// Logs the builder name, destroys the transaction and returns null, so that create functions can
// return the result directly.
Transaction *TransactionTable::fail(Transaction *transaction, const char *builder)
{
    iceLog(m_host->log(), ICE_LOG_ERROR, "$RED$%s failed", builder);
    destroy(transaction);
    return nullptr;
}

// Takes remote and base from the allocation and sends once. A failed first send still returns the
// transaction, since the timer retries it.
Transaction *TransactionTable::sendToServer(Transaction *transaction, Allocation *allocation)
{
    transaction->setRemote(allocation->turnServer(), allocation->turnServerPort());
    transaction->setBase(allocation->base().address, allocation->base().port);
    transaction->sendData();
    return transaction;
}

void TransactionTable::record(const uint8_t id[STUN_TRANSACTION_BYTES])
{
    // A ring of RECENT_IDS slots: the ID recorded after slot RECENT_IDS-1 overwrites slot 0.
    std::memcpy(m_recent[m_recentWritten % RECENT_IDS], id, STUN_TRANSACTION_BYTES);
    ++m_recentWritten;
}

// Null is ignored. The ID is recorded before unlinking, and the transaction is deleted even if it
// is not in the list.
void TransactionTable::destroy(Transaction *transaction)
{
    if (transaction == nullptr)
        return;
    record(transaction->m_message.getTransactionIdBytes());
    for (Transaction **p = &m_head; *p != nullptr; p = &(*p)->m_next) {
        if (*p == transaction) {
            *p = transaction->m_next;
            break;
        }
    }
    delete transaction;
}

// Records the ID as recent while the transaction stays alive and listed.
void TransactionTable::supersede(Transaction *transaction) { record(transaction->m_message.getTransactionIdBytes()); }

Transaction *TransactionTable::findTransaction(const uint8_t id[STUN_TRANSACTION_BYTES]) const
{
    for (Transaction *t = m_head; t != nullptr; t = t->m_next)
        if (t->m_message.matchesTransaction(id))
            return t;
    return nullptr;
}

bool TransactionTable::isRecentTransaction(const uint8_t id[STUN_TRANSACTION_BYTES]) const
{
    // Before the ring has filled, only the first m_recentWritten slots hold IDs.
    const uint32_t n = m_recentWritten < RECENT_IDS ? m_recentWritten : RECENT_IDS;
    for (uint32_t i = 0; i < n; ++i)
        if (std::memcmp(m_recent[i], id, STUN_TRANSACTION_BYTES) == 0)
            return true;
    return false;
}

void TransactionTable::markDue(Transaction *transaction) { transaction->m_due = true; }

// destroy or sendData may change the list, so the scan restarts from the head after each handled
// transaction. Each due flag is cleared first, so the loop ends once no transaction is flagged.
void TransactionTable::processDue()
{
    bool again = true;
    while (again) {
        again = false;
        for (Transaction *t = m_head; t != nullptr; t = t->m_next) {
            if (!t->m_due)
                continue;
            t->m_due = false;
            t->m_timerFired = false;
            if (t->m_finished)
                destroy(t);
            else
                t->sendData();
            again = true;  // the list may have changed
            break;
        }
    }
}

uint32_t TransactionTable::count() const
{
    uint32_t n = 0;
    for (Transaction *t = m_head; t != nullptr; t = t->m_next)
        ++n;
    return n;
}

// Clears a check's pair pointer in every transaction that holds it, so sendData no longer rebuilds
// or reports through that pair.
void TransactionTable::forgetPair(void *pair)
{
    for (Transaction *t = m_head; t != nullptr; t = t->m_next)
        if (t->m_check.pair == pair)
            t->m_check.pair = nullptr;
}

// Left unsent and without a base, unlike the create functions that go through sendToServer.
Transaction *TransactionTable::createBindingIndicationKeepalive(const IpAddress &address, uint16_t port,
                                                                uint16_t channel)
{
    Transaction *t = create();
    if (t == nullptr)
        return nullptr;
    if (!t->generateKeepalive(channel))
        return fail(t, "Ice::ComponentImplementation::createBindingIndicationKeepalive");
    t->setRemote(address, port);
    return t;
}

Transaction *TransactionTable::createChannelBind(Allocation *allocation, uint16_t channel, const IpAddress &peer,
                                                 uint16_t peerPort)
{
    Transaction *t = create();
    if (t == nullptr)
        return nullptr;
    if (!t->generateChannelBindMessage(allocation, channel, peer, peerPort))
        return fail(t, "Ice::ComponentImplementation::createChannelBind");
    return sendToServer(t, allocation);
}

Transaction *TransactionTable::createConnectionBindRequest(Allocation *allocation, uint32_t connectionId,
                                                           const IpAddress &peer, uint16_t peerPort)
{
    Transaction *t = create();
    if (t == nullptr)
        return nullptr;
    if (!t->generateConnectionBindRequest(allocation, connectionId))
        return fail(t, "Ice::ComponentImplementation::createConnectionBindRequest");
    // Stored so that sendOverTcp can find the data connection's TCP state by its peer.
    t->m_tcpPeerAddress = peer;
    t->m_tcpPeerPort = peerPort;
    return sendToServer(t, allocation);
}

Transaction *TransactionTable::createConnectivityCheck(const ConnectivityCheckParams &params,
                                                       const IpAddress &remote, uint16_t remotePort,
                                                       const IpAddress &base, uint16_t basePort)
{
    Transaction *t = create();
    if (t == nullptr)
        return nullptr;
    t->m_isCheck = true;
    // Copied before generation, since generateConnectivityCheck reads m_check.
    t->m_check = params;
    if (!t->generateConnectivityCheck(true))
        return fail(t, "Ice::ComponentImplementation::createConnectivityCheck");
    t->setRemote(remote, remotePort);
    t->setBase(base, basePort);
    t->sendData();
    return t;
}

Transaction *TransactionTable::createBindingResponse(const StunMessage &request, const IpAddress &sender,
                                                     uint16_t senderPort, const IpAddress &remote,
                                                     uint16_t remotePort, const IpAddress &base, uint16_t basePort,
                                                     BindingResponseParams &params, BindingResponseOutcome *outcome)
{
    Transaction *t = create();
    if (t == nullptr)
        return nullptr;
    // generateBindingResponse may clear params.controlling on a role switch; when it fails, the
    // caller's flag is restored.
    const bool wasControlling = params.controlling;
    if (!t->generateBindingResponse(request, sender, senderPort, params, outcome)) {
        params.controlling = wasControlling;
        return fail(t, "Ice::ComponentImplementation::createBindingResponse");
    }
    t->setRemote(remote, remotePort);
    t->setBase(base, basePort);
    t->sendData();
    return t;
}

Transaction *TransactionTable::createInitialTurnAllocation(Allocation *allocation, bool microsoft)
{
    Transaction *t = create();
    if (t == nullptr)
        return nullptr;
    if (!t->generateInitialTurnAllocationMessage(allocation, microsoft))
        return fail(t, "Ice::ComponentImplementation::createInitialTurnAllocation");
    // The Allocate, Refresh and destroy builders set only the remote; the base and the first send
    // are left to the caller.
    t->setRemote(allocation->turnServer(), allocation->turnServerPort());
    return t;
}

Transaction *TransactionTable::createCredentialTurnAllocation(Allocation *allocation, bool microsoft)
{
    Transaction *t = create();
    if (t == nullptr)
        return nullptr;
    if (!t->generateCredentialTurnAllocationCreateMessage(allocation, microsoft))
        return fail(t, "Ice::ComponentImplementation::createCredentialTurnAllocation");
    t->setRemote(allocation->turnServer(), allocation->turnServerPort());
    return t;
}

Transaction *TransactionTable::createRefreshTurnAllocation(Allocation *allocation, bool microsoft)
{
    Transaction *t = create();
    if (t == nullptr)
        return nullptr;
    if (!t->generateRefreshTurnAllocationMessage(allocation, microsoft, false))
        return fail(t, "Ice::ComponentImplementation::createRefreshTurnAllocation");
    t->setRemote(allocation->turnServer(), allocation->turnServerPort());
    return t;
}

Transaction *TransactionTable::createDestroyTurnAllocation(Allocation *allocation, bool microsoft)
{
    Transaction *t = create();
    if (t == nullptr)
        return nullptr;
    // Logs the allocation's state in place of fail's plain message.
    if (!t->generateRefreshTurnAllocationMessage(allocation, microsoft, true)) {
        iceLog(m_host->log(), ICE_LOG_ERROR, "$RED$%s failed (state %s)",
               "Ice::ComponentImplementation::createDestroyTurnAllocation", allocationStateName(allocation->state()));
        destroy(t);
        return nullptr;
    }
    t->setRemote(allocation->turnServer(), allocation->turnServerPort());
    return t;
}

Transaction *TransactionTable::createPermission(Allocation *allocation, const IpAddress &peer)
{
    Transaction *t = create();
    if (t == nullptr)
        return nullptr;
    if (!t->generateCreatePermissionMessage(allocation, peer))
        return fail(t, "Ice::ComponentImplementation::createPermission");
    return sendToServer(t, allocation);
}

Transaction *TransactionTable::createSendRequest(Allocation *allocation, const uint8_t *data, uint32_t length,
                                                 const IpAddress &peer, uint16_t peerPort)
{
    Transaction *t = create();
    if (t == nullptr)
        return nullptr;
    if (!t->generateSendRequest(allocation, data, length, peer, peerPort))
        return fail(t, "Ice::ComponentImplementation::createSendRequest");
    return sendToServer(t, allocation);
}

Transaction *TransactionTable::createSetActiveDestination(Allocation *allocation, const IpAddress &peer,
                                                          uint16_t peerPort)
{
    Transaction *t = create();
    if (t == nullptr)
        return nullptr;
    if (!t->generateSetActiveDestinationMessage(allocation, peer, peerPort))
        return fail(t, "Ice::ComponentImplementation::createSetActiveDestination");
    return sendToServer(t, allocation);
}

}  // namespace Ice
