/*
 * Keeps one process-wide job queue, built by whichever call reaches it first. Each job is a
 * fixed-size block from a block allocator holding the callback and a copy of its data; it sits on
 * the run queue or on the retry list, both singly linked and guarded by one lock.
 * work_queue_execute_one takes the head, runs the callback without the lock, then frees the block,
 * parks it for retry or appends it again. flush_retry moves the retry list back onto the run
 * queue, and idle helpers sleep on a semaphore counted by waiting_threads.
 */
#include "media/media_common/work_queue/work_queue.h"

#include <atomic>
#include <cstring>
#include <new>

#include "common/wq_debugout/wq_debugout.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_media_log/wq_media_log.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"

namespace {

constexpr int kBlocksPerSuperblock = 8;
constexpr uint64_t kFlushIdleUs = 1000000;  // flush the retry list when idle this long
constexpr uint32_t kRequeueFlushCount = 1000; // ... or after this many AGAIN results in a row
constexpr uint32_t kWakeRetryCount = 8;     // ... or when this many wait for retry
constexpr uint32_t kRetryListLimit = 1000;  // a longer retry list is flushed at once
constexpr uint32_t kHelperWaitMs = 10;

} // namespace

// queued is true while the block is on the run queue or the retry list and false while a thread
// runs it; the asserts use it to catch a block linked twice.
struct work_block {
    work_block *next;
    work_queue_fn callback;
    uint32_t marker;
    bool queued;
    uint8_t data_length;
    alignas(8) uint8_t data[WORK_QUEUE_MAX_DATA_LENGTH];
};

// The lists and counters change under lock; last_flush_us, waiting_threads and
// consecutive_requeues are atomic because they are read or changed outside it.
struct work_queue_state {
    media_clock *clock;
    media_block_allocator *allocator;
    std::atomic<uint64_t> last_flush_us;
    WqNativeMutex lock;
    uint32_t queued;
    uint32_t peak_queued;
    uint32_t retry_waiting;
    uint32_t retry_overflows;
    std::atomic<int32_t> waiting_threads;
    WqSemaphore semaphore;
    work_block *head;
    work_block *tail;
    work_block *retry_head;
    work_block *retry_tail;
    std::atomic<uint32_t> consecutive_requeues;
};

namespace {

enum { kNotBuilt = 0, kBuilding = 1, kReady = 2 };
// One caller moves g_state from kNotBuilt to kBuilding and builds the queue; its release store of
// kReady publishes g_queue to the acquire loads of later callers.
std::atomic<int> g_state{kNotBuilt};
work_queue_state *g_queue = nullptr;
uint32_t g_queueMarker = 0;

work_queue_state *queue()
{
    if (g_state.load(std::memory_order_acquire) != kReady)
        work_queue_init(nullptr);
    wq_media_assert(g_queue != nullptr, "global_state!=0");
    wq_media_marker_check(&g_queueMarker, "wq gs");
    return g_queue;
}

// Under the lock.
void append_locked(work_queue_state *q, work_block *wb)
{
    wq_media_assert(wb->queued == false, "wb->queued==false");
    wq_debugout("enqueue work block");
    wb->queued = true;
    wb->next = nullptr;
    if (q->tail != nullptr)
        q->tail->next = wb;
    else
        q->head = wb;
    q->tail = wb;
    q->queued++;
    if (q->queued > q->peak_queued)
        q->peak_queued = q->queued;
}

// Records the flush time first, then moves the retry list onto the run queue's tail in order, one
// block per lock hold so other threads can enqueue in between; queued is cleared because
// append_locked asserts it false.
void flush_retry(work_queue_state *q)
{
    q->last_flush_us.store(media_clock_get_us(q->clock), std::memory_order_relaxed);
    for (;;) {
        wq_native_mutex_lock(q->lock);
        work_block *wb = q->retry_head;
        if (wb == nullptr) {
            wq_native_mutex_unlock(q->lock);
            return;
        }
        q->retry_head = wb->next;
        if (q->retry_head == nullptr)
            q->retry_tail = nullptr;
        q->retry_waiting--;
        wb->queued = false;
        append_locked(q, wb);
        wq_native_mutex_unlock(q->lock);
    }
}

void retry_later(work_queue_state *q, work_block *wb)
{
    wq_media_assert(wb->queued == false, "wb->queued==false");
    wq_native_mutex_lock(q->lock);
    // With the limit 1000, a block arriving while 999 wait flushes the whole list first, so it
    // then starts a new list of one.
    const bool full = q->retry_waiting + 1 >= kRetryListLimit;
    wq_native_mutex_unlock(q->lock);
    if (full) {
        // A long retry list is load, not a broken invariant: put every
        // waiting job back on the run queue instead of ending the process.
        wq_native_mutex_lock(q->lock);
        q->retry_overflows++;
        wq_native_mutex_unlock(q->lock);
        wq_media_log(WQ_MEDIA_LOG_GENERAL, WQ_MEDIA_LOG_LEVEL_WARNING, "work queue: %u jobs wait for retry, flushing",
                     kRetryListLimit);
        flush_retry(q);
    }
    wq_native_mutex_lock(q->lock);
    q->retry_waiting++;
    wb->queued = true;
    wb->next = nullptr;
    if (q->retry_tail != nullptr) {
        q->retry_tail->next = wb;
    } else {
        q->retry_head = wb;
    }
    q->retry_tail = wb;
    wq_native_mutex_unlock(q->lock);
}

bool run_queue_empty(work_queue_state *q)
{
    wq_native_mutex_lock(q->lock);
    const bool empty = q->head == nullptr;
    wq_native_mutex_unlock(q->lock);
    return empty;
}

void flush_if_idle(work_queue_state *q)
{
    const uint64_t now = media_clock_get_us(q->clock);
    // Unsigned difference in microseconds; the flush happens only once more than a second has
    // passed since the last one.
    if (now - q->last_flush_us.load(std::memory_order_relaxed) > kFlushIdleUs)
        flush_retry(q);
}

} // namespace

