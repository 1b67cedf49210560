/*
 * Runs one TURN allocation for a single local base, from the first Allocate request through
 * refreshes, channel and permission upkeep, TCP connection bookkeeping and the final release.
 * create() builds the object and its two timers, start() either sends an Allocate or parks in a
 * waiting state until a sibling allocation hands over a reservation token or an alternate server,
 * and handleResponse() is the one entry for server answers: it checks the sender, matches the
 * transaction id, verifies integrity and dispatches by method. The timer callbacks only raise
 * flags, which processTimers() turns into refresh or channel-bind requests. Channels and TCP
 * states live in singly linked lists owned by the allocation and freed by destroy().
 */
#include "protocols/ice/turn/allocation.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>

#include "protocols/ice/turn/client_owner.h"
#include "protocols/ice/log.h"
#include "protocols/ice/timer.h"
#include "protocols/ice/stun/message.h"
#include "protocols/ice/turn/transaction.h"
#include "protocols/ice/turn/transaction_host.h"

namespace Ice {

namespace {

// Reason text capacity for error answers; the local buffer is one byte longer and
// zero-initialised, so it reads as empty when no reason text is stored.
constexpr uint32_t REASON_BYTES = 128;

// Types are compared first; two invalid addresses count as equal without reading bytes, a V4
// address compares 4 bytes and any other type compares 16.
bool sameAddress(const IpAddress &a, const IpAddress &b)
{
    if (a.type != b.type)
        return false;
    if (a.type == IpAddress::IP_ADDRESS_INVALID)
        return true;
    return std::memcmp(a.address, b.address, a.type == IpAddress::IP_ADDRESS_V4 ? 4 : 16) == 0;
}

// Both ports and addresses must match, so the same host on another port counts as a different
// endpoint.
bool sameEndpoint(const IpAddress &a, uint16_t aPort, const IpAddress &b, uint16_t bPort)
{
    return aPort == bPort && sameAddress(a, b);
}

}  // namespace

// Log text for a state value; anything outside the known constants prints "unknown". Code below
// compares states with <, <= and >, so it relies on the numeric order of these constants.
const char *allocationStateName(uint32_t state)
{
    switch (state) {
    case ALLOCATION_IDLE: return "Idle";
    case ALLOCATION_WAITING_FOR_RESERVATION_TOKEN: return "WaitingForReservationToken";
    case ALLOCATION_WAITING_FOR_ALTERNATE_SERVER: return "WaitingForAlternateServer";
    case ALLOCATION_INITIAL_PENDING: return "InitialTurnAllocationPending";
    case ALLOCATION_CREDENTIAL_PENDING: return "CredentialTurnAllocationPending";
    case ALLOCATION_REFRESH_PENDING: return "RefreshTurnAllocationPending";
    case ALLOCATION_DESTROY_PENDING: return "DestroyAllocationPending";
    case ALLOCATION_DESTROY_SENT: return "DestroyAllocationSent";
    case ALLOCATION_DESTROYED: return "Destroyed";
    default: return "unknown";
    }
}

// Returns null when memory or either timer cannot be had. The memset makes every flag, length,
// pointer and timestamp start at zero, so code below treats a zero timestamp as "never happened".
Allocation *Allocation::create(TransactionHost *host, TransactionTable *transactions, const LocalBase &base,
                               bool tcpAllocation)
{
    Allocation *a = new (std::nothrow) Allocation();
    if (a == nullptr)
        return nullptr;
    // Cleared whole, padding included: only sound for a trivially copyable type.
    static_assert(std::is_trivially_copyable<Allocation>::value, "Allocation is cleared with memset");
    std::memset(static_cast<void *>(a), 0, sizeof *a);
    a->m_host = host;
    a->m_transactions = transactions;
    a->m_base = base;
    a->m_tcp = tcpAllocation;
    a->m_state = ALLOCATION_IDLE;
    a->m_server = base.turnServerAddress;
    a->m_serverPort = base.turnServerPort;
    // The Microsoft sequence counter starts at 1 and the first channel number handed out is
    // 0x4000.
    a->m_msSequence = 1;
    a->m_nextChannel = 0x4000;
    a->m_refreshTimer = host->timers()->createTimer();
    a->m_permissionTimer = host->timers()->createTimer();
    // destroy() copes with a half-built object because it checks each timer for null before
    // destroying it.
    if (a->m_refreshTimer == nullptr || a->m_permissionTimer == nullptr) {
        a->destroy();
        return nullptr;
    }
    return a;
}

// Frees both lists, destroys the timers, wipes the stored password and deletes the object itself;
// no pointer to the allocation, its channels or its TCP states may be used afterwards.
void Allocation::destroy()
{
    while (m_channels != nullptr) {
        Channel *c = m_channels;
        m_channels = c->next;
        delete c;
    }
    while (m_tcpStates != nullptr) {
        TcpState *t = m_tcpStates;
        m_tcpStates = t->next;
        delete t;
    }
    if (m_refreshTimer != nullptr)
        m_refreshTimer->destroy();
    if (m_permissionTimer != nullptr)
        m_permissionTimer->destroy();
    // The password bytes are zeroed before the memory is given back.
    std::memset(m_base.turnPassword, 0, sizeof m_base.turnPassword);
    delete this;
}

// Only logs and stores the new state; unlike setState it triggers no request.
void Allocation::moveTo(uint32_t state)
{
    iceLog(m_host->log(), ICE_LOG_INFO, "component_id %u allo:%p,  moving from turn state %s to %s",
           m_host->componentId(), static_cast<void *>(this), allocationStateName(m_state), allocationStateName(state));
    m_state = state;
}

// Entering REFRESH_PENDING sends a refresh at once, which also arms the refresh timer once the
// lifetime is known.
void Allocation::setState(uint32_t state)
{
    moveTo(state);
    if (state == ALLOCATION_REFRESH_PENDING)
        sendRefresh();
}

// Returns false only when the first Allocate transaction cannot be created; parking in a waiting
// state or giving up for lack of a server port, user name or password all return true.
bool Allocation::start()
{
    const TurnSettings &settings = m_host->turnSettings();
    if (m_base.turnServerPort == 0 || m_base.turnUserNameLength == 0 || m_base.turnPasswordLength == 0) {
        if (m_base.turnServerPort != 0)
            iceLog(m_host->log(), ICE_LOG_INFO, "STUN binding requests to STUN server not yet supported");
        // With a port but no credentials the base is treated as a plain STUN server, which is
        // logged and then abandoned.
        setState(ALLOCATION_DESTROYED);
        return true;
    }
    // A port-pair follower waits until the requester's successful Allocate passes its token
    // through configureReservationToken.
    if (settings.reservePortPair && !settings.isPortPairRequester) {
        setState(ALLOCATION_WAITING_FOR_RESERVATION_TOKEN);
        return true;
    }
    // An alternate-server follower waits until the leader calls configureAlternateServer.
    if (isMicrosoftEdge() && settings.followAlternateServer && !settings.isAlternateServerLeader) {
        setState(ALLOCATION_WAITING_FOR_ALTERNATE_SERVER);
        return true;
    }
    return sendAllocate(false);
}

// The state moves to INITIAL_PENDING or CREDENTIAL_PENDING only after the transaction exists, so
// on failure the state is unchanged and false is returned. The transaction id is kept in
// m_allocateId so handleResponse can match the answer.
bool Allocation::sendAllocate(bool withCredentials)
{
    Transaction *t = withCredentials ? m_transactions->createCredentialTurnAllocation(this, isMicrosoftEdge())
                                     : m_transactions->createInitialTurnAllocation(this, isMicrosoftEdge());
    if (t == nullptr) {
        iceLog(m_host->log(), ICE_LOG_ERROR,
               withCredentials ? "$RED$unable to create credential turn allocate transaction"
                               : "$RED$unable to create initial turn allocate transaction");
        return false;
    }
    moveTo(withCredentials ? ALLOCATION_CREDENTIAL_PENDING : ALLOCATION_INITIAL_PENDING);
    t->setBase(m_base.address, m_base.port);
    t->message().getTransactionId(m_allocateId);
    m_hasAllocateId = true;
    t->sendData();
    // Zero means no Allocate has gone out yet, so only the first send is recorded.
    if (m_firstAllocateSentMs == 0)
        m_firstAllocateSentMs = m_host->timers()->nowMs();
    return true;
}

// Skipped in states after DESTROY_PENDING. When no transaction can be made, the refresh timer
// retries after REFRESH_RETRY_MS through the callback and processTimers.
void Allocation::sendRefresh()
{
    if (m_state > ALLOCATION_DESTROY_PENDING)
        return;
    Transaction *t = m_transactions->createRefreshTurnAllocation(this, isMicrosoftEdge());
    if (t == nullptr) {
        iceLog(m_host->log(), ICE_LOG_ERROR, "$RED$unable to create refresh turn allocation transaction");
        m_refreshTimer->set(m_host->timers()->nowMs() + REFRESH_RETRY_MS, refreshTimerCallback, this);
        return;
    }
    t->setBase(m_base.address, m_base.port);
    t->sendData();
    // Overwriting m_refreshId means answers to any earlier refresh no longer match in
    // handleResponse.
    t->message().getTransactionId(m_refreshId);
    m_hasRefreshId = true;
    m_lastRefreshSentMs = m_host->timers()->nowMs();
    scheduleRefresh();
}

// Nothing is armed until a lifetime is stored or after the release went out. Lifetimes up to
// REFRESH_MARGIN_S refresh halfway, longer ones REFRESH_MARGIN_S early; if the margin were 60 s, a
// 600 s lifetime would give 540 s and a 40 s lifetime 20 s, before the MIN_REFRESH_DELAY_S floor.
void Allocation::scheduleRefresh()
{
    if (!m_lifetimeSet || m_state >= ALLOCATION_DESTROY_SENT || m_lifetimeS == 0)
        return;
    uint32_t delayS = m_lifetimeS <= REFRESH_MARGIN_S ? m_lifetimeS / 2 : m_lifetimeS - REFRESH_MARGIN_S;
    // A short lifetime must still be refreshed before it runs out.
    if (delayS < MIN_REFRESH_DELAY_S)
        delayS = MIN_REFRESH_DELAY_S;
    // The 1000ull factor keeps the millisecond sum in 64 bits.
    m_refreshTimer->set(m_host->timers()->nowMs() + delayS * 1000ull, refreshTimerCallback, this);
}

// Runs on the timer thread; it only raises a flag and tells the host through allocationDue, and
// processTimers does the sending.
void Allocation::refreshTimerCallback(void *argument)
{
    Allocation *a = static_cast<Allocation *>(argument);
    a->m_refreshDue = true;
    a->m_host->allocationDue(a);
}

// Same pattern as the refresh callback, leading to refreshChannels in processTimers.
void Allocation::permissionTimerCallback(void *argument)
{
    Allocation *a = static_cast<Allocation *>(argument);
    a->m_permissionDue = true;
    a->m_host->allocationDue(a);
}

// Each flag is cleared before its work runs, so a flag raised again during that work stays set for
// the next call.
void Allocation::processTimers()
{
    if (m_refreshDue) {
        m_refreshDue = false;
        sendRefresh();
    }
    if (m_permissionDue) {
        m_permissionDue = false;
        refreshChannels();
    }
}

// Fails unless realm, nonce, user name and password are all non-empty. In edge mode every method
// but Binding keys with the nonce instead of the realm, with one pair of enclosing quotes removed:
// a 5-byte nonce "abc" in quotes becomes the 3 bytes abc, while a nonce without both quotes is
// used whole.
bool Allocation::longTermKey(uint32_t method, uint8_t key[STUN_LONG_TERM_KEY_BYTES]) const
{
    if (m_realmLength == 0 || m_nonceLength == 0 || m_base.turnUserNameLength == 0 || m_base.turnPasswordLength == 0)
        return false;
    const uint8_t *realm = m_realm;
    uint32_t realmLength = m_realmLength;
    if (isMicrosoftEdge() && method != STUN_METHOD_BINDING) {
        // The edge server keys with the nonce, without its double quotes.
        realm = m_nonce;
        realmLength = m_nonceLength;
        if (realmLength >= 2 && realm[0] == '"' && realm[realmLength - 1] == '"') {
            ++realm;
            realmLength -= 2;
        }
    }
    return stunLongTermKey(reinterpret_cast<const uint8_t *>(m_base.turnUserName), m_base.turnUserNameLength, realm,
                           realmLength, reinterpret_cast<const uint8_t *>(m_base.turnPassword),
                           m_base.turnPasswordLength, key);
}

// False until a successful Allocate stored the connection id; each call hands out the current
// number and advances it, so the first call yields 1.
bool Allocation::nextMsSequence(uint8_t connectionId[STUN_MS_CONNECTION_ID_BYTES], uint32_t *number)
{
    if (!m_hasMsSequence)
        return false;
    std::memcpy(connectionId, m_msConnectionId, STUN_MS_CONNECTION_ID_BYTES);
    *number = m_msSequence++;
    return true;
}

// Copies the attribute into field and appends a zero, so field must hold TEXT_BYTES bytes and
// values of TEXT_BYTES or more are refused. On failure field and length keep their old contents.
bool Allocation::storeText(const StunMessage &message, uint16_t type, uint8_t *field, uint32_t *length,
                           const char *what)
{
    const uint8_t *value;
    uint16_t valueLength;
    if (!message.find(type, &value, &valueLength)) {
        iceLog(m_host->log(), ICE_LOG_WARNING, type == STUN_ATTR_REALM ? "missing realm attribute in error response"
                                                                       : "missing nonce attribute in error response");
        return false;
    }
    if (valueLength >= TEXT_BYTES) {
        iceLog(m_host->log(), ICE_LOG_WARNING,
               type == STUN_ATTR_REALM ? "realm attribute too large to process (max size %u)"
                                       : "nonce attribute too large to process (max size %u)",
               TEXT_BYTES);
        return false;
    }
    (void)what;
    std::memcpy(field, value, valueLength);
    field[valueLength] = 0;
    *length = valueLength;
    return true;
}

// Edge-mode answers without MESSAGE-INTEGRITY are accepted; otherwise an unsigned answer is
// refused only when it is a success to a signed request.
bool Allocation::verifyAnswer(const StunMessage &message, const Transaction *transaction) const
{
    const bool carriesIntegrity = message.has(STUN_ATTR_MESSAGE_INTEGRITY);
    const bool requestSigned = transaction != nullptr && transaction->carriesIntegrity();
    if (isMicrosoftEdge()) {
        if (!carriesIntegrity)
            return true;
    } else if (!carriesIntegrity) {
        // Error answers (401, 438) come unsigned; a success to a signed
        // request must be signed.
        return !(requestSigned && message.getClass() == STUN_CLASS_SUCCESS);
    }
    uint8_t key[STUN_LONG_TERM_KEY_BYTES];
    // Without realm and nonce no key exists yet, so a signed answer then passes only if it is an
    // error.
    if (!longTermKey(message.getMethod(), key))
        return message.getClass() == STUN_CLASS_ERROR;
    // Edge mode checks non-Binding answers with the Microsoft integrity variant, everything else
    // with the RFC 5389 one.
    const bool ok = message.verifyMessageIntegrity(
        key, sizeof key,
        isMicrosoftEdge() && message.getMethod() != STUN_METHOD_BINDING ? STUN_INTEGRITY_MICROSOFT
                                                                       : STUN_INTEGRITY_RFC5389);
    // The derived key is wiped from the stack before returning.
    std::memset(key, 0, sizeof key);
    return ok;
}

// Returns false and drops the answer when it does not come from m_server:m_serverPort (which may
// be an alternate server by now), does not match a request this allocation sent, or fails
// integrity. Returns true once dispatched, even for methods no handler takes.
bool Allocation::handleResponse(const StunMessage &message, Transaction *transaction, const IpAddress &source,
                                uint16_t sourcePort)
{
    if (!sameEndpoint(source, sourcePort, m_server, m_serverPort)) {
        iceLog(m_host->log(), ICE_LOG_WARNING, "TURN answer from %#I:%u is not from the allocation's server",
               &source, sourcePort);
        return false;
    }
    const uint8_t *id = message.getTransactionIdBytes();
    const uint32_t method = message.getMethod();
    bool known = false;
    // Matching order: the Allocate id, then the refresh id (Refresh or Allocate method), then a
    // channel's pending id for ChannelBind or CreatePermission, then the transaction's own id for
    // send indications and refreshes.
    if (method == STUN_METHOD_ALLOCATE && m_hasAllocateId && std::memcmp(id, m_allocateId, STUN_TRANSACTION_BYTES) == 0)
        known = true;
    else if ((method == STUN_METHOD_REFRESH || method == STUN_METHOD_ALLOCATE) && m_hasRefreshId &&
             std::memcmp(id, m_refreshId, STUN_TRANSACTION_BYTES) == 0)
        known = true;
    else if ((method == STUN_METHOD_CHANNEL_BIND || method == STUN_METHOD_CREATE_PERMISSION) &&
             findChannelByPending(id) != nullptr)
        known = true;
    else if (transaction != nullptr && transaction->message().matchesTransaction(id) &&
             (method == STUN_METHOD_SEND_INDICATION || method == STUN_METHOD_REFRESH))
        known = true;
    if (!known) {
        iceLog(m_host->log(), ICE_LOG_WARNING, "TURN answer for a transaction this allocation did not send");
        return false;
    }
    if (!verifyAnswer(message, transaction)) {
        iceLog(m_host->log(), ICE_LOG_WARNING, "TURN answer with bad message integrity dropped");
        return false;
    }
    switch (method) {
    case STUN_METHOD_ALLOCATE:
        // An Allocate answer carrying the refresh id belongs to a refresh or release sent with the
        // Allocate method, so it goes to the refresh handler.
        if (m_hasRefreshId && std::memcmp(id, m_refreshId, STUN_TRANSACTION_BYTES) == 0)
            handleRefreshResponse(message, transaction);  // Microsoft refresh and destroy
        else
            handleAllocateResponse(message);
        break;
    case STUN_METHOD_REFRESH:
        // In edge mode a Refresh answer that does not carry the refresh id is only logged.
        if (isMicrosoftEdge() && !(m_hasRefreshId && std::memcmp(id, m_refreshId, STUN_TRANSACTION_BYTES) == 0))
            iceLog(m_host->log(), ICE_LOG_INFO, "unhandled answer to a send request");
        else
            handleRefreshResponse(message, transaction);
        break;
    case STUN_METHOD_SEND_INDICATION:
        handleSetActiveDestinationResponse(message, transaction, source, sourcePort);
        break;
    case STUN_METHOD_CREATE_PERMISSION:
        handleCreatePermissionResponse(message, transaction);
        break;
    case STUN_METHOD_CHANNEL_BIND:
        handleChannelBindResponse(message, transaction);
        break;
    default:
        break;
    }
    return true;
}

// Records when the answer arrived, then ignores it once the allocation is in REFRESH_PENDING.
void Allocation::handleAllocateResponse(const StunMessage &message)
{
    const uint64_t now = m_host->timers()->nowMs();
    m_lastAllocateAnswerMs = now;
    if (m_state == ALLOCATION_REFRESH_PENDING)
        return;
    const uint32_t cls = message.getClass();
    LoggingInterface *log = m_host->log();

    if ((m_state == ALLOCATION_INITIAL_PENDING || m_state == ALLOCATION_CREDENTIAL_PENDING) &&
        cls == STUN_CLASS_SUCCESS) {
        IpAddress relayed;
        uint16_t relayedPort = 0;
        // XOR-RELAYED-ADDRESS is preferred; an answer with the Microsoft magic cookie may instead
        // carry the relayed address in plain MAPPED-ADDRESS.
        bool hasRelayed = message.getXorAddress(STUN_ATTR_XOR_RELAYED_ADDRESS, &relayed, &relayedPort);
        const bool microsoft = message.hasMsMagicCookie();
        if (!hasRelayed && microsoft) {
            hasRelayed = message.getAddress(STUN_ATTR_MAPPED_ADDRESS, &relayed, &relayedPort);
            const uint8_t *value;
            uint16_t length;
            if (!message.find(STUN_ATTR_MS_SEQUENCE_NUMBER, &value, &length)) {
                iceLog(log, ICE_LOG_WARNING, "no MS sequence number received in allocate response success message");
            } else if (length != STUN_MS_SEQUENCE_NUMBER_BYTES) {
                // The attribute must be exactly STUN_MS_SEQUENCE_NUMBER_BYTES long; only its
                // leading STUN_MS_CONNECTION_ID_BYTES are kept, and numbering continues from
                // m_msSequence.
                iceLog(log, ICE_LOG_WARNING, "MS sequence number size mismatch - expected size 24, actual %u", length);
            } else {
                std::memcpy(m_msConnectionId, value, STUN_MS_CONNECTION_ID_BYTES);
                m_hasMsSequence = true;
            }
            uint32_t bandwidth;
            if (message.getUint32(STUN_ATTR_BANDWIDTH, &bandwidth)) {
                m_hasBandwidth = true;
                m_bandwidth = bandwidth;
            }
        }
        // Without a relayed address the state stays pending and no new request is sent.
        if (!hasRelayed) {
            iceLog(log, ICE_LOG_ERROR, "$RED$no relay address in allocate response");
            return;
        }
        m_hasRelayed = true;
        m_relayed = relayed;
        m_relayedPort = relayedPort;
        iceLog(log, ICE_LOG_INFO, "$GREEN$relay address  = %I:%u", &m_relayed, m_relayedPort);
        IpAddress mapped;
        uint16_t mappedPort = 0;
        // The Microsoft XOR-mapped attribute is tried only when the standard one is missing and
        // the answer has the Microsoft cookie.
        if (message.getXorAddress(STUN_ATTR_XOR_MAPPED_ADDRESS, &mapped, &mappedPort) ||
            (microsoft && message.getXorAddress(STUN_ATTR_MS_XOR_MAPPED_ADDRESS, &mapped, &mappedPort))) {
            m_hasMapped = true;
            m_mapped = mapped;
            m_mappedPort = mappedPort;
            iceLog(log, ICE_LOG_INFO, "$GREEN$mapped address = %I:%u", &m_mapped, m_mappedPort);
        } else {
            iceLog(log, ICE_LOG_INFO, "no server reflexive address in allocate response - continuing");
        }
        uint8_t token[STUN_RESERVATION_TOKEN_BYTES];
        // The token is used only when all STUN_RESERVATION_TOKEN_BYTES are present. For the log
        // each byte is shifted in from the right, so bytes 12 34 end as 0x1234.
        if (message.getBytes(STUN_ATTR_RESERVATION_TOKEN, token, sizeof token) == STUN_RESERVATION_TOKEN_BYTES) {
            uint64_t value = 0;
            for (uint8_t b : token)
                value = (value << 8) | b;
            iceLog(log, ICE_LOG_INFO, "$GREEN$reservation_token %L064X", value);
            // The sibling allocation on the same base gets the token together with this realm and
            // nonce, and sends its credentialed Allocate straight away.
            Allocation *other = m_host->findOtherComponentAllocation(m_base.address);
            if (other == nullptr)
                iceLog(log, ICE_LOG_ERROR, "$RED$unable to find allocation for reservation token");
            else
                other->configureReservationToken(token, m_realm, m_realmLength, m_nonce, m_nonceLength);
        }
        // RFC 8656: a server that leaves LIFETIME out grants the default.
        uint32_t lifetime = DEFAULT_LIFETIME_S;
        // A missing LIFETIME leaves the default in place.
        message.getUint32(STUN_ATTR_LIFETIME, &lifetime);
        // The lifetime must be stored before setState, because setState's sendRefresh calls
        // scheduleRefresh, which arms the timer only when m_lifetimeSet is true.
        m_lifetimeS = lifetime;
        m_lifetimeSet = true;
        m_staleNonceRetries = 0;
        setState(ALLOCATION_REFRESH_PENDING);
        m_host->candidateInformationGathered();
        m_host->refreshCandidatePairs();
        m_host->startKeepaliveTimer();
        return;
    }

    // Error time and code are recorded in every state but INITIAL_PENDING, where an error answer
    // is the expected challenge.
    uint32_t code = 0;
    char reason[REASON_BYTES + 1] = {};
    const bool hasCode = cls == STUN_CLASS_ERROR && message.getErrorCode(&code, reason, sizeof reason);
    if (m_state != ALLOCATION_INITIAL_PENDING && cls == STUN_CLASS_ERROR) {
        m_lastAllocateErrorMs = now;
        m_lastAllocateErrorCode = static_cast<uint16_t>(code);
    }

    // Only a 401 carrying both realm and nonce moves on; any other answer leaves the state
    // INITIAL_PENDING with no new request.
    if (m_state == ALLOCATION_INITIAL_PENDING) {
        if (cls != STUN_CLASS_ERROR)
            return;
        if (!hasCode) {
            iceLog(log, ICE_LOG_WARNING, "can't find code in error response");
            return;
        }
        if (code != STUN_ERROR_UNAUTHORIZED)
            return;
        if (!storeText(message, STUN_ATTR_REALM, m_realm, &m_realmLength, "realm") ||
            !storeText(message, STUN_ATTR_NONCE, m_nonce, &m_nonceLength, "nonce"))
            return;
        const TurnSettings &settings = m_host->turnSettings();
        // The leader in edge UDP mode checks the 401 for an ALTERNATE-SERVER. The sibling is told
        // the current server even when it did not change, which releases it from
        // WAITING_FOR_ALTERNATE_SERVER.
        if (settings.followAlternateServer && isMicrosoftEdge() && !m_tcp && settings.isAlternateServerLeader) {
            IpAddress alternate;
            uint16_t alternatePort = 0;
            bool switched = false;
            if (message.getAddress(STUN_ATTR_ALTERNATE_SERVER, &alternate, &alternatePort) &&
                !sameEndpoint(alternate, alternatePort, m_server, m_serverPort)) {
                m_server = alternate;
                m_serverPort = alternatePort;
                switched = true;
                iceLog(log, ICE_LOG_INFO, "component %u, allocation base %#I switching to alternate TURN address %#I:%u",
                       m_host->componentId(), &m_base.address, &m_server, m_serverPort);
            }
            Allocation *other = m_host->findOtherComponentAllocation(m_base.address);
            if (other == nullptr)
                iceLog(log, ICE_LOG_ERROR, "$RED$unable to find allocation for alternate server configuration");
            else
                other->configureAlternateServer(m_server, m_serverPort);
            // After a switch the new server gets an unauthenticated Allocate, so its own realm and
            // nonce are learned first.
            if (switched) {
                sendAllocate(false);
                return;
            }
        }
        sendAllocate(true);
        return;
    }

    // A second 401 means the credentials were refused and the allocation ends; 431 and 436 are
    // only reported to the host and leave the state as is.
    if (m_state == ALLOCATION_CREDENTIAL_PENDING) {
        if (cls != STUN_CLASS_ERROR)
            return;
        if (!hasCode) {
            iceLog(log, ICE_LOG_WARNING, "can't find code in error response");
            return;
        }
        switch (code) {
        case STUN_ERROR_UNAUTHORIZED:
            m_host->reportFailure(TURN_FAILURE_UNAUTHORIZED);
            setState(ALLOCATION_DESTROYED);
            break;
        case 431:
            m_host->reportFailure(TURN_FAILURE_431);
            break;
        case 436:
            m_host->reportFailure(TURN_FAILURE_436);
            break;
        // The retry count is shared with refresh answers and reset on each success; after
        // MAX_STALE_NONCE_RETRIES answers, or a 438 without a usable nonce, the allocation ends.
        case STUN_ERROR_STALE_NONCE:
            // Every stale nonce is retried with the new nonce, a few times.
            if (m_first438Ms == 0)
                m_first438Ms = now;
            if (m_staleNonceRetries >= MAX_STALE_NONCE_RETRIES) {
                iceLog(log, ICE_LOG_WARNING, "too many stale nonce answers creating TURN allocation");
                setState(ALLOCATION_DESTROYED);
                break;
            }
            ++m_staleNonceRetries;
            if (!storeText(message, STUN_ATTR_NONCE, m_nonce, &m_nonceLength, "nonce")) {
                setState(ALLOCATION_DESTROYED);
                break;
            }
            sendAllocate(true);
            break;
        case STUN_ERROR_ADDRESS_FAMILY_NOT_SUPPORTED:
            setState(ALLOCATION_DESTROYED);
            break;
        // Nothing is done for this code; the state stays CREDENTIAL_PENDING.
        case 508:
            break;
        default:
            if (reason[0] != '\0')
                iceLog(log, ICE_LOG_WARNING, "Ice: error response %u creating TURN allocation \"%s\"", code, reason);
            else
                iceLog(log, ICE_LOG_WARNING, "Ice: error response %u creating TURN allocation", code);
            break;
        }
        return;
    }
    // Answers in any other state are only logged.
    iceLog(log, ICE_LOG_INFO, "$CYAN$Allocation create response received for allocation in state %s",
           allocationStateName(m_state));
}

// Handles answers to refreshes and to releases alike, since disconnect stores the release id in
// m_refreshId.
void Allocation::handleRefreshResponse(const StunMessage &message, Transaction *transaction)
{
    static const char kFunction[] = "Ice::Allocation::handleRefreshResponse";
    LoggingInterface *log = m_host->log();
    const uint64_t now = m_host->timers()->nowMs();
    m_lastRefreshAnswerMs = now;
    if (message.getClass() == STUN_CLASS_ERROR) {
        m_lastRefreshErrorMs = now;
        uint32_t code = 0;
        if (!message.getErrorCode(&code, nullptr, 0)) {
            iceLog(log, ICE_LOG_INFO, "$GREEN$no error code attribute (%s)", kFunction);
            return;
        }
        // On a stale nonce the new nonce is stored and the same kind of request goes out again: a
        // release repeats the release, anything else calls sendRefresh, which takes a fresh
        // refresh id.
        if (code == STUN_ERROR_STALE_NONCE) {
            if (m_staleNonceRetries >= MAX_STALE_NONCE_RETRIES) {
                iceLog(log, ICE_LOG_WARNING, "too many stale nonce answers refreshing TURN allocation");
                return;
            }
            ++m_staleNonceRetries;
            if (!storeText(message, STUN_ATTR_NONCE, m_nonce, &m_nonceLength, "nonce"))
                return;
            if (!m_lifetimeSet)
                iceLog(log, ICE_LOG_ERROR, "$RED$ %s m_lifetime not set", kFunction);
            if (transaction != nullptr && transaction->isDestroyMessage()) {
                // A stale nonce on the release repeats the release.
                Transaction *t = m_transactions->createDestroyTurnAllocation(this, isMicrosoftEdge());
                if (t != nullptr) {
                    t->setBase(m_base.address, m_base.port);
                    t->message().getTransactionId(m_refreshId);
                    m_hasRefreshId = true;
                    t->sendData();
                }
                return;
            }
            sendRefresh();
        } else if (code == STUN_ERROR_ALLOCATION_MISMATCH) {
            // A 437 before DESTROY_PENDING is only logged; from DESTROY_PENDING through
            // DESTROY_SENT the server no longer holds the allocation, so it counts as released.
            if (m_state < ALLOCATION_DESTROY_PENDING) {
                iceLog(log, ICE_LOG_WARNING, "TURN 437 allocation mismatch in state %s", allocationStateName(m_state));
            } else if (m_state <= ALLOCATION_DESTROY_SENT) {
                setState(ALLOCATION_DESTROYED);
                m_host->checkAllocationsReleased();
            }
        } else {
            iceLog(log, ICE_LOG_INFO, "$GREEN$unhandled error code %u (%s)", code, kFunction);
        }
        return;
    }
    uint32_t lifetime = 0;
    // A success without LIFETIME is ignored, leaving retry count and timers as they were.
    if (!message.getUint32(STUN_ATTR_LIFETIME, &lifetime)) {
        iceLog(log, ICE_LOG_WARNING, "no lifetime attribute in turn allocation refresh response");
        return;
    }
    m_lastRefreshSuccessMs = now;
    m_staleNonceRetries = 0;
    // During release a zero lifetime confirms it; a non-zero lifetime answering the release itself
    // is logged and dropped.
    if (m_state == ALLOCATION_DESTROY_SENT) {
        if (lifetime == 0) {
            iceLog(log, ICE_LOG_INFO, "component %u allocation successfully destroyed", m_host->componentId());
            setState(ALLOCATION_DESTROYED);
            m_host->checkAllocationsReleased();
            return;
        }
        if (transaction != nullptr && transaction->isDestroyMessage()) {
            iceLog(log, ICE_LOG_ERROR, "$RED$non-zero lifetime (%u) received when in state\"%s\"", lifetime,
                   allocationStateName(m_state));
            return;
        }
    }
    // The server may grant less (or more) than asked; refresh by what it
    // granted.
    if (lifetime != 0) {
        m_lifetimeS = lifetime;
        m_lifetimeSet = true;
    }
    scheduleRefresh();
}

// States up to INITIAL_PENDING, and DESTROYED, have nothing granted to release, so the host is
// told at once. Otherwise the refresh timer is stopped before the release goes out; when no
// transaction can be made, false is returned and the state stays DESTROY_PENDING.
bool Allocation::disconnect()
{
    iceLog(m_host->log(), ICE_LOG_INFO, "$RED$disconnecting in state \"%s\"", allocationStateName(m_state));
    if (m_state <= ALLOCATION_INITIAL_PENDING || m_state == ALLOCATION_DESTROYED) {
        m_host->checkAllocationsReleased();
        return true;
    }
    m_refreshTimer->cancel();
    moveTo(ALLOCATION_DESTROY_PENDING);
    Transaction *t = m_transactions->createDestroyTurnAllocation(this, isMicrosoftEdge());
    if (t == nullptr) {
        iceLog(m_host->log(), ICE_LOG_ERROR, "$RED$unable to create initial turn allocate transaction");
        return false;
    }
    t->setBase(m_base.address, m_base.port);
    // Stored as the refresh id so the answer reaches handleRefreshResponse through handleResponse.
    t->message().getTransactionId(m_refreshId);
    m_hasRefreshId = true;
    t->sendData();
    moveTo(ALLOCATION_DESTROY_SENT);
    return true;
}

// Acts only in WAITING_FOR_RESERVATION_TOKEN. A realm or nonce of TEXT_BYTES or more is dropped
// silently, leaving the allocation waiting. Otherwise it skips the unauthenticated round and sends
// a credentialed Allocate with the sibling's realm and nonce.
void Allocation::configureReservationToken(const uint8_t token[STUN_RESERVATION_TOKEN_BYTES], const uint8_t *realm,
                                           uint32_t realmLength, const uint8_t *nonce, uint32_t nonceLength)
{
    if (m_state != ALLOCATION_WAITING_FOR_RESERVATION_TOKEN) {
        iceLog(m_host->log(), ICE_LOG_ERROR, "$RED$configuring allocation with reservation token in state %s",
               allocationStateName(m_state));
        return;
    }
    if (realmLength >= TEXT_BYTES || nonceLength >= TEXT_BYTES)
        return;
    std::memcpy(m_realm, realm, realmLength);
    m_realmLength = realmLength;
    std::memcpy(m_nonce, nonce, nonceLength);
    m_nonceLength = nonceLength;
    std::memcpy(m_reservationToken, token, STUN_RESERVATION_TOKEN_BYTES);
    m_hasReservationToken = true;
    sendAllocate(true);
}

// A waiting follower adopts the server and sends its first Allocate; in other states the same
// endpoint is a no-op and a different one is only logged.
void Allocation::configureAlternateServer(const IpAddress &address, uint16_t port)
{
    if (m_state == ALLOCATION_WAITING_FOR_ALTERNATE_SERVER) {
        m_server = address;
        m_serverPort = port;
        sendAllocate(false);
        return;
    }
    if (sameEndpoint(address, port, m_server, m_serverPort))
        return;
    iceLog(m_host->log(), ICE_LOG_WARNING,
           "trying to configure impl:%u allocation %#I with alternate server (#%I:%u / %#I:%u) in state %s",
           m_host->componentId(), &m_base.address, &address, port, &m_server, m_serverPort,
           allocationStateName(m_state));
}

// ----- channels --------------------------------------------------------

Allocation::Channel *Allocation::createChannel(const IpAddress &peer, uint16_t peerPort)
{
    // Numbers run upward from 0x4000 and are never reused, so one allocation can create at most
    // 4096 channels; after that null is returned.
    if (m_nextChannel > 0x4FFF)
        return nullptr;  // RFC 8656 channel numbers end at 0x4FFF
    Channel *c = new (std::nothrow) Channel();
    if (c == nullptr)
        return nullptr;
    // Cleared whole, padding included: only sound for a trivially copyable type.
    static_assert(std::is_trivially_copyable<Channel>::value, "Channel is cleared with memset");
    // The new channel has zero timestamps and no pending request until bindChannel runs, and it
    // goes to the head of the list.
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    c->number = m_nextChannel++;
    c->peer = peer;
    c->peerPort = peerPort;
    c->next = m_channels;
    m_channels = c;
    return c;
}

// TCP without edge mode needs no request: the channel is marked bound at once. Edge mode sends an
// empty send request and marks the channel bound when the request is created; otherwise
// ChannelBind is sent and boundMs waits for the success answer.
bool Allocation::bindChannel(Channel *channel)
{
    const uint64_t now = m_host->timers()->nowMs();
    if (m_tcp && !isMicrosoftEdge()) {
        channel->requestSentMs = now;
        channel->boundMs = now;
        return true;
    }
    Transaction *t;
    if (isMicrosoftEdge()) {
        t = m_transactions->createSendRequest(this, nullptr, 0, channel->peer, channel->peerPort);
        if (t != nullptr)
            channel->boundMs = now;
    } else {
        t = m_transactions->createChannelBind(this, channel->number, channel->peer, channel->peerPort);
    }
    if (t == nullptr) {
        iceLog(m_host->log(), ICE_LOG_ERROR, "failed to create channel bind transaction (msEdge:%u)",
               static_cast<unsigned>(isMicrosoftEdge()));
        return false;
    }
    channel->pending = true;
    // The pending id is what findChannelByPending matches the answer against. No refresh stamp is
    // set here, so refreshChannels ignores the channel until its first success.
    t->message().getTransactionId(channel->pendingId);
    channel->requestSentMs = now;
    iceLog(m_host->log(), ICE_LOG_INFO, "$BLUE$created permission to receive from %I:%u", &channel->peer,
           channel->peerPort);
    return true;
}

// Linear scans; newer channels sit at the head, so with duplicates the newest is found first.
Allocation::Channel *Allocation::findChannel(const IpAddress &peer, uint16_t peerPort) const
{
    for (Channel *c = m_channels; c != nullptr; c = c->next)
        if (sameEndpoint(c->peer, c->peerPort, peer, peerPort))
            return c;
    return nullptr;
}

Allocation::Channel *Allocation::findChannelByNumber(uint16_t number) const
{
    for (Channel *c = m_channels; c != nullptr; c = c->next)
        if (c->number == number)
            return c;
    return nullptr;
}

Allocation::Channel *Allocation::findChannelByPending(const uint8_t id[STUN_TRANSACTION_BYTES]) const
{
    for (Channel *c = m_channels; c != nullptr; c = c->next)
        if (c->pending && std::memcmp(c->pendingId, id, STUN_TRANSACTION_BYTES) == 0)
            return c;
    return nullptr;
}

// An error only clears pending; 400 is silent and other codes are logged.
void Allocation::handleChannelBindResponse(const StunMessage &message, Transaction *transaction)
{
    LoggingInterface *log = m_host->log();
    Channel *c = findChannelByPending(message.getTransactionIdBytes());
    if (c == nullptr) {
        iceLog(log, ICE_LOG_INFO, "channel bind response for unknown channel - ignoring...");
        return;
    }
    (void)transaction;
    if (message.getClass() == STUN_CLASS_ERROR) {
        c->pending = false;
        uint32_t code = 0;
        if (!message.getErrorCode(&code, nullptr, 0))
            iceLog(log, ICE_LOG_INFO, "$GREEN$no error code attribute (%s)", "Ice::Allocation::handleChannelBindResponse");
        else if (code != STUN_ERROR_BAD_REQUEST)
            iceLog(log, ICE_LOG_INFO, "$GREEN$unhandled error code %d (%s)", static_cast<int>(code),
                   "Ice::Allocation::handleChannelBindResponse");
        return;
    }
    iceLog(log, ICE_LOG_INFO, "Channel Bind succeeded for remote transport %I:%u", &c->peer, c->peerPort);
    const uint64_t now = m_host->timers()->nowMs();
    // boundMs is still zero only on the first success for a ChannelBind-bound channel, so the
    // owner hears of each channel once.
    if (c->boundMs == 0)
        m_host->owner()->channelBound();
    c->boundMs = now;
    c->lastSuccessMs = now;
    c->pending = false;
    // Rearms the permission timer from the new success time.
    refreshChannels();
}

// Same flow as ChannelBind answers, except the owner is not notified and boundMs is overwritten on
// every success.
void Allocation::handleCreatePermissionResponse(const StunMessage &message, Transaction *transaction)
{
    LoggingInterface *log = m_host->log();
    Channel *c = findChannelByPending(message.getTransactionIdBytes());
    (void)transaction;
    if (c == nullptr) {
        iceLog(log, ICE_LOG_INFO, "create permission response for unknown channel - ignoring...");
        return;
    }
    if (message.getClass() == STUN_CLASS_ERROR) {
        c->pending = false;
        uint32_t code = 0;
        if (!message.getErrorCode(&code, nullptr, 0))
            iceLog(log, ICE_LOG_INFO, "no error code attribute in STUN error response (%s)",
                   "Ice::Allocation::handleCreatePermissionResponse");
        else
            iceLog(log, ICE_LOG_INFO, "unhandled STUN error code %d (%s) - ignoring...", static_cast<int>(code),
                   "Ice::Allocation::handleCreatePermissionResponse");
        return;
    }
    iceLog(log, ICE_LOG_INFO, "create permission succeeded for remote transport %I:%u", &c->peer, c->peerPort);
    const uint64_t now = m_host->timers()->nowMs();
    c->boundMs = now;
    c->lastSuccessMs = now;
    c->pending = false;
    refreshChannels();
}

// TCP without edge mode keeps no channel refresh. earliest is the oldest non-zero success or
// refresh-attempt time over all channels; zero means none has either, and no timer is armed.
void Allocation::refreshChannels()
{
    if (m_tcp && !isMicrosoftEdge())
        return;
    uint64_t earliest = 0;
    for (Channel *c = m_channels; c != nullptr; c = c->next) {
        for (uint64_t t : {c->lastSuccessMs, c->lastRefreshAttemptMs})
            if (t != 0 && (earliest == 0 || t < earliest))
                earliest = t;
    }
    if (earliest == 0)
        return;
    const uint64_t now = m_host->timers()->nowMs();
    bool ranPass = false;
    bool allCreated = true;
    // Due once 100 s have passed: a strict "more than" would re-arm the
    // timer for the very time it fired at and spin until the clock moves.
    if (now - earliest >= CHANNEL_REFRESH_MS) {
        ranPass = true;
        for (Channel *c = m_channels; c != nullptr; c = c->next) {
            if ((c->lastSuccessMs != 0 && now - c->lastSuccessMs < CHANNEL_REFRESH_MS) ||
                (c->lastRefreshAttemptMs != 0 && now - c->lastRefreshAttemptMs < CHANNEL_REFRESH_MS))
                continue;
            Transaction *t = m_transactions->createChannelBind(this, c->number, c->peer, c->peerPort);
            if (t == nullptr) {
                allCreated = false;
                continue;
            }
            c->pending = true;
            t->message().getTransactionId(c->pendingId);
            c->requestSentMs = now;
            c->lastRefreshAttemptMs = now;
        }
    }
    // After a full pass the next check is one interval from now; otherwise from earliest. With a
    // success at 10 000 ms and now 50 000 ms, the timer is set for 110 000; if a bind could not be
    // created then, its stamp stays 10 000 and the timer is set for 110 000 again, that is now.
    m_permissionTimer->set((ranPass && allCreated ? now : earliest) + CHANNEL_REFRESH_MS, permissionTimerCallback,
                           this);
}

// Errors only record their time and log the code.
void Allocation::handleSetActiveDestinationResponse(const StunMessage &message, Transaction *transaction,
                                                    const IpAddress &source, uint16_t sourcePort)
{
    LoggingInterface *log = m_host->log();
    const uint64_t now = m_host->timers()->nowMs();
    if (message.getClass() == STUN_CLASS_ERROR) {
        m_lastActiveDestinationErrorMs = now;
        uint32_t code = 0;
        if (message.getErrorCode(&code, nullptr, 0))
            iceLog(log, ICE_LOG_INFO, "$GREEN$unhandled error code %u (%s)", code,
                   "Ice::Allocation::handleSetActiveDestinationResponse");
        else
            iceLog(log, ICE_LOG_INFO, "$GREEN$no error code attribute (%s)",
                   "Ice::Allocation::handleSetActiveDestinationResponse");
        return;
    }
    // The owner is notified only on the first success that comes with a transaction.
    if (m_activeDestinationConfirmedMs == 0 && transaction != nullptr) {
        iceLog(log, ICE_LOG_INFO, "set active destination success - address %I:%u", &transaction->activeDestination(),
               transaction->activeDestinationPort());
        m_host->owner()->activeDestinationSet();
    }
    m_activeDestinationConfirmedMs = now;
    // handleResponse passes only answers from the server endpoint, so the TCP state kept is the
    // one connected to the server, and every other TCP connection is closed.
    if (m_host->turnSettings().tcpRelayMode && m_tcp) {
        TcpState *state = findTcpStateByRemote(source, sourcePort);
        if (state == nullptr)
            iceLog(log, ICE_LOG_WARNING, "set active destination success response for unknown TCP state");
        else
            closeOtherTcpStates(state);
    }
}

// ----- TCP states ------------------------------------------------------

Allocation::TcpState *Allocation::newTcpState(const IpAddress &remote, uint16_t port, uint32_t state)
{
    // Gets a fresh connection id from the host and goes to the head of the list.
    TcpState *t = new (std::nothrow) TcpState();
    if (t == nullptr)
        return nullptr;
    // Cleared whole, padding included: only sound for a trivially copyable type.
    static_assert(std::is_trivially_copyable<TcpState>::value, "TcpState is cleared with memset");
    std::memset(static_cast<void *>(t), 0, sizeof *t);
    t->connectionId = m_host->nextConnectionId();
    t->remote = remote;
    t->remotePort = port;
    t->state = state;
    t->next = m_tcpStates;
    m_tcpStates = t;
    return t;
}

bool Allocation::requestTcpConnection(TcpState *state, bool dataConnection)
{
    TcpConnectionDescriptor d;
    std::memset(&d, 0, sizeof d);
    d.connectionId = state->connectionId;
    // Compared with the base's configured TURN server, not m_server, which may be an alternate by
    // now.
    d.toTurnServer = sameEndpoint(state->remote, state->remotePort, m_base.turnServerAddress, m_base.turnServerPort);
    d.dataConnection = dataConnection ? 1 : 0;
    d.microsoftEdge = m_base.microsoftEdge;
    d.baseAddress = m_base.address;
    d.basePort = m_base.port;
    d.remoteAddress = state->remote;
    d.remotePort = state->remotePort;
    if (m_host->owner()->openTcpConnection(d))
        return true;
    // When the owner refuses, the state is unlinked and deleted, so callers must drop their
    // pointer when false comes back.
    for (TcpState **p = &m_tcpStates; *p != nullptr; p = &(*p)->next) {
        if (*p == state) {
            *p = state->next;
            break;
        }
    }
    delete state;
    return false;
}

Allocation::TcpState *Allocation::findOrConnectTcpState(const IpAddress &remote, uint16_t port)
{
    // An existing state for the remote is returned whatever its state, failed or closed ones
    // included.
    TcpState *t = findTcpStateByRemote(remote, port);
    if (t != nullptr)
        return t;
    t = newTcpState(remote, port, TCP_CONNECTING);
    if (t == nullptr || !requestTcpConnection(t, false))
        return nullptr;
    return t;
}

Allocation::TcpState *Allocation::connectDataTcpState(const IpAddress &remote, uint16_t port, const IpAddress &peer,
                                                      uint16_t peerPort)
{
    TcpState *t = newTcpState(remote, port, TCP_CONNECTING);
    if (t == nullptr)
        return nullptr;
    t->peer = peer;
    t->peerPort = peerPort;
    if (!requestTcpConnection(t, true))
        return nullptr;
    return t;
}

// Incoming connections start as connected; 0 signals that no state could be created.
uint32_t Allocation::acceptTcpState(const IpAddress &remote, uint16_t port)
{
    TcpState *t = newTcpState(remote, port, TCP_CONNECTED);
    return t != nullptr ? t->connectionId : 0;
}

Allocation::TcpState *Allocation::findTcpState(uint32_t connectionId) const
{
    for (TcpState *t = m_tcpStates; t != nullptr; t = t->next)
        if (t->connectionId == connectionId)
            return t;
    return nullptr;
}

Allocation::TcpState *Allocation::findTcpStateByRemote(const IpAddress &remote, uint16_t port) const
{
    for (TcpState *t = m_tcpStates; t != nullptr; t = t->next)
        if (sameEndpoint(t->remote, t->remotePort, remote, port))
            return t;
    return nullptr;
}

// Only states still connecting change, so late or repeated results are ignored.
void Allocation::tcpConnectionResult(uint32_t connectionId, bool success)
{
    TcpState *t = findTcpState(connectionId);
    if (t == nullptr || t->state != TCP_CONNECTING)
        return;
    if (success) {
        t->state = TCP_CONNECTED;
    } else {
        iceLog(m_host->log(), ICE_LOG_WARNING, "outgoing connection id %u failed (%I:%u)", connectionId, &t->remote,
               t->remotePort);
        t->state = TCP_FAILED;
    }
}

// Only marks the state; it stays in the list until destroy().
void Allocation::closeTcpState(TcpState *state)
{
    iceLog(m_host->log(), ICE_LOG_INFO, "marking tcp state %p (id:%u) as closed", static_cast<void *>(state),
           state->connectionId);
    state->state = TCP_CLOSED;
}

// Every other state, already closed or failed ones too, is passed to the owner's
// closeTcpConnection.
void Allocation::closeOtherTcpStates(TcpState *kept)
{
    for (TcpState *t = m_tcpStates; t != nullptr; t = t->next) {
        if (t == kept)
            continue;
        m_host->owner()->closeTcpConnection(t->connectionId);
        closeTcpState(t);
    }
}

// Zeroes the output and copies the addresses; they are copied even when the matching has flag is
// false, and are then still zero from create().
void Allocation::getInformation(AllocationInformation *information) const
{
    std::memset(information, 0, sizeof *information);
    information->baseAddress = m_base.address;
    information->basePort = m_base.port;
    information->hasMapped = m_hasMapped;
    information->mappedAddress = m_mapped;
    information->mappedPort = m_mappedPort;
    information->hasRelayed = m_hasRelayed;
    information->relayedAddress = m_relayed;
    information->relayedPort = m_relayedPort;
}

}  // namespace Ice
