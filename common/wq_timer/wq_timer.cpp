/*
 * Runs a timer service with one thread per system. SystemData extends WqTimerSystem with a mutex,
 * a wake event and a list of armed TimerData kept in due-time order, and TimerData extends WqTimer
 * with its callback, due time and period. threadMain sleeps until the head of that list is due or
 * an arming call signals the event, then firePass calls each due callback with the mutex held and
 * re-arms periodic ones. The public calls of both classes take the same mutex, so they serialise
 * with firing. Destroy only sets stop; the thread itself frees the system after its last pass.
 */
#include "common/wq_timer/wq_timer.h"

#include <cstdio>
#include <new>

#include "common/data_structures/linked_list.h"
#include "common/memory_allocator/provider.h"
#include "common/text_utils/wq_printf/wq_printf.h"

namespace {

const char kSystemName[] = "WqTimerSystem";
const char kTimerName[] = "WqTimer";
constexpr uint64_t kIdleSleepMs = 60000;
constexpr uint64_t kLongestFiniteWaitMs = WQ_WAIT_INFINITE - 1;

struct TimerData;

struct SystemData : WqTimerSystem {
    // Zero until the thread first plans a wait; setPeriodic takes zero as a reason to wake the
    // thread.
    uint64_t nextWakeTime = 0;
    MemoryAllocatorProvider *provider = nullptr;
    WqNativeMutex mutex = nullptr;
    WqEvent event = nullptr;
    LinkedList armed; // TimerData, non-decreasing due time
    // Timers created and not yet destroyed; Destroy reports a non-zero count.
    uint32_t m_num_associated_timers = 0;
    bool stop = false;
    // The timer whose callback is running, and what the callback did to it.
    TimerData *firing = nullptr;
    bool firingDestroyed = false;
    bool firingCancelled = false;
    // Signalled by the thread after it frees the system; null when Destroy was given none.
    WqEvent finished = nullptr;
};

struct TimerData : WqTimer {
    SystemData *system;
    LinkedListLink link; // on the armed list exactly while armed
    WqTimerCallback callback = nullptr;
    void *argument = nullptr;
    uint64_t due = 0;
    uint64_t period = 0;

