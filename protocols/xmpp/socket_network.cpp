/*
 * Connects one XMPP stream over TCP and runs it on two threads. The receive thread resolves the
 * server (an SRV name, a literal address or an A/AAAA name), tries the sorted candidate addresses
 * in turn, can switch the socket to TLS, and passes received bytes to receivePath. The send thread
 * writes queued messages to the current socket each time m_sendSemaphore is posted. All shared
 * state is guarded by m_mutex, which is dropped around every blocking call and owner notification;
 * m_abort and m_destroying are checked again after it is retaken. Teardown goes through finish,
 * which releases the socket, and deletes the object only after destroy, once both threads have
 * ended and destroy no longer holds it.
 */
#include "protocols/xmpp/socket_network.h"

#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "common/dns_resolver/async.h"
#include "common/dns_resolver/dns_srv_sort.h"
#include "common/network_socket/network_socket.h"
#include "common/network_socket/tls.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_assert.h"
#include "common/wq_ssl/wq_ssl.h"
#include "protocols/xmpp/types.h"

namespace Xmpp {

namespace {

// Interval at which connect re-checks whether the threads of an earlier connection have ended.
constexpr uint32_t EARLIER_CONNECTION_POLL_MS = 100;
// Interval at which destroy re-checks the thread flags, posting the send semaphore each round.
constexpr uint32_t DESTROY_POLL_MS = 5;
constexpr uint32_t DNS_FAMILIES_BOTH = 3;

// Gives the SRV service label that findAndConnect puts before the server name; any other kind
// asserts and yields null.
const char *srvServiceName(uint32_t kind)
{
    switch (kind) {
    case SRV_KIND_CLIENT:
        return "_xmpp-client._tcp";
    case SRV_KIND_SERVER:
        return "_xmpp-server._tcp";
    case SRV_KIND_COMPONENT:
        return "_xmpp-component._tcp";
    default:
        WQ_ASSERT_TEXT(false, "0");
        return nullptr;
    }
}

// A null source becomes an empty string, and the copy is cut to the destination size.
void copyName(char *destination, uint32_t size, const char *source)
{
    wq_snprintf(destination, size, "%s", source != nullptr ? source : "");
}

} // namespace

// Both thread flags start false, so the first connect does not wait. The semaphores start at zero,
// so each wait blocks until a matching post.
SocketNetwork::SocketNetwork(NetworkOwner *owner, MemoryAllocator *provider)
    : Network(owner, provider), m_mutex(WQ_MUTEX_CREATE("m_mutex")), m_sendSemaphore(wq_semaphore_create(0)),
      m_decisionSemaphore(wq_semaphore_create(0)), m_lookupSemaphore(wq_semaphore_create(0)), m_destroying(false),
      m_destroyHeld(false), m_abort(false), m_tlsRequested(false), m_decisionAccepted(false), m_txRunning(false), m_rxRunning(false),
      m_current(nullptr), m_currentIsTls(false), m_connecting(nullptr), m_tlsSetup(nullptr), m_connectedPort(0),
      m_lookup(nullptr), m_lookupDone(false), m_lookupTimedOut(false), m_resultCount(0), m_candidateCount(0),
      m_port(0), m_srvKind(SRV_KIND_NONE), m_dscpIpv4(0), m_dscpIpv6(0), m_rxThreadId(0), m_txThreadId(0)
{
    m_tlsServerName[0] = 0;
    m_serverName[0] = 0;
    ipAddressInvalidate(&m_connectedAddress);
    std::memset(m_receiveBuffer, 0, sizeof(m_receiveBuffer));
}

// finish deletes the object only after both thread flags are clear, so neither thread can still be
// waiting on these semaphores.
SocketNetwork::~SocketNetwork()
{
    wq_semaphore_destroy(m_lookupSemaphore);
    wq_semaphore_destroy(m_decisionSemaphore);
    wq_semaphore_destroy(m_sendSemaphore);
    WQ_MUTEX_DESTROY(m_mutex);
}

// Shuts down the connecting and current sockets so that a blocked connect or receive returns.
// Posts all three semaphores so every wait wakes and sees m_destroying.
void SocketNetwork::destroy()
{
    WQ_LOCK(m_mutex);
    WQ_ASSERT_TEXT(!m_destroying, "!m_destroying");
    m_destroying = true;
    // Held until this call's own finish step, so that a thread ending
    // meanwhile cannot delete the object under it.
    m_destroyHeld = true;
    m_abort = true;
    // Only an unfinished lookup is cancelled; after lookupFinished, m_lookup is already null.
    // Setting m_lookupDone ends the wait loop in findAndConnect.
    Dns::DnsLookup *lookup = m_lookupDone ? nullptr : m_lookup;
    m_lookup = nullptr;
    m_lookupDone = true;
    if (m_connecting != nullptr)
        m_connecting->shutdown();
    if (m_current != nullptr)
        m_current->shutdown();
    WQ_UNLOCK(m_mutex);
    // The lock is dropped first because the resolver callbacks of this class take m_mutex.
    if (lookup != nullptr && Dns::getResolver() != nullptr)
        Dns::getResolver()->cancel(lookup);
    wq_semaphore_post(m_lookupSemaphore);
    wq_semaphore_post(m_decisionSemaphore);
    wq_semaphore_post(m_sendSemaphore);
    WQ_LOCK(m_mutex);
    // The owner is deleted right after this call: unless called from one of
    // the connection's own threads, wait until neither of them can still be
    // inside a call to it.
    uint32_t self = wq_thread_get_id();
    if (self != m_rxThreadId && self != m_txThreadId) {
        // The post is repeated on each round because the send thread may already have used the
        // earlier post and be waiting again.
        while (m_rxRunning || m_txRunning) {
            WQ_UNLOCK(m_mutex);
            wq_semaphore_post(m_sendSemaphore);
            wq_sleep(DESTROY_POLL_MS);
            WQ_LOCK(m_mutex);
        }
    }
    // If destroy was called from a connection thread that is still running, this finish only
    // unlocks, and that thread's own finish deletes later.
    m_destroyHeld = false;
    finish();
}

// Called with m_mutex held; it always returns with the mutex released or the object deleted.
// Whichever of the two threads or destroy reaches it last releases the socket, and deletion
// happens only once destroy has run.
void SocketNetwork::finish()
{
    if (m_rxRunning || m_txRunning || m_destroyHeld) {
        WQ_UNLOCK(m_mutex);
        return;
    }
    if (m_current != nullptr) {
        m_current->release();
        m_current = nullptr;
    }
    stopCompression();
    bool destroying = m_destroying;
    WQ_UNLOCK(m_mutex);
    // The mutex is released before the delete, because the destructor destroys it.
    if (destroying)
        delete this;
}

// Waits for an earlier connection's threads to end, then resets the per-connection flags and
// starts both threads.
void SocketNetwork::connect(bool directTls, const char *tlsServerName)
{
    WQ_LOCK(m_mutex);
    copyName(m_tlsServerName, sizeof(m_tlsServerName), tlsServerName);
    WQ_ASSERT_TEXT(!m_destroying, "!m_destroying");
    while (m_rxRunning || m_txRunning) {
        WQ_UNLOCK(m_mutex);
        wq_sleep(EARLIER_CONNECTION_POLL_MS);
        WQ_LOCK(m_mutex);
    }
    m_abort = false;
    // With directTls, the receive thread switches to TLS right after connecting, and notifyConnect
    // is deferred to switchToTls.
    m_tlsRequested = directTls;
    m_decisionAccepted = false;
    // The flags are set before the threads start, so destroy and finish count the threads from the
    // start. A thread that fails to start has its flag cleared.
    m_rxRunning = true;
    m_txRunning = true;
    if (!wq_thread_start(&SocketNetwork::receiveThreadEntry, this))
        m_rxRunning = false;
    if (!wq_thread_start(&SocketNetwork::sendThreadEntry, this))
        m_txRunning = false;
    WQ_UNLOCK(m_mutex);
}

// The receive thread acts on this after its current receive returns. Until then the send thread
// writes nothing.
void SocketNetwork::requestTls()
{
    WQ_LOCK(m_mutex);
    m_tlsRequested = true;
    WQ_UNLOCK(m_mutex);
}

// Wakes switchToTls, which waits here when the hostname or certificate check reported a problem. A
// rejection sets m_abort, so the switch ends with TLS_FAILED.
void SocketNetwork::certificateDecision(bool accept)
{
    WQ_LOCK(m_mutex);
    if (accept)
        m_decisionAccepted = true;
    else
        m_abort = true;
    WQ_UNLOCK(m_mutex);
    wq_semaphore_post(m_decisionSemaphore);
}

// Prefers the certificate of a handshake that is awaiting a decision, then the certificate of an
// established TLS socket; null over plain TCP.
X509 *SocketNetwork::getPeerCertificate()
{
    WQ_LOCK(m_mutex);
    X509 *certificate = nullptr;
    if (m_tlsSetup != nullptr)
        certificate = m_tlsSetup->getPeerCertificate();
    else if (m_current != nullptr && m_currentIsTls)
        certificate = static_cast<NetworkSocketTls *>(m_current)->getPeerCertificate();
    WQ_UNLOCK(m_mutex);
    return certificate;
}

// Unlike destroy, this leaves the current socket to the send thread, which shuts it down when it
// wakes and sees m_abort.
void SocketNetwork::abort()
{
    WQ_LOCK(m_mutex);
    WQ_ASSERT_TEXT(!m_destroying, "!m_destroying");
    Dns::DnsLookup *lookup = m_lookupDone ? nullptr : m_lookup;
    m_lookup = nullptr;
    WQ_UNLOCK(m_mutex);
    if (lookup != nullptr && Dns::getResolver() != nullptr)
        Dns::getResolver()->cancel(lookup);
    WQ_LOCK(m_mutex);
    m_lookupDone = true;
    m_abort = true;
    if (m_connecting != nullptr)
        m_connecting->shutdown();
    // With the sender gone nobody else will shut the socket down.
    if (!m_txRunning && m_current != nullptr)
        m_current->shutdown();
    WQ_UNLOCK(m_mutex);
    wq_semaphore_post(m_lookupSemaphore);
    wq_semaphore_post(m_decisionSemaphore);
    wq_semaphore_post(m_sendSemaphore);
}

void SocketNetwork::shutdownConnection()
{
    WQ_LOCK(m_mutex);
    if (m_current != nullptr)
        m_current->shutdown();
    WQ_UNLOCK(m_mutex);
}

// Used by the next findAndConnect; the name may also be a literal IP address. Clearing m_srvKind
// turns off SRV lookup.
void SocketNetwork::setServerAddress(const char *host, uint16_t port)
{
    WQ_LOCK(m_mutex);
    copyName(m_serverName, sizeof(m_serverName), host);
    m_port = port;
    m_srvKind = SRV_KIND_NONE;
    WQ_UNLOCK(m_mutex);
}

// The port is cleared because each SRV record carries its own port.
void SocketNetwork::setServerSrv(const char *name, uint32_t kind)
{
    WQ_LOCK(m_mutex);
    copyName(m_serverName, sizeof(m_serverName), name);
    m_port = 0;
    m_srvKind = kind;
    WQ_UNLOCK(m_mutex);
}

// Both values are kept for later sockets. On the current socket, only the value for the family it
// is connected over is applied, and zero leaves it unchanged.
void SocketNetwork::setDscp(uint32_t ipv4Value, uint32_t ipv6Value)
{
    WQ_LOCK(m_mutex);
    m_dscpIpv4 = ipv4Value;
    m_dscpIpv6 = ipv6Value;
    if (m_current != nullptr) {
        if (m_connectedAddress.type == IpAddress::IP_ADDRESS_V4 && ipv4Value != 0)
            m_current->setDscpIpv4(ipv4Value);
        else if (m_connectedAddress.type == IpAddress::IP_ADDRESS_V6 && ipv6Value != 0)
            m_current->setDscpIpv6(ipv6Value);
    }
    WQ_UNLOCK(m_mutex);
}

// Gives an invalid address and port 0 until the first connection succeeds; afterwards, the last
// connected peer.
void SocketNetwork::getServerAddress(IpAddress *address, uint16_t *port)
{
    WQ_LOCK(m_mutex);
    *address = m_connectedAddress;
    *port = m_connectedPort;
    WQ_UNLOCK(m_mutex);
}

// Also true while a TLS handshake awaits the certificate decision.
bool SocketNetwork::isTlsActive()
{
    WQ_LOCK(m_mutex);
    bool active = m_currentIsTls || m_tlsSetup != nullptr;
    WQ_UNLOCK(m_mutex);
    return active;
}

// The lock is not needed: the semaphore counts posts, so a wake that comes before the wait is not
// lost.
void SocketNetwork::wakeSender()
{
    wq_semaphore_post(m_sendSemaphore);
}

// --- DNS ------------------------------------------------------------------

void SocketNetwork::onAddress(const IpAddress &address)
{
    // Wraps a plain address result into an SRV-shaped record with the configured port, so both
    // lookup kinds share one candidate path.
    DnsSrvResult result;
    std::memset(&result, 0, sizeof(result));
    result.addresses[0] = address;
    result.addressCount = 1;
    WQ_LOCK(m_mutex);
    result.port = m_port;
    WQ_UNLOCK(m_mutex);
    onSrvRecord(result);
}

// Records after the first SRV_RESULTS_MAX are dropped, and results that arrive during destroy are
// ignored.
void SocketNetwork::onSrvRecord(const DnsSrvResult &result)
{
    WQ_LOCK(m_mutex);
    if (!m_destroying) {
        for (uint32_t i = 0; i < result.addressCount && i < DnsSrvResult::ADDRESSES_MAX; ++i)
            dnsTrace("DNS trace: got result %#I:%u for XMPP connection", &result.addresses[i],
                     static_cast<uint32_t>(result.port));
        if (m_resultCount < SRV_RESULTS_MAX)
            m_results[m_resultCount++] = result;
    }
    WQ_UNLOCK(m_mutex);
}

// Sorts the collected records into m_candidates, which are pointers into m_results, and clears the
// tried flags. Then it wakes findAndConnect through m_lookupSemaphore.
void SocketNetwork::lookupFinished(bool timedOut)
{
    WQ_LOCK(m_mutex);
    if (!m_destroying) {
        dnsTrace(timedOut ? "DNS trace: lookup timed out for XMPP connection"
                          : "DNS trace: lookup complete for XMPP connection");
        m_candidateCount = dns_sort_srv_results(m_results, m_resultCount, m_candidates);
        for (uint32_t i = 0; i < SRV_RESULTS_MAX; ++i)
            m_candidateTried[i] = false;
        m_lookupTimedOut = timedOut;
        m_lookupDone = true;
        // The resolver deletes the lookup after this call.
        m_lookup = nullptr;
    }
    WQ_UNLOCK(m_mutex);
    wq_semaphore_post(m_lookupSemaphore);
}

void SocketNetwork::onLookupComplete()
{
    lookupFinished(false);
}

void SocketNetwork::onLookupTimeout()
{
    lookupFinished(true);
}

// --- receive thread ------------------------------------------------------

void SocketNetwork::receiveThreadEntry(void *self)
{
    static_cast<SocketNetwork *>(self)->receiveThread();
}

// Called with m_mutex held; the lock is released around the owner calls so that callbacks into
// this object that take m_mutex, such as abort, do not deadlock.
void SocketNetwork::reportDropped(uint32_t reason)
{
    WQ_UNLOCK(m_mutex);
    m_owner->notifyConnectionDropped(reason);
    m_owner->restartStream();
    WQ_LOCK(m_mutex);
}

// Called and returns with m_mutex held. Returns a connected TCP socket, or null with *reason set
// to NO_NETWORK, ABORTED, NO_RECORD or CONNECTION_LOST.
NetworkSocketTcp *SocketNetwork::findAndConnect(uint32_t *reason)
{
    WQ_UNLOCK(m_mutex);
    m_owner->notifyConnecting();
    WQ_LOCK(m_mutex);
    m_resultCount = 0;
    m_candidateCount = 0;
    m_lookupDone = false;
    m_lookupTimedOut = false;
    char lookupName[2 * SERVER_NAME_BYTES];
    Dns::AsyncDnsResolverInterface *resolver = Dns::getResolver();
    IpAddress literal;
    if (m_srvKind != SRV_KIND_NONE) {
        const char *service = srvServiceName(m_srvKind);
        wq_snprintf(lookupName, sizeof(lookupName), "%s.%s", service, m_serverName);
        char name[SERVER_NAME_BYTES];
        copyName(name, sizeof(name), m_serverName);
        WQ_UNLOCK(m_mutex);
        Dns::DnsLookup *lookup =
            resolver != nullptr ? resolver->lookupSrv(this, service, name, DNS_FAMILIES_BOTH, LOOKUP_TIMEOUT_MS) : nullptr;
        WQ_LOCK(m_mutex);
        // Null here means there was no resolver or the resolver refused the lookup.
        if (lookup == nullptr) {
            *reason = DISCONNECT_REASON_NO_NETWORK;
            return nullptr;
        }
        // The lookup may already have finished while the lock was dropped; m_lookup then stays
        // null, since the resolver deletes it after lookupFinished.
        if (!m_lookupDone)
            m_lookup = lookup;
    } else if (ipAddressParse(&literal, m_serverName, static_cast<uint32_t>(std::strlen(m_serverName)))) {
        // A literal address skips DNS and becomes the only candidate, using the configured port.
        copyName(lookupName, sizeof(lookupName), m_serverName);
        std::memset(&m_results[0], 0, sizeof(m_results[0]));
        m_results[0].addresses[0] = literal;
        m_results[0].addressCount = 1;
        m_results[0].port = m_port;
        m_resultCount = 1;
        m_candidates[0] = &m_results[0];
        m_candidateTried[0] = false;
        m_candidateCount = 1;
        m_lookupDone = true;
    } else {
        copyName(lookupName, sizeof(lookupName), m_serverName);
        dnsTrace("DNS trace: resolving \"%s\" for XMPP connection", m_serverName);
        char name[SERVER_NAME_BYTES];
        copyName(name, sizeof(name), m_serverName);
        WQ_UNLOCK(m_mutex);
        Dns::DnsLookup *lookup =
            resolver != nullptr ? resolver->lookupAddress(this, name, Dns::DNS_LOOKUP_BOTH, LOOKUP_TIMEOUT_MS) : nullptr;
        WQ_LOCK(m_mutex);
        if (lookup == nullptr) {
            dnsTrace("DNS trace: lookup for XMPP connection failed - no network");
            *reason = DISCONNECT_REASON_NO_NETWORK;
            return nullptr;
        }
        if (!m_lookupDone)
            m_lookup = lookup;
    }
    // Ends on lookupFinished, abort or destroy, since all three set m_lookupDone or m_destroying
    // and post the semaphore.
    while (!m_lookupDone && !m_destroying) {
        WQ_UNLOCK(m_mutex);
        wq_wait(m_lookupSemaphore);
        WQ_LOCK(m_mutex);
    }
    if (m_destroying || m_abort) {
        *reason = DISCONNECT_REASON_ABORTED;
        return nullptr;
    }
    // A lookup that timed out with some results still tries those results.
    if (m_lookupTimedOut && m_candidateCount == 0) {
        *reason = DISCONNECT_REASON_NO_NETWORK;
        return nullptr;
    }
    bool anyAddress = false;
    // Goes through candidates in sorted order and through each candidate's addresses in turn; the
    // first successful connect wins.
    for (uint32_t c = 0; c < m_candidateCount; ++c) {
        if (m_candidateTried[c])
            continue;
        m_candidateTried[c] = true;
        // Copied because the lock is dropped during connect, and onSrvRecord can still write to
        // m_results.
        const DnsSrvResult candidate = *m_candidates[c];
        for (uint32_t a = 0; a < candidate.addressCount && a < DnsSrvResult::ADDRESSES_MAX; ++a) {
            const IpAddress &address = candidate.addresses[a];
            anyAddress = true;
            logLine("Attempting XMPP connection to %#I:%u", &address, static_cast<uint32_t>(candidate.port));
            IpAddress any;
            ipAddressInitAny(&any, address.type);
            // Binds to the any address of the target's family with port 0.
            NetworkSocketTcp *socket = network_socket_create_tcp(0, any);
            if (socket == nullptr) {
                *reason = DISCONNECT_REASON_NO_NETWORK;
                return nullptr;
            }
            if (address.type == IpAddress::IP_ADDRESS_V4 && m_dscpIpv4 != 0)
                socket->setDscpIpv4(m_dscpIpv4);
            else if (address.type == IpAddress::IP_ADDRESS_V6 && m_dscpIpv6 != 0)
                socket->setDscpIpv6(m_dscpIpv6);
            // Published so that abort and destroy can shut the socket down and cut a blocked
            // connect short.
            m_connecting = socket;
            WQ_UNLOCK(m_mutex);
            bool connected = socket->connect(address, candidate.port);
            WQ_LOCK(m_mutex);
            m_connecting = nullptr;
            if (m_destroying || m_abort) {
                socket->release();
                *reason = DISCONNECT_REASON_ABORTED;
                return nullptr;
            }
            if (connected) {
                logLine("XMPP connected to %#I:%u", &address, static_cast<uint32_t>(candidate.port));
                // A streamed stanza goes out as several writes; without this
                // each one after the first waits for the peer's delayed ACK.
                int noDelay = 1;
                if (socket->getNativeHandle() >= 0)
                    (void)::setsockopt(socket->getNativeHandle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
                m_connectedAddress = address;
                m_connectedPort = candidate.port;
                return socket;
            }
            logLine("XMPP failed connection to %#I:%u", &address, static_cast<uint32_t>(candidate.port));
            socket->release();
        }
    }
    // NO_RECORD when DNS produced no address at all; CONNECTION_LOST when every address was tried
    // and failed.
    if (!anyAddress) {
        logLine("No DNS %s records for %s", m_srvKind == SRV_KIND_CLIENT ? "SRV" : "A or AAAA", lookupName);
        *reason = DISCONNECT_REASON_NO_RECORD;
    } else {
        *reason = DISCONNECT_REASON_CONNECTION_LOST;
    }
    return nullptr;
}

// With m_mutex held. False with *reason when the connection must end.
bool SocketNetwork::switchToTls(uint32_t *reason)
{
    // Clearing m_current stops the send thread and setDscp from using the TCP socket while the
    // upgrade runs without the lock.
    NetworkSocketTcp *tcp = m_current;
    m_current = nullptr;
    m_currentIsTls = false;
    char serverName[sizeof(m_tlsServerName)];
    copyName(serverName, sizeof(serverName), m_tlsServerName);
    WQ_UNLOCK(m_mutex);
    NetworkSocketTls *tls = network_socket_upgrade_to_tls(tcp, wq_ssl_get_default_context(), serverName);
    WQ_LOCK(m_mutex);
    if (tls == nullptr || tls->getSsl() == nullptr || m_destroying || m_abort) {
        if (tls != nullptr)
            tls->release();
        *reason = DISCONNECT_REASON_TLS_FAILED;
        return false;
    }
    // Exposed so that getPeerCertificate and isTlsActive see the handshake while a decision is
    // pending.
    m_tlsSetup = tls;
    int32_t hostname = tls->validateHostname(serverName, true);
    int32_t status = tls->getCertificateStatus();
    WQ_UNLOCK(m_mutex);
    m_owner->notifyCertificateStatus(hostname, status);
    WQ_LOCK(m_mutex);
    // A nonzero value from either check blocks the stream until certificateDecision; when both are
    // zero, it goes on without waiting.
    if (hostname != 0 || status != 0) {
        // The stream is held until the application decides.
        while (!m_decisionAccepted && !m_abort && !m_destroying) {
            WQ_UNLOCK(m_mutex);
            wq_wait(m_decisionSemaphore);
            WQ_LOCK(m_mutex);
        }
        if (m_abort || m_destroying) {
            m_tlsSetup = nullptr;
            tls->release();
            *reason = DISCONNECT_REASON_TLS_FAILED;
            return false;
        }
    }
    // Cleared so that a later TLS switch needs its own decision.
    m_decisionAccepted = false;
    WQ_UNLOCK(m_mutex);
    m_owner->notifyConnect();
    WQ_LOCK(m_mutex);
    // Installing the TLS socket, clearing the request and waking the sender lets queued messages
    // go out over TLS.
    m_tlsRequested = false;
    m_tlsSetup = nullptr;
    m_current = tls;
    m_currentIsTls = true;
    wakeSender();
    return true;
}

// Connects, then loops over optional TLS switches and receives. On every exit except during
// destroy, it asks the owner to restart its stream. Then it clears m_rxRunning and runs finish.
void SocketNetwork::receiveThread()
{
    WQ_LOCK(m_mutex);
    m_rxThreadId = wq_thread_get_id();
    uint32_t reason = DISCONNECT_REASON_CONNECTION_LOST;
    NetworkSocketTcp *socket = findAndConnect(&reason);
    bool running = false;
    if (socket == nullptr) {
        // Setting m_abort makes the send thread leave its loop on its next wake.
        m_abort = true;
        if (!m_destroying)
            reportDropped(reason);
    } else if (!m_destroying) {
        if (m_abort) {
            socket->release();
            reportDropped(DISCONNECT_REASON_ABORTED);
        } else {
            m_current = socket;
            m_currentIsTls = false;
            latchSendValidation();
            // While TLS is requested, notifyConnect is deferred until switchToTls succeeds.
            if (!m_tlsRequested) {
                WQ_UNLOCK(m_mutex);
                m_owner->notifyConnect();
                WQ_LOCK(m_mutex);
            }
            wakeSender();
            running = true;
        }
    } else {
        socket->release();
    }
    while (running) {
        if (m_tlsRequested && !m_destroying) {
            if (!switchToTls(&reason)) {
                if (!m_destroying)
                    reportDropped(reason);
                break;
            }
        }
        NetworkSocketTcp *current = m_current;
        if (current == nullptr || m_destroying)
            break;
        WQ_UNLOCK(m_mutex);
        int32_t received = current->receive(m_receiveBuffer, sizeof(m_receiveBuffer));
        WQ_LOCK(m_mutex);
        if (m_destroying)
            break;
        // Zero or less means the socket closed or failed; when m_abort was already set, the end
        // was requested, so ABORTED is reported.
        if (received <= 0) {
            if (m_abort) {
                reason = DISCONNECT_REASON_ABORTED;
            } else {
                m_abort = true;
                reason = DISCONNECT_REASON_CONNECTION_LOST;
            }
            reportDropped(reason);
            break;
        }
        WQ_UNLOCK(m_mutex);
        bool accepted = receivePath(m_receiveBuffer, static_cast<uint32_t>(received));
        WQ_LOCK(m_mutex);
        // Rejected data aborts the stream: the shutdown makes the next receive return zero or
        // less, which reports ABORTED.
        if (!accepted) {
            m_abort = true;
            if (m_current != nullptr)
                m_current->shutdown();
        }
    }
    if (!m_destroying) {
        WQ_UNLOCK(m_mutex);
        m_owner->restartStream();
        WQ_LOCK(m_mutex);
    }
    // The send thread leaves its loop once it sees m_rxRunning false, so it is woken here.
    m_rxRunning = false;
    wakeSender();
    finish();
}

// --- send thread --------------------------------------------------------

void SocketNetwork::sendThreadEntry(void *self)
{
    static_cast<SocketNetwork *>(self)->sendThread();
}

// Writes queued messages whenever woken. It exits on destroy, on abort, or once the receive thread
// has ended, and releases the lock only inside finish.
void SocketNetwork::sendThread()
{
    WQ_LOCK(m_mutex);
    m_txThreadId = wq_thread_get_id();
    WQ_UNLOCK(m_mutex);
    for (;;) {
        wq_wait(m_sendSemaphore);
        WQ_LOCK(m_mutex);
        if (m_destroying || m_abort || !m_rxRunning)
            break;
        // No writes while a TLS switch is pending or before a socket exists; switchToTls and
        // receiveThread post the semaphore once one is ready.
        if (m_tlsRequested || m_current == nullptr) {
            WQ_UNLOCK(m_mutex);
            continue;
        }
        const char *wire;
        uint32_t wireLength;
        // The receive thread may take the socket away for a TLS switch
        // between two messages.
        while (!m_tlsRequested && m_current != nullptr) {
            // A message that is not written in full goes to putBack and ends this round;
            // messageSent is called only after a complete write.
            PendingMessage *message = takeNextMessage(&wire, &wireLength);
            if (message == nullptr)
                break;
            NetworkSocketTcp *socket = m_current;
            WQ_UNLOCK(m_mutex);
            // A group part that deflated to nothing yet has nothing to write.
            int32_t written = wireLength == 0 ? 0 : socket->send(wire, wireLength);
            WQ_LOCK(m_mutex);
            if (m_destroying) {
                putBack(message);
                break;
            }
            // A null wire, or a short write of a nonempty wire, counts as a write failure.
            if (wire == nullptr || (wireLength != 0 && written != static_cast<int32_t>(wireLength))) {
                logLine("XMPP socket write failure at %L64u %d", wq_time_get_ms(), written);
                putBack(message);
                break;
            }
            messageSent(message, wireLength);
        }
        WQ_UNLOCK(m_mutex);
    }
    // Here with m_mutex held.
    if (m_abort && m_current != nullptr)
        m_current->shutdown();
    // On abort, this thread shuts the socket so that a blocked receive on the receive thread
    // returns; finish then releases the lock.
    m_txRunning = false;
    finish();
}

} // namespace Xmpp
