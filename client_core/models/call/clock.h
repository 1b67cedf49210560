#pragma once

#include <cstdint>

namespace ClientCore {
namespace Models {

// The two time bases a call reads: the monotonic millisecond clock of
// retries and blocked times, and the calendar clock in which the service
// states expiries. Tests hand a call a clock they drive.
class CallClockInterface {
public:
    virtual ~CallClockInterface() = default;
    // wq_time_get_ms: milliseconds since start-up; never decreases.
    virtual uint64_t nowMs() const = 0;
    // Calendar time in seconds (Unix time).
    virtual int64_t calendarSeconds() const = 0;
};

// The process's clocks. Any thread.
const CallClockInterface *systemCallClock();

} // namespace Models
} // namespace ClientCore
