/*
 * Drives the shared work queue through scripted jobs and checks several behaviours: what each job
 * result leads to, when the retry list is flushed, how help_until behaves, how helper and worker
 * threads share jobs, and the limit on job data. The retry list is flushed by idling past 1 s on a
 * manual clock, by a submit while eight jobs are parked, or by a long run of AGAIN results. A
 * global environment sets the queue up once, so every test shares one queue, its retry list and
 * its clock. Each job's data is only a pointer, copied into its data bytes, leading to a table in
 * the test's frame that scripts every call's result and counts the calls. drain runs the queue
 * until it is empty.
 */
#include "media/media_common/work_queue/work_queue.h"

#include <atomic>
#include <cstring>

#include <gtest/gtest.h>

#include "common/wq_environment/wq_environment.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "platform/threads/platform_thread.h"

namespace {

// The queue keeps time on the environment's default clock: a manual one
// makes the 1 s idle flush a matter of advancing it.
class ManualEnvironment : public ::testing::Environment {
public:
    // Runs once before the first test. The environment is brought up before the queue so that its
    // default clock exists when the queue is initialised.
    void SetUp() override
    {
        media_environment_initialise(-1);
        work_queue_init(nullptr);
    }
};
// gtest takes ownership of the environment object. The variable only makes the registration happen
// during static initialisation, before the tests run.
const auto *g_environment = ::testing::AddGlobalTestEnvironment(new ManualEnvironment);

// A job scripted by a table of results: call k returns results[k] (the last
// entry repeats); it counts its calls.
struct Script {
    // Results for successive calls; only the first count entries are read.
    int results[4];
    // Number of valid entries in results. It must be at least 1, since the last valid entry is
    // read as results[count - 1].
    int count;
    // Atomic because the job may run on a thread other than the one that reads the count
    // afterwards.
    std::atomic<int> calls;
};

// The job's data bytes hold a Script pointer; memcpy copies it out without assuming the bytes are
// aligned for a pointer. Example: with count 3 and results {AGAIN, AGAIN, DONE}, calls 0 and 1
// return AGAIN and call 2 returns DONE. A fourth call (index 3) would clamp to results[2].
int scripted(void *data, int length)
{
    // The queue must hand back the same length it was given at submit.
    EXPECT_EQ(length, static_cast<int>(sizeof(Script *)));
    Script *s;
    memcpy(&s, data, sizeof s);
    const int call = s->calls.fetch_add(1);
    return s->results[call < s->count ? call : s->count - 1];
}

// Submits the address of the local pointer, so this relies on the queue taking its own copy of the
// bytes during the call; s is gone once submit returns.
void submit(Script *s) { work_queue_submit(scripted, &s, sizeof s); }

// Runs the queue and then requires it to be empty. ASSERT_EQ here ends only this helper, not the
// calling test.
void drain()
{
    work_queue_run();
    work_queue_stats stats;
    work_queue_get_stats(&stats);
    ASSERT_EQ(stats.queued, 0u);
}

void flushRetryByIdling()
{
    // Moves the manual clock forward by 1,100,000, which these tests treat as more than the 1 s
    // idle limit. Nothing else advances the clock, so between calls time stands still.
    media_clock_advance(media_environment_get_default_clock(), 1100000);
    work_queue_run(); // finds the queue empty and flushes the retry list
    work_queue_run(); // runs what the flush brought back
}

// Each case runs alone and is drained before the next. Values other than the named results (7, 9)
// are expected to requeue like AGAIN, and RETRY is expected to park the job after its first call.
TEST(WorkQueue, ResultsDecideWhatHappensNext)
{
    struct Case {
        const char *name;
        Script script;
        int calls_after_run; // before any retry flush
    } cases[] = {
        {"done at once", {{WORK_RESULT_DONE}, 1, {0}}, 1},
        {"finished at once", {{WORK_RESULT_FINISHED}, 1, {0}}, 1},
        {"again twice then done", {{WORK_RESULT_AGAIN, WORK_RESULT_AGAIN, WORK_RESULT_DONE}, 3, {0}}, 3},
        {"other value requeues", {{7, 9, WORK_RESULT_DONE}, 3, {0}}, 3},
        {"retry parks the job", {{WORK_RESULT_RETRY, WORK_RESULT_DONE}, 2, {0}}, 1},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        submit(&c.script);
        drain();
        // The retry case stops at one call because its job waits on the retry list rather than in
        // the queue.
        EXPECT_EQ(c.script.calls.load(), c.calls_after_run);
    }
    work_queue_stats stats;
    work_queue_get_stats(&stats);
    // Only the last case left a job waiting.
    EXPECT_EQ(stats.retry_waiting, 1u);
    // Found empty more than 1 s after the last flush: the parked job runs.
    flushRetryByIdling();
    EXPECT_EQ(cases[4].script.calls.load(), 2);
    work_queue_get_stats(&stats);
    EXPECT_EQ(stats.retry_waiting, 0u);
    EXPECT_GE(stats.peak_queued, 1u);
}

TEST(WorkQueue, EightParkedJobsAreFlushedByTheNextSubmit)
{
    // Empties any retry list left by earlier tests and makes the last flush the present moment.
    // With the clock standing still, the empty runs inside drain then do not flush the eight jobs
    // early.
    flushRetryByIdling();
    Script parked[8];
    for (Script &s : parked) {
        s.results[0] = WORK_RESULT_RETRY;
        s.results[1] = WORK_RESULT_DONE;
        s.count = 2;
        s.calls = 0;
        submit(&s);
    }
    drain();
    work_queue_stats stats;
    work_queue_get_stats(&stats);
    // All eight ran once and are parked. The queue is empty, but no flush has happened.
    EXPECT_EQ(stats.retry_waiting, 8u);
    Script trigger{{WORK_RESULT_DONE}, 1, {0}};
    // This submit is expected to bring the eight parked jobs back, so one drain runs them along
    // with the trigger.
    submit(&trigger);
    drain();
    for (Script &s : parked)
        EXPECT_EQ(s.calls.load(), 2);
    work_queue_get_stats(&stats);
    EXPECT_EQ(stats.retry_waiting, 0u);
}

TEST(WorkQueue, AThousandAgainResultsInARowFlushTheRetryList)
{
    // Starts from an empty retry list and a recent flush, so only the run of AGAIN results can
    // bring the parked job back.
    flushRetryByIdling();
    Script parked{{WORK_RESULT_RETRY, WORK_RESULT_DONE}, 2, {0}};
    submit(&parked);
    drain();
    ASSERT_EQ(parked.calls.load(), 1);
    // Counts its own calls and watches the parked Script for its second call.
    struct Spinner {
        std::atomic<int> calls{0};
        Script *watched;
    } spinner;
    spinner.watched = &parked;
    // Returns AGAIN until the parked job has run again (or gives up after
    // 5000 calls so a broken queue fails instead of spinning).
    Spinner *p = &spinner;
    work_queue_submit(
        [](void *data, int) -> int {
            Spinner *s;
            memcpy(&s, data, sizeof s);
            const int call = s->calls.fetch_add(1) + 1;
            // Returns DONE once the parked job has run twice, or after 5000 calls. Otherwise it
            // returns AGAIN, which requeues this job, so the queue never runs dry while it spins.
            return static_cast<int>((s->watched->calls.load() == 2 || call >= 5000) ? WORK_RESULT_DONE : WORK_RESULT_AGAIN);
        },
        &p, sizeof p);
    drain();
    EXPECT_EQ(parked.calls.load(), 2);
    // The bounds of 1000 to 1010 calls pin the flush to about a thousand AGAIN results in a row.
    // The spinner then needs a few more calls to see the parked job's second run.
    EXPECT_GT(spinner.calls.load(), 1000);
    EXPECT_LT(spinner.calls.load(), 1010);
}

// The counter already equals the target, so help_until is expected to return without running the
// queued job.
TEST(WorkQueue, HelpUntilReturnsAtOnceWhenTheTargetIsReached)
{
    Script pending{{WORK_RESULT_DONE}, 1, {0}};
    submit(&pending);
    int32_t counter = 5;
    work_queue_help_until(&counter, 5);
    EXPECT_EQ(pending.calls.load(), 0);
    drain();
    EXPECT_EQ(pending.calls.load(), 1);
}

// Job data: only the address of the shared counter.
struct CounterJob {
    int32_t *counter;
};

int incrementCounter(void *data, int)
{
    CounterJob job;
    memcpy(&job, data, sizeof job);
    // Atomic add because the worker thread and the helping main thread can run these jobs at the
    // same time.
    wq_atomic_add(job.counter, 1);
    return WORK_RESULT_DONE;
}

// Three threads share the queue. A worker runs one job at a time and sleeps 1 ms when none is
// ready, a submitter queues 400 increments, and this thread helps through help_until until the
// counter reaches 400.
TEST(WorkQueue, HelpersAndWorkersShareTheJobs)
{
    int32_t counter = 0;
    constexpr int kJobs = 400;
    std::atomic<bool> stop{false};
    struct Worker {
        std::atomic<bool> *stop;
        std::atomic<int> finished{0};
    } worker;
    worker.stop = &stop;
    ASSERT_TRUE(platform_thread_start(
        [](void *argument) {
            Worker *w = static_cast<Worker *>(argument);
            while (!w->stop->load())
                if (!work_queue_execute_one())
                    platform_thread_sleep_ms(1);
            w->finished.store(1);
        },
        &worker));
    struct Submitter {
        int32_t *counter;
        std::atomic<int> finished{0};
    } submitter;
    submitter.counter = &counter;
    ASSERT_TRUE(platform_thread_start(
        [](void *argument) {
            Submitter *s = static_cast<Submitter *>(argument);
            for (int i = 0; i < kJobs; i++) {
                CounterJob job{s->counter};
                work_queue_submit(incrementCounter, &job, sizeof job);
            }
            s->finished.store(1);
        },
        &submitter));
    work_queue_help_until(&counter, kJobs);
    // Read atomically, since job threads wrote the counter.
    EXPECT_EQ(__atomic_load_n(&counter, __ATOMIC_ACQUIRE), kJobs);
    // The worker is stopped only after the submitter is done. Both wait loops keep the worker and
    // submitter structs, which live in this frame, alive until their threads have finished with
    // them.
    while (submitter.finished.load() == 0)
        platform_thread_sleep_ms(1);
    stop.store(true);
    while (worker.finished.load() == 0)
        platform_thread_sleep_ms(1);
}

TEST(WorkQueueDeathTest, MoreThanThirtyTwoDataBytesEndTheProcess)
{
    // The threadsafe style runs the death statement in a fresh run of the test binary rather than
    // in a fork of this process, which matters because earlier tests started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 33 bytes, one over the limit named in the expected message.
    uint8_t data[33] = {};
    EXPECT_DEATH(work_queue_submit(incrementCounter, data, sizeof data), "data_length<=MAX_DATA_LENGTH");
}

} // namespace