    explicit TimerData(SystemData *owner) : system(owner), link(this) {}
};

SystemData *dataOf(WqTimerSystem *system)
{
    return static_cast<SystemData *>(system);
}

TimerData *dataOf(WqTimer *timer)
{
    return static_cast<TimerData *>(timer);
}

TimerData *timerOf(LinkedListLink *link)
{
    // Answers null for a null link, so walks stop cleanly at the end of the list or on an empty
    // list.
    return link ? static_cast<TimerData *>(link->getOwner()) : nullptr;
}

// Inserts an unlinked timer before the first armed timer due later, so that
// among equal due times the one armed last fires last.
void insertInOrder(SystemData *system, TimerData *timer)
{
    for (LinkedListLink *link = system->armed.getFirst(); link; link = link->getNext()) {
        if (timerOf(link)->due > timer->due) {
            timer->link.addBefore(link);
            return;
        }
    }
    timer->link.addAtEnd(&system->armed);
}

// Skips a null mutex or event, so Create can use it on a partly built system; the provider is read
// before the destructor runs because it frees the memory itself.
void releaseSystem(SystemData *system)
{
    if (system->event)
        wq_event_destroy(system->event);
    if (system->mutex)
        wq_native_mutex_destroy(system->mutex);
    MemoryAllocatorProvider *provider = system->provider;
    system->~SystemData();
    provider->free(system);
}

void firePass(SystemData *system, uint64_t now)
{
    // The head is taken anew each time: an earlier callback of this pass may
    // have cancelled or destroyed the next timer.
    while (TimerData *timer = timerOf(system->armed.getFirst())) {
        if (timer->due > now)
            break;
        // Unlinked before the call, so a one-shot stays disarmed unless its callback arms it
        // again.
        timer->link.remove();
        system->firing = timer;
        system->firingDestroyed = false;
        system->firingCancelled = false;
        timer->callback(timer->argument);
        // Read from the system, not the timer: after destroy() the timer memory is freed, so no
        // field of timer may be read before this check.
        bool destroyed = system->firingDestroyed;
        bool cancelled = system->firingCancelled;
        system->firing = nullptr;
        // When the callback re-armed a periodic timer, the unlink below takes it off the list
        // again, since insertInOrder expects an unlinked timer.
        if (destroyed || cancelled || timer->period == 0)
            continue;
        // Re-armed from the pass's time, not from the old due time.
        timer->link.remove();
        // Example: period 100 and a pass at 1050 for a timer due at 1000 give a next due time of
        // 1150, not 1100.
        timer->due = now + timer->period;
        insertInOrder(system, timer);
    }
}

void threadMain(void *raw)
{
    SystemData *system = static_cast<SystemData *>(raw);
    for (;;) {
        wq_native_mutex_lock(system->mutex);
        uint64_t now = wq_time_get_ms();
        uint64_t sleep = kIdleSleepMs;
        // Waits until the head is due (zero when already due), or kIdleSleepMs with nothing armed;
        // a head due at 1500 with now at 1000 gives a 500 ms wait and nextWakeTime 1500.
        if (TimerData *first = timerOf(system->armed.getFirst()))
            sleep = first->due > now ? first->due - now : 0;
        // Kept below WQ_WAIT_INFINITE so a far-off due time is still passed as a finite wait.
        if (sleep > kLongestFiniteWaitMs)
            sleep = kLongestFiniteWaitMs;
        system->nextWakeTime = now + sleep;
        // Once stop is set the wait is skipped, so the final pass runs at once.
        if (!system->stop)
            wq_event_wait_unlocked(system->event, static_cast<uint32_t>(sleep), system->mutex);
        bool stop = system->stop;
        now = wq_time_get_ms();
        firePass(system, now);
        wq_native_mutex_unlock(system->mutex);
        if (stop)
            break;
    }
    // Taken before releaseSystem frees the system and signalled only after it, so a waiter never
    // sees the system still allocated.
    WqEvent finished = system->finished;
    releaseSystem(system);
    if (finished)
        wq_event_signal(finished);
}

} // namespace

WqTimerSystem *WqTimerSystem::Create(MemoryAllocatorProvider *provider)
{
    if (!provider)
        return nullptr;
    void *memory = provider->allocate(sizeof(SystemData), kSystemName);
    if (!memory)
        return nullptr;
    // Placement-new into provider memory; releaseSystem runs the destructor and frees through the
    // same provider.
    SystemData *system = new (memory) SystemData;
    system->provider = provider;
    system->mutex = wq_native_mutex_create();
    system->event = system->mutex ? wq_event_create() : nullptr;
    // From here on the thread owns the system and is the one that frees it.
    if (!system->event || !wq_thread_start(threadMain, system)) {
        releaseSystem(system);
        return nullptr;
    }
    return system;
}

void WqTimerSystem::Destroy(WqTimerSystem *system)
{
    Destroy(system, nullptr);
}

void WqTimerSystem::Destroy(WqTimerSystem *system, WqEvent finished)
{
    if (!system)
        return;
    SystemData *data = dataOf(system);
    wq_native_mutex_lock(data->mutex);
    data->stop = true;
    data->finished = finished;
    // Copied under the lock: once it is released the thread may free data, so the warning uses the
    // copy.
    uint32_t remaining = data->m_num_associated_timers;
    WqEvent event = data->event;
    // Signalled with the mutex held: once it is released the thread may
    // free the system, event included.
    wq_event_signal(event);
    wq_native_mutex_unlock(data->mutex);
    if (remaining)
        wq_fprintf(stderr, "warning: WqTimerSystem::Destroy() with m_num_associated_timers=%u\n", remaining);
}

WqTimer *WqTimerSystem::createTimer()
{
    SystemData *system = dataOf(this);
    // Allocated outside the lock and freed below when the system is stopping, so the count Destroy
    // reports covers only timers handed out.
    void *memory = system->provider->allocate(sizeof(TimerData), kTimerName);
    if (!memory)
        return nullptr;
    wq_native_mutex_lock(system->mutex);
    bool stopping = system->stop;
    if (!stopping)
        system->m_num_associated_timers++;
    wq_native_mutex_unlock(system->mutex);
    if (stopping) {
        wq_fprintf(stderr, "warning: WqTimerSystem::createTimer(%p) when destroyed\n", static_cast<void *>(this));
        system->provider->free(memory);
        return nullptr;
    }
    return new (memory) TimerData(system);
}

