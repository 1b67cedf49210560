/*
 * Runs one ICE session's agent and turns timer and component events into reports to its
 * AgentOwner. It creates the timers and components, generates local credentials and keeps the
 * role. Timer callbacks only raise a per-timer flag under iceListMutex and queue the agent.
 * process(), which holds the agent mutex, consumes those flags (release timeout, setup timeout,
 * keepalive, completion delay) and then drains the component work queue.
 * componentCandidateInformationGathered decides when candidates may be reported.
 * componentNominatedCandidate picks one nominated pair per component, builds a SignalledCandidates
 * record and reports ICE complete, either at once or after completionDelayMs.
 */
#include "protocols/ice/agent/agent.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_random/wq_random.h"
#include "protocols/ice/agent/candidate_priority.h"
#include "protocols/ice/log.h"
#include "protocols/ice/timer.h"

namespace Ice {

namespace {

// The alphabet has 64 characters, so each random byte masked with 63 selects one of them, and
// every character is equally likely.
constexpr char kCredentialAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";
// The destructor writes these two values over both canaries, so a destroyed agent's canaries no
// longer equal AGENT_CANARY_ALIVE.
constexpr uint32_t kAgentCanaryStartDead = 0xDEADBEEF;
constexpr uint32_t kAgentCanaryEndDead = 0xDEADDEAD;
// The agent prefix and the formatted message share this buffer, so a line holds at most 255
// characters plus the terminator.
constexpr uint32_t kLogLineBytes = 256;
// Sets the capacity of the per-component base and state arrays read in
// componentCandidateInformationGathered.
constexpr uint32_t kMaxAllocationStates = 32;
// An allocation whose state is at or above this value counts as gathered. Any lower state keeps
// the candidates-gathered report from being final.
constexpr uint32_t kGatheredState = ALLOCATION_REFRESH_PENDING;
// Used by defaultAgentConfiguration. activate() arms the setup timer this many milliseconds after
// activation.
constexpr uint32_t kDefaultGatheringTimeoutMs = 3000;

void copyText(char *out, size_t size, const char *text)
{
    // A null text is stored as an empty string. Text longer than size-1 is truncated, so a
    // 300-character ufrag copied into 256 bytes keeps its first 255 characters and stays
    // terminated.
    std::snprintf(out, size, "%s", text != nullptr ? text : "");
}

}  // namespace

AgentConfiguration defaultAgentConfiguration()
{
    AgentConfiguration c;
    // Zeroing every field first leaves the role controlled, lyncCompatibility and tcpRelayMode
    // off, the name empty and completionDelayMs 0. With a zero delay, ICE complete is reported as
    // soon as a path is chosen.
    std::memset(&c, 0, sizeof c);
    copyText(c.software, sizeof c.software, "Wavequillon");
    c.followAlternateServer = 1;
    c.gatheringTimeoutMs = kDefaultGatheringTimeoutMs;
    return c;
}

Agent::Agent(const AgentConfiguration &configuration, AgentOwner *owner)
    : m_startCanary(AGENT_CANARY_ALIVE), m_owner(owner), m_configuration(configuration),
      m_endCanary(AGENT_CANARY_ALIVE)
{
    // The caller's arrays need not be terminated. Forcing the last byte keeps name safe for the %s
    // in vlog, and software likewise.
    m_configuration.software[sizeof m_configuration.software - 1] = '\0';
    m_configuration.name[sizeof m_configuration.name - 1] = '\0';
    // Drawn once per agent. It is not changed afterwards and is read through tieBreaker().
    m_tieBreaker = wq_random_64();
    m_controlling = configuration.controlling != 0;
    // Zeroed so that the comparison in componentNominatedCandidate never reads garbage before the
    // first record is stored.
    std::memset(&m_signalled, 0, sizeof m_signalled);
    std::memset(m_remoteUfrag, 0, sizeof m_remoteUfrag);
    std::memset(m_remotePwd, 0, sizeof m_remotePwd);
    generateCredentials();
    // Each slot binds this agent to one timer index. The slot's address is the callback argument,
    // which lets timerCallback know which flag to raise.
    for (uint32_t i = 0; i < TIMER_COUNT; ++i)
        m_slots[i] = {this, i};
}

Agent::~Agent()
{
    // The destructor only overwrites the canaries. All freeing happens in destroy().
    m_startCanary = kAgentCanaryStartDead;
    m_endCanary = kAgentCanaryEndDead;
}

Agent *Agent::create(const AgentConfiguration &configuration, AgentOwner *owner)
{
    // Without the stack's timer service, none of the four timers could be created, so no agent is
    // made.
    if (stackTimers() == nullptr)
        return nullptr;
    Agent *agent = new (std::nothrow) Agent(configuration, owner);
    if (agent == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < TIMER_COUNT; ++i) {
        // If any timer fails, destroy() frees the timers created so far. It skips the null
        // entries, because m_timers starts all null.
        agent->m_timers[i] = stackTimers()->createTimer();
        if (agent->m_timers[i] == nullptr) {
            agent->destroy();
            return nullptr;
        }
    }
    agent->log("local ufrag %s", agent->m_localUfrag);
    if (agent->lyncMode())
        agent->log("ICE agent running in Lync compatibility mode");
    return agent;
}

void Agent::destroy()
{
    // The loop ends only if each component's destroy() removes it from m_components, as
    // removeComponent does.
    while (!m_components.empty())
        m_components.back()->destroy();
    // Held while the timers go and the agent leaves the pending list, so the ICE thread, which
    // runs process() under iceMutex, cannot use the agent meanwhile.
    std::lock_guard<std::recursive_mutex> iceLock(iceMutex());
    // Timers first: once they are gone no callback can queue the agent again.
    for (IceTimer *&t : m_timers)
        if (t != nullptr) {
            t->destroy();
            t = nullptr;
        }
    {
        std::lock_guard<std::recursive_mutex> lock(iceListMutex());
        // Removes the agent from the pending list so that the ICE thread never calls process() on
        // the freed object.
        removePendingAgent(this);
    }
    // After this call the pointer is invalid. Callers must not touch the agent again.
    delete this;
}

void Agent::generateCredentials()
{
    // The password authenticates every check: draw it from the secure
    // generator, never from the ordinary one.
    uint8_t bytes[LOCAL_UFRAG_CHARS + LOCAL_PWD_CHARS];
    if (!wq_random_secure_bytes(bytes, sizeof bytes))
        wq_random_bytes(bytes, sizeof bytes);
    // Zeroing first leaves exactly 4 ufrag characters and 22 password characters, each followed by
    // a terminator.
    std::memset(m_localUfrag, 0, sizeof m_localUfrag);
    std::memset(m_localPwd, 0, sizeof m_localPwd);
    // Bytes 0..3 feed the ufrag and bytes 4..25 feed the password, which gives the password 22 × 6
    // = 132 random bits.
    for (uint32_t i = 0; i < LOCAL_UFRAG_CHARS; ++i)
        m_localUfrag[i] = kCredentialAlphabet[bytes[i] & 63];
    for (uint32_t i = 0; i < LOCAL_PWD_CHARS; ++i)
        m_localPwd[i] = kCredentialAlphabet[bytes[LOCAL_UFRAG_CHARS + i] & 63];
}

void Agent::vlog(const char *format, va_list args) const
{
    // With no owner there is nowhere to send the line, so nothing is formatted.
    if (m_owner == nullptr)
        return;
    char line[kLogLineBytes];
    uint32_t n;
    // Lines are prefixed with the configured name, or with the agent's address when the name is
    // empty.
    if (m_configuration.name[0] != '\0')
        n = static_cast<uint32_t>(std::snprintf(line, sizeof line, "agent '%s': ", m_configuration.name));
    else
        n = static_cast<uint32_t>(std::snprintf(line, sizeof line, "agent %p: ", static_cast<const void *>(this)));
    // If the prefix alone filled the buffer, the message is dropped and only the truncated prefix
    // is sent.
    if (n < sizeof line)
        wq_vsnprintf(line + n, sizeof line - n, format, args);
    m_owner->log(line);
}

void Agent::log(const char *format, ...) const
{
    va_list args;
    va_start(args, format);
    vlog(format, args);
    va_end(args);
}

Component *Agent::createComponent(const ComponentConfiguration &configuration, ComponentOwner *owner)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // At most MAX_COMPONENTS_PER_AGENT (2) components are allowed. A third request is logged and
    // refused.
    if (m_components.size() >= MAX_COMPONENTS_PER_AGENT) {
        log("trying to register more than %u components to agent", MAX_COMPONENTS_PER_AGENT);
        return nullptr;
    }
    ComponentImplementation *c = new (std::nothrow) ComponentImplementation(this, configuration, owner);
    if (c == nullptr)
        return nullptr;
    m_components.push_back(c);
    // Every component's TURN settings are updated to the new count, so after the second component
    // is added, both report componentCount 2.
    for (ComponentImplementation *each : m_components)
        each->m_turnSettings.componentCount = static_cast<uint32_t>(m_components.size());
    return c;
}

