// Endpoint watch on a PulseAudio subscription to sinks, sources and the
// server. The context runs on a plain main loop that a thread of the watch
// iterates; wake-ups from the destructor end it. The watch keeps what it
// knows of each sink and source (name, description, state) and of the two
// defaults, so that a change reads as a state change, a property change or
// a new default, and a removed device still has its friendly name.

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "platform/device_events/linux/linux_device_events.h"
#include "platform/threads/platform_thread.h"

namespace {

// How long opening waits for the server's answers.
constexpr auto kOpenDeadline = std::chrono::seconds(5);

// What the watch remembers of one sink or source, keyed by the server's index. The stored
// description is the name a later removal or default change reports.
struct KnownEndpoint {
    std::string name;        // the server's name of it
    std::string description; // its friendly name
    uint32_t state = DEVICE_ENDPOINT_STATE_ACTIVE;
};

// Sinks and sources have port records of their own types with the same
// availability field.
template <typename Port> uint32_t state_of(const Port *active_port)
{
    // Only a port reported as not available counts as unplugged. A missing port, or one that is
    // available or of unknown availability, reads as active. DISABLED and NOTPRESENT never arise
    // here.
    if (active_port && active_port->available == PA_PORT_AVAILABLE_NO)
        return DEVICE_ENDPOINT_STATE_UNPLUGGED;
    return DEVICE_ENDPOINT_STATE_ACTIVE;
}

// open runs the loop on the calling thread until the first snapshot is in, then hands it to a
// thread of the watch. From then on, every listener call runs on that thread.
class PulseEndpointWatch : public DeviceEndpointWatch {
  public:
    explicit PulseEndpointWatch(DeviceEndpointListener *listener) : m_listener(listener) {}

    // The thread is stopped and joined before the context and loop it iterates are freed. Setting
    // m_stop before the wake-up lets the woken iteration see it, and announce checks m_stop too,
    // so an event dispatched meanwhile is dropped. Also frees a half-opened watch, whatever open
    // got as far as creating.
    ~PulseEndpointWatch() override
    {
        if (m_thread) {
            m_stop = true;
            pa_mainloop_wakeup(m_loop);
            platform_thread_join(m_thread);
        }
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_loop)
            pa_mainloop_free(m_loop);
    }

