/*
 * Adapts a WqTimerSystem to ControlTimers. createTimer wraps each WqTimer in a SystemTimer that
 * forwards calls unchanged, and nowMs reads wq_time_get_ms.
 */
#include "client_core/wq_control/timers/timer_system_timers.h"

#include <new>

#include "common/wq_environment/time.h"
#include "common/wq_timer/wq_timer.h"

namespace ClientCore {
namespace WqControl {

namespace {

class SystemTimer final : public ControlTimer {
public:
    explicit SystemTimer(WqTimer *timer) : m_timer(timer) {}

    void setOnce(uint64_t dueMs, ControlTimerCallback callback, void *argument) override
    {
        m_timer->set(dueMs, callback, argument);
    }
    void setPeriodic(uint64_t dueMs, uint64_t periodMs, ControlTimerCallback callback, void *argument) override
    {
        m_timer->setPeriodic(dueMs, periodMs, callback, argument);
    }
    void cancel() override { m_timer->cancel(); }
    void destroy() override
    {
        m_timer->destroy();
        // The destructor is private, so destroy is the only way to end a wrapper. No member may be
        // used after this line.
        delete this;
    }

private:
    ~SystemTimer() override = default;
    WqTimer *m_timer;
};

} // namespace

uint64_t TimerSystemTimers::nowMs()
{
    return wq_time_get_ms();
}

ControlTimer *TimerSystemTimers::createTimer()
{
    WqTimer *timer = m_system->createTimer();
    if (timer == nullptr)
        return nullptr;
    ControlTimer *wrapper = new (std::nothrow) SystemTimer(timer);
    // If the wrapper cannot be allocated, the fresh WqTimer is destroyed and null is returned,
    // just as when the system fails.
    if (wrapper == nullptr)
        timer->destroy();
    return wrapper;
}

} // namespace WqControl
} // namespace ClientCore