void Agent::removeComponent(ComponentImplementation *component)
{
    // Removes only the first occurrence in m_components.
    for (size_t i = 0; i < m_components.size(); ++i)
        if (m_components[i] == component) {
            m_components.erase(m_components.begin() + static_cast<long>(i));
            break;
        }
    // Removes every queued entry for the component, so process() never calls into a removed
    // component.
    for (size_t i = 0; i < m_work.size();)
        if (m_work[i] == component)
            m_work.erase(m_work.begin() + static_cast<long>(i));
        else
            ++i;
}

ComponentImplementation *Agent::otherComponent(const ComponentImplementation *component) const
{
    // Returns the first component that is not the argument, or null when the agent has a single
    // component.
    for (ComponentImplementation *c : m_components)
        if (c != component)
            return c;
    return nullptr;
}

void Agent::activate()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // This time is the base for the setup timer deadline.
    m_activationMs = stackTimers()->nowMs();
    // Iterating over a copy keeps the loop valid even if a component's activate changes
    // m_components.
    std::vector<ComponentImplementation *> components = m_components;
    for (ComponentImplementation *c : components)
        c->activate();
    // The setup timer is armed unless candidates were already reported and the setup timer has
    // already fired. With the 3000 ms default, it fires 3000 ms after activation.
    if (!m_gatheredReported || m_setupFiredMs == 0)
        m_timers[SETUP_TIMER]->set(m_activationMs + m_configuration.gatheringTimeoutMs, timerCallback,
                                   &m_slots[SETUP_TIMER]);
}

