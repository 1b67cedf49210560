#pragma once

// Ice::Agent: the ICE agent of one media session. It owns the credentials,
// role and tie-breaker, up to two components, four timers and the reports
// to its owner: candidates gathered, the selected path of every component
// (ICE complete), failures and the end of the allocation release.
//
// Public operations lock the agent mutex. Timer callbacks only queue the
// agent for the ICE thread, which runs process().

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/session_description/ice_candidate.h"
#include "protocols/ice/agent/component.h"
#include "protocols/ice/agent/stack.h"

class TextWriter;

namespace Ice {

constexpr uint32_t MAX_COMPONENTS_PER_AGENT = 2;
constexpr uint32_t ICE_CREDENTIAL_BYTES = 256;
constexpr uint32_t LOCAL_UFRAG_CHARS = 4;
constexpr uint32_t LOCAL_PWD_CHARS = 22;
constexpr uint32_t RELEASE_TIMEOUT_MS = 5000;
constexpr uint32_t KEEPALIVE_INTERVAL_MS = 5000;
constexpr uint32_t AGENT_CANARY_ALIVE = 0x1234ABCD;
constexpr uint32_t MAX_ALLOCATION_INFORMATION = 96;

struct AgentConfiguration {
    uint8_t controlling;
    char software[128];  // SOFTWARE of every request and indication; empty: none
    uint8_t lyncCompatibility;
    uint8_t reservePortPair;
    uint8_t tcpRelayMode;
    uint8_t followAlternateServer;
    uint8_t remoteTrust;
    uint32_t gatheringTimeoutMs;
    uint32_t completionDelayMs;
    char name[64];
};

// A configuration with the media bridge's defaults: controlled, SOFTWARE
// "Wavequillon", follow alternate servers, 3000 ms gathering timeout.
AgentConfiguration defaultAgentConfiguration();

struct SignalledCandidate {
    uint32_t componentId;
    IpAddress localAddress;
    uint16_t localPort;
    IpAddress remoteAddress;  // where media goes: the remote, or the TURN server for a channel
    uint16_t remotePort;
    uint8_t isChannel;
    uint16_t channelNumber;
    IpAddress peerAddress;  // channel paths: the remote behind the TURN server
    uint16_t peerPort;
    uint8_t isTcp;
    uint32_t connectionId;
    uint32_t rttEstimateMs;
    uint32_t msBandwidth;
    IceCandidate localCandidate;
    IceCandidate remoteCandidate;
};

struct SignalledCandidates {
    uint8_t controlling;
    uint16_t count;
    SignalledCandidate entries[MAX_COMPONENTS_PER_AGENT];
};

struct ComponentInformation {
    uint32_t componentId;
    uint32_t count;
    AllocationInformation allocations[MAX_ALLOCATION_INFORMATION];
};

// Called with the agent mutex held, on the ICE thread or a caller's thread.
class AgentOwner {
public:
    // After releaseAllocations: false when every allocation ended, true when
    // the 5000 ms release timer fired first. At most once.
    virtual void allocationsReleased(bool timedOut) = 0;
    // Candidates can be signalled; final when no allocation is still being
    // set up (or gathering timed out).
    virtual void candidatesGathered(bool final) = 0;
    virtual void log(const char *line) = 0;
    // The selected path of every component; again whenever it changes.
    virtual void iceComplete(const SignalledCandidates &) {}
    virtual void iceFailure(FailureReason) {}

protected:
    ~AgentOwner() = default;
};

class Agent {
public:
    // Null when the stack has no timers or memory fails.
    static Agent *create(const AgentConfiguration &configuration, AgentOwner *owner);
    // Destroys the components first when any are left; frees the agent.
    void destroy();

    // Null (logged) with two components already present.
    Component *createComponent(const ComponentConfiguration &configuration, ComponentOwner *owner);
    void activate();
    // ufrag and pwd: ICE_CREDENTIAL_BYTES each.
    void getLocalCredentials(char *ufrag, char *pwd);
    void setRemoteCredentials(const char *ufrag, const char *pwd);
    void setControlling(bool controlling);
    bool isControlling();
    void releaseAllocations();
    // out: MAX_COMPONENTS_PER_AGENT entries. False until candidates were
    // reported gathered.
    bool getComponentInformation(ComponentInformation *out, uint32_t *count);
    uint64_t tieBreaker() const { return m_tieBreaker; }
    // The diagnostic dump: timers, components, allocations, candidates,
    // pairs and the signalled path. Never the credentials.
    void dump(TextWriter &out);

