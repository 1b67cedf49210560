/*
 * Tracks a list of configured TURN/STUN servers and picks the best reachable one. setServers keeps
 * one DnsState per configuration. process resolves each host name, either as a literal address or
 * through getaddrinfo on a separate thread, creates one Server per resolved address, and probes
 * each server in Cycles: bursts of Binding or Allocate requests ending with a
 * reachable/unreachable verdict. receive matches responses by transaction ID, updating smoothed
 * RTT, mapped address and load figures, and choose ranks reachable servers with isBetterServer.
 * Timer callbacks and the DNS thread only set flags and call the provider's wake(); the provider
 * is expected to call process, which does the real work under m_mutex.
 */
#include "protocols/ice/chooser/turn_chooser.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/logging_hub/logging_interface.h"
#include "platform/threads/platform_thread.h"
#include "protocols/ice/agent/stack.h"
#include "protocols/ice/log.h"
#include "protocols/ice/timer.h"
#include "protocols/ice/stun/message.h"

namespace Ice {

namespace {

// Lifetime attribute value sent in msEdge Allocate probes.
constexpr uint32_t kMsAllocateLifetimeS = 200;
// RTT smoothing keeps 9/10 of the old estimate and takes 1/10 of each new sample.
constexpr uint32_t kRttWeightOld = 9;
constexpr uint32_t kRttWeightTotal = 10;
constexpr char kZeltoSoftware[] = "Zelto";

// Two configurations are the same only if identifier, flags, port and host name (within the array)
// all match. This is used both to carry DnsStates across setServers and to avoid duplicate
// Servers.
bool sameConfig(const TurnChooserServerConfig &a, const TurnChooserServerConfig &b)
{
    return wq_guid_equal(&a.identifier, &b.identifier) && a.turn == b.turn && a.msEdge == b.msEdge &&
           a.zelto == b.zelto && a.port == b.port && std::strncmp(a.hostName, b.hostName, sizeof a.hostName) == 0;
}

// Shared between a DnsState and its resolver thread through shared_ptr, so the thread can still
// write its results after the DnsState is deleted.
struct Lookup {
    std::mutex mutex;
    bool done = false;
    bool cancelled = false;
    std::vector<IpAddress> addresses;
};

struct DnsState {
    TurnChooserServerConfig config;
    bool resolveNeeded = true;
    bool resolved = false;
    bool serversCreated = false;
    std::vector<IpAddress> addresses;
    std::shared_ptr<Lookup> lookup;
};

class ChooserImplementation;
struct Server;

// One probe round for a server: up to TURN_CHOOSER_REQUESTS_PER_CYCLE requests paced by
// retransmitTimer, then judged when cycleTimer fires.
struct Cycle {
    Server *server = nullptr;
    IceTimer *retransmitTimer = nullptr;
    IceTimer *cycleTimer = nullptr;
    bool retransmitFired = false;  // m_pendingMutex
    bool cycleFired = false;       // m_pendingMutex
    uint8_t ids[TURN_CHOOSER_REQUESTS_PER_CYCLE][STUN_TRANSACTION_BYTES] = {};
    uint64_t sentMs[TURN_CHOOSER_REQUESTS_PER_CYCLE] = {};
    // built counts requests encoded, sent counts those the provider accepted, and answers counts
    // distinct matched responses.
    uint32_t built = 0;
    uint32_t sent = 0;
    uint32_t answers = 0;
};

struct Server {
    ChooserImplementation *chooser = nullptr;
    TurnChooserServerConfig config;
    IpAddress address;
    uint16_t port = 0;
    // Starts true, so the first process after creation probes at once.
    bool probeDue = true;  // m_pendingMutex
    IceTimer *probeTimer = nullptr;
    std::vector<Cycle *> cycles;
    bool hasVerdict = false;
    bool reachable = false;
    uint64_t lastChangeMs = 0;
    bool hasMapped = false;
    IpAddress mapped;
    uint16_t mappedPort = 0;
    bool hasRtt = false;
    uint32_t rttMs = 0;
    // A value of -1 means the server has not reported this figure; isBetterServer relies on that.
    int32_t currentLoad = -1;
    int32_t averageLoad = -1;
    int32_t allocations = -1;
    uint64_t lastResponseMs = 0;
};

class ChooserImplementation final : public TurnChooser {
public:
    ChooserImplementation() { ipAddressInvalidate(&m_local); }

