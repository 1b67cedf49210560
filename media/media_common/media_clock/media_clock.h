#pragma once
// The media stack's time base: 90 kHz ticks for RTP and video, microseconds
// for timers and statistics, milliseconds for logs, NTP for RTCP and lip
// sync; plus one-shot timers.
//
// A clock runs in real time (speed 0), accelerated (speed > 0: that many
// times faster) or manually (speed < 0: it moves only in
// media_clock_advance; its ticks are microseconds). Real-time and
// accelerated clocks read 1 s (speed seconds) right after creation and each
// runs its own 5 ms tick thread on CLOCK_MONOTONIC that fires its due
// timers; a manual clock fires them inside media_clock_advance or
// media_clock_run_due_timer.
//
// Threads: getters on any thread; they never block (updates take a
// try-lock). Timer callbacks run one at a time per clock under its callback
// lock, on the tick thread or the thread that advances the clock.
#include <cstddef>
#include <cstdint>

struct media_block_allocator;
struct media_clock;

// Called once when the timer is due, with the user pointer and the due time
// (µs). It may add timers and cancel timers of any user, its own included.
typedef void (*media_clock_timer_fn)(void *user, uint64_t due_us);

// A new clock whose record and timer nodes come from allocator (which must
// outlive it). Production clocks live until the process ends; tests may
// destroy them.
media_clock *media_clock_create(media_block_allocator *allocator, int speed);

// Stops the tick thread (waiting for it), drops pending timers without
// calling them and frees the clock. Not from inside a timer callback.
void media_clock_destroy(media_clock *clock);

// The current time; each first brings the clock up to date.
uint64_t media_clock_get_ticks(media_clock *clock);
uint64_t media_clock_get_us(media_clock *clock);
uint64_t media_clock_get_ms(media_clock *clock);
uint64_t media_clock_get_90khz(media_clock *clock);

// Ticks per second: the performance-counter frequency, or 1 000 000 for a
// manual clock.
uint64_t media_clock_get_frequency(media_clock *clock);
uint64_t media_clock_get_raw_counter();
uint64_t media_clock_get_raw_frequency();
bool media_clock_is_manual(media_clock *clock);

// Moves a manual clock forward by ticks (µs), then fires every timer due
// strictly before the new time, in due order (equal due times in the order
// they were added). Ignored for other clocks.
void media_clock_advance(media_clock *clock, uint64_t ticks);

// NTP time: the wall clock for a real-time clock, otherwise the clock's own
// milliseconds since its zero in NTP format.
uint64_t media_clock_get_ntp(media_clock *clock);
int64_t media_clock_ms_to_ntp(media_clock *clock, double ms);
double media_clock_ntp_to_ms(media_clock *clock, int64_t ntp);

// Sleeps ms milliseconds of this clock's time.
void media_clock_sleep_ms(media_clock *clock, uint32_t ms);

// Arms a one-shot timer due at due_us; name is a constant text for traces.
// Any number of timers may be pending.
void media_clock_add_timer(media_clock *clock, uint64_t due_us, void *user, media_clock_timer_fn callback,
                           const char *name);

// Cancels every pending timer of user. When it returns, no callback of that
// user runs any more: a callback of that user already running on another
// thread has finished. Called from inside a callback, it cancels the
// caller's remaining timers and returns at once.
void media_clock_cancel_timers(media_clock *clock, void *user);

// Fires the earliest timer if it is due; true when one was taken.
bool media_clock_run_due_timer(media_clock *clock);

// Pending timers (for tests and reports).
size_t media_clock_pending_timers(media_clock *clock);
