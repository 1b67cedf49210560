/*
 * A clock counts ticks of the performance counter since an origin, either at real speed or
 * multiplied by speed, or of a manual microsecond counter that is advanced by hand. It caches the
 * tick count, also converted to µs, ms and 90 kHz, in atomics that readers refresh lazily. Timers
 * sit in a min-heap ordered by due time and insertion order. Each non-manual clock's own thread
 * wakes every 5 ms and runs every due timer, while a manual clock runs its timers from
 * media_clock_advance. A timer is moved onto the firing list under list_lock and its callback runs
 * under callback_lock, which lets media_clock_cancel_timers mark both pending and firing timers.
 */
#include "media/media_common/media_clock/media_clock.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "common/wq_debugout/wq_debugout.h"
#include "common/wq_environment/wq_environment.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/media_clock/ntp_time.h"
#include "platform/threads/platform_thread.h"

namespace {

constexpr long kTickPeriodNs = 5 * 1000 * 1000; // the 5 ms timer tick
constexpr long kNsPerSecond = 1000 * 1000 * 1000;
// If the thread finds itself more than 100 ms behind its schedule after running timers, the
// schedule restarts from now, dropping the missed periods instead of running them back to back.
constexpr int64_t kResyncAfterNs = 100 * 1000 * 1000; // a tick thread late by this skips missed ticks
// One manual tick is one microsecond.
constexpr uint64_t kManualFrequency = 1000000;        // manual clocks tick in microseconds
constexpr size_t kInitialHeapCapacity = 64;

} // namespace

struct media_clock_timer {
    media_clock_timer *next_firing; // on the firing list while its callback is pending
    media_clock_timer_fn callback;
    uint64_t due_us;
    // Sequences are unique, so timer_before is a strict total order and equal due times never
    // compare equal.
    uint64_t sequence; // insertion order, so equal due times fire first-in first-out
    const char *name;
    void *user;
    bool cancelled;
};

struct media_clock {
    media_block_allocator *allocator;
    WqNativeMutex list_lock;     // the timer heap, firing list and current time
    // media_clock_run_due_timer and media_clock_cancel_timers both nest the locks in this order,
    // callback_lock before list_lock.
    WqNativeMutex callback_lock; // held while a callback runs; taken before list_lock
    bool realtime;
    bool manual;
    int speed;
    uint64_t frequency;
    std::atomic<uint64_t> updates;
    std::atomic<uint64_t> update_attempts;
    std::atomic<uint64_t> cancellations;
    uint64_t granularity;
    uint64_t origin;
    double us_per_tick;
    double ms_per_tick;
    double khz90_per_tick;
    std::atomic<uint64_t> ticks;
    std::atomic<uint64_t> us;
    std::atomic<uint64_t> ms;
    std::atomic<uint64_t> khz90;

    // A binary min-heap on (due_us, sequence): no insertion walk, so any
    // number of timers can be pending.
    media_clock_timer **heap;
    size_t heap_size;
    size_t heap_capacity;
    uint64_t next_sequence;
    media_clock_timer *firing; // taken off the heap, callback not finished

    std::atomic<bool> stop_tick_thread;
    WqEvent tick_thread_done;
    bool tick_thread_running;
};

static bool timer_before(const media_clock_timer *a, const media_clock_timer *b)
{
    return a->due_us != b->due_us ? a->due_us < b->due_us : a->sequence < b->sequence;
}

static void heap_push(media_clock *c, media_clock_timer *node)
{
    // Capacity doubles from 64; the old array is copied across and freed.
    if (c->heap_size == c->heap_capacity) {
        const size_t capacity = c->heap_capacity * 2;
        media_clock_timer **grown = static_cast<media_clock_timer **>(
            media_block_alloc(c->allocator, capacity * sizeof(media_clock_timer *)));
        memcpy(grown, c->heap, c->heap_size * sizeof(media_clock_timer *));
        media_block_free(c->allocator, c->heap);
        c->heap = grown;
        c->heap_capacity = capacity;
    }
    // Sifts up by moving each later parent down one level, and writes the new node only once, at
    // its final place.
    size_t i = c->heap_size++;
    while (i > 0) {
        const size_t parent = (i - 1) / 2;
        if (!timer_before(node, c->heap[parent]))
            break;
        c->heap[i] = c->heap[parent];
        i = parent;
    }
    c->heap[i] = node;
}

