/*
 * Runs one ICE component of an Agent, creating one Allocation per local base along with its
 * candidate pairs and its STUN transactions. Activation first resolves the TURN host name, either
 * as a literal or through getaddrinfo on a separate thread, and then calls startAllocations.
 * Timers and the lookup thread never do work themselves: they record what is due under
 * iceListMutex and queue the component with the agent. process() later drains DNS results, due
 * allocations, pending checks and due transactions. Incoming UDP, channel-data and TCP packets are
 * parsed as STUN and routed by handleStunMessage to the binding, indication or response handlers.
 * Most public entry points hold the agent's mutex.
 */
#include "protocols/ice/agent/component.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "platform/threads/platform_thread.h"
#include "protocols/ice/agent/agent.h"
#include "protocols/ice/agent/candidate_priority.h"
#include "protocols/ice/log.h"
#include "protocols/ice/timer.h"
#include "protocols/ice/stun/message.h"

namespace Ice {

namespace {

// Stands in for the owner once it is gone or the allocations are released:
// every send counts as done.
class NullOwner final : public ComponentOwner {
public:
    bool send(const uint8_t *, uint32_t, const IpAddress &, uint16_t, const IpAddress &, uint16_t) override
    {
        return true;
    }
    void keepaliveReceived() override {}
    void relayedDataReceived(const uint8_t *, uint32_t, const IpAddress &, uint16_t) override {}
    // Any new TCP connection is refused, while ordinary sends and TCP sends still report success.
    bool openTcpConnection(const TcpConnectionDescriptor &) override { return false; }
    void closeTcpConnection(uint32_t) override {}
    bool sendTcp(uint32_t, const uint8_t *, uint32_t, bool) override { return true; }
    void activeDestinationSet() override {}
    void channelBound() override {}
};

// owner() hands out this one shared, stateless instance whenever the real owner is missing or the
// agent has released.
NullOwner g_nullOwner;

bool sameAddress(const IpAddress &a, const IpAddress &b) { return ipAddressEqual(&a, &b); }

bool sameEndpoint(const IpAddress &a, uint16_t aPort, const IpAddress &b, uint16_t bPort)
{
    return aPort == bPort && ipAddressEqual(&a, &b);
}

}  // namespace

// The outcome of a TURN host name lookup, shared with the lookup thread so
// that a component destroyed meanwhile is simply forgotten.
struct TurnLookup {
    ComponentImplementation *component;  // null once cancelled (iceListMutex)
    // The lookup thread sets this under iceListMutex only after v4 and v6 are final.
    // handleDnsResults ignores the lookup until then.
    bool done = false;
    // Holds the first IPv4 result and the first IPv6 result. Each stays invalid when the lookup
    // returns none of that family.
    IpAddress v4;
    IpAddress v6;
};

ComponentImplementation::ComponentImplementation(Agent *agent, const ComponentConfiguration &configuration,
                                                 ComponentOwner *owner)
    : m_agent(agent), m_owner(owner), m_configuration(configuration), m_transactions(this)
{
    // The count is clamped so that every loop over bases stays inside the fixed-size bases array.
    if (m_configuration.baseCount > MAX_BASES_PER_COMPONENT)
        m_configuration.baseCount = MAX_BASES_PER_COMPONENT;
    // A terminator is forced into the last byte, so strlen and "%s" on the host name stay in
    // bounds whatever the caller passed.
    m_configuration.turnHostName[TURN_HOST_NAME_BYTES - 1] = '\0';
    const AgentConfiguration &a = agent->configuration();
    m_turnSettings.softwareName = a.software;
    m_turnSettings.allocationLifetimeS = allocationLifetime();
    m_turnSettings.remoteTrust = a.remoteTrust != 0;
    m_turnSettings.tcpRelayMode = a.tcpRelayMode != 0;
    m_turnSettings.reservePortPair = a.reservePortPair != 0;
    m_turnSettings.followAlternateServer = a.followAlternateServer != 0;
    // The port-pair requester and alternate-server leader roles go only to component id 1; every
    // other component gets false for both.
    m_turnSettings.isPortPairRequester = a.reservePortPair != 0 && configuration.componentId == 1;
    m_turnSettings.isAlternateServerLeader = a.followAlternateServer != 0 && configuration.componentId == 1;
    // This component is counted on top of those the agent already reports.
    m_turnSettings.componentCount = agent->componentCount() + 1;
    // Both TURN addresses start out invalid. activate() checks their validity to decide whether
    // resolution is still needed.
    ipAddressInvalidate(&m_turnV4);
    ipAddressInvalidate(&m_turnV6);
    m_checkTimer = stackTimers()->createTimer();
}

ComponentImplementation::~ComponentImplementation() = default;

void ComponentImplementation::destroy()
{
    // Locks are taken in the order iceMutex, then the agent mutex, then iceListMutex.
    std::lock_guard<std::recursive_mutex> iceLock(iceMutex());
    Agent *agent = m_agent;
    std::lock_guard<std::recursive_mutex> lock(agent->mutex());
    // With the owner cleared, owner() returns the null owner to any callback that runs during
    // teardown.
    m_owner = nullptr;
    {
        std::lock_guard<std::recursive_mutex> listLock(iceListMutex());
        // This is set under iceListMutex because transactionDue and allocationDue test it under
        // the same lock. After this point neither can queue the component again. A running lookup
        // thread sees the null component and does not queue it either.
        m_destroying = true;
        if (m_lookup)
            m_lookup->component = nullptr;
        // Due allocations are dropped before the allocations themselves are destroyed below.
        m_dueAllocations.clear();
        agent->removeComponent(this);
    }
    if (m_checkTimer != nullptr)
        m_checkTimer->destroy();
    // Each pair is detached from the transaction table before it is deleted, so no transaction
    // keeps a pointer to freed memory.
    for (CandidatePair *pair : m_pairs) {
        m_transactions.forgetPair(pair);
        delete pair;
    }
    m_pairs.clear();
    for (Allocation *allocation : m_allocations)
        allocation->destroy();
    m_allocations.clear();
    // The transaction table's destructor destroys the transactions and
    // their timers; their callbacks see m_destroying meanwhile.
    delete this;
}

void ComponentImplementation::componentLog(const char *format, ...) const
{
    va_list args;
    va_start(args, format);
    // The argument list is handed on to the agent's vlog. va_end runs after the call returns.
    m_agent->vlog(format, args);
    va_end(args);
}

// ----- TransactionHost -------------------------------------------------

LoggingInterface *ComponentImplementation::log() { return stackLogger(); }
IceTimerProvider *ComponentImplementation::timers() { return stackTimers(); }

ComponentOwner *ComponentImplementation::owner()
{
    // Callers always get an object they can call. Once the owner is gone or the agent has
    // released, sends turn into no-ops that report success.
    if (m_owner == nullptr || m_agent->hasReleased())
        return &g_nullOwner;
    return m_owner;
}

Allocation *ComponentImplementation::findAllocation(const IpAddress &base, uint16_t port)
{
    // A port of 0 acts as a wildcard, so the first allocation on that base address matches. The
    // result is null when nothing matches.
    for (Allocation *a : m_allocations)
        if (sameAddress(a->base().address, base) && (port == 0 || a->base().port == port))
            return a;
    return nullptr;
}

Allocation *ComponentImplementation::findOtherComponentAllocation(const IpAddress &base)
{
    // Looks up the same base address in the agent's other component. Returns null when there is no
    // other component or it has no such allocation.
    ComponentImplementation *other = m_agent->otherComponent(this);
    return other != nullptr ? other->findAllocation(base, 0) : nullptr;
}

void ComponentImplementation::transactionDue(Transaction *transaction)
{
    std::lock_guard<std::recursive_mutex> lock(iceListMutex());
    // Timer callbacks reach this method. It only marks the transaction and queues the component;
    // the actual send happens later in process().
    if (m_destroying)
        return;
    m_transactions.markDue(transaction);
    m_agent->queueComponent(this);
}

void ComponentImplementation::allocationDue(Allocation *allocation)
{
    std::lock_guard<std::recursive_mutex> lock(iceListMutex());
    if (m_destroying)
        return;
    // The allocation's timers are run later by process(), and only if the allocation is still live
    // at that point.
    m_dueAllocations.push_back(allocation);
    m_agent->queueComponent(this);
}

void ComponentImplementation::reportFailure(uint32_t reason)
{
    // A TURN timeout is passed to the agent at most once per component. Every other reason is
    // forwarded each time it occurs.
    if (reason == FAILURE_TURN_TIMEOUT) {
        if (m_timeoutReported)
            return;
        m_timeoutReported = true;
    }
    m_agent->reportFailure(reason);
}

void ComponentImplementation::candidateInformationGathered() { m_agent->componentCandidateInformationGathered(); }
void ComponentImplementation::startKeepaliveTimer() { m_agent->startKeepaliveTimer(); }
void ComponentImplementation::checkAllocationsReleased() { m_agent->checkAllocationsReleased(); }

bool ComponentImplementation::isLivePair(const void *pair) const
{
    // Transactions can hold pair pointers that outlive the pair. This linear scan confirms the
    // pointer is still in m_pairs before checkSent or checkGaveUp casts it.
    for (const CandidatePair *p : m_pairs)
        if (p == pair)
            return true;
    return false;
}

void ComponentImplementation::checkSent(void *pair)
{
    if (isLivePair(pair))
        static_cast<CandidatePair *>(pair)->checkLastSentMs = timers()->nowMs();
}

void ComponentImplementation::checkGaveUp(void *pairPointer, bool keepalive)
{
    if (!isLivePair(pairPointer))
        return;
    CandidatePair *pair = static_cast<CandidatePair *>(pairPointer);
    // A failed check marks the pair Failed. A failed keepalive also records the time, signals
    // invalidation to the agent and chooses the nominated pair again.
    setPairState(pair, Failed);
    if (keepalive) {
        pair->keepaliveFailureMs = timers()->nowMs();
        m_agent->invalidateSignalled();
        refreshNominatedPair();
    }
}

// ----- activation and allocations --------------------------------------

void ComponentImplementation::activate()
{
    // With no host name configured, allocations start with no TURN server.
    if (m_configuration.turnHostName[0] == '\0') {
        startAllocations(true, false);
        return;
    }
    // Addresses kept from an earlier activation let this call skip resolution entirely.
    if (ipAddressIsValid(&m_turnV4) || ipAddressIsValid(&m_turnV6)) {
        startAllocations(true, true);
        return;
    }
    const char *name = m_configuration.turnHostName;
    componentLog("$CYAN$activate component - hostname \"%s\"", name);
    IpAddress literal;
    // A literal IP address needs no DNS. It fills only its own family, so bases of the other
    // family get no TURN server.
    if (ipAddressParse(&literal, name, static_cast<uint32_t>(std::strlen(name)))) {
        if (literal.type == IpAddress::IP_ADDRESS_V4)
            m_turnV4 = literal;
        else
            m_turnV6 = literal;
        startAllocations(true, true);
        return;
    }
    // The lookup asks for every family, so that IPv6 bases get their TURN
    // server as well as IPv4 ones; it runs off the caller's thread.
    std::shared_ptr<TurnLookup> lookup = std::make_shared<TurnLookup>();
    lookup->component = this;
    ipAddressInvalidate(&lookup->v4);
    ipAddressInvalidate(&lookup->v6);
    // Both the component and the thread hold a reference. The result therefore outlives whichever
    // of them finishes first.
    m_lookup = lookup;
    std::string host(name);
    if (dnsTraceEnabled())
        iceLog(stackLogger(), ICE_LOG_INFO, "DNS trace: resolving \"%s\" for %s", name, m_agent->configuration().name);
    // host is captured by value, so the thread never reads m_configuration.
    if (!platform_thread_start([lookup, host] {
            IpAddress v4, v6;
            ipAddressInvalidate(&v4);
            ipAddressInvalidate(&v6);
            addrinfo hints;
            std::memset(&hints, 0, sizeof hints);
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_DGRAM;
            addrinfo *results = nullptr;
            if (getaddrinfo(host.c_str(), nullptr, &hints, &results) == 0) {
                for (addrinfo *r = results; r != nullptr; r = r->ai_next) {
                    IpAddress a;
                    ipAddressFromSockaddr(&a, nullptr, r->ai_addr);
                    // Only the first address of each family is kept, in the order getaddrinfo
                    // returned them.
                    if (a.type == IpAddress::IP_ADDRESS_V4 && !ipAddressIsValid(&v4))
                        v4 = a;
                    else if (a.type == IpAddress::IP_ADDRESS_V6 && !ipAddressIsValid(&v6))
                        v6 = a;
                }
                freeaddrinfo(results);
            }
            // Results are published and the component is queued under iceListMutex. destroy()
            // holds the same lock when it nulls component, so a destroyed component is never
            // queued.
            std::lock_guard<std::recursive_mutex> lock(iceListMutex());
            lookup->v4 = v4;
            lookup->v6 = v6;
            lookup->done = true;
            if (lookup->component != nullptr)
                lookup->component->m_agent->queueComponent(lookup->component);
        })) {
        // If the thread cannot be started, a DNS failure is reported and allocations go ahead
        // without TURN.
        m_lookup.reset();
        m_agent->reportFailure(FAILURE_DNS);
        startAllocations(true, false);
    }
}

void ComponentImplementation::handleDnsResults()
{
    IpAddress v4, v6;
    {
        std::lock_guard<std::recursive_mutex> lock(iceListMutex());
        // This runs at the start of every process() call and returns until the thread has set
        // done. The results are copied out and the lookup is dropped while the lock is held.
        if (!m_lookup || !m_lookup->done)
            return;
        v4 = m_lookup->v4;
        v6 = m_lookup->v6;
        m_lookup.reset();
    }
    // When neither family resolved, a DNS failure is reported and allocations start without TURN.
    if (!ipAddressIsValid(&v4) && !ipAddressIsValid(&v6)) {
        m_agent->reportFailure(FAILURE_DNS);
        iceLog(stackLogger(), ICE_LOG_WARNING, "ICE: DNS failure for hostname \"%s\" - no results",
               m_configuration.turnHostName);
        startAllocations(true, false);
        return;
    }
    // An address that is already valid is kept. Only a family still invalid takes the lookup's
    // result.
    if (!ipAddressIsValid(&m_turnV4))
        m_turnV4 = v4;
    if (!ipAddressIsValid(&m_turnV6))
        m_turnV6 = v6;
    startAllocations(true, true);
}

void ComponentImplementation::startAllocations(bool rewrite, bool withTurn)
{
    // Bases are rewritten only when a TURN host name is configured. Each base gets the resolved
    // server of its own family. A base with no server gets turnServerPort 0, which hasTurn below
    // reads as no TURN.
    if (rewrite && m_configuration.turnHostName[0] != '\0') {
        componentLog("activate component %p", static_cast<void *>(this));
        for (uint32_t i = 0; i < m_configuration.baseCount; ++i) {
            LocalBase &b = m_configuration.bases[i];
            const IpAddress *server = nullptr;
            if (withTurn && b.address.type == IpAddress::IP_ADDRESS_V4 && ipAddressIsValid(&m_turnV4))
                server = &m_turnV4;
            else if (withTurn && b.address.type == IpAddress::IP_ADDRESS_V6 && ipAddressIsValid(&m_turnV6))
                server = &m_turnV6;
            if (server != nullptr) {
                b.turnServerAddress = *server;
            } else {
                b.turnServerPort = 0;
            }
        }
    }
    uint32_t started = 0;
    for (uint32_t i = 0; i < m_configuration.baseCount; ++i) {
        const LocalBase &b = m_configuration.bases[i];
        // A base already served by an allocation with a nonzero port is skipped, so calls made
        // after reconfigure only add new bases. A base with port 0 always gets a fresh allocation.
        if (findAllocation(b.address, b.port) != nullptr && b.port != 0)
            continue;
        // Any transport other than UDP produces a TCP allocation.
        Allocation *allocation = Allocation::create(this, &m_transactions, b, b.transport != LOCAL_BASE_TRANSPORT_UDP);
        if (allocation == nullptr) {
            iceLog(stackLogger(), ICE_LOG_ERROR, "failed to create allocation for base %I:%u", &b.address, b.port);
            continue;
        }
        m_allocations.push_back(allocation);
        // A base counts as using TURN only if it has a server port, a valid server address, and a
        // non-empty user name and password.
        const bool hasTurn = b.turnServerPort != 0 && ipAddressIsValid(&b.turnServerAddress) &&
                             b.turnUserNameLength != 0 && b.turnPasswordLength != 0;
        if (hasTurn)
            ++started;
        // A failed start is only logged, and the allocation stays in m_allocations.
        if (!allocation->start())
            iceLog(stackLogger(), ICE_LOG_ERROR, "failed to send create message for allocation %p",
                   static_cast<void *>(allocation));
    }
    // No TURN reply will come to end gathering, so it is reported complete now. For example, three
    // bases that all lack credentials give started == 0 and report at once.
    if (started == 0 || m_configuration.baseCount == 0) {
        m_agent->componentCandidateInformationGathered();
        refreshCandidatePairs();
    }
}

bool ComponentImplementation::isGathering() const
{
    // This relies on the order of the allocation states: any state from
    // waiting-for-reservation-token through credential-pending counts as still gathering.
    for (const Allocation *a : m_allocations)
        if (a->state() >= ALLOCATION_WAITING_FOR_RESERVATION_TOKEN && a->state() <= ALLOCATION_CREDENTIAL_PENDING)
            return true;
    return false;
}

bool ComponentImplementation::allocationsReleased() const
{
    // Returns true for an empty list. Otherwise every allocation must be idle or destroyed.
    for (const Allocation *a : m_allocations)
        if (a->state() != ALLOCATION_IDLE && a->state() != ALLOCATION_DESTROYED)
            return false;
    return true;
}

uint32_t ComponentImplementation::allocationStates(IpAddress *bases, uint32_t *states, uint32_t max) const
{
    // Fills the two parallel arrays with the base address and state of TURN allocations only,
    // meaning those with a nonzero server port. Returns the number of entries written, which is at
    // most max.
    uint32_t n = 0;
    for (const Allocation *a : m_allocations) {
        if (n >= max)
            break;
        if (a->base().turnServerPort == 0)
            continue;
        bases[n] = a->base().address;
        states[n] = a->state();
        ++n;
    }
    return n;
}

uint32_t ComponentImplementation::getAllocationInformation(AllocationInformation *out, uint32_t max) const
{
    uint32_t n = 0;
    for (const Allocation *a : m_allocations) {
        // Unlike allocationStates, this includes every allocation. It logs once when max cuts the
        // list short.
        if (n >= max) {
            componentLog("%s too many allocation candidates", "Ice::ComponentImplementation::getCandidateInformation");
            break;
        }
        a->getInformation(&out[n++]);
    }
    return n;
}

void ComponentImplementation::releaseAllocations()
{
    for (Allocation *a : m_allocations) {
        // Passing null closes the allocation's additional TCP states. A disconnect that fails to
        // send is only logged.
        a->closeOtherTcpStates(nullptr);
        if (!a->disconnect())
            iceLog(stackLogger(), ICE_LOG_ERROR, "$RED$failed to send destroy message for allocation %p",
                   static_cast<void *>(a));
    }
}

void ComponentImplementation::process()
{
    // process() runs after queueComponent, and DNS results are taken first so that allocations can
    // start in the same pass.
    handleDnsResults();
    std::vector<Allocation *> due;
    bool checks;
    {
        // Due allocations and the checks flag are swapped out under iceListMutex, then handled
        // after the lock is released.
        std::lock_guard<std::recursive_mutex> lock(iceListMutex());
        due.swap(m_dueAllocations);
        checks = m_checksPending;
        m_checksPending = false;
    }
    for (Allocation *a : due) {
        // Only allocations still in m_allocations are processed. One destroyed after it was queued
        // is never touched.
        for (Allocation *live : m_allocations) {
            if (live == a) {
                a->processTimers();
                break;
            }
        }
    }
    if (checks)
        performChecks();
    // Not under iceListMutex: sending re-arms timers, and timer callbacks
    // take iceListMutex while the timer system holds its own lock.
    m_transactions.processDue();
}

// ----- candidates -------------------------------------------------------

int32_t ComponentImplementation::allocationIndex(const IpAddress &base, uint16_t port) const
{
    // Uses the same matching rule as findAllocation but returns the position, which drives
    // foundation numbers. Returns -1 when no allocation matches.
    for (size_t i = 0; i < m_allocations.size(); ++i) {
        const Allocation *a = m_allocations[i];
        if (sameAddress(a->base().address, base) && (port == 0 || a->base().port == port))
            return static_cast<int32_t>(i);
    }
    return -1;
}

uint32_t ComponentImplementation::foundationNumberFor(uint32_t type, const IpAddress &base, uint16_t basePort) const
{
    const int32_t index = allocationIndex(base, basePort);
    // An unknown base falls back to index 0 and so shares the foundations of the first allocation.
    return foundationNumber(type, index < 0 ? 0 : static_cast<uint32_t>(index));
}

void ComponentImplementation::makeLocalCandidate(LocalCandidate &c, uint32_t type, const Allocation *allocation,
                                                 uint32_t index) const
{
    // The candidate is zeroed first, then type, transport, priority and foundation are filled in.
    // The caller sets the address fields afterwards.
    std::memset(&c, 0, sizeof c);
    const LocalBase &b = allocation->base();
    c.candidate.type = static_cast<IceCandidate::Type>(type);
    c.candidate.transport = b.transport == LOCAL_BASE_TRANSPORT_UDP ? IceCandidate::ICE_CANDIDATE_TRANSPORT_UDP
                                                                    : IceCandidate::ICE_CANDIDATE_TRANSPORT_TCP;
    c.candidate.priority = candidatePriority(type, b.vpnInterface != 0, b.reducedPreference != 0, m_configuration.componentId);
    // The foundation is written as decimal text. For example, a relay candidate on allocation 1
    // gives "7".
    std::snprintf(c.candidate.foundation, sizeof c.candidate.foundation, "%u", foundationNumber(type, index));
    c.baseAddress = b.address;
    c.basePort = b.port;
    // Only host candidates carry the VPN and reduced-preference flags.
    if (type == IceCandidate::ICE_CANDIDATE_TYPE_HOST) {
        c.vpnInterface = b.vpnInterface;
        c.reducedPreference = b.reducedPreference;
    }
}

void ComponentImplementation::gatherLocalCandidates(std::vector<LocalCandidate> &out) const
{
    out.clear();
    ComponentImplementation *other = m_agent->otherComponent(this);
    // For each allocation this emits a host candidate, then server-reflexive and relayed
    // candidates. The total is capped at MAX_LOCAL_CANDIDATES.
    for (uint32_t i = 0; i < m_allocations.size() && out.size() < MAX_LOCAL_CANDIDATES; ++i) {
        const Allocation *a = m_allocations[i];
        AllocationInformation info;
        a->getInformation(&info);
        LocalCandidate host;
        makeLocalCandidate(host, IceCandidate::ICE_CANDIDATE_TYPE_HOST, a, i);
        host.candidate.address = a->base().address;
        host.candidate.port = a->base().port;
        // A host candidate has no related address, so it is set to the IPv4 any address.
        ipAddressInitAny(&host.candidate.relatedAddress, IpAddress::IP_ADDRESS_V4);
        out.push_back(host);
        // When another component exists, reflexive and relayed candidates are emitted only if that
        // component's allocation on the same base address has both a mapped and a relayed address.
        // A base the other component lacks gets a host candidate only.
        bool pairedInOther = other == nullptr;
        if (other != nullptr) {
            Allocation *o = other->findAllocation(a->base().address, 0);
            if (o != nullptr) {
                AllocationInformation oi;
                o->getInformation(&oi);
                pairedInOther = oi.hasMapped && oi.hasRelayed;
            }
        }
        if (!pairedInOther)
            continue;
        // A mapped endpoint equal to the base endpoint adds no server-reflexive candidate.
        if (info.hasMapped && !sameEndpoint(info.mappedAddress, info.mappedPort, info.baseAddress, info.basePort) &&
            out.size() < MAX_LOCAL_CANDIDATES) {
            LocalCandidate s;
            makeLocalCandidate(s, IceCandidate::ICE_CANDIDATE_TYPE_SRFLX, a, i);
            s.candidate.address = info.mappedAddress;
            s.candidate.port = info.mappedPort;
            s.candidate.relatedAddress = info.baseAddress;
            s.candidate.relatedPort = info.basePort;
            out.push_back(s);
        }
        if (info.hasRelayed && out.size() < MAX_LOCAL_CANDIDATES) {
            LocalCandidate r;
            makeLocalCandidate(r, IceCandidate::ICE_CANDIDATE_TYPE_RELAY, a, i);
            r.candidate.address = info.relayedAddress;
            r.candidate.port = info.relayedPort;
            // The relayed candidate's related address is the mapped address, not the base address.
            r.candidate.relatedAddress = info.mappedAddress;
            r.candidate.relatedPort = info.mappedPort;
            out.push_back(r);
        }
    }
}

uint32_t ComponentImplementation::getLocalCandidates(IceCandidate *out, uint32_t capacity)
{
    std::lock_guard<std::recursive_mutex> lock(m_agent->mutex());
    std::vector<LocalCandidate> local;
    gatherLocalCandidates(local);
    uint32_t n = 0;
    for (const LocalCandidate &c : local) {
        // At most capacity candidates are copied; any extras are dropped without notice.
        if (n >= capacity)
            break;
        out[n++] = c.candidate;
    }
    return n;
}

uint32_t ComponentImplementation::getRemoteCandidates(IceCandidate *out, uint32_t capacity)
{
    std::lock_guard<std::recursive_mutex> lock(m_agent->mutex());
    uint32_t n = 0;
    for (const IceCandidate &c : m_remote) {
        if (n >= capacity)
            break;
        out[n++] = c;
    }
    return n;
}

uint64_t ComponentImplementation::getLastKeepaliveTime()
{
    std::lock_guard<std::recursive_mutex> lock(m_agent->mutex());
    // Returns the later of the last keepalive received and the last keepalive response.
    return m_lastKeepaliveReceivedMs > m_lastKeepaliveResponseMs ? m_lastKeepaliveReceivedMs
                                                                 : m_lastKeepaliveResponseMs;
}

bool ComponentImplementation::getTurnServerAddress(IpAddress *address)
{
    std::lock_guard<std::recursive_mutex> lock(m_agent->mutex());
    // IPv4 is preferred when both families are known.
    if (ipAddressIsValid(&m_turnV4)) {
        *address = m_turnV4;
        return true;
    }
    if (ipAddressIsValid(&m_turnV6)) {
        *address = m_turnV6;
        return true;
    }
    return false;
}

bool ComponentImplementation::bindChannel(const IpAddress &baseAddress, const IpAddress &peer, uint16_t peerPort)
{
    std::lock_guard<std::recursive_mutex> lock(m_agent->mutex());
    Allocation *a = findAllocation(baseAddress, 0);
    if (a == nullptr)
        return false;
    // An existing channel to this peer counts as success without binding again. The method returns
    // false only when the base has no allocation or no channel could be created.
    if (a->findChannel(peer, peerPort) != nullptr)
        return true;
    Allocation::Channel *c = a->createChannel(peer, peerPort);
    if (c == nullptr)
        return false;
    a->bindChannel(c);
    return true;
}

uint32_t ComponentImplementation::enumerateChannels(const IpAddress &baseAddress, ChannelVisitor visitor,
                                                    void *context)
{
    std::lock_guard<std::recursive_mutex> lock(m_agent->mutex());
    Allocation *a = findAllocation(baseAddress, 0);
    if (a == nullptr)
        return 0;
    uint32_t n = 0;
    // Channel numbers are walked upward from 0x4000, stopping at the first number that has no
    // channel. Unbound channels are skipped without ending the walk, so only channels numbered
    // contiguously from 0x4000 are reached.
    for (uint16_t number = 0x4000; number < 0x5000; ++number) {
        Allocation::Channel *c = a->findChannelByNumber(number);
        if (c == nullptr)
            break;
        if (!c->isBound())
            continue;
        if (visitor != nullptr)
            visitor(context, a->turnServer(), a->turnServerPort(), c->number, c->peer, c->peerPort);
        ++n;
    }
    return n;
}

bool ComponentImplementation::setActiveDestination(const IpAddress &baseAddress, uint16_t basePort,
                                                   const IpAddress &destination, uint16_t destinationPort)
{
    std::lock_guard<std::recursive_mutex> lock(m_agent->mutex());
    Allocation *a = findAllocation(baseAddress, basePort);
    if (a == nullptr) {
        iceLog(stackLogger(), ICE_LOG_ERROR, "ICE: setActiveDestination function called for unknown allocation %I:%u",
               &baseAddress, basePort);
        return false;
    }
    // This works only in TCP relay mode. Success means the transaction was created, not that the
    // server answered it.
    if (!m_turnSettings.tcpRelayMode) {
        iceLog(stackLogger(), ICE_LOG_ERROR, "ICE: setActiveDestination function should only be called for TCP components");
        return false;
    }
    return m_transactions.createSetActiveDestination(a, destination, destinationPort) != nullptr;
}

// ----- remote candidates and reconfiguration ----------------------------

void ComponentImplementation::configureRemoteCandidates(const IceCandidate *candidates, uint32_t count)
{
    std::lock_guard<std::recursive_mutex> lock(m_agent->mutex());
    // Without remote credentials the call is logged and the list is left unchanged.
    if (!m_agent->remoteCredentialsSet()) {
        // Without the remote credentials no check could be built or answered
        // for this peer; refuse rather than end the process.
        iceLog(stackLogger(), ICE_LOG_ERROR, "$RED$m_agent->m_remote_agent_attributes_set");
        return;
    }
    const uint32_t n = count > MAX_REMOTE_CANDIDATES ? MAX_REMOTE_CANDIDATES : count;
    bool significant = false;
    // A change is significant only after a first configuration, and only when the new list is
    // empty, shorter, or shares no candidate (same type, transport and endpoint) with the old one.
    // For example, going from 3 to 2 candidates is significant, while going from 2 to 3 with one
    // in common is not.
    if (m_remoteConfigured) {
        if (n == 0 || n < m_remote.size()) {
            significant = true;
        } else if (!m_remote.empty()) {
            bool anySame = false;
            for (uint32_t i = 0; i < n && !anySame; ++i)
                for (const IceCandidate &old : m_remote)
                    if (old.type == candidates[i].type && old.transport == candidates[i].transport &&
                        sameEndpoint(old.address, old.port, candidates[i].address, candidates[i].port)) {
                        anySame = true;
                        break;
                    }
            significant = !anySame;
        }
    }
    componentLog("$GREEN$configureRemoteCandidates significantChange : %u", significant ? 1u : 0u);
    if (significant)
        m_agent->significantChange();
    m_remote.assign(candidates, candidates + n);
    for (uint32_t i = 0; i < n; ++i)
        componentLog("$GREEN$component %u remote %u.  type:%u  %I:%u", componentId(), i,
                     static_cast<uint32_t>(m_remote[i].type), &m_remote[i].address, m_remote[i].port);
    std::vector<CandidatePair *> doomed;
    for (CandidatePair *pair : m_pairs) {
        bool present = false;
        for (const IceCandidate &c : m_remote)
            if (c.type == pair->remote.type && sameEndpoint(c.address, c.port, pair->remote.address, pair->remote.port))
                present = true;
        // A significant change drops every pair. Otherwise a pair goes when its remote candidate
        // is no longer listed, matched by type and endpoint only, except for peer-reflexive
        // remotes, which are kept.
        if (significant ||
            (!present && m_remoteConfigured && pair->remote.type != IceCandidate::ICE_CANDIDATE_TYPE_PRFLX))
            doomed.push_back(pair);
    }
    for (CandidatePair *pair : doomed) {
        componentLog("$RED$destroying pair:%p", static_cast<void *>(pair));
        destroyPair(pair);
    }
    // Later calls treat the list as configured, which enables both the change test and the removal
    // test above.
    m_remoteConfigured = true;
    refreshCandidatePairs();
    if (significant)
        refreshNominatedPair();
}

void ComponentImplementation::reconfigure(uint32_t baseCount, const LocalBase *bases)
{
    std::lock_guard<std::recursive_mutex> lock(m_agent->mutex());
    if (baseCount > MAX_BASES_PER_COMPONENT)
        baseCount = MAX_BASES_PER_COMPONENT;
    // Nothing happens when the count, the endpoints and both preference flags are unchanged,
    // compared position by position.
    bool same = baseCount == m_configuration.baseCount;
    for (uint32_t i = 0; same && i < baseCount; ++i) {
        const LocalBase &o = m_configuration.bases[i];
        same = sameEndpoint(o.address, o.port, bases[i].address, bases[i].port) &&
               o.vpnInterface == bases[i].vpnInterface && o.reducedPreference == bases[i].reducedPreference;
    }
    if (same)
        return;
    componentLog("$GREEN$reconfiguring component %p", static_cast<void *>(this));
    // An allocation whose endpoint matches no new base is erased and removed from the due list,
    // under iceListMutex where timers add to it, before it is destroyed. This keeps process() from
    // running a destroyed allocation.
    for (size_t i = 0; i < m_allocations.size();) {
        Allocation *a = m_allocations[i];
        bool kept = false;
        for (uint32_t j = 0; j < baseCount; ++j)
            if (sameEndpoint(a->base().address, a->base().port, bases[j].address, bases[j].port))
                kept = true;
        if (kept) {
            ++i;
            continue;
        }
        m_allocations.erase(m_allocations.begin() + static_cast<long>(i));
        {
            std::lock_guard<std::recursive_mutex> listLock(iceListMutex());
            for (size_t k = 0; k < m_dueAllocations.size();)
                if (m_dueAllocations[k] == a)
                    m_dueAllocations.erase(m_dueAllocations.begin() + static_cast<long>(k));
                else
                    ++k;
        }
        a->destroy();
    }
    bool validLost = false;
    std::vector<CandidatePair *> doomed;
    // A pair goes when its local base has lost its allocation. If any such pair was valid, the
    // nominated pair is chosen again.
    for (CandidatePair *pair : m_pairs)
        if (findAllocation(pair->local.baseAddress, pair->local.basePort) == nullptr)
            doomed.push_back(pair);
    for (CandidatePair *pair : doomed) {
        for (CandidatePair *v : m_valid)
            if (v == pair)
                validLost = true;
        destroyPair(pair);
    }
    m_configuration.baseCount = baseCount;
    for (uint32_t i = 0; i < baseCount; ++i)
        m_configuration.bases[i] = bases[i];
    // With rewrite set to false, the TURN fields are kept as passed in the new bases, and bases
    // that already have an allocation are skipped.
    startAllocations(false, false);
    refreshCandidatePairs();
    if (validLost)
        refreshNominatedPair();
}

// ----- received packets -------------------------------------------------

void ComponentImplementation::dataReceived(const uint8_t *data, uint32_t length, const IpAddress &baseAddress,
                                           uint16_t basePort, const IpAddress &source, uint16_t sourcePort)
{
    std::lock_guard<std::recursive_mutex> lock(m_agent->mutex());
    // The packet is dropped if either agent canary is not alive, and also when the data does not
    // parse as STUN.
    if (m_agent->m_startCanary != AGENT_CANARY_ALIVE || m_agent->m_endCanary != AGENT_CANARY_ALIVE)
        return;
    StunMessage message;
    if (!message.parse(data, length))
        return;
    handleStunMessage(message, baseAddress, basePort, source, sourcePort, nullptr);
}

void ComponentImplementation::channelDataReceived(const uint8_t *data, uint32_t length, const IpAddress &baseAddress,
                                                  uint16_t basePort, const IpAddress &source, uint16_t sourcePort,
                                                  uint16_t channel)
{
    std::lock_guard<std::recursive_mutex> lock(m_agent->mutex());
    Allocation *a = findAllocation(baseAddress, basePort);
    // Channel data is accepted only from the allocation's own TURN server and for a known channel
    // number. The inner message is then handled as if it came from that channel's peer.
    if (a == nullptr || !sameEndpoint(source, sourcePort, a->turnServer(), a->turnServerPort()))
        return;
    Allocation::Channel *c = a->findChannelByNumber(channel);
    if (c == nullptr)
        return;
    StunMessage message;
    if (!message.parse(data, length))
        return;
    handleStunMessage(message, baseAddress, basePort, c->peer, c->peerPort, c);
}

bool ComponentImplementation::tcpIncomingConnection(const IpAddress &baseAddress, uint16_t basePort,
                                                    const IpAddress &remote, uint16_t remotePort,
                                                    uint32_t *connectionId)
{
    std::lock_guard<std::recursive_mutex> lock(m_agent->mutex());
    Allocation *a = findAllocation(baseAddress, basePort);
    // An accepted connection on a base with no allocation gets a placeholder: transport
    // TCP_ACCEPTED, no TURN server, and state DESTROYED. Because of that state,
    // allocationsReleased still counts it as released.
    if (a == nullptr) {
        LocalBase b;
        std::memset(&b, 0, sizeof b);
        b.address = baseAddress;
        b.port = basePort;
        b.transport = LOCAL_BASE_TRANSPORT_TCP_ACCEPTED;
        ipAddressInvalidate(&b.turnServerAddress);
        a = Allocation::create(this, &m_transactions, b, true);
        if (a == nullptr)
            return false;
        a->setState(ALLOCATION_DESTROYED);
        m_allocations.push_back(a);
    }
    const uint32_t id = a->acceptTcpState(remote, remotePort);
    // A connection id of 0 means the TCP state could not be accepted.
    if (id == 0)
        return false;
    *connectionId = id;
    refreshCandidatePairs();
    return true;
}

void ComponentImplementation::tcpOutgoingConnectionResult(uint32_t connectionId, bool success)
{
    std::lock_guard<std::recursive_mutex> lock(m_agent->mutex());
    // Every allocation that holds this connection id is given the result.
    for (Allocation *a : m_allocations)
        if (a->findTcpState(connectionId) != nullptr)
            a->tcpConnectionResult(connectionId, success);
}

void ComponentImplementation::tcpConnectionClosed(uint32_t connectionId)
{
    std::lock_guard<std::recursive_mutex> lock(m_agent->mutex());
    for (Allocation *a : m_allocations)
        if (Allocation::TcpState *t = a->findTcpState(connectionId)) {
            componentLog("marking tcp state %p (id:%u) as closed", static_cast<void *>(t), connectionId);
            // The state is only marked closed here; nothing removes it.
            t->state = Allocation::TCP_CLOSED;
        }
}

void ComponentImplementation::tcpDataReceived(uint32_t connectionId, const IpAddress &baseAddress, uint16_t basePort,
                                              const uint8_t *data, uint32_t length)
{
    std::lock_guard<std::recursive_mutex> lock(m_agent->mutex());
    Allocation *a = findAllocation(baseAddress, basePort);
    if (a == nullptr) {
        iceLog(stackLogger(), ICE_LOG_ERROR, "ICE: tcpDataReceived called for unknown allocation %I:%u", &baseAddress,
               basePort);
        return;
    }
    Allocation::TcpState *t = a->findTcpState(connectionId);
    StunMessage message;
    if (t == nullptr || !message.parse(data, length))
        return;
    // The parsed message is tagged with its connection id for the handlers. A channel is looked up
    // only when the TCP state has a peer port.
    message.m_connectionId = connectionId;
    Allocation::Channel *c = nullptr;
    if (t->peerPort != 0)
        c = a->findChannel(t->peer, t->peerPort);
    handleStunMessage(message, baseAddress, basePort, t->remote, t->remotePort, c);
}

void ComponentImplementation::handleStunMessage(const StunMessage &message, const IpAddress &baseAddress,
                                                uint16_t basePort, const IpAddress &source, uint16_t sourcePort,
                                                Allocation::Channel *channel)
{
    // A message with this method is accepted only if it has the matching magic cookie, arrives on
    // an allocation with that flag, and comes from that allocation's TURN server.
    if (message.getMethod() == STUN_METHOD_MS_DATA_INDICATION) {
        Allocation *a = findAllocation(baseAddress, basePort);
        if (!message.hasMsMagicCookie() || a == nullptr || !a->isMicrosoftEdge())
            return;
        if (!sameEndpoint(source, sourcePort, a->turnServer(), a->turnServerPort()))
            return;
        handleDataIndication(message, a);
        return;
    }
    switch (message.getClass()) {
    case STUN_CLASS_REQUEST:
        componentLog("handle STUN request %#I:%u %#I:%u %p method:%u", &baseAddress, basePort, &source, sourcePort,
                     static_cast<void *>(channel), message.getMethod());
        // Only Binding requests are handled; requests with any other method are ignored.
        if (message.getMethod() == STUN_METHOD_BINDING)
            handleStunBindingRequest(message, baseAddress, basePort, source, sourcePort, channel);
        break;
    case STUN_CLASS_INDICATION:
        handleIndication(message, baseAddress, basePort, source, sourcePort);
        break;
    default:
        // Every class other than request and indication, whether success or error response, is
        // routed here.
        handleResponse(message, baseAddress, basePort, source, sourcePort);
        break;
    }
}

void ComponentImplementation::handleIndication(const StunMessage &message, const IpAddress &baseAddress,
                                               uint16_t basePort, const IpAddress &source, uint16_t sourcePort)
{
    switch (message.getMethod()) {
    case STUN_METHOD_BINDING:
        // A Binding indication counts as a keepalive. The owner is told and the time is recorded
        // for getLastKeepaliveTime.
        owner()->keepaliveReceived();
        m_lastKeepaliveReceivedMs = timers()->nowMs();
        return;
    case STUN_METHOD_DATA_INDICATION:
    case STUN_METHOD_CONNECTION_ATTEMPT: {
        // Relay indications are only taken from the allocation's own TURN
        // server: anyone else could inject data or connections otherwise.
        Allocation *a = findAllocation(baseAddress, basePort);
        if (a == nullptr || !sameEndpoint(source, sourcePort, a->turnServer(), a->turnServerPort()))
            return;
        if (message.getMethod() == STUN_METHOD_DATA_INDICATION)
            handleDataIndication(message, a);
        else
            handleConnectionAttemptIndication(message, a, source, sourcePort);
        return;
    }
    default:
        iceLog(stackLogger(), ICE_LOG_ERROR, "$RED$unknown indication received (method %u %s)", message.getMethod(),
               stunMethodName(message.getMethod()));
        return;
    }
}

void ComponentImplementation::handleDataIndication(const StunMessage &message, Allocation *a)
{
    IpAddress peer;
    uint16_t peerPort;
    const bool plainPeer = a->isMicrosoftEdge();
    // Depending on the allocation flag, the peer address is read either unmasked or XOR-decoded.
    if (!(plainPeer ? message.getAddress(STUN_ATTR_XOR_PEER_ADDRESS, &peer, &peerPort)
                    : message.getXorAddress(STUN_ATTR_XOR_PEER_ADDRESS, &peer, &peerPort)))
        return;
    const uint8_t *data;
    uint16_t length;
    if (!message.find(STUN_ATTR_DATA, &data, &length))
        return;
    // On a flagged TCP allocation, a two-byte prefix whose second byte equals the remaining length
    // is stripped. For example, length 22 with data[1] == 20 leaves 20 bytes.
    if (a->isMicrosoftEdge() && a->isTcp() && length > 2 && data[1] + 2u == length) {
        data += 2;
        length = static_cast<uint16_t>(length - 2);
    }
    Allocation::Channel *c = a->findChannel(peer, peerPort);
    StunMessage inner;
    // Data from a peer that has a channel and parses as STUN is handled recursively, as a message
    // from that peer. Anything else goes to the owner as relayed data.
    if (c != nullptr && inner.parse(data, length)) {
        inner.m_connectionId = message.m_connectionId;
        componentLog("$GREEN$data indication message received [relay %I:%u] [remote %I:%u] channel:0x%0X",
                     &a->base().address, a->base().port, &peer, peerPort, c->number);
        handleStunMessage(inner, a->base().address, a->base().port, peer, peerPort, c);
        return;
    }
    owner()->relayedDataReceived(data, length, peer, peerPort);
}

void ComponentImplementation::handleConnectionAttemptIndication(const StunMessage &message, Allocation *a,
                                                                const IpAddress &source, uint16_t sourcePort)
{
    IpAddress peer;
    uint16_t peerPort;
    uint32_t connectionId;
    if (!message.getXorAddress(STUN_ATTR_XOR_PEER_ADDRESS, &peer, &peerPort) ||
        !message.getUint32(STUN_ATTR_CONNECTION_ID, &connectionId))
        return;
    componentLog("connectionAttemptIndication for peer %#I:%u,  id %u", &peer, peerPort, connectionId);
    // The attempt is ignored if an existing TCP state, with id from 1 up to m_nextConnectionId,
    // already serves that peer endpoint. In lyncMode it is also ignored when the peer address
    // matches on any port.
    for (uint32_t id = 1; id < m_nextConnectionId; ++id) {
        Allocation::TcpState *t = a->findTcpState(id);
        if (t == nullptr || t->peerPort == 0)
            continue;
        if (sameEndpoint(t->peer, t->peerPort, peer, peerPort)) {
            iceLog(stackLogger(), ICE_LOG_WARNING, "duplicate connection attempt indication for %#I:%u. Ignoring...",
                   &peer, peerPort);
            return;
        }
        if (m_agent->lyncMode() && sameAddress(t->peer, peer)) {
            iceLog(stackLogger(), ICE_LOG_INFO,
                   "duplicate connection attempt indication for external connection to relay from %#I", &peer);
            return;
        }
    }
    // After the data connection is created, a failed connection bind or channel bind is only
    // logged, and the TCP state stays.
    Allocation::TcpState *t = a->connectDataTcpState(source, sourcePort, peer, peerPort);
    if (t == nullptr) {
        componentLog("failed to create TCP state for peer allocation %#I:%u", &peer, peerPort);
        return;
    }
    if (m_transactions.createConnectionBindRequest(a, connectionId, peer, peerPort) == nullptr)
        componentLog("failed to create connection bind request for peer allocation %#I:%u", &peer, peerPort);
    if (a->findChannel(peer, peerPort) == nullptr) {
        Allocation::Channel *c = a->createChannel(peer, peerPort);
        if (c == nullptr || !a->bindChannel(c))
            componentLog("failed to create channel for connection bind request of peer %#I:%u", &peer, peerPort);
    }
}

void ComponentImplementation::handleResponse(const StunMessage &message, const IpAddress &baseAddress,
                                             uint16_t basePort, const IpAddress &source, uint16_t sourcePort)
{
    (void)baseAddress;
    (void)basePort;
    Transaction *t = m_transactions.findTransaction(message.getTransactionIdBytes());
    if (t == nullptr) {
        // Unknown ids are logged in hex unless they belong to a recent transaction, whose late
        // replies are dropped without a log entry.
        if (!m_transactions.isRecentTransaction(message.getTransactionIdBytes())) {
            char hex[33];
            const uint8_t *id = message.getTransactionIdBytes();
            for (uint32_t i = 0; i < STUN_TRANSACTION_BYTES; ++i)
                std::snprintf(hex + 2 * i, 3, "%02x", id[i]);
            componentLog("unknown transaction id received for \"%s\"", hex);
        }
        return;
    }
    if (message.getMethod() == STUN_METHOD_BINDING) {
        // A Binding response destroys its transaction only when the handler returns true.
        if (handleStunBindingResponse(message, t, source, sourcePort))
            m_transactions.destroy(t);
        return;
    }
    // Other responses go to the allocation that owns the transaction's base. The transaction is
    // destroyed even if no such allocation exists.
    Allocation *a = findAllocation(t->baseAddress(), t->basePort());
    if (a != nullptr)
        a->handleResponse(message, t, source, sourcePort);
    m_transactions.destroy(t);
}

}  // namespace Ice
