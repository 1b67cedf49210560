/*
 * Implements the manual clock. createTimer hands out heap Timer objects that the provider tracks
 * in m_timers; each Timer keeps its own armed flag, due time and callback, and takes its arming
 * number from the provider's shared counter. nextDue and fireNext scan every tracked timer.
 * destroy takes a timer off the list and deletes it, and the provider's destructor deletes any
 * still listed.
 */
#include "tests/protocols/ice/kit/manual_timers.h"

#include <algorithm>

namespace IceTestKit {

class ManualTimerProvider::Timer final : public Ice::IceTimer {
public:
    explicit Timer(ManualTimerProvider *provider) : m_provider(provider) {}
    void set(uint64_t dueMs, Ice::IceTimerCallback callback, void *argument) override
    {
        m_armed = true;
        m_due = dueMs;
        m_callback = callback;
        m_argument = argument;
        // Every arming, including a re-arming, takes a new and larger number, so among equal due
        // times the timer armed last fires last.
        m_sequence = ++m_provider->m_armSequence;
    }
    void cancel() override { m_armed = false; }
    bool getDueTime(uint64_t *dueMs) override
    {
        if (m_armed && dueMs != nullptr)
            *dueMs = m_due;
        return m_armed;
    }
    void destroy() override
    {
        auto &timers = m_provider->m_timers;
        // Removing itself from the provider's list before deleting means nextDue, fireNext and the
        // destructor never reach a deleted timer.
        timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
        delete this;
    }

    ManualTimerProvider *m_provider;
    bool m_armed = false;
    uint64_t m_due = 0;
    uint64_t m_sequence = 0;
    Ice::IceTimerCallback m_callback = nullptr;
    void *m_argument = nullptr;
};

ManualTimerProvider::ManualTimerProvider() : m_now(1000), m_armSequence(0) {}

ManualTimerProvider::~ManualTimerProvider()
{
    for (Timer *t : m_timers)
        delete t;
}

Ice::IceTimer *ManualTimerProvider::createTimer()
{
    Timer *t = new Timer(this);
    m_timers.push_back(t);
    return t;
}

bool ManualTimerProvider::nextDue(uint64_t *dueMs) const
{
    bool found = false;
    for (const Timer *t : m_timers) {
        // The caller's starting *dueMs is only read after the first armed timer has been found, so
        // it can hold any value; among equal due times the first one listed is kept.
        if (t->m_armed && (!found || t->m_due < *dueMs)) {
            *dueMs = t->m_due;
            found = true;
        }
    }
    return found;
}

bool ManualTimerProvider::fireNext(uint64_t limitMs)
{
    uint64_t due = 0;
    if (!nextDue(&due) || due > limitMs)
        return false;
    // The clock only moves forward: if the earliest due time is already behind the clock, the
    // clock stays where it is.
    if (due > m_now)
        m_now = due;
    // Rescans after each callback, so a timer that a callback re-arms at or before the clock fires
    // in this same call. For example, with the clock at 1000, B and A due at 1500 (B armed first)
    // and C due at 2000, fireNext(1800) moves the clock to 1500, fires B then A, and leaves C.
    for (;;) {
        Timer *next = nullptr;
        for (Timer *t : m_timers)
            if (t->m_armed && t->m_due <= m_now && (next == nullptr || t->m_due < next->m_due ||
                                                    (t->m_due == next->m_due && t->m_sequence < next->m_sequence)))
                next = t;
        if (next == nullptr)
            break;
        // Disarming before the callback leaves the callback free to re-arm the same timer.
        next->m_armed = false;
        next->m_callback(next->m_argument);
    }
    return true;
}

uint32_t ManualTimerProvider::liveTimers() const { return static_cast<uint32_t>(m_timers.size()); }

}  // namespace IceTestKit
