#pragma once

#include <cstdint>

namespace ClientCore {
namespace WqControl {

// Called on the timer thread with the timer system's lock held.
typedef void (*ControlTimerCallback)(void *argument);

// One timer of a ControlTimers. Its operations may be called from any
// thread. cancel() and destroy() take the system's lock, so once they
// return the callback is not running (unless they were called from inside
// it) and will not run again: the caller must not hold a lock that the
// callback takes.
class ControlTimer {
public:
    // Arms the timer to fire once at dueMs (a time of nowMs()).
    virtual void setOnce(uint64_t dueMs, ControlTimerCallback callback, void *argument) = 0;
    // Arms the timer to fire at dueMs and then every periodMs.
    virtual void setPeriodic(uint64_t dueMs, uint64_t periodMs, ControlTimerCallback callback, void *argument) = 0;
    // Disarms; no effect when not armed.
    virtual void cancel() = 0;
    // Cancels and frees the timer.
    virtual void destroy() = 0;

protected:
    virtual ~ControlTimer() = default;
};

// The clock and timer factory of the pre-hello and keepalive senders.
class ControlTimers {
public:
    virtual ~ControlTimers() = default;
    // Milliseconds on a clock that never goes back.
    virtual uint64_t nowMs() = 0;
    // A new unarmed timer, or null when none can be had.
    virtual ControlTimer *createTimer() = 0;
};

} // namespace WqControl
} // namespace ClientCore