// Requires a non-empty heap. The last node is sifted down from the root, and nothing is written
// when the heap becomes empty.
static media_clock_timer *heap_pop(media_clock *c)
{
    media_clock_timer *top = c->heap[0];
    media_clock_timer *last = c->heap[--c->heap_size];
    size_t i = 0;
    for (;;) {
        size_t child = 2 * i + 1;
        if (child >= c->heap_size)
            break;
        if (child + 1 < c->heap_size && timer_before(c->heap[child + 1], c->heap[child]))
            child++;
        if (!timer_before(c->heap[child], last))
            break;
        c->heap[i] = c->heap[child];
        i = child;
    }
    if (c->heap_size > 0)
        c->heap[i] = last;
    return top;
}

// The three derived values are computed from the tick count through doubles. For example, at 10
// MHz, 25000000 ticks give 2500000 µs, 2500 ms and 225000 at 90 kHz.
static void set_ticks(media_clock *c, uint64_t ticks)
{
    c->updates.fetch_add(1, std::memory_order_relaxed);
    c->ticks.store(ticks, std::memory_order_relaxed);
    c->us.store(static_cast<uint64_t>(static_cast<double>(ticks) * c->us_per_tick), std::memory_order_relaxed);
    c->ms.store(static_cast<uint64_t>(static_cast<double>(ticks) * c->ms_per_tick), std::memory_order_relaxed);
    c->khz90.store(static_cast<uint64_t>(static_cast<double>(ticks) * c->khz90_per_tick),
                   std::memory_order_relaxed);
}

static void update(media_clock *c)
{
    if (c->manual)
        return;
    c->update_attempts.fetch_add(1, std::memory_order_relaxed);
    // origin lies one second before creation, so a real-time clock starts reading about 1000 ms,
    // and a clock at speed 2 starts at about 2000 ms.
    uint64_t now = wq_get_performance_counter() - c->origin;
    if (c->speed > 0)
        now *= static_cast<uint64_t>(c->speed);
    // No update is made for gains within granularity, which is frequency / 2000 ticks divided by
    // speed when accelerated; at 10 MHz and real speed that is 5000 ticks, or 0.5 ms.
    if (now <= c->ticks.load(std::memory_order_relaxed) + c->granularity)
        return;
    // A reader never waits: whoever holds the lock moves the time anyway.
    if (!wq_native_mutex_trylock(c->list_lock))
        return;
    // This is checked again under the lock, so the time only ever moves forward.
    if (now > c->ticks.load(std::memory_order_relaxed))
        set_ticks(c, now);
    wq_native_mutex_unlock(c->list_lock);
}

// The loop also normalises additions of a second or more.
static void timespec_add_ns(timespec *t, long ns)
{
    t->tv_nsec += ns;
    while (t->tv_nsec >= kNsPerSecond) {
        t->tv_nsec -= kNsPerSecond;
        t->tv_sec++;
    }
}

static int64_t timespec_diff_ns(const timespec &a, const timespec &b)
{
    return (static_cast<int64_t>(a.tv_sec) - b.tv_sec) * kNsPerSecond + (a.tv_nsec - b.tv_nsec);
}

// Every real-time or accelerated clock has its own tick thread, so a second
// clock never takes the tick away from the first.
static void tick_thread(void *argument)
{
    media_clock *c = static_cast<media_clock *>(argument);
    timespec next;
    // Sleeping to absolute deadlines keeps wake-up delays from adding up. The stop flag is checked
    // again after each sleep, so destroy waits at most one period for the thread to finish.
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!c->stop_tick_thread.load(std::memory_order_acquire)) {
        timespec_add_ns(&next, kTickPeriodNs);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
        if (c->stop_tick_thread.load(std::memory_order_acquire))
            break;
        while (media_clock_run_due_timer(c)) {
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (timespec_diff_ns(now, next) > kResyncAfterNs)
            next = now;
    }
    wq_event_signal(c->tick_thread_done);
}