    // ICE thread (iceMutex held): the due work of timers and components.
    void process();

    // ----- used by the components (agent mutex held) ----------------
    std::recursive_mutex &mutex() { return m_mutex; }
    const AgentConfiguration &configuration() const { return m_configuration; }
    bool controlling() const { return m_controlling; }
    // Takes the role (after a role conflict); pair priorities follow it.
    void switchRole(bool controlling);
    bool lyncMode() const { return m_configuration.lyncCompatibility != 0; }
    const char *localUfrag() const { return m_localUfrag; }
    const char *localPwd() const { return m_localPwd; }
    const char *remoteUfrag() const { return m_remoteUfrag; }
    const char *remotePwd() const { return m_remotePwd; }
    bool remoteCredentialsSet() const { return m_remoteSet; }
    bool hasReleased() const { return m_releasedReported; }
    uint32_t componentCount() const { return static_cast<uint32_t>(m_components.size()); }
    ComponentImplementation *otherComponent(const ComponentImplementation *component) const;
    void reportFailure(uint32_t reason);
    void componentCandidateInformationGathered();
    void componentNominatedCandidate();
    void startKeepaliveTimer();
    void checkAllocationsReleased();
    void significantChange();
    void invalidateSignalled() { m_signalledValid = false; }
    // Queues the component (and the agent) for the ICE thread. Caller holds
    // iceListMutex.
    void queueComponent(ComponentImplementation *component);
    void removeComponent(ComponentImplementation *component);
    void log(const char *format, ...) const;
    void vlog(const char *format, va_list args) const;

    uint32_t m_startCanary;

private:
    Agent(const AgentConfiguration &configuration, AgentOwner *owner);
    ~Agent();
    void generateCredentials();
    void sendKeepalives();
    bool buildEntry(CandidatePair *pair, ComponentImplementation *component, SignalledCandidate *entry);
    static bool signalledCandidatesEqual(const SignalledCandidates &a, const SignalledCandidates &b);
    static void timerCallback(void *argument);

    enum TimerIndex { RELEASE_TIMER = 0, SETUP_TIMER = 1, KEEPALIVE_TIMER = 2, COMPLETION_TIMER = 3, TIMER_COUNT = 4 };
    struct TimerSlot {
        Agent *agent;
        uint32_t index;
    };

    std::recursive_mutex m_mutex;
    AgentOwner *m_owner;
    bool m_releasedReported = false;
    bool m_releasing = false;
    uint64_t m_activationMs = 0;
    uint64_t m_nominatedCandidateMs = 0;
    uint64_t m_significantChangeMs = 0;
    AgentConfiguration m_configuration;
    uint64_t m_tieBreaker;
    bool m_controlling;
    void recomputePairPriorities();

    std::vector<ComponentImplementation *> m_components;
    std::vector<ComponentImplementation *> m_work;  // guarded by iceListMutex
    IceTimer *m_timers[TIMER_COUNT] = {};
    TimerSlot m_slots[TIMER_COUNT];
    bool m_timerFlags[TIMER_COUNT] = {};  // guarded by iceListMutex
    bool m_gatheredReported = false;
    uint64_t m_setupFiredMs = 0;
    bool m_completionExpired = false;
    bool m_failureReported[FAILURE_REASON_COUNT] = {};
    bool m_signalledComplete = false;
    bool m_completionArmed = false;
    bool m_signalledValid = false;
    SignalledCandidates m_signalled;
    char m_localUfrag[ICE_CREDENTIAL_BYTES];
    char m_localPwd[ICE_CREDENTIAL_BYTES];
    char m_remoteUfrag[ICE_CREDENTIAL_BYTES];
    char m_remotePwd[ICE_CREDENTIAL_BYTES];
    bool m_remoteSet = false;

public:
    uint32_t m_endCanary;
};

}  // namespace Ice
