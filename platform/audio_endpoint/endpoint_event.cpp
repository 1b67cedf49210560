#include "platform/audio_endpoint/endpoint_event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

// All endpoint events share one lock and one condition: signals come at
// packet rate (a few hundred a second at most), so waking every waiter to
// look at its own events costs nothing, and a wait on several events needs
// no registration.
namespace {
std::mutex &eventLock()
{
    static std::mutex lock;
    return lock;
}
std::condition_variable &eventCondition()
{
    static std::condition_variable condition;
    return condition;
}
} // namespace

EndpointEvent::EndpointEvent(bool manual_reset) : m_manualReset(manual_reset) {}

EndpointEvent::~EndpointEvent() = default;

void EndpointEvent::signal()
{
    {
        std::lock_guard<std::mutex> guard(eventLock());
        m_signalled = true;
    }
    eventCondition().notify_all();
}

void EndpointEvent::reset()
{
    std::lock_guard<std::mutex> guard(eventLock());
    m_signalled = false;
}

bool EndpointEvent::is_signalled() const
{
    std::lock_guard<std::mutex> guard(eventLock());
    return m_signalled;
}

int EndpointEvent::wait_any(EndpointEvent *const *events, size_t count, uint32_t timeout_ms)
{
    std::unique_lock<std::mutex> guard(eventLock());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        for (size_t i = 0; i < count; ++i) {
            if (events[i]->m_signalled) {
                if (!events[i]->m_manualReset)
                    events[i]->m_signalled = false;
                return static_cast<int>(i);
            }
        }
        if (timeout_ms == ENDPOINT_WAIT_FOREVER) {
            eventCondition().wait(guard);
        } else if (eventCondition().wait_until(guard, deadline) == std::cv_status::timeout) {
            // One last look: a signal may have come with the time-out.
            for (size_t i = 0; i < count; ++i) {
                if (events[i]->m_signalled) {
                    if (!events[i]->m_manualReset)
                        events[i]->m_signalled = false;
                    return static_cast<int>(i);
                }
            }
            return ENDPOINT_WAIT_TIMEOUT;
        }
    }
}

bool EndpointEvent::wait(uint32_t timeout_ms)
{
    EndpointEvent *self = this;
    return wait_any(&self, 1, timeout_ms) == 0;
}