void Agent::getLocalCredentials(char *ufrag, char *pwd)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Both output buffers must hold ICE_CREDENTIAL_BYTES. The copies are always terminated.
    copyText(ufrag, ICE_CREDENTIAL_BYTES, m_localUfrag);
    copyText(pwd, ICE_CREDENTIAL_BYTES, m_localPwd);
}

void Agent::setRemoteCredentials(const char *ufrag, const char *pwd)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Null arguments are stored as empty strings. m_remoteSet stays true from the first call
    // onwards.
    copyText(m_remoteUfrag, sizeof m_remoteUfrag, ufrag);
    copyText(m_remotePwd, sizeof m_remotePwd, pwd);
    m_remoteSet = true;
}

void Agent::setControlling(bool controlling)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Pair priorities are recomputed only when the role actually changes.
    const bool changed = m_controlling != controlling;
    m_controlling = controlling;
    if (changed)
        recomputePairPriorities();
}

bool Agent::isControlling()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_controlling;
}

void Agent::switchRole(bool controlling)
{
    // Unlike setControlling, this takes no lock; the caller holds the agent mutex. It logs and
    // recomputes priorities only on a change.
    const bool changed = m_controlling != controlling;
    if (changed)
        log(controlling ? "switching to the controlling role" : "switching to the controlled role");
    m_controlling = controlling;
    if (changed)
        recomputePairPriorities();
}

// A pair's priority depends on which side controls (RFC 8445 6.1.2.3), so
// a role switch computes every pair's priority again (7.3.1.1).
void Agent::recomputePairPriorities()
{
    // Each component recomputes the priorities of its own pairs.
    for (ComponentImplementation *c : m_components)
        c->recomputePairPriorities();
}

