/*
 * Runs one lazily started thread that wakes every kLookPeriodMs, walks the entry table from index
 * 1 and calls each taken entry whose period has passed since its nominal time. Registration claims
 * a free entry under the lock and publishes it by storing the callback last. Unregistration only
 * sets a request flag; the poll thread acts on it by clearing the callback and posting the entry's
 * semaphore, which the unregistering caller waits on. The shared state and the thread are built
 * once, by whichever caller reaches state() first, and every other caller waits until that build
 * is ready.
 */
#include "media/media_common/poll_thread/poll_thread.h"

#include <atomic>
#include <new>

#include "common/wq_environment/wq_environment.h"
#include "common/wq_media_log/wq_media_log.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "platform/threads/platform_thread.h"

namespace {

// Sleep between looks; it also sets the spacing of the catch-up calls made for an entry that fell
// behind.
constexpr uint32_t kLookPeriodMs = 5;

struct poll_entry {
    void *user;
    std::atomic<poll_thread_fn> callback; // stored last on registration: non-null marks the entry taken
    // Media clock time in microseconds that the next period counts from; each call moves it by
    // exactly period_us, not to the actual time of the call.
    uint64_t last_nominal_us;
    uint32_t period_us;
    // Set by poll_thread_unregister and cleared only by the poll thread; while it is set,
    // registration skips the entry.
    std::atomic<bool> unregister_requested;
    // Made on the first registration of this entry and kept for later ones; posted once for each
    // completed unregistration.
    WqSemaphore semaphore;
};

struct poll_thread_state {
    media_environment *environment;
    media_clock *clock;
    WqNativeMutex lock;
    // Only grows; it chooses where each registration begins its search.
    std::atomic<uint32_t> registrations;
    std::atomic<uint64_t> loops;
    poll_entry entries[POLL_THREAD_MAX_ENTRIES];
};

enum { kNotBuilt = 0, kBuilding = 1, kReady = 2 };
std::atomic<int> g_state{kNotBuilt};
poll_thread_state *g_poll = nullptr;

void poll_thread_loop(void *argument)
{
    poll_thread_state *s = static_cast<poll_thread_state *>(argument);
    for (;;) {
        const uint64_t now = media_clock_get_us(s->clock);
        for (int i = 1; i < POLL_THREAD_MAX_ENTRIES; i++) {
            poll_entry &e = s->entries[i];
            // Handled before the callback check, so an entry being dropped is not called in this
            // look. The callback is cleared before the flag, so a registrant that sees the flag
            // false also sees the entry free.
            if (e.unregister_requested.load(std::memory_order_acquire)) {
                e.callback.store(nullptr, std::memory_order_release);
                e.unregister_requested.store(false, std::memory_order_release);
                wq_semaphore_post(e.semaphore);
                continue;
            }
            poll_thread_fn callback = e.callback.load(std::memory_order_acquire);
            // The test is strictly more than one period. With period_us 20000 and last_nominal_us
            // 1000000, the call comes at the first look after 1020000, and last_nominal_us becomes
            // 1020000 whatever the actual time.
            if (callback != nullptr && now - e.last_nominal_us > e.period_us) {
                callback(e.user);
                e.last_nominal_us += e.period_us;
            }
        }
        s->loops.fetch_add(1, std::memory_order_release);
        platform_thread_sleep_ms(kLookPeriodMs);
    }
}

poll_thread_state *state()
{
    int expected = kNotBuilt;
    // Only the caller that moves the state out of kNotBuilt builds; every other caller sleeps
    // until kReady is published with release, so g_poll is set before they read it.
    if (g_state.compare_exchange_strong(expected, kBuilding)) {
        media_environment *environment = nullptr;
        media_environment_get(&environment);
        poll_thread_state *s = static_cast<poll_thread_state *>(wq_calloc(sizeof(poll_thread_state), "poll thread"));
        new (s) poll_thread_state();
        s->environment = environment;
        s->clock = environment->default_clock;
        s->lock = wq_native_mutex_create();
        wq_media_assert(s->lock != nullptr, "poll thread: no lock");
        // g_poll is set before the thread starts and before kReady is stored.
        g_poll = s;
        const bool started = platform_thread_start(poll_thread_loop, s);
        wq_media_assert(started, "poll thread: thread did not start");
        g_state.store(kReady, std::memory_order_release);
    } else {
        while (g_state.load(std::memory_order_acquire) != kReady)
            wq_sleep(1);
    }
    return g_poll;
}

} // namespace

int poll_thread_register(void *user, poll_thread_fn callback, uint32_t period_ms)
{
    wq_media_assert(callback != nullptr, "poll_thread_register: no callback");
    poll_thread_state *s = state();
    // Each search begins one past the previous one, which spreads registrations over the table:
    // with registrations at 0, the first search begins at index 1.
    const uint32_t start = s->registrations.fetch_add(1) + 1;
    for (uint32_t i = 0; i < POLL_THREAD_MAX_ENTRIES; i++) {
        const int index = static_cast<int>((start + i) % POLL_THREAD_MAX_ENTRIES);
        poll_entry &e = s->entries[index];
        // This unlocked pre-check skips taken entries cheaply. Index 0 is skipped so that 0 can
        // report failure.
        if (index == 0 || e.callback.load() != nullptr || e.unregister_requested.load())
            continue;
        wq_native_mutex_lock(s->lock);
        // Checked again under the lock, since another registrant may have claimed the entry
        // between the two checks.
        if (e.callback.load() != nullptr || e.unregister_requested.load()) {
            wq_native_mutex_unlock(s->lock);
            continue;
        }
        if (e.semaphore == nullptr) {
            e.semaphore = wq_semaphore_create(0);
            wq_media_assert(e.semaphore != nullptr, "poll thread: no semaphore");
        }
        e.user = user;
        e.period_us = period_ms * 1000;
        e.last_nominal_us = media_clock_get_us(s->clock);
        // Stored last with release, so the poll thread's acquire load sees this registration's
        // user, period and start time.
        e.callback.store(callback, std::memory_order_release);
        wq_native_mutex_unlock(s->lock);
        return index;
    }
    // Every entry taken is load, not a broken invariant: refuse and say so.
    wq_media_log(WQ_MEDIA_LOG_GENERAL, WQ_MEDIA_LOG_LEVEL_ERROR, "poll thread: all %d entries in use",
                 POLL_THREAD_MAX_ENTRIES - 1);
    return 0;
}

void poll_thread_unregister(int index)
{
    poll_thread_state *s = state();
    wq_media_assert((index != 0) && (index < POLL_THREAD_MAX_ENTRIES) && index > 0,
                    "(index!=0)&&(index<MAX_ENTRIES)");
    poll_entry &e = s->entries[index];
    wq_media_assert(e.callback.load() != nullptr, "s->entries[index].callback!=0");
    e.unregister_requested.store(true, std::memory_order_release);
    // Returns once the poll thread has cleared the callback and posted. A callback already running
    // when the flag was set finishes before the loop reaches this entry again.
    wq_wait(e.semaphore);
}

uint64_t poll_thread_loop_count()
{
    // Calling state() here also builds the state and starts the thread when nothing has been
    // registered yet.
    return state()->loops.load(std::memory_order_acquire);
}
