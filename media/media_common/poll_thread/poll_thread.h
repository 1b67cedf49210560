#pragma once
// One process-wide thread that calls registered callbacks at their own
// periods, looking every 5 ms. A callback runs at most once per look; its
// first call comes one period after registration, and one that fell behind
// catches up with calls 5 ms apart (its nominal time advances by exactly one
// period per call). Time is the media environment's default clock.
//
// Threads: register and unregister from any thread except the poll thread
// itself; callbacks run on the poll thread only, without any lock held.
#include <cstdint>

struct media_environment;

constexpr int POLL_THREAD_MAX_ENTRIES = 4096; // index 0 is never used

typedef void (*poll_thread_fn)(void *user);

// Registers callback(user) every period_ms; starts the thread on first use
// (environment of the global one). Returns the entry index 1..4095, or 0
// (with a media log warning) when every entry is taken: callers treat 0 as
// "not registered" and must not unregister it.
int poll_thread_register(void *user, poll_thread_fn callback, uint32_t period_ms);

// Drops an entry and returns only after the poll thread has passed it: the
// callback is not running and never runs again. A bad index is fatal. Never
// from inside a poll callback (the poll thread would wait on itself).
void poll_thread_unregister(int index);

// Looks completed by the poll thread so far (for tests and reports).
uint64_t poll_thread_loop_count();
