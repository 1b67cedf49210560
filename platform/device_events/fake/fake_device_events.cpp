/*
 * Implements the injectable device event system. One mutex, m_lock, guards every shared field. One
 * condition variable, m_changed, is what every waiting interface watch sleeps on. Each
 * FakeInterfaceWatch keeps its own Watch record registered in m_watches while it is alive;
 * injecting or breaking marks the matching records and notifies all waiters, and each waiter
 * rechecks only its own record. Endpoint watches register their listener pointer. A second mutex,
 * m_deliver, is taken before m_lock both by delivery and by removal, so once a watch's destructor
 * returns, its listener gets no more calls.
 */
#include "platform/device_events/fake/fake_device_events.h"

#include <algorithm>

class FakeInterfaceWatch : public DeviceInterfaceWatch {
  public:
    // The record lives inside this object, so its pointer in m_watches is valid exactly until the
    // destructor removes it.
    FakeInterfaceWatch(FakeDeviceEvents *system, DeviceClass device_class) : m_system(system)
    {
        m_watch.device_class = device_class;
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        m_system->m_watches.push_back(&m_watch);
    }
    ~FakeInterfaceWatch() override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        auto &watches = m_system->m_watches;
        // Erase-remove drops this record's pointer and leaves the other watches' records in place.
        watches.erase(std::remove(watches.begin(), watches.end(), &m_watch), watches.end());
    }
    DeviceWatchWait wait(DeviceInterfaceChange *change) override
    {
        std::function<void()> hook;
        {
            std::unique_lock<std::mutex> guard(m_system->m_lock);
            // Counted before blocking, so waitsRunning sees a sleeping thread. Every return path
            // below undoes the count.
            ++m_system->m_waiting;
            // The predicate guards against spurious wake-ups. It also ends the wait at once when a
            // flag or change was set before the wait began.
            m_system->m_changed.wait(guard,
                                     [&] { return m_watch.woken || m_watch.broken || !m_watch.changes.empty(); });
            // Broken wins over a pending wake and over queued changes. It is never cleared, so
            // every later wait fails too.
            if (m_watch.broken) {
                --m_system->m_waiting;
                return DEVICE_WATCH_FAILED;
            }
            // With no wake pending, the oldest queued change is returned, one per wait. With a
            // wake pending, queued changes stay for later waits.
            if (!m_watch.woken) {
                *change = m_watch.changes.front();
                m_watch.changes.pop_front();
                --m_system->m_waiting;
                return DEVICE_WATCH_CHANGE;
            }
            // Clearing the flag consumes the wake, so a wake() made before the wait ends only that
            // one wait. The hook is copied under the lock and run after it is released, so the
            // hook may call back into the fake without deadlocking.
            m_watch.woken = false;
            hook = m_system->m_onWake;
        }
        if (hook)
            hook();
        // The thread still counts as waiting while the hook runs, so a test sees waitsRunning at
        // one during a slow wake-up.
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        --m_system->m_waiting;
        return DEVICE_WATCH_WOKEN;
    }
    void wake() override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        m_watch.woken = true;
        // notify_all because all watches share m_changed; waiters of other watches recheck their
        // own flags and sleep again.
        m_system->m_changed.notify_all();
    }

  private:
    FakeDeviceEvents *m_system;
    FakeDeviceEvents::Watch m_watch;
};

class FakeEndpointWatch : public DeviceEndpointWatch {
  public:
    FakeEndpointWatch(FakeDeviceEvents *system, DeviceEndpointListener *listener) : m_system(system), m_listener(listener)
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        // A listener registered twice is called twice for each event.
        m_system->m_listeners.push_back(listener);
    }
    ~FakeEndpointWatch() override
    {
        // Waits for a delivery in progress, so no call runs after this.
        std::lock_guard<std::mutex> delivering(m_system->m_deliver);
        // Same lock order as injectEndpointEvent: m_deliver, then m_lock.
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        auto &listeners = m_system->m_listeners;
        listeners.erase(std::remove(listeners.begin(), listeners.end(), m_listener), listeners.end());
    }

  private:
    FakeDeviceEvents *m_system;
    DeviceEndpointListener *m_listener;
};

std::unique_ptr<DeviceInterfaceWatch> FakeDeviceEvents::openInterfaceWatch(DeviceClass device_class)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A failing system answers null without counting the attempt.
        if (m_interfaceFails)
            return nullptr;
        // Index 0 counts audio, 1 counts video capture.
        ++m_opened[device_class == DEVICE_CLASS_VIDEO_CAPTURE ? 1 : 0];
    }
    return std::unique_ptr<DeviceInterfaceWatch>(new FakeInterfaceWatch(this, device_class));
}

std::unique_ptr<DeviceEndpointWatch> FakeDeviceEvents::openEndpointWatch(DeviceEndpointListener *listener)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A null listener is refused like a failure and is not counted.
        if (m_endpointFails || !listener)
            return nullptr;
        ++m_endpointOpened;
    }
    return std::unique_ptr<DeviceEndpointWatch>(new FakeEndpointWatch(this, listener));
}

void FakeDeviceEvents::setInterfaceWatchFails(bool fails)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_interfaceFails = fails;
}

void FakeDeviceEvents::setEndpointWatchFails(bool fails)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_endpointFails = fails;
}

void FakeDeviceEvents::setOnWake(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_onWake = std::move(hook);
}

void FakeDeviceEvents::injectInterfaceChange(DeviceClass device_class, DeviceInterfaceChange change)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Only watches of that class open right now get the change; a watch opened later does not see
    // it.
    for (Watch *watch : m_watches)
        if (watch->device_class == device_class)
            watch->changes.push_back(change);
    m_changed.notify_all();
}

void FakeDeviceEvents::breakInterfaceWatches(DeviceClass device_class)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (Watch *watch : m_watches)
        if (watch->device_class == device_class)
            watch->broken = true;
    m_changed.notify_all();
}

void FakeDeviceEvents::injectEndpointEvent(const DeviceEndpointEvent &event)
{
    std::lock_guard<std::mutex> delivering(m_deliver);
    std::vector<DeviceEndpointListener *> listeners;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The copy lets listeners be called without m_lock, so they may open or query the fake.
        // m_deliver stays held, so calls are serialised and no endpoint watch can finish its
        // destructor mid-delivery.
        listeners = m_listeners;
    }
    for (DeviceEndpointListener *listener : listeners)
        listener->endpointEvent(event);
}

int FakeDeviceEvents::interfaceWatchesOpened(DeviceClass device_class)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_opened[device_class == DEVICE_CLASS_VIDEO_CAPTURE ? 1 : 0];
}

int FakeDeviceEvents::liveInterfaceWatches()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_watches.size());
}

int FakeDeviceEvents::endpointWatchesOpened()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_endpointOpened;
}

int FakeDeviceEvents::liveEndpointWatches()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_listeners.size());
}

int FakeDeviceEvents::waitsRunning()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_waiting;
}
