/*
 * Runs three kinds of asynchronous lookups on top of the resolver: addresses (A/AAAA), SRV
 * records, and TXT, which reports only completion. The resolver passes each lookup one onResponse
 * per answered query and one onTimeout per expired query, and deletes the lookup once either
 * returns true. Address and SRV lookups count outstanding queries in m_pending. Follow-up queries
 * they start add to that count, so the client hears onLookupComplete or onLookupTimeout only after
 * the last outstanding query is settled. Addresses reach the client through onAddress or inside a
 * DnsSrvResult, and duplicates are dropped on the way.
 */
#include "common/dns_resolver/dns_lookup.h"

#include <cstring>

#include "common/dns_resolver/async.h"
#include "common/text_utils/wq_printf.h"

namespace Dns {

namespace {

// A and AAAA are the two types whose address field parse_records fills; other record types carry
// an invalidated address.
bool is_address_record(const DnsResourceRecord &record)
{
    return record.type == DNS_TYPE_A || record.type == DNS_TYPE_AAAA;
}

} // namespace

// --- address lookup ---------------------------------------------------------

BoringOldLookup::BoringOldLookup(DnsClient *client, AsyncDnsResolver *resolver, uint64_t followUpTimeoutMs)
    : DnsLookup(client, resolver), m_found(false), m_pending(0), m_timeoutMs(followUpTimeoutMs)
{
}

// The query is recorded only after the resolver accepts it. m_pending therefore counts only
// started queries, and m_queries lets later answers find their hop count and avoid asking the same
// name twice.
bool BoringOldLookup::startFor(const char *name, uint16_t type, uint32_t hops, uint64_t timeoutMs)
{
    if (m_resolver->startQuery(this, name, type, timeoutMs) < 0)
        return false;
    Query query;
    wq_snprintf(query.name, sizeof query.name, "%s", name);
    query.type = type;
    query.hops = hops;
    m_queries.push_back(query);
    m_pending++;
    return true;
}

// When both family bits are set, two queries start, and one failing to start does not stop the
// other. The result is false only when neither started.
bool BoringOldLookup::start(const char *host, uint32_t kind, uint64_t timeoutMs)
{
    if ((kind & DNS_LOOKUP_IPV4) != 0)
        startFor(host, DNS_TYPE_A, 0, timeoutMs);
    if ((kind & DNS_LOOKUP_IPV6) != 0)
        startFor(host, DNS_TYPE_AAAA, 0, timeoutMs);
    return m_pending > 0;
}

// Finds the first recorded query of this type whose stored text equals the name at nameOffset. The
// comparison ignores ASCII case and how the name is compressed.
const BoringOldLookup::Query *BoringOldLookup::queryOf(const uint8_t *message, uint32_t length, uint32_t nameOffset,
                                                       uint16_t type) const
{
    for (const Query &query : m_queries)
        if (query.type == type && dns_message_name_equals_text(message, length, nameOffset, query.name))
            return &query;
    return nullptr;
}

// m_found is set even for a repeat, so onTimeout still counts the lookup as successful. The linear
// scan removes duplicates across the A and AAAA answers and across CNAME paths.
void BoringOldLookup::report(const IpAddress &address)
{
    m_found = true;
    for (const IpAddress &reported : m_reported)
        if (ipAddressEqual(&reported, &address))
            return;
    m_reported.push_back(address);
    m_client->onAddress(address);
}

bool BoringOldLookup::onResponse(const uint8_t *message, uint32_t length)
{
    // Every response settles one query whether or not it parses, so the count drops first and a
    // malformed answer can still finish the lookup.
    m_pending--;
    DnsMessage parsed;
    if (dns_message_parse(message, length, &parsed) && !parsed.questions.empty()) {
        const DnsQuestion &question = parsed.questions[0];
        const Query *asked = queryOf(message, length, question.nameOffset, question.type);
        // Hops continue from the query that asked. An answer matching no recorded query starts
        // again at 0.
        uint32_t hops = asked != nullptr ? asked->hops : 0;
        // Walk the chain from the question's name as far as the answer
        // carries it: the addresses of the first name that has some end it.
        uint32_t visited[CNAME_HOPS_MAX + 1];
        // visited holds at most CNAME_HOPS_MAX + 1 names. The visitedCount check below breaks once
        // nine entries are stored, before a tenth could be written.
        uint32_t visitedCount = 0;
        uint32_t current = question.nameOffset;
        for (;;) {
            visited[visitedCount++] = current;
            bool addressed = false;
            bool haveAlias = false;
            uint32_t alias = 0;
            // For the current name, every address record is reported, but only the first CNAME is
            // kept. Addresses win over an alias for the same owner.
            for (const DnsResourceRecord &answer : parsed.answers) {
                if (!dns_message_names_equal(message, length, answer.ownerOffset, message, length, current))
                    continue;
                if (is_address_record(answer)) {
                    report(answer.address);
                    addressed = true;
                } else if (answer.type == DNS_TYPE_CNAME && !haveAlias) {
                    alias = answer.nameOffset;
                    haveAlias = true;
                }
            }
            // The chain ends at the first name with addresses. If a name has neither addresses nor
            // an alias, nothing is reported.
            if (addressed || !haveAlias)
                break;
            bool loop = false;
            for (uint32_t i = 0; i < visitedCount && !loop; i++)
                loop = dns_message_names_equal(message, length, alias, message, length, visited[i]);
            // Example: a follow-up query asked at hops 8 reports addresses for its own name but
            // follows no further alias.
            if (loop || hops >= CNAME_HOPS_MAX || visitedCount > CNAME_HOPS_MAX)
                break;
            hops++;
            current = alias;
            // The answer ends the chain at an alias without addresses or a
            // further CNAME: ask for that alias, unless it was asked before
            // (a loop across answers).
            bool carried = false;
            // If some record in this answer is owned by the alias, the walk continues inside this
            // answer instead of asking again.
            for (const DnsResourceRecord &answer : parsed.answers)
                carried = carried ||
                          dns_message_names_equal(message, length, answer.ownerOffset, message, length, current);
            if (!carried) {
                char name[DNS_NAME_TEXT_BYTES];
                // startFor raises m_pending before the check below, so a started follow-up keeps
                // the lookup alive. An alias already asked for with this type is not asked again.
                if (dns_message_read_name(message, length, current, name, sizeof name, nullptr) &&
                    queryOf(message, length, current, question.type) == nullptr)
                    startFor(name, question.type, hops, m_timeoutMs);
                break;
            }
        }
    }
    // A response that settles the last query completes the lookup even when no address was found.
    if (m_pending == 0) {
        m_client->onLookupComplete();
        return true;
    }
    return false;
}

// Only the last expiring query decides the outcome: onLookupComplete if any earlier answer gave an
// address, onLookupTimeout otherwise.
bool BoringOldLookup::onTimeout()
{
    m_pending--;
    if (m_pending > 0)
        return false;
    if (m_found)
        m_client->onLookupComplete();
    else
        m_client->onLookupTimeout();
    return true;
}

// --- SRV lookup -------------------------------------------------------------

SrvLookup::SrvLookup(DnsClient *client, AsyncDnsResolver *resolver, uint32_t families, uint64_t followUpTimeoutMs)
    : DnsLookup(client, resolver), m_entryCount(0), m_pending(1), m_families(families),
      m_timeoutMs(followUpTimeoutMs)
{
    // m_pending starts at 1 for the SRV query itself.
    std::memset(m_entries, 0, sizeof m_entries);
}

// Addresses beyond ADDRESSES_MAX are dropped without notice.
void SrvLookup::addAddress(Entry *entry, const IpAddress &address)
{
    // Several follow-ups for one target (records sharing it) must not list
    // an address twice.
    for (uint32_t i = 0; i < entry->result.addressCount; i++)
        if (ipAddressEqual(&entry->result.addresses[i], &address))
            return;
    if (entry->result.addressCount < DnsSrvResult::ADDRESSES_MAX)
        entry->result.addresses[entry->result.addressCount++] = address;
}

bool SrvLookup::finishResponse()
{
    m_pending--;
    if (m_pending == 0) {
        m_client->onLookupComplete();
        return true;
    }
    return false;
}

bool SrvLookup::onResponse(const uint8_t *message, uint32_t length)
{
    DnsMessage parsed;
    // An unparseable reply ends the whole lookup at once with onLookupComplete, whatever m_pending
    // still counts.
    if (!dns_message_parse(message, length, &parsed) || parsed.questions.empty()) {
        m_client->onLookupComplete();
        m_resolver->withdrawQueries(this);
        return true;
    }
    const DnsQuestion &question = parsed.questions[0];

    // Any question type other than SRV is taken as a follow-up A or AAAA answer for a target.
    if (question.type != DNS_TYPE_SRV) {
        // A follow-up for one target name.
        char name[DNS_NAME_TEXT_BYTES];
        if (!dns_message_read_name(message, length, question.nameOffset, name, sizeof name, nullptr))
            return false;
        // Several SRV records can share a target. Every entry with that target is marked, and each
        // receives the same addresses.
        bool collected[ENTRIES_MAX] = {};
        bool any = false;
        for (uint32_t i = 0; i < m_entryCount; i++) {
            Entry &entry = m_entries[i];
            if (std::strcmp(entry.target, name) != 0)
                continue;
            collected[i] = true;
            any = true;
            // Example: with both families, the A answer clears aQuery but aaaaQuery is still
            // non-negative, so the entry stays unresolved. The AAAA answer then resolves it.
            if (question.type == DNS_TYPE_A)
                entry.aQuery = -1;
            if (question.type == DNS_TYPE_AAAA)
                entry.aaaaQuery = -1;
            if (entry.aQuery == -1 && entry.aaaaQuery == -1)
                entry.resolved = true;
        }
        // A reply whose name matches no target leaves the lookup unchanged.
        if (!any)
            return false;
        // Addresses are taken from records owned by the asked name or by the last CNAME target
        // seen. A CNAME therefore counts only if it comes before the records it aliases.
        bool haveCanonical = false;
        uint32_t canonical = 0;
        for (const DnsResourceRecord &answer : parsed.answers) {
            bool owned = dns_message_names_equal(message, length, answer.ownerOffset, message, length,
                                                 question.nameOffset) ||
                         (haveCanonical &&
                          dns_message_names_equal(message, length, answer.ownerOffset, message, length, canonical));
            if (!owned)
                continue;
            if (is_address_record(answer)) {
                for (uint32_t i = 0; i < m_entryCount; i++)
                    if (collected[i])
                        addAddress(&m_entries[i], answer.address);
            } else if (answer.type == DNS_TYPE_CNAME) {
                canonical = answer.nameOffset;
                haveCanonical = true;
            }
        }
        // Each entry is reported once, on the answer that resolves it, carrying the addresses
        // gathered from both families.
        for (uint32_t i = 0; i < m_entryCount; i++)
            if (collected[i] && m_entries[i].resolved)
                m_client->onSrvRecord(m_entries[i].result);
        return finishResponse();
    }

    // The SRV answer itself.
    for (const DnsResourceRecord &answer : parsed.answers) {
        // Only SRV records owned by the asked name are kept, and at most ENTRIES_MAX of them.
        if (answer.type != DNS_TYPE_SRV || m_entryCount >= ENTRIES_MAX ||
            !dns_message_names_equal(message, length, answer.ownerOffset, message, length, question.nameOffset))
            continue;
        Entry &entry = m_entries[m_entryCount];
        // The slot is cleared first. If reading the target fails, or the target is the root,
        // m_entryCount does not advance and the next record reuses the slot.
        std::memset(&entry, 0, sizeof entry);
        if (!dns_message_read_name(message, length, answer.nameOffset, entry.target, sizeof entry.target, nullptr))
            continue;
        // A target of "." says the service is not offered at this domain.
        if (entry.target[0] == 0)
            continue;
        entry.targetOffset = answer.nameOffset;
        // -1 marks no follow-up query for this family yet.
        entry.aQuery = -1;
        entry.aaaaQuery = -1;
        entry.result.port = answer.port;
        entry.result.priority = answer.priority;
        entry.result.weight = answer.weight;
        m_entryCount++;
    }
    // An address in the additional section for a wanted family resolves the entry at once.
    // Example: with both families wanted and only an A record present, no AAAA query is started.
    for (const DnsResourceRecord &extra : parsed.additional) {
        bool wanted = (extra.type == DNS_TYPE_A && (m_families & FAMILY_IPV4)) ||
                      (extra.type == DNS_TYPE_AAAA && (m_families & FAMILY_IPV6));
        if (!wanted || extra.dnsClass != DNS_CLASS_IN)
            continue;
        for (uint32_t i = 0; i < m_entryCount; i++)
            if (dns_message_names_equal(message, length, m_entries[i].targetOffset, message, length,
                                        extra.ownerOffset)) {
                m_entries[i].resolved = true;
                addAddress(&m_entries[i], extra.address);
            }
    }
    // Resolved entries are reported now. Each other entry gets one query per wanted family, and
    // each query the resolver accepts adds one to m_pending.
    for (uint32_t i = 0; i < m_entryCount; i++) {
        Entry &entry = m_entries[i];
        if (entry.resolved) {
            m_client->onSrvRecord(entry.result);
            continue;
        }
        if (m_families & FAMILY_IPV4) {
            entry.aQuery = m_resolver->startQuery(this, entry.target, DNS_TYPE_A, m_timeoutMs);
            if (entry.aQuery >= 0)
                m_pending++;
        }
        if (m_families & FAMILY_IPV6) {
            entry.aaaaQuery = m_resolver->startQuery(this, entry.target, DNS_TYPE_AAAA, m_timeoutMs);
            if (entry.aaaaQuery >= 0)
                m_pending++;
        }
    }
    // Settles the SRV query itself. Example: two unresolved targets with both families give
    // m_pending 1 + 4 = 5, which becomes 4 here.
    return finishResponse();
}

// At the final time-out, entries answered for only one family are still reported if they have any
// address, and onLookupTimeout follows in every case.
bool SrvLookup::onTimeout()
{
    m_pending--;
    if (m_pending > 0)
        return false;
    for (uint32_t i = 0; i < m_entryCount; i++)
        if (!m_entries[i].resolved && m_entries[i].result.addressCount > 0)
            m_client->onSrvRecord(m_entries[i].result);
    m_client->onLookupTimeout();
    return true;
}

// --- TXT lookup -------------------------------------------------------------

TxtLookup::TxtLookup(DnsClient *client, AsyncDnsResolver *resolver, const char *text) : DnsLookup(client, resolver)
{
    // A null text is stored as empty, and a longer text is cut to TEXT_BYTES.
    wq_snprintf(m_text, sizeof m_text, "%s", text != nullptr ? text : "");
}

bool TxtLookup::onResponse(const uint8_t *message, uint32_t length)
{
    DnsMessage parsed;
    // The parse result is not checked. On failure the header has been zeroed, so both counts are 0
    // and nothing is printed.
    dns_message_parse(message, length, &parsed);
    if (parsed.header.questionCount != 0 && parsed.header.answerCount == 0)
        wq_printf("No answers\n");
    // A TXT lookup ends on its first response.
    m_client->onLookupComplete();
    return true;
}

bool TxtLookup::onTimeout()
{
    m_client->onLookupTimeout();
    return true;
}

} // namespace Dns
