/*
 * Holds the process-wide ICE stack state in one heap object: logger, timer provider, the waker for
 * the ICE thread, the DNS trace flag, the allocation-lifetime override and the queue of agents
 * with pending work. queuePendingAgent adds an agent once and wakes the ICE thread. The thread
 * then calls processPendingAgents, which pops agents one at a time under iceListMutex while
 * iceMutex is held for the whole pass. DefaultThreadHelper supplies that thread when initialise is
 * given no helper.
 */
#include "protocols/ice/agent/stack.h"

#include <algorithm>
#include <condition_variable>
#include <new>
#include <vector>

#include "platform/threads/platform_thread.h"
#include "protocols/ice/agent/agent.h"
#include "protocols/ice/log.h"

namespace Ice {

namespace {

// Used by allocationLifetime whenever no enabled override is set.
constexpr uint32_t DEFAULT_ALLOCATION_LIFETIME_S = 600;

struct StackState {
    LoggingInterface *logger = nullptr;
    IceTimerProvider *timers = nullptr;
    IceThreadHelper *helper = nullptr;
    bool dnsTrace = false;
    bool lifetimeSet = false;
    AllocationLifetimeOverride lifetime = {0, 0, 0};
    std::vector<Agent *> pending;
};

StackState &state()
{
    // Never deleted, so the state survives static destruction at exit.
    static StackState *s = new StackState();  // reachable for the process's life
    return *s;
}

}  // namespace

struct DefaultThreadHelper::State {
    std::mutex mutex;
    std::condition_variable signal;
    // Counts wakes since the thread last woke. Any number of wakes before the thread runs collapse
    // into one pass; for example, three wakes give count 3, which is reset to 0 for a single
    // processPendingAgents call.
    uint32_t count = 0;
};

DefaultThreadHelper *DefaultThreadHelper::create()
{
    DefaultThreadHelper *helper = new (std::nothrow) DefaultThreadHelper();
    if (helper == nullptr)
        return nullptr;
    helper->m_state = new (std::nothrow) State();
    if (helper->m_state == nullptr) {
        delete helper;
        return nullptr;
    }
    State *s = helper->m_state;
    if (!platform_thread_start([s] {
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(s->mutex);
                    // The predicate guards against spurious wakeups and against a wake that
                    // arrives before the thread starts waiting.
                    s->signal.wait(lock, [s] { return s->count > 0; });
                    s->count = 0;
                }
                // Runs without the helper's mutex held, so wake() from any thread never blocks
                // behind a pass.
                processPendingAgents();
            }
        })) {
        iceLog(stackLogger(), ICE_LOG_ERROR, "wq_thread_start(timeoutThread, this)");
        // The thread failed to start, so nothing references the state or the helper and both can
        // be freed.
        delete s;
        delete helper;
        return nullptr;
    }
    return helper;
}

void DefaultThreadHelper::wake()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    ++m_state->count;
    m_state->signal.notify_one();
}

const char *failureReasonName(uint32_t reason)
{
    switch (reason) {
    case FAILURE_GATHERING_TIMEOUT:
    case FAILURE_TURN_TIMEOUT:
        return "timeout";
    case FAILURE_UNKNOWN_USERNAME:
        return "unknown username";
    case FAILURE_HMAC:
        return "HMAC verification failed";
    case FAILURE_UNAUTHORIZED:
        return "unauthorized - check credentials";
    case FAILURE_DNS:
        return "dns failure";
    case FAILURE_UNKNOWN:
        return "unknown";
    default:
        return "";
    }
}

bool initialise(LoggingInterface *logger, IceTimerProvider *timers, IceThreadHelper *helper)
{
    StackState &s = state();
    s.logger = logger;
    s.timers = timers;
    // A null timer provider is only logged; initialisation still succeeds if a helper can be had.
    if (timers == nullptr)
        iceLog(logger, ICE_LOG_ERROR, "$RED$Unable to create ICE timer system");
    if (helper == nullptr) {
        helper = DefaultThreadHelper::create();
        if (helper == nullptr) {
            iceLog(logger, ICE_LOG_ERROR, "$RED$Unable to create ICE thread helper");
            return false;
        }
    }
    s.helper = helper;
    return true;
}

void shutdown()
{
    StackState &s = state();
    // The list mutex is held so clearing the queue does not interleave with queue or pop
    // operations that take it.
    std::lock_guard<std::recursive_mutex> lock(iceListMutex());
    s.pending.clear();
    s.timers = nullptr;
    s.helper = nullptr;
    s.logger = nullptr;
}

LoggingInterface *stackLogger() { return state().logger; }
IceTimerProvider *stackTimers() { return state().timers; }

void wakeIceThread()
{
    if (state().helper != nullptr)
        state().helper->wake();
}

std::recursive_mutex &iceListMutex()
{
    static std::recursive_mutex *m = new std::recursive_mutex();
    return *m;
}

std::recursive_mutex &iceMutex()
{
    static std::recursive_mutex *m = new std::recursive_mutex();
    return *m;
}

void queuePendingAgent(Agent *agent)
{
    std::vector<Agent *> &pending = state().pending;
    // Each agent appears in the queue at most once, but the thread is woken on every call.
    if (std::find(pending.begin(), pending.end(), agent) == pending.end())
        pending.push_back(agent);
    wakeIceThread();
}

void removePendingAgent(Agent *agent)
{
    std::vector<Agent *> &pending = state().pending;
    pending.erase(std::remove(pending.begin(), pending.end(), agent), pending.end());
}

void processPendingAgents()
{
    // iceMutex is held across the whole pass. The list mutex is taken only while popping, so other
    // threads can queue work while agent->process runs, and an agent re-queued during its own
    // processing is picked up again in the same pass.
    std::lock_guard<std::recursive_mutex> iceLock(iceMutex());
    for (;;) {
        Agent *agent = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(iceListMutex());
            std::vector<Agent *> &pending = state().pending;
            if (pending.empty())
                break;
            agent = pending.front();
            pending.erase(pending.begin());
        }
        agent->process();
    }
}

void setDnsTrace(bool enabled) { state().dnsTrace = enabled; }
bool dnsTraceEnabled() { return state().dnsTrace; }

void setAllocationLifetime(const AllocationLifetimeOverride &lifetime)
{
    state().lifetime = lifetime;
    state().lifetimeSet = true;
}

uint32_t allocationLifetime()
{
    const StackState &s = state();
    // For example, an override of {enabled 1, lifetimeS 300} gives 300, while enabled 0 gives 600
    // even after setAllocationLifetime has been called.
    if (s.lifetimeSet && s.lifetime.enabled != 0)
        return s.lifetime.lifetimeS;
    return DEFAULT_ALLOCATION_LIFETIME_S;
}

}  // namespace Ice
