/*
 * Runs DNS lookups over UDP from a fixed table of query slots guarded by one mutex. Each entry
 * point creates a DnsLookup, starts it under the lock and records it in m_live; the lookup issues
 * its queries through startQuery. The receive thread waits on the wake socket and every occupied
 * slot's sockets, vets each datagram in handleDatagram and passes accepted ones to the lookup's
 * onResponse; the retransmit thread resends due queries and reports expired ones through
 * onTimeout. A true result from either callback makes finishLookup delete the lookup. Sockets of
 * freed slots are queued in m_retired and released by the receive thread once its wait has
 * returned.
 */
#include "common/dns_resolver/async.h"

#include <cstring>

#include "common/network_socket/network_socket.h"
#include "common/wq_environment/wq_assert.h"
#include "common/wq_random/wq_random.h"
#include "platform/netif/platform_dns_servers.h"

namespace Dns {

namespace {

// Set by the first successful createResolver and not deleted in this file.
AsyncDnsResolver *g_resolver = nullptr;

constexpr uint32_t FAMILY_INDEX_V4 = 0;
constexpr uint32_t FAMILY_INDEX_V6 = 1;
constexpr uint32_t ID_DRAWS_MAX = 64; // ids are drawn until one is not in use
// Wait set of the receive thread: the wake socket and two per slot.
constexpr uint32_t WAIT_SET_MAX = 1 + 2 * AsyncDnsResolver::SLOT_COUNT;

// Family 4 is IPv4; any other value is taken as IPv6.
IpAddress server_address(const PlatformDnsServer &server)
{
    IpAddress address;
    if (server.family == 4)
        ipAddressInitV4(&address, server.address);
    else
        ipAddressInitV6(&address, server.address);
    return address;
}

IpAddress any_address(uint32_t familyIndex)
{
    IpAddress address;
    ipAddressInitAny(&address, familyIndex == FAMILY_INDEX_V4 ? IpAddress::IP_ADDRESS_V4 : IpAddress::IP_ADDRESS_V6);
    return address;
}

// Writes "first.second" with a terminating zero; "_sip._tcp" and "example.com" need 9 + 1 + 11 + 1
// = 22 bytes. On a null part or too small a capacity, out is left untouched.
bool join_name(char *out, uint32_t capacity, const char *first, const char *second)
{
    if (first == nullptr || second == nullptr)
        return false;
    size_t a = std::strlen(first);
    size_t b = std::strlen(second);
    if (a + 1 + b + 1 > capacity)
        return false;
    std::memcpy(out, first, a);
    out[a] = '.';
    std::memcpy(out + a + 1, second, b);
    out[a + 1 + b] = 0;
    return true;
}

// Offset of the question's type field: just past the name at the header.
bool question_of(const uint8_t *message, uint32_t length, uint32_t *typeOffset)
{
    char name[DNS_NAME_TEXT_BYTES];
    uint32_t end = 0;
    // end + 4 must fit the 2-byte type and 2-byte class that follow the name; *typeOffset is
    // written only on success.
    if (!dns_message_read_name(message, length, DNS_HEADER_BYTES, name, sizeof name, &end) || end + 4 > length)
        return false;
    *typeOffset = end;
    return true;
}

} // namespace

void DnsClient::onLookupTimeout() { WQ_ASSERT_TEXT(false, "0"); }

// Only clears fields: the zeroed slots all have a null lookup, so every slot starts free. start()
// acquires the resources.
AsyncDnsResolver::AsyncDnsResolver()
    : m_mutex(nullptr), m_cursor(0), m_wake(nullptr), m_stopping(false), m_retransmitEvent(nullptr),
      m_receiveExited(nullptr), m_retransmitExited(nullptr), m_threadsRunning(false)
{
    std::memset(m_slots, 0, sizeof m_slots);
}

// The destructor copes with a half-built resolver: m_threadsRunning is still false and each
// resource is null-checked.
AsyncDnsResolver *AsyncDnsResolver::create()
{
    AsyncDnsResolver *resolver = new AsyncDnsResolver();
    if (!resolver->start()) {
        delete resolver;
        return nullptr;
    }
    return resolver;
}

bool AsyncDnsResolver::start()
{
    m_mutex = WQ_MUTEX_CREATE("m_mutex");
    m_retransmitEvent = wq_event_create();
    m_receiveExited = wq_event_create();
    m_retransmitExited = wq_event_create();
    if (m_mutex == nullptr || m_retransmitEvent == nullptr || m_receiveExited == nullptr ||
        m_retransmitExited == nullptr)
        return false;
    const uint8_t loopback[4] = {127, 0, 0, 1};
    IpAddress wakeAddress;
    ipAddressInitV4(&wakeAddress, loopback);
    // The wake socket is bound to loopback on a system-chosen port and connected to that same
    // port, so its own send() lands on it.
    m_wake = network_socket_create_udp(0, wakeAddress);
    if (m_wake == nullptr || !m_wake->connect(wakeAddress, m_wake->getLocalPort()))
        return false;
    // Reserved up front so that pushes made under the mutex rarely need to allocate.
    m_retired.reserve(2 * SLOT_COUNT);
    m_live.reserve(SLOT_COUNT);
    if (!wq_thread_start(receiveThread, this))
        return false;
    if (!wq_thread_start(retransmitThread, this)) {
        // The receive thread is running: stop it before failing.
        m_stopping = true;
        wakeReceiver();
        wq_wait(m_receiveExited);
        return false;
    }
    m_threadsRunning = true;
    return true;
}

// Threads are stopped first so that nothing else touches the slots; the teardown below then runs
// without contention.
AsyncDnsResolver::~AsyncDnsResolver()
{
    if (m_threadsRunning) {
        m_stopping = true;
        wakeReceiver();
        wq_event_signal(m_retransmitEvent);
        wq_wait(m_receiveExited);
        wq_wait(m_retransmitExited);
    }
    // finishLookup removes the lookup from m_live, so each pass shrinks the vector and the loop
    // ends.
    while (!m_live.empty())
        finishLookup(m_live.back());
    for (Slot &slot : m_slots) {
        for (NetworkSocketUdp *&socket : slot.sockets)
            if (socket != nullptr) {
                socket->release();
                socket = nullptr;
            }
    }
    for (NetworkSocketUdp *socket : m_retired)
        socket->release();
    if (m_wake != nullptr)
        m_wake->release();
    if (m_retransmitEvent != nullptr)
        wq_event_destroy(m_retransmitEvent);
    if (m_receiveExited != nullptr)
        wq_event_destroy(m_receiveExited);
    if (m_retransmitExited != nullptr)
        wq_event_destroy(m_retransmitExited);
    if (m_mutex != nullptr)
        WQ_MUTEX_DESTROY(m_mutex);
}

// The one-byte datagram makes the receive wait return, so the loop rebuilds its wait set and
// releases retired sockets; the byte itself is read and discarded.
void AsyncDnsResolver::wakeReceiver()
{
    if (m_wake != nullptr) {
        const uint8_t byte = 0;
        m_wake->send(&byte, 1);
    }
}

bool AsyncDnsResolver::idInUse(uint32_t id) const
{
    for (const Slot &slot : m_slots)
        if (slot.lookup != nullptr && slot.id == id)
            return true;
    return false;
}

// The server list is read on every send; attempts % count rotates through it, so with 3 servers
// attempt 4 goes to servers[1]. Fails on no server, no socket or a send error.
bool AsyncDnsResolver::sendAttempt(Slot *slot)
{
    PlatformDnsServer servers[SERVERS_MAX];
    uint32_t count = platform_dns_servers_read(servers, SERVERS_MAX);
    if (count == 0)
        return false;
    const PlatformDnsServer &server = servers[slot->attempts % count];
    uint32_t familyIndex = server.family == 4 ? FAMILY_INDEX_V4 : FAMILY_INDEX_V6;
    if (slot->sockets[familyIndex] == nullptr) {
        slot->sockets[familyIndex] = network_socket_create_udp(0, any_address(familyIndex));
        if (slot->sockets[familyIndex] == nullptr)
            return false;
        // The receive thread must add the new socket to its wait.
        wakeReceiver();
    }
    IpAddress address = server_address(server);
    int32_t rc = slot->sockets[familyIndex]->sendTo(slot->message, slot->length, address, platform_dns_get_port(), 0);
    if (rc < 0)
        return false;
    slot->lastServer = address;
    // queried keeps each server once, up to SERVERS_MAX, so any server that received this query
    // may answer it.
    bool known = false;
    for (uint32_t i = 0; i < slot->queriedCount; i++)
        known = known || ipAddressEqual(&slot->queried[i], &address);
    if (!known && slot->queriedCount < SERVERS_MAX)
        slot->queried[slot->queriedCount++] = address;
    return true;
}

// Caller holds m_mutex (asserted). The slot search starts at m_cursor; being uint8_t, it wraps
// after 255 to 0, matching the 256 slots.
int32_t AsyncDnsResolver::startQuery(DnsLookup *lookup, const char *name, uint16_t type, uint64_t timeoutMs)
{
    WQ_ASSERT_TEXT(wq_mutex_get_status(m_mutex) != WqMutexStatus_DefinitelyNotLocked,
                   "wq_mutex_get_status(m_mutex) != WqMutexStatus_DefinitelyNotLocked");
    Slot *slot = nullptr;
    for (uint32_t looked = 0; looked < SLOT_COUNT && slot == nullptr; looked++) {
        Slot *candidate = &m_slots[m_cursor];
        m_cursor++;
        if (candidate->lookup == nullptr)
            slot = candidate;
    }
    if (slot == nullptr)
        return -1;

    uint16_t id = 0;
    bool drawn = false;
    // An id is accepted only when the random draw succeeds and no occupied slot uses it; after 64
    // failed draws the query is not started.
    for (uint32_t draw = 0; draw < ID_DRAWS_MAX && !drawn; draw++)
        drawn = wq_random_secure_bytes(&id, sizeof id) && !idInUse(id);
    if (!drawn)
        return -1;

    uint32_t length = dns_message_build_query(slot->message, sizeof slot->message, id, name, type);
    if (length == 0)
        return -1;
    slot->length = length;
    slot->attempts = 0;
    slot->queriedCount = 0;
    ipAddressInvalidate(&slot->lastServer);
    // On a failed first send the slot's lookup is still null, so the slot stays free and its
    // sockets go to the retire queue.
    if (!sendAttempt(slot)) {
        for (NetworkSocketUdp *&socket : slot->sockets)
            if (socket != nullptr) {
                m_retired.push_back(socket);
                socket = nullptr;
            }
        return -1;
    }
    // The lookup pointer is set only after a successful send. With now 10000 and timeoutMs 3000
    // the deadline is 13000 and the first resend is due at 10500; timeoutMs 0 leaves deadline 0,
    // no time-out.
    uint64_t now = wq_time_get_ms();
    slot->lookup = lookup;
    slot->id = id;
    slot->deadlineMs = timeoutMs != 0 ? now + timeoutMs : 0;
    slot->nextSendMs = now + RETRANSMIT_INTERVAL_MS;
    // A 16-bit id is never negative as int32_t, so -1 cannot collide with a valid id.
    return id;
}

// Does not delete the lookup. The wake makes the receive thread drop the sockets from its wait
// before releasing them.
void AsyncDnsResolver::freeSlot(Slot *slot)
{
    slot->lookup = nullptr;
    bool retired = false;
    for (NetworkSocketUdp *&socket : slot->sockets)
        if (socket != nullptr) {
            m_retired.push_back(socket);
            socket = nullptr;
            retired = true;
        }
    if (retired)
        wakeReceiver();
}

// A lookup may hold several slots, such as an A and an AAAA query.
void AsyncDnsResolver::withdrawQueries(DnsLookup *lookup)
{
    for (Slot &slot : m_slots)
        if (slot.lookup == lookup)
            freeSlot(&slot);
}

bool AsyncDnsResolver::isLive(const DnsLookup *lookup) const
{
    for (const DnsLookup *live : m_live)
        if (live == lookup)
            return true;
    return false;
}

// Caller holds m_mutex, or no thread is running. Removal swaps the last entry into place, so
// m_live keeps no order.
void AsyncDnsResolver::finishLookup(DnsLookup *lookup)
{
    // A finished lookup keeps no query, whatever it left outstanding.
    withdrawQueries(lookup);
    for (DnsLookup *&live : m_live)
        if (live == lookup) {
            live = m_live.back();
            m_live.pop_back();
            break;
        }
    delete lookup;
}

// Takes ownership of lookup: on failure it is deleted, after the lock is released, and null is
// returned.
DnsLookup *AsyncDnsResolver::startLookup(DnsLookup *lookup, const char *name, uint16_t type, uint64_t timeoutMs)
{
    WQ_LOCK(m_mutex);
    int32_t id = startQuery(lookup, name, type, timeoutMs);
    if (id >= 0)
        m_live.push_back(lookup);
    WQ_UNLOCK(m_mutex);
    if (id < 0) {
        delete lookup;
        return nullptr;
    }
    return lookup;
}

DnsLookup *AsyncDnsResolver::lookupAddress(DnsClient *client, const char *host, uint32_t kind, uint64_t timeoutMs)
{
    if (kind != DNS_LOOKUP_IPV4 && kind != DNS_LOOKUP_IPV6 && kind != DNS_LOOKUP_BOTH)
        return nullptr;
    if (client == nullptr || host == nullptr)
        return nullptr;
    BoringOldLookup *lookup = new BoringOldLookup(client, this, timeoutMs);
    WQ_LOCK(m_mutex);
    bool started = lookup->start(host, kind, timeoutMs);
    if (started)
        m_live.push_back(lookup);
    WQ_UNLOCK(m_mutex);
    if (!started) {
        delete lookup;
        return nullptr;
    }
    return lookup;
}

DnsLookup *AsyncDnsResolver::lookupSrv(DnsClient *client, const char *service, const char *domain,
                                       uint32_t families, uint64_t timeoutMs)
{
    char name[DNS_NAME_TEXT_BYTES];
    if (client == nullptr || !join_name(name, sizeof name, service, domain))
        return nullptr;
    return startLookup(new SrvLookup(client, this, families, timeoutMs), name, DNS_TYPE_SRV, timeoutMs);
}

DnsLookup *AsyncDnsResolver::lookupTxt(DnsClient *client, const char *name, const char *domain, const char *text,
                                       uint64_t timeoutMs)
{
    char full[DNS_NAME_TEXT_BYTES];
    if (client == nullptr || !join_name(full, sizeof full, name, domain))
        return nullptr;
    return startLookup(new TxtLookup(client, this, text), full, DNS_TYPE_TXT, timeoutMs);
}

// isLive lets a handle already deleted by a completion pass through untouched: it is only
// compared, never dereferenced.
void AsyncDnsResolver::cancel(DnsLookup *lookup)
{
    if (lookup == nullptr)
        return;
    WQ_LOCK(m_mutex);
    if (isLive(lookup))
        finishLookup(lookup);
    WQ_UNLOCK(m_mutex);
}

void AsyncDnsResolver::handleDatagram(NetworkSocket *socket, const uint8_t *data, uint32_t length,
                                      const IpAddress &from, uint16_t fromPort)
{
    if (length < DNS_HEADER_BYTES)
        return;
    // Header bytes 4-5 hold the question count and 2-3 the flags, both big-endian.
    uint16_t questionCount = static_cast<uint16_t>((data[4] << 8) | data[5]);
    uint16_t flags = static_cast<uint16_t>((data[2] << 8) | data[3]);
    if (questionCount != 1 || (flags & DNS_FLAG_RESPONSE) == 0)
        return;
    uint32_t id = static_cast<uint32_t>((data[0] << 8) | data[1]);

    WQ_LOCK(m_mutex);
    Slot *slot = nullptr;
    for (Slot &candidate : m_slots)
        if (candidate.lookup != nullptr && (candidate.sockets[0] == socket || candidate.sockets[1] == socket))
            slot = &candidate;
    // Besides the slot's socket, an answer needs the query's id, the DNS port as source, a source
    // among the queried servers, and the same question.
    bool accepted = slot != nullptr && slot->id == id && fromPort == platform_dns_get_port();
    if (accepted) {
        bool fromQueried = false;
        for (uint32_t i = 0; i < slot->queriedCount; i++)
            fromQueried = fromQueried || ipAddressEqual(&slot->queried[i], &from);
        accepted = fromQueried;
    }
    if (accepted) {
        // The answer must be for the question asked: same name (any case),
        // type and class.
        uint32_t askedType = 0;
        uint32_t answeredType = 0;
        // The 4 bytes compared are the question's type and class.
        accepted = question_of(slot->message, slot->length, &askedType) && question_of(data, length, &answeredType) &&
                   dns_message_names_equal(slot->message, slot->length, DNS_HEADER_BYTES, data, length,
                                           DNS_HEADER_BYTES) &&
                   std::memcmp(slot->message + askedType, data + answeredType, 4) == 0;
    }
    if (accepted) {
        DnsLookup *lookup = slot->lookup;
        // The slot is freed before onResponse so that the lookup can start follow-up queries from
        // inside it.
        freeSlot(slot);
        if (lookup->onResponse(data, length))
            finishLookup(lookup);
    }
    WQ_UNLOCK(m_mutex);
}

void AsyncDnsResolver::receiveThread(void *argument) { static_cast<AsyncDnsResolver *>(argument)->receiveLoop(); }

void AsyncDnsResolver::retransmitThread(void *argument)
{
    static_cast<AsyncDnsResolver *>(argument)->retransmitLoop();
}

// Each pass rebuilds the wait set under the lock, waits with no time-out, handles ready sockets
// without the lock (handleDatagram takes it) and releases retired sockets outside it. Since the
// wait set holds only occupied slots' sockets, a retired socket is never in the next wait.
void AsyncDnsResolver::receiveLoop()
{
    std::vector<NetworkSocket *> waitSet;
    // ready can hold WAIT_SET_MAX = 1 + 2 * 256 = 513 sockets, the largest possible wait set.
    std::vector<NetworkSocket *> ready(WAIT_SET_MAX);
    waitSet.reserve(WAIT_SET_MAX);
    uint8_t buffer[RECEIVE_BUFFER_BYTES];
    while (!m_stopping) {
        waitSet.clear();
        waitSet.push_back(m_wake);
        WQ_LOCK(m_mutex);
        for (const Slot &slot : m_slots)
            if (slot.lookup != nullptr)
                for (NetworkSocketUdp *socket : slot.sockets)
                    if (socket != nullptr)
                        waitSet.push_back(socket);
        WQ_UNLOCK(m_mutex);

        int32_t readyCount = network_socket_wait_readable(waitSet.data(), static_cast<uint32_t>(waitSet.size()), -1,
                                                          ready.data(), static_cast<uint32_t>(ready.size()));
        for (int32_t i = 0; i < readyCount && !m_stopping; i++) {
            NetworkSocketUdp *socket = static_cast<NetworkSocketUdp *>(ready[i]);
            IpAddress from;
            uint16_t fromPort = 0;
            int32_t n = socket->receiveFrom(buffer, sizeof buffer, &from, &fromPort);
            if (socket != m_wake && n > 0)
                handleDatagram(socket, buffer, static_cast<uint32_t>(n), from, fromPort);
        }

        WQ_LOCK(m_mutex);
        // Swapping takes the whole queue in one short locked step; the reserve keeps the new queue
        // preallocated.
        std::vector<NetworkSocketUdp *> retired;
        retired.swap(m_retired);
        m_retired.reserve(2 * SLOT_COUNT);
        WQ_UNLOCK(m_mutex);
        for (NetworkSocketUdp *socket : retired)
            socket->release();
    }
    wq_event_signal(m_receiveExited);
}

// Wakes every interval. A slot past its deadline is freed and reported through onTimeout;
// otherwise a due slot advances attempts, which moves it to the next server, and is resent. With
// deadline 13000, a check at 13000 does not expire it; the one at 13500 does.
void AsyncDnsResolver::retransmitLoop()
{
    while (!m_stopping) {
        uint64_t now = wq_time_get_ms();
        WQ_LOCK(m_mutex);
        for (Slot &slot : m_slots) {
            if (slot.lookup == nullptr)
                continue;
            if (slot.deadlineMs != 0 && now > slot.deadlineMs) {
                DnsLookup *lookup = slot.lookup;
                freeSlot(&slot);
                if (lookup->onTimeout())
                    finishLookup(lookup);
            } else if (now >= slot.nextSendMs) {
                // At or past: the thread wakes every interval, so a strict
                // comparison would skip every other wake.
                slot.attempts++;
                sendAttempt(&slot);
                slot.nextSendMs = now + RETRANSMIT_INTERVAL_MS;
            }
        }
        WQ_UNLOCK(m_mutex);
        // The destructor signals this event to cut the wait short.
        wq_wait_timeout(m_retransmitEvent, static_cast<uint32_t>(RETRANSMIT_INTERVAL_MS));
    }
    wq_event_signal(m_retransmitExited);
}

// A failed create leaves g_resolver null, so a later call tries again.
bool createResolver()
{
    if (g_resolver == nullptr)
        g_resolver = AsyncDnsResolver::create();
    return g_resolver != nullptr;
}

AsyncDnsResolverInterface *getResolver() { return g_resolver; }

} // namespace Dns