    // Servers are destroyed before their states, which also destroys every timer, so no callback
    // can fire afterwards.
    void destroy() override
    {
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            while (!m_servers.empty())
                destroyServer(m_servers.back());
            for (DnsState *s : m_states)
                destroyState(s);
            m_states.clear();
        }
        delete this;
    }

    void setLogging(bool enabled) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_logging = enabled;
    }

    void setProvider(TurnChooserProvider *provider) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Both locks are taken, so code holding either one reads a stable m_provider.
        std::lock_guard<std::mutex> pending(m_pendingMutex);
        m_provider = provider;
    }

    void setLocalAddress(const IpAddress &address) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_local = address;
    }

    void setTimings(uint32_t probeIntervalMs, uint32_t cycleMs) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_probeIntervalMs = probeIntervalMs;
        m_cycleMs = cycleMs;
    }

    void setServers(const TurnChooserServerConfig *servers, uint32_t count) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        std::vector<DnsState *> old;
        old.swap(m_states);
        for (uint32_t i = 0; i < count; ++i) {
            // A configuration already present keeps its DnsState, along with any resolution and
            // Servers, instead of resolving again.
            auto it = std::find_if(old.begin(), old.end(),
                                   [&](const DnsState *s) { return sameConfig(s->config, servers[i]); });
            if (it != old.end()) {
                m_states.push_back(*it);
                old.erase(it);
                continue;
            }
            DnsState *s = new (std::nothrow) DnsState();
            if (s == nullptr)
                continue;
            s->config = servers[i];
            // The host name is forced to end in a NUL, since strlen and the DNS thread read it as
            // a C string.
            s->config.hostName[TURN_CHOOSER_HOST_NAME_BYTES - 1] = '\0';
            m_states.push_back(s);
            wake();
        }
        // States whose configuration is no longer listed are dropped together with every Server
        // that carries the same identifier.
        for (DnsState *s : old) {
            for (size_t i = m_servers.size(); i-- > 0;)
                if (wq_guid_equal(&m_servers[i]->config.identifier, &s->config.identifier))
                    destroyServer(m_servers[i]);
            destroyState(s);
        }
    }

    void process() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (DnsState *s : m_states)
            stepState(s);
        // Iterates over a copy and re-checks membership, so a server removed during the pass (the
        // lock is recursive, so calls from within can re-enter) is not stepped.
        std::vector<Server *> servers = m_servers;
        for (Server *s : servers)
            if (std::find(m_servers.begin(), m_servers.end(), s) != m_servers.end())
                stepServer(s);
    }

    bool receive(const uint8_t *bytes, uint32_t length) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        StunMessage m;
        if (!m.parse(bytes, length))
            return false;
        // Only success and error responses count as answers; requests and indications are refused.
        if (m.getClass() != STUN_CLASS_SUCCESS && m.getClass() != STUN_CLASS_ERROR)
            return false;
        const uint64_t now = stackTimers()->nowMs();
        for (Server *s : m_servers) {
            for (Cycle *c : s->cycles) {
                for (uint32_t i = 0; i < c->built; ++i) {
                    if (!m.matchesTransaction(c->ids[i]))
                        continue;
                    // One answer per request: a replay of the same ID does
                    // not count twice.
                    std::memset(c->ids[i], 0, STUN_TRANSACTION_BYTES);
                    ++c->answers;
                    // A sample is skipped if the clock reads earlier than the send time. For
                    // example, an estimate of 100 and a sample of 200 give (200 + 900) / 10 = 110.
                    if (now >= c->sentMs[i]) {
                        const uint32_t sample = static_cast<uint32_t>(now - c->sentMs[i]);
                        s->rttMs = s->hasRtt ? (sample + kRttWeightOld * s->rttMs) / kRttWeightTotal : sample;
                        s->hasRtt = true;
                    }
                    s->lastResponseMs = now;
                    IpAddress mapped;
                    uint16_t mappedPort;
                    if (m.getXorAddress(STUN_ATTR_XOR_MAPPED_ADDRESS, &mapped, &mappedPort) ||
                        m.getAddress(STUN_ATTR_MAPPED_ADDRESS, &mapped, &mappedPort)) {
                        s->hasMapped = true;
                        s->mapped = mapped;
                        s->mappedPort = mappedPort;
                    }
                    if (s->config.zelto) {
                        uint32_t value;
                        if (m.getPercentage("cur", &value)) {
                            s->currentLoad = static_cast<int32_t>(value);
                            // The value is printed in tenths; for example, 455 logs as 45.5%.
                            log("\"%s\" current load %u.%u%%", s->config.hostName, value / 10, value % 10);
                        }
                        if (m.getPercentage("avg", &value)) {
                            s->averageLoad = static_cast<int32_t>(value);
                            log("\"%s\" average load %u.%u%%", s->config.hostName, value / 10, value % 10);
                        }
                        if (m.getUint32(STUN_ATTR_ZELTO_NUM_ALLOCATIONS, &value)) {
                            s->allocations = static_cast<int32_t>(value);
                            log("\"%s\" numAllocations : %u", s->config.hostName, value);
                        }
                    }
                    // Stops at the first matching transaction; true tells the caller the packet
                    // belonged to the chooser.
                    return true;
                }
            }
        }
        return false;
    }

    uint32_t getServers(const WqGuid &identifier, uint32_t *count, TurnServerSummary *summaries,
                        uint32_t max) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        *count = 0;
        DnsState *state = nullptr;
        // No break here, so if several states share the identifier, the last one decides the
        // result.
        for (DnsState *s : m_states)
            if (wq_guid_equal(&s->config.identifier, &identifier))
                state = s;
        if (state == nullptr)
            return TURN_CHOOSER_UNKNOWN;
        if (!state->resolved)
            return TURN_CHOOSER_RESOLVING;
        if (state->addresses.empty())
            return TURN_CHOOSER_NO_ADDRESS;
        // At most max summaries are written; count reports how many were.
        for (Server *s : m_servers)
            if (wq_guid_equal(&s->config.identifier, &identifier) && *count < max)
                summarise(s, &summaries[(*count)++]);
        return TURN_CHOOSER_RESOLVED;
    }

    bool chooseServer(WqGuid *identifier, TurnServerSummary *summary, bool msEdge) override
    {
        return choose(identifier, summary, msEdge ? 1 : 0);
    }

    bool chooseBestServer(WqGuid *identifier, TurnServerSummary *summary) override
    {
        return choose(identifier, summary, -1);
    }

    // Timer callbacks: only the pending mutex.
    static void probeTimerCallback(void *argument)
    {
        Server *s = static_cast<Server *>(argument);
        std::lock_guard<std::mutex> lock(s->chooser->m_pendingMutex);
        s->probeDue = true;
        s->chooser->wakeLocked();
    }

    static void retransmitCallback(void *argument)
    {
        Cycle *c = static_cast<Cycle *>(argument);
        std::lock_guard<std::mutex> lock(c->server->chooser->m_pendingMutex);
        c->retransmitFired = true;
        c->server->chooser->wakeLocked();
    }

    static void cycleCallback(void *argument)
    {
        Cycle *c = static_cast<Cycle *>(argument);
        std::lock_guard<std::mutex> lock(c->server->chooser->m_pendingMutex);
        c->cycleFired = true;
        c->server->chooser->wakeLocked();
    }