void work_queue_init(media_environment *environment)
{
    int expected = kNotBuilt;
    if (g_state.compare_exchange_strong(expected, kBuilding)) {
        media_environment_get(&environment);
        work_queue_state *q = static_cast<work_queue_state *>(wq_calloc(sizeof(work_queue_state), "work queue"));
        // wq_calloc gives raw zeroed memory; placement new constructs the atomics in it before
        // use.
        new (q) work_queue_state();
        q->clock = environment->default_clock;
        q->allocator =
            media_block_allocator_create(environment->provider, "work block allocator", kBlocksPerSuperblock);
        media_environment_register_block_allocator(environment, q->allocator);
        q->last_flush_us.store(media_clock_get_us(q->clock));
        q->lock = wq_native_mutex_create();
        q->semaphore = wq_semaphore_create(0);
        wq_media_assert(q->lock != nullptr && q->semaphore != nullptr, "state!=0");
        g_queue = q;
        wq_media_marker_set(&g_queueMarker);
        g_state.store(kReady, std::memory_order_release);
        return;
    }
    while (g_state.load(std::memory_order_acquire) != kReady)
        wq_sleep(1);
}

void work_queue_submit(work_queue_fn callback, const void *data, size_t data_length)
{
    work_queue_state *q = queue();
    wq_debugout("work block submit", static_cast<uint32_t>(data_length));
    wq_media_assert(data_length <= WORK_QUEUE_MAX_DATA_LENGTH, "data_length<=MAX_DATA_LENGTH");
    work_block *wb = static_cast<work_block *>(media_block_alloc(q->allocator, sizeof(work_block)));
    wq_media_assert(wb != nullptr, "wb!=0");
    wb->next = nullptr;
    wb->callback = callback;
    wq_media_marker_set(&wb->marker);
    wb->queued = false;
    wb->data_length = static_cast<uint8_t>(data_length);
    if (data_length > 0)
        memcpy(wb->data, data, data_length);
    wq_native_mutex_lock(q->lock);
    append_locked(q, wb);
    wq_native_mutex_unlock(q->lock);
    work_queue_wake_waiters();
}

