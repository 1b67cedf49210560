/*
 * Adapts WqTimer timers to the IceTimer interface: createTimer wraps each timer from m_system in a
 * heap wrapper that forwards set, cancel and getDueTime, while nowMs reads wq_time_get_ms.
 */
#include "protocols/ice/timer_system.h"

#include <new>

#include "common/wq_environment/time.h"
#include "common/wq_timer/wq_timer.h"

namespace Ice {

namespace {

class WqIceTimer final : public IceTimer {
public:
    explicit WqIceTimer(WqTimer *timer) : m_timer(timer) {}
    void set(uint64_t dueMs, IceTimerCallback callback, void *argument) override
    {
        m_timer->set(dueMs, callback, argument);
    }
    void cancel() override { m_timer->cancel(); }
    bool getDueTime(uint64_t *dueMs) override { return m_timer->getDueTime(dueMs); }
    void destroy() override
    {
        m_timer->destroy();
        // The wrapper frees itself after the underlying timer, so callers must not touch it once
        // destroy returns.
        delete this;
    }

private:
    WqTimer *m_timer;
};

}  // namespace

uint64_t IceTimerSystem::nowMs() { return wq_time_get_ms(); }

IceTimer *IceTimerSystem::createTimer()
{
    WqTimer *timer = m_system->createTimer();
    if (timer == nullptr)
        return nullptr;
    IceTimer *wrapper = new (std::nothrow) WqIceTimer(timer);
    // When the wrapper cannot be allocated, the timer is destroyed so it does not leak, and null
    // is returned.
    if (wrapper == nullptr)
        timer->destroy();
    return wrapper;
}

}  // namespace Ice
