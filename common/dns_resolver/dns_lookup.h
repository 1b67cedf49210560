#pragma once

#include <cstdint>
#include <vector>

#include "common/dns_resolver/dns_client.h"
#include "common/dns_resolver/dns_message.h"

namespace Dns {

class AsyncDnsResolver;

// The resolver's record of one lookup. It lives from the start of its first
// query until onResponse or onTimeout answers true, or until cancel; the
// resolver deletes it then. All operations run with the resolver's mutex
// held, on the resolver's threads.
class DnsLookup {
public:
    DnsLookup(DnsClient *client, AsyncDnsResolver *resolver) : m_client(client), m_resolver(resolver) {}
    virtual ~DnsLookup() = default;
    // One answer to one of its queries (already matched to the query). True
    // when the lookup has finished and may be deleted.
    virtual bool onResponse(const uint8_t *message, uint32_t length) = 0;
    // One of its queries reached its deadline. True when finished.
    virtual bool onTimeout() = 0;

protected:
    DnsClient *m_client;
    AsyncDnsResolver *m_resolver;
};

// Address lookup: A, AAAA or both (an A and an AAAA query: servers that
// follow RFC 8482 answer ANY minimally). A CNAME chain is followed through
// the answer as far as the answer carries it, and by a new query for the
// alias where it stops; at most CNAME_HOPS_MAX aliases are followed per
// query type, and a chain that comes back to a name it passed is dropped.
// Every address is reported once.
class BoringOldLookup final : public DnsLookup {
public:
    static constexpr uint32_t CNAME_HOPS_MAX = 8;

    // followUpTimeoutMs is the time-out of queries for a CNAME's alias.
    BoringOldLookup(DnsClient *client, AsyncDnsResolver *resolver, uint64_t followUpTimeoutMs);
    // Starts the first queries for host (kind DNS_LOOKUP_*, with the
    // resolver's mutex held); false when none started.
    bool start(const char *host, uint32_t kind, uint64_t timeoutMs);
    bool onResponse(const uint8_t *message, uint32_t length) override;
    bool onTimeout() override;

private:
    struct Query {
        char name[DNS_NAME_TEXT_BYTES];
        uint16_t type;
        uint32_t hops; // aliases followed to reach name
    };

    bool startFor(const char *name, uint16_t type, uint32_t hops, uint64_t timeoutMs);
    const Query *queryOf(const uint8_t *message, uint32_t length, uint32_t nameOffset, uint16_t type) const;
    void report(const IpAddress &address);

    bool m_found;
    uint32_t m_pending;
    uint64_t m_timeoutMs;
    std::vector<Query> m_queries;       // every query started
    std::vector<IpAddress> m_reported; // every address reported
};

// SRV lookup with the resolution of its targets.
class SrvLookup final : public DnsLookup {
public:
    static constexpr uint32_t ENTRIES_MAX = 8;
    static constexpr uint32_t FAMILY_IPV4 = 1;
    static constexpr uint32_t FAMILY_IPV6 = 2;

    SrvLookup(DnsClient *client, AsyncDnsResolver *resolver, uint32_t families, uint64_t followUpTimeoutMs);
    bool onResponse(const uint8_t *message, uint32_t length) override;
    bool onTimeout() override;

private:
    struct Entry {
        char target[DNS_NAME_TEXT_BYTES];
        uint16_t targetOffset;
        bool resolved;
        int32_t aQuery;    // -1: none or answered
        int32_t aaaaQuery; // -1: none or answered
        DnsSrvResult result;
    };

    void addAddress(Entry *entry, const IpAddress &address);
    bool finishResponse();

    Entry m_entries[ENTRIES_MAX];
    uint32_t m_entryCount;
    uint32_t m_pending;
    uint32_t m_families;
    uint64_t m_timeoutMs;
};

// TXT lookup: reports only completion (text records are not delivered).
class TxtLookup final : public DnsLookup {
public:
    static constexpr uint32_t TEXT_BYTES = 256;
    TxtLookup(DnsClient *client, AsyncDnsResolver *resolver, const char *text);
    bool onResponse(const uint8_t *message, uint32_t length) override;
    bool onTimeout() override;

private:
    char m_text[TEXT_BYTES];
};

} // namespace Dns
