#pragma once

// ControlTimers on a clock the test moves by hand: advance() fires every
// timer that falls due, in due-time order, on the test's thread. Header
// only; include it by path.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "client_core/wq_control/timers/control_timers.h"

namespace ControlTimersFake {

class ManualTimer : public ClientCore::WqControl::ControlTimer {
public:
    ManualTimer() = default;
    void setOnce(uint64_t dueMs, ClientCore::WqControl::ControlTimerCallback callback, void *argument) override
    {
        setPeriodic(dueMs, 0, callback, argument);
    }
    void setPeriodic(uint64_t dueMs, uint64_t periodMs, ClientCore::WqControl::ControlTimerCallback callback,
                     void *argument) override
    {
        armed = true;
        due = dueMs;
        period = periodMs;
        m_callback = callback;
        m_argument = argument;
        ++armings;
    }
    void cancel() override { armed = false; }
    void destroy() override;

    void fire()
    {
        if (period == 0)
            armed = false;
        else
            due += period;
        m_callback(m_argument);
    }

    bool armed = false;
    bool destroyed = false;
    uint64_t due = 0;
    uint64_t period = 0;
    int armings = 0;

private:
    ClientCore::WqControl::ControlTimerCallback m_callback = nullptr;
    void *m_argument = nullptr;
};

class ManualTimers : public ClientCore::WqControl::ControlTimers {
public:
    ~ManualTimers() override
    {
        for (ManualTimer *t : m_timers)
            delete t;
    }
    uint64_t nowMs() override { return m_now; }
    ClientCore::WqControl::ControlTimer *createTimer() override
    {
        ManualTimer *t = new ManualTimer();
        m_timers.push_back(t);
        return t;
    }
    // Moves the clock by ms, firing what falls due on the way.
    void advance(uint64_t ms)
    {
        const uint64_t end = m_now + ms;
        for (;;) {
            ManualTimer *next = nullptr;
            for (ManualTimer *t : m_timers)
                if (!t->destroyed && t->armed && t->due <= end && (next == nullptr || t->due < next->due))
                    next = t;
            if (next == nullptr)
                break;
            m_now = std::max(m_now, next->due);
            next->fire();
        }
        m_now = end;
    }
    // The live timers (not destroyed).
    size_t live() const
    {
        size_t count = 0;
        for (ManualTimer *t : m_timers)
            count += t->destroyed ? 0 : 1;
        return count;
    }
    ManualTimer *timer(size_t index) { return index < m_timers.size() ? m_timers[index] : nullptr; }

private:
    uint64_t m_now = 100000;
    // Destroyed timers stay allocated (marked), so a test can look at them.
    std::vector<ManualTimer *> m_timers;
};

inline void ManualTimer::destroy()
{
    armed = false;
    destroyed = true;
}

} // namespace ControlTimersFake