private:
    void log(const char *format, ...)
    {
        LoggingInterface *logger = stackLogger();
        if (!m_logging || logger == nullptr)
            return;
        // The prefix is joined to the format rather than to the output, so the variadic arguments
        // still line up with their conversions.
        const std::string prefixed = std::string("TURN Chooser: ") + format;
        va_list args;
        va_start(args, format);
        logger->log(ICE_LOG_INFO, 0, prefixed.c_str(), args);
        va_end(args);
    }

    void wake()
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        wakeLocked();
    }
    // Caller holds m_pendingMutex, which keeps m_provider stable.
    void wakeLocked()
    {
        if (m_provider != nullptr)
            m_provider->wake();
    }

    void stepState(DnsState *s)
    {
        if (s->resolveNeeded) {
            s->resolveNeeded = false;
            IpAddress literal;
            // A literal address skips DNS and is resolved at once.
            if (ipAddressParse(&literal, s->config.hostName, static_cast<uint32_t>(std::strlen(s->config.hostName)))) {
                s->addresses.push_back(literal);
                s->resolved = true;
            } else {
                startLookup(s);
            }
        }
        // Polls the resolver thread; once it is done, its addresses are adopted and the shared
        // Lookup is released.
        if (s->lookup) {
            std::lock_guard<std::mutex> lock(s->lookup->mutex);
            if (s->lookup->done) {
                s->addresses = s->lookup->addresses;
                s->resolved = true;
                s->lookup.reset();
            }
        }
        if (s->resolved && !s->serversCreated) {
            s->serversCreated = true;
            for (const IpAddress &a : s->addresses)
                createServer(s->config, a);
            // With nothing resolved, no Server is created, so the provider is told directly that
            // reachability may have changed.
            if (s->addresses.empty() && m_provider != nullptr)
                m_provider->reachabilityChanged();
        }
    }

    void startLookup(DnsState *s)
    {
        if (dnsTraceEnabled())
            iceLog(stackLogger(), ICE_LOG_INFO, "DNS trace: resolving \"%s\" for %s", s->config.hostName,
                   "TURN chooser");
        std::shared_ptr<Lookup> lookup = std::make_shared<Lookup>();
        s->lookup = lookup;
        // The lookup family follows the local address type, with AF_UNSPEC when that address is
        // not set.
        const int family = m_local.type == IpAddress::IP_ADDRESS_V4   ? AF_INET
                           : m_local.type == IpAddress::IP_ADDRESS_V6 ? AF_INET6
                                                                      : AF_UNSPEC;
        std::string host(s->config.hostName);
        TurnChooserProvider *provider = m_provider;
        // The lambda captures copies of everything it uses, plus the provider pointer, so it never
        // touches the chooser or the DnsState.
        if (!platform_thread_start([lookup, host, family, provider] {
                std::vector<IpAddress> found;
                addrinfo hints;
                std::memset(&hints, 0, sizeof hints);
                hints.ai_family = family;
                hints.ai_socktype = SOCK_DGRAM;
                addrinfo *results = nullptr;
                if (getaddrinfo(host.c_str(), nullptr, &hints, &results) == 0) {
                    // Keeps at most TURN_CHOOSER_MAX_ADDRESSES distinct valid addresses, in
                    // getaddrinfo order.
                    for (addrinfo *r = results; r != nullptr && found.size() < TURN_CHOOSER_MAX_ADDRESSES;
                         r = r->ai_next) {
                        IpAddress a;
                        ipAddressFromSockaddr(&a, nullptr, r->ai_addr);
                        bool dup = false;
                        for (const IpAddress &f : found)
                            dup = dup || ipAddressEqual(&f, &a);
                        if (ipAddressIsValid(&a) && !dup)
                            found.push_back(a);
                    }
                    freeaddrinfo(results);
                }
                std::lock_guard<std::mutex> lock(lookup->mutex);
                lookup->addresses = found;
                lookup->done = true;
                // A cancelled lookup belongs to a state (or chooser) that is
                // gone; the provider outlives the chooser.
                if (!lookup->cancelled && provider != nullptr)
                    provider->wake();
            })) {
            // If the thread cannot start, the state counts as resolved with no addresses, so
            // getServers reports TURN_CHOOSER_NO_ADDRESS.
            s->lookup.reset();
            s->resolved = true;
        }
    }

    void destroyState(DnsState *s)
    {
        if (s->lookup) {
            std::lock_guard<std::mutex> lock(s->lookup->mutex);
            // The resolver thread still holds the Lookup; this flag stops it from waking the
            // provider on behalf of a deleted state.
            s->lookup->cancelled = true;
        }
        delete s;
    }

    void createServer(const TurnChooserServerConfig &config, const IpAddress &address)
    {
        // The same configuration and address never produce a second Server, even when duplicate
        // configurations are passed in.
        for (Server *s : m_servers)
            if (sameConfig(s->config, config) && ipAddressEqual(&s->address, &address))
                return;
        Server *s = new (std::nothrow) Server();
        if (s == nullptr || (s->probeTimer = stackTimers()->createTimer()) == nullptr) {
            iceLog(stackLogger(), ICE_LOG_ERROR, "unable to create turn chooser state for %#I (%s)", &address,
                   config.hostName);
            delete s;
            return;
        }
        s->chooser = this;
        s->config = config;
        s->address = address;
        s->port = config.port;
        ipAddressInvalidate(&s->mapped);
        m_servers.push_back(s);
        wake();
    }

    void destroyCycle(Server *s, Cycle *c)
    {
        s->cycles.erase(std::remove(s->cycles.begin(), s->cycles.end(), c), s->cycles.end());
        if (c->retransmitTimer != nullptr)
            c->retransmitTimer->destroy();
        if (c->cycleTimer != nullptr)
            c->cycleTimer->destroy();
        delete c;
    }

    void destroyServer(Server *s)
    {
        while (!s->cycles.empty())
            destroyCycle(s, s->cycles.back());
        s->probeTimer->destroy();
        // A server is in m_reachable only while its verdict is reachable.
        if (s->reachable)
            m_reachable.erase(std::remove(m_reachable.begin(), m_reachable.end(), s), m_reachable.end());
        m_servers.erase(std::remove(m_servers.begin(), m_servers.end(), s), m_servers.end());
        delete s;
    }

    bool sendRequest(Server *s, Cycle *c)
    {
        // Once the burst cap is reached, retransmit firings send nothing more.
        if (c->built >= TURN_CHOOSER_REQUESTS_PER_CYCLE)
            return false;
        uint8_t *id = c->ids[c->built];
        if (!stunNewTransactionId(id))
            return false;
        StunMessage m;
        m.reset();
        bool ok;
        // msEdge servers are probed with a legacy-mode Allocate; the others get a Binding, asking
        // for stats when config.zelto is set.
        if (s->config.msEdge) {
            ok = m.begin(STUN_CLASS_REQUEST, STUN_METHOD_ALLOCATE, id);
            m.setLegacyMode();
            ok = ok && m.addUint32(STUN_ATTR_MAGIC_COOKIE, STUN_MS_MAGIC_COOKIE) &&
                 m.addUint32(STUN_ATTR_MS_VERSION, STUN_MS_VERSION_1) &&
                 m.addUint32(STUN_ATTR_REQUESTED_TRANSPORT, STUN_TRANSPORT_UDP) &&
                 m.addUint32(STUN_ATTR_LIFETIME, kMsAllocateLifetimeS);
        } else {
            ok = m.begin(STUN_CLASS_REQUEST, STUN_METHOD_BINDING, id);
            if (s->config.zelto)
                ok = ok && m.addEmpty(STUN_ATTR_ZELTO_STATS) && m.addString(STUN_ATTR_SOFTWARE, kZeltoSoftware);
        }
        if (!ok)
            return false;
        m.finish();
        // The send time and transaction ID are recorded before sending, so built counts the
        // request even if the provider refuses it; only sent depends on delivery.
        c->sentMs[c->built] = stackTimers()->nowMs();
        ++c->built;
        if (m_provider != nullptr && m_provider->send(s->address, s->port, m.getData(), m.getSize()))
            ++c->sent;
        // Re-armed after each request, so a burst goes out one request every
        // TURN_CHOOSER_RETRANSMIT_MS until built reaches the cap.
        c->retransmitTimer->set(stackTimers()->nowMs() + TURN_CHOOSER_RETRANSMIT_MS, retransmitCallback, c);
        return true;
    }

    void stepServer(Server *s)
    {
        bool due;
        std::vector<std::pair<Cycle *, std::pair<bool, bool>>> fired;
        {
            std::lock_guard<std::mutex> lock(m_pendingMutex);
            due = s->probeDue;
            s->probeDue = false;
            for (Cycle *c : s->cycles) {
                fired.push_back({c, {c->retransmitFired, c->cycleFired}});
                c->retransmitFired = c->cycleFired = false;
            }
        }
        const uint64_t now = stackTimers()->nowMs();
        if (due) {
            Cycle *c = new (std::nothrow) Cycle();
            if (c != nullptr) {
                c->server = s;
                c->retransmitTimer = stackTimers()->createTimer();
                c->cycleTimer = stackTimers()->createTimer();
                s->cycles.push_back(c);
                // The cycle is pushed before its timers are checked, so destroyCycle can remove it
                // the usual way.
                if (c->retransmitTimer == nullptr || c->cycleTimer == nullptr) {
                    destroyCycle(s, c);
                } else {
                    c->cycleTimer->set(now + m_cycleMs, cycleCallback, c);
                    sendRequest(s, c);
                }
            }
            // The probe timer is re-armed even if no cycle could be created. Cycles longer than
            // the interval therefore overlap, each with its own IDs.
            s->probeTimer->set(now + m_probeIntervalMs, probeTimerCallback, s);
        }
        // Only cycles that existed at the snapshot are listed, so a cycle created above is not
        // judged in this call.
        for (auto &f : fired) {
            Cycle *c = f.first;
            if (f.second.first)
                sendRequest(s, c);
            if (f.second.second) {
                // The verdict of the whole cycle: enough answers to the
                // burst, or not. One stray answer does not flip it.
                const bool reachable = c->sent > 0 && c->answers >= TURN_CHOOSER_MIN_ANSWERS;
                setReachable(s, reachable);
                if (reachable)
                    log("RTT:%ums to %#I (%s)", s->rttMs, &s->address, s->config.hostName);
                destroyCycle(s, c);
            }
        }
    }

    void setReachable(Server *s, bool reachable)
    {
        // A repeated verdict does nothing. The first verdict always records a change time, but it
        // only notifies the provider if the server joins m_reachable; for example, a first
        // unreachable verdict gives wasMember false and reachable false, so no callback is made.
        if (s->hasVerdict && s->reachable == reachable)
            return;
        const bool wasMember = s->hasVerdict && s->reachable;
        log("%sTURN server \"%s\" %#I %sreachable", reachable ? "$GREEN$" : "$RED$", s->config.hostName,
            &s->address, reachable ? "" : "un");
        s->hasVerdict = true;
        s->reachable = reachable;
        s->lastChangeMs = stackTimers()->nowMs();
        if (reachable)
            m_reachable.push_back(s);
        else
            m_reachable.erase(std::remove(m_reachable.begin(), m_reachable.end(), s), m_reachable.end());
        if (wasMember != reachable && m_provider != nullptr)
            m_provider->reachabilityChanged();
    }

    void summarise(const Server *s, TurnServerSummary *out) const
    {
        std::memset(out, 0, sizeof *out);
        out->address = s->address;
        out->port = s->port;
        out->reachable = s->reachable;
        // Seconds since the last verdict change, or 0 when there has been no verdict; only the
        // field matching the current state is filled in.
        const uint32_t seconds =
            s->lastChangeMs != 0 ? static_cast<uint32_t>((stackTimers()->nowMs() - s->lastChangeMs) / 1000) : 0;
        if (s->reachable)
            out->secondsReachable = seconds;
        else
            out->secondsUnreachable = seconds;
        out->hasMappedAddress = s->hasMapped;
        out->mappedAddress = s->mapped;
        out->mappedPort = s->mappedPort;
        out->hasRtt = s->hasRtt;
        out->rttMs = s->rttMs;
        out->currentLoad = s->currentLoad;
        out->averageLoad = s->averageLoad;
        out->allocations = s->allocations;
    }

    bool choose(WqGuid *identifier, TurnServerSummary *summary, int msEdge)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const Server *best = nullptr;
        TurnServerSummary bestSummary;
        for (const Server *s : m_reachable) {
            // msEdge -1 accepts any server, 0 only servers without the msEdge flag, and 1 only
            // servers with it.
            if (msEdge >= 0 && (s->config.msEdge != 0) != (msEdge != 0))
                continue;
            TurnServerSummary candidate;
            summarise(s, &candidate);
            // Ties keep the earlier server, because isBetterServer needs a strict improvement.
            if (best == nullptr || isBetterServer(bestSummary, candidate)) {
                best = s;
                bestSummary = candidate;
            }
        }
        if (best == nullptr)
            return false;
        *identifier = best->config.identifier;
        *summary = bestSummary;
        return true;
    }

    std::recursive_mutex m_mutex;
    std::mutex m_pendingMutex;
    TurnChooserProvider *m_provider = nullptr;
    IpAddress m_local;
    bool m_logging = false;
    uint32_t m_probeIntervalMs = TURN_CHOOSER_PROBE_INTERVAL_MS;
    uint32_t m_cycleMs = TURN_CHOOSER_CYCLE_MS;
    std::vector<Server *> m_servers;
    std::vector<Server *> m_reachable;
    std::vector<DnsState *> m_states;
};

}  // namespace

TurnChooser *TurnChooser::create() { return new (std::nothrow) ChooserImplementation(); }

// Only TURN_CHOOSER_RESOLVING means a later call may give a different answer.
bool isFinalServersResult(uint32_t result) { return result != TURN_CHOOSER_RESOLVING; }

bool isBetterServer(const TurnServerSummary &best, const TurnServerSummary &candidate)
{
    // A server with an RTT beats one without. Without RTTs on either side, fewer allocations wins,
    // but only if both report a count; for example, 3 beats 5, while -1 never wins. With RTTs on
    // both sides, the lower RTT wins.
    if (!best.hasRtt && candidate.hasRtt)
        return true;
    if (!best.hasRtt && !candidate.hasRtt)
        return best.allocations >= 0 && candidate.allocations >= 0 && candidate.allocations < best.allocations;
    if (best.hasRtt && candidate.hasRtt)
        return candidate.rttMs < best.rttMs;
    return false;
}

}  // namespace Ice
