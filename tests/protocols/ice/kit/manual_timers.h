#pragma once

// A manual clock with one-shot timers: time moves only when a test says so,
// and due timers fire in due-time order (equal times in arming order).

#include <cstdint>
#include <vector>

#include "protocols/ice/timer.h"

namespace IceTestKit {

class ManualTimerProvider : public Ice::IceTimerProvider {
public:
    ManualTimerProvider();
    ~ManualTimerProvider();

    uint64_t nowMs() override { return m_now; }
    Ice::IceTimer *createTimer() override;

    // Sets the clock; fires nothing.
    void setNow(uint64_t ms) { m_now = ms; }
    // The earliest armed due time, false when none is armed.
    bool nextDue(uint64_t *dueMs) const;
    // Moves the clock to the earliest due time if it is at or before
    // limitMs and fires every timer due then. False when nothing was due.
    bool fireNext(uint64_t limitMs);
    uint32_t liveTimers() const;

private:
    class Timer;
    friend class Timer;
    uint64_t m_now;
    uint64_t m_armSequence;
    std::vector<Timer *> m_timers;
};

}  // namespace IceTestKit
