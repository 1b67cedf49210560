#pragma once

// The process-wide ICE stack: logger, clock and timers, the ICE thread's
// waker and the list of agents with pending work. Initialise once, before
// any agent exists.

#include <cstdint>
#include <mutex>

class LoggingInterface;

namespace Ice {

class Agent;
class IceTimerProvider;

// Wakes the ICE thread so that it runs processPendingAgents soon.
class IceThreadHelper {
public:
    virtual ~IceThreadHelper() = default;
    // Any thread, possibly with ice_list_mutex held; must not block.
    virtual void wake() = 0;
};

// A detached thread that waits on a counting semaphore and runs
// processPendingAgents after every wake.
class DefaultThreadHelper : public IceThreadHelper {
public:
    // Null when the thread cannot be started.
    static DefaultThreadHelper *create();
    void wake() override;

private:
    DefaultThreadHelper() = default;
    struct State;
    State *m_state = nullptr;
};

// Failure reasons given to AgentOwner::iceFailure.
enum FailureReason : uint32_t {
    FAILURE_GATHERING_TIMEOUT = 0,
    FAILURE_TURN_TIMEOUT = 1,
    FAILURE_UNKNOWN_USERNAME = 2,
    FAILURE_HMAC = 3,
    FAILURE_UNAUTHORIZED = 4,
    FAILURE_DNS = 5,
    FAILURE_UNKNOWN = 6,
};
constexpr uint32_t FAILURE_REASON_COUNT = 7;

// "timeout", "unknown username", ...; "" outside the table.
const char *failureReasonName(uint32_t reason);

struct AllocationLifetimeOverride {
    uint8_t enabled;
    uint32_t lifetimeS;
    uint32_t spare;
};

// Stores the logger (may be null) and the timer provider (must outlive the
// stack; null: the stack has no timers and agents cannot be created).
// helper null: a DefaultThreadHelper is started. Returns false when the
// helper cannot be had.
bool initialise(LoggingInterface *logger, IceTimerProvider *timers, IceThreadHelper *helper);
// Forgets the stack's objects (tests; no agent may be alive).
void shutdown();

LoggingInterface *stackLogger();
IceTimerProvider *stackTimers();
// Wakes the ICE thread; any thread.
void wakeIceThread();

// The ICE thread's pass: takes agents off the pending list one at a time and
// runs their due work, until the list is empty.
void processPendingAgents();

// Recursive: held around the pending list and every work list, and by the
// ICE work that may queue more work.
std::recursive_mutex &iceListMutex();
// Held by the ICE thread while it processes agents and by destruction.
std::recursive_mutex &iceMutex();

// Queues an agent for the ICE thread (no-op when already queued) and wakes
// it. Caller holds iceListMutex.
void queuePendingAgent(Agent *agent);
void removePendingAgent(Agent *agent);

void setDnsTrace(bool enabled);
bool dnsTraceEnabled();

void setAllocationLifetime(const AllocationLifetimeOverride &lifetime);
// The override's lifetime when set and enabled, else 600 s.
uint32_t allocationLifetime();

}  // namespace Ice
