#pragma once

#include <cstdint>

#include "common/dns_resolver/dns_client.h"
#include "common/ip_address/ip_address.h"
#include "common/wq_environment/wq_environment.h"
#include "protocols/xmpp/network.h"

class NetworkSocketTcp;
class NetworkSocketTls;

namespace Dns {
class DnsLookup;
}

namespace Xmpp {

// The socket transport of one XMPP connection: finds the server (SRV
// lookup, address lookup or an address literal), connects over TCP,
// switches to TLS on request and holds the stream while the application
// decides on a certificate that failed its checks, and runs one receive and
// one send thread per connection. Delete it only through destroy().
class SocketNetwork : public Network, public Dns::DnsClient {
public:
    // Most SRV records kept from one lookup.
    static constexpr uint32_t SRV_RESULTS_MAX = 8;
    static constexpr uint64_t LOOKUP_TIMEOUT_MS = 3000;
    static constexpr uint32_t RECEIVE_BUFFER_BYTES = 2048;
    static constexpr uint32_t SERVER_NAME_BYTES = 128;

    SocketNetwork(NetworkOwner *owner, MemoryAllocator *provider);

    // Ends the connection and deletes the object. From any thread but the
    // connection's own it returns only once both threads have ended, so the
    // owner may be deleted right after; from one of them it deletes the
    // object when the last thread ends.
    void destroy() override;
    void connect(bool directTls, const char *tlsServerName) override;
    void requestTls() override;
    void certificateDecision(bool accept) override;
    X509 *getPeerCertificate() override;
    void abort() override;
    void shutdownConnection() override;
    void setServerAddress(const char *host, uint16_t port) override;
    void setServerSrv(const char *name, uint32_t kind) override;
    void setDscp(uint32_t ipv4Value, uint32_t ipv6Value) override;
    void getServerAddress(IpAddress *address, uint16_t *port) override;
    void wakeSender() override;
    bool isTlsActive() override;

    // Dns::DnsClient (the resolver's threads).
    void onAddress(const IpAddress &address) override;
    void onSrvRecord(const DnsSrvResult &result) override;
    void onLookupComplete() override;
    void onLookupTimeout() override;

private:
    ~SocketNetwork() override;

    static void receiveThreadEntry(void *self);
    static void sendThreadEntry(void *self);
    void receiveThread();
    void sendThread();
    // With m_mutex held; releases it around blocking steps. The connected
    // socket, or null with *reason set.
    NetworkSocketTcp *findAndConnect(uint32_t *reason);
    bool switchToTls(uint32_t *reason);
    void lookupFinished(bool timedOut);
    // With m_mutex held: deletes the object when both threads have ended
    // and destroy was called. Returns with m_mutex released.
    void finish();
    void reportDropped(uint32_t reason);

    WqMutex *m_mutex;
    WqSemaphore m_sendSemaphore;
    WqSemaphore m_decisionSemaphore;
    WqSemaphore m_lookupSemaphore;
    char m_tlsServerName[256];
    bool m_destroying;
    bool m_destroyHeld;
    bool m_abort;
    bool m_tlsRequested;
    bool m_decisionAccepted;
    bool m_txRunning;
    bool m_rxRunning;
    char m_receiveBuffer[RECEIVE_BUFFER_BYTES];

    NetworkSocketTcp *m_current;
    bool m_currentIsTls;
    NetworkSocketTcp *m_connecting;
    NetworkSocketTls *m_tlsSetup;
    IpAddress m_connectedAddress;
    uint16_t m_connectedPort;

    Dns::DnsLookup *m_lookup;
    bool m_lookupDone;
    bool m_lookupTimedOut;
    DnsSrvResult m_results[SRV_RESULTS_MAX];
    uint32_t m_resultCount;
    const DnsSrvResult *m_candidates[SRV_RESULTS_MAX];
    bool m_candidateTried[SRV_RESULTS_MAX];
    uint32_t m_candidateCount;

    char m_serverName[SERVER_NAME_BYTES];
    uint16_t m_port;
    uint32_t m_srvKind;
    uint32_t m_dscpIpv4;
    uint32_t m_dscpIpv6;
    uint32_t m_rxThreadId;
    uint32_t m_txThreadId;
};

} // namespace Xmpp