void WqTimerSystem::lock(const char *file, uint32_t line)
{
    // Holds the mutex firePass runs under, so no callback fires while the caller keeps it.
    wq_native_mutex_lock(dataOf(this)->mutex);
}

void WqTimerSystem::unlock(const char *file, uint32_t line)
{
    wq_native_mutex_unlock(dataOf(this)->mutex);
}

uint64_t WqTimerSystem::getNextWakeTime()
{
    // Zero until the thread has planned its first wait.
    SystemData *system = dataOf(this);
    wq_native_mutex_lock(system->mutex);
    uint64_t next = system->nextWakeTime;
    wq_native_mutex_unlock(system->mutex);
    return next;
}

void WqTimer::destroy()
{
    TimerData *timer = dataOf(this);
    // Kept in a local because the timer's own fields are gone once it is freed below.
    SystemData *system = timer->system;
    wq_native_mutex_lock(system->mutex);
    timer->link.remove();
    if (system->firing == timer) {
        system->firingDestroyed = true;
        system->firing = nullptr;
    }
    system->m_num_associated_timers--;
    timer->~TimerData();
    system->provider->free(timer);
    wq_native_mutex_unlock(system->mutex);
}

void WqTimer::set(uint64_t due_ms, WqTimerCallback callback, void *argument)
{
    setPeriodic(due_ms, 0, callback, argument);
}

void WqTimer::setPeriodic(uint64_t due_ms, uint64_t period_ms, WqTimerCallback callback, void *argument)
{
    TimerData *timer = dataOf(this);
    SystemData *system = timer->system;
    wq_native_mutex_lock(system->mutex);
    // An armed timer whose new due time still fits between its neighbours keeps its place; with
    // neighbours due at 100 and 300, a new due time of 250 keeps it, while 350 moves it after 300.
    if (timer->link.getList()) {
        TimerData *previous = timerOf(timer->link.getPrevious());
        TimerData *next = timerOf(timer->link.getNext());
        bool inOrder = (!previous || previous->due <= due_ms) && (!next || next->due >= due_ms);
        if (!inOrder)
            timer->link.remove();
    }
    timer->due = due_ms;
    if (!timer->link.getList())
        insertInOrder(system, timer);
    timer->period = period_ms;
    timer->callback = callback;
    timer->argument = argument;
    // Arming inside its own callback undoes an earlier cancel() in that callback, so firePass
    // treats the timer as live again.
    if (system->firing == timer)
        system->firingCancelled = false;
    TimerData *first = timerOf(system->armed.getFirst());
    // Wakes the thread when it has not planned a wait yet or the earliest due time now comes
    // before its planned wake, so the wait is cut short.
    bool wake = system->nextWakeTime == 0 || (first && first->due < system->nextWakeTime);
    wq_native_mutex_unlock(system->mutex);
    if (wake)
        wq_event_signal(system->event);
}

void WqTimer::setPeriodicFromNow(uint64_t period_ms, WqTimerCallback callback, void *argument)
{
    setPeriodic(wq_time_get_ms() + period_ms, period_ms, callback, argument);
}

void WqTimer::cancel()
{
    TimerData *timer = dataOf(this);
    SystemData *system = timer->system;
    wq_native_mutex_lock(system->mutex);
    timer->link.remove();
    // Inside its own callback the timer is already unlinked; this flag is what keeps firePass from
    // re-arming a periodic one.
    if (system->firing == timer)
        system->firingCancelled = true;
    wq_native_mutex_unlock(system->mutex);
}

bool WqTimer::getDueTime(uint64_t *due_ms)
{
    TimerData *timer = dataOf(this);
    SystemData *system = timer->system;
    wq_native_mutex_lock(system->mutex);
    bool armed = timer->link.getList() != nullptr;
    // The last due time set is reported even when the timer is no longer armed.
    if (due_ms)
        *due_ms = timer->due;
    wq_native_mutex_unlock(system->mutex);
    return armed;
}