bool work_queue_execute_one()
{
    work_queue_state *q = queue();
    wq_native_mutex_lock(q->lock);
    work_block *wb = q->head;
    wq_debugout("work queue execute one", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(wb)));
    if (wb == nullptr) {
        wq_native_mutex_unlock(q->lock);
        flush_if_idle(q);
        return false;
    }
    wq_media_marker_check(&wb->marker, "work block check 1");
    wq_media_assert(wb->queued == true, "wb->queued==true");
    q->head = wb->next;
    if (q->head == nullptr)
        q->tail = nullptr;
    q->queued--;
    wb->queued = false;
    wb->next = nullptr;
    wq_native_mutex_unlock(q->lock);

    // The block is on neither list here, so no other thread can run it at the same time; the lock
    // is not held, so the callback may itself call work_queue_submit.
    const int result = wb->callback(wb->data, wb->data_length);
    wq_debugout("work fun ret", static_cast<uint32_t>(result));

    // Any result but AGAIN wakes waiters and ends the AGAIN streak. RETRY parks the block, DONE
    // and FINISHED free it, and any other value falls through to be appended again without
    // counting.
    if (result != WORK_RESULT_AGAIN) {
        work_queue_wake_waiters();
        q->consecutive_requeues.store(0, std::memory_order_relaxed);
        if (result == WORK_RESULT_RETRY) {
            retry_later(q, wb);
            return true;
        }
        if (result == WORK_RESULT_DONE || result == WORK_RESULT_FINISHED) {
            wq_media_marker_destroy(&wb->marker, "none");
            media_block_free(q->allocator, wb);
            // After a freed job the caller goes on only while the run queue still holds work,
            // which is what ends work_queue_run.
            return !run_queue_empty(q);
        }
    } else if (q->consecutive_requeues.fetch_add(1, std::memory_order_relaxed) + 1 > kRequeueFlushCount) {
        flush_retry(q);
        q->consecutive_requeues.store(0, std::memory_order_relaxed);
    }
    wq_native_mutex_lock(q->lock);
    append_locked(q, wb);
    wq_native_mutex_unlock(q->lock);
    return true;
}

void work_queue_run()
{
    while (work_queue_execute_one()) {
    }
}

void work_queue_wake_waiters()
{
    work_queue_state *q = queue();
    wq_native_mutex_lock(q->lock);
    const uint32_t retry_waiting = q->retry_waiting;
    wq_native_mutex_unlock(q->lock);
    if (q->waiting_threads.load() == 0 && retry_waiting < kWakeRetryCount)
        return;
    wq_debugout("work queue wake waiters");
    flush_retry(q);
    int32_t waiting = q->waiting_threads.load();
    // Counts each waiter down with a compare-exchange and posts once per decrement; helpers that
    // count themselves down meanwhile make the loop post fewer times, and it stops at zero.
    while (waiting > 0) {
        if (q->waiting_threads.compare_exchange_weak(waiting, waiting - 1)) {
            wq_semaphore_post(q->semaphore);
            waiting--;
        }
    }
}

void work_queue_help_until(int32_t *counter, int32_t target)
{
    work_queue_state *q = queue();
    while (__atomic_load_n(counter, __ATOMIC_ACQUIRE) < target) {
        if (work_queue_execute_one())
            continue;
        // Counting itself as waiting before the recheck means a submit landing between the empty
        // execute and the wait sees the count and posts the semaphore.
        q->waiting_threads.fetch_add(1);
        if (__atomic_load_n(counter, __ATOMIC_ACQUIRE) >= target || !run_queue_empty(q)) {
            // Uncount unless a waker already counted us down (its post then
            // only makes a later wait return early).
            int32_t waiting = q->waiting_threads.load();
            while (waiting > 0 && !q->waiting_threads.compare_exchange_weak(waiting, waiting - 1)) {
            }
            continue;
        }
        // The timeout bounds a missed post to 10 ms. After a timeout this helper is still counted,
        // so the wake call below counts it down with the others, flushes the retry list and posts
        // once per counted waiter.
        wq_wait_timeout(q->semaphore, kHelperWaitMs);
        work_queue_wake_waiters();
    }
}

void work_queue_get_stats(work_queue_stats *stats)
{
    work_queue_state *q = queue();
    // Taken under one lock so the four counts come from the same moment.
    wq_native_mutex_lock(q->lock);
    stats->queued = q->queued;
    stats->peak_queued = q->peak_queued;
    stats->retry_waiting = q->retry_waiting;
    stats->retry_overflows = q->retry_overflows;
    wq_native_mutex_unlock(q->lock);
}
