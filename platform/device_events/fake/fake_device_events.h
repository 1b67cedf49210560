#pragma once

// A device event system whose events a test injects. Interface changes are
// queued to every open watch of their class and come out of that watch's
// wait on the waiting thread, as a real device node's would. Endpoint
// events call every open endpoint watch's listener at once, on the
// injecting thread, the way the real watch thread would call it later.
// The counts let a test see what its subject opened and whether it closed
// it again.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/device_events/device_events.h"

class FakeDeviceEvents : public DeviceEventSystem {
  public:
    std::unique_ptr<DeviceInterfaceWatch> openInterfaceWatch(DeviceClass device_class) override;
    std::unique_ptr<DeviceEndpointWatch> openEndpointWatch(DeviceEndpointListener *listener) override;

    // Opening fails from now on (no device nodes, no sound server).
    void setInterfaceWatchFails(bool fails);
    void setEndpointWatchFails(bool fails);
    // Runs on the waiting thread after a wake-up was taken, before the wait
    // returns: a slow watch thread for tests of shutdown.
    void setOnWake(std::function<void()> hook);

    void injectInterfaceChange(DeviceClass device_class, DeviceInterfaceChange change);
    // The next waits of every open watch of the class fail.
    void breakInterfaceWatches(DeviceClass device_class);
    void injectEndpointEvent(const DeviceEndpointEvent &event);

    // Watches opened so far, and those still open.
    int interfaceWatchesOpened(DeviceClass device_class);
    int liveInterfaceWatches();
    int endpointWatchesOpened();
    int liveEndpointWatches();
    // Threads inside a wait right now.
    int waitsRunning();

  private:
    friend class FakeInterfaceWatch;
    friend class FakeEndpointWatch;

    struct Watch {
        DeviceClass device_class;
        std::deque<DeviceInterfaceChange> changes;
        bool woken = false;
        bool broken = false;
    };

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Watch *> m_watches;
    std::vector<DeviceEndpointListener *> m_listeners;
    std::function<void()> m_onWake;
    bool m_interfaceFails = false;
    bool m_endpointFails = false;
    int m_opened[2] = {0, 0};
    int m_endpointOpened = 0;
    int m_waiting = 0;
    // Serialises listener calls, as the one real watch thread would.
    std::mutex m_deliver;
};