void Agent::releaseAllocations()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Only after this flag is set does checkAllocationsReleased report anything.
    m_releasing = true;
    // Armed before the components are asked to release. If some allocation never finishes,
    // process() reports allocationsReleased(true) after 5000 ms.
    m_timers[RELEASE_TIMER]->set(stackTimers()->nowMs() + RELEASE_TIMEOUT_MS, timerCallback, &m_slots[RELEASE_TIMER]);
    std::vector<ComponentImplementation *> components = m_components;
    for (ComponentImplementation *c : components)
        c->releaseAllocations();
    // Checks at once, so an agent whose allocations are already gone reports
    // allocationsReleased(false) immediately.
    checkAllocationsReleased();
}

void Agent::checkAllocationsReleased()
{
    // Reports only during a release, and at most once, because process() sets the same flag on
    // timeout.
    if (!m_releasing || m_releasedReported)
        return;
    for (ComponentImplementation *c : m_components)
        if (!c->allocationsReleased())
            return;
    m_releasedReported = true;
    m_timers[RELEASE_TIMER]->cancel();
    {
        std::lock_guard<std::recursive_mutex> lock(iceListMutex());
        // Clears a flag the timer may already have raised, so process() finds no release timeout
        // to handle.
        m_timerFlags[RELEASE_TIMER] = false;
    }
    if (m_owner != nullptr)
        m_owner->allocationsReleased(false);
}

bool Agent::getComponentInformation(ComponentInformation *out, uint32_t *count)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    *count = 0;
    if (!m_gatheredReported) {
        log("$RED$calling getComponentInformation before ice stack has signalled to application");
        return false;
    }
    for (ComponentImplementation *c : m_components) {
        // out must hold one entry per component, which means up to two.
        ComponentInformation &info = out[(*count)++];
        info.componentId = c->id();
        info.count = c->getAllocationInformation(info.allocations, MAX_ALLOCATION_INFORMATION);
    }
    if (*count == 2) {
        ComponentInformation &a = out[0];
        ComponentInformation &b = out[1];
        for (uint32_t i = 0; i < a.count; ++i) {
            AllocationInformation *match = nullptr;
            for (uint32_t j = 0; j < b.count && match == nullptr; ++j)
                if (ipAddressEqual(&a.allocations[i].baseAddress, &b.allocations[j].baseAddress))
                    match = &b.allocations[j];
            if (match == nullptr) {
                a.allocations[i].hasMapped = false;
                a.allocations[i].hasRelayed = false;
            } else if (match->hasMapped != a.allocations[i].hasMapped ||
                       match->hasRelayed != a.allocations[i].hasRelayed) {
                a.allocations[i].hasMapped = a.allocations[i].hasRelayed = false;
                match->hasMapped = match->hasRelayed = false;
            }
        }
    }
    return true;
}

void Agent::reportFailure(uint32_t reason)
{
    // Out-of-range reasons are ignored.
    if (reason >= FAILURE_REASON_COUNT)
        return;
    // Each reason is reported once, except the gathering timeout, which is reported every time the
    // setup timer finds a component still gathering.
    if (reason != FAILURE_GATHERING_TIMEOUT) {
        if (m_failureReported[reason])
            return;
        m_failureReported[reason] = true;
    }
    log("ICE failure: %s", failureReasonName(reason));
    if (m_owner != nullptr)
        m_owner->iceFailure(static_cast<FailureReason>(reason));
}

void Agent::significantChange()
{
    // Clearing both flags makes the next componentNominatedCandidate report even if the same pairs
    // are chosen again.
    m_significantChangeMs = stackTimers()->nowMs();
    m_signalledComplete = false;
    m_signalledValid = false;
}

void Agent::queueComponent(ComponentImplementation *component)
{
    bool queued = false;
    // A component appears in m_work at most once. The agent itself is queued on every call.
    for (ComponentImplementation *c : m_work)
        if (c == component)
            queued = true;
    if (!queued)
        m_work.push_back(component);
    queuePendingAgent(this);
}

void Agent::timerCallback(void *argument)
{
    // Runs on the timer's thread. It only raises the slot's flag and queues the agent; the actual
    // work happens in process().
    TimerSlot *slot = static_cast<TimerSlot *>(argument);
    std::lock_guard<std::recursive_mutex> lock(iceListMutex());
    slot->agent->m_timerFlags[slot->index] = true;
    queuePendingAgent(slot->agent);
}

