/*
 * Keeps one process-wide set of engines and a thread that ticks them. The state and thread are
 * created once, on the first add; removal takes the same lock as the tick, so it waits for a
 * running tick to finish.
 */
#include "protocols/xmpp/timer.h"

#include <atomic>
#include <mutex>
#include <set>

#include "common/wq_environment/wq_environment.h"
#include "protocols/xmpp/common.h"

namespace Xmpp {

namespace {

struct TimerState {
    WqMutex *objectsMutex = nullptr;
    std::set<Common *> engines;
};

std::once_flag g_timerOnce;
std::atomic<bool> g_timerStarted{false};
std::atomic<bool> g_timerPaused{false};
TimerState *g_timer = nullptr;

void xmppTimerThread(void *)
{
    for (;;) {
        // The sleep comes before the pause check, so a paused timer still wakes every tick and
        // only skips the work.
        wq_sleep(XMPP_TIMER_TICK_MS);
        if (g_timerPaused.load())
            continue;
        uint64_t now = wq_time_get_ms();
        // Holding the lock for the whole pass keeps a removed engine from being ticked after its
        // removal returns.
        WQ_LOCK(g_timer->objectsMutex);
        for (Common *engine : g_timer->engines) {
            engine->checkRequestTimeouts(now);
            engine->keepaliveTick();
        }
        WQ_UNLOCK(g_timer->objectsMutex);
    }
}

void startTimer()
{
    // Lives until exit, like the thread that uses it.
    g_timer = new TimerState;
    g_timer->objectsMutex = WQ_MUTEX_CREATE("xmppObjectsMutex");
    g_timerStarted.store(wq_thread_start(&xmppTimerThread, nullptr));
}

} // namespace

void xmppTimerAddEngine(Common *engine)
{
    // call_once makes concurrent first adds create the state and thread exactly once.
    std::call_once(g_timerOnce, &startTimer);
    WQ_LOCK(g_timer->objectsMutex);
    g_timer->engines.insert(engine);
    WQ_UNLOCK(g_timer->objectsMutex);
}

void xmppTimerRemoveEngine(Common *engine)
{
    // Before any add there is no state or lock, so removal has nothing to do.
    if (g_timer == nullptr)
        return;
    WQ_LOCK(g_timer->objectsMutex);
    g_timer->engines.erase(engine);
    WQ_UNLOCK(g_timer->objectsMutex);
}

void xmppTimerSetPaused(bool paused)
{
    g_timerPaused.store(paused);
}

} // namespace Xmpp
