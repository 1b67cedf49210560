// The monitor record, its device-node watch thread and its endpoint client.
//
// The watch thread opens the device-node watch itself and reports through
// the start-up semaphore whether that worked; it then waits on the watch
// until destroy wakes it. Destroy joins the thread before anything of the
// record is freed, however long the thread takes to notice: a record freed
// while the thread still ran would be written after its free.

#include <atomic>
#include <memory>
#include <new>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/debug_output/microlog.h"
#include "media/media_common/device_hotswap/endpoint_texts.h"
#include "media/media_common/device_hotswap/hotswap_notify.h"
#include "media/media_common/media_environment/media_environment.h"
#include "platform/device_events/device_events.h"
#include "platform/threads/platform_mutex.h"
#include "platform/threads/platform_thread.h"
#include "platform/threads/platform_wait_object.h"

namespace {

// How long create waits for the watch thread to report.
constexpr uint32_t kStartupWaitMs = 5000;

enum WatchStartup { kStarting = 0, kWatching = 1, kFailed = 2 };

// Logs each endpoint notification with the device's friendly name and
// calls the owner back; property changes are not a change of the device
// set and pass silently.
class HotswapEndpointClient : public DeviceEndpointListener {
  public:
    HotswapEndpointClient(void *owner, hotswap_callback callback) : m_owner(owner), m_callback(callback) {}

    void endpointEvent(const DeviceEndpointEvent &event) override
    {
        microlog *log = hotswap_microlog();
        const std::string name = hotswap_device_name(event.name);
        switch (event.kind) {
        case DEVICE_ENDPOINT_EVENT_STATE_CHANGED:
            microlog_printf(log, "CMMNotificationClient device changed %s->%s\n", name.c_str(),
                            hotswap_state_text(event.state));
            break;
        case DEVICE_ENDPOINT_EVENT_ADDED:
            microlog_printf(log, "CMMNotificationClient device added %s\n", name.c_str());
            break;
        case DEVICE_ENDPOINT_EVENT_REMOVED:
            microlog_printf(log, "CMMNotificationClient device removed %s\n", name.c_str());
            break;
        case DEVICE_ENDPOINT_EVENT_DEFAULT_CHANGED:
            microlog_printf(log, "default devicechange %s flow = %s, role = %s\n", name.c_str(),
                            hotswap_flow_text(event.flow), hotswap_role_text(event.role));
            break;
        default:
            return;
        }
        m_callback(m_owner);
    }

  private:
    void *m_owner;
    hotswap_callback m_callback;
};

} // namespace

struct hotswap_notify {
    DeviceEventSystem *events = nullptr;
    PlatformWaitObject *startup = nullptr; // signalled once by the watch thread
    hotswap_callback callback = nullptr;
    void *owner = nullptr;
    std::atomic<uint32_t> thread_id{0};
    PlatformJoinableThread *thread = nullptr;
    // Guards watch and stop between the watch thread and destroy.
    PlatformMutex *lock = nullptr;
    DeviceInterfaceWatch *watch = nullptr; // set while the thread waits on it
    bool stop = false;
    HotswapEndpointClient *client = nullptr; // audio only
    std::unique_ptr<DeviceEndpointWatch> endpoint; // audio only
    int video = 0;
    std::atomic<int> startup_state{kStarting};
};