void Agent::startKeepaliveTimer()
{
    // Re-armed after each round in sendKeepalives, so keepalives repeat every 5000 ms.
    m_timers[KEEPALIVE_TIMER]->set(stackTimers()->nowMs() + KEEPALIVE_INTERVAL_MS, timerCallback,
                                   &m_slots[KEEPALIVE_TIMER]);
}

void Agent::process()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The flags are copied and cleared under iceListMutex, so a timer that fires during this run
    // raises a fresh flag for the next run.
    bool flags[TIMER_COUNT];
    {
        std::lock_guard<std::recursive_mutex> listLock(iceListMutex());
        for (uint32_t i = 0; i < TIMER_COUNT; ++i) {
            flags[i] = m_timerFlags[i];
            m_timerFlags[i] = false;
        }
    }
    // The release timer fired before every allocation ended. The owner hears
    // allocationsReleased(true), but only if no report has been made yet.
    if (flags[RELEASE_TIMER] && !m_releasedReported) {
        m_releasedReported = true;
        if (m_owner != nullptr)
            m_owner->allocationsReleased(true);
    }
    if (flags[SETUP_TIMER]) {
        const uint64_t now = stackTimers()->nowMs();
        // Only the first firing is kept. Once it is set, componentCandidateInformationGathered
        // reports even when the components' bases do not match.
        if (m_setupFiredMs == 0)
            m_setupFiredMs = now;
        bool failed = false;
        for (ComponentImplementation *c : m_components) {
            if (!c->isGathering())
                continue;
            // The failure is reported once per firing, however many components are still
            // gathering.
            if (!failed) {
                reportFailure(FAILURE_GATHERING_TIMEOUT);
                failed = true;
            }
            c->setGatheringTimedOut(now);
            // Called after each timed-out component and once more after the loop, so the report
            // goes out even when no component was still gathering.
            componentCandidateInformationGathered();
            c->refreshCandidatePairs();
        }
        componentCandidateInformationGathered();
    }
    if (flags[KEEPALIVE_TIMER])
        sendKeepalives();
    // m_completionExpired lets componentNominatedCandidate report ICE complete now instead of
    // waiting.
    if (flags[COMPLETION_TIMER]) {
        m_completionExpired = true;
        componentNominatedCandidate();
    }
    // Components are popped one at a time with the list lock held only for the pop. A component
    // may therefore queue more work while it runs, and the loop ends only when m_work is empty.
    for (;;) {
        ComponentImplementation *c = nullptr;
        {
            std::lock_guard<std::recursive_mutex> listLock(iceListMutex());
            if (m_work.empty())
                break;
            c = m_work.front();
            m_work.erase(m_work.begin());
        }
        c->process();
    }
}

void Agent::componentCandidateInformationGathered()
{
    if (m_components.empty())
        return;
    log("agent:%p start of componentCandidateInformationGathered", static_cast<void *>(this));
    bool final = true;
    IpAddress aBases[kMaxAllocationStates], bBases[kMaxAllocationStates];
    uint32_t aStates[kMaxAllocationStates], bStates[kMaxAllocationStates];
    ComponentImplementation *a = m_components[0];
    const uint32_t aCount = a->allocationStates(aBases, aStates, kMaxAllocationStates);
    // A first component with no allocations counts as already reported.
    if (aCount == 0)
        m_gatheredReported = true;
    for (uint32_t i = 0; i < aCount; ++i) {
        log("agent:%p componentA allocation:%u state:%u %s", static_cast<void *>(this), i, aStates[i],
            allocationStateName(aStates[i]));
        if (aStates[i] < kGatheredState)
            final = false;
    }
    // A single component counts as matched. With two, matched needs a gathered allocation of the
    // second that shares a base address with a gathered allocation of the first.
    bool matched = m_components.size() < 2;
    if (m_components.size() >= 2) {
        ComponentImplementation *b = m_components[1];
        const uint32_t bCount = b->allocationStates(bBases, bStates, kMaxAllocationStates);
        for (uint32_t i = 0; i < bCount; ++i) {
            log("agent:%p componentB allocation:%u state:%u %s", static_cast<void *>(this), i, bStates[i],
                allocationStateName(bStates[i]));
            if (bStates[i] < kGatheredState) {
                final = false;
                continue;
            }
            for (uint32_t j = 0; j < aCount; ++j)
                if (aStates[j] >= kGatheredState && ipAddressEqual(&aBases[j], &bBases[i]))
                    matched = true;
        }
        // A gathering timeout on either component makes the report final, even with allocations
        // still pending.
        if (b->gatheringTimedOutMs() != 0)
            final = true;
    }
    if (a->gatheringTimedOutMs() != 0)
        final = true;
    log("agent:%p end of componentCandidateInformationGathered final:%u", static_cast<void *>(this), final ? 1u : 0u);
    if (!m_gatheredReported && m_setupFiredMs == 0 && !matched)
        return;
    m_gatheredReported = true;
    // No setup timeout is needed once candidates are reported.
    m_timers[SETUP_TIMER]->cancel();
    if (m_owner != nullptr)
        m_owner->candidatesGathered(final);
}

