#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "common/dns_resolver/dns_client.h"
#include "common/dns_resolver/dns_lookup.h"
#include "common/dns_resolver/dns_message.h"
#include "common/wq_environment/wq_environment.h"

class NetworkSocketUdp;
class NetworkSocket;

namespace Dns {

// Kinds of lookupAddress.
constexpr uint32_t DNS_LOOKUP_IPV4 = 1; // query type A
constexpr uint32_t DNS_LOOKUP_IPV6 = 2; // query type AAAA
constexpr uint32_t DNS_LOOKUP_BOTH = 3; // an A and an AAAA query

// Asynchronous lookups over UDP to the system's DNS servers. Every operation
// may be called from any thread except from inside a DnsClient callback.
class AsyncDnsResolverInterface {
public:
    virtual ~AsyncDnsResolverInterface() = default;
    // Looks host up (kind DNS_LOOKUP_*); timeoutMs 0 means no time-out. The
    // lookup (a handle for cancel), or null when it could not start (no free
    // slot, no DNS server, no socket, a failed send, a bad name); nothing is
    // reported then.
    virtual DnsLookup *lookupAddress(DnsClient *client, const char *host, uint32_t kind, uint64_t timeoutMs) = 0;
    // Looks up the SRV records of service.domain (service such as
    // "_xmpp-client._tcp") and the addresses of their targets for families
    // (bit 0 IPv4, bit 1 IPv6).
    virtual DnsLookup *lookupSrv(DnsClient *client, const char *service, const char *domain, uint32_t families,
                                 uint64_t timeoutMs) = 0;
    // Queries TXT of name.domain; text is kept with the lookup. Only
    // completion is reported.
    virtual DnsLookup *lookupTxt(DnsClient *client, const char *name, const char *domain, const char *text,
                                 uint64_t timeoutMs) = 0;
    // Withdraws every query of lookup and deletes it; nothing is reported.
    // A lookup that has finished meanwhile (its client heard of the end and
    // the resolver deleted it) is no longer known and is left alone, so a
    // client may cancel a handle it took before a completion raced it.
    virtual void cancel(DnsLookup *lookup) = 0;
};

// The resolver: a table of 256 query slots, a receive thread and a
// retransmit thread (500 ms period). Each query is sent from a socket of its
// own (a fresh system-chosen, randomised source port) with a 16-bit id from
// the system's cryptographic generator; an answer is taken only on that
// socket, with that id, from the DNS port of a server the query was sent to,
// and with the same question as the query. Retransmissions rotate through
// the server list, which is read afresh for every send.
class AsyncDnsResolver final : public AsyncDnsResolverInterface {
public:
    static constexpr uint32_t SLOT_COUNT = 256;
    static constexpr uint64_t RETRANSMIT_INTERVAL_MS = 500;
    // Largest answer read (bigger datagrams are cut and then fail to parse
    // unless flagged as truncated).
    static constexpr uint32_t RECEIVE_BUFFER_BYTES = 1680;

    // A new resolver with its threads running; null on failure. The
    // process-wide one comes from createResolver.
    static AsyncDnsResolver *create();
    // Stops both threads and withdraws every lookup without reporting. Only
    // for resolvers from create(); the process-wide resolver lives until exit.
    ~AsyncDnsResolver() override;

    DnsLookup *lookupAddress(DnsClient *client, const char *host, uint32_t kind, uint64_t timeoutMs) override;
    DnsLookup *lookupSrv(DnsClient *client, const char *service, const char *domain, uint32_t families,
                         uint64_t timeoutMs) override;
    DnsLookup *lookupTxt(DnsClient *client, const char *name, const char *domain, const char *text,
                         uint64_t timeoutMs) override;
    void cancel(DnsLookup *lookup) override;

    // For lookups, with the mutex held (from inside onResponse or onTimeout):
    // starts a query of type for name with its own time-out. The query id, or
    // -1 when it could not start.
    int32_t startQuery(DnsLookup *lookup, const char *name, uint16_t type, uint64_t timeoutMs);
    // Frees every slot of lookup without deleting it.
    void withdrawQueries(DnsLookup *lookup);

private:
    static constexpr uint32_t SERVERS_MAX = 8;

    struct Slot {
        DnsLookup *lookup; // null: free
        uint32_t id;
        uint32_t attempts;
        uint64_t nextSendMs;
        uint64_t deadlineMs; // 0: none
        uint8_t message[DNS_QUERY_MAX_BYTES];
        uint32_t length;
        IpAddress lastServer;
        // Every server this query went to: answers from any of them count.
        IpAddress queried[SERVERS_MAX];
        uint32_t queriedCount;
        NetworkSocketUdp *sockets[2]; // IPv4, IPv6; made on first use
    };

    AsyncDnsResolver();
    bool start();
    DnsLookup *startLookup(DnsLookup *lookup, const char *name, uint16_t type, uint64_t timeoutMs);
    bool sendAttempt(Slot *slot);
    void freeSlot(Slot *slot);
    void finishLookup(DnsLookup *lookup);
    bool isLive(const DnsLookup *lookup) const;
    bool idInUse(uint32_t id) const;
    void wakeReceiver();
    void handleDatagram(NetworkSocket *socket, const uint8_t *data, uint32_t length, const IpAddress &from,
                        uint16_t fromPort);
    static void receiveThread(void *argument);
    static void retransmitThread(void *argument);
    void receiveLoop();
    void retransmitLoop();

    WqMutex *m_mutex;
    Slot m_slots[SLOT_COUNT];
    uint8_t m_cursor;
    // Every lookup started and not yet deleted, so that cancel can tell a
    // live handle from one a completion has already deleted.
    std::vector<DnsLookup *> m_live;
    // Sockets of freed slots, closed by the receive thread once its wait
    // has returned, so that no handle is closed under a wait that uses it.
    std::vector<NetworkSocketUdp *> m_retired;
    NetworkSocketUdp *m_wake; // connected to itself; a datagram wakes the receive wait
    std::atomic<bool> m_stopping;
    WqEvent m_retransmitEvent;
    WqEvent m_receiveExited;
    WqEvent m_retransmitExited;
    bool m_threadsRunning;
};

// Creates the process-wide resolver (start-up). False when it cannot be made.
bool createResolver();
// The process-wide resolver, or null before createResolver.
AsyncDnsResolverInterface *getResolver();

} // namespace Dns