    // Each failure returns false and leaves the partial state for the destructor. One five-second
    // deadline covers connecting, subscribing and all three snapshot queries together.
    bool open()
    {
        m_loop = pa_mainloop_new();
        if (!m_loop)
            return false;
        m_context = pa_context_new(pa_mainloop_get_api(m_loop), "Halyard device events");
        if (!m_context || pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + kOpenDeadline;
        // Runs until the context is ready or has failed or terminated; only READY goes on.
        const bool connected = run_until(deadline, [&] {
            const pa_context_state_t state = pa_context_get_state(m_context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!connected || pa_context_get_state(m_context) != PA_CONTEXT_READY)
            return false;

        pa_context_set_subscribe_callback(m_context, &PulseEndpointWatch::on_subscription, this);
        const pa_subscription_mask_t mask = static_cast<pa_subscription_mask_t>(
            PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
        // Starts at -1 so that an operation ending without calling on_success also fails. Success
        // must be exactly 1.
        int subscribed = -1;
        if (!finish(pa_context_subscribe(m_context, mask, &PulseEndpointWatch::on_success, &subscribed), deadline) ||
            subscribed != 1)
            return false;
        // What is there now, learnt without telling the listener.
        if (!finish(pa_context_get_server_info(m_context, &PulseEndpointWatch::on_server, this), deadline) ||
            !finish(pa_context_get_sink_info_list(m_context, &PulseEndpointWatch::on_sink, this), deadline) ||
            !finish(pa_context_get_source_info_list(m_context, &PulseEndpointWatch::on_source, this), deadline))
            return false;
        // From here on, changes reach the listener. The snapshot queries above ran with m_announce
        // false, so existing devices and defaults were recorded without events.
        m_announce = true;
        // The thread starts only after all state is filled, so the opening thread and the loop
        // thread never run the loop at once. If starting fails, m_thread stays null and the
        // destructor only frees the context and loop.
        m_thread = platform_thread_start_joinable([this] { run(); });
        return m_thread != nullptr;
    }

  private:
    // Iterates the loop on the opening thread until done() or the deadline.
    bool run_until(std::chrono::steady_clock::time_point deadline, const std::function<bool()> &done)
    {
        // done is checked before each iteration, so a condition already true returns without
        // polling. The time left, in microseconds, is the poll timeout: with 1.5 s left the poll
        // may block 1500000 µs, and a quiet server makes this return false at the deadline.
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            // Any loop error ends the wait as a failure.
            if (pa_mainloop_prepare(m_loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(m_loop) < 0 ||
                pa_mainloop_dispatch(m_loop) < 0)
                return false;
        }
        return true;
    }

    // Reports success only if the operation ended as DONE. A cancelled operation, a failed context
    // or the deadline gives false. A null operation (the request could not be made) fails at once;
    // any other is released on every path.
    bool finish(pa_operation *operation, std::chrono::steady_clock::time_point deadline)
    {
        if (!operation)
            return false;
        const bool done = run_until(deadline, [&] {
            return pa_operation_get_state(operation) != PA_OPERATION_RUNNING ||
                   !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context));
        });
        const bool ok = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        return ok;
    }

    void run()
    {
        // Blocking iterations until m_stop. A loop error ends the thread early; the watch then
        // makes no more listener calls until destroyed.
        while (!m_stop)
            if (pa_mainloop_iterate(m_loop, 1, nullptr) < 0)
                break;
    }

    void announce(const DeviceEndpointEvent &event)
    {
        // Drops events while the snapshot is read and once stopping has begun.
        if (m_announce && !m_stop)
            m_listener->endpointEvent(event);
    }

    // A sink's or source's current description and state: new ones are
    // added, known ones changed in state or in something else.
    void learnt(DeviceEndpointFlow flow, uint32_t index, const char *name, const char *description, uint32_t state)
    {
        // A known sink at index 3 whose state was ACTIVE comes back with an unavailable port:
        // STATE_CHANGED with state UNPLUGGED. Coming back with only a new description gives
        // PROPERTY_CHANGED. Every answer for a known device yields one event, even if nothing
        // differs. ADDED events leave state at 0.
        std::map<uint32_t, KnownEndpoint> &known = flow == DEVICE_ENDPOINT_FLOW_RENDER ? m_sinks : m_sources;
        auto found = known.find(index);
        DeviceEndpointEvent event;
        event.flow = flow;
        event.name = description ? description : "";
        if (found == known.end()) {
            event.kind = DEVICE_ENDPOINT_EVENT_ADDED;
            // A null name or description is stored as an empty string.
            known[index] = KnownEndpoint{name ? name : "", event.name, state};
        } else {
            event.kind = found->second.state != state ? DEVICE_ENDPOINT_EVENT_STATE_CHANGED : DEVICE_ENDPOINT_EVENT_PROPERTY_CHANGED;
            event.state = state;
            found->second = KnownEndpoint{name ? name : "", event.name, state};
        }
        announce(event);
    }

    // Reports the remembered description and forgets the device. An index never learnt still
    // yields a REMOVED event, with an empty name.
    void removed(DeviceEndpointFlow flow, uint32_t index)
    {
        std::map<uint32_t, KnownEndpoint> &known = flow == DEVICE_ENDPOINT_FLOW_RENDER ? m_sinks : m_sources;
        DeviceEndpointEvent event;
        event.kind = DEVICE_ENDPOINT_EVENT_REMOVED;
        event.flow = flow;
        auto found = known.find(index);
        if (found != known.end()) {
            event.name = found->second.description;
            known.erase(found);
        }
        announce(event);
    }

    // Only a different server name makes an event, so a server change that leaves this default as
    // it was stays silent. The friendly name is looked up among the known devices of that
    // direction; it stays empty when none has that server name.
    void default_is(DeviceEndpointFlow flow, const char *name)
    {
        std::string &current = flow == DEVICE_ENDPOINT_FLOW_RENDER ? m_defaultSink : m_defaultSource;
        const std::string now = name ? name : "";
        if (now == current)
            return;
        current = now;
        DeviceEndpointEvent event;
        event.kind = DEVICE_ENDPOINT_EVENT_DEFAULT_CHANGED;
        event.flow = flow;
        // The server has one default per direction for every role.
        event.role = DEVICE_ENDPOINT_ROLE_CONSOLE;
        for (const auto &entry : flow == DEVICE_ENDPOINT_FLOW_RENDER ? m_sinks : m_sources)
            if (entry.second.name == now)
                event.name = entry.second.description;
        announce(event);
    }

    // Copies the server's success flag into the int the caller passed as userdata.
    static void on_success(pa_context *, int success, void *userdata) { *static_cast<int *>(userdata) = success; }

    static void on_server(pa_context *, const pa_server_info *info, void *userdata)
    {
        PulseEndpointWatch *watch = static_cast<PulseEndpointWatch *>(userdata);
        // A null info (a failed query) leaves the remembered defaults as they are.
        if (!info)
            return;
        watch->default_is(DEVICE_ENDPOINT_FLOW_RENDER, info->default_sink_name);
        watch->default_is(DEVICE_ENDPOINT_FLOW_CAPTURE, info->default_source_name);
    }

    static void on_sink(pa_context *, const pa_sink_info *info, int eol, void *userdata)
    {
        // A list query calls back once per device and then once more with eol set. That final
        // call, and a failed lookup, carry nothing to learn.
        if (eol || !info)
            return;
        static_cast<PulseEndpointWatch *>(userdata)->learnt(DEVICE_ENDPOINT_FLOW_RENDER, info->index, info->name,
                                                            info->description, state_of(info->active_port));
    }

    static void on_source(pa_context *, const pa_source_info *info, int eol, void *userdata)
    {
        if (eol || !info)
            return;
        static_cast<PulseEndpointWatch *>(userdata)->learnt(DEVICE_ENDPOINT_FLOW_CAPTURE, info->index, info->name,
                                                            info->description, state_of(info->active_port));
    }

    // The event type splits into a facility (server, sink, source) and a kind (new, change,
    // remove). New and changed sinks and sources are queried again by index and reach learnt
    // through on_sink or on_source, which tells an addition from a change by what is known.
    // Removals are handled at once from memory. Server events re-read the defaults.
    static void on_subscription(pa_context *context, pa_subscription_event_type_t type, uint32_t index,
                                void *userdata)
    {
        PulseEndpointWatch *watch = static_cast<PulseEndpointWatch *>(userdata);
        const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const unsigned what = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        pa_operation *operation = nullptr;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            operation = pa_context_get_server_info(context, &PulseEndpointWatch::on_server, watch);
        } else if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
            const DeviceEndpointFlow flow =
                facility == PA_SUBSCRIPTION_EVENT_SINK ? DEVICE_ENDPOINT_FLOW_RENDER : DEVICE_ENDPOINT_FLOW_CAPTURE;
            if (what == PA_SUBSCRIPTION_EVENT_REMOVE)
                watch->removed(flow, index);
            else if (flow == DEVICE_ENDPOINT_FLOW_RENDER)
                operation = pa_context_get_sink_info_by_index(context, index, &PulseEndpointWatch::on_sink, watch);
            else
                operation =
                    pa_context_get_source_info_by_index(context, index, &PulseEndpointWatch::on_source, watch);
        }
        // The answer comes through the callback; a device gone by then
        // answers with nothing and its removal follows.
        if (operation)
            pa_operation_unref(operation);
    }

    DeviceEndpointListener *m_listener;
    pa_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    // Null until the loop thread is running; the destructor stops and joins only when it is set.
    PlatformJoinableThread *m_thread = nullptr;
    // Atomic because the destroying thread sets it while the loop thread reads it.
    std::atomic<bool> m_stop{false};
    bool m_announce = false; // false while the first snapshot is read
    std::map<uint32_t, KnownEndpoint> m_sinks;
    std::map<uint32_t, KnownEndpoint> m_sources;
    // Server names of the current defaults, empty until the first server info arrives.
    std::string m_defaultSink;
    std::string m_defaultSource;
};

} // namespace

std::unique_ptr<DeviceEndpointWatch> pulse_endpoint_watch_open(DeviceEndpointListener *listener)
{
    std::unique_ptr<PulseEndpointWatch> watch(new PulseEndpointWatch(listener));
    // On failure the unique_ptr destroys the half-opened watch, disconnecting and freeing what
    // open made. No listener call happens before open succeeds.
    if (!watch->open())
        return nullptr;
    return std::unique_ptr<DeviceEndpointWatch>(watch.release());
}