bool Agent::buildEntry(CandidatePair *pair, ComponentImplementation *component, SignalledCandidate *e)
{
    // Without an allocation on the pair's local base, no entry is built, and
    // componentNominatedCandidate signals nothing.
    Allocation *a = component->findAllocation(pair->local.baseAddress, pair->local.basePort);
    if (a == nullptr) {
        log("componentNominatedCandidate pair ptr %p no allocation for %#I:%u", static_cast<void *>(pair),
            &pair->local.baseAddress, pair->local.basePort);
        return false;
    }
    std::memset(e, 0, sizeof *e);
    e->componentId = component->id();
    e->localAddress = pair->local.baseAddress;
    e->localPort = pair->local.basePort;
    e->connectionId = pair->connectionId;
    // The entry is marked TCP only when the allocation holds TCP state for the pair's connection
    // id.
    if (pair->connectionId != 0 && a->findTcpState(pair->connectionId) != nullptr)
        e->isTcp = 1;
    ipAddressInvalidate(&e->peerAddress);
    // For a channel path, remote becomes the TURN server and peer holds the actual remote. With
    // tcpRelayMode set, a TCP allocation is marked as a channel, while a UDP allocation is not and
    // gets channel number 0. Without tcpRelayMode, only UDP allocations are channels and carry the
    // pair's number.
    if (pair->isChannel) {
        const bool tcpRelay = m_configuration.tcpRelayMode != 0;
        if (a->isTcp()) {
            e->isChannel = tcpRelay ? 1 : 0;
        } else {
            e->isChannel = tcpRelay ? 0 : 1;
            e->channelNumber = tcpRelay ? 0 : pair->channelNumber;
        }
        e->remoteAddress = a->turnServer();
        e->remotePort = a->turnServerPort();
        e->peerAddress = pair->remote.address;
        e->peerPort = pair->remote.port;
        log("%#I:%u to %#I:%u (peer %#I:%u)", &e->localAddress, e->localPort, &e->remoteAddress, e->remotePort,
            &e->peerAddress, e->peerPort);
    } else {
        e->remoteAddress = pair->remote.address;
        e->remotePort = pair->remote.port;
        log("%#I:%u to %#I:%u", &e->localAddress, e->localPort, &e->remoteAddress, e->remotePort);
    }
    if (e->isChannel)
        log("$RED$ remote channel 0x%X %#I:%u", e->channelNumber, &e->remoteAddress, e->remotePort);
    e->rttEstimateMs = static_cast<uint32_t>(pair->rttEstimateMs);
    e->localCandidate = pair->local.candidate;
    // The priority is recomputed from type, VPN flag, reduced preference and component id rather
    // than copied from the pair.
    e->localCandidate.priority = candidatePriority(pair->local.candidate.type, pair->local.vpnInterface != 0,
                                                   pair->local.reducedPreference != 0, component->id());
    e->remoteCandidate = pair->remote;
    // The TCP state's peer replaces the remote candidate's address, but only when its port is
    // known, meaning nonzero.
    if (e->isTcp) {
        Allocation::TcpState *t = a->findTcpState(pair->connectionId);
        if (t != nullptr && t->peerPort != 0) {
            e->remoteCandidate.address = t->peer;
            e->remoteCandidate.port = t->peerPort;
        }
    }
    return true;
}

