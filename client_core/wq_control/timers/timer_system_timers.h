#pragma once

#include "client_core/wq_control/timers/control_timers.h"

class WqTimerSystem;

namespace ClientCore {
namespace WqControl {

// ControlTimers on a timer system of the base layer: the clock is
// wq_time_get_ms and each timer is one WqTimer, whose callbacks run on the
// system's thread with its mutex held.
class TimerSystemTimers : public ControlTimers {
public:
    // system (not owned) must outlive this object and every timer from it.
    explicit TimerSystemTimers(WqTimerSystem *system) : m_system(system) {}

    uint64_t nowMs() override;
    ControlTimer *createTimer() override;

private:
    WqTimerSystem *m_system;
};

} // namespace WqControl
} // namespace ClientCore