media_clock *media_clock_create(media_block_allocator *allocator, int speed)
{
    void *memory = media_block_alloc(allocator, sizeof(media_clock));
    media_clock *c = new (memory) media_clock();
    c->allocator = allocator;
    c->list_lock = wq_native_mutex_create();
    c->callback_lock = wq_native_mutex_create();
    wq_media_assert(c->list_lock != nullptr && c->callback_lock != nullptr, "media_clock: no lock");
    c->speed = speed;
    // Speed 0 means real time, a negative speed means manual, and a positive speed is a multiple
    // of real time.
    c->realtime = speed == 0;
    c->manual = speed < 0;
    c->frequency = c->manual ? kManualFrequency : wq_get_performance_frequency();
    c->granularity = c->frequency / 2000;
    if (speed > 0)
        c->granularity /= static_cast<uint64_t>(speed);
    c->origin = c->manual ? 0 : wq_get_performance_counter() - c->frequency;
    c->us_per_tick = 1e6 / static_cast<double>(c->frequency);
    c->ms_per_tick = 1e3 / static_cast<double>(c->frequency);
    c->khz90_per_tick = 90000.0 / static_cast<double>(c->frequency);
    set_ticks(c, 0);
    // set_ticks counted one update, and this resets the counter so counting starts from creation.
    c->updates.store(0);
    c->heap_capacity = kInitialHeapCapacity;
    c->heap = static_cast<media_clock_timer **>(
        media_block_alloc(allocator, c->heap_capacity * sizeof(media_clock_timer *)));
    update(c);
    if (!c->manual) {
        c->tick_thread_done = wq_event_create();
        wq_media_assert(c->tick_thread_done != nullptr, "media_clock: no event");
        c->tick_thread_running = platform_thread_start(tick_thread, c);
        wq_media_assert(c->tick_thread_running, "media_clock: tick thread did not start");
    }
    return c;
}

void media_clock_destroy(media_clock *c)
{
    if (c == nullptr)
        return;
    // The tick thread is stopped and waited for before the heap is freed; timers still pending are
    // freed without their callbacks being called.
    if (c->tick_thread_running) {
        c->stop_tick_thread.store(true, std::memory_order_release);
        wq_wait(c->tick_thread_done);
    }
    if (c->tick_thread_done != nullptr)
        wq_event_destroy(c->tick_thread_done);
    for (size_t i = 0; i < c->heap_size; i++)
        media_block_free(c->allocator, c->heap[i]);
    media_block_free(c->allocator, c->heap);
    wq_native_mutex_destroy(c->list_lock);
    wq_native_mutex_destroy(c->callback_lock);
    media_block_allocator *allocator = c->allocator;
    c->~media_clock();
    media_block_free(allocator, c);
}

uint64_t media_clock_get_ticks(media_clock *c)
{
    update(c);
    return c->ticks.load(std::memory_order_relaxed);
}

uint64_t media_clock_get_us(media_clock *c)
{
    update(c);
    return c->us.load(std::memory_order_relaxed);
}

uint64_t media_clock_get_ms(media_clock *c)
{
    update(c);
    return c->ms.load(std::memory_order_relaxed);
}

uint64_t media_clock_get_90khz(media_clock *c)
{
    update(c);
    return c->khz90.load(std::memory_order_relaxed);
}

uint64_t media_clock_get_frequency(media_clock *c) { return c->frequency; }
uint64_t media_clock_get_raw_counter() { return wq_get_performance_counter(); }
uint64_t media_clock_get_raw_frequency() { return wq_get_performance_frequency(); }
bool media_clock_is_manual(media_clock *c) { return c->manual; }

void media_clock_advance(media_clock *c, uint64_t ticks)
{
    // Has no effect on non-manual clocks. Due timers then run on the calling thread before it
    // returns.
    if (!c->manual)
        return;
    wq_native_mutex_lock(c->list_lock);
    set_ticks(c, c->ticks.load(std::memory_order_relaxed) + ticks);
    wq_native_mutex_unlock(c->list_lock);
    while (media_clock_run_due_timer(c)) {
    }
}

uint64_t media_clock_get_ntp(media_clock *c)
{
    // Only a real-time clock reads wall NTP time; accelerated and manual clocks derive NTP from
    // their own milliseconds.
    if (c->realtime)
        return ntp_time_now();
    return static_cast<uint64_t>(ntp_fraction_from_ms(static_cast<double>(media_clock_get_ms(c))));
}