bool Agent::signalledCandidatesEqual(const SignalledCandidates &a, const SignalledCandidates &b)
{
    // Only the count, local and remote endpoints, isChannel and, for channels, the peer are
    // compared. A change in channel number, TCP flag, RTT or candidates alone does not cause a new
    // report.
    if (a.count != b.count)
        return false;
    for (uint32_t i = 0; i < a.count; ++i) {
        const SignalledCandidate &x = a.entries[i];
        const SignalledCandidate &y = b.entries[i];
        if (x.localPort != y.localPort || !ipAddressEqual(&x.localAddress, &y.localAddress) ||
            x.remotePort != y.remotePort || !ipAddressEqual(&x.remoteAddress, &y.remoteAddress) ||
            x.isChannel != y.isChannel)
            return false;
        if (x.isChannel && (x.peerPort != y.peerPort || !ipAddressEqual(&x.peerAddress, &y.peerAddress)))
            return false;
    }
    return true;
}

void Agent::componentNominatedCandidate()
{
    m_nominatedCandidateMs = stackTimers()->nowMs();
    log("componentNominatedCandidate start");
    if (m_components.empty())
        return;
    ComponentImplementation *a = m_components[0];
    // The first component's front valid pair decides everything. An empty valid list means there
    // is nothing to select yet.
    if (a->validList().empty()) {
        log("componentNominatedCandidate pair1 == NULL");
        return;
    }
    CandidatePair *selected[MAX_COMPONENTS_PER_AGENT] = {};
    ComponentImplementation *owners[MAX_COMPONENTS_PER_AGENT] = {};
    uint32_t count = 0;
    const bool lync = lyncMode();
    if (m_components.size() == 1) {
        CandidatePair *p = a->validList().front();
        // With one component, that front pair must be both nominated and answered; later pairs are
        // not tried.
        if (!p->nominated || !p->nominationAnswered)
            return;
        selected[0] = p;
        owners[0] = a;
        count = 1;
    } else {
        ComponentImplementation *b = m_components[1];
        if (b->validList().empty())
            return;
        // The outer component is the one whose front pair has the higher priority. A tie goes to
        // the first component.
        const bool aOuter = a->validList().front()->priority >= b->validList().front()->priority;
        ComponentImplementation *outerComponent = aOuter ? a : b;
        ComponentImplementation *innerComponent = aOuter ? b : a;
        for (CandidatePair *outer : outerComponent->validList()) {
            // Pairs without a successful check response are skipped unless lyncMode() is on.
            if (!lync && outer->lastCheckSuccessResponseMs == 0) {
                log("componentNominatedCandidate outerPair m_lastCheckSuccessResponseTimestamp==0");
                continue;
            }
            if (!outer->nominated || !outer->nominationAnswered) {
                log("componentNominatedCandidate outerPair nom:%u nom_res:%u", outer->nominated ? 1u : 0u,
                    outer->nominationAnswered ? 1u : 0u);
                continue;
            }
            Allocation *outerAllocation = outerComponent->findAllocation(outer->local.baseAddress, outer->local.basePort);
            if (outerAllocation == nullptr) {
                log("componentNominatedCandidate outerPair no outerAllocation for %#I:%u", &outer->local.baseAddress,
                    outer->local.basePort);
                continue;
            }
            // Each outer pair is matched against the whole inner list.
            CandidatePair *match = nullptr;
            for (CandidatePair *inner : innerComponent->validList()) {
                if (!lync && inner->lastCheckSuccessResponseMs == 0) {
                    log("componentNominatedCandidate innerPair m_lastCheckSuccessResponseTimestamp==0");
                    continue;
                }
                if (std::strcmp(inner->local.candidate.foundation, outer->local.candidate.foundation) != 0) {
                    log("componentNominatedCandidate foundation mismatch \"%s\" \"%s\"",
                        outer->local.candidate.foundation, inner->local.candidate.foundation);
                    continue;
                }
                Allocation *innerAllocation =
                    innerComponent->findAllocation(inner->local.baseAddress, inner->local.basePort);
                if (innerAllocation == nullptr) {
                    log("componentNominatedCandidate innerPair no innerAllocation for %#I:%u",
                        &inner->local.baseAddress, inner->local.basePort);
                    continue;
                }
                // Both pairs must be of the same kind. Channel pairs also need the same TURN
                // server, and every pair needs the same remote address, while ports are not
                // compared. The first outer pair that finds a match wins.
                if (inner->isChannel != outer->isChannel)
                    continue;
                log("componentNominatedCandidate isChannel:%u", outer->isChannel ? 1u : 0u);
                bool serversMatch = true;
                if (outer->isChannel)
                    serversMatch = ipAddressEqual(&outerAllocation->turnServer(), &innerAllocation->turnServer());
                const bool remotesMatch = ipAddressEqual(&outer->remote.address, &inner->remote.address);
                log("componentNominatedCandidate remoteAddressesMatch:%u remotePeerAddressesMatch:%u",
                    serversMatch ? 1u : 0u, remotesMatch ? 1u : 0u);
                if (serversMatch && remotesMatch) {
                    match = inner;
                    break;
                }
            }
            if (match != nullptr) {
                selected[0] = outer;
                owners[0] = outerComponent;
                selected[1] = match;
                owners[1] = innerComponent;
                count = 2;
                break;
            }
        }
    }
    // Nothing is signalled unless every component has a selected pair.
    if (count < m_components.size()) {
        log("componentNominatedCandidate numPairs %u less than number of components %u", count,
            static_cast<uint32_t>(m_components.size()));
        return;
    }
    SignalledCandidates record;
    std::memset(&record, 0, sizeof record);
    record.controlling = m_controlling ? 1 : 0;
    record.count = static_cast<uint16_t>(count);
    for (uint32_t i = 0; i < count; ++i)
        if (!buildEntry(selected[i], owners[i], &record.entries[i]))
            return;
    // The same path is not reported twice after ICE complete. significantChange and
    // invalidateSignalled clear this guard.
    if (m_signalledValid && m_signalledComplete && signalledCandidatesEqual(record, m_signalled)) {
        log("componentNominatedCandidate no change in signalled ICE candidates");
        return;
    }
    m_signalled = record;
    m_signalledValid = true;
    bool handled = false;
    for (uint32_t i = 0; i < count; ++i) {
        CandidatePair *p = selected[i];
        // In tcpRelayMode there is no keepalive, nomination or selection, so handled stays false
        // and the keepalive timer is not started.
        if (m_configuration.tcpRelayMode != 0)
            continue;
        if (!owners[i]->sendNatKeepalive(p))
            log("$RED$failed to create keeepalive transaction");
        else
            p->lastKeepaliveSentMs = stackTimers()->nowMs();
        // The nomination check goes out once per pair (useCandidateSent), and only when
        // controlling or with lyncMode() on.
        if (!p->useCandidateSent && (m_controlling || lyncMode()))
            owners[i]->sendNominationCheck(p);
        owners[i]->setSelectedPair(p);
        handled = true;
    }
    if (handled)
        startKeepaliveTimer();
    log("componentNominatedCandidate already signalled ice complete:%u", m_signalledComplete ? 1u : 0u);
    // Completion is reported at once if it was reported before, if no delay is configured, or if
    // the delay has already expired. Otherwise the completion timer is armed, but only once per
    // agent: with a 2000 ms delay it fires 2000 ms later, and process() then calls this method
    // again.
    if (m_signalledComplete || m_configuration.completionDelayMs == 0 || m_completionExpired) {
        log("componentNominatedCandidate signalling ice complete");
        m_signalledComplete = true;
        if (m_owner != nullptr)
            m_owner->iceComplete(m_signalled);
    } else if (!m_completionArmed) {
        m_completionArmed = true;
        m_timers[COMPLETION_TIMER]->set(stackTimers()->nowMs() + m_configuration.completionDelayMs, timerCallback,
                                        &m_slots[COMPLETION_TIMER]);
    }
}

void Agent::sendKeepalives()
{
    // A single timestamp is shared by all components in this round before the timer is re-armed.
    const uint64_t start = stackTimers()->nowMs();
    for (ComponentImplementation *c : m_components)
        c->sendKeepalives(start);
    startKeepaliveTimer();
}

}  // namespace Ice
