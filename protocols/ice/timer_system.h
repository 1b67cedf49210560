#pragma once

// The ICE clock and timers on a WqTimerSystem of the base layer: the clock
// is wq_time_get_ms and each IceTimer wraps one WqTimer. Callbacks run on
// the timer system's thread with its mutex held.

#include "protocols/ice/timer.h"

class WqTimerSystem;

namespace Ice {

class IceTimerSystem : public IceTimerProvider {
public:
    // system must outlive the provider and every timer made from it.
    explicit IceTimerSystem(WqTimerSystem *system) : m_system(system) {}

    uint64_t nowMs() override;
    // Null when the timer system cannot make a timer.
    IceTimer *createTimer() override;

private:
    WqTimerSystem *m_system;
};

}  // namespace Ice