namespace {

void locked(hotswap_notify *h, bool on)
{
    PlatformError error = PLATFORM_ERROR_NONE;
    if (on)
        platform_mutex_lock(h->lock, &error);
    else
        platform_mutex_unlock(h->lock);
}

void watch_thread(hotswap_notify *h)
{
    h->thread_id = platform_thread_current_id();
    microlog *log = hotswap_microlog();
    std::unique_ptr<DeviceInterfaceWatch> watch =
        h->events->openInterfaceWatch(h->video ? DEVICE_CLASS_VIDEO_CAPTURE : DEVICE_CLASS_AUDIO);
    if (!watch) {
        microlog_printf(log, "hotswap: window create failed\n");
        h->startup_state = kFailed;
        platform_wait_object_signal(h->startup);
        return;
    }
    locked(h, true);
    const bool abandoned = h->stop; // create gave up waiting
    if (!abandoned)
        h->watch = watch.get();
    locked(h, false);
    if (abandoned)
        return;
    h->startup_state = kWatching;
    platform_wait_object_signal(h->startup);

    for (;;) {
        DeviceInterfaceChange change = DEVICE_INTERFACE_CHANGED;
        const DeviceWatchWait result = watch->wait(&change);
        if (result == DEVICE_WATCH_CHANGE) {
            microlog_printf(log, "got devicechange message h->video=%d\n", h->video);
            h->callback(h->owner);
            continue;
        }
        if (result == DEVICE_WATCH_FAILED) {
            microlog_printf(log, "hotswap: device watch failed\n");
            break;
        }
        locked(h, true);
        const bool stopping = h->stop;
        locked(h, false);
        if (stopping)
            break;
    }
    // Destroy only wakes the watch while holding the lock and seeing it set.
    locked(h, true);
    h->watch = nullptr;
    locked(h, false);
}

// Ends the watch thread and waits until it has returned.
void stop_watch_thread(hotswap_notify *h)
{
    locked(h, true);
    h->stop = true;
    if (h->watch)
        h->watch->wake();
    locked(h, false);
    platform_thread_join(h->thread);
    h->thread = nullptr;
}

void free_record(hotswap_notify *h)
{
    if (h->startup)
        platform_wait_object_destroy(h->startup);
    if (h->lock)
        platform_mutex_destroy(h->lock);
    delete h->client;
    h->~hotswap_notify();
    wq_free(h);
}

} // namespace

hotswap_notify *hotswap_notify_create_on(DeviceEventSystem *events, void *owner, hotswap_callback callback,
                                         int video)
{
    microlog *log = hotswap_microlog();
    if (!events || !callback)
        return nullptr;
    void *memory = wq_calloc(sizeof(hotswap_notify), "hotswap");
    wq_media_assert(memory != nullptr, "h!=0");
    hotswap_notify *h = new (memory) hotswap_notify();
    h->events = events;
    h->owner = owner;
    h->callback = callback;
    h->video = video ? 1 : 0;
    h->startup = platform_semaphore_create(0, 1);
    h->lock = platform_mutex_create();
    if (!h->startup || !h->lock) {
        free_record(h);
        return nullptr;
    }
    h->thread = platform_thread_start_joinable([h] { watch_thread(h); });
    if (!h->thread) {
        free_record(h);
        return nullptr;
    }
    PlatformError error = PLATFORM_ERROR_NONE;
    const PlatformWaitResult waited = platform_wait_object_wait(h->startup, kStartupWaitMs, &error);
    if (waited != PLATFORM_WAIT_SIGNALLED || h->startup_state != kWatching) {
        if (waited != PLATFORM_WAIT_SIGNALLED)
            microlog_printf(log, "hotswap: window thread did not start\n");
        // The thread may still be opening its watch: it sees stop then.
        stop_watch_thread(h);
        free_record(h);
        return nullptr;
    }
    platform_wait_object_destroy(h->startup);
    h->startup = nullptr;

    if (!h->video) {
        h->client = new HotswapEndpointClient(owner, callback);
        h->endpoint = events->openEndpointWatch(h->client);
        if (!h->endpoint)
            microlog_printf(log, "hotswap: RegisterEndpointNotificationCallback failed\n");
    }
    return h;
}

void hotswap_notify_destroy(hotswap_notify *h)
{
    if (!h)
        return;
    stop_watch_thread(h);
    // No endpoint notification runs once the watch is gone.
    h->endpoint.reset();
    free_record(h);
}