int64_t media_clock_ms_to_ntp(media_clock *c, double ms) { return ntp_fraction_from_ms(ms); }
double media_clock_ntp_to_ms(media_clock *c, int64_t ntp) { return ntp_fraction_to_ms(ntp); }

void media_clock_sleep_ms(media_clock *c, uint32_t ms)
{
    if (c->realtime) {
        platform_thread_sleep_ms(ms);
        return;
    }
    // Polls every real millisecond. At speed 4, 100 ms takes about 25 ms of real time; a manual
    // clock waits until someone advances it.
    const uint64_t start = media_clock_get_us(c);
    while (media_clock_get_us(c) - start < static_cast<uint64_t>(ms) * 1000)
        platform_thread_sleep_ms(1);
}

void media_clock_add_timer(media_clock *c, uint64_t due_us, void *user, media_clock_timer_fn callback,
                           const char *name)
{
    // Allocated and filled outside the lock; only the sequence number and the heap insertion need
    // list_lock.
    media_clock_timer *node = static_cast<media_clock_timer *>(media_block_alloc(c->allocator, sizeof *node));
    node->next_firing = nullptr;
    node->callback = callback;
    node->due_us = due_us;
    node->name = name;
    node->user = user;
    node->cancelled = false;
    wq_native_mutex_lock(c->list_lock);
    node->sequence = c->next_sequence++;
    heap_push(c, node);
    wq_native_mutex_unlock(c->list_lock);
}

void media_clock_cancel_timers(media_clock *c, void *user)
{
    // Holding the callback lock means no callback runs now (other than the
    // caller's own); marking the nodes already taken for firing as well
    // keeps them from calling back once the lock is free.
    wq_native_mutex_lock(c->callback_lock);
    wq_native_mutex_lock(c->list_lock);
    c->cancellations.fetch_add(1, std::memory_order_relaxed);
    for (size_t i = 0; i < c->heap_size; i++) {
        if (c->heap[i]->user == user)
            c->heap[i]->cancelled = true;
    }
    // Timers already popped but still waiting for callback_lock are found here, so they see
    // cancelled once they get the lock.
    for (media_clock_timer *node = c->firing; node != nullptr; node = node->next_firing) {
        if (node->user == user)
            node->cancelled = true;
    }
    wq_native_mutex_unlock(c->list_lock);
    wq_native_mutex_unlock(c->callback_lock);
}

// Walks the links by pointer-to-link, so removing the head of the list needs no special case.
static void unlink_firing(media_clock *c, media_clock_timer *node)
{
    for (media_clock_timer **link = &c->firing; *link != nullptr; link = &(*link)->next_firing) {
        if (*link == node) {
            *link = node->next_firing;
            return;
        }
    }
}

bool media_clock_run_due_timer(media_clock *c)
{
    update(c);
    wq_native_mutex_lock(c->list_lock);
    // A timer is due only once its time is strictly earlier than the current µs; one due at
    // exactly now waits for a later call.
    if (c->heap_size == 0 || c->heap[0]->due_us >= c->us.load(std::memory_order_relaxed)) {
        wq_native_mutex_unlock(c->list_lock);
        return false;
    }
    media_clock_timer *node = heap_pop(c);
    node->next_firing = c->firing;
    c->firing = node;
    wq_native_mutex_unlock(c->list_lock);

    wq_native_mutex_lock(c->callback_lock);
    if (!node->cancelled) {
        wq_debugout("media clock timer", static_cast<uint32_t>(node->due_us));
        // The callback runs with callback_lock held and list_lock free, so it may add timers.
        node->callback(node->user, node->due_us);
    }
    wq_native_mutex_lock(c->list_lock);
    unlink_firing(c, node);
    wq_native_mutex_unlock(c->list_lock);
    wq_native_mutex_unlock(c->callback_lock);
    // Returns true for every popped timer, cancelled or not, so the draining loops keep going; the
    // node is freed after both locks are released.
    media_block_free(c->allocator, node);
    return true;
}

size_t media_clock_pending_timers(media_clock *c)
{
    wq_native_mutex_lock(c->list_lock);
    // Counts cancelled timers still on the heap, but not timers on the firing list.
    const size_t n = c->heap_size;
    wq_native_mutex_unlock(c->list_lock);
    return n;
}
