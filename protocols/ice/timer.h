#pragma once

// The clock and one-shot timers that transactions and allocations run on.
// Production code backs them with the ICE timer system; tests use the
// manual clock of the ICE test kit.

#include <cstdint>

namespace Ice {

// Called on the timer thread; it must only queue work and wake the ICE
// thread.
typedef void (*IceTimerCallback)(void *argument);

class IceTimer {
public:
    // Arms (or re-arms) the timer for the absolute time dueMs.
    virtual void set(uint64_t dueMs, IceTimerCallback callback, void *argument) = 0;
    // Disarms; no effect when not armed.
    virtual void cancel() = 0;
    // Whether armed; its due time into *dueMs when not null.
    virtual bool getDueTime(uint64_t *dueMs) = 0;
    // Cancels and frees the timer.
    virtual void destroy() = 0;

protected:
    ~IceTimer() = default;
};

class IceTimerProvider {
public:
    // Milliseconds on the clock timers are armed against; never decreases.
    virtual uint64_t nowMs() = 0;
    // A new unarmed timer, or null when none can be had.
    virtual IceTimer *createTimer() = 0;

protected:
    ~IceTimerProvider() = default;
};

}  // namespace Ice
