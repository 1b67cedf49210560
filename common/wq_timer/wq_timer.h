#pragma once

// Timer systems: a private timer service with one thread of its own.
//
// The owner creates WqTimer objects on a WqTimerSystem and arms them for an
// absolute due time on wq_time_get_ms(), once or periodically. The system's
// thread sleeps until the earliest due time and then calls the callbacks of
// every due timer, in due-time order (equal due times in arming order), while
// holding the system mutex. The mutex is recursive, so a callback may arm,
// cancel or destroy any timer of the same system, and the owner may hold it
// (lock()/unlock()) to make several timer changes atomic with respect to
// firing. Owners that hold locks of their own must take them in one order
// relative to the system mutex, since callbacks run with it held.
//
// A due time in the past fires at the next pass. A periodic timer is re-armed
// after its callback for (time of the pass + period), so lateness does not
// turn into a burst; one that its callback cancelled or destroyed is not
// re-armed.

#include <cstdint>

#include "common/wq_environment/wq_environment.h"

class MemoryAllocatorProvider;
class WqTimer;

// Called on the timer system's thread with the system mutex held.
typedef void (*WqTimerCallback)(void *argument);

class WqTimerSystem {
public:
    // A new system with its thread running, allocated from provider (which
    // must outlive it) as "WqTimerSystem"; null when memory, the mutex, the
    // event or the thread cannot be had. Any thread.
    static WqTimerSystem *Create(MemoryAllocatorProvider *provider);

    // Asks the thread to stop; the thread finishes its current pass and frees
    // the system. Destroy the system's timers first: leftover timers are
    // reported and not freed. The system must not be used afterwards.
    static void Destroy(WqTimerSystem *system);

    // Destroy(), then signals finished (when not null) once the thread has
    // freed the system, for owners that must wait for it.
    static void Destroy(WqTimerSystem *system, WqEvent finished);

    // A new, unarmed timer allocated from the provider as "WqTimer"; null when
    // memory fails or the system is being destroyed. Any thread.
    WqTimer *createTimer();

    // Take / release the system mutex (recursive). Any thread.
    void lock(const char *file, uint32_t line);
    void unlock(const char *file, uint32_t line);

    // The time (wq_time_get_ms) at which the thread last planned to wake.
    uint64_t getNextWakeTime();

protected:
    WqTimerSystem() = default;
    ~WqTimerSystem() = default;

private:
    WqTimerSystem(const WqTimerSystem &) = delete;
    WqTimerSystem &operator=(const WqTimerSystem &) = delete;
};

class WqTimer {
public:
    // Cancels the timer and frees it. Allowed inside its own callback.
    void destroy();

    // Arms a one-shot timer (period 0) for due_ms.
    void set(uint64_t due_ms, WqTimerCallback callback, void *argument);

    // Arms the timer for due_ms, then every period_ms after each firing; a
    // period of 0 means one shot. Wakes the thread when the timer is now the
    // earliest. Never fails.
    void setPeriodic(uint64_t due_ms, uint64_t period_ms, WqTimerCallback callback, void *argument);

    // setPeriodic() with due time wq_time_get_ms() + period_ms.
    void setPeriodicFromNow(uint64_t period_ms, WqTimerCallback callback, void *argument);

    // Disarms the timer (no effect when not armed). Inside its own callback
    // it also stops a periodic timer from being re-armed.
    void cancel();

    // Whether the timer is armed; its due time into *due_ms when not null.
    bool getDueTime(uint64_t *due_ms);

protected:
    WqTimer() = default;
    ~WqTimer() = default;

private:
    WqTimer(const WqTimer &) = delete;
    WqTimer &operator=(const WqTimer &) = delete;
};
