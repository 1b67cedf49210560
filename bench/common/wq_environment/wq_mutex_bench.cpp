// Cost of one lock/unlock pair of a WqMutex, with tracking off and on while
// the thread already holds 0, 1, 8 or 64 other tracked mutexes (tracking
// walks every live locker on each lock), against a plain pthread mutex.

#include <benchmark/benchmark.h>
#include <pthread.h>

#include <vector>

#include "common/wq_environment/wq_environment.h"

namespace {

void BM_PthreadMutex(benchmark::State &state)
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    for (auto _ : state) {
        pthread_mutex_lock(&mutex);
        pthread_mutex_unlock(&mutex);
    }
    pthread_mutex_destroy(&mutex);
}
BENCHMARK(BM_PthreadMutex);

void BM_PthreadRecursiveMutex(benchmark::State &state)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_t mutex;
    pthread_mutex_init(&mutex, &attr);
    for (auto _ : state) {
        pthread_mutex_lock(&mutex);
        pthread_mutex_unlock(&mutex);
    }
    pthread_mutex_destroy(&mutex);
    pthread_mutexattr_destroy(&attr);
}
BENCHMARK(BM_PthreadRecursiveMutex);

// range(0): tracking on (1) or off (0); range(1): other locks held.
void BM_WqMutex(benchmark::State &state)
{
    bool tracking = state.range(0) != 0;
    int held = static_cast<int>(state.range(1));
    wq_mutex_set_debug(tracking);
    std::vector<WqMutex *> others;
    for (int i = 0; i < held; i++) {
        others.push_back(WQ_MUTEX_CREATE("held"));
        WQ_LOCK(others.back());
    }
    WqMutex *mutex = WQ_MUTEX_CREATE("measured");
    // First pair records the lock order; the loop measures the steady state.
    WQ_LOCK(mutex);
    WQ_UNLOCK(mutex);
    for (auto _ : state) {
        wq_lock(mutex, __FILE__, __LINE__);
        wq_unlock(mutex, __FILE__, __LINE__);
    }
    WQ_MUTEX_DESTROY(mutex);
    for (auto it = others.rbegin(); it != others.rend(); ++it) {
        WQ_UNLOCK(*it);
        WQ_MUTEX_DESTROY(*it);
    }
    wq_mutex_set_debug(false);
}
BENCHMARK(BM_WqMutex)
    ->ArgNames({"tracking", "held"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 8})
    ->Args({1, 64});

// Four threads contending for one mutex.
void BM_WqMutexContended(benchmark::State &state)
{
    static WqMutex *mutex = nullptr;
    if (state.thread_index() == 0) {
        wq_mutex_set_debug(state.range(0) != 0);
        mutex = WQ_MUTEX_CREATE("contended");
    }
    for (auto _ : state) {
        wq_lock(mutex, __FILE__, __LINE__);
        wq_unlock(mutex, __FILE__, __LINE__);
    }
    if (state.thread_index() == 0) {
        WQ_MUTEX_DESTROY(mutex);
        wq_mutex_set_debug(false);
    }
}
BENCHMARK(BM_WqMutexContended)->ArgName("tracking")->Arg(0)->Arg(1)->Threads(4)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
