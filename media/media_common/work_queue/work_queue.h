#pragma once
// The process-wide queue of small media jobs: a callback and up to 32 bytes
// of data, drained by the media framework's worker threads between their
// other work and by any thread that waits for its own jobs to finish
// (work_queue_help_until). A job's result says what happens next:
//
//   WORK_RESULT_AGAIN (0)    not finished: run again (back of the queue)
//   WORK_RESULT_RETRY (1)    blocked: park on the retry list until the
//                            queue is flushed (a waiter appears, 8 jobs
//                            wait, 1000 AGAIN results in a row, or the queue
//                            is found empty more than 1 s after the last
//                            flush)
//   WORK_RESULT_DONE (2), WORK_RESULT_FINISHED (3)  finished: freed
//   any other value          not finished: run again without counting
//
// Threads: any thread may submit; jobs run on the threads calling
// work_queue_run, work_queue_execute_one or work_queue_help_until, several at
// a time, but one job never on two threads at once. Callbacks run without
// the queue lock. Time is the media environment's default clock.
#include <cstddef>
#include <cstdint>

struct media_environment;

enum work_result {
    WORK_RESULT_AGAIN = 0,
    WORK_RESULT_RETRY = 1,
    WORK_RESULT_DONE = 2,
    WORK_RESULT_FINISHED = 3,
};

constexpr size_t WORK_QUEUE_MAX_DATA_LENGTH = 32;

// callback(data, data length) -> work_result. data is the job's own copy.
typedef int (*work_queue_fn)(void *data, int data_length);

// Creates the queue once per process (environment null: the global one).
// Every other function calls it.
void work_queue_init(media_environment *environment);

// Queues a job with a copy of data_length (at most 32, fatal otherwise)
// bytes of data, then wakes waiting helpers.
void work_queue_submit(work_queue_fn callback, const void *data, size_t data_length);

// Runs the job at the head, if any. True when the caller should go on.
bool work_queue_execute_one();

// Runs jobs until the run queue is empty.
void work_queue_run();

// Helps until *counter (which the caller's jobs increment atomically, for
// example with wq_atomic_add) reaches target: runs jobs, and when there is
// none waits up to 10 ms at a time for new ones. Returns at once when the
// counter is already there.
void work_queue_help_until(int32_t *counter, int32_t target);

// Flushes the retry list and releases the waiting helpers when any thread
// waits or at least 8 jobs wait for retry.
void work_queue_wake_waiters();

// Counts for tests and reports.
struct work_queue_stats {
    uint32_t queued;       // on the run queue now
    uint32_t peak_queued;
    uint32_t retry_waiting; // on the retry list now
    uint32_t retry_overflows; // times a full retry list was flushed early
};
void work_queue_get_stats(work_queue_stats *stats);
